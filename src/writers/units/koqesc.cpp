// The display-unit escape protocol's builder. A status device's evaluated text is parsed into
// up to five line buffers of codes (text bytes plus two-byte colour, font, justification and
// clock codes), which are then written line by line as selections, sequences and text. Every
// message is built into a work buffer of its own first, so a caller that sends over another
// transport takes the same bytes.
#include "writers/units/koqesc.h"

#include <cstdio>
#include <cstring>

#include "comm/ports.h"
#include "exec/report.h"
#include "statdev/clock.h"
#include "statdev/ids.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "util/snprintf.h"
#include "writers/msgtoken.h"
#include "writers/units/koq_msge.h"

namespace {

constexpr int MAX_LINES = 5;
constexpr WORD LINE_SIZE = 256;
constexpr BYTE NO_TALLY = 0xFF;
constexpr int ESC_COUNT = 10; // ESC bytes that leave direct-text mode
constexpr WORD DIRECT_CHUNK = 49;

struct LINE {
    BYTE code[LINE_SIZE];
    WORD length;
    BYTE mode; // DUR()
    BYTE left_tally, right_tally;
    BYTE just; // the last AJ() of the line
};

// The display class of a unit.
struct UNIT {
    SDTYPE type;
    WORD flags;
    WORD id;
    bool evertz;
    int lines;
};

bool koq_esc_type(SDTYPE type) {
    switch (type) {
    case SD_KOQ_3COLOUR:
    case SD_KOQ_2COLOUR:
    case SD_KOQ_1COLOUR:
    case SD_KOQ_STATIC:
    case SD_KOQ_3590:
    case SD_KOQ_XUN4:
    case SD_KOQ_CENTRIO:
        return true;
    default:
        return false;
    }
}

bool glyph_type(SDTYPE type) {
    return type >= SD_KOQ_3COLOUR && type <= SD_KOQ_STATIC;
}

bool identity_type(SDTYPE type) {
    return glyph_type(type) || type == SD_KOQ_XUN4;
}

// Reads the unit's class and its evaluated text under the record's lock; false for a device
// that is gone.
bool read_unit(SDVIDX statdev_index, UNIT *unit, char *text, WORD size) {
    statdev_lockr sd(statdev_index);
    if (!sd)
        return false;
    unit->type = static_cast<SDTYPE>(sd->type);
    unit->flags = sd->flags;
    unit->id = sd->id;
    unit->evertz = unit->type == SD_KOQ_3590 && (sd->flags & SDF_EVERTZ) != 0;
    unit->lines = unit->evertz ? 5 : 3;
    if (text) {
        strncpy(text, sd->text[1], size - 1);
        text[size - 1] = '\0';
    }
    return true;
}

// A token NAME(digits) at p: its value and length. A name whose argument is empty, or whose
// value does not fit, is no token.
bool numeric_token(const char *p, const char *name, int *value, int *length) {
    if (!check_function_text(p, name, TRUE))
        return false;
    size_t at = strlen(name) + 1;
    if (p[at] == ')')
        return false;
    long v = 0;
    size_t i = at;
    for (; p[i] >= '0' && p[i] <= '9'; i++) {
        v = v * 10 + (p[i] - '0');
        if (v > 0x7FFFFFFF)
            return false;
    }
    *value = static_cast<int>(v);
    *length = static_cast<int>(i + 1);
    return true;
}

class LINES {
public:
    explicit LINES(int count) : count_(count) {
        for (LINE &l : line_) {
            l.length = 0;
            l.mode = 0;
            l.left_tally = l.right_tally = NO_TALLY;
            l.just = 0;
        }
    }
    LINE &operator[](int i) { return line_[i]; }
    const LINE &operator[](int i) const { return line_[i]; }

    void parse(const char *text) {
        BYTE mask = 1;
        const char *p = text;
        while (*p) {
            int first = -1;
            for (int i = 0; i < count_ && first < 0; i++)
                if (mask & (1u << i))
                    first = i;
            int value = 0, length = 0;
            char clock_name[27];
            if (numeric_token(p, "LIN", &value, &length)) {
                mask = static_cast<BYTE>(value);
            } else if (numeric_token(p, "DUR", &value, &length)) {
                for_selected(mask, [value](LINE &l) { l.mode = static_cast<BYTE>(value); });
            } else if (numeric_token(p, "AC", &value, &length)) {
                if (value < 256)
                    append2(mask, STC_COLOR, static_cast<BYTE>(value));
                else if (first >= 0 && value < 260)
                    line_[first].left_tally = static_cast<BYTE>(value - 256);
                else if (first >= 0)
                    line_[first].right_tally = static_cast<BYTE>((value - 260) % 256);
            } else if (numeric_token(p, "AF", &value, &length)) {
                append2(mask, STC_FONT, static_cast<BYTE>(value));
            } else if (numeric_token(p, "AJ", &value, &length)) {
                append2(mask, STC_JUST, static_cast<BYTE>(value));
                if (first >= 0)
                    line_[first].just = static_cast<BYTE>(value);
            } else if (check_function_text(p, "AT", FALSE) &&
                       sscanf(p, "AT(%26[^)])%n", clock_name, &length) == 1 && length > 0) {
                BYTE index;
                if (get_clock_index_byte(clock_name, &index))
                    append2(mask, STC_CLOCK_AT, index);
            } else if (numeric_token(p, "SP", &value, &length)) {
                append2(mask, STC_CLOCK_SP, static_cast<BYTE>(value));
            } else if (numeric_token(p, "CH", &value, &length) && value <= 68) {
                append1(mask, static_cast<BYTE>(0x80 + value));
            } else if (numeric_token(p, "GC", &value, &length) && value <= 31) {
                // Above these ranges the bytes would fall among the line codes: such tokens
                // are text.
                append1(mask, static_cast<BYTE>(0x1F - value));
            } else {
                BYTE c = static_cast<BYTE>(*p);
                if (c < 0x80)
                    append1(mask, c);
                else
                    append2(mask, STC_EXT, static_cast<BYTE>(c & 0x7F));
                length = 1;
            }
            p += length;
        }
    }

    // Twice the code bytes of lines 1 to 3: what the message's text costs at most.
    unsigned weight() const {
        return 2u * (line_[0].length + line_[1].length + line_[2].length);
    }

private:
    template <typename F> void for_selected(BYTE mask, F f) {
        for (int i = 0; i < count_; i++)
            if (mask & (1u << i))
                f(line_[i]);
    }
    void append1(BYTE mask, BYTE b) {
        for_selected(mask, [b](LINE &l) {
            if (l.length < LINE_SIZE)
                l.code[l.length++] = b;
        });
    }
    void append2(BYTE mask, BYTE code, BYTE parameter) {
        for_selected(mask, [code, parameter](LINE &l) {
            if (l.length < LINE_SIZE - 1) {
                l.code[l.length++] = code;
                l.code[l.length++] = parameter;
            }
        });
    }

    int count_;
    LINE line_[MAX_LINES];
};

void write_lines(const KOQ_BUILD_PORT *port, SDVIDX statdev_index, const UNIT &unit,
                 const LINES &lines, KOQ_MESSAGE *m) {
    unsigned blank = unit.evertz ? 0x1F : 0x07;
    if (unit.flags & SDF_CONSOLE_SHOWSN) {
        char address[STATDEV_ADDR_SIZE + 1] = "";
        statdev_get_address(address, sizeof address, statdev_index);
        size_t n = strlen(address);
        if (n >= 4) {
            m->text("%1S");
            m->bytes(address + 2, static_cast<WORD>(n - 3));
            blank &= ~1u;
        }
    } else {
        for (int i = 0; i < unit.lines; i++) {
            const LINE &l = lines[i];
            // A line with a tally but no text still selects itself, so its lamp lights on its
            // own line, and is not blanked after.
            bool selected = l.length > 0 || l.left_tally != NO_TALLY || l.right_tally != NO_TALLY;
            if (selected) {
                m->printf("%%%uS", 1u << i);
                m->printf("%%%uF", l.mode);
                if (l.left_tally != NO_TALLY) {
                    m->printf("%%%uC", l.left_tally);
                    m->text("%16A %0A%2C");
                }
                blank &= ~(1u << i);
            }
            clock_token_process_setup(port->logical_port);
            for (WORD k = 0; k < l.length; k++) {
                BYTE b = l.code[k];
                if (b < STC_FIRST) {
                    if (b == '%')
                        m->text("%%");
                    else
                        m->byte(b);
                    continue;
                }
                if (k + 1 >= l.length)
                    break;
                BYTE p = l.code[++k];
                switch (b) {
                case STC_EXT:
                    m->printf("%%%uE", p);
                    break;
                case STC_CLOCK_SP: {
                    char digit[8];
                    WORD n = clock_SP_token_process(port->logical_port, statdev_index, digit,
                                                    sizeof digit, p);
                    m->bytes(digit, n);
                    break;
                }
                case STC_CLOCK_AT:
                    clock_AT_token_process(port->logical_port, statdev_index, p);
                    break;
                case STC_JUST:
                    m->printf("%%%uJ", p);
                    break;
                case STC_FONT:
                    m->printf("%%%uA", p);
                    break;
                case STC_COLOR: {
                    bool low = unit.type == SD_KOQ_3590 || unit.type == SD_KOQ_CENTRIO;
                    m->printf("%%%uC", low ? (p & 0x0Fu) : p);
                    break;
                }
                default:
                    break;
                }
            }
            if (l.right_tally != NO_TALLY) {
                if (l.just != 2)
                    m->printf("%%%uJ", 2);
                m->printf("%%%uC", l.right_tally);
                m->text("%18A %19A %19A %0C");
            }
        }
    }
    if (blank) {
        m->printf("%%%uS", blank);
        m->text("%0F ");
    }
}

// The builder proper; the message's length, 0 when nothing is to be sent.
WORD build(const KOQ_BUILD_PORT *port, SDVIDX statdev_index, const UNIT &unit, const char *text,
           BOOL sync, KOQ_MESSAGE *m) {
    if (sync && glyph_type(unit.type)) {
        koq_glyph_download(m);
        return m->length;
    }
    LINES lines(unit.lines);
    lines.parse(text);
    if (lines.weight() > KOQ_MESSAGE_MAX)
        return 0;
    if (port->intensity_sent && *port->intensity_sent != port->intensity) {
        // Every unit of the port takes the new intensity; this unit's text follows next time.
        m->printf("%%D%%%uI", port->intensity);
        *port->intensity_sent = port->intensity;
        return m->length;
    }
    m->printf("%%%uD", unit.id);
    m->printf("%%%uI", port->intensity);
    char map[128];
    WORD n = clock_system_parameter_refresh(statdev_index, map, sizeof map, FALSE);
    m->bytes(map, n < sizeof map ? n : 0);
    write_lines(port, statdev_index, unit, lines, m);
    m->text("%0S%Z");
    if (port->clocks && koq_msg_maxchar != 0 && !unit.evertz)
        m->byte(SPC_DELAY2_CHAR);
    if (koq_msg_testmode_delete)
        m->text("%D%0x%3x");
    return m->length;
}

// The address's serial number and section: the address less its interface and port
// characters and its section digit. False for an address too short or without a section digit.
bool serial_and_section(const char *address, const char **serial, int *length, int *section) {
    int n = static_cast<int>(strlen(address));
    if (n < 4)
        return false;
    char s = address[n - 1];
    if (s < '1' || s > '4')
        return false;
    *serial = address + 2;
    *length = n - 3;
    *section = s - '0';
    return true;
}

KOQ_MSG_CTRL *port_record(LPORT logical_port) {
    return logical_port < KOQ_MSG_PORTS ? &koq_msg_ctrl[logical_port] : nullptr;
}

// A direct text holds the port: identities wait until its owner has entered direct-text mode.
bool direct_text_holds(KOQ_MSG_CTRL *p) {
    CsHold hold(&p->cs_direct_text);
    return !direct_text_idle(p->koq_direct_text) && !p->koq_direct_text.start;
}

void send(LPORT logical_port, const KOQ_MESSAGE &m) {
    koq_msg_buffer_open(logical_port);
    koq_msg_buffer_write(logical_port, m.out, m.length);
    koq_msg_buffer_close(logical_port);
}

} // namespace

void koq_glyph_download(KOQ_MESSAGE *m) {
    static const BYTE glyphs[] = {3,    0x49, 0x24, 0x12, 2,    0x49, 0x24, 1,   0x49,
                                  5,    0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 1,    0x7F};
    BYTE sum = 0;
    m->text("%D%Y");
    m->printf("%%%uL", 2 * (sizeof glyphs + 1));
    for (BYTE b : glyphs) {
        m->printf("%02X", b);
        sum = static_cast<BYTE>(sum + b);
    }
    m->printf("%02X", static_cast<BYTE>(-sum));
}

WORD format_koq_address(char *buffer, WORD size, const char *address) {
    const char *serial;
    int length, section;
    if (buffer == nullptr || address == nullptr ||
        !serial_and_section(address, &serial, &length, &section))
        return 0;
    int n = MySnprintf(buffer, size, "%%0S%%%dU%.*s", length, length, serial);
    return n > 0 && n < size ? static_cast<WORD>(n) : 0;
}

WORD koq_message_build(const KOQ_BUILD_PORT *port, SDVIDX statdev_index, BOOL sync, BYTE *buffer,
                       WORD size) {
    UNIT unit;
    char text[STATDEV_TEXT_SIZE];
    if (!read_unit(statdev_index, &unit, text, sizeof text) || !koq_esc_type(unit.type))
        return 0;
    KOQ_MESSAGE m{buffer, size, 0};
    return build(port, statdev_index, unit, text, sync, &m);
}

WORD koq_message_output(LPORT logical_port, SDVIDX statdev_index, BOOL, BOOL sync) {
    KOQ_MSG_CTRL *p = port_record(logical_port);
    UNIT unit;
    char text[STATDEV_TEXT_SIZE];
    if (p == nullptr || !read_unit(statdev_index, &unit, text, sizeof text) ||
        !koq_esc_type(unit.type))
        return 0;
    BYTE work[KOQ_MESSAGE_MAX];
    KOQ_MESSAGE m{work, sizeof work, 0};
    bool direct = false, released = false;
    if (unit.id < 256 || unit.evertz) {
        CsHold hold(&p->cs_direct_text);
        DIRECT_TEXT_CTL &dt = p->koq_direct_text;
        if (!direct_text_idle(dt)) {
            direct = true;
            if (dt.device == statdev_index && dt.start) {
                dt.start = FALSE;
                for (int i = 0; i < ESC_COUNT; i++)
                    m.byte(0x1B);
                m.printf("%%%uD", unit.id);
                m.text("%2X");
            }
            // Characters go out only once their unit is in direct-text mode: before that the
            // line's units would read them as text.
            if (!dt.start) {
                if (dt.get < dt.put) {
                    WORD n = static_cast<WORD>(dt.put - dt.get);
                    if (n > DIRECT_CHUNK)
                        n = DIRECT_CHUNK;
                    m.bytes(dt.text + dt.get, n);
                    dt.get = static_cast<WORD>(dt.get + n);
                }
                if (dt.get >= dt.put) {
                    dt.get = dt.put = 0;
                    if (dt.stop) {
                        dt.stop = FALSE;
                        dt.device = DIRECT_TEXT_NO_DEVICE;
                        for (int i = 0; i < ESC_COUNT; i++)
                            m.byte(0x1B);
                        released = true;
                    }
                }
            }
        }
    }
    if (released)
        statdev_id_global_refresh_request();
    if (!direct) {
        KOQ_BUILD_PORT port{logical_port, p->port_intensity1, &p->port_intensity2,
                            clocks_on_port(logical_port)};
        build(&port, statdev_index, unit, text, sync, &m);
    }
    if (m.length == 0)
        return 0;
    send(logical_port, m);
    return m.length;
}

BOOL koq_id_output(LPORT logical_port, SDVIDX statdev_index, BOOL delay) {
    KOQ_MSG_CTRL *p = port_record(logical_port);
    UNIT unit;
    if (p == nullptr || !read_unit(statdev_index, &unit, nullptr, 0) ||
        !identity_type(unit.type) || direct_text_holds(p))
        return FALSE;
    char address[STATDEV_ADDR_SIZE + 1] = "";
    if (statdev_get_address(address, sizeof address, statdev_index) == 0)
        return FALSE;
    const char *serial;
    int length, section;
    if (!serial_and_section(address, &serial, &length, &section))
        return FALSE;
    char selection[64];
    WORD n = format_koq_address(selection, sizeof selection, address);
    BYTE work[128];
    KOQ_MESSAGE m{work, sizeof work, 0};
    m.bytes(selection, n);
    m.byte(SPC_DELAY1_CHAR);
    m.printf("%%%uN", unit.id);
    m.printf("%%-%uN", unit.id);
    m.printf("%%%uW", 110u + section);
    m.printf("%%-%uW", 110u + section);
    if (delay)
        m.byte(SPC_DELAY2_CHAR);
    send(logical_port, m);
    return m.length > 0;
}

WORD koq_zero_id_output(const char *address) {
    const char *serial;
    int length, section;
    if (address == nullptr || !serial_and_section(address, &serial, &length, &section))
        return KOQ_NO_PORT;
    char port_digit = address[1];
    int pport = port_digit >= '0' && port_digit <= '9'   ? port_digit - '0'
                : port_digit >= 'A' && port_digit <= 'F' ? port_digit - 'A' + 10
                : port_digit >= 'a' && port_digit <= 'f' ? port_digit - 'a' + 10
                                                         : -1;
    if (pport < 0)
        return KOQ_NO_PORT;
    LPORT lport = _get_logical_port(RM_KOQHDLR, static_cast<PPORT>(pport), FALSE);
    KOQ_MSG_CTRL *p = port_record(lport);
    if (p == nullptr || direct_text_holds(p))
        return KOQ_NO_PORT;
    // True 3590 and Centrio units take no identities.
    if (p->koq_3590_count > 0 || p->centrio_count > 0)
        return lport;
    char selection[64];
    WORD n = format_koq_address(selection, sizeof selection, address);
    BYTE work[128];
    KOQ_MESSAGE m{work, sizeof work, 0};
    m.bytes(selection, n);
    m.text("%0N%-0N");
    m.printf("%%%uW", 110u + section);
    m.printf("%%-%uW", 110u + section);
    send(lport, m);
    return lport;
}

WORD koq_port_reset_output(LPORT logical_port) {
    if (port_record(logical_port) == nullptr)
        return 0;
    // The fourth group selects 113 in the plus form and 114 in the minus form, as the units
    // have always been sent.
    static const char reset[] = "%D%0N%-0N%111W%-111W%0N%-0N%112W%-112W%0N%-0N%113W%-113W"
                                "%0N%-0N%113W%-114W";
    BYTE work[sizeof reset];
    KOQ_MESSAGE m{work, sizeof work, 0};
    m.text(reset);
    send(logical_port, m);
    return m.length;
}
