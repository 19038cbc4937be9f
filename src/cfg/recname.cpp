// Record names: the key rule of every record type, the status-device naming rules that the SD
// key shares with the status-device framework (with the built-in type tables they need until
// that framework registers its own), and the guarded key building the store uses.
#include "cfg/recname.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "exec/report.h"
#include "log/logger.h"
#include "memory/devmodel_hooks.h"

namespace {

// A body is read only within one record buffer: the store hands every rule a zero-padded copy
// of that size, so a field that is not there reads as zeros.
constexpr size_t BODY_LIMIT = CFG_MESSAGE_BUFFER;

struct body_reader {
    const char *m;
    char byte(size_t off) const { return off < BODY_LIMIT ? m[off] : 0; }
    size_t length(size_t off) const {
        return off < BODY_LIMIT ? strnlen(m + off, BODY_LIMIT - off) : 0;
    }
    const char *at(size_t off) const { return off < BODY_LIMIT ? m + off : ""; }
    size_t next(size_t off) const { return off + length(off) + 1; } // after the text's NUL
};

// A key under construction: parts are cut at the buffer's end, then the end mark and zeros.
struct key_writer {
    char *name;
    WORD size;
    const body_reader &body;
    WORD pos = 0;

    void text(size_t off) {
        if (pos >= size)
            return;
        size_t n = std::min<size_t>(body.length(off), size - pos - 1u);
        memcpy(name + pos, body.at(off), n);
        pos = static_cast<WORD>(pos + n);
        name[pos++] = 0;
    }
    void literal(const char *s) {
        if (pos >= size)
            return;
        size_t n = std::min<size_t>(strlen(s), size - pos - 1u);
        memcpy(name + pos, s, n);
        pos = static_cast<WORD>(pos + n);
        name[pos++] = 0;
    }
    void fixed(size_t off, size_t count) {
        for (size_t i = 0; i < count && pos < size; i++)
            name[pos++] = body.byte(off + i);
    }
    void zero() {
        if (pos < size)
            name[pos++] = 0;
    }
    WORD end() {
        if (pos < size)
            name[pos++] = STREOT;
        if (pos >= size)
            report_error(ERR_WARNING, "WAQ message too long");
        memset(name + pos, 0, size - pos);
        return pos;
    }
};

// A key rule: its parts, then the end mark and the padding.
template <typename Parts>
WORD key_rule(char *name, WORD name_buffer_length, const char *message, Parts parts) {
    body_reader b{message};
    key_writer k{name, name_buffer_length, b};
    parts(k, b);
    return k.end();
}

} // namespace

// ---- Key rules ----

WORD msg_name_DR(char *name, WORD name_buffer_length, const char *message, WORD) {
    if (name_buffer_length <= 18) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    body_reader b{message};
    key_writer k{name, name_buffer_length, b};
    k.text(26); // after unit, port, two addresses, router type, input and output counts
    return k.end();
}

WORD msg_name_PRR(char *name, WORD name_buffer_length, const char *message, WORD) {
    if (name_buffer_length <= 18) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    body_reader b{message};
    key_writer k{name, name_buffer_length, b};
    k.text(2);
    k.fixed(0, 1); // record version
    return k.end();
}

WORD msg_name_DP(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        k.fixed(0, 2); // unit, port
                    });
}

// Router name and the object name that follows it.
WORD msg_name_DN(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        k.text(0);
                        k.text(b.next(0));
                    });
}

WORD msg_name_SN(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        k.text(0);
                        k.text(b.next(0));
                    });
}

WORD msg_name_OC(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        k.text(0);
                        k.text(b.next(0));
                    });
}

WORD msg_name_RI_pri(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        k.text(0);
                        k.text(b.next(0));
                    });
}

WORD msg_name_RO_pri(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        k.text(0);
                        k.text(b.next(0));
                    });
}

WORD msg_name_RI_sec(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        k.text(0);
                        k.text(b.next(b.next(0)));
                    });
}

WORD msg_name_RCI(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        size_t output = b.next(0);
                        k.text(0);
                        k.text(output);
                        k.text(b.next(output) + 4); // after 4 characters of control value
                    });
}

WORD msg_name_RCO(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        k.fixed(b.next(b.next(0)) + 4, 4);
                    });
}

WORD msg_name_AI(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) { k.literal("ID"); });
}

WORD msg_name_DS(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) { k.text(0); });
}

WORD msg_name_VC(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) { k.text(0); });
}

WORD msg_name_CS(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) { k.text(0); });
}

WORD msg_name_NP(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) { k.text(0); });
}

// Unit, port and address.
WORD msg_name_SC(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        k.fixed(0, 2);
                        k.text(2);
                    });
}

WORD msg_name_SA(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        k.fixed(0, 2);
                        k.text(2);
                    });
}

WORD msg_name_GN(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        k.fixed(0, 2);
                        k.text(2);
                    });
}

WORD msg_name_DI(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) { k.fixed(1, 8); });
}

WORD msg_name_IP(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) { k.fixed(0, 9); });
}

WORD msg_name_DG(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) { k.fixed(0, 1); });
}

WORD msg_name_DT(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) { k.fixed(0, 1); });
}

// Device type, device name, record name.
WORD msg_name_PI(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        size_t second = b.next(0);
                        k.text(0);
                        k.text(second);
                        k.text(b.next(second));
                    });
}

WORD msg_name_PD(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        size_t second = b.next(0);
                        k.text(0);
                        k.text(second);
                        k.text(b.next(second));
                    });
}

WORD msg_name_TA(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        k.fixed(0, 5); // unit, tally area index, tally type index
                    });
}

WORD msg_name_PRI(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        k.text(2);
                        k.text(b.next(2));
                        k.fixed(0, 1);
                    });
}

WORD msg_name_PRO(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        k.text(2);
                        k.text(b.next(2));
                        k.fixed(0, 1);
                    });
}

WORD msg_name_LDN(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        size_t output = b.next(0);
                        k.text(0);
                        k.text(output);
                        k.fixed(b.next(output), 2); // tally area
                        k.zero();
                    });
}

WORD msg_name_LSN(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        size_t input = b.next(0);
                        k.text(0);
                        k.text(input);
                        k.fixed(b.next(input), 2);
                        k.zero();
                    });
}

WORD msg_name_WO(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        k.fixed(0, 1);
                        k.text(1);
                        k.text(b.next(1));
                    });
}

// Variable name, device type and unit, then the device name or else the device address.
WORD msg_name_VS(char *name, WORD name_buffer_length, const char *message, WORD) {
    return key_rule(name, name_buffer_length, message,
                    [](key_writer &k, [[maybe_unused]] const body_reader &b) {
                        size_t unit = b.next(b.next(0));
                        size_t devname = unit + 2;
                        size_t address = b.next(devname);
                        if (b.length(devname) || b.length(address)) {
                            k.text(0);
                            k.fixed(unit + 1, 1);
                            k.fixed(unit, 1);
                            k.text(b.length(devname) ? devname : address);
                        }
                    });
}

WORD msg_name_none(char *, WORD, const char *, WORD) {
    return 0;
}

WORD msg_name_SD(char *name, WORD name_buffer_length, const char *message, WORD) {
    body_reader b{message};
    size_t address = 2;
    size_t type = b.next(address);
    size_t devname = type + 5;
    size_t type2_at = b.next(devname);
    char type2[3] = {b.byte(type2_at), b.byte(type2_at + 1), 0};
    char address_text[BODY_LIMIT + 1] = {};
    char devname_text[BODY_LIMIT + 1] = {};
    memcpy(address_text, b.at(address), b.length(address));
    memcpy(devname_text, b.at(devname), b.length(devname));
    key_writer k{name, name_buffer_length, b};
    k.pos = statdev_assemble_status_device_name(name, name_buffer_length, b.byte(0), b.byte(1),
                                                address_text, b.byte(type), type2, devname_text);
    return k.end();
}

// ---- Key functions into the record-type table ----

void recname_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        const MSG_NAME_PARAM first[NUM_MSGTYPE] = {
            msg_name_DR,     msg_name_DP,   msg_name_DN,   msg_name_SN,   msg_name_RI_pri,
            msg_name_RO_pri, msg_name_RCI,  msg_name_RCO,  msg_name_AI,   msg_name_DS,
            msg_name_SD,     msg_name_SC,   msg_name_SA,   msg_name_VC,   msg_name_OC,
            msg_name_DI,     msg_name_none, msg_name_none, msg_name_none, msg_name_none,
            msg_name_none,   msg_name_none, msg_name_none, msg_name_none, msg_name_none,
            msg_name_none,   msg_name_none, msg_name_none, msg_name_none, msg_name_none,
            msg_name_none,   msg_name_none, msg_name_none, msg_name_none, msg_name_CS,
            msg_name_IP,     msg_name_DG,   msg_name_NP,   msg_name_PI,   msg_name_VS,
            msg_name_TA,     msg_name_PRR,  msg_name_PRI,  msg_name_PRO,  msg_name_DT,
            msg_name_LDN,    msg_name_LSN,  msg_name_GN,   msg_name_WO,   msg_name_PD,
        };
        for (WORD m = 0; m < NUM_MSGTYPE; m++)
            cfg_message_type_keys_register(
                m, first[m], (m == MSGTYPE_RI || m == MSGTYPE_RO) ? msg_name_RI_sec : nullptr);
    });
}
