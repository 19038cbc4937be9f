// Remote device records as a peer sends them: the input's first byte picks the parser (DO as
// the unit network takes it and as the TM port takes it, SG, ON, IN, DC, VC), the rest is the
// record. Each input meets router "FZ" (virtual) with outputs O1, O2 and inputs I1, I2, O1
// fed by I1; afterwards every router, signal and variable the input made is removed, so that
// inputs do not pile up in the pools.
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "net/records.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/signal.h"
#include "var/named.h"

namespace {

std::vector<bool> routers_before;

void make_router() {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZ", &router) == RETVAL_FAIL)
        abort();
    MEMIDX o1 = find_router_output(router, "O1", TRUE, FALSE);
    MEMIDX i1 = find_router_input(router, "I1", TRUE, FALSE);
    if (o1 == NULL_MEMIDX || i1 == NULL_MEMIDX ||
        find_router_output(router, "O2", TRUE, FALSE) == NULL_MEMIDX ||
        find_router_input(router, "I2", TRUE, FALSE) == NULL_MEMIDX)
        abort();
    router_xpt_update(router, o1, i1, SX_MIXER, SX_ON, FALSE);
}

// Every router made since start-up, and every signal.
void remove_made() {
    std::vector<MEMIDX> routers;
    std::vector<MEMIDX> signals;
    {
        router_lock lock;
        for (MEMIDX i = 0; i < array_info[atp_router].num_element; i++)
            if (router_in_use(i) && (i >= routers_before.size() || !routers_before[i]))
                routers.push_back(i);
        for (MEMIDX i = 0; i < array_info[atp_signal].num_element; i++)
            if (signal_record(i))
                signals.push_back(i);
    }
    for (MEMIDX s : signals)
        signal_remove(s);
    for (MEMIDX r : routers)
        router_destroy(r);
}

} // namespace

int fuzz_zebnet_records(const uint8_t *data, size_t size) {
    static bool started = [] {
        zeb_fuzz::start_unit();
        router_lock lock;
        for (MEMIDX i = 0; i < array_info[atp_router].num_element; i++)
            routers_before.push_back(router_in_use(i));
        return true;
    }();
    (void)started;
    zeb_fuzz::cursor in{data, size};
    BYTE kind = in.byte();
    // A record longer than a link carries is never handed to a parser.
    if (in.size > 2048)
        return 0;
    std::string record(reinterpret_cast<const char *>(in.data), in.size);
    const char *codes[] = {"DO", "DO", "SG", "ON", "IN", "DC", "VC"};
    kind %= std::size(codes);
    // The code is the parser's own: the input gives the rest.
    record = codes[kind] + record;
    // Exactly the record's bytes, so that a read past its length is seen.
    std::vector<char> bytes(record.begin(), record.end());
    WORD length = static_cast<WORD>(bytes.size());
    zeb_fuzz::input_begin();
    make_router();
    switch (kind) {
    case 0:
        routput_rx_process(bytes.data(), length, FALSE);
        break;
    case 1:
        routput_rx_process(bytes.data(), length, TRUE);
        break;
    case 2:
        rdevice_signal_connect_process(bytes.data(), length);
        break;
    case 3:
        rdevice_io_name_update_process(TRUE, bytes.data(), length);
        break;
    case 4:
        rdevice_io_name_update_process(FALSE, bytes.data(), length);
        break;
    case 5:
        routput_request_reply_process(bytes.data(), length);
        break;
    default: {
        variable_rx_process(bytes.data(), length);
        std::string name(record.c_str() + 2);
        destroy_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name.c_str(), nullptr);
        break;
    }
    }
    remove_made();
    zeb_fuzz::input_end();
    return 0;
}
