// Configuration record files: the record-type table that is their schema, the 16-byte file
// header and the fixed-size record slots with their CRC-16 checks, the per-type control
// records, and the slot reads and writes through which every reader and writer of these files
// goes. Whole-file operations (create, expand, counts, checks) are in cfg/cfgmaint.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "hashtbl/hashcfg.h" // CFG_NAME_SIZE, the longest record key + 1
#include "memory/array.h"
#include "port/wintypes.h"
#include "queue/queue.h" // MAX_CFGBUF_LENGTH, the longest record text

constexpr WORD NUM_MSGTYPE = 50;      // record types; 50 also stands for "no type"
constexpr WORD NUM_CFG_VERSION = 8;   // entries of the per-version length arrays
constexpr WORD NUM_FILE_VERSION = 6;  // versions 0 to 5 have a record header size
constexpr WORD ID_FILE_VERSION = 1;   // identity files, 12-byte record headers
constexpr WORD HTTP_FILE_VERSION = 3; // 20-byte record headers with the web information
constexpr WORD CFG_FILE_VERSION = 3;
constexpr WORD SD_FILE_VERSION = 5; // 63-byte slots; version 3 kept 55
constexpr WORD ID_FILE_NP_VERSION = 4; // "NP.ID", 12-byte record headers
constexpr WORD ION_FILE_VERSION = 5;   // 20-byte record headers, longer name records
constexpr WORD DS_FILE_VERSION = 5;
constexpr WORD SNDN_FILE_VERSION = 5;

constexpr WORD CFG_MESSAGE_BUFFER = 323;  // code (up to 3) and text: every record buffer
constexpr WORD CFG_FILE_HEADER_SIZE = 16; // sizeof(CFG_FILE)
constexpr BYTE CFG_WALK_END = 255;        // `next` of the last type of a walk

// Fill bytes of free text slots: where the free slot came from.
constexpr BYTE CFG_FILL_DELETED = 0x55;   // freed by a delete
constexpr BYTE CFG_FILL_EXPANDED = 0x77;  // appended by an expansion
constexpr BYTE CFG_FILL_CRC_ERROR = 0x99; // rewritten by the load after a CRC error

// Record type numbers: the row of the record-type table, of the vocabulary and of the
// control records.
enum : WORD {
    MSGTYPE_DR,
    MSGTYPE_DP,
    MSGTYPE_DN,
    MSGTYPE_SN,
    MSGTYPE_RI,
    MSGTYPE_RO,
    MSGTYPE_RCI,
    MSGTYPE_RCO,
    MSGTYPE_AI,
    MSGTYPE_DS,
    MSGTYPE_SD,
    MSGTYPE_SC,
    MSGTYPE_SA,
    MSGTYPE_VC,
    MSGTYPE_OC,
    MSGTYPE_DI,
    MSGTYPE_DO,
    MSGTYPE_LR,
    MSGTYPE_QC,
    MSGTYPE_QD,
    MSGTYPE_QDN,
    MSGTYPE_QO,
    MSGTYPE_QR,
    MSGTYPE_QSN,
    MSGTYPE_QT,
    MSGTYPE_QV,
    MSGTYPE_RT,
    MSGTYPE_SR,
    MSGTYPE_TR,
    MSGTYPE_TS,
    MSGTYPE_XD,
    MSGTYPE_YS,
    MSGTYPE_YR,
    MSGTYPE_QY,
    MSGTYPE_CS,
    MSGTYPE_IP,
    MSGTYPE_DG,
    MSGTYPE_NP,
    MSGTYPE_PI,
    MSGTYPE_VS,
    MSGTYPE_TA,
    MSGTYPE_PRR,
    MSGTYPE_PRI,
    MSGTYPE_PRO,
    MSGTYPE_DT,
    MSGTYPE_LDN,
    MSGTYPE_LSN,
    MSGTYPE_GN,
    MSGTYPE_WO,
    MSGTYPE_PD
};

// A key function: writes the key of the record body message into name (name_buffer_length
// bytes, 323 from the store) and returns its length with the end mark, 0 for no key.
typedef WORD (*MSG_NAME_PARAM)(char *name, WORD name_buffer_length, const char *message,
                               WORD message_source);
typedef WORD HASH_HDL; // a sorted name index; 0xFFFF none

// One row of the record-type table: the schema of a type's file and the store's run-time
// handles of the type.
struct MESSAGE_TYPE {
    BOOL skip;                           // passed over by set-up and format check
    const char *name;                    // "QR" and the code: what a file header carries
    const char *filename;                // "DR.CFG"; "" for a type without a file
    const char *tempname;                // "DR.CTMP"
    BYTE prefix_length;                  // letters of the code, 2 or 3
    WORD index_length[NUM_CFG_VERSION];  // key length by file version
    int message_length[NUM_CFG_VERSION]; // text slot length by file version
    WORD block_size;                     // slots of a new file and of an expansion
    BYTE next[2];                        // following type of walk 0 and walk 1
    MEMHDL atp_stack;                    // slot pool (record store, run time)
    MSG_NAME_PARAM msg_name[2];          // key functions, registered by the key rules
    WORD version;                        // current file version
    HASH_HDL ht;                         // key index (record store, run time)
    BOOL deleteable;                     // removed with the whole configuration
    BOOL transferable;                   // sent to the redundancy partner
    BOOL idfile;                         // an identity file
    BOOL cfg_file;                       // a ".CFG" file with 20-byte record headers
    BOOL sd_type;                        // status devices and their texts
    BOOL allow_fastsave;                 // carried; nothing consults it
    int cursor;                          // carried; nothing consults it
};

extern MESSAGE_TYPE cfg_message_type[NUM_MSGTYPE];
extern const BYTE first_message_type[2]; // first type of walk 0 (AI) and walk 1 (VC)

// The key rules fill in the key functions of a type at start-up.
void cfg_message_type_keys_register(WORD mtype, MSG_NAME_PARAM first, MSG_NAME_PARAM second);

// The next type of walk `walk` after mtype, or 255 at its end. A walk that comes back to its
// first type is an internal error (fatal report); the walker counts those visits.
BYTE cfg_walk_next(BYTE walk, WORD mtype);

// ---- File layout (little-endian, as the structures lie in memory) ----

struct CFG_FILE {
    char name[8]; // the type's name, NUL-padded
    WORD version;
    int16_t used;   // slots holding a record
    int16_t unused; // free slots
    WORD crc;       // over bytes 0 to 13
};

struct CFG_RECORD {
    WORD used; // 1 a record, 0 free
    WORD next; // 0xFFFF
    WORD prev; // 0xFFFF
    WORD length;
    WORD text_crc; // over the whole text slot, padding included
    WORD crc;      // over bytes 0 to 9
};

// The web layer's information of a record: permission bits, bit n in byte n/8.
struct RECORD_INFO_TAG {
    WORD record_no; // the slot; 0xFFFF in a key entry: no slot yet
    BYTE admin_bit[2];
    BYTE user_bit[2];
    WORD display; // 0xFFFF in a key entry: marked for deletion; never stored
};

struct CFG_RECORD1 {
    RECORD_INFO_TAG info;
    CFG_RECORD old_header; // its crc covers bytes 0 to 17 of the whole header
};

static_assert(sizeof(CFG_FILE) == CFG_FILE_HEADER_SIZE);
static_assert(sizeof(CFG_RECORD) == 12 && sizeof(RECORD_INFO_TAG) == 8);
static_assert(sizeof(CFG_RECORD1) == 20);

// Record header size by file version 0 to 5 (0: never valid).
extern const WORD cfgsave_record_header_size_lookup[NUM_FILE_VERSION];

// ---- Control records: what the process knows of each type's file ----

typedef FILE *CFG_FHDL;
struct tag_cfg_file_ctrl {
    DWORD pos;
    CFG_FHDL fd; // open file, or null; only the fast-mode store leaves one open
    WORD used;   // header counts as last read or written
    WORD unused;
    WORD version; // working version, 0 until the type is set up
};
extern tag_cfg_file_ctrl cfg_file_ctrl[NUM_MSGTYPE];

// Kind of the last failure of the configuration store.
constexpr WORD CFGERR_OK = 0;
constexpr WORD CFGERR_FILE = 1;  // input or output
constexpr WORD CFGERR_DATA = 2;  // wrong size or name
constexpr WORD CFGERR_CRC = 3;   // file header CRC
constexpr WORD CFGERR_FATAL = 4; // key index insertion
// The calling thread's last file error: a reader's reset never hides the store task's failure.
extern thread_local WORD cfg_error_code;

// ---- Format functions; cfile and line name the caller for reports ----

// 1 when the type's working version has 20-byte record headers, else 0. Version 0 or above 5
// is an internal error (fatal report).
BOOL _cfgsave_new_header(WORD mtype, const char *cfile, int line);
#define cfgsave_new_header(m) _cfgsave_new_header(m, __FILE__, __LINE__)
// Record header size of a file version; any version but 1 to 5 warns and gives 12.
WORD cfgsave_record_header_size1(WORD version, const char *cfile, int line);
#define REC_HEADER_SIZE1(v) cfgsave_record_header_size1(v, __FILE__, __LINE__)
// The same for the type's working version (0 taken as 1).
WORD cfgsave_record_header_size2(WORD mtype, const char *cfile, int line);
#define REC_HEADER_SIZE2(m) cfgsave_record_header_size2(m, __FILE__, __LINE__)
// CRC of a record header of the type's kind (18 or 10 bytes); 0 after a fatal report.
WORD _calc_record_header_crc(WORD mtype, const void *header, const char *cfile, int line);
#define CALC_RECORD_HEADER_CRC(m, h) _calc_record_header_crc(m, h, __FILE__, __LINE__)
// Text slot length at the working version, and one slot's size (header and text).
int cfg_message_length(WORD mtype);
DWORD cfg_slot_size(WORD mtype);
// Byte offset of slot record_no at the working version.
DWORD cfg_record_offset(WORD mtype, DWORD record_no);
#define RECORD_OFFSET(m, n) cfg_record_offset(m, n)

// The header buffer of one slot operation, prepared by the working version of the type: the
// 20-byte kind reads and writes the whole buffer and the key index keeps `info`; the 12-byte
// kind reads and writes `old_header` alone and the key index keeps the slot number. It points
// into itself: prepare it where it is used, never copy it.
struct CFG_HEADER_BUFFER {
    CFG_RECORD1 buffer;
    BYTE *header;          // what is read or written
    WORD header_size;      // 20 or 12
    CFG_RECORD *record;    // the CFG_RECORD part
    RECORD_INFO_TAG *info; // null for the 12-byte kind
    WORD record_no;        // key data of the 12-byte kind
    void *data;            // key index data: info or record_no
    WORD data_size;        // 8 or 2
};
// Zeroes and points the buffer; FALSE after a fatal report for a version 0 or above 5.
BOOL _cfg_header_prepare(WORD mtype, CFG_HEADER_BUFFER *hb, const char *cfile, int line);
#define cfg_header_prepare(m, hb) _cfg_header_prepare(m, hb, __FILE__, __LINE__)

// Tracked open and close of a store file by its bare name (the folder follows the name);
// user is the calling operation's tag. Every open is closed in the same thread.
CFG_FHDL _cfg_file_open(int user, const char *filename, const char *mode, const char *cfile,
                        int line);
int _cfg_file_close(int user, CFG_FHDL fd, const char *cfile, int line);
#define cfg_file_open(u, n, m) _cfg_file_open(u, n, m, __FILE__, __LINE__)
#define cfg_file_close(u, fd) _cfg_file_close(u, fd, __FILE__, __LINE__)
// Closes the type's file left open in the control record, if any.
void cfg_file_ctrl_close(WORD mtype);

// Byte transfers: size is ignored, count bytes move; the number moved comes back.
size_t _fread(void *buffer, size_t size, size_t count, CFG_FHDL fd);
size_t _fwrite(const void *buffer, size_t size, size_t count, CFG_FHDL fd);
int _fseek(CFG_FHDL fd, long offset, int whence); // 0 on success

// The 16-byte header at offset 0; FALSE after a report (CFGERR_FILE) when short.
BOOL cfg_file_header_read(CFG_FHDL fd, CFG_FILE *hdr);
// A header of the type's name and current version with the counts and its CRC.
void cfg_file_header_build(WORD mtype, int16_t used, int16_t unused, CFG_FILE *hdr);
WORD cfg_file_header_crc(const CFG_FILE *hdr);

// ---- Slots ----

enum class cfg_slot { io_error, crc_error, free, used };
// Reads slot record_no into hb (prepared) and its whole text slot into text (at least the
// text slot long, else an internal error). io_error after a report (CFGERR_FILE) when short;
// crc_error when either CRC is wrong, or (with a warning) when a used slot's length is longer
// than its text slot; else free or used (any `used` but 0 counts as used).
cfg_slot cfg_record_read(WORD mtype, CFG_FHDL fd, WORD record_no, CFG_HEADER_BUFFER *hb, char *text,
                         size_t text_size);
// Writes a record of length bytes (at most the text slot; more is refused with "Message too
// long") into slot record_no, or at the end of the file when append; hb->info (20-byte kind)
// carries the web information, whose record_no becomes the slot and display 0xFFFF 0. The
// slot goes out in one write and is flushed, so other streams see it.
BOOL cfg_record_write(WORD mtype, CFG_FHDL fd, WORD record_no, CFG_HEADER_BUFFER *hb,
                      const char *text, WORD length, BOOL append = FALSE);
// Writes slot record_no as free: the text slot full of fill, information zero, both CRCs.
BOOL cfg_record_free_write(WORD mtype, CFG_FHDL fd, WORD record_no, BYTE fill);
// The bytes of a free slot of the type (cfg_slot_size of them, at most 340) into slot; FALSE
// for a type that is not set up.
BOOL cfg_record_free_build(WORD mtype, BYTE fill, BYTE *slot);
