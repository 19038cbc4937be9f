// Helpers the status-device record handlers share (the SD, SC, SA and XD records and the web
// records). Private to src/statdev.
#pragma once

#include "statdev/statdev.h"

namespace statdev_record_detail {

constexpr int DEBUG_MESSAGE_PROCESS = 1; // "1 - message process": records are executed
constexpr int DEBUG_BAD_ADDR_MSGS = 55;  // "Bad Addr Msgs": records for unknown devices

// The debug switch "message process": off, the record handlers answer 1 and do nothing.
BOOL message_process();
// The value of an interface digit of the 56-symbol set; FALSE for any other character.
BOOL interface_digit_value(char digit, WORD *value);
// TRUE when the device model reaches its devices over the network (port digit not read).
BOOL type_is_network(WORD model);
// A NUL-terminated text field at body + at that ends within content_length.
BOOL parse_text_field(const char *body, WORD content_length, WORD at, const char **text,
                      WORD *text_length);
// The tally output type of a status device: TOOBJ_GPO for a GPI device, else TOOBJ_UMD.
BYTE output_type(SDVIDX statdev_index);

} // namespace statdev_record_detail

// Gives the device's query list back to the queue pool and deletes its record from the store,
// both under the list's lock: a dependency the tally engine registers meanwhile for the going
// device either lands first and is given back too, or finds no record; it never writes into a
// record the store is zeroing for the next device of the slot. The store's delete result.
BOOL statdev_query_list_free_and_delete(SDVIDX statdev_index);
// The query lists' lock, held while a record is given its initial values (its list head among
// them): a dependency being registered never reads a record half made. Taken inside the
// record's write lock, never the other way round.
void statdev_query_lock();
void statdev_query_unlock();

namespace statdev_record_detail {} // namespace statdev_record_detail
