// The For-A output: the packet and its display mapping, the binding of devices to ports and
// sockets, the entries other subsystems call, message output and the transmit path. The port
// task, which does all sending after start-up, is in fora_output_task.cpp.
#include "writers/displays/fora_output.h"

#include <cstring>

#include "comm/ports.h"
#include "exec/message.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/net.h"
#include "port/locklevel.h"
#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "statdev/sdvqueue.h"
#include "tally/sdvtally.h"
#include "util/freelist.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "writers/displays/fora_output_port.h"
#include "writers/porttask.h"
#include "writers/rowhandlers.h"
#include "writers/serwalk.h"
#include "writers/xoverhold.h"

KOQFOURAE_CTRL koqfourae_ctrl[KOQFOURAE_MAX_PORT];
RW_SEMAPHORE koqfourae_rws;
int32_t koqfourae_background_refresh = 1000;

namespace {

WORD koqfouraeportfreelist[KOQFOURAE_MAX_PORT];
WORD koqfouraeporttop = 0;

constexpr WORD BOUND = 0xABCD;
constexpr WORD W_VALID = 0;
constexpr WORD W_SLOT = 1;
constexpr WORD W_ELEMENT = 2;
constexpr WORD W_SOCKET = 3;
constexpr WORD DW_BUDDY = 4;
constexpr DWORD NO_BUDDY = 0xFFFFFFFF;
constexpr int32_t MAX_SOCKET_USAGE = 8192;

// ---- Text and tally tokens ----

// Reads the digits at text (at most max characters) as a decimal number that stops growing at
// 2^31 - 1, so that any digit string of a token has a defined value.
int32_t token_number(const char *text, int max) {
    int64_t value = 0;
    for (int i = 0; i < max && text[i] >= '0' && text[i] <= '9'; i++) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX)
            value = INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

// The length of a well-formed numeric token of keyword key at text ("KEY(" digits ")"), 0 when
// there is none: at least one digit.
int numeric_token(const char *text, const char *key) {
    if (!check_function_text(text, key, TRUE))
        return 0;
    size_t open = strlen(key);
    const char *close = strchr(text + open + 1, ')');
    if (!close || close == text + open + 1)
        return 0;
    return static_cast<int>(close - text) + 1;
}

// One half of the display: width positions of text and its tally byte, from one device's
// evaluated text. The fourth AC token sets the packet's control bits.
void half_fill(const char *text, char *dst, int width, BYTE *tally, WORD *ctrl) {
    memset(dst, ' ', static_cast<size_t>(width));
    *tally = 0;
    int pos = 0;
    int ac_count = 0;
    size_t length = strnlen(text, STATDEV_TEXT_SIZE);
    for (size_t i = 0; i < length;) {
        if (int n = numeric_token(text + i, "AC")) {
            int32_t full = token_number(text + i + 3, n - 4);
            BYTE v = static_cast<BYTE>(full & 3);
            switch (++ac_count) {
            case 1:
                *tally = static_cast<BYTE>((v & 3) << 2);
                break;
            case 2:
                *tally = static_cast<BYTE>(*tally | (v & 3) | ((v & 3) << 4));
                break;
            case 3:
                *tally = static_cast<BYTE>((*tally & 0xFC) | (v & 3));
                break;
            case 4:
                *ctrl = static_cast<WORD>(full & 0x0F);
                break;
            default:
                break;
            }
            i += static_cast<size_t>(n);
            continue;
        }
        if (int n = numeric_token(text + i, "AF")) {
            i += static_cast<size_t>(n);
            continue;
        }
        if (int n = numeric_token(text + i, "AJ")) {
            i += static_cast<size_t>(n);
            continue;
        }
        if (pos < width)
            dst[pos++] = text[i];
        i++;
    }
}

WORD form_checked(WORD id, char *text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2) {
    BYTE address = static_cast<BYTE>(id & 0xFF);
    if (address > 126) {
        // Written whatever the debug switches: a device with an address the equipment cannot
        // show is a configuration fault someone must see.
        dbg_printf("\nFOURAE: ID %d out of range ", address);
        text[0] = 0;
        return 0;
    }
    return koqfourae_form_cmd3(address, text, tally_bits, tally_bits1, tally_bits2);
}

} // namespace

// ---- Packet ----

WORD koqfourae_form_cmd3(BYTE id, char *text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2) {
    BYTE packet[KOQFOURAE_PACKET_SIZE] = {};
    packet[0] = static_cast<BYTE>(0x80 + id);
    packet[1] = static_cast<BYTE>(0x30 + (tally_bits & 0x0F));
    size_t length = strnlen(text, KOQFOURAE_TEXT_SIZE);
    for (size_t i = 0; i < KOQFOURAE_TEXT_SIZE; i++) {
        BYTE c = i < length ? static_cast<BYTE>(text[i]) : ' ';
        // A control byte would break the receiver's framing and a byte of 0x80 or more reads
        // as a header there: neither is display text.
        packet[2 + i] = c >= 0x20 && c <= 0x7E ? c : '?';
    }
    BYTE sum = 0;
    for (int i = 0; i < 66; i++)
        sum = static_cast<BYTE>(sum + packet[i]);
    packet[66] = static_cast<BYTE>((0 - sum) & 0x7F);
    packet[67] = 0x02;
    packet[68] = tally_bits1;
    packet[69] = tally_bits2;
    memcpy(text, packet, sizeof packet);
    return KOQFOURAE_PACKET_SIZE;
}

WORD koqfourae_form_cmd2(SDVIDX statdev_index, char *text, WORD tally_bits, BYTE tally_bits1,
                         BYTE tally_bits2) {
    return form_checked(statdev_get_id(statdev_index), text, tally_bits, tally_bits1, tally_bits2);
}

WORD koqfourae_display_form(WORD id, const char *left, const char *right, BYTE *packet) {
    char text[KOQFOURAE_PACKET_SIZE + 1] = {};
    BYTE left_tally = 0, right_tally = 0;
    WORD ctrl = 0;
    if (left && right) {
        half_fill(left, text, 32, &left_tally, &ctrl);
        half_fill(right, text + 32, 32, &right_tally, &ctrl);
    } else if (left) {
        half_fill(left, text, KOQFOURAE_TEXT_SIZE, &left_tally, &ctrl);
    } else if (right) {
        half_fill(right, text, KOQFOURAE_TEXT_SIZE, &right_tally, &ctrl);
    } else {
        memset(text, ' ', KOQFOURAE_TEXT_SIZE);
    }
    text[KOQFOURAE_TEXT_SIZE] = 0;
    WORD length = form_checked(id, text, ctrl, left_tally, right_tally);
    if (length)
        memcpy(packet, text, length);
    return length;
}

WORD koqfourae_probe_form(BYTE *packet) {
    char text[KOQFOURAE_PACKET_SIZE + 1] = {};
    koqfourae_form_cmd3(127, text, 0, 0, 0);
    memcpy(packet, text, KOQFOURAE_PACKET_SIZE);
    return KOQFOURAE_PACKET_SIZE;
}

WORD koqfourae_keepalive_form(WORD id, BYTE *packet) {
    char text[KOQFOURAE_PACKET_SIZE + 1] = {};
    WORD length = form_checked(id, text, 0, 0, 0);
    if (length)
        memcpy(packet, text, length);
    return length;
}

// ---- Debug lines ----

BOOL koqfourae_debug(WORD verbosity_bit) {
    if (!debug_flag[19] && !debug_flag[65])
        return FALSE;
    return verbosity_bit == 0 || (debug_output_verbosity & verbosity_bit);
}

// ---- Locks ----

void koqfourae_lockw() {
    rws_lockw(&koqfourae_rws);
}
void koqfourae_unlockw() {
    rws_unlockw(&koqfourae_rws);
}
void koqfourae_port_lockw(WORD slot) {
    rws_lockw(&koqfourae_ctrl[slot].port_rws);
}
void koqfourae_port_unlockw(WORD slot) {
    rws_unlockw(&koqfourae_ctrl[slot].port_rws);
}

// ---- Bindings ----

WORD koqfourae_get_pport(SDVIDX statdev_index) {
    if (statdev_info_get(statdev_index, W_VALID, nullptr) != BOUND)
        return KOQFOURAE_NO_SLOT;
    WORD slot = statdev_info_get(statdev_index, W_SLOT, nullptr);
    return slot < KOQFOURAE_MAX_PORT ? slot : KOQFOURAE_NO_SLOT;
}

WORD koqfourae_get_port_idx(SDVIDX statdev_index) {
    return koqfourae_get_pport(statdev_index);
}

const UNIT_SDV koqfourae_unit = {
    EXP_STATDEV,
    statdev_get_name3,
    statdev_get_size,
    statdev_get_id,
    statdev_get_section2,
    statdev_get_type,
    koqfourae_get_pport,
    koqfourae_get_port_idx,
    statdev_get_variable_handle,
    statdev_clock_assignment_setup,
    statdev_clock_assignment_check,
    statdev_cmdvar_event,
    statdev_clocktimer_event,
};

KOQFOURAE_SOCKET *koqfourae_socket(WORD slot, WORD socket_index) {
    if (slot >= KOQFOURAE_MAX_PORT || socket_index >= KOQFOURAE_MAX_SOCKET)
        return nullptr;
    KOQFOURAE_SOCKET *s = &koqfourae_ctrl[slot].sockets[socket_index];
    return s->inuse ? s : nullptr;
}

namespace {

// The slot of a port name, KOQFOURAE_MAX_PORT when none.
WORD slot_find(const char *port_name) {
    for (WORD slot = 0; slot < KOQFOURAE_MAX_PORT; slot++)
        if (koqfourae_ctrl[slot].inuse &&
            strcmp_d(koqfourae_ctrl[slot].name, port_name, 0, sizeof koqfourae_ctrl[slot].name,
                     KOQFOURAE_NAME_SIZE + 1) == 0)
            return slot;
    return KOQFOURAE_MAX_PORT;
}

// A new port record for the name: its slot from the free list, its own queue users (whatever
// the framework says of the first device), an empty socket table. KOQFOURAE_MAX_PORT when all
// eight are taken.
WORD slot_create(const char *port_name, DEVIDX device) {
    if (koqfouraeporttop == 0)
        return KOQFOURAE_MAX_PORT;
    WORD slot = koqfouraeportfreelist[--koqfouraeporttop];
    KOQFOURAE_CTRL &p = koqfourae_ctrl[slot];
    p.inuse = TRUE;
    strncopy_d2(p.name, port_name, KOQFOURAE_NAME_SIZE, 0);
    SDVQ_USER_SETUP(p.sdv_queue_user);
    p.changed_koq = p.new_koq = p.evaluate_koq = p.device_list = {0xFFFF, 0xFFFF};
    for (KOQFOURAE_SOCKET &s : p.sockets)
        s = {};
    p.ip_port = comm_get_device_ipport(RM_KOQ_FOURAE, device);
    p.offline = 0;
    p.holdoff = 0;
    p.evaluation_request = FALSE;
    p.tx_put = 0;
    return slot;
}

WORD socket_find(WORD slot, const char *socket_name) {
    for (WORD i = 0; i < KOQFOURAE_MAX_SOCKET; i++) {
        const KOQFOURAE_SOCKET &s = koqfourae_ctrl[slot].sockets[i];
        if (s.inuse &&
            strcmp_d(s.name, socket_name, 0, sizeof s.name, KOQFOURAE_NAME_SIZE + 1) == 0)
            return i;
    }
    return KOQFOURAE_MAX_SOCKET;
}

WORD socket_create(WORD slot, const char *socket_name, DWORD ip_address, DEVIDX device) {
    for (WORD i = 0; i < KOQFOURAE_MAX_SOCKET; i++) {
        KOQFOURAE_SOCKET &s = koqfourae_ctrl[slot].sockets[i];
        if (s.inuse)
            continue;
        s = {};
        s.inuse = TRUE;
        strncopy_d2(s.name, socket_name, KOQFOURAE_NAME_SIZE, 0);
        s.socket = KOQFOURAE_NO_HANDLE;
        s.change = TRUE;
        s.ip_address = ip_address;
        s.device_index = device;
        s.comled_handle =
            _comled_register4(RM_KOQ_FOURAE, 0, 15000, ip_address, 0, device, __FILE__, __LINE__);
        return i;
    }
    return KOQFOURAE_MAX_SOCKET;
}

// Takes the device off one of the port's queues wherever it stands.
void queue_take_off(WORD user, QUEUE_START *queue, SDVIDX statdev_index, CRITICAL_SECTION *cs) {
    EnterCriticalSection(cs);
    queueSDV_lockw(user);
    MEMIDX at = 0xFFFF;
    if (serwalk_queue_find(user, queue, statdev_index, &at, false))
        unqueueSDV(user, nullptr, at, queue);
    queueSDV_unlockw(user);
    LeaveCriticalSection(cs);
}

void usage_error() {
    report_error(ERR_SOFTWARE, "socket usage error");
}

} // namespace

void koqfourae_slot_free(WORD slot) {
    if (koqfouraeporttop < KOQFOURAE_MAX_PORT)
        koqfouraeportfreelist[koqfouraeporttop++] = slot;
}

BOOL koqfourae_init() {
    free_list_reset(koqfouraeportfreelist, koqfouraeporttop);
    rws_init(&koqfourae_rws, "koqfourae", RLL_RWS_KOQFOURAE);
    for (WORD slot = 0; slot < KOQFOURAE_MAX_PORT; slot++) {
        KOQFOURAE_CTRL &p = koqfourae_ctrl[slot];
        char name[24];
        MySnprintf(name, sizeof name, "koqfouraeport%d", slot);
        porttask_record_init(p, name, RLL_RWS_KOQFOURAE_PORT);
        InitializeCriticalSection(&p.cs_changed_koq, 0);
        InitializeCriticalSection(&p.cs_evaluate, 0);
        p.task_state = TASK_RESET;
        p.changed_koq = p.evaluate_koq = {0xFFFF, 0xFFFF};
        p.startup_time = 10000;
        p.holdoff = 0;
        p.evaluation_request = FALSE;
        p.name[0] = 0;
        for (WORD &u : p.sdv_queue_user)
            u = MAX_SDV_QUEUE;
    }
    koqfourae_background_refresh = 1000;
    return TRUE;
}

BOOL koqfourae_setup(LPORT, DWORD device_address1, DWORD, WORD, WORD, const char *, WORD,
                     DEVIDX status_device_index, BOOL) {
    SDVIDX device = status_device_index;
    if (device_address1 == 0 || device_address1 == 0xFFFFFFFF) {
        report_error(ERR_WARNING, "Invalid IP address - setup ignored");
        return FALSE;
    }
    char socket_name[KOQFOURAE_NAME_SIZE + 1] = {};
    char port_name[KOQFOURAE_NAME_SIZE + 1] = {};
    statdev_name_extract(device, socket_name, sizeof socket_name, port_name, sizeof port_name,
                         "KOQFOURAE~");

    koqfourae_lockw();
    WORD slot = slot_find(port_name);
    if (slot == KOQFOURAE_MAX_PORT) {
        slot = slot_create(port_name, device);
        if (slot == KOQFOURAE_MAX_PORT) {
            // The device stays unbound: refuse it so the record is not taken as working.
            koqfourae_unlockw();
            report_error(ERR_WARNING, "Too many KOQFOURAE ports Installed ");
            return FALSE;
        }
    }
    KOQFOURAE_CTRL &p = koqfourae_ctrl[slot];

    koqfourae_port_lockw(slot);
    WORD socket_index = socket_find(slot, socket_name);
    if (socket_index == KOQFOURAE_MAX_SOCKET) {
        if (koqfourae_debug(1))
            dbg_printf("(new socket) ");
        socket_index = socket_create(slot, socket_name, device_address1, device);
        if (socket_index == KOQFOURAE_MAX_SOCKET) {
            koqfourae_port_unlockw(slot);
            koqfourae_unlockw();
            report_error(ERR_WARNING, "Too many KOQFOURAE sockets on one port ");
            return FALSE;
        }
    }
    KOQFOURAE_SOCKET &s = p.sockets[socket_index];

    WORD element = 0xFFFF;
    if (statdev_info_get(device, W_VALID, nullptr) != BOUND) {
        s.usage++;
        queueSDV_lockw(KOQFOURAE_QUEUE_USER);
        if (queueSDV_after(KOQFOURAE_QUEUE_USER, device, p.device_list.end, &p.device_list))
            element = p.device_list.end;
        queueSDV_unlockw(KOQFOURAE_QUEUE_USER);
    } else {
        WORD old_slot = statdev_info_get(device, W_SLOT, nullptr);
        WORD old_socket = statdev_info_get(device, W_SOCKET, nullptr);
        element = statdev_info_get(device, W_ELEMENT, nullptr);
        if (old_slot != slot || old_socket != socket_index) {
            if (old_slot != slot && old_slot < KOQFOURAE_MAX_PORT)
                koqfourae_port_lockw(old_slot);
            if (KOQFOURAE_SOCKET *old = koqfourae_socket(old_slot, old_socket)) {
                if (old->usage <= 0)
                    usage_error();
                if (--old->usage == 0)
                    old->change = TRUE;
            }
            if (++s.usage > MAX_SOCKET_USAGE)
                usage_error();
            if (old_slot != slot && old_slot < KOQFOURAE_MAX_PORT) {
                KOQFOURAE_CTRL &o = koqfourae_ctrl[old_slot];
                WORD ou = KOQFOURAE_QUEUE_USER;
                queueSDV_lockw(ou);
                unqueueSDV(ou, nullptr, element, &o.device_list);
                queueSDV_unlockw(ou);
                koqfourae_port_unlockw(old_slot);
                element = 0xFFFF;
                queueSDV_lockw(KOQFOURAE_QUEUE_USER);
                if (queueSDV_after(KOQFOURAE_QUEUE_USER, device, p.device_list.end, &p.device_list))
                    element = p.device_list.end;
                queueSDV_unlockw(KOQFOURAE_QUEUE_USER);
            }
        }
    }

    // Pairing: the first other device of the same id on the port shares this one's display.
    statdev_info_dw_set(device, DW_BUDDY, NO_BUDDY);
    WORD id = statdev_get_id(device);
    WORD user = KOQFOURAE_QUEUE_USER;
    queueSDV_lockw(user);
    for (MEMIDX at = p.device_list.start; at != 0xFFFF;) {
        SDVIDX other = NULL_SDVIDX;
        MEMIDX next = queueSDV_forward(user, &other, at);
        if (other != device && statdev_get_id(other) == id) {
            statdev_info_dw_set(device, DW_BUDDY, other);
            statdev_info_dw_set(other, DW_BUDDY, device);
            break;
        }
        if (next == at)
            break;
        at = next;
    }
    queueSDV_unlockw(user);

    statdev_info_set(device, W_ELEMENT, element);
    statdev_info_set(device, W_SOCKET, socket_index);
    statdev_info_set(device, W_SLOT, slot);
    statdev_info_set(device, W_VALID, BOUND);
    statdev_port_idx_register(device, slot);
    koqfourae_port_unlockw(slot);

    if (p.task_no == NULL_TASK)
        koqfourae_task_start(slot);
    koqfourae_unlockw();
    koqfourae_new_post(device);
    return TRUE;
}

BOOL koqfourae_remove(LPORT, DEVIDX status_device_index, BOOL) {
    SDVIDX device = status_device_index;
    koqfourae_lockw();
    WORD slot = statdev_info_get(device, W_SLOT, nullptr);
    if (statdev_info_get(device, W_VALID, nullptr) != BOUND || slot >= KOQFOURAE_MAX_PORT) {
        koqfourae_unlockw();
        return TRUE;
    }
    KOQFOURAE_CTRL &p = koqfourae_ctrl[slot];
    koqfourae_port_lockw(slot);
    WORD user = KOQFOURAE_QUEUE_USER;
    queueSDV_lockw(user);
    unqueueSDV(user, nullptr, statdev_info_get(device, W_ELEMENT, nullptr), &p.device_list);
    for (MEMIDX at = p.device_list.start; at != 0xFFFF;) {
        SDVIDX other = NULL_SDVIDX;
        MEMIDX next = queueSDV_forward(user, &other, at);
        if (statdev_info_dw_get(other, DW_BUDDY, nullptr) == device) {
            statdev_info_dw_set(other, DW_BUDDY, NO_BUDDY);
            break;
        }
        if (next == at)
            break;
        at = next;
    }
    queueSDV_unlockw(user);

    if (KOQFOURAE_SOCKET *s = koqfourae_socket(slot, statdev_info_get(device, W_SOCKET, nullptr))) {
        if (s->usage <= 0)
            usage_error();
        s->usage--;
        s->change = TRUE;
        if (s->usage <= 0) {
            koqfourae_uninstall(slot, s);
            *s = {};
        }
    }
    // A device gone from the port is not sent again, whatever queue it waits in: its index
    // may name another device soon.
    queue_take_off(KOQFOURAE_QUEUE_USER, &p.new_koq, device, &p.cs_new_koq);
    queue_take_off(KOQFOURAE_QUEUE_USER, &p.changed_koq, device, &p.cs_changed_koq);
    queue_take_off(KOQFOURAE_QUEUE_USER, &p.evaluate_koq, device, &p.cs_evaluate);
    koqfourae_port_unlockw(slot);

    statdev_info_set(device, W_SLOT, KOQFOURAE_MAX_PORT);
    statdev_info_set(device, W_ELEMENT, 0xFFFF);
    statdev_info_set(device, W_SOCKET, 0xFFFF);
    statdev_info_set(device, W_VALID, 0);
    statdev_info_dw_set(device, DW_BUDDY, NO_BUDDY);
    statdev_port_idx_register(device, 0xFFFF);
    koqfourae_unlockw();
    return TRUE;
}

// ---- Posts and requests ----

namespace {

// Whether the device stands in the queue; under the shared user's lock.
BOOL queue_holds(const QUEUE_START *queue, SDVIDX statdev_index) {
    return serwalk_queue_find(KOQFOURAE_QUEUE_USER, queue, statdev_index, nullptr, false);
}

} // namespace

BOOL koqfourae_queue_once(QUEUE_START *queue, SDVIDX statdev_index) {
    queueSDV_lockw(KOQFOURAE_QUEUE_USER);
    BOOL added = !queue_holds(queue, statdev_index) &&
                 queueSDV_after(KOQFOURAE_QUEUE_USER, statdev_index, queue->end, queue);
    queueSDV_unlockw(KOQFOURAE_QUEUE_USER);
    return added;
}

void koqfourae_change_post(SDVIDX statdev_index) {
    WORD slot = koqfourae_get_pport(statdev_index);
    if (slot >= KOQFOURAE_MAX_PORT)
        return;
    KOQFOURAE_CTRL &p = koqfourae_ctrl[slot];
    // A device still waiting in the new queue goes out there with the text it has when its
    // turn comes; queued as changed as well, the same packet would go out twice.
    EnterCriticalSection(&p.cs_new_koq);
    queueSDV_lockw(KOQFOURAE_QUEUE_USER);
    BOOL waiting_new = queue_holds(&p.new_koq, statdev_index);
    queueSDV_unlockw(KOQFOURAE_QUEUE_USER);
    LeaveCriticalSection(&p.cs_new_koq);
    EnterCriticalSection(&p.cs_changed_koq);
    if (!waiting_new)
        koqfourae_queue_once(&p.changed_koq, statdev_index);
    p.holdoff = static_cast<int16_t>(
        koqfourae_background_refresh <= 2001 ? 1000 : koqfourae_background_refresh / 2);
    LeaveCriticalSection(&p.cs_changed_koq);
    if (koqfourae_debug(4))
        dbg_printf("\nKOQFOURAE posting changed UMD sdv=%d id=%d ", statdev_index,
                   statdev_get_id(statdev_index));
    MAILBOX_DATA d = {};
    exec_mailbox_post(&d, &p.rdy);
}

void koqfourae_new_post(SDVIDX statdev_index) {
    WORD slot = koqfourae_get_pport(statdev_index);
    if (slot >= KOQFOURAE_MAX_PORT)
        return;
    KOQFOURAE_CTRL &p = koqfourae_ctrl[slot];
    EnterCriticalSection(&p.cs_new_koq);
    koqfourae_queue_once(&p.new_koq, statdev_index);
    LeaveCriticalSection(&p.cs_new_koq);
    if (koqfourae_debug(4))
        dbg_printf("\nposting new KOQFOURAE %d id %d", statdev_index,
                   statdev_get_id(statdev_index));
    MAILBOX_DATA d = {};
    exec_mailbox_post(&d, &p.rdy);
}

BOOL koqfourae_evaluation_request(UNIT_TYPE, SDTYPE, WORD port, SDVIDX statdev_index) {
    if (port >= KOQFOURAE_MAX_PORT)
        return TRUE;
    KOQFOURAE_CTRL &p = koqfourae_ctrl[port];
    if (p.task_no == NULL_TASK)
        return TRUE;
    if (p.task_state != TASK_NORMAL) {
        // Evaluated at the end of the port's next reset, so a display shows its text after
        // start-up and every reset rather than an empty one.
        EnterCriticalSection(&p.cs_evaluate);
        koqfourae_queue_once(&p.evaluate_koq, statdev_index);
        LeaveCriticalSection(&p.cs_evaluate);
        if (debug_flag[129])
            dbg_printf("\n%s-%d evaluation queued %s ", __FILE__, __LINE__,
                       "task_state != TASK_NORMAL");
        return TRUE;
    }
    DWORD index = statdev_index;
    exec_message_send(p.task_no, EXECMSG_DEVICE_UPDATE, &index, sizeof index);
    MAILBOX_DATA d = {};
    exec_mailbox_post(&d, &p.rdy);
    return TRUE;
}

void koqfourae_change_fnc(LPORT, UNIT_TYPE, MEMIDX) {
    for (KOQFOURAE_CTRL &p : koqfourae_ctrl) {
        if (p.task_no == NULL_TASK)
            continue;
        EnterCriticalSection(&p.cs_evaluate);
        p.evaluation_request = TRUE;
        LeaveCriticalSection(&p.cs_evaluate);
        MAILBOX_DATA d = {};
        exec_mailbox_post(&d, &p.rdy);
    }
}

void koqfourae_single_evaluate(WORD, SDVIDX statdev_index) {
    __tally_single(statdev_index, &koqfourae_unit, __FILE__, __LINE__);
}

void koqfourae_evaluate(WORD slot) {
    KOQFOURAE_CTRL &p = koqfourae_ctrl[slot];
    EnterCriticalSection(&p.cs_evaluate);
    p.evaluation_request = FALSE;
    LeaveCriticalSection(&p.cs_evaluate);
}

void koqfourae_evaluation_list_run(WORD slot) {
    KOQFOURAE_CTRL &p = koqfourae_ctrl[slot];
    WORD user = KOQFOURAE_QUEUE_USER;
    for (;;) {
        SDVIDX device = NULL_SDVIDX;
        EnterCriticalSection(&p.cs_evaluate);
        queueSDV_lockw(user);
        BOOL taken = p.evaluate_koq.start != 0xFFFF &&
                     unqueueSDV(user, &device, p.evaluate_koq.start, &p.evaluate_koq);
        queueSDV_unlockw(user);
        LeaveCriticalSection(&p.cs_evaluate);
        if (!taken)
            return;
        if (koqfourae_get_pport(device) == slot)
            koqfourae_single_evaluate(slot, device);
    }
}

// ---- Transmit path ----

namespace {

BOOL simulate_network() {
    return debug_flag[47];
}

void send_result(WORD slot, KOQFOURAE_SOCKET *s, BOOL ok, int tag) {
    KOQFOURAE_CTRL &p = koqfourae_ctrl[slot];
    if (ok) {
        comled_update(s->comled_handle, p.comled_timeout);
        return;
    }
    s->offline = TRUE;
    comled_update(s->comled_handle, 1);
    if (koqfourae_debug(0))
        dbg_printf("\nKOQFOURAE(%d): %s offline (%d) ", slot, TCPIPgetHostname(s->socket), tag);
    if (p.offline <= 0) {
        p.offline = 15000;
        exec_elapsed_time(&p.offline_gtick);
    }
}

void buffer_discard(KOQFOURAE_CTRL &p) {
    EnterCriticalSection(&p.cs_tx);
    p.tx_put = 0;
    LeaveCriticalSection(&p.cs_tx);
}

} // namespace

WORD koqfourae_buffer_write(WORD slot, const BYTE *buffer, WORD length) {
    if (length == 0 || simulate_network())
        return 0;
    return porttask_buffer_append(koqfourae_ctrl[slot], buffer, length,
                                  "KOQFOURAE tx buffer overflow !");
}

BOOL koqfourae_send3(WORD slot, WORD handle, WORD timeout) {
    KOQFOURAE_CTRL &p = koqfourae_ctrl[slot];
    EnterCriticalSection(&p.cs_tx);
    BOOL ok = TRUE;
    if (p.tx_put) {
        WORD size = static_cast<WORD>(p.tx_put);
        COMERR err = TCPIPSendBuffer(handle, p.txbuffer, &size, timeout);
        ok = err == COMERR_OK;
        if (!ok && koqfourae_debug(0))
            dbg_printf("\nKOQFOURAE(%d,%d): ipa=0x%08lx TxErr=0x%02x ", slot, handle,
                       static_cast<unsigned long>(TCPIPgetIPaddr(handle)),
                       static_cast<unsigned>(err));
    }
    LeaveCriticalSection(&p.cs_tx);
    return ok;
}

void koqfourae_send1(WORD slot, SDVIDX device, WORD timeout) {
    KOQFOURAE_SOCKET *s = koqfourae_socket(slot, statdev_info_get(device, W_SOCKET, nullptr));
    if (s && !s->offline) {
        if (s->socket == KOQFOURAE_NO_HANDLE) {
            if (koqfourae_debug(2))
                dbg_printf("\nKOQFOURAE(%d) sdv=%d NULL socket (2)", slot, device);
        } else {
            send_result(slot, s, koqfourae_send3(slot, s->socket, timeout), 3);
        }
    }
}

void koqfourae_send2(WORD slot, WORD timeout, BOOL check_offline) {
    for (KOQFOURAE_SOCKET &s : koqfourae_ctrl[slot].sockets) {
        if (!s.inuse || (check_offline && s.offline))
            continue;
        if (s.socket == KOQFOURAE_NO_HANDLE) {
            if (koqfourae_debug(2))
                dbg_printf("\nKOQFOURAE(%d) NULL socket (1) ", slot);
            break;
        }
        send_result(slot, &s, koqfourae_send3(slot, s.socket, timeout), 2);
    }
}

void koqfourae_send4(WORD slot, WORD socket_index, WORD timeout) {
    KOQFOURAE_SOCKET *s = koqfourae_socket(slot, socket_index);
    if (s && !s->offline && s->socket != KOQFOURAE_NO_HANDLE)
        send_result(slot, s, koqfourae_send3(slot, s->socket, timeout), 1);
    buffer_discard(koqfourae_ctrl[slot]);
}

void koqfourae_send(WORD slot, SDVIDX device, WORD timeout, BOOL check_offline) {
    if (simulate_network()) {
        if (koqfourae_debug(0))
            dbg_printf("\nKOQFOURAE[%d] TX!", slot);
    } else if (device == NULL_SDVIDX || (device & 0xFFF) == 0xFFF) {
        koqfourae_send2(slot, timeout, check_offline);
    } else {
        koqfourae_send1(slot, device, timeout);
    }
    buffer_discard(koqfourae_ctrl[slot]);
}

BOOL koqfourae_install(WORD slot, KOQFOURAE_SOCKET *s) {
    if (simulate_network()) {
        s->socket = 2;
        return TRUE;
    }
    s->socket = porttask_connect(s->ip_address, koqfourae_ctrl[slot].ip_port, KOQFOURAE_NO_HANDLE);
    return s->socket != KOQFOURAE_NO_HANDLE;
}

void koqfourae_close(WORD, KOQFOURAE_SOCKET *s) {
    // A simulated handle is no handle of the TCP layer's.
    if (s->socket != KOQFOURAE_NO_HANDLE && !simulate_network())
        TCPIPUninstall(s->socket);
    s->socket = KOQFOURAE_NO_HANDLE;
}

void koqfourae_uninstall(WORD slot, KOQFOURAE_SOCKET *s) {
    if (s->comled_handle != NULL_COMLED_HANDLE && s->usage <= 0) {
        comled_unregister(s->comled_handle);
        s->comled_handle = NULL_COMLED_HANDLE;
    }
    koqfourae_close(slot, s);
}

void koqfourae_message_output(WORD slot, SDVIDX device) {
    // The device and the one sharing its display, read under their record locks.
    char own[STATDEV_TEXT_SIZE] = {};
    char other[STATDEV_TEXT_SIZE] = {};
    WORD id = 0, section = 0, other_section = 0;
    SDVIDX buddy = statdev_info_dw_get(device, DW_BUDDY, nullptr);
    {
        statdev_lockr sdv(device);
        if (!sdv)
            return;
        id = sdv->id;
        section = sdv->section;
        strncopy_d2(own, sdv->text[1], STATDEV_TEXT_SIZE - 1, 0);
    }
    BOOL paired = FALSE;
    if (buddy != NO_BUDDY && (buddy & 0xFFF) != 0xFFF && buddy != device &&
        sdvalloc_device_in_use(buddy) && koqfourae_get_pport(buddy) == slot) {
        statdev_lockr sdv(buddy);
        if (sdv && sdv->id == id) {
            paired = TRUE;
            other_section = sdv->section;
            strncopy_d2(other, sdv->text[1], STATDEV_TEXT_SIZE - 1, 0);
        }
    }
    // A device that reads a router not yet read since a takeover keeps what its display
    // showed, and so does the device sharing its packet.
    if (writer_send_held(device, paired ? buddy : NULL_SDVIDX))
        return;
    BYTE packet[KOQFOURAE_PACKET_SIZE];
    WORD length;
    if (!paired)
        length = koqfourae_display_form(id, section == 1 ? own : nullptr,
                                        section == 1 ? nullptr : own, packet);
    else if (section <= other_section)
        length = koqfourae_display_form(id, own, other, packet);
    else
        length = koqfourae_display_form(id, other, own, packet);
    if (koqfourae_buffer_write(slot, packet, length) || simulate_network())
        koqfourae_send(slot, device, 1000, FALSE);
    koqfourae_ctrl[slot].last_sent = device;
}

// ---- Binding into the device-model table and the dispatch ----

void koqfourae_bind() {
    COMM_HANDLERS h = device_row_handlers(koqfourae_init, koqfourae_setup, koqfourae_remove,
                                          koqfourae_change_fnc);
    comm_model_driver_register(RM_KOQ_FOURAE, h);
    STATDEV_TYPE_ENTRIES e = {};
    e.evaluation_request = [](UNIT_TYPE unit_type, SDTYPE type, PPORT, WORD port_idx,
                              SDVIDX statdev_index, const char *, int) {
        return koqfourae_evaluation_request(unit_type, type, port_idx, statdev_index);
    };
    e.change_post = [](SDVIDX statdev_index, WORD, const char *, int) {
        koqfourae_change_post(statdev_index);
    };
    statdev_type_entries_register(SD_KOQ_FOURAE, &e);
}

WORD koqfourae_task_no(WORD slot) {
    return slot < KOQFOURAE_MAX_PORT ? static_cast<WORD>(koqfourae_ctrl[slot].task_no)
                                     : static_cast<WORD>(NULL_TASK);
}

void koqfourae_port_name(WORD slot, char *name, WORD size) {
    if (!size)
        return;
    name[0] = 0;
    if (slot >= KOQFOURAE_MAX_PORT)
        return;
    koqfourae_lockw();
    if (koqfourae_ctrl[slot].inuse)
        strncopy_d2(name, koqfourae_ctrl[slot].name, size - 1, 0);
    koqfourae_unlockw();
}
