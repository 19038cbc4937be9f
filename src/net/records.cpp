// Remote device records: builders and parsers of "DO", "SR", "GR", "VC", "SG", "ON", "IN" and
// "DC". A peer's record is outside input: every field is read within the length given, a field
// without its NUL ends the parse, and only routers this unit already knows are touched by
// names, so a peer cannot fill the router pool.
#include "net/records.h"

#include <atomic>
#include <cstring>

#include "cfg/recrun.h"
#include "comm/devsetup.h"
#include "console/console.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "hashtbl/hashtbl.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "net/changeover/activation.h"
#include "router/names.h"
#include "router/reference.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "router/xptstore.h"
#include "tally/signal.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"
#include "var/sysvar.h"

namespace {

constexpr int DEBUG_INTER_ZEB = 11; // "B - Inter-ZEB traffic"
constexpr char ETX = 0x03;

// The record of length n closed with its ETX; an empty record stays empty.
WORD with_etx(WORD n, char *buffer) {
    if (n == 0) {
        buffer[0] = 0;
        return 0;
    }
    buffer[n] = ETX;
    return static_cast<WORD>(n + 1);
}

constexpr WORD COUNT_DIGITS = 3;
// A DO record's input name takes at most 81 bytes with its NUL; router and output names
// together at most 102.
constexpr size_t DO_INPUT_BYTES = 81;
constexpr size_t DO_NAMES_BYTES = 102;
constexpr WORD MODEL_VIRTUAL = 0;
constexpr WORD MODEL_VIRTUAL2 = 99;
constexpr WORD CALC_STATUS_CHANGE = 1;

// Appends to a caller's buffer, keeping `reserve` bytes at its end free; once a piece does not
// fit nothing more is written and ok stays false.
struct writer {
    char *buffer;
    WORD size;
    WORD at = 0;
    bool ok = true;

    writer(char *b, WORD n, WORD reserve) : buffer(b), size(n > reserve ? n - reserve : 0) {}
    void bytes(const char *p, size_t n) {
        if (!ok || at + n > size) {
            ok = false;
            return;
        }
        memcpy(buffer + at, p, n);
        at = static_cast<WORD>(at + n);
    }
    // The text and its NUL.
    void field(const char *text, size_t n) {
        if (!ok || at + n + 1 > size) {
            ok = false;
            return;
        }
        memcpy(buffer + at, text, n);
        buffer[at + n] = 0;
        at = static_cast<WORD>(at + n + 1);
    }
    void field(const char *text) { field(text, strlen(text)); }
    // The ETX, written in the reserved byte.
    WORD finish() {
        buffer[at] = ETX;
        return static_cast<WORD>(at + 1);
    }
};

// Reads the NUL-ended fields of a received record strictly within its length.
struct reader {
    const char *at;
    const char *end;

    // The record from offset skip, without the ETX that may end it.
    reader(const char *record, WORD length, WORD skip) {
        size_t n = record ? length : 0;
        if (n && record[n - 1] == ETX)
            n--;
        at = record + (skip < n ? skip : n);
        end = record + n;
    }
    size_t left() const { return static_cast<size_t>(end - at); }
    // The next text; false (nothing taken) when no NUL ends it inside the record.
    bool field(const char **text) {
        const void *nul = memchr(at, 0, left());
        if (!nul)
            return false;
        *text = at;
        at = static_cast<const char *>(nul) + 1;
        return true;
    }
    // Three hexadecimal digits of either case; false when fewer remain or one is not a digit.
    bool count(WORD *value) {
        if (left() < COUNT_DIGITS)
            return false;
        WORD v = 0;
        for (WORD i = 0; i < COUNT_DIGITS; i++) {
            char c = at[i];
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0)
                return false;
            v = static_cast<WORD>(v * 16 + digit);
        }
        at += COUNT_DIGITS;
        *value = v;
        return true;
    }
};

void put_count(char *at, WORD count) {
    char digits[8];
    MySnprintf(digits, sizeof digits, "%03x", count);
    memcpy(at, digits, COUNT_DIGITS);
}

bool inter_zeb_debug() {
    return debug_flag[DEBUG_INTER_ZEB];
}

// Set while the calling thread applies the redundancy partner's record.
thread_local bool partner_record = false;

// A router that this unit reads from no device of its own: written by other units' records. On a
// standby, its own routers whose devices it removed are the partner's to write too.
bool router_written_remotely(MEMIDX router) {
    WORD model = router_model(router);
    return model == MODEL_VIRTUAL || model == MODEL_VIRTUAL2 || router_is_remote(router) ||
           (partner_record && xover_router_kept(router));
}

// What a crosspoint change owes the tally engine and the crosspoint store.
void crosspoints_changed(MEMIDX output) {
    router_hooks.tally_change_list_update(output, TIOBJ_ROP, __FILE__, __LINE__);
    router_xpt_store(output);
    router_hooks.tally_calc_post(CALC_STATUS_CHANGE, __FILE__, __LINE__);
}

// The selected inputs' names after the names already written, and the ETX; the record's length.
WORD finish_with_inputs(writer &w, MEMIDX router, MEMIDX output, WORD count_at) {
    // get_router_status4 keeps its last byte for a NUL, which lands where the ETX goes.
    WORD room = static_cast<WORD>(w.size + 1 - w.at);
    WORD count = 0;
    WORD n = get_router_status4(router, output, &count, w.buffer + w.at, room);
    w.at = static_cast<WORD>(w.at + n);
    put_count(w.buffer + count_at, count);
    return w.finish();
}

WORD command_record(int32_t row, const char *value, char *buffer, WORD length) {
    if (!buffer || length < 2)
        return 0;
    WORD n = vc_message_build(row, value, buffer, static_cast<WORD>(length - 1));
    // The builder cuts what does not fit; a cut command is no command.
    size_t whole = 2 + strlen(system_variable_name(row)) + 1 + strlen(value) + 1;
    return with_etx(n == whole ? n : 0, buffer);
}

} // namespace

// ---- Router output status, DO ----

void routput_partner_record(BOOL from_partner) {
    partner_record = from_partner;
}

WORD routput_remote_update(MEMIDX output_index, char *buffer, WORD length) {
    if (!buffer || length == 0)
        return 0;
    buffer[0] = 0;
    MEMIDX router = router_output_host(output_index);
    if (router == NULL_MEMIDX || router_is_static(router))
        return 0;
    char router_name[ROUTER_NAME_SIZE] = "";
    char output_name[IO_NAME_SIZE] = "";
    if (!get_router_name(router_name, sizeof router_name, router) ||
        !router_output_ident_name(output_index, output_name, sizeof output_name))
        return 0;
    writer w(buffer, length, 1);
    w.bytes("DOXXX", 5);
    w.field(router_name);
    w.field(output_name);
    if (!w.ok) {
        // Every caller's buffer holds the longest names; one that does not is a short buffer,
        // which sends nothing rather than a record without its output.
        report_error(ERR_WARNING, "DO record: names do not fit the buffer");
        buffer[0] = 0;
        return 0;
    }
    return finish_with_inputs(w, router, output_index, 2);
}

WORD routput_remote_update2(const char *router_name, const char *output_name, char *buffer,
                            WORD length) {
    if (!buffer || length == 0)
        return 0;
    buffer[0] = 0;
    if (length <= 7 || !router_name || !output_name)
        return 0;
    MEMIDX router = NULL_MEMIDX;
    if (!find_router_index(router_name, &router))
        return 0;
    MEMIDX output = get_router_output_index(router, output_name, NT_SECONDARY);
    if (output == NULL_MEMIDX)
        output = get_router_output_index(router, output_name, NT_PRIMARY);
    if (output == NULL_MEMIDX)
        return 0;
    writer w(buffer, length, 1);
    w.bytes("XXX", 3);
    w.field(router_name);
    w.field(output_name);
    if (!w.ok) {
        buffer[0] = 0;
        return 0;
    }
    return finish_with_inputs(w, router, output, 0);
}

WORD routput_rx_process(const char *record, WORD length, BOOL create_router) {
    // A message that is no router output's state is refused as a record is, at the door it
    // came through.
    if (!record || length <= 1) {
        cfg_record_refuse_text(record, length, "no router output state");
        return length;
    }
    reader in(record, length, 2);
    if (in.left() <= 2) {
        cfg_record_refuse_text(record, length, "no count of inputs");
        return length;
    }
    WORD count = 0;
    if (!in.count(&count)) {
        cfg_record_refuse_text(record, length, "its count of inputs is not three hex digits");
        return length;
    }
    if (in.left() == 0)
        return length;
    if (in.left() > DO_INPUT_BYTES * count + DO_NAMES_BYTES) {
        cfg_record_refuse_text(record, length, "longer than its count of inputs allows");
        return length;
    }
    const char *router_name = nullptr;
    const char *output_name = nullptr;
    if (!in.field(&router_name) || !in.field(&output_name)) {
        cfg_record_refuse_text(record, length, "no router and output name");
        return length;
    }
    MEMIDX router = NULL_MEMIDX;
    bool found = create_router ? get_router_index(router_name, &router) != RETVAL_FAIL
                               : find_router_index(router_name, &router) == TRUE;
    if (!found || router == NULL_MEMIDX) {
        if (inter_zeb_debug())
            dbg_printf("\nrdevice_rx_process router %.20s not found", router_name);
        return length;
    }
    if (router_is_static(router))
        return length;
    if (!router_written_remotely(router)) {
        if (inter_zeb_debug())
            dbg_printf("\nrdevice_rx_process router %d not virtual", router);
        return length;
    }
    BOOL made = FALSE;
    MEMIDX output = find_router_output6(router, output_name, &made);
    if (output == NULL_MEMIDX) {
        if (inter_zeb_debug())
            dbg_printf("\nrdevice_rx_process output not found or created");
        return length;
    }
    BOOL changed = FALSE;
    if (count == 0) {
        changed = router_xpt_clear(output, nullptr, 0);
    } else {
        router_lock lock;
        BYTE saved[XPT_MAP_SIZE];
        router_xpt_clear(output, saved, sizeof saved);
        const char *name = nullptr;
        for (WORD i = 0; i < count && in.left() > 0 && in.field(&name); i++) {
            BOOL input_made = FALSE;
            MEMIDX input = find_router_input6(router, name, &input_made);
            made |= input_made;
            if (input == NULL_MEMIDX) {
                if (inter_zeb_debug())
                    dbg_printf("\nrdevice_rx_process input %.80s not found", name);
                continue;
            }
            router_xpt_update(router, output, input, SX_MIXER, SX_ON, TRUE);
        }
        changed = router_xpt_changed(output, saved, sizeof saved);
    }
    if (!changed)
        return length;
    // Only crosspoints moved between an output and inputs this unit had: the tally engine asks
    // only the displays whose answer moved. One the record made asks every reader.
    if (!made && router_hooks.tally_selection_change_list_update) {
        router_hooks.tally_selection_change_list_update(output, __FILE__, __LINE__);
        router_xpt_store(output);
        router_hooks.tally_calc_post(CALC_STATUS_CHANGE, __FILE__, __LINE__);
    } else {
        crosspoints_changed(output);
    }
    return length;
}

// ---- Status-device and GPI reports, SR and GR ----

WORD rstatdev_remote_update(DWORD statdev_index, char *buffer, WORD length) {
    if (!buffer || length < 2)
        return 0;
    return with_etx(
        build_status_device_report(statdev_index, buffer, static_cast<WORD>(length - 1), TRUE),
        buffer);
}

WORD rstatdev_remote_update2(DWORD statdev_index, char *buffer, WORD length) {
    if (!buffer || length < 2)
        return 0;
    return with_etx(
        build_status_device_report2(statdev_index, buffer, static_cast<WORD>(length - 1), TRUE),
        buffer);
}

WORD rgpi_remote_update(WORD interface_number, WORD port, WORD address, WORD state, char *buffer,
                        WORD length) {
    if (!buffer || length < 2)
        return 0;
    return with_etx(build_gpi_report(interface_number, port, address, state, buffer,
                                     static_cast<WORD>(length - 1)),
                    buffer);
}

void rdevice_sdr_process(const char *record, WORD length) {
    if (record && length && ZEBcona_tx_available())
        send_console_message(record, length);
}

// ---- Variables and commands, VC ----

WORD variable_remote_update(const char *variable_name, char *buffer, WORD length) {
    if (!buffer || length == 0)
        return 0;
    buffer[0] = 0;
    if (length <= 3 || !variable_name)
        return 0;
    MEMIDX index = NULL_MEMIDX;
    if (get_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, variable_name, &index) == RETVAL_FAIL)
        return 0;
    char value[VARLENGTH + 1];
    get_variable_by_index(index, value, sizeof value);
    writer w(buffer, length, 1);
    w.bytes("VC", 2);
    w.field(variable_name);
    w.field(value);
    if (!w.ok) {
        buffer[0] = 0;
        return 0;
    }
    return w.finish();
}

void variable_rx_process(const char *record, WORD length) {
    if (!record || length < 4 || record[0] != 'V' || record[1] != 'C')
        return;
    reader in(record, length, 2);
    const char *name = nullptr;
    const char *value = nullptr;
    if (!in.field(&name) || !in.field(&value)) {
        report_error(ERR_WARNING, "<VC> message field not ended");
        return;
    }
    // The global variable alone: a system variable's name never reaches its handler here.
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value);
}

WORD rdevice_newfiles(char *buffer, WORD length) {
    return command_record(SV_ZEB2200_NEWFILES, "delete", buffer, length);
}

WORD rdevice_dosboot(char *buffer, WORD length) {
    return command_record(SV_ZEB2200_BOOT, "dos", buffer, length);
}

WORD rdevice_reboot(char *buffer, WORD length) {
    return command_record(SV_ZEB2200_BOOT, "reboot", buffer, length);
}

WORD rdevice_ll3(char *buffer, WORD length) {
    return command_record(SV_ZEB2200_BOOT, "ll3", buffer, length);
}

// ---- Signal connections, SG ----

WORD rdevice_signal_connect(char *buffer, WORD size, const char *signal_name, BOOL connect,
                            const char *source_router, const char *source_output,
                            WORD destination_count, const char *destinations) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    if (!signal_name)
        return 0;
    writer w(buffer, size, 1);
    w.bytes(connect ? "SG1" : "SG0", 3);
    w.field(signal_name);
    char count[8];
    MySnprintf(count, sizeof count, "%03x", destination_count & 0xFFF);
    w.bytes(count, COUNT_DIGITS);
    if (connect) {
        w.field(source_router ? source_router : "");
        w.field(source_output ? source_output : "");
    }
    const char *at = destinations;
    for (WORD i = 0; at && i < destination_count && w.ok; i++) {
        for (int part = 0; part < 2; part++) {
            w.field(at);
            at += strlen(at) + 1;
        }
    }
    if (!w.ok) {
        buffer[0] = 0;
        return 0;
    }
    return w.finish();
}

WORD rdevice_signal_update_refresh(MEMIDX signal_index, char *buffer, WORD size) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    char name[SIGNAL_NAME_SIZE] = "";
    if (get_signal_name2(name, sizeof name, signal_index) == 0)
        return 0;
    writer w(buffer, size, 1);
    w.bytes("SG1", 3);
    w.field(name);
    WORD count_at = w.at;
    w.bytes("XXX", 3);
    router_lock lock;
    const SIGNAL *s = signal_record(signal_index);
    if (!s || s->router == NULL_MEMIDX || s->output == NULL_MEMIDX) {
        report_error(ERR_DEBUG, "Signal has no destination");
        buffer[0] = 0;
        return 0;
    }
    char router_name[ROUTER_NAME_SIZE] = "";
    char io_name[IO_NAME_SIZE] = "";
    if (!get_router_name(router_name, sizeof router_name, s->router) ||
        !router_output_ident_name(s->output, io_name, sizeof io_name)) {
        report_error(ERR_DEBUG, "Signal destination not found");
        buffer[0] = 0;
        return 0;
    }
    w.field(router_name);
    w.field(io_name);
    WORD count = 0;
    bool found = true;
    reference_list_walk(s->reference, [&](const REFERENCE &ref) {
        if (ref.type == REF_ROUTER_INPUT) {
            const ROUTER_INPUT *in = router_input_record(ref.index);
            router_name[0] = io_name[0] = 0;
            if (!in || !get_router_name(router_name, sizeof router_name, in->router) ||
                !router_input_ident_name(ref.index, io_name, sizeof io_name)) {
                found = false;
                return false;
            }
            w.field(router_name);
            w.field(io_name);
            count++;
        }
        return w.ok;
    });
    if (!found) {
        report_error(ERR_DEBUG, "Signal destination not found");
        buffer[0] = 0;
        return 0;
    }
    if (!w.ok) {
        buffer[0] = 0;
        return 0;
    }
    put_count(buffer + count_at, count);
    return w.finish();
}

namespace {

// A peer's "SG" may name a signal this unit does not know, and the signal is made then; but only
// so many, so that peers cannot fill the signal pool that this unit's own signals need. Guests
// have a small bound of their own, so that what they send never uses up the configured units'.
constexpr unsigned PEER_SIGNALS_MAX = 512;
constexpr unsigned GUEST_SIGNALS_MAX = 64;
std::atomic<unsigned> peer_signals{0};
std::atomic<unsigned> guest_signals{0};

// The index of a signal this unit knows by the name, without making one.
bool signal_known(const char *name, MEMIDX *index) {
    router_lock lock;
    return ht_signal_names != NULL_HASH_HDL &&
           hash_signal_get_index(ht_signal_names, name, index) && signal_record(*index);
}

} // namespace

void rdevice_signal_connect_process(const char *record, WORD length, DWORD peer_ip, BOOL guest) {
    if (!record || length < 3)
        return;
    BOOL connect = record[2] != '0';
    reader in(record, length, 3);
    const char *name = nullptr;
    if (!in.field(&name)) {
        report_error(ERR_WARNING, "<SG> message signal name not ended");
        return;
    }
    MEMIDX signal = NULL_MEMIDX;
    if (!signal_known(name, &signal)) {
        if (!connect)
            return; // nothing to disconnect
        std::atomic<unsigned> &made_by = guest ? guest_signals : peer_signals;
        unsigned bound = guest ? GUEST_SIGNALS_MAX : PEER_SIGNALS_MAX;
        if (made_by.load(std::memory_order_relaxed) >= bound) {
            char text[120];
            MySnprintf(text, sizeof text,
                       "<SG> from %s %lu.%lu.%lu.%lu refused: %u signals made by %s already",
                       guest ? "guest" : "peer", static_cast<unsigned long>(peer_ip >> 24),
                       static_cast<unsigned long>((peer_ip >> 16) & 255),
                       static_cast<unsigned long>((peer_ip >> 8) & 255),
                       static_cast<unsigned long>(peer_ip & 255), bound,
                       guest ? "guests" : "peers");
            report_error(ERR_WARNING, text);
            return;
        }
        RETVAL made = get_signal_index(name, &signal);
        if (made == RETVAL_FAIL)
            return;
        if (made == RETVAL_CREATED)
            made_by.fetch_add(1, std::memory_order_relaxed);
    }
    signal_source_disconnect(signal);
    signal_destination_disconnect(signal, NULL_MEMIDX);
    WORD count = 0;
    if (!in.count(&count) || !connect)
        return;
    const char *source_router = nullptr;
    const char *source_output = nullptr;
    if (!in.field(&source_router) || !in.field(&source_output))
        return;
    const char *router_name = nullptr;
    const char *input_name = nullptr;
    for (WORD i = 0; i < count && in.left() > 0; i++) {
        if (!in.field(&router_name) || !in.field(&input_name))
            break;
        signal_connect(name, source_router, source_output, 0, router_name, input_name, 0);
    }
    router_hooks.tally_calc_post(CALC_STATUS_CHANGE, __FILE__, __LINE__);
}

// ---- Input and output names, ON and IN; the output request reply, DC ----

WORD _rdevice_io_name_update(char *buffer, WORD length, BOOL is_output, MEMIDX router_index,
                             MEMIDX index, const char *short_name, WORD short_length,
                             const char *long_name, WORD long_length, const char *file, int line) {
    if (!buffer || length == 0)
        return 0;
    buffer[0] = 0;
    if (length <= 9)
        return 0;
    char router_name[ROUTER_NAME_SIZE] = "";
    char present[IO_NAME_SIZE] = "";
    if (!get_router_name(router_name, sizeof router_name, router_index))
        return 0;
    auto present_name = [&](WORD type) {
        return is_output ? _get_router_output_name(router_index, present, sizeof present, type,
                                                   index, file, line)
                         : _get_router_input_name(router_index, present, sizeof present, type,
                                                  index, file, line);
    };
    if (!present_name(NT_PRIMARY) && !present_name(NT_SECONDARY))
        return 0;
    writer w(buffer, length, 1);
    w.bytes(is_output ? "ON" : "IN", 2);
    w.field(router_name);
    w.field(present);
    w.field(short_name ? short_name : "", short_name ? strnlen(short_name, short_length) : 0);
    w.field(long_name ? long_name : "", long_name ? strnlen(long_name, long_length) : 0);
    if (!w.ok) {
        buffer[0] = 0;
        return 0;
    }
    return w.finish();
}

WORD rdevice_io_name_update_process(BOOL is_output, const char *record, WORD length) {
    if (!record || length <= 9)
        return 0;
    reader in(record, length, 2);
    const char *router_name = nullptr;
    const char *present = nullptr;
    if (!in.field(&router_name) || !in.field(&present)) {
        report_error(ERR_WARNING,
                     is_output ? "<ON> message name not ended" : "<IN> message name not ended");
        return 0;
    }
    const char *short_name = "";
    const char *long_name = "";
    if (in.field(&short_name))
        in.field(&long_name);
    WORD consumed = static_cast<WORD>(in.at - record);
    // Names a peer sends are for routers this unit knows: an unknown name makes no router.
    MEMIDX router = NULL_MEMIDX;
    if (!find_router_index(router_name, &router) || router == NULL_MEMIDX) {
        if (inter_zeb_debug())
            dbg_printf("\nrdevice_rx_process router %.20s not found", router_name);
        return consumed;
    }
    if (is_output) {
        MEMIDX output = get_router_output_index(router, present, NT_PRIMARY);
        if (output == NULL_MEMIDX)
            output = get_router_output_index(router, present, NT_SECONDARY);
        if (output != NULL_MEMIDX)
            set_router_output_name_conditionally(output, short_name, long_name);
    } else {
        MEMIDX input = find_router_input(router, present, TRUE, FALSE);
        if (input != NULL_MEMIDX)
            set_router_input_name_conditionally(input, short_name, long_name);
    }
    return consumed;
}

MEMIDX routput_request_reply_process(const char *record, WORD length) {
    if (!record || length <= 1)
        return NULL_MEMIDX;
    reader in(record, length, 2);
    const char *router_name = nullptr;
    const char *output_name = nullptr;
    if (!in.field(&router_name) || !in.field(&output_name)) {
        report_error(ERR_WARNING, "zebnet DO msg: no o/p name");
        return NULL_MEMIDX;
    }
    MEMIDX router = NULL_MEMIDX;
    if (!find_router_index(router_name, &router) || router == NULL_MEMIDX)
        return NULL_MEMIDX;
    return get_router_output_index(router, output_name, NT_SECONDARY);
}
