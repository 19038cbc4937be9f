// Status-device names and indexes: the name and address indexes and the entries a device keeps
// of them.
#include "statdev/names.h"

#include "exec/report.h"

HASH_HDL ht_sname = NULL_HASH_HDL, ht_saddr = NULL_HASH_HDL;

void statdev_names_init() {
    ht_sname = hash_sname_setup();
    ht_saddr = hash_saddr_setup();
}

namespace {

// Stores an index entry in the device's record; FALSE when the index names no record.
BOOL store_loc(SDVIDX statdev_index, WORD STATUS_DEVICE::*field, NAME_LOC loc) {
    statdev_lockw sdv(statdev_index);
    if (!sdv)
        return FALSE;
    sdv.get()->*field = loc;
    return TRUE;
}

WORD read_loc(SDVIDX statdev_index, WORD STATUS_DEVICE::*field) {
    statdev_lockr sdv(statdev_index);
    return sdv ? sdv.get()->*field : NULL_NAME_LOC;
}

} // namespace

BOOL sname_insert(const char *name, SDVIDX statdev_index) {
    NAME_LOC loc = NULL_NAME_LOC;
    if (!hash_sname_insert(ht_sname, name, statdev_index, &loc))
        return FALSE;
    return store_loc(statdev_index, &STATUS_DEVICE::name_loc, loc);
}

BOOL saddr_insert(const char *address, SDVIDX statdev_index) {
    NAME_LOC loc = NULL_NAME_LOC;
    if (!hash_saddr_insert(ht_saddr, address, statdev_index, &loc))
        return FALSE;
    return store_loc(statdev_index, &STATUS_DEVICE::addr_loc, loc);
}

BOOL sname_delete_by_index(SDVIDX statdev_index) {
    WORD loc = read_loc(statdev_index, &STATUS_DEVICE::name_loc);
    if (loc == NULL_NAME_LOC)
        return FALSE;
    BOOL done = hash_sname_delete_by_index(ht_sname, &loc);
    store_loc(statdev_index, &STATUS_DEVICE::name_loc, NULL_NAME_LOC);
    return done;
}

BOOL saddr_delete_by_index(SDVIDX statdev_index) {
    WORD loc = read_loc(statdev_index, &STATUS_DEVICE::addr_loc);
    if (loc == NULL_NAME_LOC)
        return FALSE;
    BOOL done = hash_saddr_delete_by_index(ht_saddr, &loc);
    store_loc(statdev_index, &STATUS_DEVICE::addr_loc, NULL_NAME_LOC);
    return done;
}

BOOL sname_get_index(const char *name, SDVIDX *statdev_index) {
    return hash_sname_get_index(ht_sname, name, statdev_index);
}

BOOL saddr_get_index(const char *address, SDVIDX *statdev_index) {
    return hash_saddr_get_index(ht_saddr, address, statdev_index);
}
