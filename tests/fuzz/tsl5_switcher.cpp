// The TSL 5.0 switcher readers' decoding as a switcher's bytes reach it: the input's first byte
// chooses the row (UDP datagrams, or a TCP stream, raw or wrapped), the Ross Acuity subtype and
// named re-entries, and seeds the sizes of the reads; then comes an ignore-list text, ended by
// NUL, that the option reader takes as the router's three ignore-lists; the rest is the
// switcher's bytes, cut into reads. Packets are parsed, the ring processed whenever it fills,
// and every message applied to router "FZ5" of the router model: its fifteen tally outputs and
// some bus outputs. Each input starts from a fresh decoder and a router with no crosspoints and
// no inputs.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/tsl/tsl5swr.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "var/named.h"

namespace {

const char *const OUTPUTS[] = {"PGM01", "PGM02", "PGM03", "PGM04", "PGM05", "PGM06", "PGM07",
                               "PGM08", "PGM09", "RPGM",  "RPST",  "TPGM",  "TPST",  "LPGM",
                               "LPST",  "OP0",   "OP3",   "OP40",  "OP127", "OP128", "OP8191"};
const char *const FILTERS[] = {"filter1_FZ5", "filter2_FZ5", "filter3_FZ5"};

MEMIDX router_make() {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZ5", &router) == RETVAL_FAIL)
        abort();
    for (const char *name : OUTPUTS)
        if (create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                 CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    return router;
}

void router_reset(MEMIDX router) {
    for (const char *name : OUTPUTS)
        router_xpt_clear(get_router_output_index(router, name, NT_SECONDARY), nullptr, 0);
    std::vector<MEMIDX> made;
    {
        router_lock lock;
        for (MEMIDX i = 0; i < array_info[atp_router_input].num_element; i++)
            if (const ROUTER_INPUT *in = router_input_record(i); in && in->router == router)
                made.push_back(i);
    }
    for (MEMIDX i : made)
        router_input_destroy(router, i);
}

} // namespace

int fuzz_tsl5_switcher(const uint8_t *data, size_t size) {
    static MEMIDX router = [] {
        zeb_fuzz::start_unit();
        return router_make();
    }();
    static TSL5SWR_DECODER *d = new TSL5SWR_DECODER;
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    const TSL5SWR_ROW *rows[] = {&tsl5swru_row, &tsl5swrc_row, &tsl5swrs_row, &tsl5swru_row};
    tsl5swr_decoder_clear(d, rows[seed & 3], 0);
    d->router_index = router;
    strcpy(d->router_name, "FZ5");
    d->subtype_RossAcuity = (seed & 4) != 0;
    d->use_named_xpt = (seed & 8) != 0;
    size_t list_length = 0;
    while (list_length < in.size && in.data[list_length])
        list_length++;
    std::string list(reinterpret_cast<const char *>(in.data), list_length);
    in.data += list_length < in.size ? list_length + 1 : list_length;
    in.size -= list_length < in.size ? list_length + 1 : list_length;
    DWORD random = seed | 0x100u;
    auto next = [&random] {
        random = random * 1103515245u + 12345u;
        return (random >> 16) & 0x7FFF;
    };
    zeb_fuzz::input_begin();
    if (!list.empty()) {
        for (const char *name : FILTERS)
            set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, list.c_str());
        tsl5swr_option_check(d);
        BOOL subtype = d->subtype_RossAcuity;
        d->subtype_RossAcuity = TRUE; // the lists are read with the subtype on
        d->poll_timer = 0;
        tsl5swr_option_check(d);
        d->subtype_RossAcuity = subtype;
    }
    while (in.size) {
        WORD chunk = static_cast<WORD>(1 + next() % TSL5SWR_RXBUF);
        if (seed & 0x80)
            chunk = static_cast<WORD>(1 + next() % 40); // TCP's small cuts
        if (chunk > in.size)
            chunk = static_cast<WORD>(in.size);
        tsl5swr_receive_block(d, in.data, chunk, TRUE);
        in.data += chunk;
        in.size -= chunk;
        if ((seed & 0x40) && next() % 8 == 0)
            tsl5swr_stream_restart(d);
        if ((seed & 0x20) && next() % 16 == 0)
            tsl5swr_reset_port(d);
    }
    zeb_fuzz::input_end();
    for (const char *name : FILTERS)
        destroy_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, nullptr);
    router_reset(router);
    return 0;
}
