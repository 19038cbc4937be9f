// Name atoms over the named-object store: one text-named type per name type, atoms handed
// out 0, 1, 2 ... and never freed. A request for a type whose store is not made yet is
// refused with a warning: requests from the web can arrive before the type is created.
#include "memory/atoms.h"

#include "exec/ets.h"

NAME_TYPE_CTRL name_type_ctrl[NUM_NAME_TYPES];

namespace {

CRITICAL_SECTION cs_names;

struct names_hold {
    names_hold() { EnterCriticalSection(&cs_names); }
    ~names_hold() { LeaveCriticalSection(&cs_names); }
    names_hold(const names_hold &) = delete;
    names_hold &operator=(const names_hold &) = delete;
};

// The store of a name type; NULL_OBTHDL after a report (fatal for a type number above 7).
OBTHDL store_of(WORD name_type) {
    if (name_type >= NUM_NAME_TYPES) {
        report_error(ERR_FATAL, "");
        return NULL_OBTHDL;
    }
    OBTHDL h = name_type_ctrl[name_type].name_type;
    if (h == NULL_OBTHDL)
        report_error(ERR_WARNING, "Name type not created");
    return h;
}

} // namespace

void names_init() {
    InitializeCriticalSection(&cs_names, 0);
    exec_set_cs_debug_name(&cs_names, __FILE__, __LINE__);
    for (NAME_TYPE_CTRL &c : name_type_ctrl)
        c = NAME_TYPE_CTRL{0, NULL_OBTHDL};
}

void name_type_create(WORD name_type, WORD name_size) {
    names_hold hold;
    if (name_type >= NUM_NAME_TYPES) {
        report_error(ERR_FATAL, "");
        return;
    }
    NAME_TYPE_CTRL &c = name_type_ctrl[name_type];
    if (c.name_type != NULL_OBTHDL)
        object_type_delete2(c.name_type);
    c.name_type = object_type_create(4, 1, name_size, TRUE);
    c.name_size = name_size;
}

WORD name_create(WORD name_type, const char *name) {
    names_hold hold;
    OBTHDL h = store_of(name_type);
    return h == NULL_OBTHDL ? NULL_OBJIDX : object_create_ext(h, name, nullptr);
}

const char *name_retrieve2(WORD name_type, WORD name_index) {
    names_hold hold;
    OBTHDL h = store_of(name_type);
    if (h == NULL_OBTHDL)
        return nullptr;
    const char *name = object_name_get2(h, name_index, nullptr);
    if (!name)
        report_error(ERR_WARNING, "Name atom not recognized");
    return name;
}
