// The MPK panel bus of the Philips DD35 and GVG Kayak switchers (rows 22 and 55): the unit answers
// as the panel devices the main polls, claims the poll numbers the main assigns, acknowledges and
// answers its messages, and turns the lamp bytes of each bus output's three devices into
// crosspoints and the texts of the input-name displays into input names. Owns the switcher, port,
// device and bus records and the two input-name tables.
#pragma once

#include <cstring>

#include "comm/devmodel.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "router/router.h"

constexpr WORD MPK_MAX_SWTR = 6;
constexpr WORD MPK_MAX_PORT_PER_SWTR = 2;
constexpr WORD MPK_MAX_PORT = 12;
constexpr WORD MPK_MAX_DEVICE = 180;
constexpr WORD MPK_MAX_BUS = 18;
constexpr WORD MPK_LPORTS = 13; // logical ports 0-12
constexpr WORD MPK_RX_SLOTS = 32;
constexpr WORD MPK_TX_SLOTS = 16;
constexpr WORD MPK_MSG_SIZE = 32;
constexpr WORD MPK_STATUS_BYTES = 20;
constexpr WORD MPK_PIBYTES = 10;
constexpr WORD MPK_NULL_DEVICE = 0xFFFF;
constexpr BYTE MPK_NULL_POLL_NO = 0xFF;
constexpr WORD MPK_NULL_USER = 8;
constexpr WORD MPK_MAX_INAME_SIZE = 6;
constexpr int32_t MPK_LINK_MS = 4000;
constexpr LONG MPK_POLL_TIMEOUT = 5000;
constexpr DWORD MPK_RX_CHECK_TIME = 1000;
constexpr int32_t MPK_RX_TIMEOUT = 3000;
constexpr DWORD MPK_DELETE_TIME = 60000;
constexpr WORD MAX_MPKDD35A_EVENT = 96;

// Bus bytes.
constexpr BYTE MPK_STX = 2;
constexpr BYTE MPK_ACK = 4;
constexpr BYTE MPK_NAK = 5;
constexpr BYTE MPK_POLL = 0xFF;

// Message prefixes (first message byte).
constexpr BYTE PFX_MAIN_DEF_POLL = 0;
constexpr BYTE PFX_MAIN_RESET = 1;
constexpr BYTE PFX_MAIN_POLL_REPEAT = 2;
constexpr BYTE PFX_MAIN_CONFIG = 4;
constexpr BYTE PFX_MAIN_IS_BACK = 5;
constexpr BYTE PFX_DISPLAY_SET = 0x32;
constexpr BYTE PFX_PARALLEL_IN = 0x42;
constexpr BYTE PFX_PARALLEL_OUT = 0x43;
constexpr BYTE PFX_PARALLEL_OUTS = 0x44;

enum MPK_RX_STATE : WORD {
    MPK_RXS_IDLE = 0,
    MPK_RXS_IGNORE_BREAK = 1,
    MPK_RXS_GET_POLL_NO = 2,
    MPK_RXS_GET_BYTECOUNT = 3,
    MPK_RXS_GET_MESSAGE = 4,
    MPK_RXS_GET_CHECKSUM = 5
};

struct MPK_RXBUFFER {
    BYTE buffer[MPK_MSG_SIZE]; // message bytes, without poll number, count and checksum
    WORD bytecount;
    BYTE poll_no;
};

struct MPK_TXBUFFER {
    BYTE buffer[MPK_MSG_SIZE]; // the whole reply as sent
    WORD bytecount;            // bytes left to send
    WORD sent;
};

struct PIBYTES {
    DWORD mpk_address;
    BYTE bytes[5];
};

// The rx ring indexes and the tx rings' indexes have one writer each (byte handler or task) and
// are read by the other side through atomic loads.
struct MPKDD35_PORT {
    LPORT logical_port; // 0xFFFF when free
    MAILBOX rx_rdy;
    TASKHDL task_no; // atomic; NULL_TASK none
    BOOL run;        // atomic
    MEMIDX router_index;
    WORD oplist_handle;
    LONG poll_timeout;
    MPK_RXBUFFER _rx_buffer[MPK_RX_SLOTS];
    WORD _rx_bytecount;
    BYTE _rx_checksum;
    WORD _rx_state;
    WORD _rx_get, _rx_put1, _rx_put2;
    WORD devices[MPK_MAX_DEVICE]; // the port's devices in the order they were made
    WORD device_count;
    WORD buses[MPK_MAX_BUS]; // the buses served on this port
    WORD bus_count;
    WORD device_by_poll[256];
    LONG poll_time[256];
    BYTE poll_event[32];
    BOOL device_delete;
    WORD _tx_device; // atomic; written by the byte handler only
    COMLEDH comled_handle;
    const char (*input_names)[40][MPK_MAX_INAME_SIZE + 1];
    BOOL main_is_back_sent;
    PIBYTES parallel_in_bytes[MPK_PIBYTES];
    WORD pi_count;
    int32_t silence; // ms without a wake-up
};

struct MPKDD35_DEVICE {
    BYTE poll_no;
    DWORD long_poll_no;
    BOOL queued;
    BOOL reset;
    WORD bus_idx;
    WORD dno;
    BYTE parallel_in_bytes[5];
    MPK_TXBUFFER _tx_buffer[MPK_TX_SLOTS];
    WORD _tx_get, _tx_put1, _tx_put2;
};

struct MPKDD35_SWTR {
    WORD port_idx[MPK_MAX_PORT_PER_SWTR];
    WORD port_asn;
    BOOL used;
};

struct MPKDD35_BUS {
    MEMIDX router_index;
    MEMIDX output_index;
    // The output's name when the bus was made: the index is trusted only while the output of
    // router_index still has it (another writer may delete the output and the model give its
    // index to the next record made); otherwise the output of that name is looked up again.
    char output_name[IO_NAME_SIZE];
    WORD device_list[MPK_MAX_PORT][3];
    BYTE status_new[3][MPK_STATUS_BYTES];
    BYTE status[3][MPK_STATUS_BYTES];
    DWORD port_bitmap;
    BOOL used;
};

struct MPKDD35_LOOKUP {
    WORD swtr_idx; // MPK_MAX_SWTR none
    WORD port_idx; // MPK_MAX_PORT none
    LPORT other_lport;
};

extern MPKDD35_PORT mpkDD35_port[MPK_MAX_PORT];
extern MPKDD35_DEVICE mpkDD35_device_ctrl[MPK_MAX_DEVICE];
extern MPKDD35_SWTR mpkDD35_swtr[MPK_MAX_SWTR];
extern MPKDD35_BUS mpkDD35_bus_ctrl[MPK_MAX_BUS];
extern MPKDD35_LOOKUP mpkDD35_port_lookup[MPK_LPORTS];
extern BYTE mpkDD35a_event[MAX_MPKDD35A_EVENT];
// The input-name tables: three rows of 40 names, one per lamp bit of five status bytes.
extern const char (*mpkDD35_inputs)[40][MPK_MAX_INAME_SIZE + 1];
extern const char (*kayak_inputs)[40][MPK_MAX_INAME_SIZE + 1];

BOOL mpkdd35_register();
BOOL kayak_register();
BOOL mpkDD35_init();
BOOL mpkDD35_setup(LPORT lport, DWORD device_address1, DWORD device_address2, WORD ipport1,
                   WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                   BOOL first_device);
BOOL mpkDD35_remove(LPORT lport, DEVIDX device_index, BOOL last_device);
BOOL kayak_setup(LPORT lport, DWORD device_address1, DWORD device_address2, WORD ipport1,
                 WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                 BOOL first_device);
BOOL kayak_remove(LPORT lport, DEVIDX device_index, BOOL last_device);
BOOL mpkDD35_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void mpkDD35_change(LPORT lport, UNIT_TYPE type, MEMIDX index);
void mpkDD35_interrupt(WORD port, WORD interrupt_type, void *user_data);
void mpkdd35_paramset_fnc(LPORT port, const char *str);
// The "_SYSVAR_MPKDD35_CPVALUE" handler: the value is accepted and not used.
void mpkDD35_variable_hdlr(int32_t type, const char *cmd);

// The port record of a logical port; null when none.
MPKDD35_PORT *mpkDD35_port_of(LPORT lport);
// One received byte (or, with brk, a break) as the byte handler takes it.
void mpkDD35_rx_byte(MPKDD35_PORT *p, BYTE b, BOOL brk);
// One pass of the port task after a wake-up (timed_out: the wait ran out), under the port lock.
void mpkDD35_task_pass(MPKDD35_PORT *p, BOOL timed_out);
// Handles one received message as the task does.
void mpkDD35_message_process(MPKDD35_PORT *p, const MPK_RXBUFFER &m);
void mpkdd35_assign_device_poll(WORD port_idx, DWORD long_poll_no, BYTE poll_no);
void mpkDD35_reset(MPKDD35_PORT *p, BYTE poll_no);
void mpkDD35_device_reset_check(MPKDD35_PORT *p);
BOOL mpkDD35_send_main_is_back(MPKDD35_PORT *p, BYTE poll_no);
BOOL mpkDD35_send_byte_in(MPKDD35_PORT *p, BYTE poll_no, BYTE byte_no);
WORD mpkdd35_find_device_by_lpoll(WORD port_idx, DWORD long_poll_no);
void mpkDD35_status_update(MPKDD35_PORT *p, WORD device, WORD parallel_port, BYTE data);
// The names of the lamps set in status (on) for device number dno, byte parallel_port, into
// list (NUL after each); their count.
WORD mpkDD35_input_list(const MPKDD35_PORT *p, WORD dno, WORD parallel_port, BYTE status,
                        char *list, WORD length);
void mpkDD35_bus_status_evaluate(MPKDD35_PORT *p);
void mpkdd35_bus_event_init(WORD port_idx);
void mpkDD35_device_delete_check(WORD port_idx, BOOL do_delete);
BOOL ipname_lpoll(DWORD long_poll_no);
WORD lpoll_ipnum(DWORD long_poll_no, WORD ip_no);
// One debug-page line per device of every port with a task (text, type, port, device, 0).
void mpkDD35_port_dump(void (*fnc)(const char *text, WORD type, WORD port, WORD device, WORD));
constexpr WORD MPKDD35_DTYPE_INPDEVICE = 2;
constexpr WORD MPKDD35_DTYPE_BUSDEVICE = 3;

// What a panel-bus reader's byte handler does with each kind of interrupt of its port.
template <typename PORT> struct MPK_BYTE_HANDLER {
    void (*rx_byte)(PORT *p, BYTE b); // a byte read without a line error
    void (*rx_break)(PORT *p);        // a break: a message starts
    void (*rx_fault)(PORT *p);        // a line error that is not a break
    void (*tx_ready)(PORT *p);        // the port can take the next byte
    void (*trace)(WORD port, BYTE b); // null, or shows each byte read
};

// The serial interrupt of a panel-bus port, p its record (null when none holds the port): bytes
// are read whatever the record, a byte read with an error ends the message being received, and
// the transmit interrupt of a port without a record is turned off.
template <typename PORT>
void mpk_interrupt(WORD port, WORD interrupt_type, PORT *p, const MPK_BYTE_HANDLER<PORT> &h) {
    BYTE b = 0;
    switch (interrupt_type) {
    case ASYNC_INT_MODEM:
        AsyncGetPortStatus(port, PSR_FLOW);
        AsyncReceiveChar(port, &b);
        return;
    case ASYNC_INT_TX:
        if (p)
            h.tx_ready(p);
        else
            AsyncEnableInterrupt(port, ASYNC_ENABLE_TX, 0);
        return;
    case ASYNC_INT_RX: {
        int err = AsyncReceiveChar(port, &b);
        if (h.trace)
            h.trace(port, b);
        if (!p)
            return;
        if (err != 0)
            p->_rx_state = MPK_RXS_IDLE;
        else
            h.rx_byte(p, b);
        return;
    }
    case ASYNC_INT_RXERROR: {
        BOOL brk = (AsyncGetPortStatus(port, PSR_ERROR) & PSB_BREAK) != 0;
        AsyncReceiveChar(port, &b);
        if (!p)
            return;
        if (brk)
            h.rx_break(p);
        else
            h.rx_fault(p);
        return;
    }
    default:
        return;
    }
}

// What a panel-bus reader does as its port receives: the poll itself, which poll numbers its
// devices hold, the answer and the wake-up of the task, and the two rules the readers differ in.
template <typename PORT> struct MPK_RX_RULES {
    void (*poll)(PORT *p, BYTE poll_no);      // a poll of poll_no
    BOOL (*held)(PORT *p, BYTE poll_no);      // a device of the port holds poll_no
    void (*answer)(PORT *p, BYTE ack_or_nak); // sends and counts it
    void (*post)(PORT *p);                    // a message is whole in the ring
    // A message for a poll number no device holds is dropped at its byte count, unanswered
    // even when its checksum is bad; else it is dropped once its checksum is found good, and
    // a bad one is refused whoever it was for.
    BOOL foreign_dropped_at_count;
    void (*bad_count)(PORT *p); // counts a byte count out of 2-32; null: not counted
};

// The receive state machine of a panel-bus port, one byte after a break at a time: the poll
// number, the byte count (0xFF: a poll), the message and its checksum, into the port's receive
// ring (the entry _rx_put1 filled, _rx_put2 the last whole one). A message dropped leaves the
// ring as it was.
template <typename PORT> void mpk_rx_byte(PORT *p, BYTE b, const MPK_RX_RULES<PORT> &r) {
    MPK_RXBUFFER &e = p->_rx_buffer[p->_rx_put1];
    auto drop = [p] {
        p->_rx_put1 = p->_rx_put2;
        p->_rx_state = MPK_RXS_IDLE;
    };
    switch (p->_rx_state) {
    case MPK_RXS_IGNORE_BREAK:
        p->_rx_state = MPK_RXS_GET_POLL_NO;
        return;
    case MPK_RXS_GET_POLL_NO:
        e.poll_no = b;
        p->_rx_checksum = b;
        p->_rx_state = MPK_RXS_GET_BYTECOUNT;
        return;
    case MPK_RXS_GET_BYTECOUNT:
        if (b == MPK_POLL) {
            r.poll(p, e.poll_no);
            return;
        }
        if (b < 2 || b > MPK_MSG_SIZE) {
            if (r.bad_count)
                r.bad_count(p);
            drop();
            return;
        }
        if (r.foreign_dropped_at_count && e.poll_no != MPK_NULL_POLL_NO && !r.held(p, e.poll_no)) {
            drop();
            return;
        }
        p->_rx_checksum = static_cast<BYTE>(p->_rx_checksum + b);
        p->_rx_bytecount = b;
        e.bytecount = 0;
        p->_rx_state = MPK_RXS_GET_MESSAGE;
        return;
    case MPK_RXS_GET_MESSAGE:
        if (e.bytecount < MPK_MSG_SIZE)
            e.buffer[e.bytecount++] = b;
        p->_rx_checksum = static_cast<BYTE>(p->_rx_checksum + b);
        if (--p->_rx_bytecount <= 1)
            p->_rx_state = MPK_RXS_GET_CHECKSUM;
        return;
    case MPK_RXS_GET_CHECKSUM:
        if (static_cast<BYTE>(p->_rx_checksum + b) != 0) {
            r.answer(p, MPK_NAK);
            drop();
            return;
        }
        if (e.poll_no != MPK_NULL_POLL_NO && !r.held(p, e.poll_no)) {
            drop();
            return;
        }
        if (e.poll_no != MPK_NULL_POLL_NO)
            r.answer(p, MPK_ACK);
        __atomic_store_n(&p->_rx_put2, p->_rx_put1, __ATOMIC_RELEASE);
        p->_rx_state = MPK_RXS_IDLE;
        r.post(p);
        return;
    default:
        return;
    }
}

// Queues a whole frame in a panel device's transmit ring, from which the byte handler sends it
// when the device is polled; FALSE when the ring is full (nothing written then).
template <typename DEVICE> BOOL mpk_tx_ring_put(DEVICE &d, const BYTE *frame, WORD length) {
    WORD put1 = static_cast<WORD>((d._tx_put2 + 1) % MPK_TX_SLOTS);
    if (put1 == __atomic_load_n(&d._tx_get, __ATOMIC_ACQUIRE))
        return FALSE;
    d._tx_put1 = put1;
    MPK_TXBUFFER &t = d._tx_buffer[put1];
    memcpy(t.buffer, frame, length);
    __atomic_store_n(&t.bytecount, length, __ATOMIC_RELEASE);
    __atomic_store_n(&t.sent, WORD{0}, __ATOMIC_RELEASE);
    __atomic_store_n(&d._tx_put2, put1, __ATOMIC_RELEASE);
    return TRUE;
}
