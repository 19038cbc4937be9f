// The HYDRA XML side of the Barco driver: element formatters, whole packets, the escaper every
// inserted value goes through, the evaluated-text reader, the layout commands, the naming rule
// of source devices and the module list of the wall's getwall reply (read with pugixml).
#include <cctype>
#include <cstring>

#include <pugixml.hpp>

#include "exec/report.h"
#include "util/snprintf.h"
#include "writers/multiviewers/barco.h"
#include "writers/mvtoken.h"

namespace {

// Writes the formatted element when the space reaches its minimum; the minimum leaves room for
// the longest number, so the bounded print never cuts.
template <typename... A>
WORD put_element(char *dst, int dst_length, int minimum, const char *format, A... args) {
    if (dst == nullptr || dst_length <= 0 || dst_length < minimum) {
        return 0;
    }
    return static_cast<WORD>(MySnprintf(dst, static_cast<size_t>(dst_length), format, args...));
}

WORD put_fixed(char *dst, int dst_length, const char *text, int minimum) {
    return put_element(dst, dst_length, minimum, "%s", text);
}

int text_length(const char *s) {
    return s == nullptr ? 0 : static_cast<int>(strlen(s));
}

// A bounded builder: every piece goes in whole or the build fails, so a packet is never sent
// with elements missing.
struct Builder {
    char *dst;
    WORD size;
    WORD used = 0;
    bool failed = false;

    int room() const { return static_cast<int>(size) - used; }
    // Appends what a formatter wrote; a formatter that wrote nothing means it did not fit.
    void take(WORD written) {
        if (written == 0) {
            failed = true;
        }
        used = static_cast<WORD>(used + written);
    }
    char *at() { return dst + used; }
};

bool is_alnum(char c) {
    return isalnum(static_cast<unsigned char>(c)) != 0;
}

} // namespace

// ---- Element formatters ----

WORD barco_packet_format(BOOL isfooter, char *dst, int dst_length) {
    if (isfooter) {
        return put_fixed(dst, dst_length, "</PACKET></XML>\n", 18);
    }
    return put_fixed(dst, dst_length, "<XML><PACKET MODULE=\"HYDRA\" VERSION=\"1.0\">", 44);
}

WORD barco_transaction_format(BOOL isfooter, char *dst, int dst_length, WORD serialno) {
    if (isfooter) {
        return put_fixed(dst, dst_length, "</TRANSACTION>", 16);
    }
    return put_element(dst, dst_length, 36, "<TRANSACTION SERIAL=\"%u\" MODE=\"0\">",
                       static_cast<unsigned>(serialno));
}

WORD barco_transaction_result_format(BOOL isfooter, char *dst, int dst_length, WORD serialno) {
    if (isfooter) {
        return put_fixed(dst, dst_length, "</TRANSACTIONRESULT>", 22);
    }
    return put_element(dst, dst_length, 42, "<TRANSACTIONRESULT SERIAL=\"%u\" MODE=\"0\">",
                       static_cast<unsigned>(serialno));
}

WORD barco_command_format(BOOL isfooter, char *dst, int dst_length, const char *cmd_id,
                          WORD serialno) {
    if (isfooter) {
        return put_fixed(dst, dst_length, "</COMMAND>", 12);
    }
    return put_element(dst, dst_length, text_length(cmd_id) + 36,
                       "<COMMAND ID=\"%s\" SERIAL=\"%u\">", cmd_id,
                       static_cast<unsigned>(serialno));
}

WORD barco_command_result_format(BOOL isfooter, char *dst, int dst_length, WORD errorno,
                                 WORD serialno) {
    if (isfooter) {
        return put_fixed(dst, dst_length, "</COMMANDRESULT>", 18);
    }
    return put_element(dst, dst_length, 50, "<COMMANDRESULT SERIAL=\"%u\" ERROR=\"%u\">",
                       static_cast<unsigned>(serialno), static_cast<unsigned>(errorno));
}

WORD barco_module_format(BOOL isfooter, char *dst, int dst_length, const char *id) {
    if (isfooter) {
        return put_fixed(dst, dst_length, "</MODULE>", 11);
    }
    return put_element(dst, dst_length, text_length(id) + 18, "<MODULE ID=\"%s\">", id);
}

WORD barco_wall_format(BOOL isfooter, char *dst, int dst_length, const char *id) {
    if (isfooter) {
        return put_fixed(dst, dst_length, "</WALL>", 9);
    }
    return put_element(dst, dst_length, text_length(id) + 16, "<WALL ID=\"%s\">", id);
}

WORD barco_module_address_format(BOOL isfooter, char *dst, int dst_length, const char *id,
                                 const char *address) {
    if (isfooter) {
        return put_fixed(dst, dst_length, "</MODULE>", 11);
    }
    return put_element(dst, dst_length, text_length(id) + text_length(address) + 31,
                       "<MODULE ID=\"%s\" ADDRESS=\"%s\">", id, address);
}

WORD barco_source_format(BOOL isfooter, char *dst, int dst_length, const char *source_id) {
    if (isfooter) {
        return put_fixed(dst, dst_length, "</SOURCE>", 11);
    }
    return put_element(dst, dst_length, text_length(source_id) + 18, "<SOURCE ID=\"%s\">",
                       source_id);
}

WORD barco_source_text_format(char *dst, int dst_length, const char *source_id,
                              const char *source_text) {
    return put_element(dst, dst_length, text_length(source_id) + text_length(source_text) + 42,
                       "<SOURCE ID=\"%s\"><NAME>%s</NAME></SOURCE>", source_id, source_text);
}

WORD barco_source_tally_format(char *dst, int dst_length, const char *tally_id, WORD tally_state) {
    return put_element(dst, dst_length, text_length(tally_id) + 43,
                       "<TALLY ID=\"%s\"><STATE>%u</STATE></TALLY>", tally_id,
                       static_cast<unsigned>(tally_state));
}

WORD barco_version_format(char *dst, int dst_length) {
    return put_fixed(dst, dst_length,
                     "<VERSION ID=\"HYDRA\">1.0</VERSION><VERSION ID=\"XML\">1.0</VERSION>", 67);
}

// ---- Texts ----

WORD barco_xml_encode(char *dst, const char *src, WORD length) {
    if (dst == nullptr || length == 0) {
        return 0;
    }
    WORD used = 0;
    for (const char *p = src; p != nullptr && *p != '\0'; ++p) {
        const char *escaped = nullptr;
        switch (*p) {
        case '\n':
            escaped = "&#10;";
            break;
        case '"':
            escaped = "&#34;";
            break;
        case '&':
            escaped = "&#38;";
            break;
        case '<':
            escaped = "&#60;";
            break;
        case '>':
            escaped = "&#62;";
            break;
        default:
            break;
        }
        WORD need = escaped != nullptr ? static_cast<WORD>(strlen(escaped)) : 1;
        if (used + need >= length) {
            break;
        }
        if (escaped != nullptr) {
            memcpy(dst + used, escaped, need);
        } else {
            dst[used] = *p;
        }
        used = static_cast<WORD>(used + need);
    }
    dst[used] = '\0';
    return used;
}

namespace {

enum class Kind { none, colour, justify, font };

} // namespace

BOOL barco_text_parse(const char *text, char *name, WORD name_size, BYTE *colour) {
    *colour = 0;
    if (name == nullptr || name_size == 0) {
        return FALSE;
    }
    // The name holds at most name_size - 1 characters; a full name is reported like an
    // overflow, as the text may have gone on.
    const size_t limit = name_size - 1u;
    size_t out = 0;
    bool error = false;
    Kind kind = Kind::none;
    mvtoken::Step step = mvtoken::Step::findlp;
    const char *token = nullptr; // where the token's keyword began in the text
    size_t token_out = 0;        // the name's length when it began
    DWORD value = 0;             // 8 bits: each digit wraps it
    const char *p = text != nullptr ? text : "";

    // A token that turns out malformed stays in the name as it was written: the name goes back
    // to where the token began and the raw text up to `upto` is copied.
    auto keep_raw = [&](const char *upto) {
        size_t raw = static_cast<size_t>(upto - token);
        if (token_out + raw > limit) {
            return false;
        }
        memcpy(name + token_out, token, raw);
        out = token_out + raw;
        kind = Kind::none;
        return true;
    };
    auto copy = [&](char c) {
        if (out < limit) {
            name[out++] = c;
        }
    };

    while (*p != '\0' && out < limit && !error) {
        char c = *p;
        if (kind == Kind::none) {
            char a = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            char b = static_cast<char>(tolower(static_cast<unsigned char>(p[1])));
            if (a == 'a' && (b == 'c' || b == 'j' || b == 'f')) {
                kind = b == 'c' ? Kind::colour : b == 'j' ? Kind::justify : Kind::font;
                token = p;
                token_out = out;
                step = mvtoken::Step::findlp;
                value = 0;
                p += 2;
            } else {
                copy(c);
                ++p;
            }
            continue;
        }
        mvtoken::Event event = mvtoken::param_step(step, c, kind == Kind::justify, 0xFF, &value);
        if (event == mvtoken::Event::copy) {
            copy(c);
        }
        if (event == mvtoken::Event::malformed) {
            // The current character is read again outside a token.
            if (!keep_raw(p)) {
                error = true;
            }
            continue;
        }
        if (event == mvtoken::Event::complete) {
            if (kind == Kind::colour) {
                *colour = static_cast<BYTE>(value);
            }
            // Justification and font are read but no packet carries them.
            kind = Kind::none;
        }
        ++p;
    }
    if (!error && kind != Kind::none) {
        keep_raw(p); // a token cut off by the end of the text stays as text when it fits
    }
    name[out] = '\0';
    if (error || out >= limit) {
        report_error(ERR_WARNING, "Parse error");
        return FALSE;
    }
    return TRUE;
}

BOOL barco_name_split(const char *name, char *wall, char *module, char *source, WORD name_length) {
    if (name == nullptr || name_length == 0) {
        return FALSE;
    }
    size_t w = 0, m = 0, s = 0;
    size_t module_end = 0;
    bool end_marked = false;
    bool colons = false; // "::" seen
    bool wall_done = false;
    size_t wall_end = 0;
    const size_t limit = name_length - 1u;
    bool overflow = false;
    auto add = [&](char *part, size_t &n, char c) {
        if (n >= limit) {
            overflow = true;
            return;
        }
        part[n++] = c;
    };
    for (const char *p = name; *p != '\0'; ++p) {
        char c = *p;
        if (!colons) {
            if (c == ':') {
                if (p[1] == ':') {
                    // The wall part ends at the first ':'; module and source start again.
                    wall_end = w;
                    wall_done = true;
                    colons = true;
                    m = s = 0;
                    end_marked = false;
                    ++p;
                    continue;
                }
                module_end = m;
                end_marked = true;
                continue;
            }
            add(wall, w, c);
            add(module, m, c);
            add(source, s, c);
            if (!is_alnum(c)) {
                s = 0;
                module_end = m - 1;
                end_marked = true;
            }
            continue;
        }
        add(module, m, c);
        if (!is_alnum(c)) {
            module_end = m - 1;
            end_marked = true;
            s = 0;
        } else {
            add(source, s, c);
        }
    }
    if (overflow || !end_marked) {
        return FALSE;
    }
    wall[wall_done ? wall_end : 0] = '\0';
    module[module_end] = '\0';
    source[s] = '\0';
    return module_end > 0 && s > 0;
}

// ---- Packets ----

namespace {

void packet_open(Builder &b) {
    b.take(barco_packet_format(FALSE, b.at(), b.room()));
    b.take(barco_transaction_format(FALSE, b.at(), b.room(), 1));
}

void packet_close(Builder &b) {
    b.take(barco_transaction_format(TRUE, b.at(), b.room(), 0));
    b.take(barco_packet_format(TRUE, b.at(), b.room()));
}

WORD finish(Builder &b) {
    if (b.failed) {
        if (b.size > 0) {
            b.dst[0] = '\0';
        }
        return 0;
    }
    return b.used;
}

} // namespace

WORD barco_command_packet_format(const char *cmd_id, char *dst, WORD dst_length) {
    Builder b{dst, dst_length};
    packet_open(b);
    b.take(barco_command_format(FALSE, b.at(), b.room(), cmd_id, 1));
    b.take(barco_command_format(TRUE, b.at(), b.room(), nullptr, 0));
    packet_close(b);
    return finish(b);
}

WORD barco_close_packet_format(char *dst, WORD dst_length) {
    Builder b{dst, dst_length};
    b.take(barco_packet_format(FALSE, b.at(), b.room()));
    b.take(put_fixed(b.at(), b.room(), "<CLOSECONNECTION></CLOSECONNECTION>", 37));
    b.take(barco_packet_format(TRUE, b.at(), b.room()));
    return finish(b);
}

WORD barco_source_commands_format(const char *module, const char *source, const char *text,
                                  WORD size, char *dst, WORD dst_length, WORD cmdserial) {
    char name[BARCO_NAME_TEXT_SIZE];
    BYTE colour = 0;
    barco_text_parse(text, name, sizeof name, &colour); // a parse error keeps what was gathered
    if (size < sizeof name) {
        name[size] = '\0';
    }
    char encoded[BARCO_ENCODED_SIZE];
    char module_id[MODULE_IDSIZE * 5];
    char source_id[MODULE_IDSIZE * 5];
    barco_xml_encode(encoded, name, sizeof encoded);
    barco_xml_encode(module_id, module, sizeof module_id);
    barco_xml_encode(source_id, source, sizeof source_id);

    Builder b{dst, dst_length};
    b.take(barco_command_format(FALSE, b.at(), b.room(), "setsourcename",
                                static_cast<WORD>(2 * cmdserial)));
    b.take(barco_module_format(FALSE, b.at(), b.room(), module_id));
    b.take(barco_source_text_format(b.at(), b.room(), source_id, encoded));
    b.take(barco_module_format(TRUE, b.at(), b.room(), nullptr));
    b.take(barco_command_format(TRUE, b.at(), b.room(), nullptr, 0));

    b.take(barco_command_format(FALSE, b.at(), b.room(), "setsourcetally",
                                static_cast<WORD>(2 * cmdserial + 1)));
    b.take(barco_module_format(FALSE, b.at(), b.room(), module_id));
    b.take(barco_source_format(FALSE, b.at(), b.room(), source_id));
    static const char *const tally_id[3] = {"0", "1", "2"};
    for (int bit = 0; bit < 3; ++bit) {
        b.take(barco_source_tally_format(b.at(), b.room(), tally_id[bit],
                                         static_cast<WORD>((colour >> bit) & 1)));
    }
    b.take(barco_source_format(TRUE, b.at(), b.room(), nullptr));
    b.take(barco_module_format(TRUE, b.at(), b.room(), nullptr));
    b.take(barco_command_format(TRUE, b.at(), b.room(), nullptr, 0));
    return finish(b);
}

WORD barco_source_packet_format(const char *module, const char *source, const char *text, WORD size,
                                char *dst, WORD dst_length) {
    Builder b{dst, dst_length};
    packet_open(b);
    if (!b.failed) {
        b.take(barco_source_commands_format(module, source, text, size, b.at(),
                                            static_cast<WORD>(b.room()), 0));
    }
    packet_close(b);
    return finish(b);
}

WORD barco_layout_packet_format(const char *text, BARCO_LAYOUT_TABLE *table, char *dst,
                                WORD dst_length) {
    Builder b{dst, dst_length};
    packet_open(b);
    b.take(barco_command_format(FALSE, b.at(), b.room(), "loadlayoutandupdate", 0));
    // The footers' room is kept back so the blocks never crowd them out.
    const int footer = 10 + 14 + 16 + 1;
    WORD layouts = 0;
    const char *p = text != nullptr ? text : "";
    while (*p != '\0' && !b.failed) {
        const char *end = strchr(p, ';');
        size_t pair = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        const char *equals = static_cast<const char *>(memchr(p, '=', pair));
        const char *next = end != nullptr ? end + 1 : p + pair;
        if (equals == nullptr) {
            p = next;
            continue;
        }
        size_t module_length = static_cast<size_t>(equals - p);
        size_t layout_length = pair - module_length - 1;
        if (layout_length == 0) {
            p = next; // an empty layout is no layout
            continue;
        }
        if (layout_length >= LAYOUT_NAMESIZE) {
            report_error(ERR_WARNING, "Barco layout name too long");
            p = next;
            continue;
        }
        char layout[LAYOUT_NAMESIZE];
        memcpy(layout, equals + 1, layout_length);
        layout[layout_length] = '\0';
        for (WORD i = 0; i < MAX_BARCO_MODULE; ++i) {
            const char *name = table->name[i];
            if (name == nullptr || name[0] == '\0' || strlen(name) != module_length ||
                memcmp(name, p, module_length) != 0) {
                continue;
            }
            char *stored = table->layout_name[i];
            if (stored[0] != '\0' && strcmp(stored, layout) != 0) {
                char module_id[MODULE_IDSIZE * 5];
                char layout_id[LAYOUT_NAMESIZE * 5];
                barco_xml_encode(module_id, name, sizeof module_id);
                barco_xml_encode(layout_id, layout, sizeof layout_id);
                char block[MODULE_IDSIZE * 5 + LAYOUT_NAMESIZE * 5 + 64];
                int n = MySnprintf(block, sizeof block,
                                   "<MODULE ID=\"%s\"><LAYOUT ID=\"%s\"></LAYOUT></MODULE>",
                                   module_id, layout_id);
                if (n + footer < b.room()) {
                    memcpy(b.at(), block, static_cast<size_t>(n) + 1);
                    b.used = static_cast<WORD>(b.used + n);
                    ++layouts;
                } else {
                    report_error(ERR_WARNING, "Barco layout packet full");
                }
            }
            memcpy(stored, layout, layout_length + 1);
            break;
        }
        p = next;
    }
    b.take(barco_command_format(TRUE, b.at(), b.room(), nullptr, 0));
    packet_close(b);
    if (layouts == 0) {
        if (dst_length > 0) {
            dst[0] = '\0';
        }
        return 0;
    }
    return finish(b);
}

// ---- Replies ----

DWORD barco_address_value(const char *text) {
    DWORD address = 0;
    DWORD number = 0;
    int closed = 0;
    const char *p = text;
    while (closed < 4) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            number = number * 10 + static_cast<DWORD>(c - '0');
        } else {
            address = (address << 8) | (number & 0xFF);
            number = 0;
            ++closed;
        }
        if (c == '\0') {
            break;
        }
        ++p;
    }
    while (closed < 4) { // a short address text still gives its octets in place
        address <<= 8;
        ++closed;
    }
    return address;
}

BOOL barco_module_list_read(const char *reply, size_t length, BARCO_MODULE_ENTRY *out, WORD max,
                            WORD *count, WORD *listed) {
    *count = 0;
    if (listed != nullptr) {
        *listed = 0;
    }
    if (reply == nullptr || length == 0) {
        return FALSE;
    }
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_buffer(reply, length, pugi::parse_default);
    if (!parsed) {
        return FALSE;
    }
    // The first TRANSACTIONRESULT in document order; its first element must be the command
    // result, whose first element is the wall.
    pugi::xml_node transaction = doc.find_node([](pugi::xml_node n) {
        return n.type() == pugi::node_element && strcmp(n.name(), "TRANSACTIONRESULT") == 0;
    });
    if (!transaction) {
        return FALSE;
    }
    pugi::xml_node result = transaction.first_child();
    while (result && result.type() != pugi::node_element) {
        result = result.next_sibling();
    }
    if (!result || strcmp(result.name(), "COMMANDRESULT") != 0) {
        return FALSE;
    }
    pugi::xml_node wall = result.first_child();
    while (wall && wall.type() != pugi::node_element) {
        wall = wall.next_sibling();
    }
    if (!wall || strcmp(wall.name(), "WALL") != 0) {
        return FALSE;
    }
    WORD n = 0;
    WORD seen = 0;
    for (pugi::xml_node module : wall.children("MODULE")) {
        pugi::xml_attribute id = module.attribute("ID");
        pugi::xml_attribute address = module.attribute("ADDRESS");
        if (!id || !address) {
            continue;
        }
        ++seen;
        size_t id_length = strlen(id.value());
        size_t address_length = strlen(address.value());
        if (id_length == 0 || id_length >= MODULE_IDSIZE) {
            report_error(ERR_WARNING, "Barco module id too long");
            continue;
        }
        if (address_length >= sizeof out[0].address) {
            report_error(ERR_SOFTWARE, "Barco module address too long");
            continue;
        }
        if (n >= max) {
            continue;
        }
        BARCO_MODULE_ENTRY &e = out[n++];
        memcpy(e.id, id.value(), id_length + 1);
        memcpy(e.address, address.value(), address_length + 1);
        e.ipaddress = barco_address_value(e.address);
    }
    *count = n;
    if (listed != nullptr) {
        *listed = seen;
    }
    return TRUE;
}
