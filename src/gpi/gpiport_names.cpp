// GPI input names (GN records, kept by key in creation order and sent to web clients) and the
// registry of defined inputs the board layers fill and the console link walks.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/recrun.h"
#include "comm/devsetup.h"
#include "console/links/waqumd.h"
#include "exec/report.h"
#include "gpi/gpiport.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "web/api/wapi_console.h"

namespace {

constexpr size_t NAME_SIZE = 28; // a name of up to 27 characters
constexpr size_t KEY_SIZE = 31;  // a key of up to 30 characters

struct input_name {
    std::string key;
    std::string name;
};
std::mutex names_lock;
std::vector<input_name> names; // creation order

GPIPORT_DEFINED_INPUTS defined[MAX_GPI_IO];
std::vector<WORD> defined_order; // channels in the order of their first registration
bool defined_seen[MAX_GPI_IO];
std::mutex defined_lock;

} // namespace

size_t gpiport_input_name_limit = 10240; // one per channel is plenty

void gpiport_input_name_init() {
    std::lock_guard<std::mutex> hold(names_lock);
    names.clear();
    names.reserve(64);
}

WORD gpiport_input_name_count() {
    std::lock_guard<std::mutex> hold(names_lock);
    return static_cast<WORD>(names.size());
}

BOOL gpiport_input_name_define(char *record, WORD *length, WORD content_length, WORD source, WORD) {
    if (!record || content_length < 2)
        return cfg_record_refuse("no interface and port");
    if (!is_faux_hex_digit(record[0]))
        return cfg_record_refuse("bad interface digit");
    // interface, port, address NUL, name NUL: each field bounded by the record's content.
    size_t address_length = strnlen(record + 2, content_length - 2);
    size_t name_at = 2 + address_length + 1;
    size_t name_length =
        name_at < content_length ? strnlen(record + name_at, content_length - name_at) : 0;
    if (name_at + name_length >= content_length)
        return cfg_record_refuse("the address or the name does not end");
    WORD record_length = static_cast<WORD>(address_length + name_length + 5);
    if (length)
        *length = record_length;
    if (!debug_flag[1])
        return TRUE;
    const char *name = record + name_at;
    if (name_length >= NAME_SIZE)
        return cfg_record_refuse("name longer than 27 characters");
    if (ascii_faux_hex_to_int(record, 1) != my_interface_no)
        return cfg_record_elsewhere();
    size_t key_length = 2 + address_length;
    if (key_length >= KEY_SIZE)
        return cfg_record_refuse("input address longer than 28 characters");
    std::string key(record, key_length);
    std::string fresh(name, name_length);
    // The record as it stands, with the given name: what the store keeps.
    WORD body_length = static_cast<WORD>(name_at + name_length + 1);
    std::unique_lock<std::mutex> hold(names_lock);
    auto it = names.begin();
    for (; it != names.end(); ++it)
        if (it->key == key)
            break;
    bool changed = false;
    if (it == names.end()) {
        if (!fresh.empty()) {
            if (names.size() >= gpiport_input_name_limit) {
                hold.unlock();
                return cfg_record_refuse("no room for another input name");
            }
            names.push_back({key, fresh});
        }
        changed = true;
    } else if (it->name != fresh) {
        std::string old = it->name;
        names.erase(it);
        if (length) {
            // The stored record carries the old name.
            std::string old_record = key + std::string(1, '\0') + old + std::string(1, '\0');
            hold.unlock();
            cfg_delete(MSGTYPE_GN, old_record.data(), static_cast<WORD>(old_record.size()));
            hold.lock();
        }
        if (!fresh.empty())
            names.push_back({key, fresh});
        changed = true;
    }
    hold.unlock();
    if (changed && length && !fresh.empty())
        cfg_store(MSGTYPE_GN, record, body_length, source);
    return TRUE;
}

WORD build_gpi_input_name_report(char *buffer, WORD size, const char *address, const char *name) {
    if (!buffer || size < 2) {
        report_error(ERR_SOFTWARE, "GN report: buffer too small");
        return 0;
    }
    size_t a = strlen(address), n = strlen(name);
    size_t need = 2 + a + 1 + n + 1;
    if (need > size) {
        report_error(ERR_SOFTWARE, "sprintf() overrun (truncated (2)) ");
        need = size;
    }
    std::string report =
        "GN" + std::string(address) + std::string(1, '\0') + name + std::string(1, '\0');
    memcpy(buffer, report.data(), need);
    return static_cast<WORD>(need);
}

void wapi_gpi_input_name_transmit(BYTE slot, WORD mtype) {
    std::vector<input_name> copy;
    {
        std::lock_guard<std::mutex> hold(names_lock);
        copy = names;
    }
    if (copy.empty()) {
        wapi_console_message_reply_queue_put(slot, mtype, 0, 0, nullptr, 0, FALSE);
        return;
    }
    WORD total = static_cast<WORD>(copy.size());
    for (WORD i = 0; i < total; i++) {
        char message[1024];
        message[0] = static_cast<char>(i & 0xFF);
        message[1] = static_cast<char>(i >> 8);
        message[2] = static_cast<char>(total & 0xFF);
        message[3] = static_cast<char>(total >> 8);
        WORD n = build_gpi_input_name_report(message + 4, 1020, copy[i].key.c_str(),
                                             copy[i].name.c_str());
        WORD len;
        if (4 + n >= 1024) {
            message[1023] = 3;
            len = 1024;
            report_error(ERR_SOFTWARE, "Buffer too short");
        } else {
            message[4 + n] = 3;
            len = static_cast<WORD>(4 + n + 1);
        }
        wapi_console_message_reply_queue_put(slot, mtype, i, total,
                                             reinterpret_cast<const BYTE *>(message), len, FALSE);
    }
}

// ---- Defined inputs ----

void gpiport_gpi_input_init() {
    std::lock_guard<std::mutex> hold(defined_lock);
    defined_order.clear();
    defined_order.reserve(MAX_GPI_IO);
    memset(defined_seen, 0, sizeof defined_seen);
    memset(defined, 0, sizeof defined);
}

void gpiport_input_defined(WORD port, WORD port_offset, WORD channel, WORD model,
                           BOOL virtual_device) {
    if (channel >= MAX_GPI_IO) {
        report_error(ERR_SOFTWARE, "GPI input out of range ");
        dbg_printf("prt=%d addr=%d model=%d virt=%d ", port, channel, model, virtual_device);
        return;
    }
    bool is_new;
    {
        std::lock_guard<std::mutex> hold(defined_lock);
        is_new = !defined_seen[channel];
        if (is_new) {
            defined_seen[channel] = true;
            defined_order.push_back(channel);
        }
        defined[channel] = {port, port_offset, model, virtual_device};
    }
    if (is_new)
        waqnet_gpi_update_event();
}

void gpiport_input_block_defined(WORD port, WORD port_offset, WORD channel, WORD count, WORD model,
                                 BOOL virtual_device) {
    for (DWORD c = channel; c < static_cast<DWORD>(channel) + count; c++)
        gpiport_input_defined(port, port_offset, static_cast<WORD>(c > 0xFFFF ? 0xFFFF : c), model,
                              virtual_device);
}

BOOL gpiport_gpi_inputs_next(WORD *port, WORD *port_offset, WORD *channel, WORD *model,
                             BOOL *virtual_device, MEMIDX *position, BOOL *first) {
    if (!channel || !position || !first)
        return FALSE;
    *channel = MAX_GPI_IO;
    std::lock_guard<std::mutex> hold(defined_lock);
    // The position is the index of the next registration to take.
    size_t at = *first ? 0 : *position;
    if (*first)
        *first = FALSE;
    else if (*position == NULL_QINDEX)
        return FALSE;
    if (at >= defined_order.size()) {
        *position = NULL_QINDEX;
        return FALSE;
    }
    WORD c = defined_order[at];
    *position = at + 1 < defined_order.size() ? static_cast<MEMIDX>(at + 1) : NULL_QINDEX;
    *channel = c;
    if (port)
        *port = defined[c].port;
    if (port_offset)
        *port_offset = defined[c].port_offset;
    if (model)
        *model = defined[c].model;
    if (virtual_device)
        *virtual_device = defined[c].virtual_device;
    return TRUE;
}
