// The update queues against the real node table, router model and status devices: which peers
// a change is queued for, the coalescing of crosspoint and status-device entries, the sharing
// rules of records, and what the executes build and give back.
#include "net/queues.h"

#include <atomic>
#include <thread>

#include "cfg/cfgbuf.h"
#include "cfg/cfgxfer.h"
#include "comm/commvar.h"
#include "console/links/zebcona.h"
#include "core/settings.h"
#include "net/net.h"
#include "net/net_env.h"
#include "net/records.h"
#include "net/txbuffer.h"
#include "router/lists.h"
#include "router/xpt.h"
#include "statdev/statdev_env.h"
#include "support/xover_env.h"
#include "tally/exp.h"
#include "tally/signal.h"
#include "var/named.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

const std::string Z("\0", 1);
const std::string ETX = "\x03";

class Queues : public SdvEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("tcpip_buffer", sizeof(TCPIP_BUFFER)));
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        ASSERT_TRUE(pgm_mem_record_size_register("signal", sizeof(SIGNAL)));
        SdvEnv::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        ROUTER_HOOKS hooks = {};
        hooks.zebnet_xpt_update_request = zebnet_xpt_update_request;
        router_hooks_register(&hooks);
        zebnet_node_table_init();
        set_own_address(own_ip);
        ASSERT_EQ(zebnet_local_node_assign(1, own_ip), MAX_ZEB_ID);
        zebnet_local_node = zebnet_node_find(own_ip); // what the local node set-up finds
        zebnet_node_assign(2, peer_ip, 0);
        zebnet_node_assign(1, partner_ip, 0);
        zebnet_node_assign(3, down_ip, 0);
        peer = zebnet_node_find(peer_ip);
        partner = zebnet_node_find(partner_ip);
        down = zebnet_node_find(down_ip);
        ASSERT_TRUE(peer < MAX_ZEB_NODE && partner < MAX_ZEB_NODE && down < MAX_ZEB_NODE);
        zebnet_node[peer].state = zebnet_node[partner].state = NDS_RUN;
        xover_make(TRUE);
        zebnet_backup_xpt_update_enable = TRUE;
        zebnet_config_share = TRUE;
        cfg_transfer_enable = CFGT_NONE;
        cfg_transfer_variable_enable = CFGT_BKP;
        r = router("R");
        o = output(r, "O");
        a = input(r, "A");
        b = input(r, "B");
        attach_driver(r);
    }
    void TearDown() override {
        xover_make(TRUE);
        SdvEnv::TearDown();
    }

    // The output switched to one input.
    void select(MEMIDX in) {
        router_xpt_clear(o, nullptr, 0);
        router_xpt_update(r, o, in, SX_MIXER, SX_ON, FALSE);
        // What the model's notice of a changed output does.
        router_hooks.zebnet_xpt_update_request(o);
    }
    // Every waiting entry of each of the node's queues, as the executes build them.
    std::vector<std::string> drain(WORD (*execute)(WORD, char *, WORD), WORD node) {
        std::vector<std::string> out;
        char buffer[1100];
        for (WORD n; (n = execute(node, buffer, sizeof buffer)) != 0;)
            out.emplace_back(buffer, n);
        return out;
    }
    std::vector<std::string> messages(WORD node) { return drain(zebnet_msg_update_execute, node); }

    const DWORD own_ip = ip4(10, 77, 0, 1);
    const DWORD peer_ip = ip4(10, 77, 0, 2);
    const DWORD partner_ip = ip4(10, 77, 0, 3);
    const DWORD down_ip = ip4(10, 77, 0, 4);
    WORD peer = MAX_ZEB_NODE, partner = MAX_ZEB_NODE, down = MAX_ZEB_NODE;
    MEMIDX r = NULL_MEMIDX, o = NULL_MEMIDX, a = NULL_MEMIDX, b = NULL_MEMIDX;
};

// A burst of changes of one shared output waits once per peer and goes with its final state;
// once taken, the next change is queued again.
TEST_F(Queues, CrosspointChangesCoalesce) {
    for (int i = 0; i < 10; i++)
        select(i % 2 ? b : a);
    select(b);
    const std::string final_state = "DO001R"s + Z + "O" + Z + "B" + Z + ETX;
    for (WORD node : {peer, partner, down}) {
        EXPECT_EQ(zebnet_node[node].xpt_queue_count, 1) << node;
        EXPECT_EQ(drain(zebnet_xpt_update_execute, node), std::vector<std::string>{final_state});
        EXPECT_EQ(zebnet_node[node].xpt_queue_count, 0);
    }
    select(a);
    EXPECT_EQ(zebnet_node[peer].xpt_queue_count, 1);
    // Without backup updates the partner hears of it no more.
    zebnet_backup_xpt_update_enable = FALSE;
    drain(zebnet_xpt_update_execute, partner);
    select(b);
    EXPECT_EQ(zebnet_node[partner].xpt_queue_count, 0);
    EXPECT_EQ(zebnet_node[peer].xpt_queue_count, 1);
}

// The standby unit sends no crosspoints, status devices, signals or names; variables, records
// and direct messages still go.
TEST_F(Queues, StandbyQueuesOnlyWhatStandbyMayShare) {
    zebnet_node[peer].console_online = TRUE;
    SDVIDX cam = make_device("CAM5.1", "010051", SD_KOQ_TSL, 1);
    cfg_transfer_enable = CFGT_EXP;
    cfg_transfer_variable_enable = CFGT_BKP | CFGT_EXP;
    for (BOOL active : {FALSE, TRUE}) {
        SCOPED_TRACE(active ? "active" : "standby");
        xover_make(active);
        select(active ? a : b);
        zebnet_sdr_update_request(cam);
        _zebnet_IO_name_update(TRUE, r, o, "OUT", 3, "", 0, __FILE__, __LINE__);
        zebnet_signal_connect("S1", FALSE, nullptr, nullptr, 0, nullptr);
        SetVar(NULL_HASH_HDL, "speed", active ? "1" : "2", 0, TOOBJ_NULL);
        zebnet_variable_update_request("speed");
        const std::string dn = "DNR"s + Z + "O" + Z;
        zebnet_cfg_update_request(dn.data(), static_cast<WORD>(dn.size()), MSRC_CONSOLE, nullptr);
        zebnet_dimsg_update_request("ZX\x03", 3, TRUE);
        EXPECT_EQ(zebnet_node[peer].xpt_queue_count, active ? 1 : 0);
        EXPECT_EQ(zebnet_node[peer].sdr_queue_count, active ? 1 : 0);
        std::vector<std::string> got = messages(peer);
        std::vector<std::string> codes;
        for (const std::string &m : got)
            codes.push_back(m.substr(0, 2));
        EXPECT_EQ(codes, active ? (std::vector<std::string>{"ON", "SG", "VC", "DN"})
                                : (std::vector<std::string>{"VC", "DN"}));
        EXPECT_EQ(got.back(), dn + ETX);
        EXPECT_EQ(drain(zebnet_dimsg_update_execute, peer), std::vector<std::string>{"ZX\x03"});
        drain(zebnet_xpt_update_execute, peer);
        drain(zebnet_sdr_update_execute, peer);
    }
}

// Status devices go only to peers that asked for consoles, never to the partner, once per
// device however often it changes.
TEST_F(Queues, StatusDevicesGoToConsolePeersOnly) {
    SDVIDX cam = make_device("CAM5.1", "010051", SD_KOQ_TSL, 1);
    SDVIDX cam2 = make_device("CAM5.2", "010052", SD_KOQ_TSL, 1);
    zebnet_node[partner].console_online = TRUE;
    zebnet_sdr_update_request(cam);
    EXPECT_EQ(zebnet_node[peer].sdr_queue_count, 0);
    EXPECT_EQ(zebnet_node[partner].sdr_queue_count, 0);
    zebnet_node[peer].console_online = TRUE;
    for (int i = 0; i < 5; i++)
        zebnet_sdr_update_request(cam);
    zebnet_sdr_update_request(cam2);
    EXPECT_EQ(zebnet_node[peer].sdr_queue_count, 2);
    char buffer[400];
    zebnet_sdr_update_execute(peer, buffer, sizeof buffer);
    zebnet_sdr_update_request(cam);
    EXPECT_EQ(zebnet_node[peer].sdr_queue_count, 2);
    EXPECT_EQ(zebnet_node[partner].sdr_queue_count, 0);
}

// Which peers a record typed at a console or the web channel reaches.
TEST_F(Queues, RecordSharing) {
    struct Case {
        BOOL share;
        DWORD transfer;
        WORD source;
        BOOL private_info;
        bool to_peer, to_partner;
    } const cases[] = {
        {TRUE, CFGT_NONE, MSRC_CONSOLE, FALSE, false, false},
        {TRUE, CFGT_EXP, MSRC_CONSOLE, FALSE, true, true},
        {TRUE, CFGT_BKP, MSRC_CONSOLE, FALSE, true, true},
        {FALSE, CFGT_NONE, MSRC_CONSOLE, FALSE, false, true},
        {TRUE, CFGT_EXP, MSRC_WEBSOCK, FALSE, false, false},
        {TRUE, CFGT_WBC, MSRC_WEBSOCK, FALSE, true, true},
        {FALSE, CFGT_WBC, MSRC_WEBSOCK, FALSE, false, true},
        {TRUE, CFGT_NONE, MSRC_CONSOLE, TRUE, false, true},
        {TRUE, CFGT_ALL, MSRC_CONSOLE, TRUE, false, true},
    };
    const std::string record = "DNR"s + Z + "O" + Z;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.share << " " << c.transfer << " " << c.source << " " << c.private_info);
        zebnet_config_share = c.share;
        cfg_transfer_enable = c.transfer;
        zebnet_cfg_update_request(record.data(), static_cast<WORD>(record.size()), c.source,
                                  c.private_info ? webconsole_info_store : nullptr);
        EXPECT_EQ(messages(peer).size(), c.to_peer ? 1u : 0u);
        EXPECT_EQ(messages(partner).size(), c.to_partner ? 1u : 0u);
        EXPECT_EQ(zebnet_node[down].msg_queue_count, 0);
    }
}

// A record typed at a console goes to the partner as the link carries it, printable text ended
// by one ETX: one of printable bytes and NULs as it is; any other (an account's access bytes,
// one of them the ETX itself, bytes from 0x80) in the transfer's printable form, which gives the
// record back byte for byte. One whose printable form does not fit a message stays here.
TEST_F(Queues, ARecordOfAnyBytesGoesInTheLinksPrintableForm) {
    cfg_transfer_enable = CFGT_BKP;
    std::string every;
    for (int c = 0; c < 256; c++)
        every += static_cast<char>(c);
    const std::string account = "NPuser_1"s + Z + "op1" + Z + "x" + Z + "1" + Z + "222222" + Z +
                                "222222" + Z + "000000" + Z + std::string(17, '\xff') + '\x03' +
                                "\x06\x06" + Z;
    struct Case {
        const char *name;
        std::string record;
        bool formed;
    } const cases[] = {
        {"printable", "DNR"s + Z + "O" + Z, false},
        {"account", account, true},
        {"every byte", "DN" + every, true},
        {"reads as the form", "ZXFERQ%41", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zebnet_cfg_update_request(c.record.data(), static_cast<WORD>(c.record.size()), MSRC_CONSOLE,
                                  nullptr);
        std::vector<std::string> got = messages(partner);
        ASSERT_EQ(got.size(), 1u);
        const std::string &m = got[0];
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(m.back(), '\x03');
        std::string body = m.substr(0, m.size() - 1);
        for (char ch : body)
            EXPECT_TRUE((ch >= 0x20 && ch <= 0x7e) || ch == 0) << static_cast<int>(ch);
        EXPECT_EQ(body.rfind(CFG_TRANSFER_FORM, 0) == 0, c.formed);
        if (!c.formed) {
            EXPECT_EQ(body, c.record);
            continue;
        }
        char back[ZEBNET_MSG_BUFFER_SIZE];
        WORD n = cfg_transfer_unform(body.data() + CFG_TRANSFER_FORM_LENGTH,
                                     static_cast<WORD>(body.size() - CFG_TRANSFER_FORM_LENGTH),
                                     back, sizeof back);
        EXPECT_EQ(std::string(back, n), c.record);
    }
    std::string wide = "DN" + std::string(400, '\xff');
    zebnet_cfg_update_request(wide.data(), static_cast<WORD>(wide.size()), MSRC_CONSOLE, nullptr);
    EXPECT_TRUE(messages(partner).empty());
    EXPECT_NE(out().find("too long in printable form"), std::string::npos);
}

// Message sizes: a record with its ETX fills at most one buffer, a message at most 1024 bytes;
// longer ones are refused whole. A peer whose link is down gets no message update.
TEST_F(Queues, MessageLimitsAndLinkState) {
    cfg_transfer_enable = CFGT_EXP;
    std::string record(1023, 'x');
    zebnet_cfg_update_request(record.data(), 1023, MSRC_CONSOLE, nullptr);
    std::vector<std::string> got = messages(peer);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], record + ETX);
    record += 'x';
    zebnet_cfg_update_request(record.data(), 1024, MSRC_CONSOLE, nullptr);
    _zebnet_msg_update_request(std::string(1025, 'y').data(), 1025, TRUE);
    zebnet_dimsg_update_request(std::string(1025, 'y').data(), 1025, TRUE);
    EXPECT_EQ(zebnet_node[peer].msg_queue_count, 0);
    EXPECT_EQ(zebnet_node[peer].dimsg_queue_count, 0);
    EXPECT_NE(out().find("message too long"), std::string::npos);
    _zebnet_msg_update_request(record.data(), 1024, TRUE);
    EXPECT_EQ(messages(peer), std::vector<std::string>{record});
    EXPECT_EQ(messages(down).size(), 0u);
    // Direct messages wait for a peer whose link is down.
    zebnet_dimsg_update_request("ZY\x03", 3, FALSE);
    EXPECT_EQ(zebnet_node[down].dimsg_queue_count, 1);
    EXPECT_EQ(zebnet_node[partner].dimsg_queue_count, 0);
    // More messages than the buffer pool starts with: it grows while the queue lock is held.
    for (int i = 0; i < 200; i++)
        zebnet_dimsg_update_queue(down, "ZY\x03", 3);
    EXPECT_EQ(zebnet_node[down].dimsg_queue_count, 201);
    EXPECT_EQ(drain(zebnet_dimsg_update_execute, down).size(), 201u);
}

// Variables go to partners, other peers or both as the transfer bits say.
TEST_F(Queues, VariablesFollowTheirTransferBits) {
    SetVar(NULL_HASH_HDL, "speed", "12", 0, TOOBJ_NULL);
    const std::string vc = "VCspeed"s + Z + "12" + Z + ETX;
    struct Case {
        DWORD bits;
        size_t to_peer, to_partner;
    } const cases[] = {{0, 0, 0}, {CFGT_BKP, 0, 1}, {CFGT_EXP, 1, 0}, {CFGT_ZEB, 1, 1}};
    for (const Case &c : cases) {
        cfg_transfer_variable_enable = c.bits;
        zebnet_variable_update_request("speed");
        std::vector<std::string> p = messages(peer), q = messages(partner);
        EXPECT_EQ(p.size(), c.to_peer) << c.bits;
        EXPECT_EQ(q.size(), c.to_partner) << c.bits;
        for (const std::string &m : p)
            EXPECT_EQ(m, vc);
    }
}

// A deleted node gives its waiting messages back, and a new node in its place starts empty
// and is queued for again.
TEST_F(Queues, DeletedNodeGivesItsEntriesBack) {
    zebnet_node[peer].console_online = TRUE;
    SDVIDX cam = make_device("CAM5.1", "010051", SD_KOQ_TSL, 1);
    WORD used = array_used(atp_tcpip_buffer);
    zebnet_dimsg_update_request("ZX\x03", 3, TRUE);
    _zebnet_msg_update_request("ZX\x03", 3, TRUE);
    select(a);
    zebnet_sdr_update_request(cam);
    EXPECT_GT(array_used(atp_tcpip_buffer), used);
    zebnet_node_remove(partner_ip);
    zebnet_node_remove(down_ip);
    zebnet_node_remove(peer_ip); // its node is the next one handed out
    EXPECT_EQ(array_used(atp_tcpip_buffer), used);
    zebnet_node_assign(2, peer_ip, 0);
    WORD again = zebnet_node_find(peer_ip);
    ASSERT_EQ(again, peer);
    zebnet_node[again].console_online = TRUE;
    EXPECT_EQ(zebnet_node[again].xpt_queue_count, 0);
    select(b);
    zebnet_sdr_update_request(cam);
    EXPECT_EQ(zebnet_node[again].xpt_queue_count, 1);
    EXPECT_EQ(zebnet_node[again].sdr_queue_count, 1);
}

// A peer removed and learnt again while changes are queued for it and its queues are drained,
// as the reader, the transmit task and the receive task do at once: nothing is lost track of
// (every buffer comes back) and nothing faults.
TEST_F(Queues, PeerRemovedAndLearntAgainWhileUpdatesFlow) {
    WORD used = array_used(atp_tcpip_buffer);
    std::atomic<bool> stop{false};
    std::thread changes([&] {
        for (int i = 0; !stop; i++) {
            {
                router_lock lock;
                select(i % 2 ? a : b);
            }
            _zebnet_msg_update_request("ZX\x03", 3, TRUE);
        }
    });
    std::thread sends([&] {
        char buffer[1100];
        while (!stop) {
            WORD node = zebnet_node_find(peer_ip);
            if (node >= MAX_ZEB_NODE)
                continue;
            zebnet_xpt_update_execute(node, buffer, sizeof buffer);
            zebnet_msg_update_execute(node, buffer, sizeof buffer);
        }
    });
    for (int round = 0; round < 200; round++) {
        zebnet_node_remove(peer_ip);
        zebnet_node_assign(2, peer_ip, 0);
        WORD again = zebnet_node_find(peer_ip);
        ASSERT_LT(again, MAX_ZEB_NODE);
        EnterCriticalSection(&zebnet_node[again].cs); // as the link tasks change it
        zebnet_node[again].state = NDS_RUN;
        LeaveCriticalSection(&zebnet_node[again].cs);
    }
    stop = true;
    changes.join();
    sends.join();
    for (DWORD ip : {peer_ip, partner_ip, down_ip})
        zebnet_node_remove(ip);
    EXPECT_EQ(array_used(atp_tcpip_buffer), used);
}

} // namespace

namespace {

// IP reports: to every running peer but this unit, always ending in ETX; an ID out of range
// goes nowhere. A console report names one node with no old address.
TEST_F(Queues, IpReports) {
    zebnet_ipr_update_request_all(2, ip4(10, 77, 0, 9), peer_ip);
    const std::string report = "DI20a4d00090a4d0002" + ETX;
    EXPECT_EQ(drain(zebnet_dimsg_update_execute, peer), std::vector<std::string>{report});
    EXPECT_EQ(drain(zebnet_dimsg_update_execute, partner), std::vector<std::string>{report});
    EXPECT_EQ(zebnet_node[down].dimsg_queue_count, 0);
    EXPECT_EQ(zebnet_node[zebnet_local_node].dimsg_queue_count, 0);
    zebnet_ipr_update_request_all(60, ip4(10, 77, 0, 9), 0);
    EXPECT_EQ(zebnet_node[peer].dimsg_queue_count, 0);
    char buffer[64];
    WORD n = zebnet_build_ipr_report(peer, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), "DI20a4d000200000000" + ETX);
    EXPECT_EQ(zebnet_build_ipr_report(MAX_ZEB_NODE, buffer, sizeof buffer), 0);
    // A console asks for every node's address: the serial console gets each known node once,
    // however often it is asked.
    WORD before = zebcona_ipr_pending();
    zebnet_console_ipr_update_request();
    zebnet_console_ipr_update_request();
    EXPECT_EQ(zebcona_ipr_pending() - before, 4);
}

// The refresh walks after a link comes up, each record into the peer's transmit buffer and
// COMERR_DONE past the last: the outputs of routers with their own device here (another unit
// sends those of a remote router), every status device once, the signals connected over the
// unit network. Output requests have nothing to send; the background walk rests on standby.
TEST_F(Queues, RefreshWalksSendTheWholeSharedStateOnce) {
    MEMIDX far = router("FAR");
    output(far, "P");
    {
        router_lock lock;
        router_record(far)->flags |= RF_REMOTE;
    }
    select(a);
    zebnet_node[peer].console_online = TRUE;
    make_device("CAM5.1", "010051", SD_KOQ_TSL, 1);
    make_device("CAM5.2", "010052", SD_KOQ_TSL, 1);
    ROUTER_HOOKS hooks = {};
    hooks.signal_source = signal_source;
    hooks.signal_destination_disconnect = signal_destination_disconnect;
    hooks.signal_source_disconnect = signal_source_disconnect;
    hooks.signal_output_delete = signal_output_delete;
    hooks.get_signal_name = signal_hook_name;
    router_hooks_register(&hooks);
    ASSERT_TRUE(signal_init());
    input(router("MV"), "I1");
    input(router("MV"), "I2");
    const std::string sg = "SG1S1\0"
                           "001R\0O\0MV\0I1\0"s +
                           ETX;
    for (const char *name : {"S1", "S2"}) {
        std::string connect =
            "SG1"s + name + Z + "001R" + Z + "O" + Z + "MV" + Z + "I" + name[1] + Z + ETX;
        rdevice_signal_connect_process(connect.data(), static_cast<WORD>(connect.size()));
    }
    MEMIDX s1 = NULL_MEMIDX;
    ASSERT_EQ(get_signal_index("S1", &s1), RETVAL_FOUND);
    {
        router_lock lock;
        signal_record(s1)->flags |= SGF_REMOTE_UPDATE; // as the reader that connected it does
    }
    auto walk = [&](auto refresh, auto position) {
        zebnet_node[peer].txmsg_put = 0;
        WORD result = 0;
        for (int steps = 0; steps < 100 && (result = refresh(peer, &position)) != COMERR_DONE;
             steps++)
            EXPECT_EQ(result, 0);
        EXPECT_EQ(result, COMERR_DONE) << "the walk never ended";
        return std::string(reinterpret_cast<const char *>(zebnet_node[peer].txmsg_buffer),
                           zebnet_node[peer].txmsg_put);
    };
    EXPECT_EQ(walk(zebnet_xpt_update_refresh, MEMIDX(0)), "DO001R"s + Z + "O" + Z + "A" + Z + ETX);
    std::string reports = walk(zebnet_sdr_update_refresh, DWORD(0));
    EXPECT_EQ(reports.substr(0, 2), "SR");
    EXPECT_EQ(std::count(reports.begin(), reports.end(), ETX[0]), 2) << reports;
    EXPECT_EQ(walk(zebnet_signal_update_refresh, MEMIDX(0)), sg);
    EXPECT_EQ(walk(zebnet_output_request_refresh, MEMIDX(0)), "");
    xover_make(FALSE);
    MEMIDX position = 0;
    EXPECT_EQ(zebnet_xpt_background_refresh(peer, &position), COMERR_DONE);
    EXPECT_EQ(position, 0);
}

// A web user refresh is asked of the partners only.
TEST_F(Queues, WebUserRefreshMarksThePartners) {
    zebnet_wapi_user_refresh_request();
    EXPECT_EQ(zebnet_node[partner].cfg_refresh_state, CFGRQ_REQ);
    EXPECT_EQ(zebnet_node[peer].cfg_refresh_state, CFGRQ_IDLE);
}

} // namespace
