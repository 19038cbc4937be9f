// The firmware loader: the controllers' boot-loader protocol (0xF8 frames with DLE escapes and
// the link CRC-16, answered by 0xFA or 0xFB) and the update that sends the firmware file's
// program in records of up to 512 bytes. The file's header is checked before anything is sent.
#include "frontpanel/uipbtl.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "comm/serial/async.h"
#include "core/folders.h"
#include "exec/report.h"
#include "frontpanel/uiplink.h"
#include "frontpanel/uipmsg.h"
#include "log/logger.h"
#include "util/snprintf.h"
#include "util/uipcrc.h"

DWORD uipbtl_event[MAX_UIP_PORT][UIPBTL_EVENTS];

namespace {

constexpr BYTE BTL_SOM = 0xF8, BTL_DLE = 0xF9, BTL_ACK = 0xFA, BTL_NAK = 0xFB;
constexpr BYTE BTLC_RST = 'a', BTLC_RQVER = 'b', BTLC_RPVER = 'c', BTLC_UPLSTR = 'd',
               BTLC_RQWR = 'e', BTLC_RQRD = 'f', BTLC_RPWR = 'g', BTLC_UPLEND = 'h', BTLC_ERR = 'i';
constexpr BYTE BTLUPE_GOOD = 0, BTLUPE_RUN = 2;
constexpr BYTE BTLRPW_GOOD = 0;
constexpr int MAXRECLEN = 512;
constexpr DWORD PGM_LENGTH_MAX = 524320;
constexpr int RXBUFLEN = 1024;
constexpr int HEADER_SIZE = 32;

enum TXBTL { TXBTL_IDLE, TXBTL_BC1, TXBTL_BC2, TXBTL_DATA, TXBTL_CRC1, TXBTL_CRC2, TXBTL_ACKNAK };
enum RXBTL { RXBTL_IDLE, RXBTL_BC1, RXBTL_BC2, RXBTL_DATA, RXBTL_CRC1, RXBTL_CRC2 };
enum TSKBTL {
    TSKBTL_IDLE,
    TSKBTL_RQVER,
    TSKBTL_FILEREAD,
    TSKBTL_START,
    TSKBTL_DATA,
    TSKBTL_END,
    TSKBTL_RUN
};
enum TAKBTL { TAK_BTLIDLE, TAK_BTLACK, TAK_BTLNAK };
enum : DWORD { EV_ACK = 1, EV_NAK = 2, EV_MSG = 4 };

struct UIP_BTL_CTRL {
    WORD port_no;
    int tx_state, rx_state, task_state;
    BYTE tx_message[8 + MAXRECLEN];
    int32_t tx_upcount, tx_dncount;
    WORD tx_crc;
    BYTE tx_chr;
    BOOL tx_dle;
    WORD tx_retry;
    int tx_acknak;
    int32_t rx_dncount;
    BYTE rx_buffer[RXBUFLEN];
    int rx_put1, rx_put2, rx_get;
    BOOL rx_dle;
    WORD rx_crc;
    BYTE rx_count_low;
    // Events to the update.
    std::mutex lock;
    std::condition_variable wake;
    DWORD events;
    std::atomic<bool> running; // an update is under way: the link hands loader bytes over
};
// Made on first use and never destroyed: the port's byte handler may still run while the
// process ends.
UIP_BTL_CTRL *btl_table() {
    static UIP_BTL_CTRL *table = new UIP_BTL_CTRL[MAX_UIP_PORT]();
    return table;
}
#define btl (btl_table())

const char *const pgm_file[MAX_UIP_PORT] = {"UIPPGM.BIN", "ACOPGM.BIN"};

// Points of the loader's counters.
enum : unsigned {
    BTE_RX_BYTE = 0x00,
    BTE_RX_ACK = 0x01,
    BTE_RX_NAK = 0x02,
    BTE_RX_FRAME = 0x03,
    BTE_RX_CRC_BAD = 0x04,
    BTE_RX_TOO_LONG = 0x05,
    BTE_TX_FRAME = 0x06,
    BTE_TX_COMMAND = 0x20, // + the command letter - 'a'
    BTE_RX_COMMAND = 0x40,
};

void btl_count(WORD port_no, unsigned point) {
    if (port_no < MAX_UIP_PORT && point < UIPBTL_EVENTS)
        __atomic_fetch_add(&uipbtl_event[port_no][point], 1u, __ATOMIC_RELAXED);
}

void btl_count_command(WORD port_no, unsigned base, BYTE command) {
    if (command >= 'a' && command < 'a' + 0x20)
        btl_count(port_no, base + static_cast<unsigned>(command - 'a'));
}

void signal(UIP_BTL_CTRL &b, DWORD event) {
    {
        std::lock_guard<std::mutex> hold(b.lock);
        b.events |= event;
    }
    b.wake.notify_one();
}

// Waits up to ms for an event: the event, or 0 for a time-out.
DWORD wait_event(UIP_BTL_CTRL &b, int ms) {
    std::unique_lock<std::mutex> hold(b.lock);
    b.wake.wait_for(hold, std::chrono::milliseconds(ms), [&] { return b.events != 0; });
    // The answer to our frame came before any reply to it: it is taken first.
    for (DWORD e : {EV_ACK, EV_NAK, EV_MSG})
        if (b.events & e) {
            b.events &= ~e;
            return e;
        }
    return 0;
}

void send_byte(UIP_BTL_CTRL &b, BYTE byte) {
    uip_AsyncSendChar(b.port_no, byte);
}

// One escaped byte: FALSE when only the DLE went out and the byte waits for the next step.
BOOL send_escaped(UIP_BTL_CTRL &b, BYTE byte) {
    if (b.tx_dle) {
        b.tx_dle = FALSE;
        send_byte(b, b.tx_chr);
        return TRUE;
    }
    if (byte >= BTL_SOM && byte <= BTL_NAK) {
        b.tx_dle = TRUE;
        b.tx_chr = byte;
        send_byte(b, BTL_DLE);
        return FALSE;
    }
    send_byte(b, byte);
    return TRUE;
}

BOOL tx_idle(const UIP_BTL_CTRL &b) {
    return b.tx_state == TXBTL_IDLE || b.tx_state == TXBTL_ACKNAK;
}

void answer(UIP_BTL_CTRL &b, BOOL ack) {
    if (tx_idle(b))
        send_byte(b, ack ? BTL_ACK : BTL_NAK);
    else
        b.tx_acknak = ack ? TAK_BTLACK : TAK_BTLNAK;
}

// How long a new frame waits for the one still going out: the longest frame (520 message
// bytes, every one escaped) takes under 300 ms at 38400 baud.
constexpr int BTL_FRAME_DRAIN_MS = 1000;

// A frame still going out is let finish before the next starts: a controller's frame that came
// in while it was being sent may already have led to the next one, and started over it, the
// rest of the old frame would be lost and the controller would get one broken frame.
void wait_frame_sent(const UIP_BTL_CTRL &b) {
    for (int waited = 0; waited < BTL_FRAME_DRAIN_MS; waited++) {
        uip_link_lock();
        BOOL sent = tx_idle(b);
        uip_link_unlock();
        if (sent)
            return;
        Sleep(1);
    }
}

void tx_write(UIP_BTL_CTRL &b, const BYTE *message, int length) {
    wait_frame_sent(b);
    btl_count(b.port_no, BTE_TX_FRAME);
    if (length > 0)
        btl_count_command(b.port_no, BTE_TX_COMMAND, message[0]);
    uip_link_lock();
    memcpy(b.tx_message, message, static_cast<size_t>(length));
    b.tx_dncount = length;
    b.tx_upcount = 0;
    b.tx_crc = 0;
    b.tx_dle = FALSE;
    b.tx_state = TXBTL_BC1;
    uip_link_unlock();
    uip_tx_btlmsg(b.port_no, BTL_SOM);
}

void put16(BYTE *p, unsigned v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
void put32(BYTE *p, DWORD v) {
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}
DWORD get32(const BYTE *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24;
}

int message_size(BYTE command) {
    switch (command) {
    case BTLC_RST:
    case BTLC_RQVER:
        return 1;
    case BTLC_RPVER:
        return 5;
    case BTLC_UPLSTR:
        return 4;
    case BTLC_RQWR:
        return 8;
    case BTLC_RQRD:
        return 7;
    case BTLC_RPWR:
    case BTLC_UPLEND:
        return 2;
    case BTLC_ERR:
        return 7;
    default:
        return 0;
    }
}

struct file_header {
    DWORD version, length, start, crc;
};

// Reads and checks the header; FALSE with the warning that names the fault.
BOOL header_read(FILE *f, file_header *h, const char *bad_header, const char *bad_crc) {
    BYTE raw[HEADER_SIZE];
    if (fread(raw, 1, HEADER_SIZE, f) != HEADER_SIZE) {
        report_error(ERR_WARNING, bad_header);
        return FALSE;
    }
    h->version = get32(raw + 8);
    h->length = get32(raw + 12);
    h->start = get32(raw + 16);
    h->crc = get32(raw + 20);
    DWORD stored = get32(raw + 28);
    if (stored != UIP_CalculateCRC(raw, 28, 0)) {
        report_error(ERR_WARNING, bad_crc);
        return FALSE;
    }
    // The length decides the image buffer: a length beyond any controller's program is a
    // damaged header, not a reason to reserve gigabytes.
    if (h->length > PGM_LENGTH_MAX) {
        report_error(ERR_WARNING, bad_header);
        return FALSE;
    }
    return TRUE;
}

FILE *pgm_open(WORD port_no) {
    char path[FOLDER_MAX];
    if (!fileuser_path_translate_full(path, sizeof path, pgm_file[port_no]))
        return nullptr;
    return fopen(path, "rb");
}

} // namespace

void uip_btl_init(WORD port_no) {
    if (port_no >= MAX_UIP_PORT)
        return;
    UIP_BTL_CTRL &b = btl[port_no];
    uip_link_lock();
    b.port_no = port_no;
    b.tx_state = TXBTL_IDLE;
    b.rx_state = RXBTL_IDLE;
    b.task_state = TSKBTL_RQVER;
    b.rx_put1 = b.rx_put2 = b.rx_get = 0;
    b.rx_dle = FALSE;
    b.tx_acknak = TAK_BTLIDLE;
    b.tx_retry = 0;
    uip_link_unlock();
    {
        std::lock_guard<std::mutex> hold(b.lock);
        b.events = 0;
    }
    UIP_LINK_LOADER loader = {
        uipbtl_rx_interrupt, [](WORD port) { uipbtl_tx_interrupt(port); }, nullptr,
        [](WORD port) -> BOOL { return port < MAX_UIP_PORT && btl[port].running.load(); }};
    uip_link_loader_register(&loader);
}

BOOL uipbtl_tx_interrupt(WORD port_no) {
    if (port_no >= MAX_UIP_PORT)
        return FALSE;
    uip_link_lock();
    UIP_BTL_CTRL &b = btl[port_no];
    BOOL more = TRUE;
    switch (b.tx_state) {
    case TXBTL_BC1: {
        BYTE v = static_cast<BYTE>(b.tx_dncount);
        if (!b.tx_dle)
            b.tx_crc = UIP_CalculateCRC(&v, 1, b.tx_crc);
        if (send_escaped(b, v))
            b.tx_state = TXBTL_BC2;
        break;
    }
    case TXBTL_BC2: {
        BYTE v = static_cast<BYTE>(b.tx_dncount >> 8);
        if (!b.tx_dle)
            b.tx_crc = UIP_CalculateCRC(&v, 1, b.tx_crc);
        if (send_escaped(b, v))
            b.tx_state = b.tx_dncount ? TXBTL_DATA : TXBTL_CRC1;
        break;
    }
    case TXBTL_DATA: {
        BYTE v = b.tx_message[b.tx_upcount];
        if (!b.tx_dle)
            b.tx_crc = UIP_CalculateCRC(&v, 1, b.tx_crc);
        if (send_escaped(b, v) && ++b.tx_upcount >= b.tx_dncount)
            b.tx_state = TXBTL_CRC1;
        break;
    }
    case TXBTL_CRC1:
        if (send_escaped(b, static_cast<BYTE>(b.tx_crc)))
            b.tx_state = TXBTL_CRC2;
        break;
    case TXBTL_CRC2:
        if (send_escaped(b, static_cast<BYTE>(b.tx_crc >> 8))) {
            b.tx_state = TXBTL_ACKNAK;
            AsyncEnableInterrupt(uip_logical_port(port_no), ASYNC_ENABLE_TX, 0);
            if (b.tx_acknak != TAK_BTLIDLE) {
                send_byte(b, b.tx_acknak == TAK_BTLACK ? BTL_ACK : BTL_NAK);
                b.tx_acknak = TAK_BTLIDLE;
            }
            more = FALSE;
        }
        break;
    default:
        AsyncEnableInterrupt(uip_logical_port(port_no), ASYNC_ENABLE_TX, 0);
        more = FALSE;
        break;
    }
    uip_link_unlock();
    return more;
}

BOOL uipbtl_rx_interrupt(WORD port_no, BYTE byte) {
    if (port_no >= MAX_UIP_PORT)
        return FALSE;
    uip_link_lock();
    UIP_BTL_CTRL &b = btl[port_no];
    btl_count(port_no, BTE_RX_BYTE);
    BOOL more = TRUE;
    BOOL data = b.rx_dle;
    b.rx_dle = FALSE;
    if (!data) {
        if (byte == BTL_DLE) {
            b.rx_dle = TRUE;
            uip_link_unlock();
            return TRUE;
        }
        if ((byte == BTL_ACK || byte == BTL_NAK) && b.tx_state == TXBTL_ACKNAK) {
            b.tx_state = TXBTL_IDLE;
            b.rx_state = RXBTL_IDLE;
            uip_link_unlock();
            btl_count(port_no, byte == BTL_ACK ? BTE_RX_ACK : BTE_RX_NAK);
            signal(b, byte == BTL_ACK ? EV_ACK : EV_NAK);
            return FALSE;
        }
    }
    switch (b.rx_state) {
    case RXBTL_IDLE:
        if (byte == BTL_SOM && !data) {
            b.rx_crc = 0;
            b.rx_state = RXBTL_BC1;
        }
        break;
    case RXBTL_BC1:
        b.rx_crc = UIP_CalculateCRC(&byte, 1, b.rx_crc);
        b.rx_count_low = byte;
        b.rx_state = RXBTL_BC2;
        break;
    case RXBTL_BC2:
        b.rx_crc = UIP_CalculateCRC(&byte, 1, b.rx_crc);
        b.rx_dncount = b.rx_count_low | byte << 8;
        b.rx_put2 = b.rx_put1;
        if (b.rx_dncount >= RXBUFLEN) {
            btl_count(port_no, BTE_RX_TOO_LONG);
            b.rx_state = RXBTL_IDLE;
        } else
            b.rx_state = b.rx_dncount ? RXBTL_DATA : RXBTL_CRC1;
        break;
    case RXBTL_DATA:
        b.rx_crc = UIP_CalculateCRC(&byte, 1, b.rx_crc);
        b.rx_buffer[b.rx_put2] = byte;
        b.rx_put2 = (b.rx_put2 + 1) % RXBUFLEN;
        if (--b.rx_dncount <= 0)
            b.rx_state = RXBTL_CRC1;
        break;
    case RXBTL_CRC1:
        if (byte != static_cast<BYTE>(b.rx_crc)) {
            btl_count(port_no, BTE_RX_CRC_BAD);
            answer(b, FALSE);
            b.rx_state = RXBTL_IDLE;
            more = FALSE;
        } else {
            b.rx_state = RXBTL_CRC2;
        }
        break;
    case RXBTL_CRC2:
        b.rx_state = RXBTL_IDLE;
        more = FALSE;
        if (byte != static_cast<BYTE>(b.rx_crc >> 8)) {
            btl_count(port_no, BTE_RX_CRC_BAD);
            answer(b, FALSE);
            break;
        }
        btl_count(port_no, BTE_RX_FRAME);
        if (b.rx_put2 != b.rx_put1)
            btl_count_command(port_no, BTE_RX_COMMAND, b.rx_buffer[b.rx_put1]);
        b.rx_put1 = b.rx_put2;
        answer(b, TRUE);
        uip_link_unlock();
        signal(b, EV_MSG);
        return FALSE;
    }
    uip_link_unlock();
    return more;
}

void uipbtl_interrupt(WORD logical_port, WORD interrupt_type, void *) {
    if (logical_port >= 13 || uip_port_lookup[logical_port] >= MAX_UIP_PORT)
        return;
    WORD port_no = uip_port_lookup[logical_port];
    BYTE byte = 0;
    switch (interrupt_type) {
    case ASYNC_INT_TX:
        uipbtl_tx_interrupt(port_no);
        break;
    case ASYNC_INT_RX:
        if (AsyncReceiveChar(logical_port, &byte) == 0)
            uipbtl_rx_interrupt(port_no, byte);
        break;
    case ASYNC_INT_RXERROR:
        AsyncReceiveChar(logical_port, &byte);
        break;
    default:
        AsyncGetPortStatus(logical_port, PSR_FLOW);
        break;
    }
}

BOOL uip_btl_pgmfile_present(WORD port_no) {
    if (port_no >= MAX_UIP_PORT)
        return FALSE;
    FILE *f = pgm_open(port_no);
    if (f)
        fclose(f);
    return f != nullptr;
}

void uip_btl_prep(WORD port_no, WORD *version, WORD *crc, WORD *platform) {
    *version = *crc = *platform = 0xFFFF;
    if (port_no >= MAX_UIP_PORT)
        return;
    FILE *f = pgm_open(port_no);
    if (!f) {
        report_error(ERR_WARNING, "Error opening panel controller firmware file");
        return;
    }
    file_header h;
    BOOL ok = header_read(f, &h, "Bad peripheral controller firmware file header",
                          "Bad peripheral controller firmware file CRC");
    fclose(f);
    if (!ok)
        return;
    *version = static_cast<WORD>(h.version);
    *crc = static_cast<WORD>(h.crc);
    *platform = static_cast<WORD>(h.version >> 16);
}

BOOL uip_btl_firmware_differs(WORD port_no, const char *who, unsigned long version,
                              unsigned long crc, unsigned long platform, unsigned long jumper) {
    UIP_PORT &p = uip_control[port_no];
    uip_btl_prep(port_no, &p._firmware_version, &p._firmware_crc, &p._firmware_platform);
    if (p._firmware_version == 0xFFFF)
        return FALSE;
    if (platform != 0xFFFF && platform != p._firmware_platform) {
        dbg_printf("\n%s firmware will not be loaded due to platform conflict", who);
        return FALSE;
    }
    if (version == p._firmware_version && crc == p._firmware_crc) {
        dbg_printf("\n%s firmware version/CRC/platform verified: %04x/%04x/%x - %d", who,
                   p._firmware_version, p._firmware_crc, p._firmware_platform,
                   static_cast<int>(jumper));
        if (jumper == 1)
            dbg_printf("\n%s firmware is fixed at this version due to jumper position", who);
        return FALSE;
    }
    dbg_printf("\n%s firmware not present or different version/CRC/platform: %04x/%04x/%x - %u",
               who, p._firmware_version, p._firmware_crc, p._firmware_platform,
               static_cast<unsigned>(jumper));
    return TRUE;
}

// Ports whose missing firmware file was reported: the loader is started at every loss of
// contact, and a unit without the file would warn about every 30 s for each port.
static std::atomic<bool> firmware_missing_reported[MAX_UIP_PORT];

BOOL uip_btl_main(WORD port_no, WORD, WORD *version, WORD *crc, WORD *platform) {
    if (port_no >= MAX_UIP_PORT)
        return TRUE;
    UIP_BTL_CTRL &b = btl[port_no];
    struct running_mark {
        UIP_BTL_CTRL &b;
        explicit running_mark(UIP_BTL_CTRL &c) : b(c) { b.running = true; }
        ~running_mark() { b.running = false; }
    } mark(b);
    FILE *f = pgm_open(port_no);
    if (!f) {
        // Once while the file stays missing; the later tries are told in the debug output.
        if (!firmware_missing_reported[port_no].exchange(true))
            report_error(ERR_WARNING, "Error opening panel controller firmware file");
        else
            dbg_printf("\nError opening panel controller firmware file (again)");
        dbg_printf("\n file=%s ", pgm_file[port_no]);
        return TRUE;
    }
    firmware_missing_reported[port_no] = false;
    file_header h;
    if (!header_read(f, &h, "Bad panel controller firmware file header",
                     "Bad panel controller firmware file CRC")) {
        fclose(f);
        return TRUE;
    }
    std::unique_ptr<BYTE[]> image(new (std::nothrow) BYTE[PGM_LENGTH_MAX]);
    if (!image) {
        report_error(ERR_WARNING, "memory allocation error");
        fclose(f);
        return TRUE;
    }
    memset(image.get(), 0xFE, PGM_LENGTH_MAX);
    *version = static_cast<WORD>(h.version);
    *crc = static_cast<WORD>(h.crc);
    *platform = static_cast<WORD>(h.version >> 16);
    const char *name = uip_port_name[port_no];
    // One record count for both upload starts: the records the image takes.
    const unsigned record_count = (h.length + MAXRECLEN - 1) / MAXRECLEN;
    DWORD position = 0, left = h.length, reclen = 0;
    DWORD last_position = 0, last_length = 0; // the record acknowledged last
    int failures = 0;
    unsigned records_sent = 0;
    {
        std::lock_guard<std::mutex> hold(b.lock);
        b.events = 0;
    }
    uip_link_lock();
    b.rx_put1 = b.rx_put2 = b.rx_get = 0;
    b.rx_state = RXBTL_IDLE;
    b.tx_state = TXBTL_IDLE;
    uip_link_unlock();

    auto send_simple = [&](BYTE command) { tx_write(b, &command, 1); };
    auto send_end = [&](BYTE status) {
        BYTE m[2] = {BTLC_UPLEND, status};
        tx_write(b, m, 2);
    };
    auto send_start = [&] {
        BYTE m[4] = {BTLC_UPLSTR};
        put16(m + 1, record_count);
        m[3] = 1;
        tx_write(b, m, 4);
    };
    auto send_record = [&] {
        BYTE m[8 + MAXRECLEN];
        m[0] = BTLC_RQWR;
        put32(m + 1, h.start + position);
        put16(m + 5, reclen);
        m[7] = 0;
        memcpy(m + 8, image.get() + position, reclen);
        tx_write(b, m, static_cast<int>(8 + reclen));
    };
    int result = -1;
    // Sends the next record that is not all 0xFF, or the upload end: FALSE on a read error.
    auto next_record = [&]() -> BOOL {
        while (position < h.length) {
            reclen = std::min<DWORD>(left, MAXRECLEN);
            if (fread(image.get() + position, 1, reclen, f) != reclen) {
                dbg_printf("%s file read error - abort firmware update ", name);
                return FALSE;
            }
            BOOL blank = TRUE;
            for (DWORD i = 0; i < reclen && blank; i++)
                blank = image[position + i] == 0xFF;
            if (blank) {
                position += reclen;
                left -= reclen;
                continue;
            }
            unsigned percent = static_cast<unsigned>((position + reclen) * 100ull / h.length);
            MySnprintf(remote_screen_line_text[0], sizeof remote_screen_line_text[0],
                       "Loading... %u%%", percent);
            printf("%c%s firmware record %04u address 0x%04lx (%u%%) ", position == 0 ? '\n' : '\r',
                   name, records_sent, static_cast<unsigned long>(h.start + position), percent);
            records_sent++;
            send_record();
            return TRUE;
        }
        dbg_printf("%s code upload finished dnc=%d upc=%d pgmlen=%d ", name, static_cast<int>(left),
                   static_cast<int>(position), static_cast<int>(h.length));
        send_end(BTLUPE_GOOD);
        b.task_state = TSKBTL_END;
        return TRUE;
    };
    auto start_data = [&]() -> BOOL {
        if (fseek(f, HEADER_SIZE, SEEK_SET) != 0) {
            dbg_printf("Firmware file seek error - abort firmware upload");
            result = 1;
            return FALSE;
        }
        position = 0;
        left = h.length;
        b.task_state = TSKBTL_DATA;
        return TRUE;
    };

    send_simple(BTLC_RQVER);
    b.task_state = TSKBTL_RQVER;
    while (result < 0) {
        DWORD event = wait_event(b, 1000);
        if (event == 0 || event == EV_NAK) {
            if (++b.tx_retry > 2) {
                b.tx_retry = 0;
                b.task_state = TSKBTL_RQVER;
                if (++failures > 2) {
                    dbg_printf("\nBootloader not responding! (try=%d)", failures);
                    result = 0;
                    break;
                }
            }
            switch (b.task_state) {
            case TSKBTL_RQVER:
                send_simple(BTLC_RQVER);
                break;
            case TSKBTL_START:
                send_start();
                break;
            case TSKBTL_DATA:
                send_record();
                break;
            case TSKBTL_END:
                send_end(BTLUPE_GOOD);
                break;
            case TSKBTL_RUN:
                send_end(BTLUPE_RUN);
                break;
            }
            continue;
        }
        if (event == EV_ACK) {
            if (b.task_state == TSKBTL_DATA) {
                last_position = position;
                last_length = reclen;
                position += reclen;
                left -= reclen;
                reclen = 0;
            } else if (b.task_state == TSKBTL_END) {
                send_simple(BTLC_RQVER);
                b.task_state = TSKBTL_RQVER;
            } else if (b.task_state == TSKBTL_RUN) {
                dbg_printf("%s controller will now run UIP firmware (2) ", name);
                result = 1;
            }
            continue;
        }
        // Messages: every committed one, in order.
        for (;;) {
            BYTE m[8];
            uip_link_lock();
            int available = (b.rx_put1 - b.rx_get + RXBUFLEN) % RXBUFLEN;
            int size = available ? message_size(b.rx_buffer[b.rx_get]) : 0;
            if (available && (size == 0 || size > available)) {
                dbg_printf("%s unknown command get=%d put1=%d put2=%d ", name, b.rx_get, b.rx_put1,
                           b.rx_put2);
                b.rx_get = b.rx_put1;
                size = 0;
            }
            for (int i = 0; i < size; i++)
                m[i] = b.rx_buffer[(b.rx_get + i) % RXBUFLEN];
            if (size) {
                // A write request's data (never sent to the unit) is skipped with its head.
                b.rx_get = m[0] == BTLC_RQWR ? b.rx_put1 : (b.rx_get + size) % RXBUFLEN;
            }
            uip_link_unlock();
            if (!size)
                break;
            BYTE command = m[0];
            if (b.task_state == TSKBTL_RQVER && command == BTLC_RPVER) {
                WORD v = static_cast<WORD>(m[1] | m[2] << 8),
                     c = static_cast<WORD>(m[3] | m[4] << 8);
                if (v != 0xFFFF && c != 0xFFFF && v == static_cast<WORD>(h.version) &&
                    c == static_cast<WORD>(h.crc)) {
                    dbg_printf("%s program version %d verified by panel controller: CRC=%04lx ",
                               name, v, static_cast<unsigned long>(c));
                    send_end(BTLUPE_RUN);
                    b.task_state = TSKBTL_RUN;
                } else {
                    if (v != 0xFFFF && c != 0xFFFF)
                        dbg_printf("%s program version %d upload rejected by panel controller: "
                                   "CRC=%04lx ",
                                   name, v, static_cast<unsigned long>(c));
                    send_start();
                    b.task_state = TSKBTL_START;
                }
            } else if (b.task_state == TSKBTL_START && command == BTLC_UPLSTR) {
                if (!start_data())
                    break;
                if (!next_record()) {
                    result = 1;
                    break;
                }
            } else if (b.task_state == TSKBTL_DATA &&
                       (command == BTLC_RPWR || command == BTLC_UPLSTR)) {
                if (command == BTLC_UPLSTR || m[1] == BTLRPW_GOOD) {
                    if (!next_record()) {
                        result = 1;
                        break;
                    }
                } else {
                    // The record whose write failed goes again.
                    if (reclen == 0 && last_length) {
                        position = last_position;
                        left += last_length;
                        reclen = last_length;
                    }
                    if (++failures >= 3) {
                        printf("\nBootloader failed to flash write address 0x%04lx (try=%d)",
                               static_cast<unsigned long>(h.start + position), failures);
                        result = 0;
                        break;
                    }
                    send_record();
                }
            } else if (b.task_state == TSKBTL_RUN && command == BTLC_UPLEND) {
                dbg_printf("%s controller will now run firmware (1) ", name);
                result = 1;
                break;
            }
        }
    }
    fclose(f);
    return result == 1;
}
