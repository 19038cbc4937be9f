// The second serial display family's message builder: one line of codes parsed from the
// evaluated text, written with the family's own line selection, hash mode and fonts; the
// display region read from the "DE" command variable into the identity message.
#include "writers/units/koq9050msg.h"

#include <cstdio>
#include <cstring>

#include "log/logger.h"
#include "statdev/clock.h"
#include "statdev/ids.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/record.h"
#include "statdev/statdev.h"
#include "writers/directtext.h"
#include "writers/units/koqesc.h"

namespace {

constexpr BYTE STC_NFONT = 0xF9;
constexpr WORD LINE_SIZE = 256;
constexpr WORD DIRECT_CHUNK = 49;

struct LINE {
    BYTE code[LINE_SIZE];
    WORD length = 0;
    BYTE mode = 0; // DUR(), never sent
    bool colour = false;
    signed char font = 0; // the last AF() of the text

    bool hash() const { return font >= 32; }
};

// A numeric token through its scan format: the value and the characters it takes.
bool scan(const char *p, const char *name, const char *format, int *value, int *length) {
    if (!koq9050_check_function_text(p, name, TRUE))
        return false;
    *length = 0;
    return sscanf(p, format, value, length) == 1 && *length > 0;
}

void parse(const char *text, LINE *l) {
    BYTE mask = 1;
    auto store1 = [&](BYTE b) {
        if ((mask & 1) && l->length < LINE_SIZE)
            l->code[l->length++] = b;
    };
    auto store2 = [&](BYTE code, BYTE parameter) {
        if ((mask & 1) && l->length < LINE_SIZE - 1) {
            l->code[l->length++] = code;
            l->code[l->length++] = parameter;
        }
    };
    const char *p = text;
    while (*p) {
        int v = 0, n = 0;
        char clock_name[27];
        if (scan(p, "LIN", "LIN(%d)%n", &v, &n)) {
            mask = static_cast<BYTE>(v);
        } else if (scan(p, "DUR", "DUR(%d)%n", &v, &n)) {
            if (mask & 1)
                l->mode = static_cast<BYTE>(v);
        } else if (scan(p, "AC", "AC(%d)%n", &v, &n)) {
            store2(STC_COLOR, static_cast<BYTE>(v));
            l->colour = true;
        } else if (scan(p, "AF", "AF(-%d)%n", &v, &n)) {
            store2(STC_NFONT, static_cast<BYTE>(v));
            l->font = static_cast<signed char>(v);
        } else if (scan(p, "AF", "AF(%d)%n", &v, &n)) {
            store2(STC_FONT, static_cast<BYTE>(v));
            l->font = static_cast<signed char>(v);
        } else if (scan(p, "AJ", "AJ(%d)%n", &v, &n)) {
            store2(STC_JUST, static_cast<BYTE>(v));
        } else if (koq9050_check_function_text(p, "AT", FALSE) &&
                   sscanf(p, "AT(%26[^)])%n", clock_name, &n) == 1 && n > 0) {
            BYTE index;
            if (get_clock_index_byte(clock_name, &index))
                store2(STC_CLOCK_AT, index);
        } else if (scan(p, "SP", "SP(%d)%n", &v, &n)) {
            store2(STC_CLOCK_SP, static_cast<BYTE>(v));
        } else if (scan(p, "CH", "CH(%d)%n", &v, &n) && v >= 0 && v <= 68) {
            store1(static_cast<BYTE>(0x80 + v));
        } else if (scan(p, "GC", "GC(%d)%n", &v, &n) && v >= 0 && v <= 31) {
            // Beyond these ranges the bytes would fall among the line codes: such tokens are
            // text.
            store1(static_cast<BYTE>(0x1F - v));
        } else {
            BYTE c = static_cast<BYTE>(*p);
            if (c < 0x80)
                store1(c);
            else
                store2(STC_EXT, static_cast<BYTE>(c & 0x7F));
            n = 1;
        }
        p += n;
    }
}

void write_codes(const KOQ9050_BUILD_PORT *port, SDVIDX statdev_index, const LINE &l,
                 KOQ_MESSAGE *m) {
    clock_token_process_setup(port->logical_port);
    for (WORD k = 0; k < l.length; k++) {
        BYTE b = l.code[k];
        if (b < STC_FIRST) {
            if (l.hash())
                m->byte('#');
            if (b == '%')
                m->byte('%');
            m->byte(b);
            continue;
        }
        if (k + 1 >= l.length)
            break;
        BYTE p = l.code[++k];
        switch (b) {
        case STC_NFONT:
            m->printf("%%-%uA", p);
            break;
        case STC_EXT:
            m->printf("%%%uE", p);
            break;
        case STC_CLOCK_SP:
            if (l.hash())
                m->byte('#');
            m->byte(p);
            break;
        case STC_CLOCK_AT:
            clock_AT_token_process(port->logical_port, statdev_index, p);
            break;
        case STC_JUST:
            m->printf("%%%uJ", p);
            break;
        case STC_FONT: {
            unsigned f = l.hash() ? 0xFE : p;
            if (f < 128)
                m->printf("%%%uA", f);
            else
                m->printf("%%-%uA", 128 - (f & 0x7F));
            break;
        }
        case STC_COLOR:
            m->printf("%%%uC", p);
            break;
        default:
            break;
        }
    }
}

// The "DE" text read into the display's region: "T", "B" or "F" for the mode, then start and
// length as the numbers after the first and second separators.
void region_update(SDVIDX statdev_index) {
    if (!(statdev_cmdvar_status(statdev_index) & CMV_WRITE))
        return;
    char text[120];
    statdev_cmdvar_copy(statdev_index, text, sizeof text);
    int mode = 0, separators = 0;
    long field[3] = {0, 0, 0};
    bool given[3] = {false, false, false};
    for (const char *c = text; *c; c++) {
        switch (*c) {
        case 'T':
        case 't':
            mode = 1;
            break;
        case 'B':
        case 'b':
            mode = 2;
            break;
        case 'F':
        case 'f':
            mode = 3;
            break;
        default:
            if (*c >= '0' && *c <= '9') {
                if (separators >= 1 && separators <= 2 && field[separators] < 100000) {
                    field[separators] = field[separators] * 10 + (*c - '0');
                    given[separators] = true;
                }
            } else {
                separators++;
            }
            break;
        }
    }
    long start = field[1], length = field[2];
    bool valid = given[1] && given[2] && mode != 0 && start >= 1;
    bool changed = valid && statdev_command_variable(statdev_index, 4);
    statdev_lockw sd(statdev_index);
    if (!sd)
        return;
    DISPLAY_REGION &r = sd->region;
    if (valid) {
        r.start_column = static_cast<WORD>(start - 1);
        r.first_bit = mode == 2 ? 8 : 0;
        r.end_column = static_cast<WORD>(start + length - 2);
        r.last_bit = mode == 1 ? 7 : 15;
        r.enabled = TRUE;
        if (changed)
            r.changed = TRUE;
    } else {
        r.start_column = r.first_bit = r.end_column = r.last_bit = 0;
        r.enabled = r.changed = FALSE;
    }
}

// The address's serial number and its section digit's value.
bool serial_of(const char *address, const char **serial, int *length, int *section) {
    int n = static_cast<int>(strlen(address));
    if (n < 4)
        return false;
    char s = address[n - 1];
    if (s < '0' || s > '9')
        return false;
    // The section suffix is a letter and a digit, or the digit alone.
    char before = address[n - 2];
    bool letter = (before >= 'A' && before <= 'Z') || (before >= 'a' && before <= 'z');
    *serial = address + 2;
    *length = n - 2 - (letter ? 2 : 1);
    *section = s - '0';
    return *length > 0;
}

bool direct_text_holds(const KOQ9050_BUILD_PORT *port) {
    CsHold hold(port->cs_direct_text);
    return !direct_text_idle(*port->direct_text) && !port->direct_text->start;
}

} // namespace

BOOL koq9050_check_function_text(const char *text, const char *name, BOOL numeric) {
    if (text == nullptr || name == nullptr)
        return FALSE;
    size_t n = strnlen(name, 4);
    if (n < 2 || n > 3 || strncmp(text, name, n) != 0 || text[n] != '(')
        return FALSE;
    const char *argument = text + n + 1;
    for (int i = 0; i < 30 && argument[i] != '\0'; i++) {
        if (argument[i] == ')')
            return TRUE;
        if (numeric && !((argument[i] >= '0' && argument[i] <= '9') || argument[i] == '-')) {
            dbg_printf("\nKOQ9050: bad numeric field in embedded function ");
            return FALSE;
        }
    }
    return FALSE;
}

WORD koq9050_format_address(char *buffer, WORD size, const char *address) {
    const char *serial;
    int length, section;
    if (buffer == nullptr || address == nullptr || !serial_of(address, &serial, &length, &section))
        return 0;
    int n = MySnprintf(buffer, size, "%%%dU%.*s", length, length, serial);
    return n > 0 && n < size ? static_cast<WORD>(n) : 0;
}

WORD koq9050_message_build(const KOQ9050_BUILD_PORT *port, SDVIDX statdev_index, BOOL sync,
                           BYTE *buffer, WORD size) {
    KOQ_MESSAGE m{buffer, size, 0};
    bool released = false, direct = false;
    {
        CsHold hold(port->cs_direct_text);
        DIRECT_TEXT_CTL &dt = *port->direct_text;
        if (!direct_text_idle(dt)) {
            direct = true;
            if (dt.device == statdev_index) {
                dt.start = FALSE;
                if (dt.get < dt.put) {
                    WORD n = static_cast<WORD>(dt.put - dt.get);
                    m.bytes(dt.text + dt.get, n > DIRECT_CHUNK ? DIRECT_CHUNK : n);
                    dt.get = dt.put;
                }
                if (direct_text_sent(dt))
                    released = true;
            }
        }
    }
    if (released)
        statdev_id_global_refresh_request();
    region_update(statdev_index);
    if (direct)
        return m.length;
    if (sync) {
        koq_glyph_download(&m);
        return m.length;
    }
    LINE line;
    WORD id = 0, flags = 0;
    {
        char text[STATDEV_TEXT_SIZE];
        statdev_lockr sd(statdev_index);
        if (!sd)
            return 0;
        id = sd->id;
        flags = sd->flags;
        strncpy(text, sd->text[1], sizeof text - 1);
        text[sizeof text - 1] = '\0';
        sd.release();
        parse(text, &line);
    }
    WORD intensity = koq_global_intensity;
    if (port->intensity_sent && *port->intensity_sent != intensity) {
        m.printf("%%D%%%uI", intensity);
        *port->intensity_sent = intensity;
        return m.length;
    }
    m.printf("%%%uD", id);
    m.printf("%%%uI", intensity);
    if (flags & SDF_CONSOLE_SHOWSN) {
        char address[STATDEV_ADDR_SIZE + 1] = "";
        statdev_get_address(address, sizeof address, statdev_index);
        size_t n = strlen(address);
        if (n >= 4) {
            m.text("%1S");
            if (!line.colour)
                m.text("%170C");
            m.bytes(address + 2, static_cast<WORD>(n - 3));
        }
    } else if (line.length > 0) {
        m.text("%1S");
        if (!line.colour)
            m.text("%170C");
        write_codes(port, statdev_index, line, &m);
    }
    m.text("%Z");
    if (port->clocks)
        m.byte(SPC_DELAY2_CHAR);
    return m.length;
}

WORD koq9050_id_build(const KOQ9050_BUILD_PORT *port, SDVIDX statdev_index, BYTE *buffer,
                      WORD size) {
    if (direct_text_holds(port))
        return 0;
    char address[STATDEV_ADDR_SIZE + 1] = "";
    if (statdev_get_address(address, sizeof address, statdev_index) == 0)
        return 0;
    const char *serial;
    int length, section;
    if (!serial_of(address, &serial, &length, &section))
        return 0;
    char selection[64];
    KOQ_MESSAGE m{buffer, size, 0};
    m.bytes(selection, koq9050_format_address(selection, sizeof selection, address));
    statdev_lockw sd(statdev_index);
    if (!sd)
        return 0;
    DISPLAY_REGION &r = sd->region;
    if (r.enabled && (!r.sent || r.changed)) {
        m.text("%8N%-8N%241W%-241W");
        for (unsigned v : {static_cast<unsigned>(section), 0x30u, static_cast<unsigned>(sd->id),
                           static_cast<unsigned>(r.start_column), static_cast<unsigned>(r.first_bit),
                           static_cast<unsigned>(r.end_column), static_cast<unsigned>(r.last_bit),
                           0xFFu})
            m.printf("%02X", v);
        m.text("%21N%-21N%242W%-242W");
        r.changed = FALSE;
        r.sent = TRUE;
    } else {
        m.printf("%%%uN", sd->id);
        m.printf("%%-%uN", sd->id);
        m.printf("%%%uW", 110u + section);
        m.printf("%%-%uW", 110u + section);
    }
    return m.length;
}

WORD koq9050_zero_id_build(const char *address, BYTE *buffer, WORD size) {
    const char *serial;
    int length, section;
    if (address == nullptr || !serial_of(address, &serial, &length, &section))
        return 0;
    char selection[64];
    KOQ_MESSAGE m{buffer, size, 0};
    m.bytes(selection, koq9050_format_address(selection, sizeof selection, address));
    m.text("%0N%-0N");
    m.printf("%%%uW", 110u + section);
    m.printf("%%-%uW", 110u + section);
    return m.length;
}

WORD koq9050_port_reset_build(BYTE *buffer, WORD size) {
    KOQ_MESSAGE m{buffer, size, 0};
    m.text("%D%0N%-0N%111W%-111W%0N%-0N%112W%-112W%0N%-0N%113W%-113W");
    return m.length;
}
