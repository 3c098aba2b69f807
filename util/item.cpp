// SPDX-License-Identifier: GPL-3.0-or-later
#include "item.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// Name -> slot, an open-addressing table (linear probing) over the names
// that the store owns: a table position holds a slot number and the name's
// hash; the name itself is read from the store's array.
struct Index {
    // Holds no positions until the first put, then 16, doubling as it grows. The size has to stay
    // a power of two, since "& (size - 1)" stands in for the modulo when probing.
    std::vector<int32_t> slots;   // -1: free
    // Full hash of the name at the same position, meaningful only where slots is not -1. Growing
    // and erasing work from it without reading the names again.
    std::vector<uint32_t> hashes;
    // Occupied positions. index_put keeps this at no more than half the size, so a free position
    // is there to end any probe.
    size_t used = 0;
};

Index* index_of(void* p) { return static_cast<Index*>(p); }

uint32_t hash_name(const char* s)
{
    uint32_t h = 2166136261u;  // FNV-1a
    // The cast keeps bytes above 127 from being sign-extended where char is signed.
    for (; *s; ++s)
        h = (h ^ uint8_t(*s)) * 16777619u;
    return h;
}

// Table position of the name, or -1.
int64_t index_position(const Index* idx, char* const* names, const char* name, uint32_t h)
{
    // With no positions, size - 1 would wrap round to a huge mask and the loop would read outside
    // the vector.
    if (idx->slots.empty())
        return -1;
    const size_t mask = idx->slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        const int32_t slot = idx->slots[i];
        // A free position ends the run of colliding names, so the name cannot lie further on. This
        // holds only because index_erase leaves no holes inside a run.
        if (slot < 0)
            return -1;
        // The hash comparison spares most string compares. The names behind occupied slots must
        // still be allocated when any lookup runs.
        if (idx->hashes[i] == h && std::strcmp(names[slot], name) == 0)
            return int64_t(i);
    }
}

int32_t find_slot(void* index, char* const* names, const char* name)
{
    const Index* idx = index_of(index);
    int64_t pos = index_position(idx, names, name, hash_name(name));
    return pos < 0 ? -1 : idx->slots[size_t(pos)];
}

// Takes the first free position from the hash's home. It checks neither for a duplicate nor for a
// full table: the caller guarantees a new name and a free position.
void place(Index* idx, uint32_t h, int32_t slot)
{
    const size_t mask = idx->slots.size() - 1;
    size_t i = h & mask;
    while (idx->slots[i] >= 0)
        i = (i + 1) & mask;
    idx->slots[i] = slot;
    idx->hashes[i] = h;
}

// Adds a name that is not in the table yet. False when memory runs out (the
// table is then unchanged).
bool index_put(void* p, const char* name, int32_t slot)
{
    Index* idx = index_of(p);
    // At size 16, the eighth name still fits (8 * 2 = 16), while the ninth (18 > 16) grows the
    // table to 32 first. An empty table grows on its first name.
    if ((idx->used + 1) * 2 > idx->slots.size()) {
        try {
            // The larger table is built aside and moved in only when complete, so an allocation
            // that throws leaves the old one usable.
            Index grown;
            const size_t size = std::max<size_t>(16, idx->slots.size() * 2);
            grown.slots.assign(size, -1);
            grown.hashes.assign(size, 0);
            for (size_t i = 0; i < idx->slots.size(); i++)
                if (idx->slots[i] >= 0)
                    place(&grown, idx->hashes[i], idx->slots[i]);
            grown.used = idx->used;
            *idx = std::move(grown);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    place(idx, hash_name(name), slot);
    idx->used++;
    return true;
}

// Removes the name (present in the table), closing the gap behind it.
void index_erase(void* p, char* const* names, const char* name)
{
    Index* idx = index_of(p);
    // The lookup compares against the name through the names array, so the caller must erase
    // before it frees or moves that string.
    int64_t found = index_position(idx, names, name, hash_name(name));
    if (found < 0)
        return;
    const size_t mask = idx->slots.size() - 1;
    size_t gap = size_t(found);
    idx->slots[gap] = -1;
    idx->used--;
    // Walks the rest of the run. Say homes 3, 3 and 5 sit at positions 3, 4 and 5, and 3 is
    // erased: the entry at 4 moves to 3, the gap becomes 4, the entry at 5 stays as its home lies
    // after the gap, and a free 6 ends the walk.
    for (size_t j = (gap + 1) & mask; idx->slots[j] >= 0; j = (j + 1) & mask) {
        const size_t home = idx->hashes[j] & mask;
        // An entry may move back into the gap unless its home lies after
        // the gap and up to its own position (cyclically).
        const bool stays = gap <= j ? (home > gap && home <= j) : (home > gap || home <= j);
        if (stays)
            continue;
        idx->slots[gap] = idx->slots[j];
        idx->hashes[gap] = idx->hashes[j];
        idx->slots[j] = -1;
        gap = j;
    }
}

// Points the name's entry at another slot.
void index_move(void* p, char* const* names, const char* name, int32_t slot)
{
    Index* idx = index_of(p);
    // Finds the entry through its old slot, so the names array must still hold the name there when
    // this is called.
    int64_t pos = index_position(idx, names, name, hash_name(name));
    if (pos >= 0)
        idx->slots[size_t(pos)] = slot;
}

char* copy_text(const char* s)
{
    size_t n = std::strlen(s) + 1;
    char* p = static_cast<char*>(std::malloc(n));
    if (p)
        std::memcpy(p, s, n);
    return p;
}

int32_t find_section(const ITEM_STORE* store, const char* name)
{
    return find_slot(store->index, store->names, name);
}

int32_t find_key(const ITEM_SECTION* sec, const char* key)
{
    return find_slot(sec->index, sec->keys, key);
}

void free_section(ITEM_SECTION* sec)
{
    if (!sec)
        return;
    // A section that new_section could not finish has count 0, so null arrays are not touched
    // here.
    for (int32_t i = 0; i < sec->count; i++) {
        std::free(sec->keys[i]);
        std::free(sec->values[i]);
    }
    std::free(sec->keys);
    std::free(sec->values);
    delete index_of(sec->index);
    std::free(sec);
}

ITEM_SECTION* new_section(void)
{
    // Zeroed memory lets free_section release the section whichever of the allocations below
    // fails.
    auto* sec = static_cast<ITEM_SECTION*>(std::calloc(1, sizeof(ITEM_SECTION)));
    if (!sec)
        return nullptr;
    sec->keys = static_cast<char**>(std::calloc(ITEM_KEY_SLOTS, sizeof(char*)));
    sec->values = static_cast<char**>(std::calloc(ITEM_KEY_SLOTS, sizeof(char*)));
    sec->index = new (std::nothrow) Index();
    if (!sec->keys || !sec->values || !sec->index) {
        free_section(sec);
        return nullptr;
    }
    sec->capacity = ITEM_KEY_SLOTS;
    return sec;
}

// Makes room for one more key; false when memory runs out (section unchanged).
bool reserve_key(ITEM_SECTION* sec)
{
    if (sec->count < sec->capacity)
        return true;
    // Grows by half (at least ITEM_KEY_SLOTS), so that filling a section of
    // many keys copies each slot a bounded number of times.
    int32_t more = std::max(ITEM_KEY_SLOTS, sec->count / 2);
    // Tested before adding, because signed overflow is undefined.
    if (sec->capacity > INT32_MAX - more)
        return false;
    int32_t slots = sec->count + more;
    auto* keys = static_cast<char**>(std::realloc(sec->keys, sizeof(char*) * size_t(slots)));
    if (!keys)
        return false;
    // Stored at once, since realloc has already released the old block. If the next realloc fails,
    // keys merely has more room than capacity states.
    sec->keys = keys;
    auto* values = static_cast<char**>(std::realloc(sec->values, sizeof(char*) * size_t(slots)));
    if (!values)
        return false;
    sec->values = values;
    sec->capacity = slots;
    return true;
}

// Appends an empty section of that name (not yet in the store); its slot, or
// -1 when there is no room or memory (store marked incomplete, unchanged).
int32_t add_section(ITEM_STORE* store, const char* name)
{
    if (store->count >= ITEM_MAX_SECTIONS) {
        store->incomplete = 1;
        return -1;
    }
    ITEM_SECTION* sec = new_section();
    char* copy = copy_text(name);
    // index_put comes last in the chain: whenever the test fails, the index holds no entry for
    // copy, and freeing it leaves nothing dangling.
    if (!sec || !copy || !index_put(store->index, copy, store->count)) {
        free_section(sec);
        std::free(copy);
        store->incomplete = 1;
        return -1;
    }
    // Both arrays were allocated for ITEM_MAX_SECTIONS entries in ITEM_Create, so they never need
    // to grow.
    store->names[store->count] = copy;
    store->sections[store->count] = sec;
    return store->count++;
}

// Removes the section that add_section appended last.
void drop_last_section(ITEM_STORE* store)
{
    const int32_t last = store->count - 1;
    // Must precede the free below, as the erase reads the name. Being the last slot, its removal
    // renumbers no other section.
    index_erase(store->index, store->names, store->names[last]);
    std::free(store->names[last]);
    free_section(store->sections[last]);
    store->names[last] = nullptr;
    store->sections[last] = nullptr;
    store->count--;
}

}  // namespace

ITEM_STORE* ITEM_Create(void)
{
    auto* store = static_cast<ITEM_STORE*>(std::calloc(1, sizeof(ITEM_STORE)));
    if (!store)
        return nullptr;
    store->names = static_cast<char**>(std::calloc(ITEM_MAX_SECTIONS, sizeof(char*)));
    store->sections = static_cast<ITEM_SECTION**>(std::calloc(ITEM_MAX_SECTIONS, sizeof(ITEM_SECTION*)));
    store->index = new (std::nothrow) Index();
    if (!store->names || !store->sections || !store->index) {
        // ITEM_Destroy copes with a half-built store: count is still 0 and the missing pointers
        // are null.
        ITEM_Destroy(store);
        return nullptr;
    }
    return store;
}

// Null is returned both for a missing key and for one with an empty value; only found tells them
// apart. The text stays owned by the store and is gone once the key is rewritten or deleted.
const char* ITEM_Read(const ITEM_STORE* store, const char* section, const char* key, int* found)
{
    if (found)
        *found = 0;
    if (!store || !section || !key)
        return nullptr;
    int32_t s = find_section(store, section);
    if (s < 0)
        return nullptr;
    const ITEM_SECTION* sec = store->sections[s];
    int32_t k = find_key(sec, key);
    if (k < 0)
        return nullptr;
    if (found)
        *found = 1;
    return sec->values[k];
}

int ITEM_Write(ITEM_STORE* store, const char* pszSection, const char* pszKey, const char* pszValue)
{
    assert(( pszSection != NULL ) || ( pszKey != NULL ) || ( pszValue != NULL ));
    if (!store || !pszSection || !pszKey)
        return -1;

    // Null stands for the empty text, so a null and an empty pszValue are stored alike.
    char* value = nullptr;
    if (pszValue && *pszValue) {
        // Copied before the old value is freed: a failure keeps the old value, and pszValue may
        // itself point at the text being replaced.
        value = copy_text(pszValue);
        if (!value) {
            store->incomplete = 1;
            return -1;
        }
    }

    int32_t s = find_section(store, pszSection);
    if (s >= 0) {
        ITEM_SECTION* sec = store->sections[s];
        int32_t k = find_key(sec, pszKey);
        if (k >= 0) {
            std::free(sec->values[k]);
            sec->values[k] = value;
            return 1;
        }
        char* key = copy_text(pszKey);
        // The key is indexed under slot count before the arrays hold it; nothing can fail between
        // here and the assignments that fill that slot.
        if (!key || !reserve_key(sec) || !index_put(sec->index, key, sec->count)) {
            std::free(key);
            std::free(value);
            store->incomplete = 1;
            return -1;
        }
        sec->keys[sec->count] = key;
        sec->values[sec->count] = value;
        sec->count++;
        return 1;
    }

    s = add_section(store, pszSection);
    if (s < 0) {
        std::free(value);
        return -1;
    }
    ITEM_SECTION* sec = store->sections[s];
    char* key = copy_text(pszKey);
    // No reserve_key is needed, as a new section starts with ITEM_KEY_SLOTS free slots. Its count
    // is still 0 on failure, so dropping the section does not free key or value a second time.
    if (!key || !index_put(sec->index, key, 0)) {
        // The store is left as it was: without the new section.
        std::free(key);
        std::free(value);
        drop_last_section(store);
        store->incomplete = 1;
        return -1;
    }
    sec->keys[0] = key;
    sec->values[0] = value;
    sec->count = 1;
    return 1;
}

int ITEM_AddSection(ITEM_STORE* store, const char* name)
{
    if (!store || !name)
        return -1;
    if (find_section(store, name) >= 0)
        return 1;
    return add_section(store, name) < 0 ? -1 : 1;
}

// Fills the hole with the section's last key, so deletion changes the key order: deleting a from
// a, b, c leaves c, b. A section that loses its last key stays in the store.
int ITEM_Delete(ITEM_STORE* store, const char* section, const char* key)
{
    if (!store || !section || !key)
        return -1;
    int32_t s = find_section(store, section);
    if (s < 0)
        return -1;
    ITEM_SECTION* sec = store->sections[s];
    int32_t k = find_key(sec, key);
    if (k < 0)
        return -1;
    // Both index updates run while the arrays are still intact, because their lookups read the key
    // strings at the old slots.
    index_erase(sec->index, sec->keys, sec->keys[k]);
    int32_t last = sec->count - 1;
    if (k != last)
        index_move(sec->index, sec->keys, sec->keys[last], k);
    std::free(sec->keys[k]);
    std::free(sec->values[k]);
    sec->keys[k] = sec->keys[last];
    sec->values[k] = sec->values[last];
    // Also clears the freed pointers when the deleted key was itself the last one and the copies
    // above were onto itself.
    sec->keys[last] = nullptr;
    sec->values[last] = nullptr;
    sec->count--;
    return 1;
}

void ITEM_Destroy(ITEM_STORE* store)
{
    if (!store)
        return;
    for (int32_t i = 0; i < store->count; i++) {
        std::free(store->names[i]);
        free_section(store->sections[i]);
    }
    std::free(store->names);
    std::free(store->sections);
    // The index holds slot numbers and hashes, not the strings, so it can go after the names are
    // freed. It was made with new, hence delete rather than free.
    delete index_of(store->index);
    std::free(store);
}
