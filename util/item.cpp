#include "item.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

namespace {

// Name -> slot. The views point at the names the store owns, which never move.
using Index = std::unordered_map<std::string_view, int32_t>;

Index* index_of(void* p) { return static_cast<Index*>(p); }

// False when the index cannot be grown (out of memory).
bool index_put(void* p, const char* name, int32_t slot)
{
    try {
        (*index_of(p))[std::string_view(name)] = slot;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

char* copy_text(const char* s)
{
    size_t n = std::strlen(s) + 1;
    char* p = static_cast<char*>(std::malloc(n));
    if (p)
        std::memcpy(p, s, n);
    return p;
}

int32_t find_slot(void* index, const char* name)
{
    const Index* m = index_of(index);
    auto it = m->find(std::string_view(name));
    return it == m->end() ? -1 : it->second;
}

int32_t find_section(const ITEM_STORE* store, const char* name)
{
    return find_slot(store->index, name);
}

int32_t find_key(const ITEM_SECTION* sec, const char* key)
{
    return find_slot(sec->index, key);
}

void free_section(ITEM_SECTION* sec)
{
    if (!sec)
        return;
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
    if (sec->capacity > INT32_MAX - more)
        return false;
    int32_t slots = sec->count + more;
    auto* keys = static_cast<char**>(std::realloc(sec->keys, sizeof(char*) * size_t(slots)));
    if (!keys)
        return false;
    sec->keys = keys;
    auto* values = static_cast<char**>(std::realloc(sec->values, sizeof(char*) * size_t(slots)));
    if (!values)
        return false;
    sec->values = values;
    sec->capacity = slots;
    return true;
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
        ITEM_Destroy(store);
        return nullptr;
    }
    return store;
}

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

    char* value = nullptr;
    if (pszValue && *pszValue) {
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

    if (store->count >= ITEM_MAX_SECTIONS) {
        std::free(value);
        store->incomplete = 1;
        return -1;
    }
    ITEM_SECTION* sec = new_section();
    char* name = copy_text(pszSection);
    char* key = copy_text(pszKey);
    if (!sec || !name || !key || !index_put(sec->index, key, 0) || !index_put(store->index, name, store->count)) {
        free_section(sec);
        std::free(name);
        std::free(key);
        std::free(value);
        store->incomplete = 1;
        return -1;
    }
    sec->keys[0] = key;
    sec->values[0] = value;
    sec->count = 1;
    store->names[store->count] = name;
    store->sections[store->count] = sec;
    store->count++;
    return 1;
}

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
    Index* idx = index_of(sec->index);
    idx->erase(std::string_view(sec->keys[k]));
    std::free(sec->keys[k]);
    std::free(sec->values[k]);
    int32_t last = sec->count - 1;
    if (k != last)
        (*idx)[std::string_view(sec->keys[last])] = k;  // the entry exists: no allocation
    sec->keys[k] = sec->keys[last];
    sec->values[k] = sec->values[last];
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
    delete index_of(store->index);
    std::free(store);
}
