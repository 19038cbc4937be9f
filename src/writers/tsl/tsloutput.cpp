// The message outputs of the seven TSL drivers: one display of a port is rendered (or the
// port's pending direct text taken), encoded for the driver's protocol and written to the
// driver's transmit path. One design; the differences by driver are the rows of tsl_outputs.
#include <cstring>

#include "core/settings.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "statdev/address.h"
#include "statdev/ids.h"
#include "statdev/info.h"
#include "statdev/statdev.h"
#include "writers/directtext.h"
#include "writers/tsl/tsl.h"
#include "writers/tsl/tslfmt.h"

namespace {

constexpr WORD NO_PARTNER_WORD = 0xFFFF;
constexpr WORD TSL_DIRECT_TEXT_MAX = TSL_DIRECT_TEXT_SIZE - 1;

// How one driver's output differs from the others.
struct TSL_OUTPUT_ROW {
    TslLayout layout;
    const char *encoder_tag; // the encoders' debug tag of a rejected address
    const char *tag;         // the driver's name in debug lines
    WORD partner_dword;      // info double word of the pairing partner; NO_PARTNER_WORD none
    bool pairing_gate;       // a partner counts only while the port's pairing option is on
    bool direct_text;        // the port's direct text is consumed here
    WORD send_timeout;       // 0: no send step (serial)
    int debug_flag;          // the driver's debug flag: failed sends are shown per slot; -1 none
};

// Indexed by tsl_kind.
constexpr TSL_OUTPUT_ROW tsl_outputs[] = {
    {TslLayout::serial31, "TSL", "TSL", NO_PARTNER_WORD, false, true, 0, -1}, // serial31
    {TslLayout::tsl34, "TSLA", "TSLA", 3, true, true, 0, -1},                 // serial (3.1/4.0)
    {TslLayout::tsl34, "TSLS", "KOQTSLS", 3, true, true, 250, 148},           // tcp_server
    {TslLayout::tsl34, "TSLU", "KOQTSLU", 3, false, true, 250, 149},          // udp
    {TslLayout::tsl5_udp, "TSL5U", "KOQTSL5U", NO_PARTNER_WORD, false, false, 250, 149}, // udp5
    {TslLayout::tsl34, "TSLC", "KOQTSLC", 4, true, true, 1000, 147},      // tcp_client
    {TslLayout::tsl5_tcp, "TSL5C", "KOQTSL5C", 4, true, true, 1000, 147}, // tcp5_client
};
constexpr int TSL_OUTPUT_KINDS = sizeof tsl_outputs / sizeof tsl_outputs[0];

struct TSL_OUTPUT_BINDING {
    const TSL_DRIVER *driver;
    WORD (*buffer_write)(WORD port, const char *buffer, WORD length);
    TSL_SEND_FNC send;
};
TSL_OUTPUT_BINDING tsl_output_bindings[TSL_OUTPUT_KINDS];

bool sdv_none(SDVIDX index) {
    return index == 0xFFFFFFFF || (index & 0xFFF) == 0xFFF;
}

struct TSL_DEVICE_VIEW {
    bool found;
    WORD id;
    WORD section;
    char text[STATDEV_TEXT_SIZE];
};

// Copies what the output reads of a device, under the device's read lock.
void device_read(SDVIDX statdev_index, TSL_DEVICE_VIEW *view) {
    view->found = false;
    view->text[0] = '\0';
    statdev_lockr sdv(statdev_index);
    if (!sdv)
        return;
    view->found = true;
    view->id = sdv->id;
    view->section = sdv->section;
    std::memcpy(view->text, sdv->text[1], STATDEV_TEXT_SIZE);
    view->text[STATDEV_TEXT_SIZE - 1] = '\0';
}

// Encodes the rendered fields for the driver over render->text; the frame length or 0.
WORD encode(tsl_kind kind, const TSL_OUTPUT_ROW &row, const TSL_PORT &p, SDVIDX statdev_index,
            TSL_RENDER *r) {
    switch (kind) {
    case tsl_kind::serial31:
        return tsl_form_cmd(statdev_index, r->text, r->tally_bits, r->justify);
    case tsl_kind::udp5:
        return tsl5_form_cmd2(statdev_index, r->text, 0, r->colour[0], 0);
    case tsl_kind::tcp5_client:
        return tsl5c_form_cmd2(statdev_index, r->text, 0, r->colour[0], 0, p.option);
    default:
        return tsl34_form_cmd(row.encoder_tag, statdev_index, r->text, r->tally_bits, r->colour[0],
                              r->colour[1], r->justify, p.version);
    }
}

// Step 3: the port's direct text. Returns true when a direct text owns the port (nothing
// rendered is written then); a frame of pending characters is written when this call's
// device owns it.
bool direct_text_step(tsl_kind kind, const TSL_OUTPUT_ROW &row, const TSL_OUTPUT_BINDING &b,
                      TSL_PORT *p, WORD port, SDVIDX statdev_index, const SDVIDX owners[2],
                      WORD *written) {
    EnterCriticalSection(&p->cs_direct_text);
    DIRECT_TEXT_CTL &dt = p->direct_text;
    if (sdv_none(dt.device)) {
        LeaveCriticalSection(&p->cs_direct_text);
        return false;
    }
    bool refresh_all = false;
    if (dt.device == owners[0] || dt.device == owners[1]) {
        if (dt.put > TSL_DIRECT_TEXT_MAX)
            dt.put = TSL_DIRECT_TEXT_MAX;
        if (dt.get > dt.put)
            dt.get = dt.put;
        if (dt.start) {
            // A new owner took the text over: its first character is dropped.
            dt.start = FALSE;
            if (dt.put > 0) {
                std::memmove(dt.text, dt.text + 1, TSL_DIRECT_TEXT_SIZE - 1);
                dt.text[TSL_DIRECT_TEXT_SIZE - 1] = '\0';
                dt.put--;
                if (dt.get > dt.put)
                    dt.get = dt.put;
            }
        }
        if (dt.get < dt.put) {
            TSL_RENDER r{};
            WORD n = static_cast<WORD>(dt.put - dt.get);
            std::memcpy(r.text, dt.text + dt.get, n);
            r.text[n] = '\0';
            dt.get = static_cast<WORD>(dt.get + n);
            WORD length = encode(kind, row, *p, statdev_index, &r);
            if (length > 0 && b.buffer_write)
                *written = b.buffer_write(port, r.text, length);
        }
        if (direct_text_sent(dt)) {
            dt.start = FALSE;
            refresh_all = kind != tsl_kind::serial31;
        }
    }
    LeaveCriticalSection(&p->cs_direct_text);
    if (refresh_all)
        statdev_id_global_refresh_request();
    return true;
}

COMERR message_output(tsl_kind kind, WORD port, SDVIDX statdev_index, BOOL clear) {
    int k = static_cast<int>(kind);
    const TSL_OUTPUT_ROW &row = tsl_outputs[k];
    const TSL_OUTPUT_BINDING &b = tsl_output_bindings[k];
    if (!b.driver || port >= b.driver->port_count)
        return 0;
    TSL_PORT *p = &b.driver->ports[port];

    // Device records are copied out under their read locks: the task's stack, nothing allocated.
    TSL_DEVICE_VIEW device;
    TSL_DEVICE_VIEW partner;
    partner.found = false;
    partner.section = 0;
    device_read(statdev_index, &device);
    WORD limit = kind == tsl_kind::serial31 ? MAX_KOQ_TSL_ID : MAX_KOQ_ID;
    WORD written = 0;
    SDVIDX shown[2] = {0xFFFFFFFF, 0xFFFFFFFF}; // the devices of the slots rendered
    if (device.found && device.id <= limit) {
        // The partner sharing the display, when the driver pairs and the port allows it.
        SDVIDX owners[2] = {statdev_index, 0xFFFFFFFF};
        if (row.partner_dword != NO_PARTNER_WORD && (!row.pairing_gate || p->buddy_logic_enable)) {
            SDVIDX partner_index = statdev_info_dw_get(statdev_index, row.partner_dword, nullptr);
            if (!sdv_none(partner_index) && partner_index != statdev_index) {
                device_read(partner_index, &partner);
                if (partner.found)
                    owners[1] = partner_index;
            }
        }
        bool owned = row.direct_text &&
                     direct_text_step(kind, row, b, p, port, statdev_index, owners, &written);
        if (!owned) {
            TSL_RENDER r;
            if (clear)
                tsl_render(row.layout, "", 1, nullptr, 0, &r);
            else
                tsl_render(row.layout, device.text, device.section,
                           partner.found ? partner.text : nullptr, partner.section, &r);
            if ((kind == tsl_kind::serial31 || kind == tsl_kind::serial) &&
                debug_channel_now() == port)
                dbg_printf(kind == tsl_kind::serial31 ? "\nTSL%02d[%x]: " : "\nTSLA%02d[%x]: ",
                           port, statdev_index);
            WORD length = encode(kind, row, *p, statdev_index, &r);
            if (length > 0 && b.buffer_write)
                written = b.buffer_write(port, r.text, length);
            for (int slot = 0; slot < 2; slot++)
                if (r.slot_used & (1 << slot))
                    shown[slot] = r.slot_owner[slot] == 0 ? owners[0] : owners[1];
        }
    }

    if (row.send_timeout == 0)
        return kind == tsl_kind::serial31 ? written : 0;
    COMERR result = b.send ? b.send(port, statdev_index, row.send_timeout) : 0;
    if (result != 0 && row.debug_flag >= 0 && debug_flag[row.debug_flag]) {
        for (SDVIDX slot_device : shown) {
            if (sdv_none(slot_device))
                continue;
            dbg_printf("\n%s(%d): sdv=%x ipa=0x%08x result=0x%x ", row.tag, port, slot_device,
                       statdev_ipaddress_by_index(slot_device), result);
        }
    }
    return result;
}

template <tsl_kind K> BOOL output_entry(WORD port, SDVIDX statdev_index, BOOL clear) {
    message_output(K, port, statdev_index, clear);
    return TRUE;
}

constexpr TSL_OUTPUT_FNC output_entries[] = {
    output_entry<tsl_kind::serial31>,    output_entry<tsl_kind::serial>,
    output_entry<tsl_kind::tcp_server>,  output_entry<tsl_kind::udp>,
    output_entry<tsl_kind::udp5>,        output_entry<tsl_kind::tcp_client>,
    output_entry<tsl_kind::tcp5_client>,
};
static_assert(sizeof output_entries / sizeof output_entries[0] == TSL_OUTPUT_KINDS);

void options_of_port(TSL_PORT *p, const char *port_name) {
    tsl_option_check(&p->version, &p->buddy_logic_enable, nullptr, port_name);
}
// The 5.0 TCP client also reads its wrapper switch.
void options_of_port_wrapped(TSL_PORT *p, const char *port_name) {
    tsl_option_check(&p->version, &p->buddy_logic_enable, &p->option, port_name);
}

} // namespace

void tsl_output_bind(const TSL_DRIVER &driver,
                     WORD (*buffer_write)(WORD port, const char *buffer, WORD length),
                     TSL_SEND_FNC send) {
    int k = static_cast<int>(driver.kind);
    if (k < 0 || k >= TSL_OUTPUT_KINDS)
        return;
    tsl_output_driver_register(driver.kind, &driver, buffer_write, send);
    tsl_message_output_register(driver, output_entries[k]);
    tsl_option_check_register(driver, driver.kind == tsl_kind::tcp5_client ? options_of_port_wrapped
                                                                           : options_of_port);
}

void tsl_output_driver_register(tsl_kind kind, const TSL_DRIVER *driver,
                                WORD (*buffer_write)(WORD port, const char *buffer, WORD length),
                                TSL_SEND_FNC send) {
    int k = static_cast<int>(kind);
    if (k < 0 || k >= TSL_OUTPUT_KINDS)
        return;
    tsl_output_bindings[k] = {driver, buffer_write, send};
}

WORD tsl_message_output(WORD logical_port, SDVIDX statdev_index, BOOL clear, BOOL) {
    return static_cast<WORD>(
        message_output(tsl_kind::serial31, logical_port, statdev_index, clear));
}

WORD koqtsla_message_output(WORD logical_port, SDVIDX statdev_index, BOOL clear) {
    message_output(tsl_kind::serial, logical_port, statdev_index, clear);
    return 0;
}

COMERR koqtslc_message_output(WORD koqtslc_port, SDVIDX statdev_index, BOOL clear, BOOL) {
    return message_output(tsl_kind::tcp_client, koqtslc_port, statdev_index, clear);
}

COMERR koqtsl5c_message_output(WORD koqtsl5c_port, SDVIDX statdev_index, BOOL clear, BOOL) {
    return message_output(tsl_kind::tcp5_client, koqtsl5c_port, statdev_index, clear);
}

COMERR koqtsls_message_output(WORD koqtsls_port, SDVIDX statdev_index, BOOL clear) {
    return message_output(tsl_kind::tcp_server, koqtsls_port, statdev_index, clear);
}

COMERR koqtslu_message_output(WORD koqtslu_port, SDVIDX statdev_index, BOOL clear) {
    return message_output(tsl_kind::udp, koqtslu_port, statdev_index, clear);
}

COMERR koqtsl5u_message_output(WORD koqtsl5u_port, SDVIDX statdev_index, BOOL clear) {
    return message_output(tsl_kind::udp5, koqtsl5u_port, statdev_index, clear);
}
