// The Sierra Ponderosa serial reader: the "*"/"**" ... "!!" frame receiver, the "X", "V" and
// "Y" reply parsers into the router model, the request slots ("O", "U4") and the "X" takes;
// and the Sigma row's refusing stubs. The port record, task loop and options are the serial
// core's.
#include "readers/pesa/sierraa.h"
#include "readers/readtake.h"

#include <cctype>
#include <cstring>

#include "exec/report.h"
#include "log/logger.h"
#include "readers/handlers.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/roc.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "util/snprintf.h"
#include "util/strings.h"

PESA_PORT sierra_port_ctrl[PESA_MAX_PORT];
PESA_SETTINGS sierraa_settings = {ROCC_RETAKE, 5000, 1000, 500, 1000, TRUE, TRUE, 0, FALSE};

namespace {

constexpr int TX_CYCLE = 5;

enum SMRS : int { SMRS_PFX, SMRS_OP, SMRS_IP, SMRS_LVL, SMRS_ERR };

WORD sierra_port_by_logical_port[PESA_LPORTS];
WORD sierraprtfreelist[PESA_MAX_PORT];
WORD sierraprttop = 0;
BOOL sierra_made = FALSE;

BOOL blank_or_end(char c) {
    return c == ' ' || c == '\r' || c == '\n';
}

DWORD add_digit(DWORD value, char c) {
    value = value * 10 + static_cast<DWORD>(c - '0');
    return value > 0xFFFF ? 0x10000 : value;
}

BOOL send_text(PESA_PORT *p, const char *text) {
    return pesaser_tx_write(p, text, static_cast<WORD>(strlen(text)));
}

// One reported crosspoint into the router model; unknown outputs are never created.
void sierraa_status_update2(PESA_PORT *p, DWORD out, DWORD in, DWORD level) {
    if (out > 0xFFFF || in > 0xFFFF || level > 0xFFFF)
        return;
    char output_name[32], input_name[32];
    MySnprintf(output_name, sizeof output_name, "%03u[%u]", static_cast<unsigned>(out),
               static_cast<unsigned>(level));
    MySnprintf(input_name, sizeof input_name, "%03u[%u]", static_cast<unsigned>(in),
               static_cast<unsigned>(level));
    if (pesaser_debug_on(p, 1))
        dbg_printf("\nPSA[%d] rtrupd2: %s-%s ", p->logical_port, output_name, input_name);
    MEMIDX router = p->device_index;
    ROUTER_KEPT output = reader_output_kept(router, output_name, NT_SECONDARY);
    if (output.index == NULL_MEMIDX) {
        if (pesaser_debug_on(p, 1))
            dbg_printf("(o/p not found)");
        return;
    }
    create_router_input(router, input_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    router_control_output_update(p->logical_port, router, output, 1, input_name,
                                 load_acquire(&sierraa_settings.take_mode),
                                 load_acquire(&sierraa_settings.take_timeout), p->take_event);
    reader_output_kept_word_set({output.index, output.serial}, PESA_INFO_LEVELS, 0);
    if (pesaser_debug_on(p, 1))
        dbg_printf("(updated)");
}

// Each reply parser reads the rest of the frame. The numbers start again at each reply letter,
// so that a second reply in one frame is not read as the first one's digits.
void sierra_process_x(PESA_PORT *p, const char *text, size_t length) {
    SMRS state = SMRS_PFX;
    DWORD out = 0, in = 0, level = 0;
    BOOL level_read = FALSE;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        BOOL digit = isdigit(static_cast<unsigned char>(c));
        switch (state) {
        case SMRS_PFX:
        case SMRS_ERR:
            if (c == 'X') {
                state = SMRS_OP;
                out = in = level = 0;
                level_read = FALSE;
            }
            break;
        case SMRS_OP:
            state = digit ? SMRS_OP : c == ',' ? SMRS_IP : SMRS_ERR;
            if (digit)
                out = add_digit(out, c);
            break;
        case SMRS_IP:
            state = digit ? SMRS_IP : c == ',' ? SMRS_LVL : SMRS_ERR;
            if (digit)
                in = add_digit(in, c);
            break;
        case SMRS_LVL:
            if (digit) {
                level = add_digit(level, c);
                level_read = TRUE;
            } else if (blank_or_end(c)) {
                // A level ended by CR and LF is one report, not a second one at level 0.
                if (level_read) {
                    sierraa_status_update2(p, out, in, level);
                    comled_update(p->comled_handle, PESA_LINK_MS);
                }
                level = 0;
                level_read = FALSE;
            } else {
                state = SMRS_ERR;
            }
            break;
        }
    }
}

void sierra_process_v(PESA_PORT *p, const char *text, size_t length) {
    SMRS state = SMRS_PFX;
    DWORD out = 0, in = 0, level = 1;
    BOOL in_read = FALSE, reported = FALSE;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        BOOL digit = isdigit(static_cast<unsigned char>(c));
        switch (state) {
        case SMRS_PFX:
        case SMRS_ERR:
            if (c == 'V') {
                state = SMRS_OP;
                out = in = 0;
                level = 1;
                in_read = FALSE;
            }
            break;
        case SMRS_OP:
            state = digit ? SMRS_OP : c == ',' ? SMRS_IP : SMRS_ERR;
            if (digit)
                out = add_digit(out, c);
            break;
        case SMRS_IP:
            if (digit) {
                in = add_digit(in, c);
                in_read = TRUE;
            } else if (c == ',' || blank_or_end(c)) {
                if (in_read) {
                    sierraa_status_update2(p, out, in, level);
                    reported = TRUE;
                }
                in = 0;
                in_read = FALSE;
                level++;
                if (c != ',')
                    state = SMRS_PFX;
            } else {
                state = SMRS_ERR;
            }
            break;
        default:
            break;
        }
    }
    if (reported)
        comled_update(p->comled_handle, PESA_LINK_MS);
}

void sierra_process_y(PESA_PORT *p, const char *text, size_t length) {
    SMRS state = SMRS_PFX;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        BOOL digit = isdigit(static_cast<unsigned char>(c));
        switch (state) {
        case SMRS_PFX:
        case SMRS_ERR:
            if (c == 'Y')
                state = SMRS_OP;
            break;
        case SMRS_OP:
            state = digit ? SMRS_OP : c == ',' ? SMRS_IP : SMRS_ERR;
            break;
        case SMRS_IP:
            if (!digit)
                comled_update(p->comled_handle, PESA_LINK_MS);
            break;
        default:
            break;
        }
    }
}

DWORD wait_ms(const PESA_PORT *) {
    return 100;
}

void request_output(PESA_PORT *p, WORD number) {
    char text[24];
    MySnprintf(text, sizeof text, "** O%d !!", number);
    send_text(p, text);
}

BOOL sierra_row_remove(LPORT, DEVIDX, BOOL) {
    return FALSE;
}

void sigmaa_register(PPORT, WORD, BOOL, COMM_INIT_FNC) {}

} // namespace

const PESA_FAMILY sierraa_family = {
    "SIERRA",
    "SIERRA:",
    "SIERRA-",
    "sierra",
    "attempt to assign multiple sierra routers on one port",
    "sierra bus non-numeric or missing level",
    "No dest defined on SIERRA port",
    "\nSIERRA version 1 ",
    FALSE,
    FALSE,
    &sierraa_settings,
    sierra_port_ctrl,
    sierra_port_by_logical_port,
    sierraprtfreelist,
    &sierraprttop,
    sierraa_task,
    sierraa_interrupt,
    sierraa_paramset_fnc,
    sierraa_rx_byte,
    sierraa_decode,
    nullptr,
    sierraa_request_check,
    nullptr,
    wait_ms,
};

int sierraa_rx_byte(PESA_PORT *p, BYTE b) {
    switch (p->_rx_state) {
    case SRXS_IDLE:
    case SRXS_ERROR:
        p->_rx_state = b == '*' ? SRXS_MSGHDR1 : SRXS_ERROR;
        return -1;
    case SRXS_MSGHDR1:
    case SRXS_MSGHDR2:
        if (b == ' ')
            return -1;
        if (b == '*') {
            p->_rx_state = p->_rx_state == SRXS_MSGHDR1 ? SRXS_MSGHDR2 : SRXS_ERROR;
            return -1;
        }
        if (!pesaser_rx_claim(p, MSG_UNKNOWN)) {
            p->_rx_state = SRXS_IDLE;
            return -1;
        }
        p->rx_buf[p->_rx_put1].buffer[p->_rx_upcount++] = b;
        p->_rx_state = SRXS_DATA;
        return -1;
    case SRXS_DATA:
        if (b == '!') {
            p->_rx_state = SRXS_MSGFTR1;
            return -1;
        }
        if (p->_rx_upcount >= PESA_MAX_RX_BYTE) {
            __atomic_fetch_add(&p->rx_overlong, 1, __ATOMIC_RELAXED);
            pesaser_rx_drop(p);
            p->_rx_state = SRXS_ERROR;
            return -1;
        }
        p->rx_buf[p->_rx_put1].buffer[p->_rx_upcount++] = b;
        return -1;
    case SRXS_MSGFTR1:
        if (b != '!') {
            pesaser_rx_drop(p);
            p->_rx_state = SRXS_ERROR;
            return -1;
        }
        pesaser_rx_finish(p, static_cast<int16_t>(p->_rx_upcount));
        p->_rx_state = SRXS_MSGFTR2;
        return 0;
    case SRXS_MSGFTR2:
        if (b != '!')
            p->_rx_state = SRXS_ERROR;
        return -1;
    default:
        p->_rx_state = SRXS_IDLE;
        return -1;
    }
}

void sierraa_decode(PESA_PORT *p, const PESA_RXBUFFER &frame) {
    const char *text = reinterpret_cast<const char *>(frame.buffer);
    size_t length = static_cast<size_t>(frame.bytecount);
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (c == 'O') {
            if (length - i >= 2 && text[i + 1] == 'K')
                dbg_printf("\nSierra: OK found=%d ", 1);
            return;
        }
        if (c == 'X') {
            sierra_process_x(p, text + i, length - i);
            return;
        }
        if (c == 'V') {
            sierra_process_v(p, text + i, length - i);
            return;
        }
        if (c == 'Y') {
            sierra_process_y(p, text + i, length - i);
            return;
        }
        // Blanks, line ends and any byte that starts no reply are passed over one by one.
    }
}

void sierraa_request_check(PESA_PORT *p) {
    BOOL fast = load_acquire(&sierraa_settings.fast_req) && pesaser_new_bus_waiting(p);
    p->_tx_timer += pesaser_pacing(p);
    if (p->_tx_timer < static_cast<int32_t>(load_acquire(&sierraa_settings.tx_time)) && !fast)
        return;
    p->_tx_timer = 0;
    MEMIDX queued = pesaser_new_bus_take(p);
    WORD number = 0, level = 0;
    if (queued != NULL_MEMIDX) {
        char name[IO_NAME_SIZE] = "";
        WORD n = get_router_output_name(p->device_index, name, sizeof name, NT_SECONDARY, queued);
        if (pesaser_debug_on(p, 1))
            dbg_printf("\nSIERRA output %d unqueued from new bus queue (1) ", queued);
        if (n && isdigit(static_cast<unsigned char>(name[0]))) {
            request_output(p, n_atoi(name, 4));
            if (pesaser_debug_on(p, 1))
                dbg_printf("\nSIERRA output %d requested ", queued);
        } else if (pesaser_debug_on(p, 1)) {
            dbg_printf("\nSIERRA output %d request - name format error 4", queued);
        }
    } else if (p->_tx_cycle % TX_CYCLE == 0) {
        send_text(p, "** U4 !!");
    } else if (pesaser_next_refresh_bus(p, &number, &level)) {
        request_output(p, number);
    }
    p->_tx_cycle++;
}

void sierraa_take_event(WORD, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *, int) {
    PESA_PORT *p = pesaser_port_of(&sierraa_family, lport);
    if (!p || p->device_index != router) {
        printf("\nPSA[%d] take execute failed: port not set up", lport);
        return;
    }
    if (count == 0 || !inputs)
        return;
    WORD number = 0, level = 0, levels = 0, source = 0;
    if (!pesaser_output_number(p, output, &number, &level, &levels) ||
        !get_router_numeric_input_and_level(router, inputs[0], NT_SECONDARY, &source, nullptr))
        return;
    char text[40];
    MySnprintf(text, sizeof text, "** X%d,%d,%d !!", number, source, level);
    __atomic_store_n(&p->_tx_take_timeout, PESA_TAKE_MS, __ATOMIC_RELEASE);
    send_text(p, text);
}

BOOL sierraa_init() {
    if (sierra_made)
        return TRUE;
    sierra_made = TRUE;
    return pesaser_init(&sierraa_family);
}

BOOL sierraa_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *format, WORD,
                   DEVIDX router, BOOL first_device) {
    return pesaser_setup(&sierraa_family, logical_port, format, static_cast<MEMIDX>(router),
                         first_device, RM_SIERRAA, sierraa_take_event);
}

BOOL sierraa_remove(LPORT logical_port, DEVIDX router, BOOL) {
    return pesaser_remove(&sierraa_family, logical_port, static_cast<MEMIDX>(router), RM_SIERRAA);
}

BOOL sierraa_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX output, WORD event) {
    return pesaser_init_fnc(&sierraa_family, physical_port, router, output, event, RM_SIERRAA);
}

void sierraa_interrupt(WORD logical_port, WORD type, void *) {
    pesaser_interrupt(&sierraa_family, logical_port, type);
}

void sierraa_paramset_fnc(LPORT logical_port, const char *text) {
    pesaser_paramset(&sierraa_family, logical_port, text);
}

DWORD sierraa_task(USER_PTR arg) {
    return pesaser_task(&sierraa_family, arg);
}

BOOL sigmaa_setup(LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX, BOOL) {
    return FALSE;
}

BOOL sierraa_register() {
    COMM_HANDLERS h =
        reader_handlers(sierraa_init, sierraa_setup, sierraa_remove, sierraa_init_fnc);
    COMM_HANDLERS sigma = {};
    sigma.init = null_init;
    sigma.setup = sigmaa_setup;
    sigma.remove = sierra_row_remove;
    sigma.register_port = sigmaa_register;
    sigma.lock = null_prelock;
    sigma.init_fnc = null_init_fnc;
    sigma.remote_setup = null_remote_setup_fnc;
    sigma.take = null_take_fnc;
    sigma.update = null_update_fnc;
    return comm_model_driver_register(RM_SIERRAA, h) &&
           comm_model_driver_register(RM_SIGMAA, sigma);
}
