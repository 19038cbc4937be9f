// Reading the identity names (primary and secondary) of inputs and outputs out of their
// routers' name indexes, alone or as "router::name". A caller that names another router than
// the one the record belongs to gets an empty name and a report, never another router's name.
#include <cstring>

#include "exec/report.h"
#include "log/logger.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/take.h"
#include "util/snprintf.h"

namespace {

template <bool OUTPUT> struct kind;
template <> struct kind<false> {
    typedef ROUTER_INPUT record;
    static constexpr const char *tag = "IP";
    static record *get(MEMIDX i) { return router_input_record(i); }
    static HASH_HDL names(const ROUTER *r, WORD t) { return r->input_names[t]; }
    static BOOL valid(HASH_HDL h, NAME_LOC loc) { return hash_iname_valid(h, loc); }
    static WORD name_of(HASH_HDL h, char *buffer, WORD size, NAME_LOC loc) {
        return hash_iname_get_name(h, buffer, static_cast<WORD>(size - 1), loc);
    }
};
template <> struct kind<true> {
    typedef ROUTER_OUTPUT record;
    static constexpr const char *tag = "OP";
    static record *get(MEMIDX i) { return router_output_record(i); }
    static HASH_HDL names(const ROUTER *r, WORD t) { return r->output_names[t]; }
    static BOOL valid(HASH_HDL h, NAME_LOC loc) { return hash_oname_valid(h, loc); }
    static WORD name_of(HASH_HDL h, char *buffer, WORD size, NAME_LOC loc) {
        return hash_oname_get_name(h, buffer, static_cast<WORD>(size - 1), loc);
    }
};

// The name of the type from the record's own router; 0 and empty when it has none.
template <bool OUTPUT>
WORD own_name(const typename kind<OUTPUT>::record *x, char *buffer, WORD size, WORD name_type) {
    const ROUTER *r = router_record(x->router);
    if (!r || name_type > NT_SECONDARY || x->name_loc[name_type] == NULL_NAME_LOC)
        return 0;
    HASH_HDL h = kind<OUTPUT>::names(r, name_type);
    if (h == NULL_HASH_HDL || !kind<OUTPUT>::valid(h, x->name_loc[name_type])) {
        report_error(ERR_SOFTWARE, "Name position not in the index");
        return 0;
    }
    // Read whole, then cut to the caller's buffer: the index reports a buffer below its slot.
    char name[IO_NAME_SIZE];
    WORD n = kind<OUTPUT>::name_of(h, name, sizeof name, x->name_loc[name_type]);
    if (n >= size)
        n = static_cast<WORD>(size - 1);
    memcpy(buffer, name, n);
    buffer[n] = 0;
    return n;
}

template <bool OUTPUT>
WORD name_read(MEMIDX router, char *buffer, WORD size, WORD name_type, MEMIDX index,
               const char *file, int line) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    router_lock lock;
    const typename kind<OUTPUT>::record *x = kind<OUTPUT>::get(index);
    if (!x || x->router == NULL_MEMIDX)
        return 0;
    // A record made, for any router, at an index a running take event was handed is not the one
    // its take was checked for: no name, and the take protocol warns.
    if (!router_take_record_kept(OUTPUT, index, x->serial))
        return 0;
    if (x->router != router) {
        dbfile_printf("\nFatal: %s %d rtridx mismatch %d,%d ptr=0x%lx ", kind<OUTPUT>::tag, index,
                      router, x->router, reinterpret_cast<unsigned long>(x));
        dump(OUTPUT ? "Fatal: OP" : "Fatal: IP", x, static_cast<int>(sizeof *x), 1);
        _report_error(ERR_SOFTWARE, "rtridx mismatch", file, line, FALSE, FALSE);
        return 0;
    }
    return own_name<OUTPUT>(x, buffer, size, name_type);
}

// "router::name"; empty when the record has no name of the type or "::" does not fit.
template <bool OUTPUT>
WORD resource_name(MEMIDX router, char *buffer, WORD size, WORD name_type, MEMIDX index) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    router_lock lock;
    WORD n = get_router_name(buffer, size, router);
    if (n == 0 || n + 3 > size) {
        buffer[0] = 0;
        return 0;
    }
    memcpy(buffer + n, "::", 3);
    WORD m = name_read<OUTPUT>(router, buffer + n + 2, static_cast<WORD>(size - n - 2), name_type,
                               index, __FILE__, __LINE__);
    if (m == 0) {
        buffer[0] = 0;
        return 0;
    }
    return static_cast<WORD>(n + 2 + m);
}

template <bool OUTPUT> WORD ident_name(MEMIDX index, char *buffer, WORD size) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    router_lock lock;
    const typename kind<OUTPUT>::record *x = kind<OUTPUT>::get(index);
    if (!x || !router_take_record_kept(OUTPUT, index, x->serial))
        return 0;
    WORD n = own_name<OUTPUT>(x, buffer, size, NT_PRIMARY);
    return n ? n : own_name<OUTPUT>(x, buffer, size, NT_SECONDARY);
}

} // namespace

WORD _get_router_input_name(MEMIDX router, char *buffer, WORD size, WORD name_type, MEMIDX input,
                            const char *file, int line) {
    return name_read<false>(router, buffer, size, name_type, input, file, line);
}

WORD _get_router_output_name(MEMIDX router, char *buffer, WORD size, WORD name_type, MEMIDX output,
                             const char *file, int line) {
    router_output_event_set(output);
    return name_read<true>(router, buffer, size, name_type, output, file, line);
}

WORD get_router_source_name(MEMIDX router, char *buffer, WORD size, WORD name_type, MEMIDX input) {
    return resource_name<false>(router, buffer, size, name_type, input);
}

WORD get_router_dest_name(MEMIDX router, char *buffer, WORD size, WORD name_type, MEMIDX output) {
    router_output_event_set(output);
    return resource_name<true>(router, buffer, size, name_type, output);
}

WORD router_input_ident_name(MEMIDX input, char *buffer, WORD size) {
    return ident_name<false>(input, buffer, size);
}

WORD router_output_ident_name(MEMIDX output, char *buffer, WORD size) {
    return ident_name<true>(output, buffer, size);
}
