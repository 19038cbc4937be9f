// The port LEDs' state words and the register-level serial library. Every hardware access of
// the library would reach nothing on this platform, so it keeps its tables and gives the
// answers the drivers expect; the LED words are kept in memory for the debug pages.
#include "comm/serial/asyncled.h"

#include "comm/serial/async.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/leds.h"
#include "exec/report.h"
#include "log/logger.h"

WORD led_status[LED_STATUS_WORDS];

namespace {

struct LED_PORT {
    WORD port; // output address the word would be written to
    WORD green_mask;
    WORD red_mask;
    WORD status; // index of the state word
};

constexpr LED_PORT led_port[NUM_LED] = {
    {0x314, 0x10, 0x20, 0}, {0x314, 0x04, 0x08, 0}, {0x314, 0x01, 0x02, 0}, {0x314, 0x40, 0x80, 0},
    {0x315, 0x01, 0x02, 1}, {0x315, 0x04, 0x08, 1}, {0x315, 0x10, 0x20, 1}, {0x315, 0x40, 0x80, 1},
    {0x316, 0x01, 0x02, 2}, {0x316, 0x04, 0x08, 2}, {0x316, 0x10, 0x20, 2}, {0x316, 0x40, 0x80, 2},
    {0x317, 0x01, 0x02, 3}, {0x317, 0x04, 0x08, 3}, {0x317, 0x10, 0x20, 3}, {0x317, 0x40, 0x80, 3},
};

// Core's LED code and the ports' LED settings write from many tasks; the words are tiny, so
// one leaf lock serves them.
std::mutex led_mutex;

constexpr WORD DUART = 0;
constexpr WORD DSCC = 1;
constexpr WORD DTCR = 2;
constexpr WORD MODE_ROUTINE = 1;

struct CSTR {
    WORD mode;  // bit 0 routine installed, bit 1 FIFO on, bit 2 RS-485
    WORD lport; // 0xFFFF: none recorded
    WORD type;
    WORD address;
    WORD led; // 0xFFFF: no LED
    WORD dtr_mask;
    SR_ROUTINE routine;
    void *user_data;
};

// UART channel n serves COM n+1 and shows its activity on that COM's LED.
constexpr WORD uart_led[12] = {LED_COM1, LED_COM2, LED_COM3, LED_COM4,  LED_COM5,  LED_COM6,
                               LED_COM7, LED_COM8, LED_COM9, LED_COM10, LED_COM11, LED_COM12};
constexpr WORD uart_address[12] = {0x3F8, 0x2F8, 0x700, 0x708, 0x710, 0x718,
                                   0xB00, 0xB08, 0xB10, 0xB18, 0x000, 0x000};

CSTR sr_cdt[SR_CHANNELS];

void sr_cdt_reset() {
    for (WORD c = 0; c < SR_CHANNELS; c++) {
        CSTR &ch = sr_cdt[c];
        ch = {};
        ch.lport = 0xFFFF;
        ch.led = 0xFFFF;
        if (c < 12) {
            ch.type = DUART;
            ch.address = uart_address[c];
            ch.led = uart_led[c];
            ch.dtr_mask = 0x01;
        } else if (c < 22) {
            ch.type = DSCC;
        } else {
            ch.type = DTCR;
        }
    }
}
std::once_flag sr_cdt_once;
void sr_cdt_ready() {
    std::call_once(sr_cdt_once, sr_cdt_reset);
}

struct WKSPC_SYNC {
    WORD channel;
    WORD lport;
    WORD scc_address;
    WORD slave;
    BYTE *rx_buffer;
    WORD rx_size;
    WORD frame_length;
    WORD frame_error;
    BYTE *frame_position;
    SYNC_HANDLER handler;
    void *user_data;
    DWORD buffer_handle;
    BOOL idle;
    BYTE tx_buffer[SYNC_TX_BUFFER_SIZE];
};
WKSPC_SYNC sync_workspace[NUM_SYNC_PORT];
std::atomic<bool> sync_warned{false};

} // namespace

// The COM order puts COM2 first; COM13 has no UART channel.
WORD comasync_port_channel(LPORT lport) {
    if (lport == 0)
        return 1;
    if (lport == 1)
        return 0;
    return lport < 12 ? lport : NO_CHANNEL;
}

void comasync_led_state_write(WORD led_no, WORD colourmask, WORD colourvalue) {
    if (led_no >= NUM_LED)
        return;
    const LED_PORT &led = led_port[led_no];
    std::lock_guard<std::mutex> guard(led_mutex);
    WORD &word = led_status[led.status];
    if (colourmask & LED_GREEN)
        word = (colourvalue & LED_GREEN) ? (word | led.green_mask) : (word & ~led.green_mask);
    if (colourmask & LED_RED)
        word = (colourvalue & LED_RED) ? (word | led.red_mask) : (word & ~led.red_mask);
}

void led_ctrl(WORD channel, WORD colourmask, WORD colourvalue) {
    if (channel >= SR_CHANNELS)
        return;
    sr_cdt_ready();
    comasync_led_state_write(sr_cdt[channel].led, colourmask, colourvalue);
}

void set_led(WORD channel) {
    led_ctrl(channel, LED_GREEN, LED_GREEN);
}
void reset_led(WORD channel) {
    led_ctrl(channel, LED_GREEN, LED_OFF);
}

void sr_init() {
    {
        std::lock_guard<std::mutex> guard(led_mutex);
        memset(led_status, 0, sizeof led_status);
    }
    comasync_led_state_write(LED_CPU, LED_GREEN, LED_GREEN);
    sr_cdt_ready();
    sr_cdt_reset();
    memset(sync_workspace, 0, sizeof sync_workspace);
}

void sr_trm() {
    sr_cdt_ready();
    for (WORD c = 0; c < SR_CHANNELS; c++)
        if (sr_cdt[c].mode & MODE_ROUTINE)
            sr_sti(c, 0, nullptr, nullptr);
}

WORD sr_open(WORD protocol, WORD style, WORD lport) {
    if (protocol > PP_SYNC || style > 4 || lport > 13)
        return NO_CHANNEL;
    WORD channel = NO_CHANNEL;
    if (protocol == PP_ASYNC) {
        channel = comasync_port_channel(lport);
    } else if (style == 2) { // S-Bus
        channel = lport == 1 ? 21 : NO_CHANNEL;
    } else if (style == 0) {
        channel = lport == 0 ? 12 : lport == 1 ? 14 : NO_CHANNEL;
    }
    if (channel == NO_CHANNEL)
        return NO_CHANNEL;
    sr_cdt_ready();
    sr_cdt[channel].lport = lport;
    if (style == 4)
        sr_cdt[channel].mode |= 4;
    return channel;
}

void sr_sti(WORD channel, WORD, SR_ROUTINE routine, void *user_data) {
    if (channel >= SR_CHANNELS)
        return;
    sr_cdt_ready();
    sr_cdt[channel].routine = routine;
    sr_cdt[channel].user_data = user_data;
    if (routine)
        sr_cdt[channel].mode |= MODE_ROUTINE;
    else
        sr_cdt[channel].mode &= static_cast<WORD>(~MODE_ROUTINE);
}

BOOL sr_ins(WORD channel) {
    if (channel >= SR_CHANNELS)
        return FALSE;
    sr_cdt_ready();
    return (sr_cdt[channel].mode & MODE_ROUTINE) ? TRUE : FALSE;
}

WORD sr_gtm(WORD channel) {
    if (channel >= SR_CHANNELS)
        return 0;
    sr_cdt_ready();
    return sr_cdt[channel].type == DSCC ? 0 : sr_cdt[channel].dtr_mask;
}

WORD sr_port(WORD channel) {
    if (channel >= SR_CHANNELS)
        return 0;
    sr_cdt_ready();
    return sr_cdt[channel].address;
}

WORD sr_lsr(WORD) {
    return 0;
}
WORD sr_mdm(WORD) {
    return 0;
}

void AsyncSetPortStatus(LPORT, WORD, WORD) {}
WORD AsyncSerialEventFlags(LPORT) {
    return 0;
}
void AsyncFifo(LPORT, BOOL, WORD, WORD, WORD) {}
BOOL AsyncPortTypeSCC(LPORT) {
    return FALSE;
}

namespace {
WKSPC_SYNC *sync_of(WORD lport) {
    return lport < NUM_SYNC_PORT ? &sync_workspace[lport] : nullptr;
}
} // namespace

BOOL SyncInstall(WORD lport, WORD style, WORD slave, SYNC_HANDLER handler, BYTE *rx_buffer,
                 WORD rx_size, void *user_data) {
    // The S-Bus channel has no hardware here: the reader's port stays silent, and says so once.
    if (!sync_warned.exchange(true))
        report_error(ERR_WARNING, "S-Bus synchronous channel has no hardware: port stays silent");
    WKSPC_SYNC *ws = sync_of(lport);
    if (!ws)
        return FALSE;
    ws->channel = sr_open(PP_SYNC, style, lport);
    ws->lport = lport;
    ws->scc_address = lport == 1 ? 0x311 : 0x313;
    ws->slave = slave;
    ws->rx_buffer = rx_buffer;
    ws->rx_size = rx_size;
    ws->frame_length = 0;
    ws->frame_error = 0;
    ws->frame_position = rx_buffer;
    ws->handler = handler;
    ws->user_data = user_data;
    ws->buffer_handle = 0xFFFFFFFF;
    ws->idle = TRUE;
    dbg_printf("\nSync_install lport %u slave %u ", lport, slave);
    if (ws->channel != NO_CHANNEL)
        sr_sti(
            ws->channel, 0, [](WORD, void *) {}, ws);
    return TRUE;
}

BOOL SyncUninstall(WORD) {
    return TRUE;
}

int SyncReceiveBuffer(WORD lport, BYTE **location, WORD *size) {
    WKSPC_SYNC *ws = sync_of(lport);
    WORD length = ws ? ws->frame_length : 0;
    if (location)
        *location = ws ? ws->frame_position : nullptr;
    if (size)
        *size = length;
    int result = length == 0 ? 1 : 0;
    if (ws && ws->frame_error)
        result |= 4;
    return result;
}

void SyncGetOutputBuffer(WORD lport, BYTE **buffer, WORD *size) {
    WKSPC_SYNC *ws = sync_of(lport);
    if (buffer)
        *buffer = ws ? ws->tx_buffer : nullptr;
    if (size)
        *size = ws ? SYNC_TX_BUFFER_SIZE : 0;
}

void SyncSendLocalBuffer(WORD lport, const BYTE *, WORD, DWORD buffer_handle) {
    WKSPC_SYNC *ws = sync_of(lport);
    if (!ws)
        return;
    ws->buffer_handle = buffer_handle;
    ws->idle = FALSE;
}

void SyncSendBuffer(WORD lport, const BYTE *buffer, WORD size) {
    SyncSendLocalBuffer(lport, buffer, size, 0xFFFFFFFF);
}
