// Report records built from memory: a "DR" record per router, an "SN" per input and a "DN" per
// output, in the body layouts their handlers read, for the web channel and the external port.
// Each record is one consistent picture of its element: it is formatted under the model's lock.
#include <cstring>

#include "exec/report.h"
#include "router/names.h"
#include "router/rdef.h"
#include "util/strings.h"

namespace {

constexpr WORD REPORT_CODE_LENGTH = 2;
// The longest record: the code, a 20-character router name and three 80-character names, their
// terminators, and the numbers.
constexpr WORD REPORT_MAX = 280;

// Appends fields to a record kept in a local buffer; a field that would not fit marks it cut.
struct record_writer {
    char text[REPORT_MAX];
    WORD length = 0;
    bool cut = false;

    void bytes(const char *from, size_t n) {
        if (cut || length + n > sizeof text) {
            cut = true;
            return;
        }
        memcpy(text + length, from, n);
        length = static_cast<WORD>(length + n);
    }
    // The text (at most max bytes are read) and its terminator.
    void name(const char *s, size_t max) {
        size_t n = strnlen(s, max);
        bytes(s, n);
        digit('\0');
    }
    void hex(DWORD value, int digits) {
        char d[8];
        for (int i = digits - 1; i >= 0; i--, value >>= 4)
            d[i] = "0123456789abcdef"[value & 0xF];
        bytes(d, static_cast<size_t>(digits));
    }
    void digit(char c) { bytes(&c, 1); }
};

// One hex digit of a style or port number; a value that has none reads as no value.
char hex_digit(DWORD value, char none) {
    return value < 16 ? "0123456789abcdef"[value] : none;
}

// Copies the record out: the code letters alone when there was nothing to report, or when the
// caller's buffer cannot hold it whole (reported: a cut record would be read as another).
WORD record_deliver(const char *code, const record_writer *w, char *buffer, WORD size) {
    if (!buffer || size < 2) {
        report_error(ERR_FATAL, "");
        return 0;
    }
    memcpy(buffer, code, REPORT_CODE_LENGTH);
    if (!w)
        return REPORT_CODE_LENGTH;
    if (w->cut || REPORT_CODE_LENGTH + w->length > size) {
        report_error(ERR_SOFTWARE, "Report record does not fit its buffer");
        return REPORT_CODE_LENGTH;
    }
    memcpy(buffer + REPORT_CODE_LENGTH, w->text, w->length);
    return static_cast<WORD>(REPORT_CODE_LENGTH + w->length);
}

// The "SN" or "DN" body of one input or output (same fields in both records).
template <typename IO>
bool io_body(record_writer *w, const IO *io, const char *router_name, const char *io_name) {
    w->name(router_name, ROUTER_NAME_SIZE);
    w->name(io_name, IO_NAME_SIZE);
    w->hex(io->priority & 0xFF, 2);
    w->digit(hex_digit(io->styleA, '0'));
    w->digit(hex_digit(io->styleB, '0'));
    w->name(io->short_name, sizeof io->short_name);
    w->name(io->long_name, sizeof io->long_name);
    w->hex(io->name_priority[0] & 0xFF, 2);
    w->hex(io->name_priority[1] & 0xFF, 2);
    return true;
}

} // namespace

WORD build_router_report(DWORD router, char *buffer, WORD size) {
    record_writer w;
    bool any = false;
    {
        router_lock lock;
        const ROUTER *r = router <= 0xFFFF ? router_record(static_cast<MEMIDX>(router)) : nullptr;
        char name[ROUTER_NAME_SIZE] = "";
        // A router no unit owns has no digit to be written in.
        if (r && r->interface_no < NO_INTERFACE &&
            get_router_name(name, sizeof name, static_cast<MEMIDX>(router)) > 0) {
            w.digit(get_faux_hex_char(r->interface_no));
            w.digit(hex_digit(r->port, hex_digit(NO_ROUTER_PORT, '0')));
            w.hex(r->address1, 8);
            w.hex(r->address2, 8);
            w.hex(r->model & 0xFF, 2);
            w.hex(256, 3); // the counts a record sets up: the model holds every router at full size
            w.hex(256, 3);
            w.name(name, sizeof name);
            w.name(r->format, sizeof r->format);
            any = true;
        }
    }
    return record_deliver("DR", any ? &w : nullptr, buffer, size);
}

namespace {

// The report of one input or output as the record of the code that would set it up again.
template <class IO>
WORD io_report(const char *code, DWORD index, IO *(*record_of)(MEMIDX),
               WORD (*ident_name)(MEMIDX, char *, WORD), char *buffer, WORD size) {
    record_writer w;
    bool any = false;
    {
        router_lock lock;
        const IO *io = index <= 0xFFFF ? record_of(static_cast<MEMIDX>(index)) : nullptr;
        char router_name[ROUTER_NAME_SIZE] = "";
        char io_name[IO_NAME_SIZE] = "";
        if (io && get_router_name(router_name, sizeof router_name, io->router) > 0 &&
            ident_name(static_cast<MEMIDX>(index), io_name, sizeof io_name) > 0) {
            io = record_of(static_cast<MEMIDX>(index));
            any = io && io_body(&w, io, router_name, io_name);
        }
    }
    return record_deliver(code, any ? &w : nullptr, buffer, size);
}

} // namespace

WORD build_router_input_report(DWORD input, char *buffer, WORD size) {
    return io_report("SN", input, router_input_record, router_input_ident_name, buffer, size);
}

WORD build_router_output_report(DWORD output, char *buffer, WORD size) {
    return io_report("DN", output, router_output_record, router_output_ident_name, buffer, size);
}
