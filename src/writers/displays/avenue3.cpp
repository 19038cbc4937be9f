// The Avenue driver's ports and port tasks: devices set up on and removed from serial ports, one
// task per port that finds the chassis and modules, writes every changed device and reads every
// online channel back in turn, the output of one device, the handling of received frames, and
// the console copy of a device's text.
#include <cctype>
#include <cstring>
#include <vector>

#include "cfg/cfgstore.h"
#include "comm/devsetup.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "console/conrpt.h"
#include "core/comled.h"
#include "core/leds.h"
#include "core/settings.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "memory/sdvalloc.h"
#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "statdev/layout.h"
#include "statdev/portreg.h"
#include "statdev/sdvqueue.h"
#include "statdev/types.h"
#include "tally/exp.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "util/freelist.h"
#include "util/snprintf.h"
#include "writers/displays/avenue.h"
#include "writers/mv_layout.h"
#include "writers/serwalk.h"

namespace {

constexpr TASKHDL AVNU_NO_TASK = 512;
constexpr WORD AVNU_MSG_EVALUATE_ALL = 1;
constexpr WORD AVNU_MSG_EVALUATE_ONE = 2;
constexpr WORD AVNU_MSG_DELETE = 21;
constexpr WORD AVNU_MSG_CHANGE = 22;
constexpr DWORD AVNU_TASK_TIME = 100;
constexpr int16_t AVNU_STARTUP_TIME = 1000;
constexpr LONG AVNU_REFRESH_TIME = 300;
constexpr LONG AVNU_HOLDOFF_TIME = 2000;
constexpr LONG AVNU_SYNC_TIME = 2000;
constexpr LONG AVNU_LINK_TIME = 4000;
const char *const DEFAULT_FORMAT = "38400/8/n/1";

enum { AVNU_OLS_IDLE = 0, AVNU_OLS_WENT_OFFLINE = 1, AVNU_OLS_ONLINE = 3 };

struct AVENUE_PORT {
    std::atomic<LPORT> logical_port{0xFFFF};
    RW_SEMAPHORE rws;
    std::atomic<int> online_state{AVNU_OLS_IDLE};
    std::atomic<int32_t> answered{0}; // tick of the last accepted answer
    MAILBOX startup_rdy;
    int16_t startup_time;
    CRITICAL_SECTION cs_startup, cs_queues;
    QUEUE_START statdev_queue, changed_dspy_queue, evaluation_queue;
    LONG holdoff_time;
    int32_t holdoff_tick;
    COMLEDH comled_handle;
    WORD sdv_queue_user[4];
};

AVENUE_PORT ports[MAX_AVENUE_PORT];
WORD avenueportfreelist[MAX_AVENUE_PORT];
WORD avenueporttop = 0;
std::atomic<TASKHDL> avenue_task_no[AVENUE_LPORTS];
std::atomic<BOOL> task_exit[AVENUE_LPORTS];
BOOL installed[AVENUE_LPORTS];
std::atomic<DWORD> changed_dspy_port{0};
WORD avenue_cpl_hdl = 0xFFFF;
bool init_done = false;

bool debug_port(LPORT lport) {
    return debug_channel_now() == lport;
}

BOOL users_taken(const AVENUE_PORT *p) {
    return p->sdv_queue_user[0] != MAX_SDV_QUEUE;
}

// The device's place, read from its info words before the model's lock is taken.
bool place_of(SDVIDX statdev_index, AVNUSELECT *at) {
    WORD address = 0xFFFF;
    BYTE slot = 0xFF, channel = 0xFF;
    if (!statdev_avenue_device_address(statdev_index, &address, &slot, &channel))
        return false;
    *at = {address, slot, channel};
    return address != 0xFFFF;
}

class ModelHold {
public:
    explicit ModelHold(WORD idx) : idx_(idx) { avenue_model_lock(idx_); }
    ~ModelHold() { avenue_model_unlock(idx_); }

private:
    WORD idx_;
};

void task_send(LPORT lport, WORD type, const void *body, WORD n) {
    TASKHDL t = avenue_task_no[lport];
    if (t != AVNU_NO_TASK)
        exec_message_send(t, type, body, n);
}

// Queues a device for output; hold-off delays the polling.
void avenue_change_execute(WORD idx, SDVIDX statdev_index, BOOL holdoff) {
    if (idx >= MAX_AVENUE_PORT) {
        report_error(ERR_FATAL, "Avenue port record beyond 3 ");
        return;
    }
    AVENUE_PORT *p = &ports[idx];
    LPORT lport = p->logical_port;
    {
        CsHold hold(&p->cs_queues);
        if (!users_taken(p))
            return;
        serwalk_queue_append(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], statdev_index,
                             &p->changed_dspy_queue);
        if (lport < AVENUE_LPORTS)
            changed_dspy_port |= 1u << lport;
        if (holdoff) {
            p->holdoff_time = AVNU_HOLDOFF_TIME;
            exec_elapsed_time(&p->holdoff_tick);
        }
    }
    if (debug_port(lport))
        dbg_printf("\nposting changed AVNU %d ", lport);
}

// One value's write: the mirror takes it first; sent only when it changed.
DWORD write_value(LPORT lport, WORD idx, AVNUSELECT at, int what, WORD value, BOOL select) {
    SDVIDX changed;
    BYTE bit;
    {
        ModelHold hold(idx);
        switch (what) {
        case AVPAR_TALLYA:
        case AVPAR_TALLYB:
            changed = avenue_tally_change(idx, at, what == AVPAR_TALLYA, value);
            bit = what == AVPAR_TALLYA ? 0x04 : 0x10;
            break;
        case AVPAR_TALLYA_COLOUR:
        case AVPAR_TALLYB_COLOUR:
            changed = avenue_tally_colour_change(idx, at, what == AVPAR_TALLYA_COLOUR, value);
            bit = what == AVPAR_TALLYA_COLOUR ? 0x08 : 0x20;
            break;
        default:
            changed = avenue_text_colour_change(idx, at, value);
            bit = 0x02;
            break;
        }
    }
    if (changed == NULL_SDVIDX)
        return COMERR_OK;
    DWORD r = avenue_channel_select(lport, at, select);
    if (r == COMERR_OK)
        r = avenue_send_control(lport, at, static_cast<BYTE>(what), value);
    ModelHold hold(idx);
    avenue_device_debug_clr(idx, at, bit);
    requeue_channel(idx, at);
    return r;
}

DWORD write_text(LPORT lport, WORD idx, AVNUSELECT at, const char *text) {
    SDVIDX changed;
    {
        ModelHold hold(idx);
        changed = avenue_text_change(idx, at, text);
    }
    if (changed == NULL_SDVIDX)
        return COMERR_OK;
    DWORD r = avenue_send_text(lport, at, text);
    ModelHold hold(idx);
    avenue_device_debug_clr(idx, at, 0x01);
    requeue_channel(idx, at);
    return r;
}

// Reads up to three numbers separated by ";"; fields without digits stay as they are.
int cmdvar_fields(const char *text, WORD field[3], bool given[3]) {
    int f = 0;
    for (const char *s = text; *s && f < 3; s++) {
        if (*s == ';') {
            f++;
        } else if (isdigit(static_cast<unsigned char>(*s))) {
            field[f] = static_cast<WORD>((given[f] ? field[f] : 0) * 10 + (*s - '0'));
            given[f] = true;
        }
    }
    return f;
}

} // namespace

void avenue_model_lock(WORD idx) {
    if (idx < MAX_AVENUE_PORT)
        rws_lockw(&ports[idx].rws);
}
void avenue_model_unlock(WORD idx) {
    if (idx < MAX_AVENUE_PORT)
        rws_unlockw(&ports[idx].rws);
}

WORD avenue_port_record(LPORT lport) {
    return lport < AVENUE_LPORTS ? avenue_comm[lport].avenue_port_index.load() : MAX_AVENUE_PORT;
}

void avenue_output_parse(const char *cmdvar, const char *src, AVENUE_OUTPUT *out) {
    out->tallyA = out->tallyB = 255;
    out->text_colour = 0;
    if (cmdvar && strcasecmp(cmdvar, "STOP") != 0) {
        WORD field[3] = {0, 0, 0};
        bool given[3] = {false, false, false};
        cmdvar_fields(cmdvar, field, given);
        if (given[0])
            out->tallyA = field[0];
        if (given[1])
            out->text_colour = field[1] & 3;
        if (given[2])
            out->tallyB = field[2];
    }
    // The colour keyword gives the text colour; closed after a space, its number also carries
    // the two tallies' colours.
    auto colour = [](void *context, WORD value, bool spaced) {
        AVENUE_OUTPUT *o = static_cast<AVENUE_OUTPUT *>(context);
        o->text_colour = value % 4;
        if (spaced) {
            o->tallyA = (value / 4) % 8;
            o->tallyB = (value / 32) % 8;
        }
    };
    out->parse_error = mv_window_scan(src, out->text, colour, out) < 0 ? TRUE : FALSE;
}

BOOL dspy_message_output(LPORT lport, SDVIDX statdev_index, WORD, BOOL) {
    if (statdev_index == NULL_SDVIDX) {
        report_error(ERR_SOFTWARE, "Invalid statdev index");
        return FALSE;
    }
    WORD idx = avenue_port_record(lport);
    AVNUSELECT at{};
    if (idx >= MAX_AVENUE_PORT || !place_of(statdev_index, &at))
        return FALSE;
    char cmdvar[120] = "";
    bool has_cmdvar = (statdev_cmdvar_status(statdev_index) & 2) != 0;
    if (has_cmdvar) {
        statdev_cmdvar_copy(statdev_index, cmdvar, sizeof cmdvar);
        bool stop = strcasecmp(cmdvar, "STOP") == 0;
        SDVIDX none = NULL_SDVIDX;
        if (stop)
            avenue_disable.compare_exchange_strong(none, statdev_index);
        else if (avenue_disable.load() == statdev_index)
            avenue_disable.store(NULL_SDVIDX);
    }
    AVENUE_OUTPUT out;
    WORD size = 0;
    {
        statdev_lockw sd(statdev_index);
        if (!sd)
            return TRUE;
        avenue_output_parse(has_cmdvar ? cmdvar : nullptr, sd->text[1], &out);
        size = sd->size;
    }
    if (out.parse_error) {
        report_error(ERR_WARNING, "Parse error");
        return TRUE;
    }
    if (size > 0 && strlen(out.text) > size)
        out.text[size] = '\0';
    avenue_comm[lport].select = {0, 255, 255};
    DWORD r = COMERR_OK;
    if (out.tallyA <= 8)
        r = write_value(lport, idx, at, AVPAR_TALLYA, out.tallyA < 8 ? 3 : 0, TRUE);
    if (r == COMERR_OK && out.tallyB <= 8)
        r = write_value(lport, idx, at, AVPAR_TALLYB, out.tallyB < 8 ? 3 : 0, FALSE);
    if (r == COMERR_OK && out.tallyA <= 7)
        r = write_value(lport, idx, at, AVPAR_TALLYA_COLOUR, out.tallyA, FALSE);
    if (r == COMERR_OK && out.tallyB <= 7)
        r = write_value(lport, idx, at, AVPAR_TALLYB_COLOUR, out.tallyB, FALSE);
    if (r == COMERR_OK)
        r = write_value(lport, idx, at, AVPAR_TEXT_COLOUR, out.text_colour, FALSE);
    if (r == COMERR_OK)
        r = write_text(lport, idx, at, out.text);
    if (r != COMERR_OK) {
        // The values after the failed exchange never went out: the channel's read-back must
        // find a difference and bring the device again, or the change would be lost.
        ModelHold hold(idx);
        avenue_channel_forget(idx, at);
    }
    return r == COMERR_OK;
}

void avenue_frame_handle(LPORT lport, const AVENUE_RXBUFFER &f) {
    WORD idx = avenue_port_record(lport);
    if (idx >= MAX_AVENUE_PORT || f.type != 2)
        return;
    WORD address = static_cast<WORD>(f.id - 1);
    SDVIDX changed = NULL_SDVIDX;
    BYTE bit = 0;
    AVNUSELECT at{address, 0, 0};
    {
        ModelHold hold(idx);
        switch (f.cmd) {
        case AVRSP_CHH:
            chassis_online(idx, address);
            return;
        case AVRSP_CNT:
            if (debug_port(lport))
                dbg_printf("\nAVNU(%d) chassis %d not there: ", lport, address);
            chassis_offline(idx, address, 3);
            return;
        case AVRSP_MDH:
        case AVRSP_MNT:
            if (f.bytecount < 2 || f.buffer[0] < 1 || f.buffer[0] > MAX_MODULE_PER_CHASSIS) {
                report_error(ERR_WARNING, "");
                return;
            }
            if (f.cmd == AVRSP_MDH)
                module_online(idx, address, static_cast<BYTE>(f.buffer[0] - 1));
            else
                module_offline(idx, address, static_cast<BYTE>(f.buffer[0] - 1));
            return;
        case AVRSP_SCV: {
            if (!f.reply)
                return;
            if (f.channel == 255 || f.bytecount < 5 || f.buffer[0] < 1 ||
                f.buffer[0] > MAX_MODULE_PER_CHASSIS || f.channel >= MAX_CHANNEL_PER_MODULE) {
                report_error(ERR_WARNING, "");
                return;
            }
            at = {address, static_cast<BYTE>(f.buffer[0] - 1), f.channel};
            WORD value = static_cast<WORD>(f.buffer[2] * 256 + f.buffer[3]);
            switch (f.buffer[1]) {
            case AVPAR_TALLYA_COLOUR:
                changed = avenue_tally_colour_change(idx, at, TRUE, value);
                bit = 0x08;
                break;
            case AVPAR_TALLYA:
                changed = avenue_tally_change(idx, at, TRUE, value);
                bit = 0x04;
                break;
            case AVPAR_TALLYB_COLOUR:
                changed = avenue_tally_colour_change(idx, at, FALSE, value);
                bit = 0x20;
                break;
            case AVPAR_TALLYB:
                changed = avenue_tally_change(idx, at, FALSE, value);
                bit = 0x10;
                break;
            case AVPAR_TEXT_COLOUR:
                changed = avenue_text_colour_change(idx, at, value);
                bit = 0x02;
                break;
            default:
                return;
            }
            break;
        }
        case AVRPL_STR: {
            if (f.channel != 255 || f.bytecount < 3 || f.buffer[0] < 1 ||
                f.buffer[0] > MAX_MODULE_PER_CHASSIS || f.buffer[1] < 1 ||
                f.buffer[1] > MAX_CHANNEL_PER_MODULE) {
                report_error(ERR_WARNING, "");
                return;
            }
            at = {address, static_cast<BYTE>(f.buffer[0] - 1), static_cast<BYTE>(f.buffer[1] - 1)};
            // The text runs to its zero, or to the checksum that ends the buffer.
            char text[128];
            WORD n = 0;
            for (WORD i = 2; i + 1 < f.bytecount && f.buffer[i] != 0 && n < sizeof text - 1; i++)
                text[n++] = static_cast<char>(f.buffer[i]);
            text[n] = '\0';
            changed = avenue_text_change(idx, at, text);
            bit = 0x01;
            break;
        }
        default:
            return;
        }
        if (changed == NULL_SDVIDX)
            avenue_device_debug_set(idx, at, bit);
    }
    if (changed != NULL_SDVIDX)
        avenue_change_execute(idx, changed, FALSE);
}

namespace {

void message_check(LPORT lport) {
    AVENUE_RXBUFFER f;
    while (avenue_rx_take(lport, &f))
        avenue_frame_handle(lport, f);
}

void evaluate_device(WORD idx, SDVIDX dev, BOOL holdoff) {
    if (!sdvalloc_device_in_use(dev))
        return;
    if (__tally_single(dev, nullptr, __FILE__, __LINE__) & 0xFFFF)
        avenue_change_execute(idx, dev, holdoff);
}

// Waits for one message (up to wait ms, -1 not at all) and handles it; TRUE when the task is to
// end.
bool task_pend(LPORT lport, WORD idx, int32_t wait = AVNU_TASK_TIME) {
    AVENUE_PORT *p = &ports[idx];
    TASKHDL me = avenue_task_no[lport];
    WORD type = 0;
    BYTE body[16] = {};
    RET_CODE r = exec_message_pend(me, &type, body, sizeof body, wait, nullptr);
    if (r != EXEC_RET_MAILBOX_FULL)
        return task_exit[lport] && (r == EXEC_RET_TIMEOUT || r == EXEC_RET_MAILBOX_EMPTY);
    switch (type) {
    case AVNU_MSG_EVALUATE_ALL: {
        if (tally_queue_logic_enable)
            break; // the devices are queued one by one instead
        std::vector<SDVIDX> all;
        {
            CsHold hold(&p->cs_queues);
            if (users_taken(p)) {
                WORD user = p->sdv_queue_user[SDVQ_USER_DEVL];
                for (MEMIDX at = p->statdev_queue.start; at != 0xFFFF;) {
                    SDVIDX dev = NULL_SDVIDX;
                    MEMIDX next = queueSDV_forward(user, &dev, at);
                    if (next == at) {
                        report_error(ERR_FATAL, "Avenue device queue loops ");
                        break;
                    }
                    all.push_back(dev);
                    at = next;
                }
            }
        }
        for (SDVIDX dev : all)
            evaluate_device(idx, dev, TRUE);
        break;
    }
    case AVNU_MSG_EVALUATE_ONE:
        for (;;) {
            SDVIDX dev = NULL_SDVIDX;
            BOOL got = FALSE;
            {
                CsHold hold(&p->cs_queues);
                if (users_taken(p))
                    got = serwalk_queue_take(p->sdv_queue_user[SDVQ_USER_EVAL_KOQ],
                                             &p->evaluation_queue, &dev);
            }
            if (!got)
                break;
            evaluate_device(idx, dev, TRUE);
        }
        break;
    case AVNU_MSG_DELETE: {
        AVNUSELECT at;
        memcpy(&at, body, sizeof at);
        {
            // The blank goes out; the mirror learns it after.
            avenue_send_text(lport, at, "");
            ModelHold hold(idx);
            avenue_text_change(idx, at, "");
        }
        break;
    }
    case AVNU_MSG_CHANGE: {
        SDVIDX dev;
        memcpy(&dev, body, sizeof dev);
        avenue_change_execute(idx, dev, TRUE);
        break;
    }
    default:
        break;
    }
    return false;
}

void poll_step(LPORT lport, WORD idx, WORD *tx_cycle, SDVIDX *remembered) {
    AVNUSELECT at{};
    for (int guard = 0; guard < 8; guard++) {
        WORD step = static_cast<WORD>(*tx_cycle % 8);
        (*tx_cycle)++;
        bool sent = false;
        switch (step) {
        case 0: {
            WORD address;
            BOOL got;
            {
                ModelHold hold(idx);
                got = get_next_chassis(idx, &address);
            }
            if (got) {
                avenue_write_chassis_request(lport, address);
                sent = true;
            }
            break;
        }
        case 1: {
            WORD address;
            BYTE slot;
            BOOL got;
            {
                ModelHold hold(idx);
                got = get_next_module(idx, &address, &slot);
            }
            if (got) {
                avenue_write_module_request(lport, address, slot);
                sent = true;
            }
            break;
        }
        case 2: {
            SDVIDX dev = NULL_SDVIDX;
            BOOL got;
            {
                ModelHold hold(idx);
                got = get_next_channel(idx, &dev);
            }
            *remembered = got ? dev : NULL_SDVIDX;
            if (got && place_of(dev, &at)) {
                avenue_read_text(lport, at);
                sent = true;
            }
            break;
        }
        default:
            if (*remembered != NULL_SDVIDX && place_of(*remembered, &at)) {
                static const BYTE parameter[] = {AVPAR_TEXT_COLOUR, AVPAR_TALLYA, AVPAR_TALLYB,
                                                 AVPAR_TALLYA_COLOUR, AVPAR_TALLYB_COLOUR};
                avenue_read_control(lport, at, parameter[step - 3], TRUE);
                sent = true;
            }
            break;
        }
        message_check(lport);
        if (sent || step == 7)
            return;
    }
}

bool online(LPORT lport, WORD idx) {
    AVENUE_PORT *p = &ports[idx];
    int32_t t = p->answered.load();
    bool fresh = exec_elapsed_check(t) < AVNU_LINK_TIME;
    int was = p->online_state;
    if (fresh && p->answered.load() != 0) {
        p->online_state = AVNU_OLS_ONLINE;
    } else if (was != AVNU_OLS_IDLE) {
        p->online_state = AVNU_OLS_WENT_OFFLINE;
    }
    if (debug_port(lport) && was != p->online_state)
        dbg_printf("\ncomled_callback %d:%d ols=%d ", lport, fresh ? 0 : 3, was);
    return p->online_state == AVNU_OLS_ONLINE;
}

DWORD avenue_task(USER_PTR arg) {
    LPORT lport = static_cast<LPORT>(arg);
    WORD idx = avenue_port_record(lport);
    if (lport >= AVENUE_LPORTS || idx >= MAX_AVENUE_PORT) {
        report_error(ERR_FATAL, "Avenue port task without record ");
        return 0;
    }
    AVENUE_PORT *p = &ports[idx];
    TASKHDL me = avenue_task_no[lport];
    avenue_comm[lport]._tx_state = AVTXS_IDLE;
    SDVIDX remembered = NULL_SDVIDX;
    cfg_setup_wait();
    comled_update(p->comled_handle, 10000);

    int32_t stamp = 0;
    exec_elapsed_time(&stamp);
    for (;;) {
        exec_mailbox_pend(nullptr, &p->startup_rdy, AVNU_TASK_TIME);
        if (exec_task_return(me) || task_exit[lport])
            goto out;
        comled_update(p->comled_handle, 4000);
        LONG passed = exec_elapsed_time(&stamp);
        CsHold hold(&p->cs_startup);
        if (p->startup_time > 0)
            p->startup_time = static_cast<int16_t>(
                p->startup_time - (passed > AVNU_STARTUP_TIME ? AVNU_STARTUP_TIME : passed));
        if (p->startup_time <= 0)
            break;
    }
    for (;;) {
        bool empty;
        {
            CsHold hold(&p->cs_queues);
            empty = !users_taken(p) || p->statdev_queue.start == 0xFFFF;
        }
        if (!empty)
            break;
        if (exec_task_return(me) || task_exit[lport])
            goto out;
        avenue_write_sync(lport);
        message_check(lport);
        if (task_pend(lport, idx))
            goto out;
    }
    // Discovery: every chassis, then every module, asked once.
    for (int round = 0; round < 2; round++) {
        std::vector<DWORD> keys;
        {
            ModelHold hold(idx);
            AVENUE_MODEL *m = avenue_model(idx);
            if (round == 0)
                for (MEMIDX e = m->chassis_queue.head; e != AVENUE_NO_ELEMENT;
                     e = m->chassis_queue.next[e])
                    keys.push_back(m->chassis_queue.key[e]);
            else
                for (MEMIDX e = m->module_queue.head; e != AVENUE_NO_ELEMENT;
                     e = m->module_queue.next[e])
                    keys.push_back(m->module_queue.key[e]);
        }
        for (DWORD k : keys) {
            if (round == 0)
                avenue_write_chassis_request(lport, static_cast<WORD>(k >> 16));
            else
                avenue_write_module_request(lport, static_cast<WORD>(k >> 16),
                                            static_cast<BYTE>(k >> 8));
            message_check(lport);
        }
    }
    {
        int32_t sync_tick = 0, poll_tick = 0;
        exec_elapsed_time(&sync_tick);
        exec_elapsed_time(&poll_tick);
        WORD tx_cycle = 0;
        bool offline = false;
        for (;;) {
            if (exec_task_return(me))
                goto out;
            // While changes wait, the pass only looks for a message: the next device goes out
            // as soon as the last one's exchange ended, not a wait's length later. While the
            // line is offline nothing goes out but the sync: the pass waits its time, or it
            // would spin until the line answered again.
            bool waiting;
            {
                CsHold hold(&p->cs_queues);
                waiting = users_taken(p) && p->changed_dspy_queue.start != 0xFFFF;
            }
            if (task_pend(lport, idx,
                          waiting && !offline ? -1 : static_cast<int32_t>(AVNU_TASK_TIME)))
                goto out;
            if (exec_elapsed_check(sync_tick) > AVNU_SYNC_TIME - 1) {
                exec_elapsed_time(&sync_tick);
                avenue_write_sync(lport);
            }
            offline = !online(lport, idx) && avenue_disable.load() == NULL_SDVIDX;
            if (offline) {
                if (debug_port(lport))
                    dbg_printf("\nAVNU(%d) offline ", lport);
                message_check(lport);
                continue;
            }
            {
                CsHold hold(&p->cs_queues);
                if (p->holdoff_time > 0) {
                    p->holdoff_time -= exec_elapsed_time(&p->holdoff_tick);
                    if (p->holdoff_time < 0)
                        p->holdoff_time = 0;
                }
            }
            message_check(lport);
            SDVIDX dev = NULL_SDVIDX;
            BOOL got = FALSE;
            {
                CsHold hold(&p->cs_queues);
                if (users_taken(p))
                    got = serwalk_queue_take(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ],
                                             &p->changed_dspy_queue, &dev);
                if (p->changed_dspy_queue.start == 0xFFFF)
                    changed_dspy_port &= ~(1u << lport);
            }
            if (got) {
                AVNUSELECT at{};
                bool on = false;
                if (sdvalloc_device_in_use(dev) && place_of(dev, &at)) {
                    ModelHold hold(idx);
                    on = is_device_online(idx, at);
                }
                if (on)
                    dspy_message_output(lport, dev, 3, FALSE);
                continue;
            }
            if (exec_elapsed_check(poll_tick) > AVNU_REFRESH_TIME - 1) {
                exec_elapsed_time(&poll_tick);
                LONG held;
                {
                    CsHold hold(&p->cs_queues);
                    held = p->holdoff_time;
                }
                if (held == 0)
                    poll_step(lport, idx, &tx_cycle, &remembered);
                SDRwait_release();
            }
        }
    }
out:
    avenue_task_no[lport] = AVNU_NO_TASK;
    return 0;
}

// Stops the port's task, the last device's blanking served first. Under the port's write lock,
// released meanwhile.
void task_stop(LPORT lport) {
    TASKHDL t = avenue_task_no[lport];
    if (t == AVNU_NO_TASK)
        return;
    task_exit[lport] = TRUE;
    unlockw_logical_port(RM_AVNUHDLR, lport);
    for (int i = 0; i < 300 && avenue_task_no[lport] != AVNU_NO_TASK; i++)
        exec_task_delay(0, 10);
    if (avenue_task_no[lport] != AVNU_NO_TASK) {
        exec_task_delete(t);
        avenue_task_no[lport] = AVNU_NO_TASK;
    }
    exec_message_setup_ex(t, FALSE, TRUE);
    lockw_logical_port(RM_AVNUHDLR, lport);
    task_exit[lport] = FALSE;
}

// Gives the port's record and what it took back. Under the port's write lock.
void record_free(LPORT lport, WORD idx) {
    AVENUE_PORT *p = &ports[idx];
    {
        CsHold hold(&p->cs_queues);
        if (users_taken(p)) {
            serwalk_queue_empty(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], &p->changed_dspy_queue);
            serwalk_queue_empty(p->sdv_queue_user[SDVQ_USER_EVAL_KOQ], &p->evaluation_queue);
            serwalk_queue_empty(p->sdv_queue_user[SDVQ_USER_DEVL], &p->statdev_queue);
            SDVQ_USER_REMOVE(p->sdv_queue_user);
        }
    }
    changed_dspy_port &= ~(1u << lport);
    if (p->comled_handle != NULL_COMLED_HANDLE) {
        comled_unregister(p->comled_handle);
        p->comled_handle = NULL_COMLED_HANDLE;
    }
    {
        ModelHold hold(idx);
        avenue_model_reset(idx);
    }
    p->logical_port = 0xFFFF;
    avenue_comm[lport].avenue_port_index = MAX_AVENUE_PORT;
    if (avenueporttop < MAX_AVENUE_PORT)
        avenueportfreelist[avenueporttop++] = idx;
}

} // namespace

void avenue_link_answered(LPORT lport) {
    WORD idx = avenue_port_record(lport);
    if (idx >= MAX_AVENUE_PORT)
        return;
    int32_t now = 0;
    exec_elapsed_time(&now);
    ports[idx].answered = now == 0 ? 1 : now;
    comled_update(ports[idx].comled_handle, 4000);
    TASKHDL t = avenue_task_no[lport];
    if (t != AVNU_NO_TASK)
        exec_message_wake(t);
}

BOOL avenue_init() {
    if (!init_done) {
        avenue_cpl_hdl = comm_port_list_register();
        for (AVENUE_COMM_CTRL &c : avenue_comm)
            exec_mailbox_setup(&c.avenue_tx_rdy);
        for (AVENUE_PORT &p : ports) {
            InitializeCriticalSection(&p.cs_startup, 0);
            InitializeCriticalSection(&p.cs_queues, 0);
            exec_mailbox_setup(&p.startup_rdy);
            rws_init(&p.rws, "AVNU", RLL_RWS_AVENUE_CTRL);
        }
    }
    init_done = true;
    free_list_reset(avenueportfreelist, avenueporttop);
    changed_dspy_port = 0;
    avenue_disable = NULL_SDVIDX;
    for (LPORT l = 0; l < AVENUE_LPORTS; l++) {
        avenue_task_no[l] = AVNU_NO_TASK;
        task_exit[l] = FALSE;
        installed[l] = FALSE;
        avenue_comm[l].avenue_port_index = MAX_AVENUE_PORT;
        avenue_comm[l].select = {0, 255, 255};
        avenue_link_reset_state(l);
    }
    for (WORD i = 0; i < MAX_AVENUE_PORT; i++) {
        AVENUE_PORT &p = ports[i];
        p.comled_handle = NULL_COMLED_HANDLE;
        p.holdoff_time = 0;
        p.startup_time = AVNU_STARTUP_TIME;
        p.statdev_queue = p.changed_dspy_queue = p.evaluation_queue = {0xFFFF, 0xFFFF};
        p.logical_port = 0xFFFF;
        p.online_state = AVNU_OLS_IDLE;
        p.answered = 0;
        for (WORD &u : p.sdv_queue_user)
            u = MAX_SDV_QUEUE;
        avenue_model_reset(i);
    }
    return TRUE;
}

BOOL avenue_setup(LPORT lport, DWORD, DWORD, WORD, WORD, const char *format, WORD model,
                  DEVIDX statdev_index, BOOL) {
    if (lport >= AVENUE_LPORTS) {
        report_error(ERR_WARNING, "AVNU set-up on a port beyond 12 ");
        return FALSE;
    }
    if (comm_device_conflict(HDW_SERIAL, model, lport)) {
        report_error(ERR_WARNING, "Port conflict");
        return FALSE;
    }
    if (!statdev_avenue_device_setup(statdev_index, MAX_MODULE_PER_CHASSIS, MAX_CHANNEL_PER_MODULE))
        return TRUE; // accepted, never served
    AVNUSELECT at{};
    place_of(statdev_index, &at);
    lockw_logical_port(RM_AVNUHDLR, lport);
    BOOL ok = TRUE;
    WORD idx = avenue_port_record(lport);
    if (idx >= MAX_AVENUE_PORT) {
        // The port's first device: its line and a record, or nothing at all.
        const char *f = format && *format ? format : DEFAULT_FORMAT;
        if (!installed[lport]) {
            installed[lport] = AsyncInstall(lport, PS_STD, f, avenue_intpt, nullptr);
            if (!installed[lport])
                report_error(ERR_WARNING, "");
        }
        if (!installed[lport]) {
            ok = FALSE;
        } else if (avenueporttop == 0) {
            report_error(ERR_WARNING, "Too many different AVNU ports assigned");
            AsyncUninstall(lport);
            installed[lport] = FALSE;
            ok = FALSE;
        } else {
            idx = avenueportfreelist[--avenueporttop];
            AVENUE_PORT *p = &ports[idx];
            {
                CsHold hold(&p->cs_queues);
                SDVQ_USER_SETUP(p->sdv_queue_user);
            }
            if (p->comled_handle == NULL_COMLED_HANDLE && comm_led_no(RM_AVNUHDLR, lport) < NUM_LED)
                p->comled_handle = comled_register3(RM_AVNUHDLR, lport, 4000, 0, 0, "AVENUE");
            p->logical_port = lport;
            p->online_state = AVNU_OLS_IDLE;
            p->answered = 0;
            avenue_link_reset_state(lport);
            avenue_comm[lport].avenue_port_index = idx;
            serwalk_mailbox_drain(&p->startup_rdy);
            serwalk_mailbox_drain(&avenue_comm[lport].avenue_tx_rdy);
            statdev_port_register(get_physical_port(RM_AVNUHDLR, lport), HDW_SERIAL);
        }
    }
    if (ok) {
        AVENUE_PORT *p = &ports[idx];
        changed_dspy_port &= ~(1u << lport);
        {
            CsHold hold(&p->cs_startup);
            p->startup_time = AVNU_STARTUP_TIME;
        }
        {
            CsHold hold(&p->cs_queues);
            serwalk_queue_append(p->sdv_queue_user[SDVQ_USER_DEVL], statdev_index,
                                 &p->statdev_queue);
        }
        {
            ModelHold hold(idx);
            if (avenue_channel_setup(idx, statdev_index, at))
                avenue_device_register(idx, statdev_index, at);
        }
        if (avenue_task_no[lport] == AVNU_NO_TASK) {
            TASKHDL task = exec_task_assign();
            if (task != NULL_TASK) {
                avenue_task_no[lport] = task;
                exec_message_setup_ex(task, TRUE, TRUE);
                exec_task_create_ex(task, avenue_task,
                                    expression_handler_stack * expression_complexity, 1, 0, 0,
                                    lport, 0);
            }
        }
        AsyncEnableInterrupt(lport, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    }
    unlockw_logical_port(RM_AVNUHDLR, lport);
    if (ok)
        avenue_change_post(statdev_index);
    return ok;
}

BOOL avenue_remove(LPORT lport, DEVIDX statdev_index, BOOL last_device) {
    if (lport >= AVENUE_LPORTS)
        return TRUE;
    AVNUSELECT at{};
    bool placed = place_of(statdev_index, &at);
    lockw_logical_port(RM_AVNUHDLR, lport);
    WORD idx = avenue_port_record(lport);
    if (idx < MAX_AVENUE_PORT && placed)
        task_send(lport, AVNU_MSG_DELETE, &at, sizeof at);
    if (idx < MAX_AVENUE_PORT) {
        AVENUE_PORT *p = &ports[idx];
        if (last_device)
            task_stop(lport);
        {
            CsHold hold(&p->cs_queues);
            if (users_taken(p)) {
                serwalk_queue_purge(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], &p->changed_dspy_queue,
                                    statdev_index);
                serwalk_queue_purge(p->sdv_queue_user[SDVQ_USER_EVAL_KOQ], &p->evaluation_queue,
                                    statdev_index);
                serwalk_queue_purge(p->sdv_queue_user[SDVQ_USER_DEVL], &p->statdev_queue,
                                    statdev_index);
            }
        }
        if (placed) {
            ModelHold hold(idx);
            avenue_device_unregister(idx, statdev_index, at);
            avenue_channel_remove(idx, at);
        }
        if (last_device) {
            if (debug_port(lport))
                dbg_printf("\navenue(%d) last device removed ", lport);
            record_free(lport, idx);
            if (installed[lport]) {
                AsyncUninstall(lport);
                installed[lport] = FALSE;
            }
        }
    }
    unlockw_logical_port(RM_AVNUHDLR, lport);
    if (last_device && idx < MAX_AVENUE_PORT)
        statdev_port_unregister2(get_physical_port(RM_AVNUHDLR, lport), HDW_SERIAL);
    return TRUE;
}

void avenue_change_fnc(LPORT lport, UNIT_TYPE, MEMIDX) {
    if (lport >= AVENUE_LPORTS)
        return;
    // With the tally queue each device is asked for through its own evaluation request; the
    // whole port's pass (a refresh of every device, a start-up) has nothing to add then, and
    // is no fault: it reaches here in the normal course.
    if (tally_queue_logic_enable)
        return;
    task_send(lport, AVNU_MSG_EVALUATE_ALL, nullptr, 0);
}

void avenue_change_post(SDVIDX statdev_index) {
    PPORT pport;
    {
        statdev_lockr sd(statdev_index);
        if (!sd)
            return;
        pport = sd->physical_port;
    }
    LPORT lport = _get_logical_port(RM_AVNUHDLR, pport, FALSE);
    if (lport >= AVENUE_LPORTS)
        return;
    task_send(lport, AVNU_MSG_CHANGE, &statdev_index, sizeof statdev_index);
}

BOOL avenue_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, PPORT pport,
                               SDVIDX statdev_index) {
    if (display_type != EXP_STATDEV || statdev_model(sd_type) != RM_AVNUHDLR)
        return TRUE;
    LPORT lport = _get_logical_port(RM_AVNUHDLR, pport, FALSE);
    WORD idx = avenue_port_record(lport);
    if (idx >= MAX_AVENUE_PORT || avenue_task_no[lport] == AVNU_NO_TASK)
        return TRUE;
    AVENUE_PORT *p = &ports[idx];
    {
        CsHold hold(&p->cs_queues);
        if (!users_taken(p))
            return TRUE;
        serwalk_queue_append(p->sdv_queue_user[SDVQ_USER_EVAL_KOQ], statdev_index,
                             &p->evaluation_queue);
    }
    task_send(lport, AVNU_MSG_EVALUATE_ONE, nullptr, 0);
    return TRUE;
}

BOOL avenue_busy() {
    return changed_dspy_port != 0;
}

COMERR avenue_sync_check(LPORT lport) {
    if (lport >= AVENUE_LPORTS)
        return COMERR_GENERAL;
    lockw_logical_port(RM_AVNUHDLR, lport);
    COMERR result = COMERR_OK;
    WORD idx = avenue_port_record(lport);
    if (idx >= MAX_AVENUE_PORT) {
        report_error(ERR_WARNING, "AVNU port not set up ");
    } else {
        bool idle;
        {
            ModelHold hold(idx);
            const AVENUE_MODEL *m = avenue_model(idx);
            idle = m->chassis_queue.count == 0 && m->module_queue.count == 0 &&
                   m->channel_queue.count == 0;
        }
        // With nothing to find or read back, a sync alone keeps the link monitor fed.
        if (idle)
            result = avenue_write_sync(lport);
    }
    unlockw_logical_port(RM_AVNUHDLR, lport);
    return result;
}

void avenue_new_device() {
    // Crosspoints still changing: a start-up phase about to end waits for them to settle.
    for (AVENUE_PORT &p : ports) {
        if (p.logical_port.load() == 0xFFFF)
            continue;
        CsHold hold(&p.cs_startup);
        if (p.startup_time > 0 && p.startup_time < AVNU_STARTUP_TIME)
            p.startup_time = AVNU_STARTUP_TIME;
    }
}

BOOL avenue_port_lock(WORD *lport, WORD *current, WORD *next) {
    if (avenue_cpl_hdl == 0xFFFF) {
        report_error(ERR_FATAL, "Avenue port walk without its lock ");
        return FALSE;
    }
    auto listed = [](LPORT l) { return avenue_port_record(l) < MAX_AVENUE_PORT; };
    LPORT from = 0;
    if (*lport == 0xFFFF)
        lock_comm_port_list(avenue_cpl_hdl);
    else
        from = *current;
    *current = 0xFFFF;
    for (LPORT l = from; l < AVENUE_LPORTS && *current == 0xFFFF; l++)
        if (listed(l))
            *current = l;
    if (*current == 0xFFFF) {
        unlock_comm_port_list(avenue_cpl_hdl);
        return FALSE;
    }
    *lport = *current;
    *next = 0xFFFF;
    for (LPORT l = static_cast<LPORT>(*current + 1); l < AVENUE_LPORTS && *next == 0xFFFF; l++)
        if (listed(l))
            *next = l;
    lock_logical_port(RM_AVNUHDLR, *lport);
    return TRUE;
}

BOOL avenue_port_unlock(WORD lport, WORD *current, WORD *next) {
    unlock_logical_port(RM_AVNUHDLR, lport);
    if (*next == 0xFFFF || *next == *current) {
        if (*next == *current && *next != 0xFFFF)
            report_error(ERR_FATAL, "Avenue port walk loops ");
        unlock_comm_port_list(avenue_cpl_hdl);
        return FALSE;
    }
    *current = *next;
    return TRUE;
}

namespace {

// The console rendering of an Avenue text: every keyword reads a number, spaces inside its
// bracket are dropped, and a colour becomes the console's colour token.
struct AvenueConsoleSink {
    static constexpr bool numbered_keywords = true;
    char *dst;
    WORD room;
    WORD w = 0;
    bool error = false;

    bool append(const char *s, size_t n) {
        if (n > static_cast<size_t>(room - w))
            return false;
        memcpy(dst + w, s, n);
        w = static_cast<WORD>(w + n);
        return true;
    }
    bool colour_token(int value) {
        static const int colour_map[4] = {2, 3, 2, 1};
        char t[12];
        int n = MySnprintf(t, sizeof t, "AC(%d)", colour_map[value % 4]);
        return append(t, static_cast<size_t>(n));
    }
    bool full() const { return error || w >= room; }
    void plain(char c) { error = !append(&c, 1); }
    void put(char) {}
    void literal(const char *token, WORD n) { error = !append(token, n); }
    WORD step(WORD value, char c) { return static_cast<WORD>(value * 10 + (c - '0')); }
    void colour(WORD value, WORD) { error = !colour_token(value); }
    void end(const char *token, WORD n) {
        if (!error)
            append(token, n);
    }
};

} // namespace

WORD avenue_text_copy(PPORT, char *dst, const char *src, WORD dst_length, SDVIDX statdev_index) {
    if (dst_length == 0)
        return 0;
    AvenueConsoleSink sink{dst, dst_length};
    sink.append("AJ(1)", dst_length > 5 ? 5 : dst_length - 1);
    int colour = 0;
    if (statdev_index != NULL_SDVIDX && (statdev_cmdvar_status(statdev_index) & 2)) {
        char cmdvar[120] = "";
        statdev_cmdvar_copy(statdev_index, cmdvar, sizeof cmdvar);
        WORD field[3] = {0, 0, 0};
        bool given[3] = {false, false, false};
        cmdvar_fields(cmdvar, field, given);
        if (given[1])
            colour = field[1] % 4;
    }
    sink.colour_token(colour);
    mv_layout::console_scan(src, sink);
    WORD w = sink.w < dst_length ? sink.w : static_cast<WORD>(dst_length - 1);
    dst[w] = '\0';
    return w;
}

void avenue_bind() {
    COMM_HANDLERS row = {};
    row.init = avenue_init;
    row.setup = avenue_setup;
    row.remove = avenue_remove;
    row.register_port = [](PPORT, WORD, BOOL, COMM_INIT_FNC) {};
    row.lock = [](BOOL) {};
    row.change = avenue_change_fnc;
    comm_model_driver_register(RM_AVNUHDLR, row);
    STATDEV_TYPE_ENTRIES entries = {};
    entries.change_post = [](SDVIDX statdev_index, WORD, const char *, int) {
        avenue_change_post(statdev_index);
    };
    entries.evaluation_request = [](UNIT_TYPE unit_type, SDTYPE type, PPORT pport, WORD,
                                    SDVIDX statdev_index, const char *, int) {
        return avenue_evaluation_request(unit_type, type, pport, statdev_index);
    };
    statdev_type_entries_register(SD_KOQ_AVENUE, &entries);
    tally_hooks.avenue_busy = avenue_busy;
    conrpt_text_copy_register(
        SD_KOQ_AVENUE, [](WORD port, char *out, WORD room, const char *text, DWORD statdev_index) {
            return avenue_text_copy(port, out, text, static_cast<WORD>(room + 1), statdev_index);
        });
}
