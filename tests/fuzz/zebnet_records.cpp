// Remote device records as a peer sends them: the input's first byte picks the parser (DO as
// the unit network takes it and as the TM port takes it, SG, ON, IN, DC, VC, DI from a console,
// a peer or the address file), the rest is the record. Each input meets router "FZ" (virtual) with
// outputs O1, O2 and inputs I1, I2, O1 fed by I1; afterwards every router, signal and variable the
// input made is removed, so that inputs do not pile up in the pools. The DI record meets this unit
// as 10.77.0.1 (ID 1) and a peer 10.77.0.7 (ID 7) through operations that change nothing and only
// answer.
#include <iterator>
#include <string>
#include <vector>

#include "cfg/cfgbuf.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/made_routers.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "net/identity.h"
#include "net/records.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/signal.h"
#include "var/named.h"

namespace {

zeb_fuzz::made_routers made;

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


// Identity operations that answer as a table of this unit and one peer and change nothing.
void identity_answers_only() {
    zebnet_identity_ops &o = identity_ops;
    o.local_node_check = [] {};
    o.local_ip = []() -> DWORD { return 0x0a4d0001; };
    o.node_find = [](DWORD ip) -> WORD { return ip == 0x0a4d0001 ? 0 : ip == 0x0a4d0007 ? 3 : 56; };
    o.node_id_find = [](DWORD ip) -> WORD {
        return ip == 0x0a4d0001 ? 1 : ip == 0x0a4d0007 ? 7 : 56;
    };
    o.node_rename = [](WORD, DWORD, DWORD) {};
    o.local_node_assign = [](WORD, DWORD) -> WORD { return 1; };
    o.node_assign = [](WORD, DWORD, DWORD) -> WORD { return 56; };
    o.node_id_assign = [](WORD, DWORD) -> WORD { return 1; };
    o.node_remove = [](DWORD) {};
    o.ip_address_properties = [](DWORD ip, BOOL *local, BOOL *zebnet) {
        *local = *zebnet = ip == 0x0a4d0001;
    };
    o.new_node = [](WORD, BOOL) -> BOOL { return FALSE; };
    o.node_record = [](char *, WORD, WORD *node, WORD *next) -> WORD {
        *node = *next = 56;
        return 0;
    };
    o.port_lock = o.port_unlock = o.partner_list_refresh = o.local_node_setup = o.connect =
        o.local_netdevice_shutdown = o.console_ipr_update_request = o.xover_setup_check =
            o.reboot = [] {};
    o.netdevice_interface_shutdown = o.remote_netdevice_shutdown =
        o.change_IP_address_request = [](DWORD) {};
    o.ipr_update_request = [](WORD, WORD, DWORD, DWORD) {};
    o.ipr_update_request_all = [](WORD, DWORD, DWORD) {};
    o.record_store = [](WORD, const char *, WORD, WORD) -> BOOL { return TRUE; };
    o.record_delete = [](WORD, const char *, WORD) -> BOOL { return TRUE; };
    o.write_local_id = [](const char *) -> BOOL { return TRUE; };
    o.timed_reboot = o.timed_reboot2 = [](int32_t) {};
}

} // namespace

int fuzz_zebnet_records(const uint8_t *data, size_t size) {
    static bool started = [] {
        zeb_fuzz::start_unit();
        made.note_standing();
        return true;
    }();
    (void)started;
    identity_answers_only();
    zeb_fuzz::cursor in{data, size};
    BYTE kind = in.byte();
    // A record longer than a link carries is never handed to a parser.
    if (in.size > 2048)
        return 0;
    std::string record(reinterpret_cast<const char *>(in.data), in.size);
    const char *codes[] = {"DO", "DO", "SG", "ON", "IN", "DC", "VC", "DI", "DI", "DI"};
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
    case 6: {
        variable_rx_process(bytes.data(), length);
        std::string name(record.c_str() + 2);
        destroy_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name.c_str(), nullptr);
        break;
    }
    default: {
        // The handler's body: the bytes after the code, as the buffer task hands them over.
        static const WORD sources[] = {MSRC_CONSOLE, MSRC_ZEBNET, MSRC_FILE};
        std::vector<char> body(bytes.begin() + 2, bytes.end());
        WORD consumed = 0;
        TCPIP_address_create(body.data(), &consumed, static_cast<WORD>(body.size()),
                             sources[kind - 7], 128);
        break;
    }
    }
    made.remove_made();
    zeb_fuzz::input_end();
    return 0;
}
