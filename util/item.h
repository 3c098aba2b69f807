// SPDX-License-Identifier: GPL-3.0-or-later
// In-memory store of an INI document: an ordered list of named sections, each
// an ordered list of key/value texts. Names compare byte for byte, case
// sensitive. Every text in the store is a private copy.
#pragma once

#include <cstdint>

// Slots a store has for sections; it never holds more.
constexpr int32_t ITEM_MAX_SECTIONS = 256;
// Key slots a section starts with; when full it grows by this many or by
// half its size, whichever is more.
constexpr int32_t ITEM_KEY_SLOTS = 256;

struct ITEM_SECTION {
    int32_t count;     // keys in use
    int32_t capacity;  // slots in keys and values
    char** keys;
    char** values;     // index-aligned with keys; null means an empty value
    void* index;       // key -> slot, private to util/item
};

struct ITEM_STORE {
    int32_t count;            // sections in use
    char** names;             // ITEM_MAX_SECTIONS slots
    ITEM_SECTION** sections;  // index-aligned with names
    void* index;              // section name -> slot, private to util/item
    // 1 when something that was to be stored could not be (no room for
    // another section, no memory): the store then lacks part of its source,
    // and saving it would lose that part. Set by ITEM_Write's failures on a
    // new section or key, and by INI_Load for a line it could not read whole;
    // never cleared.
    int32_t incomplete;
    // 1 when the file began with a UTF-8 byte-order mark (as Windows editors
    // write it): set by INI_Load, written back by INI_Save.
    int32_t utf8_bom;
};

// A new empty store, or null when memory runs out.
ITEM_STORE* ITEM_Create(void);

// The stored value (owned by the store), or null when the section or key is
// missing or the value is empty. *found (when given) is 1 when the key exists.
const char* ITEM_Read(const ITEM_STORE* store, const char* section, const char* key, int* found);

// Sets a key: an existing key keeps its place and gets the new value, a new
// key goes to the end of its section, a new section to the end of the store.
// An empty (or null) value is stored as null. Returns 1, or -1 when nothing
// could be stored (no memory, no room for another section, no section or key
// name given); the store then holds what it held, and is marked incomplete
// unless only a name was missing. Keys and sections are found through a hash
// index, so a store of many keys fills and reads in linear time.
int ITEM_Write(ITEM_STORE* store, const char* pszSection, const char* pszKey, const char* pszValue);

// Adds a section without keys at the end of the store (a header that no key
// follows); an existing section stays where it is. Returns 1, or -1 when it
// could not be added (no memory, no room, no name given); the store is then
// unchanged, and marked incomplete unless only the name was missing.
int ITEM_AddSection(ITEM_STORE* store, const char* name);

// Removes a key; the section's last pair moves into the freed slot. A section
// that loses its last key stays. Returns 1, or -1 when the section or key is
// missing.
int ITEM_Delete(ITEM_STORE* store, const char* section, const char* key);

// Releases the store with every section, name and value. Null is ignored.
void ITEM_Destroy(ITEM_STORE* store);
