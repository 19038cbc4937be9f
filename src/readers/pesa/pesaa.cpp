// The PESA serial reader (Lynx and 3500 rows): the receiver of status replies, change replies
// and take replies, their decoding into the router model, the request slots ("URD", "UD1",
// "Y") and the "H" takes. The port record, task loop and options are the serial core's.
#include "readers/pesa/pesaa.h"

#include <cctype>
#include <cstring>

#include "exec/report.h"
#include "log/logger.h"
#include "readers/handlers.h"
#include "readers/readtake.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/roc.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "util/snprintf.h"
#include "util/strings.h"

PESA_PORT pesa_port_ctrl[PESA_MAX_PORT];
PESA_SETTINGS pesaa_settings = {ROCC_RETAKE, 5000, 1000, 500, 1000, TRUE, TRUE, 0, FALSE};

namespace {

constexpr WORD MAX_LEVELS = 32;
constexpr int32_t LINK_UP_MAX = 19999;
const char NUMBER_CHARS[] = "0123456789ABCDEFGHIJ";

WORD pesa_port_by_logical_port[PESA_LPORTS];
WORD pesaprtfreelist[PESA_MAX_PORT];
WORD pesaprttop = 0;

BOOL is_line_end(BYTE b) {
    return b == '\r' || b == '\n';
}

int32_t link_ms() {
    return static_cast<int32_t>(load_acquire(&pesaa_settings.tx_time)) * 3 + 3000;
}

// A router number as the wire writes it: three digits, or a letter and two digits from 1000.
BOOL wire_number(char *text, size_t size, WORD n) {
    if (n < 1000)
        MySnprintf(text, size, "%03d", n);
    else if (n < 2000)
        MySnprintf(text, size, "%c%02d", 'A' + (n - 1000) / 100, n % 100);
    else
        return FALSE;
    return TRUE;
}

// The wire's three characters of a number as its name: digits as they are, a leading letter
// written out in full (A05 is 1005).
void wire_name(char *name, size_t size, const char *chars, WORD level) {
    if (isdigit(static_cast<unsigned char>(chars[0])))
        MySnprintf(name, size, "%.3s[%d]", chars, level);
    else
        MySnprintf(name, size, "%d%c%c[%d]", chars[0] - 55, chars[1], chars[2], level);
}

BOOL send_text(PESA_PORT *p, const char *text) {
    return pesaser_tx_write(p, text, static_cast<WORD>(strlen(text)));
}

// The output as kept at its look-up: the take and the level count leave a record made at its
// index meanwhile alone.
void apply(PESA_PORT *p, ROUTER_KEPT output, const char *input_name, WORD levels) {
    MEMIDX router = p->device_index;
    create_router_input(router, input_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    router_control_output_update(p->logical_port, router, output, 1, input_name,
                                 load_acquire(&pesaa_settings.take_mode),
                                 load_acquire(&pesaa_settings.take_timeout), p->take_event);
    reader_output_kept_word_set({output.index, output.serial}, PESA_INFO_LEVELS, levels);
}

// One level of a status reply: output and input as their three wire characters.
void pesaa_status_update(PESA_PORT *p, const char *out, const char *in, WORD level, WORD levels) {
    if (!strnstr(NUMBER_CHARS, out, 3)) {
        if (pesaser_debug_on(p, 0))
            dbg_printf("\nPSA[%d] - invalid output number received ", p->logical_port);
        return;
    }
    if (!strnstr(NUMBER_CHARS, in, 3)) {
        if (pesaser_debug_on(p, 0))
            dbg_printf("\nPSA[%d] - invalid input number received ", p->logical_port);
        return;
    }
    char output_name[32], input_name[32];
    wire_name(output_name, sizeof output_name, out, static_cast<WORD>(level + 1));
    wire_name(input_name, sizeof input_name, in, static_cast<WORD>(level + 1));
    if (pesaser_debug_on(p, 8))
        dbg_printf("\nPSA[%d] rtrupd1: %s-%s ", p->logical_port, output_name, input_name);
    ROUTER_KEPT output = reader_output_kept(p->device_index, output_name, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return;
    apply(p, output, input_name, levels);
    pesaser_new_bus_forget(p, output);
}

// One level of a change reply.
void pesaa_status_update2(PESA_PORT *p, DWORD out, DWORD in, WORD level, WORD levels) {
    char output_name[32], input_name[32];
    MySnprintf(output_name, sizeof output_name, "%03u[%d]", static_cast<unsigned>(out), level + 1);
    MySnprintf(input_name, sizeof input_name, "%03u[%d]", static_cast<unsigned>(in), level + 1);
    if (pesaser_debug_on(p, 1))
        dbg_printf("\nPSA[%d] rtrupd2: %s-%s ", p->logical_port, output_name, input_name);
    MEMIDX output = find_router_output(p->device_index, output_name,
                                       load_acquire(&pesaa_settings.create_all_outputs), FALSE);
    if (output == NULL_MEMIDX) {
        if (pesaser_debug_on(p, 1))
            dbg_printf("(o/p not found)");
        return;
    }
    apply(p, router_output_kept(output), input_name, levels);
}

void status_reply(PESA_PORT *p, const PESA_RXBUFFER &frame) {
    if (frame.bytecount <= 3 || frame.bytecount > 116)
        return;
    int data = frame.bytecount - 1;
    WORD levels = 0;
    for (WORD n = 1; n <= MAX_LEVELS && !levels; n++)
        if (data == 3 + 3 * n + (n + 1) / 2)
            levels = n;
    if (!levels)
        return;
    const char *text = reinterpret_cast<const char *>(frame.buffer);
    int first = 3 + (levels + 1) / 2;
    for (WORD l = 0; l < levels; l++) {
        pesaa_status_update(p, text, text + first + 3 * l, l, levels);
        comled_update(p->comled_handle, link_ms());
    }
}

// The groups "(" output "," text "," fields ")" of a change reply. A group is applied once it
// is whole; a malformed one stops the rest of the frame, a group of more than 32 inputs is
// dropped whole.
void change_reply(PESA_PORT *p, const PESA_RXBUFFER &frame) {
    const char *text = reinterpret_cast<const char *>(frame.buffer);
    int end = frame.bytecount - 1; // the CR stored in place of the checksum
    int i = 0;
    while (i < end) {
        if (text[i++] != '(') {
            if (pesaser_debug_on(p, 1))
                dbg_printf("(err=%d,%c)", 1, text[i - 1]);
            return;
        }
        DWORD output = 0;
        int digits = 0;
        while (i < end && isdigit(static_cast<unsigned char>(text[i]))) {
            output = output * 10 + static_cast<DWORD>(text[i++] - '0');
            if (output > 0xFFFF)
                output = 0x10000;
            digits++;
        }
        if (i >= end || text[i] != ',' || digits == 0) {
            if (pesaser_debug_on(p, 1))
                dbg_printf("(err=%d,%c)", 2, i < end ? text[i] : ' ');
            return;
        }
        i++;
        while (i < end && text[i] != ',')
            i++;
        if (i >= end) {
            if (pesaser_debug_on(p, 1))
                dbg_printf("(err=%d,f=%d)", 3, 0);
            return;
        }
        i++;
        DWORD inputs[MAX_LEVELS] = {};
        int field = 0;
        DWORD value = 0;
        BOOL too_many = FALSE, closed = FALSE;
        while (i < end && !closed) {
            char c = text[i++];
            if (c == ',' || c == ')') {
                if (field % 2 == 0) {
                    if (field / 2 < MAX_LEVELS)
                        inputs[field / 2] = value;
                    else
                        too_many = TRUE;
                }
                value = 0;
                field++;
                closed = c == ')';
            } else if (field % 2 == 0 && isdigit(static_cast<unsigned char>(c))) {
                value = value * 10 + static_cast<DWORD>(c - '0');
                if (value > 0xFFFF)
                    value = 0x10000;
            } else if (field % 2 == 1 && isalpha(static_cast<unsigned char>(c))) {
            } else {
                if (pesaser_debug_on(p, 1))
                    dbg_printf("(err=%d,%c)", 4, c);
                return;
            }
        }
        if (!closed) {
            if (pesaser_debug_on(p, 1))
                dbg_printf("(err=%d,f=%d)", 5, field);
            return;
        }
        if (too_many) {
            report_error(ERR_WARNING, "PESA change group of more than 32 inputs dropped");
            continue;
        }
        WORD levels = static_cast<WORD>(field / 2);
        for (WORD l = 0; l < levels; l++) {
            if (inputs[l] == 0 || output > 0xFFFF || inputs[l] > 0xFFFF)
                continue;
            pesaa_status_update2(p, output, inputs[l], l, levels);
            comled_update(p->comled_handle, link_ms());
        }
    }
}

void after_frames(PESA_PORT *p, int32_t elapsed) {
    if (!load_acquire(&p->use_ud1))
        return;
    p->rx_timeout += elapsed;
    int32_t limit = static_cast<int32_t>(load_acquire(&pesaa_settings.tx_time)) * 3 + 20000;
    if (p->rx_timeout >= limit) {
        p->reset = TRUE;
        p->rx_timeout = 20000;
        if (pesaser_debug_on(p, 1))
            dbg_printf("\nPSA[%d] rxtmo: tmo=%ld elapsed=%ld ", p->logical_port,
                       static_cast<long>(limit), static_cast<long>(elapsed));
    }
}

void task_start(PESA_PORT *p) {
    p->reset = TRUE;
}

DWORD wait_ms(const PESA_PORT *p) {
    return load_acquire(&p->use_ud1) ? 100 : 250;
}

void request_status(PESA_PORT *p, WORD number, int32_t response_ms) {
    char digits[8], text[16];
    if (!wire_number(digits, sizeof digits, number)) {
        report_error(ERR_WARNING, "PESA output number beyond 1999: not requested");
        return;
    }
    MySnprintf(text, sizeof text, "Y%s", digits);
    send_text(p, text);
    p->_rsp_timer = response_ms;
}

void take_event(WORD, WORD lport, MEMIDX router, MEMIDX output, WORD count, const MEMIDX *inputs) {
    PESA_PORT *p = pesaser_port_of(&pesaa_family, lport);
    if (!p || p->device_index != router) {
        printf("\nPSA[%d] take execute failed: port not set up", lport);
        return;
    }
    pesaa_take_execute(p, output, count, inputs);
}

BOOL lynx_init_fnc(PPORT pport, MEMIDX router, MEMIDX output, WORD event) {
    return pesaa_init_fnc(pport, router, output, event, RM_PESALYNXA);
}
BOOL p3500_init_fnc(PPORT pport, MEMIDX router, MEMIDX output, WORD event) {
    return pesaa_init_fnc(pport, router, output, event, RM_PESA3500A);
}
BOOL lynx_setup(LPORT lport, DWORD, DWORD, WORD, WORD, const char *format, WORD, DEVIDX router,
                BOOL first) {
    return pesaa_setup(lport, format, router, first, RM_PESALYNXA);
}
BOOL p3500_setup(LPORT lport, DWORD, DWORD, WORD, WORD, const char *format, WORD, DEVIDX router,
                 BOOL first) {
    return pesaa_setup(lport, format, router, first, RM_PESA3500A);
}
BOOL lynx_remove(LPORT lport, DEVIDX router, BOOL) {
    return pesaa_remove(lport, router, RM_PESALYNXA);
}
BOOL p3500_remove(LPORT lport, DEVIDX router, BOOL) {
    return pesaa_remove(lport, router, RM_PESA3500A);
}

BOOL row_register(WORD model, COMM_INIT_HDLR init, COMM_SETUP_HDLR setup, COMM_REMOVE_HDLR remove,
                  COMM_INIT_FNC init_fnc) {
    COMM_HANDLERS h = reader_handlers(init, setup, remove, init_fnc);
    // No changeover handler: the row takes no change slot.
    h.change = nullptr;
    return comm_model_driver_register(model, h);
}

BOOL pesa_made = FALSE;

} // namespace

const PESA_FAMILY pesaa_family = {
    "PESA",
    "PESA:",
    "PESA-",
    "Pesa",
    "attempt to assign multiple Pesa routers on one port",
    "Pesa bus non-numeric or missing level",
    "No dest defined on PESA port",
    "\nPESA version 8 ",
    TRUE,
    TRUE,
    &pesaa_settings,
    pesa_port_ctrl,
    pesa_port_by_logical_port,
    pesaprtfreelist,
    &pesaprttop,
    pesaa_task,
    pesaa_interrupt,
    pesaa_paramset_fnc,
    pesaa_rx_byte,
    pesaa_decode,
    after_frames,
    pesaa_request_check,
    task_start,
    wait_ms,
};

int pesaa_rx_byte(PESA_PORT *p, BYTE b) {
    switch (p->_rx_state) {
    case PRXS_IDLE:
        if (is_line_end(b))
            return -1;
        if (b == '*') {
            p->_rx_checksum = 0x2A;
            p->_rx_state = PRXS_UD1HEADER1;
            return -1;
        }
        if (__atomic_load_n(&p->_tx_take_timeout, __ATOMIC_ACQUIRE) > 0) {
            if (b == 'G' || b == 'L' || b == 'E') {
                __atomic_store_n(&p->_tx_take_timeout, 0, __ATOMIC_RELEASE);
                return b == 'E' ? 1 : 0;
            }
            if (b == 'N')
                return 2;
            p->_rx_state = PRXS_ERROR;
            return -1;
        }
        if (isdigit(b) || (toupper(b) >= 'A' && toupper(b) <= 'J')) {
            if (!pesaser_rx_claim(p, P1ESTATUS))
                return -1;
            p->_rx_checksum = 0;
            p->_rx_state = PRXS_RECEIVE_STATUS;
            return pesaa_rx_byte(p, b);
        }
        if (b != 'E' && b != 'N')
            p->_rx_state = PRXS_ERROR;
        return -1;
    case PRXS_ERROR:
        if (is_line_end(b))
            p->_rx_state = PRXS_IDLE;
        return -1;
    case PRXS_RECEIVE_STATUS: {
        PESA_RXBUFFER &slot = p->rx_buf[p->_rx_put1];
        if (p->_rx_upcount >= PESA_MAX_RX_BYTE) {
            __atomic_fetch_add(&p->rx_overlong, 1, __ATOMIC_RELAXED);
            pesaser_rx_drop(p);
            p->_rx_state = PRXS_ERROR;
            return -1;
        }
        if (!is_line_end(b)) {
            slot.buffer[p->_rx_upcount++] = b;
            if (p->_rx_upcount >= 3)
                p->_rx_checksum =
                    static_cast<BYTE>(p->_rx_checksum + slot.buffer[p->_rx_upcount - 3]);
            return -1;
        }
        int n = p->_rx_upcount;
        if (n == 2) {
            pesaser_rx_drop(p);
            p->_rx_state = PRXS_IDLE;
            return -1;
        }
        if (n < 2) {
            pesaser_rx_drop(p);
            p->_rx_state = PRXS_ERROR;
            return -1;
        }
        BYTE want =
            static_cast<BYTE>((slot.buffer[n - 2] - 0x30) * 16 + (slot.buffer[n - 1] - 0x30));
        if (want != p->_rx_checksum) {
            pesaser_rx_drop(p);
            p->_rx_state = PRXS_ERROR;
            return -1;
        }
        slot.buffer[n - 2] = '\r';
        pesaser_rx_finish(p, static_cast<int16_t>(n - 1));
        p->_rx_state = PRXS_IDLE;
        return 3;
    }
    case PRXS_UD1HEADER1:
        p->_rx_checksum = static_cast<BYTE>(p->_rx_checksum + b);
        if (b == 'D')
            p->_rx_state = PRXS_UD1HEADER2;
        else if (b != 'M' && b != '*')
            p->_rx_state = PRXS_ERROR;
        return -1;
    case PRXS_UD1HEADER2:
        p->_rx_checksum = static_cast<BYTE>(p->_rx_checksum + b);
        p->_rx_state = b == '*' ? PRXS_UD1HEADER3 : PRXS_ERROR;
        return -1;
    case PRXS_UD1HEADER3:
        if (is_line_end(b)) {
            p->_rx_state = PRXS_IDLE;
            return -1;
        }
        p->_rx_checksum = static_cast<BYTE>(p->_rx_checksum + b);
        if (!pesaser_rx_claim(p, b == '(' ? UD1STATUS : UD1NOSTATUS)) {
            p->_rx_state = PRXS_IDLE;
            return -1;
        }
        if (b != '(')
            p->rx_buf[p->_rx_put1].buffer[p->_rx_upcount++] = 0;
        p->rx_buf[p->_rx_put1].buffer[p->_rx_upcount++] = b;
        p->_rx_state = PRXS_UD1DATA;
        return -1;
    case PRXS_UD1DATA: {
        PESA_RXBUFFER &slot = p->rx_buf[p->_rx_put1];
        if (!is_line_end(b)) {
            if (p->_rx_upcount >= PESA_MAX_RX_BYTE) {
                // Dropped whole: a cut reply would apply half a change.
                __atomic_fetch_add(&p->rx_overlong, 1, __ATOMIC_RELAXED);
                pesaser_rx_drop(p);
                p->_rx_state = PRXS_ERROR;
                return -1;
            }
            slot.buffer[p->_rx_upcount++] = b;
            p->_rx_checksum = static_cast<BYTE>(p->_rx_checksum + b);
            return -1;
        }
        int n = p->_rx_upcount;
        if (n == 2) {
            pesaser_rx_drop(p);
            p->_rx_state = PRXS_IDLE;
            return -1;
        }
        if (n < 2)
            return -1;
        BYTE sum = static_cast<BYTE>(p->_rx_checksum - slot.buffer[n - 2] - slot.buffer[n - 1]);
        BYTE want =
            static_cast<BYTE>((slot.buffer[n - 2] - 0x30) * 16 + (slot.buffer[n - 1] - 0x30));
        if (sum != want) {
            pesaser_rx_drop(p);
            p->_rx_state = PRXS_ERROR;
            return -1;
        }
        slot.buffer[n - 2] = '\r';
        pesaser_rx_finish(p, static_cast<int16_t>(n - 1));
        p->_rx_state = PRXS_IDLE;
        return 4;
    }
    default:
        p->_rx_state = PRXS_IDLE;
        return -1;
    }
}

void pesaa_decode(PESA_PORT *p, const PESA_RXBUFFER &frame) {
    switch (frame.kind) {
    case P1ESTATUS:
        status_reply(p, frame);
        break;
    case UD1STATUS:
        if (load_acquire(&p->use_ud1))
            change_reply(p, frame);
        break;
    case UD1NOSTATUS:
        if (load_acquire(&p->use_ud1)) {
            p->_rsp_timer = 0;
            comled_update(p->comled_handle, link_ms());
            if (pesaser_debug_on(p, 1))
                dbg_printf("(no router status changes) ");
        }
        break;
    default:
        break;
    }
}

void pesaa_request_check(PESA_PORT *p) {
    PESA_SETTINGS *s = &pesaa_settings;
    BOOL ud1 = load_acquire(&p->use_ud1);
    if (ud1 && p->startup == 0 && p->_rsp_timer > 0)
        return;
    BOOL ud1_allowed = !(load_acquire(&s->rsp_wait) && p->_rsp_timer != 0);
    BOOL fast = load_acquire(&s->fast_req) && pesaser_new_bus_waiting(p);
    p->_tx_timer += pesaser_pacing(p);
    if (p->_tx_timer < static_cast<int32_t>(load_acquire(&s->tx_time)) && !fast)
        return;
    p->_tx_timer = 0;
    int c = p->_tx_cycle % 3;
    BOOL link_up = p->rx_timeout <= LINK_UP_MAX;
    BOOL take = __atomic_load_n(&p->_tx_take_timeout, __ATOMIC_ACQUIRE) > 0;
    if (pesaser_debug_on(p, 0x10))
        dbg_printf("\npesa[%d] ReqChk ud1:%d startup:%d rspwait:%d rsptimer:%d strtimer:%d ",
                   p->logical_port, ud1, p->startup, load_acquire(&s->rsp_wait), p->_rsp_timer,
                   p->_tx_timer);
    if (ud1 && p->startup == 1 && link_up) {
        send_text(p, "URD");
        p->startup = 2;
    } else if (ud1 && p->startup == 2 && link_up) {
        send_text(p, "UD1");
        p->startup = 0;
    } else if (ud1 && p->reset && link_up) {
        send_text(p, "URD");
        p->_rsp_timer = 10000;
        p->reset = FALSE;
    } else if ((fast || c == 0) && !take) {
        MEMIDX queued = NULL_MEMIDX;
        WORD number = 0, level = 0;
        if (fast && c == 0 && ud1_allowed) {
            send_text(p, "UD1");
            p->_rsp_timer = 500;
        } else if (p->_tx_holdoff == 0 && (queued = pesaser_new_bus_take(p)) != NULL_MEMIDX) {
            char name[IO_NAME_SIZE] = "";
            WORD n =
                get_router_output_name(p->device_index, name, sizeof name, NT_SECONDARY, queued);
            if (pesaser_debug_on(p, 1))
                dbg_printf("\nPESA output %d unqueued from new bus queue (1) ", queued);
            if (n && isdigit(static_cast<unsigned char>(name[0]))) {
                request_status(p, n_atoi(name, 4), 500);
                if (pesaser_debug_on(p, 1))
                    dbg_printf("\nPESA output %d requested ", queued);
            } else if (pesaser_debug_on(p, 1)) {
                dbg_printf("\nPESA output %d request - name format error 4", queued);
            }
        } else if (p->_tx_holdoff == 0 && pesaser_next_refresh_bus(p, &number, &level)) {
            request_status(p, number, 10000);
        } else if (ud1_allowed) {
            send_text(p, "UD1");
            p->_rsp_timer = 10000;
        }
    } else if ((c == 1 || take) && ud1 && ud1_allowed) {
        send_text(p, "UD1");
        p->_rsp_timer = 10000;
    } else if (c == 2 && ud1_allowed) {
        send_text(p, "UD1");
        p->_rsp_timer = 10000;
    }
    p->_tx_cycle++;
}

BOOL pesaa_take_execute(PESA_PORT *p, MEMIDX output, WORD count, const MEMIDX *inputs) {
    if (count == 0 || !inputs)
        return FALSE;
    WORD number = 0, level = 0, levels = 0;
    if (!pesaser_output_number(p, output, &number, &level, &levels))
        return FALSE;
    if (levels == 0)
        levels = load_acquire(&pesaa_settings.levels);
    if (levels == 0) {
        if (pesaser_debug_on(p, 1))
            dbg_printf("\nPesa: Unknown level count ");
        return FALSE;
    }
    if (level == 0 || level > levels || levels > MAX_LEVELS) {
        report_error(ERR_WARNING, "PESA take ignored: level beyond the router's level count");
        return FALSE;
    }
    WORD source = 0;
    if (!get_router_numeric_input_and_level(p->device_index, inputs[0], NT_SECONDARY, &source,
                                            nullptr))
        return FALSE;
    char out_digits[8], in_digits[8];
    if (!wire_number(out_digits, sizeof out_digits, number) ||
        !wire_number(in_digits, sizeof in_digits, source)) {
        report_error(ERR_WARNING, "PESA take ignored: number beyond 1999");
        return FALSE;
    }
    char text[4 + 3 * MAX_LEVELS + 1];
    size_t n = MySnprintf(text, sizeof text, "H%s", out_digits);
    for (WORD l = 1; l <= levels; l++)
        n += MySnprintf(text + n, sizeof text - n, "%s", l == level ? in_digits : "255");
    __atomic_store_n(&p->_tx_take_timeout, PESA_TAKE_MS, __ATOMIC_RELEASE);
    p->_tx_holdoff = PESA_TAKE_MS;
    p->_tx_timer = static_cast<int32_t>(load_acquire(&pesaa_settings.tx_time)) -
                   static_cast<int32_t>(load_acquire(&pesaa_settings.ud1_time));
    p->_tx_cycle = 1;
    return pesaser_tx_write(p, text, static_cast<WORD>(n));
}

void pesalynxa_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                          const MEMIDX *inputs, const char *, int) {
    take_event(event, lport, router, output, count, inputs);
}

void pesa3500a_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                          const MEMIDX *inputs, const char *, int) {
    take_event(event, lport, router, output, count, inputs);
}

BOOL pesalynxa_init() {
    if (pesa_made)
        return TRUE;
    pesa_made = TRUE;
    return pesaser_init(&pesaa_family);
}

BOOL pesa3500a_init() {
    return pesalynxa_init();
}

BOOL pesaa_setup(LPORT logical_port, const char *format, DEVIDX router, BOOL first_device,
                 WORD model) {
    return pesaser_setup(&pesaa_family, logical_port, format, static_cast<MEMIDX>(router),
                         first_device, model,
                         model == RM_PESA3500A ? pesa3500a_take_event : pesalynxa_take_event);
}

BOOL pesaa_remove(LPORT logical_port, DEVIDX router, WORD model) {
    return pesaser_remove(&pesaa_family, logical_port, static_cast<MEMIDX>(router), model);
}

BOOL pesaa_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX output, WORD event, WORD model) {
    return pesaser_init_fnc(&pesaa_family, physical_port, router, output, event, model);
}

void pesaa_interrupt(WORD logical_port, WORD type, void *) {
    pesaser_interrupt(&pesaa_family, logical_port, type);
}

void pesaa_paramset_fnc(LPORT logical_port, const char *text) {
    pesaser_paramset(&pesaa_family, logical_port, text);
}

DWORD pesaa_task(USER_PTR arg) {
    return pesaser_task(&pesaa_family, arg);
}

BOOL pesaa_register() {
    return row_register(RM_PESALYNXA, pesalynxa_init, lynx_setup, lynx_remove, lynx_init_fnc) &&
           row_register(RM_PESA3500A, pesa3500a_init, p3500_setup, p3500_remove, p3500_init_fnc);
}
