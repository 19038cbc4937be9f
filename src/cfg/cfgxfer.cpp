// The configuration transfer walk: the records of the transferable types in the order of the
// load, one per call, read from the record files under the file lock. The caller keeps the
// position (type and slot) between calls; nothing here changes a file.
#include "cfg/cfgxfer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "cfg/cfgbuf.h"     // MSRC_FILE
#include "cfg/cfgconvert.h" // web_server_status
#include "cfg/cfgfile.h"
#include "cfg/cfgmaint.h"
#include "cfg/cfgstore.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/logger.h"
#include "util/crc.h"
#include "util/snprintf.h"
#include "util/strings.h"

namespace {

constexpr int TRANSFER_PAUSE_SLOTS = 10; // slots looked at between two pauses of the caller
constexpr DWORD TRANSFER_PAUSE_MS = 20;

// A type whose records go to the partner: transferable, with a key at its version, and kept in
// a file (a skipped type has none).
bool transfer_visits(WORD mtype) {
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    return !row.skip && row.transferable && cfg_has_key(mtype);
}

// Moves *mt on along the load order to the first type the transfer visits, from *mt itself on;
// *rno goes to 0 whenever the type changes. FALSE at the end of the walk (*mt then holds 255).
bool transfer_type_find(WORD *mt, WORD *rno) {
    while (*mt < NUM_MSGTYPE && !transfer_visits(*mt)) {
        *mt = cfg_walk_next(0, *mt);
        *rno = 0;
    }
    return *mt < NUM_MSGTYPE;
}

bool transfer_type_next(WORD *mt, WORD *rno) {
    *mt = cfg_walk_next(0, *mt);
    *rno = 0;
    return transfer_type_find(mt, rno);
}

void file_warning(const char *what, const char *filename) {
    char text[120];
    MySnprintf(text, sizeof text, "%s %s", what, filename);
    report_error(ERR_WARNING, text);
}

// The debug picture of a slot whose CRCs do not match: both CRCs as stored and as computed,
// then the work buffer (code and text) as far as the text slot reaches, 16 bytes to a line.
// A password record's bytes are never written.
void crc_error_show(WORD mtype, const CFG_HEADER_BUFFER &hb, const char *work, int text_length,
                    int prefix) {
    const BYTE *text = reinterpret_cast<const BYTE *>(work + prefix);
    dbg_printf("\nrecord_header_crc 0x%x should be 0x%x (len=%d)", hb.record->crc,
               CALC_RECORD_HEADER_CRC(mtype, hb.header), hb.header_size - 2);
    dbg_printf("\nmsg_crc 0x%x should be 0x%x (len=%d)", hb.record->text_crc,
               calculate_array_CRC(text, text_length), text_length);
    if (!cfg_text_secret(mtype) && mtype != MSGTYPE_PI) {
        for (int n = 0; n < text_length; n++) {
            BYTE c = static_cast<BYTE>(work[n]);
            if (n % 16 == 0)
                dbg_printf("\n");
            if (isprint(c))
                dbg_printf("%c", c);
            else
                dbg_printf("<%02x>", c);
        }
    }
    dbg_printf("\nweb_server_status=%d recheader_len=%d mtype=%d ", web_server_status,
               hb.header_size, mtype);
}

} // namespace

BOOL cfg_file_transfer(char *buffer, WORD *buffer_length, WORD *mt, WORD *rno, CFGTFR_HOOK *hook) {
    WORD capacity = *buffer_length;
    *buffer_length = 0;
    if (*mt == CFG_TRANSFER_START) {
        *mt = first_message_type[0];
        *rno = 0;
    }
    if (!transfer_type_find(mt, rno))
        return 0;

    rws_lockw(&cfg_rws);
    BOOL result = 1;
    CFG_FHDL fd = nullptr;
    CFG_FILE hdr{};
    CFG_HEADER_BUFFER hb;
    char work[CFG_MESSAGE_BUFFER];
    int prefix = 0, slots = 0, looked = 0;
    for (;;) {
        const MESSAGE_TYPE &row = cfg_message_type[*mt];
        if (!fd) {
            fd = cfg_file_open(0, row.filename, "rb");
            if (!fd) {
                // The load makes every file, so one that is missing has nothing to send; waiting
                // for it would keep the transfer from ever finishing.
                file_warning("Transfer passes over missing", row.filename);
                if (!transfer_type_next(mt, rno)) {
                    result = 0;
                    break;
                }
                continue;
            }
            if (!cfg_file_check(*mt, fd) || !cfg_file_header_read(fd, &hdr) ||
                !cfg_header_prepare(*mt, &hb)) {
                // Ending here would tell the partner the transfer is done with the later
                // types missing: the unsound file is left out and the others still go.
                cfg_file_close(0, fd);
                fd = nullptr;
                file_warning("Transfer passes over unsound", row.filename);
                if (!transfer_type_next(mt, rno)) {
                    result = 0;
                    break;
                }
                continue;
            }
            prefix = row.prefix_length;
            memcpy(work, row.name + 2, prefix);
            slots = hdr.used + hdr.unused;
        }
        // The store may have changed the file since the last call: the walk goes on from its
        // slot number in whatever the file holds now.
        if (*rno >= slots) {
            cfg_file_close(0, fd);
            fd = nullptr;
            if (!transfer_type_next(mt, rno)) {
                result = 0;
                break;
            }
            continue;
        }
        if (looked > 0 && looked % TRANSFER_PAUSE_SLOTS == 0)
            exec_task_delay(0, TRANSFER_PAUSE_MS);
        looked++;

        BOOL placed = FALSE;
        switch (cfg_record_read(*mt, fd, *rno, &hb, work + prefix, sizeof work - prefix)) {
        case cfg_slot::io_error:
            // Reported by the read; a read that failed inside a sound file fails again, so the
            // rest of this file is given up rather than retried for ever.
            file_warning("Transfer passes over the rest of", row.filename);
            *rno = static_cast<WORD>(slots);
            continue;
        case cfg_slot::crc_error:
            crc_error_show(*mt, hb, work, cfg_message_length(*mt), prefix);
            report_error(ERR_WARNING, row.filename);
            break;
        case cfg_slot::free:
            if (hook && hook->fnc)
                hook->fnc(hook);
            break;
        case cfg_slot::used: {
            WORD length = static_cast<WORD>(prefix + hb.record->length);
            if (length < capacity) {
                memcpy(buffer, work, length);
                *buffer_length = length;
                placed = TRUE;
            } else {
                report_error(ERR_SOFTWARE, "Message too long");
            }
            break;
        }
        }
        (*rno)++;
        if (placed) {
            // The walk's last record comes with the result 0.
            if (*rno >= slots && !transfer_type_next(mt, rno))
                result = 0;
            break;
        }
    }
    if (fd)
        cfg_file_close(0, fd);
    rws_unlockw(&cfg_rws);
    return result;
}

namespace {

bool printable(BYTE c) {
    return c >= 0x20 && c <= 0x7E;
}

} // namespace

WORD cfg_transfer_form(const char *record, WORD length, char *out, WORD capacity) {
    // A record that would read as the form itself is formed too.
    bool as_is = length < CFG_TRANSFER_FORM_LENGTH ||
                 memcmp(record, CFG_TRANSFER_FORM, CFG_TRANSFER_FORM_LENGTH) != 0;
    for (WORD n = 0; n < length; n++) {
        BYTE c = static_cast<BYTE>(record[n]);
        as_is = as_is && (printable(c) || c == 0);
    }
    if (as_is) {
        if (length > capacity)
            return 0;
        memcpy(out, record, length);
        return length;
    }
    size_t at = CFG_TRANSFER_FORM_LENGTH;
    if (at > capacity)
        return 0;
    memcpy(out, CFG_TRANSFER_FORM, CFG_TRANSFER_FORM_LENGTH);
    for (WORD n = 0; n < length; n++) {
        BYTE c = static_cast<BYTE>(record[n]);
        if (printable(c) && c != '%') {
            if (at + 1 > capacity)
                return 0;
            out[at++] = static_cast<char>(c);
        } else {
            if (at + 3 > capacity)
                return 0;
            static const char digits[] = "0123456789ABCDEF";
            out[at++] = '%';
            out[at++] = digits[c >> 4];
            out[at++] = digits[c & 15];
        }
    }
    return static_cast<WORD>(at);
}

WORD cfg_transfer_unform(const char *form, WORD length, char *out, WORD capacity) {
    WORD at = 0;
    for (WORD n = 0; n < length; n++) {
        if (at >= capacity)
            return 0;
        if (form[n] != '%') {
            out[at++] = form[n];
            continue;
        }
        int high = n + 2 < length ? hex_value(form[n + 1]) : -1;
        int low = high >= 0 ? hex_value(form[n + 2]) : -1;
        if (low < 0)
            return 0;
        out[at++] = static_cast<char>(high << 4 | low);
        n = static_cast<WORD>(n + 2);
    }
    return at;
}

namespace {

// A byte of a dumped record or key: printable ASCII as it is, anything else in hex.
void dump_bytes(std::string &line, const char *bytes, size_t length) {
    for (size_t n = 0; n < length; n++) {
        BYTE c = static_cast<BYTE>(bytes[n]);
        if (c >= 0x20 && c <= 0x7F) {
            line += static_cast<char>(c);
        } else {
            char hex[8];
            MySnprintf(hex, sizeof hex, "<%02x>", c);
            line += hex;
        }
    }
}

// The keys of a used record, as its key functions build them. A key function that finds no
// key in a record read from the file is a damaged record, not a reason to stop the program.
void dump_keys(std::string &line, WORD mtype, const char *text, WORD length, const char *filename,
               WORD slot) {
    for (int k = 0; k < cfg_key_count(mtype); k++) {
        char key[CFG_MESSAGE_BUFFER];
        WORD key_length = cfg_key_build(mtype, k, text, length, key, MSRC_FILE);
        if (key_length == 0) {
            char warning[120];
            MySnprintf(warning, sizeof warning, "Dump: record %u of %s has no key",
                       static_cast<unsigned>(slot), filename);
            report_error(ERR_WARNING, warning);
            continue;
        }
        dump_bytes(line, key, key_length);
        line += ' ';
    }
}

} // namespace

void cfg_file_dump(WORD mtype) {
    if (mtype >= NUM_MSGTYPE || !cfg_has_key(mtype))
        return;
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    CFG_HEADER_BUFFER hb;
    if (!cfg_header_prepare(mtype, &hb))
        return;
    rws_lockw(&cfg_rws);
    dbg_printf("\ndumping cfg_file %s", row.filename);
    CFG_FHDL fd = cfg_file_open(0, row.filename, "rb");
    if (!fd) {
        rws_unlockw(&cfg_rws);
        return;
    }
    CFG_FILE hdr{};
    if (!cfg_file_check(mtype, fd) || !cfg_file_header_read(fd, &hdr)) {
        report_error(ERR_WARNING, row.filename);
        cfg_file_close(0, fd);
        rws_unlockw(&cfg_rws);
        return;
    }
    int text_length = cfg_message_length(mtype);
    int slots = hdr.used + hdr.unused;
    for (int n = 0; n < slots; n++) {
        char text[CFG_MESSAGE_BUFFER];
        WORD slot = static_cast<WORD>(n);
        cfg_slot got = cfg_record_read(mtype, fd, slot, &hb, text, sizeof text);
        if (got == cfg_slot::io_error)
            break; // reported by the read
        if (got == cfg_slot::crc_error) {
            dbg_printf("\nrecord_header_crc %x should be %x", hb.record->crc,
                       CALC_RECORD_HEADER_CRC(mtype, hb.header));
            dbg_printf("\nmsg_crc %x should be %x", hb.record->text_crc,
                       calculate_array_CRC(reinterpret_cast<const BYTE *>(text), text_length));
            report_error(ERR_WARNING, row.filename);
            continue;
        }
        if (got == cfg_slot::free)
            continue;
        WORD length = hb.record->length;
        // A record's line is built whole and written in a few pieces, so the lines other
        // tasks log meanwhile fall between records rather than inside one.
        std::string line;
        char part[64];
        if (debug_output_verbosity & 1) {
            MySnprintf(part, sizeof part, "crc=%08x,%08x ", hb.record->crc, hb.record->text_crc);
            line += part;
        }
        if (debug_output_verbosity & 2)
            dump_keys(line, mtype, text, length, row.filename, slot);
        // Web passwords are never written out.
        if (cfg_text_secret(mtype)) {
            MySnprintf(part, sizeof part, "<%u bytes>", static_cast<unsigned>(length));
            line += part;
        } else {
            dump_bytes(line, text, length);
        }
        constexpr size_t piece = 150; // within the screen copy of one log call
        dbg_printf("\n%.*s", static_cast<int>(std::min(line.size(), piece)), line.c_str());
        for (size_t at = piece; at < line.size(); at += piece)
            dbg_printf("%.*s", static_cast<int>(std::min(line.size() - at, piece)),
                       line.c_str() + at);
    }
    cfg_file_close(0, fd);
    rws_unlockw(&cfg_rws);
}
