// What the web console asks of status devices: their SD and SC records rebuilt from memory, and
// per device the list of tally inputs its expression was seen to read, with the information
// reply that carries it to one web client.
#include <cstring>
#include <mutex>

#include "exec/report.h"
#include "memory/sdvlock.h"
#include "queue/queuevalue.h"
#include "statdev/names.h"
#include "statdev/record.h"
#include "statdev/record_detail.h"
#include "statdev/types.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "util/strings.h"

namespace {

// The information list: at most this many bytes of the 128 the reply's buffer holds.
constexpr WORD INFO_LIST_LIMIT = 120;
constexpr WORD INFO_LIST_BUFFER = 128;

BOOL buffer_ok(char *buffer, WORD size) {
    if (!buffer || size < 2) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    return TRUE;
}

} // namespace

WORD build_status_device_definition(SDVIDX statdev_index, char *buffer, WORD size) {
    if (!buffer_ok(buffer, size))
        return 0;
    buffer[0] = 'S';
    buffer[1] = 'D';
    // The field readers take the record's locks themselves: names first, then the record.
    char field_name[STATDEV_NAME_SIZE] = "";
    char address[STATDEV_ADDR_SIZE] = "";
    if (statdev_get_fieldname(statdev_index, field_name, sizeof field_name) == 0 ||
        statdev_get_address(address, sizeof address, statdev_index) == 0)
        return 2;
    statdev_lockr sdv(statdev_index);
    if (!sdv)
        return 2;
    // Two hex digits of an extended type, or one type character: room enough that the
    // bounded print takes it as a text buffer rather than a mistake.
    char code[8] = "";
    char type_char = '/';
    BOOL extended = get_status_device_code(static_cast<SDTYPE>(sdv->type), code, sizeof code);
    if (!extended) {
        type_char = code[0];
        code[0] = 0;
    }
    WORD size_field = sdv->size;
    sdv.release();
    int n = MySnprintf(buffer + 2, size - 2, "%s%c%c00%02X%s%c%s", address, 0, type_char,
                       size_field & 0xFF, field_name, 0, code);
    return static_cast<WORD>(2 + (n > 0 ? n : 0));
}

WORD build_status_device_control_message(SDVIDX statdev_index, char *buffer, WORD size) {
    if (!buffer_ok(buffer, size))
        return 0;
    buffer[0] = 'S';
    buffer[1] = 'C';
    char name[STATDEV_NAME_SIZE] = "";
    char address[STATDEV_ADDR_SIZE] = "";
    if (statdev_get_name(name, sizeof name, statdev_index) == 0 ||
        statdev_get_address(address, sizeof address, statdev_index) == 0)
        return 2;
    statdev_lockr sdv(statdev_index);
    if (!sdv)
        return 2;
    int n = MySnprintf(buffer + 2, size - 2, "%s%c%.*s%c", address, 0,
                       static_cast<int>(STATDEV_TEXT_SIZE - 1), sdv->text[0], 0);
    return static_cast<WORD>(2 + (n > 0 ? n : 0));
}

namespace {

// Every device's query list is guarded by this one lock rather than by the record's: the list
// grows while the tally engine registers a dependency, which it may do holding the router
// model's lock, a lock ranked above the records'. Nothing is called out of the lock but the
// queue pool's own operations.
std::mutex query_mutex;

// The device's list head in its record (records never move); null when the index names no
// record in use, or one the store has made and the framework not yet given its initial values
// (its head is zeros, not an empty list).
QUEUE_START *query_list(SDVIDX statdev_index) {
    if (!sdvalloc_device_in_use(statdev_index))
        return nullptr;
    STATUS_DEVICE *s = _sdv_object_nolock(SDVALLOC_GET_PORT_OBTHDL(statdev_index),
                                          static_cast<OBJIDX>(SDVALLOC_GET_DEVICE(statdev_index)),
                                          __FILE__, __LINE__);
    return s && s->generation != 0 ? &s->_tally_queue : nullptr;
}

} // namespace

void statdev_query_lock() {
    query_mutex.lock();
}

void statdev_query_unlock() {
    query_mutex.unlock();
}

void statdev_query_tallyque_update(SDVIDX statdev_index, WORD input_index, BYTE input_type) {
    std::lock_guard<std::mutex> hold(query_mutex);
    QUEUE_START *list = query_list(statdev_index);
    if (!list)
        return;
    WORD count = 0;
    for (WORD at = list->start; at != 0xFFFF && count <= STATDEV_QUERY_LIST_MAX; count++) {
        TALLY_QUEUE entry = {};
        WORD next = queueTally_forward(&entry, at);
        if (entry.type == input_type && entry.index == input_index)
            return;
        at = next;
    }
    // Only what one reply can carry is kept: the oldest input makes room.
    while (count >= STATDEV_QUERY_LIST_MAX && list->start != 0xFFFF) {
        if (!unqueueTally(nullptr, list->start, &list->start, &list->end))
            break;
        count--;
    }
    TALLY_QUEUE entry = {};
    entry.type = input_type;
    entry.index = input_index;
    entry.memidx = 0;
    entry.gtick = 0;
    queueTally_after(&entry, list->end, &list->start, &list->end);
}

BOOL statdev_query_list_free_and_delete(SDVIDX statdev_index) {
    std::lock_guard<std::mutex> hold(query_mutex);
    QUEUE_START *list = query_list(statdev_index);
    while (list && list->start != 0xFFFF)
        if (!unqueueTally(nullptr, list->start, &list->start, &list->end))
            break;
    return sdvalloc_device_delete(statdev_index);
}

namespace {

// One input as the reply carries it: its type's short name and two name fields (router and
// input or output name; "GPI" or "TA" and the number; empty for a variable), each ended by a
// NUL. The bytes written.
WORD query_entry(const TALLY_QUEUE &entry, char *out, WORD size) {
    char type_name[16] = "";
    if (tally_queue_type_name2(entry.type, type_name, sizeof type_name) == 0)
        type_name[0] = 0;
    char names[INFO_LIST_BUFFER] = {};
    WORD n = 0;
    if (entry.type == TIOBJ_RIN || entry.type == TIOBJ_ROP || entry.type == TIOBJ_GPI ||
        entry.type == TIOBJ_TA)
        n = tally_input_object_name2(static_cast<WORD>(entry.index), entry.type, names,
                                     sizeof names, TRUE);
    // Exactly two name fields, empty where a name is missing.
    const char *first = names;
    WORD first_length = strlen_d(names, 0, n);
    const char *second = "";
    WORD second_length = 0;
    if (first_length + 1 < n) {
        second = names + first_length + 1;
        second_length = strlen_d(second, 0, n - first_length - 1);
    }
    WORD type_length = static_cast<WORD>(strlen(type_name));
    WORD total = static_cast<WORD>(type_length + first_length + second_length + 3);
    if (total > size)
        return 0;
    WORD at = 0;
    for (auto [text, length] : {std::pair{static_cast<const char *>(type_name), type_length},
                                std::pair{first, first_length}, std::pair{second, second_length}}) {
        memcpy(out + at, text, length);
        out[at + length] = 0;
        at = static_cast<WORD>(at + length + 1);
    }
    return at;
}

} // namespace

void statdev_query_reply_send(WORD client, SDVIDX statdev_index) {
    if (statdev_index == NULL_SDVIDX) {
        statdev_record_hooks.wapi_information_reply(client, "", "", 0, "");
        return;
    }
    char name[STATDEV_NAME_SIZE] = "";
    char address[STATDEV_ADDR_SIZE] = "";
    char fields[INFO_LIST_BUFFER] = {};
    WORD inputs = 0;
    if (statdev_get_name(name, sizeof name, statdev_index) == 0 ||
        statdev_get_address(address, sizeof address, statdev_index) == 0)
        return;
    // The entries are copied out first: naming them takes the router model's lock.
    TALLY_QUEUE entries[STATDEV_QUERY_LIST_MAX];
    WORD count = 0;
    {
        std::lock_guard<std::mutex> hold(query_mutex);
        QUEUE_START *list = query_list(statdev_index);
        for (WORD at = list ? list->start : 0xFFFF; at != 0xFFFF && count < STATDEV_QUERY_LIST_MAX;
             count++)
            at = queueTally_forward(&entries[count], at);
    }
    // Whole inputs only: the first that does not fit ends the list, so the count the client
    // reads the fields by always matches them.
    WORD used = 0;
    for (WORD i = 0; i < count; i++) {
        WORD n = query_entry(entries[i], fields + used, static_cast<WORD>(INFO_LIST_LIMIT - used));
        if (n == 0)
            break;
        used = static_cast<WORD>(used + n);
        inputs++;
    }
    statdev_record_hooks.wapi_information_reply(client, name, address,
                                                static_cast<WORD>(inputs * 3), fields);
}
