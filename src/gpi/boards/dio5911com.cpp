// The 5911 message layer over the UDP link: the port's boards by name and address, the
// output-change queue of each board with its length and age limits, output-change batches,
// the background input query of a silent board, and the dispatch of received messages into
// input states and answers. Runs in the 5911 task; queues are also filled by other tasks.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "comm/devmodel.h"
#include "core/settings.h" // the queue limits of the arguments file
#include "exec/report.h"
#include "gpi/boards/dio5911.h"
#include "gpi/boards/dio5911tcp.h"
#include "log/logger.h"
#include "tally/tally.h"

DIO5911COM_PORT dio5911com_port[MAX_5911_PORT];

namespace {

std::mutex queue_lock; // every board's output-change queue

bool board_valid(WORD port, WORD board) {
    return port < MAX_5911_PORT && board < MAX_5911_DEVICE_PER_PORT &&
           dio5911com_port[port].device_ctrl[board].ioaddress.load() < MAX_5911_IO_PER_PORT;
}

void queue_clear(DIO5911COM_DEVICE &d) {
    d.queue_head = 0;
    d.output_change_queue_length = 0;
}

void remove_by_index(WORD port, WORD board) {
    DIO5911COM_PORT &p = dio5911com_port[port];
    DIO5911COM_DEVICE &d = p.device_ctrl[board];
    {
        std::lock_guard<std::mutex> hold(queue_lock);
        queue_clear(d);
    }
    if (d.prev < MAX_5911_DEVICE_PER_PORT)
        p.device_ctrl[d.prev].next = d.next;
    else
        p.first = d.next;
    if (d.next < MAX_5911_DEVICE_PER_PORT)
        p.device_ctrl[d.next].prev = d.prev;
    else
        p.last = d.prev;
    d.next = d.prev = NULL_5911_DEVICE;
    d.ioaddress = MAX_5911_IO_PER_PORT;
    d.name[0] = 0;
    if (p.devidxtop < MAX_5911_DEVICE_PER_PORT)
        p.devidxfreelist[p.devidxtop++] = board;
}

struct Received {
    WORD port;
    WORD board;
    bool changed;
};

void group_status(void *context, WORD group, BYTE status, BYTE reported) {
    auto *r = static_cast<Received *>(context);
    if (dio5911_process_status_message(r->port, group, status, reported))
        r->changed = true;
}

BOOL state_of(void *, DWORD channel) {
    WORD base = dio5911_port_base();
    if (channel < base || channel >= DWORD(base) + MAX_5911_IO_PER_PORT)
        return FALSE;
    WORD g = static_cast<WORD>(channel / 8 - base / 8);
    return dio5911_status_lookup(0, g, static_cast<BYTE>(1u << (channel % 8)));
}

void answer(WORD port, WORD board, const BYTE *message, WORD length, WORD offset, BYTE reply) {
    BYTE *data = nullptr;
    WORD room = 0;
    BYTE tcp_buffer[DIO5911TCP_BUFLEN - DIO5911_CTRLHEADER_SIZE + 8];
    bool tcp = dio5911tcp_is_tcp(board);
    if (tcp) {
        data = tcp_buffer;
        room = sizeof tcp_buffer; // the 8 heads and 248 bytes of entries a frame holds
    } else if (dio5911udp_send_open(port, board, &data, &room) != COMERR_OK) {
        return;
    }
    if (room < 8) {
        report_error(ERR_SOFTWARE, "Transmit buffer overflow (1)");
        return;
    }
    const DIO5911COM_PORT &p = dio5911com_port[port];
    BOOL overrun = FALSE;
    WORD n =
        dio5911msg_answer_request(message, length, offset, reply,
                                  static_cast<WORD>(p.ioaddress + p.device_ctrl[board].ioaddress),
                                  state_of, nullptr, data, room, &overrun);
    if (overrun)
        report_error(ERR_SOFTWARE, "TX buffer overrun");
    if (n == 0) {
        dbg_printf("\n5911com: request data format %d not supported ",
                   length > offset ? message[offset] : 0);
        return;
    }
    if (tcp)
        dio5911tcp_send(board, data, n);
    else
        dio5911udp_send_close(port, board, n);
}

void udp_deliver(void *, WORD board, const BYTE *message, WORD length) {
    // A datagram's slot is its board number in the message layer.
    dio5911com_message_process(0, board, message, length);
}

} // namespace

void dio5911com_device_remove(WORD port, WORD board) {
    std::lock_guard<std::recursive_mutex> hold(dio5911udp_lock());
    if (board_valid(port, board))
        remove_by_index(port, board);
}

void dio5911com_init() {
    dio5911udp_init();
    dio5911tcp_init();
    for (DIO5911COM_PORT &p : dio5911com_port) {
        p.first = p.last = NULL_5911_DEVICE;
        p.set_up = FALSE;
        p.ioaddress = 6144;
        p.iolength = MAX_5911_IO_PER_PORT;
        p.devidxtop = MAX_5911_DEVICE_PER_PORT;
        for (WORD i = 0; i < MAX_5911_DEVICE_PER_PORT; i++)
            p.devidxfreelist[i] = static_cast<WORD>(MAX_5911_DEVICE_PER_PORT - 1 - i);
        for (DIO5911COM_DEVICE &d : p.device_ctrl) {
            d.ioaddress = MAX_5911_IO_PER_PORT;
            d.iolength = 0;
            d.next = d.prev = NULL_5911_DEVICE;
            d.name[0] = 0;
            d.ipaddress = 0;
            queue_clear(d);
            d.tx_background_timer = TRANSMIT_BACKGROUND_TIMER;
            d.tx_background_gtick = 0;
            d.refresh_output = TRUE;
        }
    }
}

BOOL dio5911com_port_setup(WORD port, WORD base, WORD length, BOOL udp) {
    if (port >= MAX_5911_PORT)
        return FALSE;
    {
        // A board's report is decoded against the base under the link lock.
        std::lock_guard<std::recursive_mutex> hold(dio5911udp_lock());
        DIO5911COM_PORT &p = dio5911com_port[port];
        p.set_up = TRUE;
        p.ioaddress = base;
        p.iolength = length;
    }
    return !udp || dio5911udp_port_setup(port, dio5911_event_notify);
}

WORD dio5911com_device_find_by_name(WORD port, const char *name) {
    std::lock_guard<std::recursive_mutex> hold(dio5911udp_lock());
    if (port >= MAX_5911_PORT || !dio5911com_port[port].set_up)
        return NULL_5911_DEVICE;
    for (WORD b = 0; b < MAX_5911_DEVICE_PER_PORT; b++) {
        const DIO5911COM_DEVICE &d = dio5911com_port[port].device_ctrl[b];
        if (d.ioaddress < MAX_5911_IO_PER_PORT && strcmp(d.name, name) == 0)
            return b;
    }
    return NULL_5911_DEVICE;
}

WORD dio5911com_device_setup(WORD model, WORD port, const char *name, DWORD ipaddress,
                             WORD ioaddress, WORD iolength, WORD *stale) {
    std::lock_guard<std::recursive_mutex> hold(dio5911udp_lock());
    *stale = NULL_5911_DEVICE;
    if (port >= MAX_5911_PORT || !dio5911com_port[port].set_up)
        return NULL_5911_DEVICE;
    if (strlen(name) >= DIO5911_NAME_LENGTH) {
        report_error(ERR_WARNING, "5911 device name too long");
        return NULL_5911_DEVICE;
    }
    DIO5911COM_PORT &p = dio5911com_port[port];
    WORD board = dio5911com_device_find_by_name(port, name);
    if (board < MAX_5911_DEVICE_PER_PORT) {
        DIO5911COM_DEVICE &d = p.device_ctrl[board];
        d.ioaddress = ioaddress;
        d.iolength = iolength;
        d.ipaddress = ipaddress;
        WORD other = dio5911udp_device_find(port, ipaddress);
        dio5911udp_device_update(port, board, ipaddress);
        if (other != NULL_5911_DEVICE && other != board) {
            remove_by_index(port, other);
            *stale = other;
        }
        return board;
    }
    if (p.devidxtop == 0) {
        report_error(ERR_WARNING, "Too many 5911 devices configured");
        return NULL_5911_DEVICE;
    }
    board = p.devidxfreelist[--p.devidxtop];
    DIO5911COM_DEVICE &d = p.device_ctrl[board];
    snprintf(d.name, sizeof d.name, "%s", name);
    d.ipaddress = ipaddress;
    d.tx_background_timer = TRANSMIT_BACKGROUND_TIMER;
    d.tx_background_gtick = 0;
    d.iolength = iolength;
    {
        std::lock_guard<std::mutex> hold(queue_lock);
        d.refresh_output = TRUE;
        queue_clear(d);
    }
    // In use from here: a task changing outputs may queue to it at once.
    d.ioaddress = ioaddress < MAX_5911_IO_PER_PORT ? ioaddress : 0;
    d.next = NULL_5911_DEVICE;
    d.prev = p.last;
    if (p.last < MAX_5911_DEVICE_PER_PORT)
        p.device_ctrl[p.last].next = board;
    else
        p.first = board;
    p.last = board;
    WORD previous = dio5911udp_device_setup(model, port, board, name, ipaddress);
    // The address moved to this board: the board that held it before is gone, and the new
    // one, which the link now knows, is the one that lives on.
    if (previous != NULL_5911_DEVICE && previous != board) {
        remove_by_index(port, previous);
        *stale = previous;
    }
    return board;
}

void dio5911com_message_process(WORD port, WORD board, const BYTE *message, WORD length) {
    if (!board_valid(port, board) || length < DIO5911_CTRLHEADER_SIZE)
        return;
    WORD offset = 0;
    dio5911_device_count(board, message[0] <= CC_VOC && message[1] < 8
                                    ? static_cast<WORD>(message[0] * 8 + message[1])
                                    : static_cast<WORD>(DIO5911DEV_RX_OTHER));
    DIO5911_ACTION action = dio5911msg_classify(message[0], message[1], &offset);
    const DIO5911COM_PORT &p = dio5911com_port[port];
    switch (action) {
    case DIO5911_ACTION::input_status: {
        Received r{port, board, false};
        if (!dio5911msg_input_status(
                message, length, offset,
                static_cast<WORD>(p.ioaddress + p.device_ctrl[board].ioaddress), group_status, &r))
            dbg_printf("\ndio5911comRxInpSts: data format %d not supported ",
                       length > offset ? message[offset] : 0);
        if (r.changed)
            tally_task_calls.calc_post(TEO_STATUS_CHANGE, __FILE__, __LINE__);
        break;
    }
    case DIO5911_ACTION::answer_trc:
        answer(port, board, message, length, offset, MC_TRC);
        break;
    case DIO5911_ACTION::answer_qrp_active:
        if (dio5911_port_ctrl.active)
            answer(port, board, message, length, offset, MC_QRP);
        break;
    case DIO5911_ACTION::answer_qrp:
        answer(port, board, message, length, offset, MC_QRP);
        break;
    case DIO5911_ACTION::ignore:
        break;
    }
}

COMERR dio5911com_receive(WORD port, WORD, DWORD timeout) {
    std::lock_guard<std::recursive_mutex> hold(dio5911udp_lock());
    dio5911udp_receive_all(port, timeout, udp_deliver, nullptr);
    return COMERR_OK;
}

void dio5911com_UpdateTxBackgroundTimerForDevice(WORD port, WORD board) {
    if (!board_valid(port, board))
        return;
    DIO5911COM_DEVICE &d = dio5911com_port[port].device_ctrl[board];
    d.tx_background_timer = TRANSMIT_BACKGROUND_TIMER;
    d.tx_background_gtick = dio5911_elapsed_timer_print();
}

BOOL dio5911com_send_input_query(WORD port, WORD board) {
    BYTE *data = nullptr;
    WORD room = 0;
    if (dio5911udp_send_open(port, board, &data, &room) != COMERR_OK)
        return FALSE;
    WORD n = dio5911msg_input_query(data, room);
    if (n == 0) {
        report_error(ERR_SOFTWARE, "Transmit buffer overflow (4)");
        return FALSE;
    }
    dio5911udp_send_close(port, board, n);
    return TRUE;
}

BOOL dio5911com_transmit(WORD port) {
    std::lock_guard<std::recursive_mutex> hold(dio5911udp_lock());
    if (port >= MAX_5911_PORT)
        return FALSE;
    BOOL any = FALSE;
    DIO5911COM_PORT &p = dio5911com_port[port];
    for (WORD b = p.first; b < MAX_5911_DEVICE_PER_PORT; b = p.device_ctrl[b].next) {
        DIO5911COM_DEVICE &d = p.device_ctrl[b];
        if (dio5911tcp_is_tcp(b))
            continue; // polled by its own link
        if (dio5911udp_transmit(port, b)) {
            dio5911com_UpdateTxBackgroundTimerForDevice(port, b);
            any = TRUE;
        } else if (d.tx_background_timer <= 0) {
            dio5911com_UpdateTxBackgroundTimerForDevice(port, b);
        } else {
            d.tx_background_timer -= dio5911_elapsed_time(&d.tx_background_gtick);
            if (d.tx_background_timer <= 0) {
                dio5911com_send_input_query(port, b);
                dio5911com_UpdateTxBackgroundTimerForDevice(port, b);
                any = TRUE;
            }
        }
    }
    return dio5911tcp_transmit() || any;
}

void dio5911com_output_change_queue(WORD port, WORD board, DWORD address, DWORD state,
                                    DWORD duration) {
    if (!board_valid(port, board))
        return;
    if (dio5911tcp_is_tcp(board) && !dio5911tcp_online(board)) {
        dbg_printf("\n5911TCP(%02d): device %lx offline: GPO change skipped ", board,
                   static_cast<unsigned long>(dio5911tcp_device[board].ipaddress));
        return;
    }
    DIO5911COM_DEVICE &d = dio5911com_port[port].device_ctrl[board];
    std::lock_guard<std::mutex> hold(queue_lock);
    int32_t now = dio5911_elapsed_timer_print();
    if (d.output_change_queue_length >= DIO5911_QUEUE_CAPACITY) {
        // The fixed store is full (no limit set): the oldest change makes room.
        d.queue_head = static_cast<WORD>((d.queue_head + 1) % DIO5911_QUEUE_CAPACITY);
        d.output_change_queue_length--;
    }
    WORD at =
        static_cast<WORD>((d.queue_head + d.output_change_queue_length) % DIO5911_QUEUE_CAPACITY);
    d.queue[at] = {address, state, duration, now};
    d.output_change_queue_length++;
    dio5911_device_count(board, DIO5911DEV_QUEUE);
    bool removed = false;
    if (dio5911_output_change_queue_limit > 0 &&
        d.output_change_queue_length > dio5911_output_change_queue_limit) {
        d.queue_head = static_cast<WORD>((d.queue_head + 1) % DIO5911_QUEUE_CAPACITY);
        d.output_change_queue_length--;
        removed = true;
        dio5911_device_count(board, DIO5911DEV_QUEUE_LIMIT);
        dbg_printf("\nOutput change dropped from queue (quecnt=%d) ", d.output_change_queue_length);
    }
    if (!removed && dio5911_output_change_queue_timeout > 0 && d.output_change_queue_length > 1) {
        int32_t age = static_cast<int32_t>(static_cast<DWORD>(now) -
                                           static_cast<DWORD>(d.queue[d.queue_head].stamp));
        if (age > dio5911_output_change_queue_timeout) {
            d.queue_head = static_cast<WORD>((d.queue_head + 1) % DIO5911_QUEUE_CAPACITY);
            d.output_change_queue_length--;
            dio5911_device_count(board, DIO5911DEV_QUEUE_AGE);
            dbg_printf("\nOutput change dropped from queue (age=%x) ", age);
        }
    }
}

WORD dio5911com_queue_length(WORD port, WORD board) {
    if (!board_valid(port, board))
        return 0;
    std::lock_guard<std::mutex> hold(queue_lock);
    return dio5911com_port[port].device_ctrl[board].output_change_queue_length;
}

BOOL dio5911com_output_change_execute(WORD port) {
    std::lock_guard<std::recursive_mutex> hold(dio5911udp_lock());
    if (port >= MAX_5911_PORT)
        return FALSE;
    BOOL remain = FALSE;
    DIO5911COM_PORT &p = dio5911com_port[port];
    for (WORD b = p.first; b < MAX_5911_DEVICE_PER_PORT; b = p.device_ctrl[b].next) {
        DIO5911COM_DEVICE &d = p.device_ctrl[b];
        {
            std::lock_guard<std::mutex> hold(queue_lock);
            if (d.output_change_queue_length == 0)
                continue;
        }
        BYTE *data = nullptr;
        WORD room = 0;
        BYTE tcp_buffer[DIO5911TCP_BUFLEN - 4]; // 240 bytes of entries after the heads
        bool tcp = dio5911tcp_is_tcp(b);
        if (tcp) {
            data = tcp_buffer;
            room = sizeof tcp_buffer;
        } else if (dio5911udp_send_open(port, b, &data, &room) != COMERR_OK) {
            continue;
        }
        DIO5911_OUTPUT_WRITER w;
        if (!dio5911msg_output_open(&w, data, room, dio5911_is_virtual(port, b) < 8)) {
            report_error(ERR_SOFTWARE, "Transmit buffer overflow (2)");
            continue;
        }
        {
            std::lock_guard<std::mutex> hold(queue_lock);
            while (d.output_change_queue_length > 0) {
                const DIO5911_OUTPUT_ENTRY &e = d.queue[d.queue_head];
                if (!dio5911msg_output_add(&w, static_cast<WORD>(e.address), e.state != 0))
                    break;
                d.queue_head = static_cast<WORD>((d.queue_head + 1) % DIO5911_QUEUE_CAPACITY);
                d.output_change_queue_length--;
            }
            if (d.output_change_queue_length > 0)
                remain = TRUE;
        }
        dio5911_device_count(b, DIO5911DEV_SEND_OUTPUTS);
        if (tcp)
            dio5911tcp_send(b, data, w.length);
        else
            dio5911udp_send_close(port, b, w.length);
    }
    return remain;
}

void dio5911com_output_change_reset(WORD port, WORD board) {
    if (!board_valid(port, board))
        return;
    std::lock_guard<std::mutex> hold(queue_lock);
    queue_clear(dio5911com_port[port].device_ctrl[board]);
}

// The flag is written by the port's task and read by whichever task changes an output.
void dio5911com_refresh_output_set(WORD port, WORD board, BOOL value) {
    if (!board_valid(port, board))
        return;
    std::lock_guard<std::mutex> hold(queue_lock);
    dio5911com_port[port].device_ctrl[board].refresh_output = value;
}

BOOL dio5911com_refresh_output_get(WORD port, WORD board) {
    if (!board_valid(port, board))
        return FALSE;
    std::lock_guard<std::mutex> hold(queue_lock);
    return dio5911com_port[port].device_ctrl[board].refresh_output;
}

namespace {

// The lines of the boards of one transport.
WORD device_dump(WORD page, char *buffer, WORD size, bool tcp) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    int written = 0;
    if (page != 0)
        return 0;
    // The configuration sets boards up meanwhile.
    std::lock_guard<std::recursive_mutex> hold(dio5911udp_lock());
    const DIO5911COM_PORT &p = dio5911com_port[0];
    for (WORD b = 0; b < MAX_5911_DEVICE_PER_PORT && written < size - 1; b++) {
        const DIO5911COM_DEVICE &d = p.device_ctrl[b];
        if (d.ioaddress >= MAX_5911_IO_PER_PORT || (dio5911tcp_is_tcp(b) != FALSE) != tcp)
            continue;
        int n = snprintf(buffer + written, size - written,
                         "%s%02d:%-8s: ipaddr=%08lx ioaddr=%03d len=%02d", written ? "\n" : "", b,
                         d.name, static_cast<unsigned long>(d.ipaddress), d.ioaddress.load(),
                         d.iolength);
        if (n < 0 || n >= size - written) {
            report_error(ERR_SOFTWARE, "5911 device dump cut");
            return static_cast<WORD>(strlen(buffer));
        }
        written += n;
    }
    return static_cast<WORD>(written);
}

} // namespace

WORD dio5911com_device_dump(WORD page, char *buffer, WORD size) {
    return device_dump(page, buffer, size, false);
}

WORD dio5911tcp_device_dump(WORD page, char *buffer, WORD size) {
    return device_dump(page, buffer, size, true);
}
