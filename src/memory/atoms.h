// Name atoms: a 16-bit number for a text within one of eight name types, the same text always
// giving the same atom. The names of a type are the objects of one named-object type; an atom
// is its name's slot. Owns name_type_ctrl and cs_names.
#pragma once

#include "memory/object.h"

constexpr WORD NUM_NAME_TYPES = 8;

struct NAME_TYPE_CTRL {
    WORD name_size;   // 0 until the type is created
    OBTHDL name_type; // NULL_OBTHDL until then
};
extern NAME_TYPE_CTRL name_type_ctrl[NUM_NAME_TYPES];

// Once at start-up, before anything uses a name: every type without a store.
void names_init();
// Creates the store of a name type (names of at most name_size - 1 characters); a second call
// replaces it with an empty one, so the old atoms name nothing.
void name_type_create(WORD name_type, WORD name_size);
// The atom of name, new or existing; 0xFFFF when the type has no store yet (warning), the
// name does not fit, or the store is full.
WORD name_create(WORD name_type, const char *name);
// The stored name of an atom, or null with a warning when the atom names nothing or the type
// has no store. The text stays valid until the type's next new name.
const char *name_retrieve2(WORD name_type, WORD name_index);
