// The forms of an input's or output's name: one name in a display style (with the fallbacks
// each caller wants), the numbers and levels inside an identity name, and names written with
// their router. Every operation exists for inputs and outputs alike; both go through the same
// code with the kind as a parameter. Nothing here changes a record.
#include "router/forms.h"

#include <cstring>

#include "exec/report.h"
#include "router/names.h"
#include "router/take.h"
#include "util/parse.h"
#include "util/strings.h"

namespace {

enum class io { input, output };

constexpr WORD NO_NUMBER = 0xFFFF;
constexpr WORD MAX_PREFERRED = 4;

// Copies at most size - 1 characters of a text that holds at most src_size bytes; the
// buffer is always terminated. Returns the characters copied.
WORD copy_bounded(char *dst, WORD size, const char *src, size_t src_size) {
    if (!dst || size == 0)
        return 0;
    size_t n = src ? strnlen(src, src_size) : 0;
    if (n > static_cast<size_t>(size - 1))
        n = size - 1;
    if (n)
        memcpy(dst, src, n);
    dst[n] = 0;
    return static_cast<WORD>(n);
}

void clear(char *buffer, WORD size) {
    if (buffer && size)
        buffer[0] = 0;
}

// The router an input or output belongs to; NULL_MEMIDX when it is not in use.
MEMIDX io_router(io kind, MEMIDX index) {
    router_lock lock;
    if (kind == io::input) {
        const ROUTER_INPUT *r = router_input_record(index);
        return r ? r->router : NULL_MEMIDX;
    }
    const ROUTER_OUTPUT *r = router_output_record(index);
    return r ? r->router : NULL_MEMIDX;
}

// An identity name (primary or secondary) whole, into a buffer of IO_NAME_SIZE.
WORD ident_whole(io kind, MEMIDX router, MEMIDX index, WORD name_type, char *name) {
    name[0] = 0;
    WORD n = kind == io::input
                 ? get_router_input_name(router, name, IO_NAME_SIZE, name_type, index)
                 : get_router_output_name(router, name, IO_NAME_SIZE, name_type, index);
    name[IO_NAME_SIZE - 1] = 0;
    return n ? static_cast<WORD>(strnlen(name, IO_NAME_SIZE)) : 0;
}

// An identity name into the caller's buffer, with its level removed when strip is set. The
// whole name is read first, so a name longer than the buffer still loses its level.
WORD ident(io kind, MEMIDX router, MEMIDX index, WORD name_type, BOOL strip, char *buffer,
           WORD size) {
    clear(buffer, size);
    if (!buffer || size == 0)
        return 0;
    char name[IO_NAME_SIZE];
    WORD n = ident_whole(kind, router, index, name_type, name);
    if (n && strip)
        n = strip_levelname(name, static_cast<int16_t>(n));
    return copy_bounded(buffer, size, name, n);
}

// The short or the long display name, copied as it stands.
WORD display(io kind, MEMIDX index, STYLE style, char *buffer, WORD size) {
    clear(buffer, size);
    if (!buffer || size == 0)
        return 0;
    router_lock lock;
    const char *name = nullptr;
    if (kind == io::input) {
        if (const ROUTER_INPUT *r = router_input_record(index);
            r && router_take_record_kept(FALSE, index, r->serial))
            name = style == DS_SHORT ? r->short_name : r->long_name;
    } else if (const ROUTER_OUTPUT *r = router_output_record(index);
               r && router_take_record_kept(TRUE, index, r->serial)) {
        name = style == DS_SHORT ? r->short_name : r->long_name;
    }
    return name ? copy_bounded(buffer, size, name, IO_NAME_SIZE) : 0;
}

// The name of exactly one of the styles 0 to 3; 0 and an empty buffer for any other style.
WORD styled(io kind, MEMIDX router, MEMIDX index, char *buffer, WORD size, STYLE style) {
    switch (style) {
    case DS_PRIMARY:
        return ident(kind, router, index, NT_PRIMARY, TRUE, buffer, size);
    case DS_SECONDARY:
        return ident(kind, router, index, NT_SECONDARY, TRUE, buffer, size);
    case DS_SHORT:
    case DS_LONG:
        return display(kind, index, style, buffer, size);
    default:
        clear(buffer, size);
        return 0;
    }
}

// The style asked, falling back towards the primary name: long, short, secondary, primary.
WORD styled2(io kind, MEMIDX router, MEMIDX index, char *buffer, WORD size, STYLE style) {
    clear(buffer, size);
    if (style > DS_LONG)
        return 0;
    for (int s = static_cast<int>(style); s >= static_cast<int>(DS_PRIMARY); s--)
        if (WORD n = styled(kind, router, index, buffer, size, static_cast<STYLE>(s)))
            return n;
    return 0;
}

WORD best(io kind, MEMIDX index, char *buffer, WORD size, WORD *type) {
    MEMIDX router = io_router(kind, index);
    WORD n = 0;
    WORD found = DS_PRIMARY;
    if ((n = display(kind, index, DS_LONG, buffer, size)))
        found = DS_LONG;
    else if ((n = display(kind, index, DS_SHORT, buffer, size)))
        found = DS_SHORT;
    else if ((n = ident(kind, router, index, NT_SECONDARY, FALSE, buffer, size)))
        found = DS_SECONDARY;
    else
        n = ident(kind, router, index, NT_PRIMARY, FALSE, buffer, size);
    if (type)
        *type = found;
    return n;
}

WORD preferred(io kind, MEMIDX router, MEMIDX index, char *buffer, WORD size, WORD *type,
               const STYLE *list, WORD count) {
    clear(buffer, size);
    if (count > MAX_PREFERRED) {
        // The list may come from an expression; a longer one is refused, not trusted.
        report_error(ERR_WARNING, "Too many preferred name styles");
        return 0;
    }
    for (WORD i = 0; list && i < count; i++) {
        if (list[i] > DS_LONG)
            continue;
        if (WORD n = styled(kind, router, index, buffer, size, list[i])) {
            if (type)
                *type = static_cast<WORD>(list[i]);
            return n;
        }
    }
    WORD n = styled(kind, router, index, buffer, size, DS_SECONDARY);
    if (n && type)
        *type = DS_SECONDARY;
    return n;
}

WORD preferred2(io kind, MEMIDX router, MEMIDX index, char *buffer, WORD size, WORD *type) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    STYLE style;
    {
        router_lock lock;
        STYLE a, b;
        if (kind == io::input) {
            const ROUTER_INPUT *r = router_input_record(index);
            if (!r)
                return 0;
            a = r->styleA;
            b = r->styleB;
        } else {
            const ROUTER_OUTPUT *r = router_output_record(index);
            if (!r)
                return 0;
            a = r->styleA;
            b = r->styleB;
        }
        style = b == DS_STYLEA ? a : b;
    }
    if (style > DS_LONG)
        return 0;
    WORD n = styled(kind, router, index, buffer, size, style);
    if (type)
        *type = static_cast<WORD>(style);
    return n;
}

WORD specified(io kind, MEMIDX router, MEMIDX index, char *buffer, WORD size, STYLE style) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    return styled(kind, router, index, buffer, size, style);
}

// A number written in a name: decimal digits only, and small enough to be told from
// NO_NUMBER; anything else is NO_NUMBER, never a partial value.
WORD number_of(const char *text) {
    WORD value;
    if (!str_numeric(text) || !parse_number_as<WORD>(text, 10, 0, NO_NUMBER - 1, &value, nullptr))
        return NO_NUMBER;
    return value;
}

// An identity name split into its name part and its level; FALSE when there is no name.
struct split_name {
    char part[IO_NAME_SIZE];
    char level[IO_NAME_SIZE];
    WORD length;    // of the whole name
    BOOL has_level; // a closed, non-empty level was found
};
BOOL split(io kind, MEMIDX router, MEMIDX index, WORD name_type, split_name *s) {
    char name[IO_NAME_SIZE];
    s->part[0] = s->level[0] = 0;
    s->has_level = FALSE;
    s->length = ident_whole(kind, router, index, name_type, name);
    if (!s->length)
        return FALSE;
    s->has_level = extract_levelname(s->part, IO_NAME_SIZE, s->level, IO_NAME_SIZE, name);
    return TRUE;
}

WORD numeric_level(io kind, MEMIDX router, MEMIDX index, WORD name_type) {
    split_name s;
    if (!split(kind, router, index, name_type, &s) || !s.has_level)
        return NO_NUMBER;
    return number_of(s.level);
}

WORD name_and_numeric_level(io kind, MEMIDX router, MEMIDX index, char *buffer, WORD size,
                            WORD name_type, WORD *level) {
    if (level)
        *level = NO_NUMBER;
    split_name s;
    if (!split(kind, router, index, name_type, &s))
        return 0;
    copy_bounded(buffer, size, s.part, IO_NAME_SIZE);
    if (s.has_level && level)
        *level = number_of(s.level);
    return s.length;
}

WORD name_and_level(io kind, MEMIDX router, MEMIDX index, char *buffer, WORD size,
                    char *level_buffer, WORD level_size, WORD name_type) {
    split_name s;
    if (!split(kind, router, index, name_type, &s)) {
        clear(buffer, size);
        clear(level_buffer, level_size);
        return 0;
    }
    copy_bounded(buffer, size, s.part, IO_NAME_SIZE);
    copy_bounded(level_buffer, level_size, s.level, IO_NAME_SIZE);
    return s.has_level ? 2 : 1;
}

BOOL numeric_and_level(io kind, MEMIDX router, MEMIDX index, WORD name_type, WORD *number,
                       WORD *level) {
    if (number)
        *number = NO_NUMBER;
    if (level)
        *level = NO_NUMBER;
    split_name s;
    if (split(kind, router, index, name_type, &s) && s.has_level) {
        if (level)
            *level = number_of(s.level);
        if (number)
            *number = number_of(s.part);
    }
    if (number && level)
        return *number != NO_NUMBER && *level != NO_NUMBER;
    if (number)
        return *number != NO_NUMBER;
    if (level)
        return *level != NO_NUMBER;
    return TRUE;
}

BOOL numeric_and_levelname(io kind, MEMIDX router, MEMIDX index, WORD name_type, WORD *number,
                           char *level_buffer, WORD level_size) {
    clear(level_buffer, level_size);
    if (number)
        *number = NO_NUMBER;
    split_name s;
    if (split(kind, router, index, name_type, &s)) {
        copy_bounded(level_buffer, level_size, s.level, IO_NAME_SIZE);
        if (number)
            *number = number_of(s.part);
    }
    bool has_level_text = level_buffer && level_size && level_buffer[0];
    if (number && level_buffer)
        return *number != NO_NUMBER && has_level_text;
    if (number)
        return *number != NO_NUMBER;
    if (level_buffer)
        return has_level_text;
    return TRUE;
}

WORD numeric_and_level2(io kind, MEMIDX router, MEMIDX index, WORD name_type, WORD *number,
                        WORD *level) {
    if (number)
        *number = NO_NUMBER;
    if (level)
        *level = NO_NUMBER;
    split_name s;
    if (!split(kind, router, index, name_type, &s))
        return 0;
    WORD mask = 0;
    WORD l = number_of(s.level);
    if (l != NO_NUMBER) {
        mask |= 0x2;
        if (level)
            *level = l;
    }
    WORD n = number_of(s.part);
    if (n != NO_NUMBER) {
        mask |= 0x1;
        if (number)
            *number = n;
    }
    return mask;
}

BOOL long_number(io kind, MEMIDX router, MEMIDX index, WORD name_type, DWORD *value) {
    char name[IO_NAME_SIZE];
    if (!ident_whole(kind, router, index, name_type, name) || !str_hex(name))
        return FALSE;
    if (value)
        *value = static_cast<DWORD>(ascii_hex_to_long(name, 8));
    return TRUE;
}

// A router name with room to spare, whichever length convention the reader uses.
constexpr WORD RNAME_BUFFER = ROUTER_NAME_SIZE + 1;

// The router's name; its length, 0 when it has none.
WORD router_name_of(MEMIDX router, char *name) {
    name[0] = 0;
    if (router == NULL_MEMIDX)
        return 0;
    get_router_name(name, ROUTER_NAME_SIZE, router);
    name[RNAME_BUFFER - 1] = 0;
    return static_cast<WORD>(strnlen(name, RNAME_BUFFER));
}

// Router name, "::" and a name; the router name alone when fewer than three bytes remain.
// FALSE when the router has no name (the buffer is then empty).
BOOL full_head(MEMIDX router, char *buffer, WORD size, WORD *at) {
    char rname[RNAME_BUFFER];
    WORD rlen = router_name_of(router, rname);
    clear(buffer, size);
    *at = 0;
    if (!rlen || !buffer || size == 0)
        return FALSE;
    WORD n = copy_bounded(buffer, size, rname, RNAME_BUFFER);
    if (size - n < 3) {
        *at = size;
        return TRUE;
    }
    buffer[n] = ':';
    buffer[n + 1] = ':';
    buffer[n + 2] = 0;
    *at = static_cast<WORD>(n + 2);
    return TRUE;
}

char *full_name(io kind, MEMIDX router, MEMIDX index, char *buffer, WORD size) {
    WORD at;
    if (!full_head(router, buffer, size, &at) || at >= size)
        return buffer;
    if (!ident(kind, router, index, NT_SECONDARY, FALSE, buffer + at, static_cast<WORD>(size - at)))
        ident(kind, router, index, NT_PRIMARY, FALSE, buffer + at, static_cast<WORD>(size - at));
    return buffer;
}

const char *full_name2(io kind, MEMIDX index, char *buffer, WORD size, BOOL use_best) {
    if (!buffer || size == 0)
        return "";
    MEMIDX router = io_router(kind, index);
    WORD at;
    if (!full_head(router, buffer, size, &at) || at >= size) {
        clear(buffer, size);
        return "";
    }
    char *rest = buffer + at;
    WORD room = static_cast<WORD>(size - at);
    if (use_best) {
        best(kind, index, rest, room, nullptr);
        return buffer;
    }
    if (ident(kind, router, index, NT_SECONDARY, FALSE, rest, room) ||
        ident(kind, router, index, NT_PRIMARY, FALSE, rest, room))
        return buffer;
    clear(buffer, size);
    return "";
}

WORD full_name3(io kind, MEMIDX index, char *buffer, WORD size, BOOL use_best) {
    if (!buffer || size == 0)
        return 0;
    MEMIDX router = io_router(kind, index);
    char rname[RNAME_BUFFER];
    WORD rlen = router_name_of(router, rname);
    if (!rlen || size < rlen + 2) {
        buffer[0] = 0;
        return 0;
    }
    WORD at = 0;
    // Appends a text and its terminator as far as the buffer allows.
    auto append = [&](const char *text, WORD len) {
        if (at >= size)
            return;
        WORD n = copy_bounded(buffer + at, static_cast<WORD>(size - at), text, len);
        at = static_cast<WORD>(at + n + 1);
    };
    append(rname, rlen);
    char name[IO_NAME_SIZE];
    if (use_best) {
        WORD n = best(kind, index, name, sizeof name, nullptr);
        append(name, n);
        return at;
    }
    if (WORD n = ident(kind, router, index, NT_SECONDARY, FALSE, name, sizeof name))
        append(name, n);
    if (WORD n = ident(kind, router, index, NT_PRIMARY, FALSE, name, sizeof name))
        append(name, n);
    return at;
}

} // namespace

// ---- One name in a style ----

WORD get_router_best_input_name(MEMIDX input, char *buffer, WORD size, WORD *type) {
    return best(io::input, input, buffer, size, type);
}
WORD get_router_best_output_name(MEMIDX output, char *buffer, WORD size, WORD *type) {
    return best(io::output, output, buffer, size, type);
}

WORD get_router_styled_input_name(MEMIDX router, MEMIDX input, char *buffer, WORD size,
                                  STYLE style) {
    return styled(io::input, router, input, buffer, size, style);
}
WORD get_router_styled_output_name(MEMIDX router, MEMIDX output, char *buffer, WORD size,
                                   STYLE style) {
    return styled(io::output, router, output, buffer, size, style);
}

WORD get_router_styled_input_name2(MEMIDX router, MEMIDX input, char *buffer, WORD size,
                                   STYLE style) {
    return styled2(io::input, router, input, buffer, size, style);
}
WORD get_router_styled_output_name2(MEMIDX router, MEMIDX output, char *buffer, WORD size,
                                    STYLE style) {
    return styled2(io::output, router, output, buffer, size, style);
}

WORD get_router_preferred_input_name(MEMIDX router, MEMIDX input, char *buffer, WORD size,
                                     WORD *type, const STYLE *list, WORD count) {
    return preferred(io::input, router, input, buffer, size, type, list, count);
}
WORD get_router_preferred_output_name(MEMIDX router, MEMIDX output, char *buffer, WORD size,
                                      WORD *type, const STYLE *list, WORD count) {
    return preferred(io::output, router, output, buffer, size, type, list, count);
}

WORD get_router_preferred_input_name2(MEMIDX router, MEMIDX input, char *buffer, WORD size,
                                      WORD *type) {
    return preferred2(io::input, router, input, buffer, size, type);
}
WORD get_router_preferred_output_name2(MEMIDX router, MEMIDX output, char *buffer, WORD size,
                                       WORD *type) {
    return preferred2(io::output, router, output, buffer, size, type);
}

WORD get_router_specified_input_name(MEMIDX router, MEMIDX input, char *buffer, WORD size,
                                     STYLE style) {
    return specified(io::input, router, input, buffer, size, style);
}
WORD get_router_specified_output_name(MEMIDX router, MEMIDX output, char *buffer, WORD size,
                                      STYLE style) {
    return specified(io::output, router, output, buffer, size, style);
}

// ---- Numbers and levels ----

WORD get_router_input_numeric_level(MEMIDX router, MEMIDX input, WORD name_type) {
    return numeric_level(io::input, router, input, name_type);
}
WORD get_router_output_numeric_level(MEMIDX router, MEMIDX output, WORD name_type) {
    return numeric_level(io::output, router, output, name_type);
}

WORD get_router_input_name_and_numeric_level(MEMIDX router, MEMIDX input, char *buffer, WORD size,
                                             WORD name_type, WORD *level) {
    return name_and_numeric_level(io::input, router, input, buffer, size, name_type, level);
}
WORD get_router_output_name_and_numeric_level(MEMIDX router, MEMIDX output, char *buffer, WORD size,
                                              WORD name_type, WORD *level) {
    return name_and_numeric_level(io::output, router, output, buffer, size, name_type, level);
}

WORD get_router_input_name_and_level(MEMIDX router, MEMIDX input, char *buffer, WORD size,
                                     char *level_buffer, WORD level_size, WORD name_type) {
    return name_and_level(io::input, router, input, buffer, size, level_buffer, level_size,
                          name_type);
}
WORD get_router_output_name_and_level(MEMIDX router, MEMIDX output, char *buffer, WORD size,
                                      char *level_buffer, WORD level_size, WORD name_type) {
    return name_and_level(io::output, router, output, buffer, size, level_buffer, level_size,
                          name_type);
}

BOOL get_router_numeric_input_and_level(MEMIDX router, MEMIDX input, WORD name_type, WORD *number,
                                        WORD *level) {
    return numeric_and_level(io::input, router, input, name_type, number, level);
}
BOOL get_router_numeric_output_and_level(MEMIDX router, MEMIDX output, WORD name_type, WORD *number,
                                         WORD *level) {
    return numeric_and_level(io::output, router, output, name_type, number, level);
}

BOOL get_router_numeric_input_and_levelname(MEMIDX router, MEMIDX input, WORD name_type,
                                            WORD *number, char *level_buffer, WORD level_size) {
    return numeric_and_levelname(io::input, router, input, name_type, number, level_buffer,
                                 level_size);
}
BOOL get_router_numeric_output_and_levelname(MEMIDX router, MEMIDX output, WORD name_type,
                                             WORD *number, char *level_buffer, WORD level_size) {
    return numeric_and_levelname(io::output, router, output, name_type, number, level_buffer,
                                 level_size);
}

WORD get_router_numeric_input_and_level2(MEMIDX router, MEMIDX input, WORD name_type, WORD *number,
                                         WORD *level) {
    return numeric_and_level2(io::input, router, input, name_type, number, level);
}
WORD get_router_numeric_output_and_level2(MEMIDX router, MEMIDX output, WORD name_type,
                                          WORD *number, WORD *level) {
    return numeric_and_level2(io::output, router, output, name_type, number, level);
}

BOOL get_router_input_long_number(MEMIDX router, MEMIDX input, WORD name_type, DWORD *value) {
    return long_number(io::input, router, input, name_type, value);
}
BOOL get_router_output_long_number(MEMIDX router, MEMIDX output, WORD name_type, DWORD *value) {
    return long_number(io::output, router, output, name_type, value);
}

// ---- Names with their router ----

char *router_full_input_name(MEMIDX router, MEMIDX input, char *buffer, WORD size) {
    return full_name(io::input, router, input, buffer, size);
}
char *router_full_output_name(MEMIDX router, MEMIDX output, char *buffer, WORD size) {
    return full_name(io::output, router, output, buffer, size);
}

const char *router_full_input_name2(MEMIDX input, char *buffer, WORD size, BOOL use_best) {
    return full_name2(io::input, input, buffer, size, use_best);
}
const char *router_full_output_name2(MEMIDX output, char *buffer, WORD size, BOOL use_best) {
    return full_name2(io::output, output, buffer, size, use_best);
}

WORD router_full_input_name3(MEMIDX input, char *buffer, WORD size, BOOL use_best) {
    return full_name3(io::input, input, buffer, size, use_best);
}
WORD router_full_output_name3(MEMIDX output, char *buffer, WORD size, BOOL use_best) {
    return full_name3(io::output, output, buffer, size, use_best);
}

char *print_router_io_name(char *buffer, WORD size, MEMIDX router, MEMIDX index, BOOL output) {
    io kind = output ? io::output : io::input;
    WORD at;
    if (!full_head(router, buffer, size, &at) || at >= size)
        return buffer;
    if (!ident(kind, router, index, NT_PRIMARY, FALSE, buffer + at, static_cast<WORD>(size - at)))
        ident(kind, router, index, NT_SECONDARY, FALSE, buffer + at, static_cast<WORD>(size - at));
    return buffer;
}
