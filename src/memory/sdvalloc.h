// The status-device store: one record per status device, grouped by the port through which
// its driver reaches it. Each port is a type of the object-store template's status-device
// instance (class 4, handles 0x8000 | port) whose records are allocated once and never move;
// a small named-object type, the port registry, maps port names to those types. A 32-bit
// SDVIDX packs the port and the record's slot. Owns cs_sdv_object and the port registry.
#pragma once

#include "memory/object.h"

// 0x90000000 | port << 16 | device: class 4 in bits 31-29, the marker in bit 28, the port in
// bits 26-16, the device (the record's slot) in bits 11-0.
typedef DWORD SDVIDX;
typedef WORD PPORT;

constexpr SDVIDX NULL_SDVIDX = 0xFFFFFFFF;
constexpr DWORD SDVALLOC_MARKER = 0x10000000;
constexpr int SDVALLOC_PORT_OFFSET = 16;
constexpr DWORD SDVALLOC_PORT_MASK = 0x7FF;
constexpr DWORD SDVALLOC_DEVICE_MASK = 0xFFF;
constexpr DWORD SDVALLOC_HANDLE_MASK = 0xE7FF; // the class and port bits of a type handle
constexpr WORD MAX_SDVALLOC_PORT = 2048;
constexpr WORD NULL_SDVIDX_PORT = MAX_SDVALLOC_PORT - 1;
constexpr WORD MAX_SDVALLOC_DEVICE_PER_PORT = 4096;
constexpr WORD NULL_SDVIDX_DEVICE = MAX_SDVALLOC_DEVICE_PER_PORT - 1;
constexpr WORD SDVALLOC_PORT_NAME_SIZE = 64;
// Ports that have a record lock, and records a port can number.
constexpr WORD SDVALLOC_MAX_PORTS = 512;
constexpr WORD SDVALLOC_MAX_RECORDS = MAX_SDVALLOC_DEVICE_PER_PORT - 1;
// The record size until the status-device framework gives its own.
constexpr WORD SDVALLOC_PLACEHOLDER_RECORD_SIZE = 1024;

extern OBTHDL sdvalloc_object_class;     // 0x8000: the class bits of the store's handles
extern OBTHDL sdvalloc_port_id_type_hdl; // the port registry: port name -> the port's OBTHDL

// ---- Index macros (i is an SDVIDX variable) ----

#define SDVALLOC_GET_PORT(i) (((i) >> SDVALLOC_PORT_OFFSET) & SDVALLOC_PORT_MASK)
#define SDVALLOC_GET_DEVICE(i) ((i)&SDVALLOC_DEVICE_MASK)
#define SDVALLOC_GET_PORT_OBTHDL(i)                                                                \
    static_cast<OBTHDL>(((i) >> SDVALLOC_PORT_OFFSET) & SDVALLOC_HANDLE_MASK)
#define SDVALLOC_PORT_BITS(port)                                                                   \
    ((static_cast<DWORD>(port) & SDVALLOC_HANDLE_MASK) << SDVALLOC_PORT_OFFSET)
#define SDVALLOC_SET(i, port, device)                                                              \
    ((i) = SDVALLOC_MARKER | SDVALLOC_PORT_BITS(port) |                                            \
           (static_cast<DWORD>(device) & SDVALLOC_DEVICE_MASK))
#define SDVALLOC_SET_PORT(i, port)                                                                 \
    ((i) = SDVALLOC_MARKER | SDVALLOC_PORT_BITS(port) | ((i)&SDVALLOC_DEVICE_MASK))
#define SDVALLOC_SET_DEVICE(i, device)                                                             \
    ((i) = SDVALLOC_MARKER | ((i)&0xE7FF0000u) |                                                   \
           (static_cast<DWORD>(device) & SDVALLOC_DEVICE_MASK))
#define SDVALLOC_MERGE_PORT(i, port) ((i) |= SDVALLOC_MARKER | SDVALLOC_PORT_BITS(port))
#define SDVALLOC_MERGE_DEVICE(i, device)                                                           \
    ((i) |= SDVALLOC_MARKER | (static_cast<DWORD>(device) & SDVALLOC_DEVICE_MASK))
#define SDVALLOC_CREATE_INDEX(i, port, device)                                                     \
    do {                                                                                           \
        (i) = static_cast<DWORD>(sdvalloc_object_class) << SDVALLOC_PORT_OFFSET;                   \
        SDVALLOC_MERGE_PORT(i, port);                                                              \
        SDVALLOC_MERGE_DEVICE(i, device);                                                          \
    } while (0)
#define SDVALLOC_COPY(i, encoded_port, device)                                                     \
    ((i) = ((i) & ~(0xE7FF0000u | SDVALLOC_DEVICE_MASK)) | SDVALLOC_MARKER |                       \
           ((encoded_port)&0xE7FF0000u) | (static_cast<DWORD>(device) & SDVALLOC_DEVICE_MASK))
#define SDVALLOC_INCREMENT(i)                                                                      \
    ((i) = ((i) & ~SDVALLOC_DEVICE_MASK) | (((i) + 1) & SDVALLOC_DEVICE_MASK))
#define SDVALLOC_SET_NULL(i) SDVALLOC_SET(i, NULL_SDVIDX_PORT, NULL_SDVIDX_DEVICE)
#define SDVIDX_IS_NULL_PORT(i) (SDVALLOC_GET_PORT(i) == NULL_SDVIDX_PORT)
#define SDVIDX_IS_NULL_DEVICE(i)                                                                   \
    ((i) == NULL_SDVIDX || SDVALLOC_GET_DEVICE(i) == NULL_SDVIDX_DEVICE)
#define SDVIDX_NOT_NULL_PORT(i) (!SDVIDX_IS_NULL_PORT(i))
#define SDVIDX_NOT_NULL_DEVICE(i) (!SDVIDX_IS_NULL_DEVICE(i))
// A fatal report when i is neither NULL_SDVIDX nor marked with bits 27 and 15-12 clear.
#define SDVALLOC_CHECK(i) _sdvalloc_check(i, __FILE__, __LINE__)
void _sdvalloc_check(SDVIDX i, const char *file, int line);
// TRUE when i is NULL_SDVIDX or carries the marker with bits 27 and 15-12 clear.
BOOL sdvalloc_well_formed(SDVIDX i);

// ---- Start-up ----

// Sets up cs_sdv_object and creates the port registry; after object_init.
void sdvalloc_init();
// The size of one record (the framework's STATUS_DEVICE); before the first port is created.
void sdvalloc_record_size_set(WORD size);
WORD sdvalloc_record_size();
// The framework's question whether a status device is of a GPI type (the index names a
// record in use); FALSE for every record until one is registered, null restores that.
void sdvalloc_status_device_is_GPI_register(BOOL (*is_gpi)(SDVIDX statdev_index));

// ---- Ports ----

// The port index (device 0) of the device's port, creating the port with sdv_to_allocate
// records (at most 4095, a larger count is cut with a warning) when it is new. NULL_SDVIDX for
// a router model, an empty port name or one beginning above character 127, and, with a
// warning, when all 512 ports exist.
SDVIDX sdvalloc_port_create(const char *device_name, WORD model, PPORT serial_pport,
                            WORD sdv_to_allocate, BOOL ipaddress_stripped);
// The port index of an existing port, NULL_SDVIDX when the name is empty or not registered.
SDVIDX sdvalloc_port_find(const char *device_name, WORD model, PPORT serial_pport,
                          BOOL ipaddress_stripped);
SDVIDX sdvalloc_port_find2(const char *device_name, WORD model, PPORT serial_pport);
// Whether one more port can be made (fewer than SDVALLOC_MAX_PORTS exist).
BOOL sdvalloc_port_room();
// The records the port of statdev_index holds at most, and those it can still make.
WORD sdvalloc_port_capacity(SDVIDX statdev_index);
WORD sdvalloc_port_free(SDVIDX statdev_index);
// Derives the port name (at most 8 characters and the terminator, and never more than
// port_name_size - 1) into name; its length, 0 for no port.
WORD sdvalloc_port_name_extract(const char *device_name, WORD model, PPORT serial_pport,
                                BOOL ipaddress_stripped, char *name, WORD port_name_size);
// The name of the port registered in a registry slot; its length.
WORD sdvalloc_port_name(OBJIDX objidx_of_port_handle, char *name, WORD namelen);
// Ports in creation order: first TRUE starts at the first port, otherwise the walk continues
// after *objidx_of_port_handle. At the end the slot is NULL_OBJIDX, the index 0xF7FF0000.
BOOL sdvalloc_port_scan(SDVIDX *sdvalloc_index_ptr, OBJIDX *objidx_of_port_handle, BOOL first);
// As sdvalloc_port_scan over the ports of one kind, judged by the port's lowest record in use
// (a port without records is of neither kind); at the end the index keeps its last value.
BOOL sdvalloc_port_scan_2(SDVIDX *sdvalloc_index_ptr, OBJIDX *objidx_of_port_handle, BOOL first,
                          BOOL gpi);

// ---- Devices ----

// A new, zero-filled record on the port of statdev_index; NULL_SDVIDX (with a warning) when
// the port is full: callers refuse what needs a record before it comes to that.
SDVIDX sdvalloc_device_create(SDVIDX statdev_index);
// TRUE when a record in use was deleted; its slot is the next one handed out on the port.
// FALSE with a warning for a record not in use (deleted already or never made).
BOOL sdvalloc_device_delete(SDVIDX statdev_index);
// The next record in use of the port (from slot 0 with first TRUE, else after the device
// part); at the end the device part is 0xFFF and the result FALSE.
BOOL sdvalloc_device_scan(SDVIDX *sdvalloc_index_ptr, BOOL first);
// The first record in use at or after the device part, on the same port (0 means port 0).
BOOL sdvalloc_scan2(SDVIDX statdev_index, SDVIDX *statdev_index_ptr);
// Every record in use of every port; start with the slot NULL_OBJIDX, which it is again after
// the last record.
BOOL _sdvalloc_scan_all(SDVIDX *sdvalloc_index_ptr, OBJIDX *objidx_of_port_handle, const char *file,
                        int line);
#define sdvalloc_scan_all(i, o) _sdvalloc_scan_all(i, o, __FILE__, __LINE__)
BOOL sdvalloc_scan_all_2(SDVIDX *sdvalloc_index_ptr, OBJIDX *objidx_of_port_handle, BOOL gpi);
DWORD sdvalloc_used(); // records in use over all ports
BOOL sdvalloc_valid_port(SDVIDX statdev_index);
BOOL sdvalloc_valid_device(SDVIDX statdev_index);
// For the program's own indexes: TRUE, or a fatal report when no record in use is named.
BOOL sdvalloc_valid_object(SDVIDX statdev_index);
// For indexes from outside (peers, the external port, the web): TRUE when the index names a
// record in use, FALSE for anything else, without a report.
BOOL sdvalloc_device_in_use(SDVIDX statdev_index);

// ---- Index building ----

void sdvalloc_index_create(SDVIDX *ptr, WORD port, WORD device);
void sdvalloc_port_set(SDVIDX *ptr, WORD port);     // merged into the old bits
void sdvalloc_device_set(SDVIDX *ptr, WORD device); // merged into the old bits

// ---- The status-device instance of the object-store template ----

extern CRITICAL_SECTION cs_sdv_object;
struct sdv_object_config : object_store_config_base {
    static constexpr WORD klass = 4;
    static constexpr const char *prefix = "sdv_object";
    static CRITICAL_SECTION *cs() { return &cs_sdv_object; }
    // The type table may move while a type is created: the record locks' look at it waits.
    static void type_create_begin();
    static void type_create_end();
    // A port's semaphore, and its reader-writer lock in the shared table.
    static void type_lock_init(RW_SEMAPHORE *rws, WORD number, BYTE level);
};
extern object_store_t<sdv_object_config> sdv_objects;
