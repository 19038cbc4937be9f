// Kaleido XML, what the K2/Alto and the KMX drivers share: the terminator table, the status
// words, the escaper and builders of every message they send, UMD addresses taken from names,
// the framer and receiver that cut a node's replies into messages, the reply recognition, the
// evaluated-text parser with its virtual-GPI pairs, the drivers' option list and the console
// copy of a Kaleido device's text. Nothing here keeps module state or locks.
#pragma once

#include <cstddef>

#include "comm/comerr.h"
#include "memory/sdvalloc.h"
#include "port/wintypes.h"

// ---- Terminators and status words ----

struct KLDXML_MSG_TERM {
    const char *name; // compared without regard to case
    const char *term;
};
constexpr int KLDXML_MSG_TERM_ROWS = 7;
extern const KLDXML_MSG_TERM kldxml_msg_term_table[KLDXML_MSG_TERM_ROWS];
// The terminator a node uses while it has none chosen: a single CR.
extern const char *const kldxml_default_term;
// The terminator a "KxMsgTerm_" value names, null when it names no row.
const char *kldxml_msg_term_find(const char *value);

// The terminator the variable "KxMsgTerm_<node name>" (the variable's name cut to 25
// characters) names; current while the variable does not exist or names no row.
const char *kldxml_msg_term_read(const char *node_name, const char *current);

// "DISABLE", "ERROR", "OK", "WARNING" by state 0 to 3.
extern const char *const kldxml_vgpi_state[4];
// The status word of a colour (modulo 4); "OK" without a colour, "NORMAL" in place of "OK" in
// the combined format.
const char *kldxml_status_word(BOOL colour_present, BYTE colour, BOOL combined);

// ---- Message building ----

// A transmit buffer being filled: a message that would not fit whole is refused and the buffer
// is left as it was.
struct KLDXML_TX {
    char *buf;
    WORD size; // room, the end NUL included
    WORD length;
};

// Writes src with the four characters that end an attribute or element as their XML entity
// references and every byte below 0x20 as "?", so the element stays one well-formed XML 1.0
// element and the text cannot end the message early. Returns the length written, -1 (and an
// empty dst) when it does not fit into size bytes with its NUL.
int kldxml_escape(char *dst, size_t size, const char *src);

// Each appends one message and the terminator term; FALSE (buffer unchanged) when it does not
// fit. Texts are escaped; kx writes numeric ids with three digits.
BOOL kldxml_put_open(KLDXML_TX *tx, const char *id, const char *term);
BOOL kldxml_put_close(KLDXML_TX *tx, const char *id, const char *term);
BOOL kldxml_put_static_text(KLDXML_TX *tx, const char *umd_name, const char *text,
                            const char *term);
BOOL kldxml_put_dynamic_text(KLDXML_TX *tx, const char *address, const char *text,
                             const char *term);
BOOL kldxml_put_dynamic_text_id(KLDXML_TX *tx, WORD id, BOOL kx, const char *text,
                                const char *term);
BOOL kldxml_put_combined(KLDXML_TX *tx, WORD id, const char *text, const char *status,
                         const char *term);
BOOL kldxml_put_status(KLDXML_TX *tx, const char *id, const char *status, const char *term);
BOOL kldxml_put_status_id(KLDXML_TX *tx, LONG id, BOOL kx, const char *status, const char *term);
// The layout message; a Kaleido-X style node ("$" first) names its room: "set room/layout".
BOOL kldxml_put_layout(KLDXML_TX *tx, const char *node_name, const char *layout, const char *term);
BOOL kldxml_put_status_request(KLDXML_TX *tx, const char *term);
BOOL kldxml_put_layout_list_request(KLDXML_TX *tx, const char *term);

// The connection address "a.b.c.d:13000" and the connection id "a.b.c.d_0_4_0_0" of a host-order
// IPv4 address.
constexpr WORD KLDXML_TCP_PORT = 13000;
void kldxml_connection_address(char *dst, WORD size, DWORD ipaddress);
void kldxml_connection_id(char *dst, WORD size, DWORD ipaddress);

// The number that ends a UMD name, without its leading zeros ("0" for zeros only), into address
// (room for address_length characters with the NUL); empty when the name does not end with a
// digit, and empty with *too_long set when the number does not fit whole: a cut number would
// select another UMD. Returns address.
char *kldxml_address_from_name(char *address, WORD address_length, const char *name,
                               BOOL *too_long);

// ---- Replies ----

constexpr WORD KLDXML_RXBUF_SIZE = 8192;
constexpr WORD KLDXML_RXCHUNK_SIZE = 4096;
constexpr WORD KLDXML_K2_SLOTS = 32;
constexpr WORD KLDXML_KMX_SLOTS = 128;

enum XMLT_TAG_TYPE : int32_t { XMLT_NONE = 0, XMLT_TAG = 1, XMLT_PTAG = 2 };

// The framing state of a reply stream.
struct XMLPARSE {
    int32_t tag_type;
    BOOL inside_quote;
    BOOL parse_error;
    int ptag_count;
    char previous_char;
};

// Advances the framing by one character (reset first when reset); TRUE when a message ends
// with it: outside any tag and quote, every element closed, no error seen.
BOOL xml_parse(char ch, XMLPARSE *p, BOOL reset);

struct KLDXML_RXBUF {
    char *ptr; // the message's first byte in buffer; a NUL follows it
    WORD length;
};

// A node task's receive control. Messages 0 to put - 1 are valid after a receive. A message
// still unfinished when a call ends stays at the head of buffer (tail bytes) for the next call.
struct KLDXML_RXCTL {
    char buffer[KLDXML_RXBUF_SIZE + 1];
    WORD put;
    WORD slots; // KLDXML_K2_SLOTS or KLDXML_KMX_SLOTS
    KLDXML_RXBUF select[KLDXML_KMX_SLOTS];
    XMLPARSE parse_ctrl;
    WORD fill;       // bytes in buffer: complete messages and the unfinished one
    WORD start;      // where the unfinished message begins
    BOOL skip;       // the rest of the unfinished message is dropped (an error in it)
    const char *who; // "KLDK2" or "KLDKMX", for the reports
};

void kldxml_rx_init(KLDXML_RXCTL *ctl, WORD slots, const char *who);
// Begins a receive call: the messages of the last call are forgotten, an unfinished one kept.
void kldxml_rx_begin(KLDXML_RXCTL *ctl);
enum class KLDXML_RX : int { MORE, FULL, OVERRUN };
// Takes one chunk of the stream. FULL: the message slots are used up ("possible tcpip buffer
// overrun ", the rest of the chunk dropped); OVERRUN: the chunk does not fit the buffer.
KLDXML_RX kldxml_rx_chunk(KLDXML_RXCTL *ctl, const char *bytes, WORD length);
// Ends a receive call: TRUE when a message was collected. Data that completed no message gives
// "Lost message segment"; the unfinished message stays for the next call when it fits.
BOOL kldxml_rx_end(KLDXML_RXCTL *ctl, BOOL data_arrived);
// One receive call on a TCP handle: the first chunk waited for up to timeout ms, the next ones
// up to more_wait once a message has ended. TRUE when a message was collected.
BOOL kldxml_receive(WORD handle, KLDXML_RXCTL *ctl, WORD timeout, WORD more_wait);

// Sends length bytes on a TCP handle within timeout ms, going on while the layer takes part of
// them. A closed handle (0xFFFF) sends nothing: "tx with null socket" and COMERR_OK, so the
// caller goes on; without a TCP layer nothing is sent either. Otherwise the layer's code.
COMERR kldxml_send(WORD handle, const char *message, WORD length, WORD timeout);

enum class KLDXML_REPLY : int { ACK, NACK, OTHER, BAD };
// Reads one collected message as XML: "<ack/>", "<nack/>", another element, or not one
// well-formed element.
KLDXML_REPLY kldxml_reply_kind(const char *message, WORD length);

// ---- Evaluated text ----

constexpr WORD KLDXML_TEXT_SIZE = 300;

struct KLDXML_PARSED {
    char text[KLDXML_TEXT_SIZE];
    char vgpi[KLDXML_TEXT_SIZE]; // the virtual-GPI pairs after LIN(16), each section led by ":"
    BOOL colour_present;
    BYTE colour;
    BOOL error; // stopped short (no room, or a buffer reached 299 characters)
};
// Cuts an evaluated text into its text, colour and virtual-GPI pairs; the AC, AJ, AF and LIN
// calls are removed.
void kldxml_text_parse(const char *src, KLDXML_PARSED *out);

// Calls fn for every "id=state" pair of a virtual-GPI text; a state outside 0 to 3 counts as 0.
void kldxml_vgpi_pairs(const char *vgpi, void (*fn)(void *user, LONG id, BYTE state), void *user);

// The "DE" command variable: the leading number (the combined message's address) and the
// number of every digit after the first non-digit (1: combined format). Both 16-bit.
void kldxml_cmdvar_parse(const char *text, WORD *id, WORD *fmt);

// ---- The messages of one UMD ----

struct KLDXML_OPTIONS;

constexpr WORD KLDXML_TXBUF_SIZE = 1000;

// What a driver knows of one UMD frame when it outputs it.
struct KLDXML_UMD {
    const char *umd_name;  // the part after "::"
    const char *evaluated; // its evaluated text
    WORD size;             // the device's number of characters; the text is cut to it
    WORD device_id;        // its display id, 0xFFFF for none
    const char *cmdvar;    // its "DE" variable, null for none
    const char *term;      // the node's terminator
};
// One transmission; wait: the driver waits for the reply after it. FALSE stops the output.
typedef BOOL (*KLDXML_SEND)(void *user, const char *buffer, WORD length, BOOL wait);

// Builds the messages of one UMD with the driver's settings and hands them to send: with
// compression all in as few transmissions as the 1000-byte buffer allows (the rest goes in
// further ones, never past it), else one by one. Returns the number of messages sent. A text
// that does not parse is reported "Parse error" and sent as far as it was read; a UMD without
// the id its form needs, or whose name ends with a number too long for an address, is
// reported and sends nothing of what needs it.
WORD kldxml_umd_output(const KLDXML_UMD *umd, const KLDXML_OPTIONS *o, KLDXML_SEND send,
                       void *user);

// ---- Options ----

enum KLDXML_TXB : int32_t { KXTXB_OFF = 0, KXTXB_K2STYLE = 1, TXKXB_LAYOUT = 2, TXKXB_KSTSMSG = 3 };
enum KLDXML_DYN : int32_t { K2DYN_UNKNOWN = 0, K2DYN_FALSE = 1, K2DYN_TRUE = 2 };

// The settings of one driver, with their defaults.
struct KLDXML_OPTIONS {
    LONG rxtimeout = 15000;
    LONG rxtimeout_ack = 5000;
    LONG rxtimeout_immediate = 20;
    LONG rxtimeout_textchg = 10000;
    LONG open_id_wait = 15000;
    LONG txtime = 5000;
    LONG tx_startup_delay = 20;
    LONG device_wait_delay = 60000;
    int32_t tx_background = KXTXB_K2STYLE;
    BOOL tx_compress = TRUE;
    BOOL use_kx_style_address = FALSE;
    int32_t text_dynamic = K2DYN_UNKNOWN;
    BOOL use_alto2 = FALSE;
};

// Applies an option list "name=value;name=value" left to right, echoing each into its
// "_READVAR_" variable. A number without digits or below 1 is ignored with the debug line and
// the old value kept.
void kldxml_options_apply(KLDXML_OPTIONS *o, const char *text);
// "kldk2_params=rx,openid,tx": each value from 1000 to 30000 is taken, the others ignored with
// a console line. FALSE when the text holds no number.
BOOL kldxml_params_apply(KLDXML_OPTIONS *o, const char *text);

// ---- Console copy ----

// The console text of a Kaleido device's evaluated text: virtual-GPI states as coloured blocks
// either side of the text, colours reduced to 0 to 3, other calls dropped. Its length, 0 when
// it does not fit dst_length characters or the source overflows (reported under who).
WORD kldxml_text_copy(char *dst, const char *src, WORD dst_length, const char *who);
WORD kldk2_text_copy(PPORT port, char *dst, const char *src, WORD dst_length);
WORD kldkmx_text_copy(PPORT port, char *dst, const char *src, WORD dst_length);
