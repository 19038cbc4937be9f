// The Grass Valley M-2100 master-control readers on serial ports: the status reader (row 13
// "GVM2100A", m2100a.cpp) that follows the switcher's status frames in the M-2100 and QMC
// dialects, and the panel-assignment reader (row 14 "GVM21PNL", m21pnla.cpp) that asks a control
// panel which frame it is assigned to. Each keeps one record per logical serial port.
#pragma once

#include <type_traits>

#include "comm/devmodel.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/task.h"
#include "port/win32.h"
#include "readers/readtask.h"
#include "readers/serring.h"
#include "router/router.h"
#include "util/snprintf.h"

constexpr WORD M2100A_LPORTS = 13;
constexpr WORD M2100A_NUM_RCV_BUF = 6;
constexpr WORD M2100A_MAX_MSG_LEN = 50;
constexpr WORD M2100A_NUM_OUTPUT = 40;
constexpr WORD M2100A_QMC_NUM_OUTPUT = 22;
constexpr WORD M2100A_NUM_INPUT = 169;
constexpr WORD M2100A_QMC_NUM_INPUT = 510;
constexpr WORD M2100A_M21_MIN_LENGTH = 44; // the last position an M-2100 decoder reads, + 1
constexpr WORD M2100A_QMC_MIN_LENGTH = 23;
constexpr DWORD M2100A_NO_INPUT = 0xFFFFFFFF; // a bus that carries no input
constexpr const char *M2100A_LINE = "38400/8/n/1";

enum M2100A_RX_STATE : int32_t {
    M21_RESYNC = 0,
    M21_WAIT_FOR_STX = 1,
    M21_GET_BYTE_COUNT1 = 2,
    M21_GET_BYTE_COUNT2 = 3,
    M21_GET_MSG = 4,
    M21_GET_CHECKSUM = 5
};
enum M2100A_PROTOCOL : int32_t { PTCL_UNK = 0, PTCL_M21 = 1, PTCL_QMC = 2 };

struct M2100A_RCV_MSG {
    BOOL full; // atomic access: the receiver sets it last, the task clears it
    WORD len;
    BYTE buf[M2100A_MAX_MSG_LEN];
};

struct M2100A_OUTPUT_DATA {
    BOOL used;        // atomic access
    BOOL rewrite;     // atomic access: the output was made again; its next decode writes it whole
    DWORD status[16]; // a mixer's set of input indexes, or a bus's input index in word 0
};

struct M2100A_CTRL {
    LPORT logical_port;
    BOOL task_running; // atomic access
    MEMIDX device_index;
    MAILBOX signal;
    TASKHDL msg_proc_task_id; // atomic access
    BOOL run;                 // atomic access
    WORD max_output[2];       // atomic access
    BOOL force_refresh;       // atomic access
    WORD get, put;
    M2100A_RCV_MSG rcv[M2100A_NUM_RCV_BUF];
    // receiver, in the serial layer's thread
    DWORD last_chr_tick;
    M2100A_RX_STATE rx_state;
    BYTE checksum;
    WORD byte_count, rx_at;
    int32_t gap_time; // 0.5 ms ticks
    int32_t gap_change_timer, gap_change_gtick;
    // task
    M2100A_OUTPUT_DATA output_data[M2100A_NUM_OUTPUT];
    M2100A_PROTOCOL protocol;
    BYTE last_msg[M2100A_MAX_MSG_LEN];
    BOOL first_refresh;
    COMLEDH comled_handle;
    CRITICAL_SECTION cs_rx; // the receiver's state and the ring's put side, between the serial
                            // layer's thread and the task that starts them afresh
};

extern M2100A_CTRL m2100a_swr_ctrl[M2100A_LPORTS];

BOOL m2100a_init();
BOOL m2100a_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ip_port1, WORD ip_port2,
                  const char *format, WORD model, DEVIDX device_index, BOOL first_device);
BOOL m2100a_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
void m2100a_register_port(PPORT physical_port, WORD device_index, BOOL reg, COMM_INIT_FNC fnc);
BOOL m2100a_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX index, WORD event);
BOOL m2100a_register();
// Creates the outputs and inputs of both dialects in the port's router.
BOOL m2100a_resource_setup(LPORT logical_port);
// One received byte with its line error code (0 none).
void m2100ServiceReceiver(M2100A_CTRL *s, BYTE byte, int error);
// The task's work on the frames the ring holds: only the newest decoded. TRUE when an output
// changed.
BOOL m2100a_frames_take(M2100A_CTRL *s);
// Clears the task's side of a record: statuses, ring, receiver (as the port task does).
void m2100a_task_state_clear(M2100A_CTRL *s);

// The panel-assignment reader.
constexpr WORD M21PNLA_NUM_RCV_BUF = 6;
constexpr WORD M21PNLA_MSG_LEN = 12;
constexpr const char *M21PNLA_LINE = "9600/8/n/1";
constexpr const char *M21PNLA_OUTPUT_NAME = "SWR";
constexpr const char *M21PNLA_NO_SWR_NAME = "~NO_SWR~";

enum M21PNLA_RX_STATE : int32_t {
    M21_WAIT_FOR_SYNC1 = 0,
    M21_GET_NAME = 1,
    M21_GET_ACTIVEFRAME = 2,
    M21_GET_SYNC2 = 3
};

struct M21PNLA_RCV_MSG {
    BOOL full; // atomic access
    WORD len;
    BYTE buf[M21PNLA_MSG_LEN];
};

struct M21PNLA_CTRL {
    LPORT logical_port;
    BOOL task_running; // atomic access
    MEMIDX device_index;
    MAILBOX signal;
    TASKHDL msg_proc_task_id; // atomic access
    BOOL run;                 // atomic access
    WORD get, put;
    M21PNLA_RCV_MSG rcv[M21PNLA_NUM_RCV_BUF];
    M21PNLA_RX_STATE rx_state;
    WORD rx_count, rx_at;
    COMLEDH comled_handle;
    // task
    char current_frame[9];
    BYTE active_frame;
    CRITICAL_SECTION cs_rx; // as the status reader's
};

extern M21PNLA_CTRL m21pnla_swr_ctrl[M2100A_LPORTS];

BOOL m21pnla_init();
BOOL m21pnla_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ip_port1, WORD ip_port2,
                   const char *format, WORD model, DEVIDX device_index, BOOL first_device);
BOOL m21pnla_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL m21pnla_register();
// One received byte with its line error code.
void m21pnla_receiver(M21PNLA_CTRL *s, BYTE byte, int error);
// The task's work on the answers the ring holds: only the newest counts. TRUE when one came.
BOOL m21pnla_answers_take(M21PNLA_CTRL *s);
// The task's start: "SWR" and "~NO_SWR~" made, "~NO_SWR~" selected, the ring cleared.
BOOL m21pnla_task_start(M21PNLA_CTRL *s);

// ---- What the status reader and the panel reader do alike with their records ----
// (templates over M2100A_CTRL and M21PNLA_CTRL, which share these fields).

// A record's first state for its logical port; its mailbox and lock are made unless made.
template <typename CTRL> void m2100_record_init(CTRL &s, LPORT logical_port, BOOL made) {
    if (!made) {
        exec_mailbox_setup(&s.signal);
        InitializeCriticalSection(&s.cs_rx, 0);
    }
    s.logical_port = logical_port;
    __atomic_store_n(&s.task_running, FALSE, __ATOMIC_RELEASE);
    s.device_index = NULL_MEMIDX;
    __atomic_store_n(&s.msg_proc_task_id, NULL_TASK, __ATOMIC_RELEASE);
    __atomic_store_n(&s.run, FALSE, __ATOMIC_RELEASE);
    s.comled_handle = NULL_COMLED_HANDLE;
}

// Whether a set-up of the router on the port goes on; when not, *result is what the set-up
// returns. A port without a record is a fault (FALSE). Another router on the port, or a second
// device, is refused with a warning ("<tag>: port <n> already has a <what>, <router> refused"):
// refused, not deleted, the stored record stays and the switcher on the port goes on (TRUE). The
// router's own record with its task running is set up already (TRUE).
template <typename CTRL>
BOOL m2100_setup_goes_on(CTRL *s, LPORT logical_port, MEMIDX router, BOOL first_device,
                         const char *tag, const char *what, BOOL *result) {
    *result = TRUE;
    if (!s) {
        report_error(ERR_SOFTWARE, "");
        *result = FALSE;
        return FALSE;
    }
    if (!first_device || (s->device_index != NULL_MEMIDX && s->device_index != router)) {
        char name[21] = "", text[80];
        get_router_name(name, sizeof name, router);
        MySnprintf(text, sizeof text, "%s: port %d already has a %s, %s refused", tag, logical_port,
                   what, name);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    return s->device_index != router ||
           __atomic_load_n(&s->msg_proc_task_id, __ATOMIC_ACQUIRE) == NULL_TASK;
}

// Starts the record's message task (the logical port its argument); without a task number free
// the record goes on without one, and a task that cannot be made gives its number back.
template <typename CTRL>
void m2100_task_start(CTRL *s, DWORD (*task_function)(USER_PTR), LPORT logical_port) {
    reader_task_start(&s->msg_proc_task_id, &s->run, task_function, 16384, logical_port,
                      logical_port);
}

// Removal's work on the port: the task ended and the port uninstalled under the port's write
// lock, then the link monitor released (the task refreshes it, so only once the task has ended).
template <typename CTRL> void m2100_record_remove(CTRL *s, WORD model, LPORT logical_port) {
    lockw_logical_port(model, logical_port);
    serial_reader_task_stop(model, logical_port, &s->msg_proc_task_id, &s->run, &s->signal);
    AsyncUninstall(logical_port);
    unlockw_logical_port(model, logical_port);
    if (s->comled_handle != NULL_COMLED_HANDLE) {
        comled_unregister(s->comled_handle);
        s->comled_handle = NULL_COMLED_HANDLE;
    }
}

// The serial interrupt of a port of either reader: a sent byte ends the transmit interrupt; a
// received one, with its line error, goes to receive under the record's receive lock while the
// record's task runs (record_of: the record of a logical port, null when none).
template <typename CTRL>
void m2100_serial_interrupt(WORD logical_port, WORD type, CTRL *(*record_of)(LPORT),
                            void (*receive)(CTRL *s, BYTE byte, int error)) {
    serial_rx_other_interrupt(
        logical_port, type,
        [&](WORD lport) {
            BYTE b = 0;
            int error = AsyncReceiveChar(lport, &b);
            CTRL *s = record_of(lport);
            if (!s)
                return;
            EnterCriticalSection(&s->cs_rx);
            if (__atomic_load_n(&s->task_running, __ATOMIC_ACQUIRE))
                receive(s, b, error);
            LeaveCriticalSection(&s->cs_rx);
        },
        [](WORD) {});
}

// A record's message task once its start has run: receive interrupts on and the task marked
// running, then started(s) (null: nothing), then while the run flag is set each pass(s) followed
// by a wait of up to wait_ms for the byte handler's signal; then the task's end, which the
// remover waits for.
template <typename CTRL>
[[noreturn]] void m2100_task_run(CTRL *s, DWORD wait_ms,
                                 std::type_identity_t<void (*)(CTRL *s)> started,
                                 std::type_identity_t<void (*)(CTRL *s)> pass) {
    AsyncEnableInterrupt(s->logical_port, ASYNC_ENABLE_RX, ASYNC_ENABLE_RX);
    __atomic_store_n(&s->task_running, TRUE, __ATOMIC_RELEASE);
    if (started)
        started(s);
    while (__atomic_load_n(&s->run, __ATOMIC_ACQUIRE)) {
        pass(s);
        MAILBOX_DATA datum;
        int32_t waited = 0;
        exec_mailbox_pend2(&datum, &s->signal, wait_ms, &waited);
        if (exec_task_return(__atomic_load_n(&s->msg_proc_task_id, __ATOMIC_ACQUIRE)))
            break;
    }
    __atomic_store_n(&s->task_running, FALSE, __ATOMIC_RELEASE);
    TASKHDL task = __atomic_load_n(&s->msg_proc_task_id, __ATOMIC_ACQUIRE);
    __atomic_store_n(&s->msg_proc_task_id, NULL_TASK, __ATOMIC_RELEASE);
    exec_task_terminate(task);
}
