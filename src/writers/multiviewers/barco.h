// Barco display walls over HYDRA XML on TCP 8881: the packets the unit sends, the reading of a
// source device's evaluated text into a name and three tallies, the layout commands from the
// wall device's text, the module list of the wall's getwall reply and the naming rule of
// source devices. Everything here is pure: the wall task and the tables call it.
#pragma once

#include <cstddef>

#include "port/wintypes.h"

constexpr WORD MAX_BARCO_WALL = 8;
constexpr WORD MAX_BARCO_MODULE = 16;
constexpr WORD MAX_SOURCE = 64;
constexpr WORD WALL_IDSIZE = 20;
constexpr WORD MODULE_IDSIZE = 80;
constexpr WORD LAYOUT_NAMESIZE = 80;
constexpr WORD BARCO_TCPIP_PORT = 8881;
constexpr WORD BARCOSRC_STD_DISPLAY_SIZE = 60;
constexpr WORD BARCONET_STD_DISPLAY_SIZE = 60;
constexpr WORD BARCO_NAME_TEXT_SIZE = 300; // the parsed name text with its NUL
constexpr WORD BARCO_ENCODED_SIZE = 1200;  // an escaped text with its NUL

// ---- Element formatters ----
// Each writes one element or tag into dst (dst_length bytes, its NUL included) and returns the
// characters written; nothing and 0 when dst_length is below the element's minimum. isfooter
// TRUE writes the end tag. Inserted ids are written as given: callers escape them first.

WORD barco_packet_format(BOOL isfooter, char *dst, int dst_length);
WORD barco_transaction_format(BOOL isfooter, char *dst, int dst_length, WORD serialno);
WORD barco_transaction_result_format(BOOL isfooter, char *dst, int dst_length, WORD serialno);
WORD barco_command_format(BOOL isfooter, char *dst, int dst_length, const char *cmd_id,
                          WORD serialno);
WORD barco_command_result_format(BOOL isfooter, char *dst, int dst_length, WORD errorno,
                                 WORD serialno);
WORD barco_module_format(BOOL isfooter, char *dst, int dst_length, const char *id);
WORD barco_wall_format(BOOL isfooter, char *dst, int dst_length, const char *id);
WORD barco_module_address_format(BOOL isfooter, char *dst, int dst_length, const char *id,
                                 const char *address);
WORD barco_source_format(BOOL isfooter, char *dst, int dst_length, const char *source_id);
WORD barco_source_text_format(char *dst, int dst_length, const char *source_id,
                              const char *source_text);
WORD barco_source_tally_format(char *dst, int dst_length, const char *tally_id, WORD tally_state);
WORD barco_version_format(char *dst, int dst_length);

// ---- Texts ----

// Escapes src into dst (length bytes with the NUL): LF, '"', '&', '<' and '>' become numeric
// references. The first character whose escaped form does not fit ends the text. The length.
WORD barco_xml_encode(char *dst, const char *src, WORD length);

// Splits an evaluated text into its name (the text without its AC, AJ and AF tokens, at most
// name_size - 1 characters) and its colour (the last complete AC token, 0 without one). FALSE
// with the warning "Parse error" when the text did not fit or a malformed token could not be
// kept; the name then holds what was gathered.
BOOL barco_text_parse(const char *text, char *name, WORD name_size, BYTE *colour);

// Splits a source device's name: an optional wall and "::", the module, one separator and the
// source (the final run of letters and digits). Each part has name_length bytes with its NUL.
// FALSE when a part does not fit or the module or the source is empty.
BOOL barco_name_split(const char *name, char *wall, char *module, char *source, WORD name_length);

// ---- Packets ----

// A whole packet of one empty command (getwall, getversion, getmodule), serial 1. The length.
WORD barco_command_packet_format(const char *cmd_id, char *dst, WORD dst_length);
// The close packet.
WORD barco_close_packet_format(char *dst, WORD dst_length);
// The two source commands (setsourcename, setsourcetally) of source `source` on module
// `module` from the device's evaluated text, the name cut to `size` characters before it is
// escaped; serials 2c and 2c+1. No envelope. 0 when they do not fit whole.
WORD barco_source_commands_format(const char *module, const char *source, const char *text,
                                  WORD size, char *dst, WORD dst_length, WORD cmdserial);
// The same wrapped in a whole packet (transaction serial 1); 0 when it does not fit whole.
WORD barco_source_packet_format(const char *module, const char *source, const char *text, WORD size,
                                char *dst, WORD dst_length);

// The modules of a wall as the layout builder sees them: names, and the layouts last named.
struct BARCO_LAYOUT_TABLE {
    const char *name[MAX_BARCO_MODULE];  // nullptr or "" for a free module slot
    char *layout_name[MAX_BARCO_MODULE]; // LAYOUT_NAMESIZE bytes each
};
// Reads the wall device's text as "module=layout" pairs separated by ';' and records each
// layout in its module; a module whose recorded layout was not empty and changed gets a block
// in the loadlayoutandupdate packet. The packet's length, 0 when no layout changed. An empty
// layout is no layout; a pair naming no module is skipped.
WORD barco_layout_packet_format(const char *text, BARCO_LAYOUT_TABLE *table, char *dst,
                                WORD dst_length);

// ---- Replies ----

struct BARCO_MODULE_ENTRY {
    char id[MODULE_IDSIZE];
    char address[20]; // the ADDRESS text as listed
    DWORD ipaddress;  // first octet in the most significant byte
};
// Reads the module list of a getwall reply (one message ending in "</XML>"): the first
// TRANSACTIONRESULT, its COMMANDRESULT, its WALL and the WALL's MODULE elements holding an ID
// and an ADDRESS. Up to max entries go to out; the number of modules listed (readable or not
// stored because max was reached) goes to listed. FALSE when the reply holds no module list.
BOOL barco_module_list_read(const char *reply, size_t length, BARCO_MODULE_ENTRY *out, WORD max,
                            WORD *count, WORD *listed);
// The dotted address text as four numbers, first in the most significant byte.
DWORD barco_address_value(const char *text);
