// The receive process in-process, against the real node table, router model, variables and
// record vocabulary (record handlers recording): what each message sets on the peer's node,
// which changeover calls it makes, what it executes, and what it does not recognise; with the
// transmit process, what the peer gets after its console messages; and through the real link
// against the fake peer, the peer's status messages and a record held during the load.
#include "net/receive.h"

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "cfg/vocab.h"
#include "core/settings.h"
#include "net/changeover/changeover.h"
#include "net/changeover/xover.h"
#include "net/identity.h"
#include "net/link_env.h"
#include "net/net.h"
#include "net/net_env.h"
#include "net/nodes.h"
#include "net/queues.h"
#include "net/transmit.h"
#include "net/xover_calls.h"
#include "queue/queue.h"
#include "router/router_env.h"
#include "router/xpt.h"
#include "statdev/statdev_env.h"
#include "tally/exp.h"
#include "var/named.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

const std::string Z("\0", 1);

// What the record handlers were given: code, source, the peer identity knows of, body.
std::vector<std::string> executed;

template <int CODE> BOOL recorder(char *body, WORD *, WORD length, WORD source, WORD) {
    char head[48];
    snprintf(head, sizeof head, "%c%c src=%u peer=%08lx ", CODE >> 8, CODE & 255, source,
             static_cast<unsigned long>(zebnet_record_peer()));
    executed.push_back(head + std::string(body, length));
    return TRUE;
}
constexpr int code(const char (&c)[3]) {
    return (c[0] << 8) | c[1];
}

std::vector<std::string> reboots;

class Receive : public RouterEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(variable_record_size_register());
        RouterEnv::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        ASSERT_TRUE(cfg_record_index_build());
        zebnet_node_table_init();
        set_own_address(own_ip);
        zebnet_local_node_assign(1, own_ip);
        zebnet_local_node = zebnet_node_find(own_ip);
        zebnet_node_assign(2, peer_ip, 0);
        peer = zebnet_node_find(peer_ip);
        ASSERT_LT(peer, MAX_ZEB_NODE);
        zebnet_remote_admin = FALSE;
        cfg_file_startup = FALSE; // the configuration is loaded
        executed.clear();
        reboots.clear();
        ASSERT_TRUE(ZEBM_register(MSGTYPE_DR, recorder<code("DR")>, nullptr));
        ASSERT_TRUE(ZEBM_register(MSGTYPE_SD, recorder<code("SD")>, nullptr));
        ASSERT_TRUE(ZEBM_register(MSGTYPE_SC, recorder<code("SC")>, nullptr));
        ASSERT_TRUE(ZEBM_register(MSGTYPE_VC, recorder<code("VC")>, nullptr));
        ASSERT_TRUE(ZEBM_register(MSGTYPE_AI, zeb_interface_no_assign, nullptr));
        identity_ops.reboot = [] { reboots.push_back("reboot"); };
        identity_ops.timed_reboot = [](int32_t) { reboots.push_back("timed_reboot"); };
        identity_ops.timed_reboot2 = [](int32_t) { reboots.push_back("timed_reboot2"); };
        identity_ops.connect = [] {};
        r = router("R");
        o = output(r, "O");
        a = input(r, "A");
        xover_standin_calls(TRUE);
    }
    void TearDown() override {
        zebnet_identity_ops_reset();
        RouterEnv::TearDown();
    }

    // The message as the receive task hands it over: its ETX just after it.
    WORD rx(const std::string &message) {
        std::vector<char> buffer(message.begin(), message.end());
        buffer.push_back('\x03');
        return zebnet_receive_process(peer, buffer.data(), static_cast<WORD>(message.size()));
    }
    // The peer's node as the receive process leaves it.
    std::string flags() {
        const ZEBNET_NODE &n = zebnet_node[peer];
        char text[96];
        snprintf(text, sizeof text, "online=%d cfg=%d permitted=%d done=%d hlo=%d rst=%d",
                 n.console_online, n.console_configuring, n.cfg_transfer_permitted,
                 n.cfg_transfer_done, (n.request_flag & ZRQ_HLO) != 0,
                 (n.request_flag & ZRQ_RST) != 0);
        return text;
    }
    void fresh_node() {
        ZEBNET_NODE &n = zebnet_node[peer];
        n.console_online = n.console_configuring = FALSE;
        n.cfg_transfer_permitted = n.cfg_transfer_done = FALSE;
        n.request_flag = 0;
    }
    std::string variable(const char *name) {
        char value[64] = "";
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value, sizeof value);
        return value;
    }

    const DWORD own_ip = ip4(10, 77, 0, 1);
    const DWORD peer_ip = ip4(10, 77, 0, 2);
    WORD peer = MAX_ZEB_NODE;
    MEMIDX r = NULL_MEMIDX, o = NULL_MEMIDX, a = NULL_MEMIDX;
};

const char *const NONE = "online=0 cfg=0 permitted=0 done=0 hlo=0 rst=0";

struct Row {
    const char *what;
    std::vector<std::string> before; // received first, on a fresh node
    std::string message;
    WORD recognised;
    std::string flags; // the node afterwards
    std::vector<std::string> xover;
    std::vector<std::string> executed;
    std::string said = "";     // written by the message
    std::string not_said = ""; // never written by it
};

// Each message on a fresh node (after the messages of `before`), one row per behaviour.
TEST_F(Receive, EachMessageDoesWhatItsCodeSays) {
    const std::string peer_of = "src=3 peer=0a4d0002 ";
    const std::string door = "(unit network, 10.77.0.2)";
    const std::string unknown = "no record type has its code " + door;
    const std::string admin_off = ": refused, zebnet_remote_admin is off " + door;
    const std::vector<Row> rows = {
        {"hello probe owes a reply",
         {},
         "ZHELLO?",
         1,
         "online=0 cfg=0 permitted=0 done=0 hlo=1 rst=0",
         {},
         {}},
        {"hello reply", {}, "ZHELLO!", 1, NONE, {}, {}},
        {"transfer done",
         {},
         "ZXFERD",
         1,
         "online=0 cfg=0 permitted=0 done=1 hlo=0 rst=0",
         {"toggle 1 1"},
         {},
         "got xfer_done"},
        {"console downloading",
         {},
         "ZCONSOL2",
         1,
         "online=1 cfg=1 permitted=0 done=0 hlo=0 rst=0",
         {},
         {}},
        {"download ended: refreshes restart",
         {"ZCONSOL2"},
         "ZCONSOL1",
         1,
         "online=1 cfg=0 permitted=0 done=0 hlo=0 rst=1",
         {"master 4"},
         {},
         "conscfg done: req refrest restart (2)"},
        {"console online alone: no restart",
         {},
         "ZCONSOL1",
         1,
         "online=1 cfg=0 permitted=0 done=0 hlo=0 rst=0",
         {"master 4"},
         {},
         "",
         "conscfg done"},
        {"console off after a download",
         {"ZCONSOL2"},
         "ZCONSOL0",
         1,
         "online=0 cfg=0 permitted=0 done=0 hlo=0 rst=1",
         {"master 0"},
         {}},
        {"console off", {"ZCONSOL1"}, "ZCONSOL0", 1, NONE, {"master 0"}, {}},
        {"running: transfer permitted, a new one may run",
         {"ZXFERD"},
         "ZRUNNING",
         1,
         "online=0 cfg=0 permitted=1 done=0 hlo=0 rst=0",
         {},
         {},
         "0a4d0002: Config transfer permitted"},
        {"running again: said once",
         {"ZRUNNING", "ZXFERD"},
         "ZRUNNING",
         1,
         "online=0 cfg=0 permitted=1 done=1 hlo=0 rst=0",
         {},
         {},
         "",
         "Config transfer permitted"},
        {"starting", {}, "ZSTARTING", 1, NONE, {}, {}},
        {"null", {}, "ZNULL", 1, NONE, {}, {}},
        {"reboot without remote administration",
         {},
         "ZREBOOT",
         1,
         NONE,
         {},
         {},
         "ZREBOOT from peer 10.77.0.2 refused"},
        {"unknown control message", {}, "ZQUIT", 0, NONE, {}, {}},
        // A code no record has is refused as at any other door.
        {"unknown code", {}, "QQ1", 0, NONE, {}, {}, "\"QQ1\": refused, "s + unknown},
        {"one letter", {}, "Q", 0, NONE, {}, {}, "\"Q\": refused, "s + unknown},
        {"accepted, nothing done", {}, "WE12", 1, NONE, {}, {}},
        {"output request", {}, "DQR" + Z + "O" + Z, 1, NONE, {}, {}},
        {"file transfer without payload",
         {},
         "FTu" + Z + "00R000000f" + Z + Z + "id",
         1,
         NONE,
         {},
         {}},
        {"file transfer without remote administration",
         {},
         "FTeve" + Z + "00W000040peer.txt" + Z + "hello" + Z + "r1",
         1,
         NONE,
         {},
         {},
         "File transfer from peer 10.77.0.2 refused (zebnet_remote_admin is off)"},
        {"file transfer cut short",
         {},
         "FTu" + Z + "0",
         1,
         NONE,
         {},
         {},
         "zebnet FT msg: fields not ended"},
        {"variable update, never a VC record", {}, "VCSpeed" + Z + "12" + Z, 1, NONE, {}, {}},
        {"record while a transfer may run",
         {},
         "DRX" + Z,
         1,
         NONE,
         {"delay 1000 0"},
         {"DR " + peer_of + "X" + Z}},
        {"status device record: with refresh",
         {},
         "SDCAM" + Z,
         1,
         NONE,
         {"delay 1000 1"},
         {"SD " + peer_of + "CAM" + Z}},
        {"status device text: with refresh",
         {},
         "SCCAM" + Z,
         1,
         NONE,
         {"delay 1000 1"},
         {"SC " + peer_of + "CAM" + Z}},
        {"record after the transfer",
         {"ZXFERD"},
         "DRX" + Z,
         1,
         "online=0 cfg=0 permitted=0 done=1 hlo=0 rst=0",
         {},
         {"DR " + peer_of + "X" + Z}},
        {"record code without a handler",
         {},
         "QCX" + Z,
         1,
         NONE,
         {},
         {},
         "QC record \"X\": refused, the unit runs no records of this type (unit network, "
         "10.77.0.2)"},
        {"peer's AI without remote administration",
         {"ZXFERD"},
         "AIID7",
         1,
         "online=0 cfg=0 permitted=0 done=1 hlo=0 rst=0",
         {},
         {},
         admin_off},
        // Identities, partners, rights and credentials: a peer's only with remote administration.
        {"peer's DI without remote administration",
         {"ZXFERD"},
         "DI60a4d0002" + std::string(8, '0'),
         1,
         "online=0 cfg=0 permitted=0 done=1 hlo=0 rst=0",
         {},
         {},
         admin_off},
        {"peer's NP without remote administration",
         {"ZXFERD"},
         "NPuser_7" + Z + "eve" + Z,
         1,
         "online=0 cfg=0 permitted=0 done=1 hlo=0 rst=0",
         {},
         {},
         admin_off},
        {"peer's PI without remote administration",
         {"ZXFERD"},
         "PI~WEBCONSOLE" + Z + "~TlyN" + Z,
         1,
         "online=0 cfg=0 permitted=0 done=1 hlo=0 rst=0",
         {},
         {},
         admin_off},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        fresh_node();
        for (const std::string &m : row.before)
            rx(m);
        executed.clear();
        xover_standin_calls(TRUE);
        size_t mark = out().size();
        capture();
        EXPECT_EQ(rx(row.message), row.recognised);
        EXPECT_EQ(flags(), row.flags);
        EXPECT_EQ(xover_standin_calls(TRUE), row.xover);
        EXPECT_EQ(executed, row.executed);
        std::string text = out().substr(mark);
        capture();
        if (!row.said.empty()) {
            EXPECT_NE(text.find(row.said), std::string::npos) << text;
        }
        if (!row.not_said.empty()) {
            EXPECT_EQ(text.find(row.not_said), std::string::npos) << text;
        }
        // Nothing a peer sends restarts or re-identifies this unit on its own.
        EXPECT_TRUE(reboots.empty());
        EXPECT_EQ(my_interface_no, 1);
        // The peer is known to record handlers only while its record runs.
        EXPECT_EQ(zebnet_record_peer(), 0u);
    }
    EXPECT_EQ(variable("Speed"), "12");
}

// A peer's records of identities, partners, rights and credentials run with remote
// administration on and from a configured unit; from any other address they are refused, at the
// door, before their handler.
TEST_F(Receive, RightsRecordsNeedRemoteAdministrationAndAConfiguredUnit) {
    ASSERT_TRUE(ZEBM_register(MSGTYPE_NP, recorder<code("NP")>, nullptr));
    ASSERT_TRUE(ZEBM_register(MSGTYPE_PI, recorder<code("PI")>, nullptr));
    const std::string records[] = {"NPuser_7" + Z + "eve" + Z, "PI~WEBCONSOLE" + Z + "~TlyN" + Z};
    zebnet_remote_admin = TRUE;
    struct Case {
        const char *what;
        BOOL configured;
        const char *said; // null: run
    } cases[] = {
        {"configured unit", TRUE, nullptr},
        {"address the configuration does not name", FALSE,
         ": refused, not a configured unit (unit network, 10.77.0.2)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        identity_ops.node_configured = c.configured ? [](DWORD) -> BOOL { return TRUE; }
                                                    : [](DWORD) -> BOOL { return FALSE; };
        for (const std::string &m : records) {
            executed.clear();
            size_t mark = out().size();
            capture();
            EXPECT_EQ(rx(m), 1);
            std::string text = out().substr(mark);
            capture();
            if (c.said) {
                EXPECT_NE(text.find(c.said), std::string::npos) << text;
                EXPECT_TRUE(executed.empty());
            } else {
                EXPECT_EQ(text.find("refused"), std::string::npos) << text;
                EXPECT_EQ(executed.size(), 1u);
            }
        }
    }
    zebnet_remote_admin = FALSE;
}

// With remote administration on, the peer's restart and AI are honoured.
// A guest (an address the configuration does not name) is never a partner: its transfer end and
// its console states make no changeover call, and its restart is refused even with remote
// administration on.
TEST_F(Receive, GuestsMessagesReachNoChangeover) {
    WORD guest = zebnet_guest_node_create(ip4(10, 77, 0, 9));
    ASSERT_LT(guest, MAX_ZEB_NODE);
    zebnet_remote_admin = TRUE;
    xover_standin_calls(TRUE);
    for (std::string m : {"ZXFERD", "ZCONSOL1", "ZCONSOL0", "ZREBOOT"}) {
        std::vector<char> buffer(m.begin(), m.end());
        buffer.push_back('\x03');
        EXPECT_EQ(zebnet_receive_process(guest, buffer.data(), static_cast<WORD>(m.size())), 1)
            << m;
    }
    EXPECT_TRUE(xover_standin_calls(TRUE).empty());
    EXPECT_TRUE(reboots.empty());
}

TEST_F(Receive, RemoteAdministrationHonoured) {
    zebnet_remote_admin = TRUE;
    EXPECT_EQ(rx("ZREBOOT"), 1);
    EXPECT_EQ(reboots, std::vector<std::string>{"reboot"});
    EXPECT_EQ(rx("AIID7"), 1);
    EXPECT_EQ(my_interface_no, 7);
}

// The partner's transfer end grants the configuration permission; the ready bit is set only
// while the watchdog and network permissions are granted as well.
TEST_F(Receive, TransferEndGrantsTheConfigurationPermission) {
    xover_toggle_flag_user = XOVER_TF_WATCHDOG;
    XoverToggleFlags = 0;
    EXPECT_EQ(rx("ZXFERD"), 1);
    EXPECT_EQ(xover_toggle_flag_user, XOVER_TF_CONFIG | XOVER_TF_WATCHDOG);
    EXPECT_FALSE(xover_report_ready());
    xover_toggle_enable(XOVER_TF_NETCHECK, TRUE);
    EXPECT_TRUE(xover_report_ready());
    xover_toggle_enable(XOVER_TF_CONFIG, FALSE);
    EXPECT_FALSE(xover_report_ready());
    EXPECT_EQ(rx("ZXFERD"), 1);
    EXPECT_TRUE(xover_report_ready());
    xover_toggle_enable(XOVER_TF_NETCHECK, FALSE);
    EXPECT_FALSE(xover_report_ready());
    xover_toggle_flag_user = 0;
}

// Live state from the peer reaches the model, and each class of message is counted.
TEST_F(Receive, DataMessagesReachTheModelAndAreCounted) {
    EXPECT_EQ(rx("DO001R" + Z + "O" + Z + "A" + Z), 1);
    char names[64];
    WORD count = 0;
    WORD n = get_router_status4(r, o, &count, names, sizeof names);
    EXPECT_EQ(std::string(names, n), "A"s + Z);
    EXPECT_EQ(rx("VCSpeed" + Z + "12" + Z), 1);
    EXPECT_EQ(rx("VCSpeed" + Z + "13" + Z), 1);
    EXPECT_EQ(variable("Speed"), "13");
    EXPECT_EQ(rx("ONR" + Z + "O" + Z + "OUT" + Z + Z), 1);
    rx("ZNULL");
    rx("DRX" + Z);
    rx("QQ1");
    EXPECT_EQ(zebnet_rx_event_count(peer, ZRXE_DO), 1);
    EXPECT_EQ(zebnet_rx_event_count(peer, ZRXE_VC), 2);
    EXPECT_EQ(zebnet_rx_event_count(peer, ZRXE_CONTROL), 1);
    EXPECT_EQ(zebnet_rx_event_count(peer, ZRXE_RECORD), 1);
}

// A reply to an output request takes that output off the peer's output-request queue; a reply
// for an output that is not waiting changes nothing.
TEST_F(Receive, OutputRequestReplyTakesTheOutputOffThePeersQueue) {
    MEMIDX o2 = output(r, "O2");
    ZEBNET_NODE &n = zebnet_node[peer];
    {
        router_lock lock;
        rws_lockw(&rws_remote_update);
        for (MEMIDX out : {o, o2}) {
            ASSERT_TRUE(_queue_after(out, n.orq_queue.end, &n.orq_queue.start, &n.orq_queue.end,
                                     __FILE__, __LINE__));
            router_output_record(out)->zebnet_orq_loc = n.orq_queue.end;
            n.orq_queue_count++;
        }
        rws_unlockw(&rws_remote_update);
    }
    auto waiting = [&] {
        std::vector<MEMIDX> found;
        for (WORD q = n.orq_queue.start; q != NULL_QINDEX;) {
            WORD object = 0;
            WORD next = queue_forward(&object, q);
            found.push_back(object);
            q = next;
        }
        return found;
    };
    ASSERT_EQ(waiting(), (std::vector<MEMIDX>{o, o2}));
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(rx("DCR" + Z + "O" + Z), 1);
        EXPECT_EQ(waiting(), std::vector<MEMIDX>{o2});
        EXPECT_EQ(n.orq_queue_count, 1);
        EXPECT_EQ(router_output_record(o)->zebnet_orq_loc, NULL_MEMIDX);
    }
    EXPECT_EQ(rx("DCR" + Z + "X" + Z), 1);
    EXPECT_EQ(rx("DCQ" + Z + "O2" + Z), 1);
    EXPECT_EQ(waiting(), std::vector<MEMIDX>{o2});
    EXPECT_EQ(zebnet_rx_event_count(peer, ZRXE_DC), 4);
}

// ---- Through the real link, against the fake peer ----

std::mutex link_lock;
std::vector<std::string> link_executed;

BOOL link_recorder(char *body, WORD *, WORD length, WORD source, WORD) {
    char head[48];
    snprintf(head, sizeof head, "DR src=%u peer=%08lx ", source,
             static_cast<unsigned long>(zebnet_record_peer()));
    std::lock_guard<std::mutex> hold(link_lock);
    link_executed.push_back(head + std::string(body, length));
    return TRUE;
}

std::vector<std::string> link_records() {
    std::lock_guard<std::mutex> hold(link_lock);
    return link_executed;
}

class ReceiveLink : public LinkEnv {
protected:
    void start_link() {
        start("10.77.0.10/24", "10.77.0.2/24", nullptr, [] {
            ASSERT_TRUE(cfgbuf_init());
            ASSERT_TRUE(ZEBM_register(MSGTYPE_DR, link_recorder, nullptr));
        });
        link_up();
        node = zebnet_node_find(ip4(10, 77, 0, 2));
        xover_standin_calls(TRUE);
    }
    size_t said(const std::string &text) {
        std::string all = log();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            n++;
        return n;
    }
    WORD node = MAX_ZEB_NODE;
};

// The peer's unit status and transfer end, as a peer sends them.
TEST_F(ReceiveLink, StatusAndTransferEndFromThePeer) {
    start_link();
    peer.send("a", "ZRUNNING" + ETX + "ZRUNNING" + ETX + "ZXFERD" + ETX + "ZCONSOL1" + ETX);
    EXPECT_TRUE(log_has("got xfer_done"));
    EXPECT_TRUE(eventually([] { return xover_standin_calls(FALSE).size() >= 2; }, 5000));
    EXPECT_EQ(xover_standin_calls(FALSE), (std::vector<std::string>{"toggle 1 1", "master 4"}));
    EXPECT_EQ(said("0a4d0002: Config transfer permitted"), 1u);
}

// A record that arrives while the configuration files load waits, and nothing after it on that
// link is read, until the load has ended; then it runs with the peer as its source.
TEST_F(ReceiveLink, RecordDuringTheLoadRunsOnceTheLoadEnds) {
    start_link();
    cfg_file_startup = TRUE;
    peer.send("a", "DRX" + Z + ETX + "ZRUNNING" + ETX);
    EXPECT_TRUE(log_has("0a4d0002: zebnet rx'd record held until the configuration load ends"));
    usleep(300000);
    EXPECT_TRUE(link_records().empty());
    EXPECT_EQ(said("Config transfer permitted"), 0u);
    cfg_file_startup = FALSE;
    EXPECT_TRUE(eventually([] { return !link_records().empty(); }, 5000));
    EXPECT_EQ(link_records(), std::vector<std::string>{"DR src=3 peer=0a4d0002 X" + Z});
    EXPECT_TRUE(log_has("0a4d0002: Config transfer permitted"));
    EXPECT_EQ(state_of(node), NDS_RUN);
}

} // namespace
