// The status-device record: one per display, multiviewer window, GPI output and logger line the
// unit drives, held in the status-device store (memory/sdvalloc.h) and reached by its SDVIDX.
// This header owns the record, its types, flag bits and information codes, the clock state a
// display carries, and the lock guards every reader and writer of a record goes through.
#pragma once

#include "exec/task.h"
#include "hashtbl/hashtbl.h"
#include "memory/array.h"
#include "memory/sdvalloc.h"
#include "memory/sdvlock.h"
#include "port/wintypes.h"
#include "tally/exp.h"

// ---- Types ----
// SDTYPE (tally/exp.h) holds one of these; 0xFFFF is "no type".
enum : WORD {
    SD_NULL = 0,
    SD_DUMMY = 0,
    SD_KOQ_3COLOUR = 1,
    SD_KOQ_2COLOUR = 2,
    SD_KOQ_1COLOUR = 3,
    SD_KOQ_STATIC = 4,
    SD_KOQ_3590 = 5,
    SD_KOQ_KALEIDO = 6,
    SD_KOQ_AVENUE = 7,
    SD_KOQ_ZANDAR = 8,
    SD_KOQ_6603 = 9,
    SD_KOQ_PROBEL = 10,
    SD_5910 = 11,
    SD_ROUTER = 12,
    SD_KOQ_QRMVCOM = 13,
    SD_KOQ_QRMVNET = 14,
    SD_KOQ_QRMVFRM = 15,
    SD_KOQ_KLDK2NET = 16,
    SD_KOQ_KLDK2FRM = 17,
    SD_KOQ_BARCONET = 18,
    SD_KOQ_BARCOSRC = 19,
    SD_KOQ_9050 = 20,
    SD_KOQ_KLDALTONET = 21,
    SD_KOQ_KLDALTOFRM = 22,
    SD_KOQ_TSL = 23,
    SD_KOQ_3590NET = 24,
    SD_KOQ_3590FRM = 25,
    SD_KOQ_AVTK = 26,
    SD_KOQ_ZEBTM = 27,
    SD_KOQ_XUN4 = 28,
    SD_KOQ_VIPNET = 29,
    SD_5911DEV = 30,
    SD_5911GPO = 31,
    SD_KOQ_CENTRIO = 32,
    SD_KOQ_XUN4HD = 33,
    SD_KOQ_ACOS = 34,
    SD_KOQ_TSLC = 35,
    SD_KOQ_TSLS = 36,
    SD_KOQ_TSLU = 37,
    SD_KOQ_FOURAE = 38,
    SD_KOQ_TSLA = 39,
    SD_KOQ_TDCA = 40,
    SD_VGPIDEV = 41,
    SD_VGPIOUT = 42,
    SD_5910V = 43,
    SD_QRRPP = 44,
    SD_KOQ_THMA = 45,
    SD_KOQ_GSWR = 46,
    SD_KOQ_PRD2 = 47,
    SD_KOQ_HVNET = 48,
    SD_KOQ_HVFRM = 49,
    SD_KOQ_LOGGER = 50,
    SD_TMVCTRL = 51,
    SD_KOQ_LOGSRV = 52,
    SD_KOQ_TSL5U = 53,
    SD_TCP5911DEV = 54,
    SD_TCP5911GPO = 55,
    SD_KOQ_KLDKMXNET = 56,
    SD_KOQ_KLDKMXFRM = 57,
    SD_KOQ_TSL5C = 58,
    SD_KOQ_LOGWSC = 59,
    _SD_KOQ_MAXTYPE = 60,
};
constexpr WORD NULL_SDTYPE = 0xFFFF;
extern int sd_koq_maxtype; // 60, for the GPI port model and the multiviewer drivers

// ---- Sizes ----
// STATDEV_NAME_SIZE (28) and STATDEV_ADDR_SIZE (29) come with the indexes (hashtbl/hashtbl.h).
constexpr WORD STATDEV_RECORD_NAME_MAX = 26; // the name an SD record may carry
constexpr WORD STATDEV_TEXT_SIZE = 300;      // each of the two texts, terminator included
constexpr WORD NUM_CONSOLE_PORTS = 13;       // report buffers per device
constexpr WORD ROOM_NAME_SIZE = 51;

// ---- Flag bits (flags) ----
constexpr WORD SDF_CONSOLE_REQ = 0x0001;
constexpr WORD SDF_CONSOLE_CURCHG = 0x0002;
constexpr WORD SDF_ID_REFRESHED = 0x0004;
constexpr WORD SDF_CONSOLE_INTENSCHG1 = 0x0008;
constexpr WORD SDF_CONSOLE_INTENSCHG2 = 0x0010;
constexpr WORD SDF_CONSOLE_SHOWSN = 0x0020;
constexpr WORD SDF_CLEAR_ID = 0x0040;
constexpr WORD SDF_REFRESH_REQ = 0x0080;
constexpr WORD SDF_DEFAULT_LAYOUT = 0x0100;
constexpr WORD SDF_EVERTZ = 0x0200;
constexpr WORD SDF_VIPSEC_ALLOWED = 0x0400;
// A frame (a device of a sub-screen row) whose record came before the device it sits on: kept,
// unbound, until that device is set up.
constexpr WORD SDF_WAITING_OWNER = 0x0800;

// ---- Change bits of an evaluation, passed to the drivers' change posts ----
constexpr DWORD TLYCHG_WASNUL = 0x01;
constexpr DWORD TLYCHG_ISNUL = 0x02;
constexpr DWORD TLYCHG_NONUL = 0x04;
constexpr DWORD TLYCHG_ATTRIB = 0x08;
constexpr DWORD TLYCHG_LOCAL = 0x10;

// ---- Information codes of statdev_get_info ----
enum STATDEV_INFO : WORD {
    SDINFO_SIZE = 0,
    SDINFO_BASE = 1,
    SDINFO_TYPE = 2,
    SDINFO_NAME_LOC = 3,
    SDINFO_ADDR_LOC = 4,
    SDINFO_INTERFACE = 5,
    SDINFO_PHYSICAL_PORT = 6,
    SDINFO_PORT_IDX = 7,
    SDINFO_SECTION = 8,
    SDINFO_ID = 9,
    SDINFO_ANCHOR = 10,
    SDINFO_CURSOR = 11,
    SDINFO_VARIABLE_HANDLE = 12,
    SDINFO_TEXT_SOURCE = 13,
    SDINFO_TEXT_REPLY = 14,
    SDINFO_TEXT_PARSED = 15,
    SDINFO_REPLY_LENGTH = 16,
    SDINFO_SDRBUF = 17,
    SDINFO_FLAGS = 18,
    SDINFO_MODEL = 19,
    SDINFO_LAYOUT_INDEX = 20,
    SDINFO_IPADDRESS = 21,
    SDINFO_SECTION_COUNT = 22,
};

// ---- Display clocks a device shows ----
constexpr int MAX_CLOCK = 64;          // named clocks
constexpr int MAX_CLOCK_PER_KOQ = 8;   // clocks one evaluation may name
constexpr int MAX_CLOCK_VARIABLE = 4;  // clock variables of a display
constexpr int SPDIGIT_MAX = 19;        // digit codes 1 to 19
constexpr BYTE NULL_VARIABLE = 0xFF;
constexpr BYTE NULL_LOCAL_INDEX = 0xFF;

struct CLOCK_LIST {
    WORD list[MAX_CLOCK_PER_KOQ];
    BYTE count;
};
struct SP_LIST {
    BYTE old_bitmap[3]; // the digit codes last sent in a mapping
    BYTE tmp_bitmap[3]; // used by the evaluation under way
    BYTE new_bitmap[3]; // used by the last completed evaluation
    BYTE list[SPDIGIT_MAX];
    BYTE count;
};
struct CLOCK_CTRL {
    CLOCK_LIST clock_new;
    CLOCK_LIST clock_old;
    uint64_t assignment;
    MEMIDX qindex[MAX_CLOCK];
    BYTE implied_variable;
    BYTE variable[MAX_CLOCK];
    BYTE variable_next;
    MEMIDX primary;
    BYTE variable_list[MAX_CLOCK_VARIABLE];
    SP_LIST sp_list[MAX_CLOCK_VARIABLE];
    BYTE local_clock_index;
    BYTE local_clock_next;
    BYTE local_clock_lookup[MAX_CLOCK];
    BYTE local_clock_count;
    BYTE field_index;
    BYTE char_list[MAX_CLOCK_VARIABLE][SPDIGIT_MAX];
};

// ---- The display region of a second-family serial display (its "DE" command variable) ----
struct DISPLAY_REGION {
    WORD start_column, first_bit, end_column, last_bit;
    WORD enabled, changed, sent;
};

// ---- The record ----
struct RACK_LOC {
    WORD rack;
    WORD rack_unit;
    WORD monitor_type;
    BOOL under;
    char room_name[ROOM_NAME_SIZE];
};

enum CMV_REFERENCE : DWORD { CMV_IDLE = 0, CMV_READ = 1, CMV_WRITE = 2 };
// The timer state takes the TMR_ values of the evaluator's timer events (tally/exp.h).
typedef DWORD TMR_REFERENCE;

// A change time a logger or control driver stamps into device_info.
struct STATDEV_TIMESTAMP {
    WORD year;
    BYTE month, day, hour, minute, second, hsecond;
};

constexpr int STATDEV_INFO_WORDS = 16;  // 16-bit driver words
constexpr int STATDEV_INFO_DWORDS = 8;  // the same bytes read as 32-bit words
union STATDEV_DEVICE_INFO {
    WORD w[STATDEV_INFO_WORDS];
    DWORD dw[STATDEV_INFO_DWORDS];
    STATDEV_TIMESTAMP timestamp;
    BYTE bytes[32];
};

struct STATUS_DEVICE {
    GBLNET_CFGINFO gblnet_cfginfo[3];
    WORD size;          // display characters, or GPI channels
    WORD base;          // first GPI channel, or the record's base field
    DWORD type;         // SDTYPE
    WORD name_loc;      // entry in the name index; 0xFFFF none
    WORD addr_loc;      // the address entry inserted last; 0xFFFF none
    WORD interface_no;  // the unit that owns the device (0 to 55)
    WORD physical_port; // 0 to 13; 0 for network models
    WORD port_idx;      // the driver's port index; 0xFFFF none
    WORD subaddress[4];
    WORD section;
    DWORD ipaddress;    // first octet most significant; an Avitek serial or a TM client number
    WORD ipport;
    WORD id;            // display id; 0xFFFF none
    WORD anchor[2];
    WORD cursor[2];
    HASH_HDL variable_handle; // the device's own variable name space
    char text[2][STATDEV_TEXT_SIZE]; // 0: the expression, 1: the last evaluated result
    WORD pos[STATDEV_TEXT_SIZE];     // driver work area
    WORD reply_length;
    WORD flags;
    WORD refresh_count;
    WORD intensity;
    WORD sdrbuf[NUM_CONSOLE_PORTS]; // per console port, the buffer holding its report; 0xFFFF
    RACK_LOC location;
    QUEUE_START reference;
    QUEUE_START _tally_queue; // the tally inputs the device read, for the web query
    BYTE zebnet_update[7];
    WORD model;
    WORD layout_qindex;
    WORD layout_index;
    BYTE event[4];
    STATDEV_DEVICE_INFO device_info;
    WORD cmdvar_index;
    CMV_REFERENCE cmdvar_reference;
    TMR_REFERENCE clocktimer_reference;
    CLOCK_CTRL clk;
    WORD section_count;
    DISPLAY_REGION region;
    QUEUE_START tally_queue;
    SDVIDX statdev_index;
    WORD waqumd_qloc;
    BOOL tqd_set;
    // Which device holds the record: stamped anew whenever a record is given to a device, so
    // that a reader who let go of the record can tell whether it still belongs to the same one
    // (a deleted device's slot is the next one handed out on its port).
    DWORD generation;
};

// ---- Lock guards ----
// The record under its write lock (or read lock) for the guard's life. get() is null when the
// index names no record; the lock reports that itself.
class statdev_lockw {
  public:
    explicit statdev_lockw(SDVIDX index) : index_(index), p_(sdvalloc_lockw(index)) {}
    ~statdev_lockw() {
        if (p_)
            sdvalloc_unlockw(index_);
    }
    statdev_lockw(const statdev_lockw &) = delete;
    statdev_lockw &operator=(const statdev_lockw &) = delete;
    STATUS_DEVICE *get() const { return p_; }
    STATUS_DEVICE *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Releases early; the guard then holds nothing.
    void release() {
        if (p_)
            sdvalloc_unlockw(index_);
        p_ = nullptr;
    }

  private:
    SDVIDX index_;
    STATUS_DEVICE *p_;
};

class statdev_lockr {
  public:
    explicit statdev_lockr(SDVIDX index) : index_(index), p_(sdvalloc_lockr(index)) {}
    ~statdev_lockr() {
        if (p_)
            sdvalloc_unlockr(index_);
    }
    statdev_lockr(const statdev_lockr &) = delete;
    statdev_lockr &operator=(const statdev_lockr &) = delete;
    const STATUS_DEVICE *get() const { return p_; }
    const STATUS_DEVICE *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void release() {
        if (p_)
            sdvalloc_unlockr(index_);
        p_ = nullptr;
    }

  private:
    SDVIDX index_;
    STATUS_DEVICE *p_;
};
