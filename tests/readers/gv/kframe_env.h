// Test surroundings of the K-Frame reader: the router model with real signals, the TCP layer and
// the variables, router "KF" on row 69, and a small scripted switcher whose ETP envelopes are
// written out here from the protocol's element layout: suite 1 "MAIN", one ME engine "ME1" with
// re-entry "M1", logical source 12 on engineering source 7 (BNC 12, panel "CAM12"), 13 on 8
// (BNC 13, key BNC 14), switcher output 1 carrying 12.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfgbuf.h"
#include "cfg/cfgstore.h"
#include "cfg/vocab.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/tcp_peer.h"
#include "core/comled.h"
#include "exec/message.h"
#include "exec/startup.h"
#include "hashtbl/hashcfg.h"
#include "log/debugflags.h"
#include "memory/pgmmem.h"
#include "net/net.h"
#include "readers/gv/kframe/kframe.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router_env.h"
#include "router/xpt.h"
#include "support/xover_env.h"
#include "tally/signal.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "var/sysvar.h"

namespace zeb_test {

// One ETP envelope around its body.
inline std::string etp(const std::string &body) {
    return "<ETP>\n" + body + "</ETP>\n";
}

// The scripted switcher's answers, one envelope each.
struct KframeScript {
    std::string suites = "<Suite ID=\"1\">Subscribed</Suite>";
    std::string engsrc =
        "<EngSrc ID=\"7\" Type=\"Def\" Name=\"Cam 12\"><BNC_V>12</BNC_V>"
        "</EngSrc>\n<EngSrc ID=\"8\" Type=\"Def\" Name=\"Cam 13\"><BNC_V>13</BNC_V>"
        "<BNC_K>14</BNC_K></EngSrc>\n";
    std::string logsrc = "<LogSrc ID=\"12\" Type=\"Def\"><VSrc SType=\"Eng\">7</VSrc>"
                         "<Name>Camera 12</Name><Panel>CAM12</Panel><Menu>Camera 12</Menu>"
                         "</LogSrc>\n<LogSrc ID=\"13\" Type=\"Def\"><VSrc>8</VSrc>"
                         "<Name>Camera 13</Name><Panel>CAM13</Panel></LogSrc>\n";
    std::string outputs = "<Output OutNum=\"1\" Suite=\"1\" LogSrc=\"12\" Name=\"PGM\"/>\n";

    std::string authentication() const {
        return etp("<Authentication><Protocol>GV Ethernet Tally</Protocol>"
                   "<Version>2.0</Version><Model>K-Frame</Model></Authentication>\n");
    }
    std::string subscription() const {
        return etp("<TallySubscription>" + suites + "</TallySubscription>\n");
    }
    std::string configuration() const {
        return etp("<Configuration><Type>Full</Type>\n<ConfigTypes>"
                   "<ME NumInputs=\"3\" NumOutputs=\"2\"><Input Num=\"1\">Bkgd</Input>"
                   "<Input Num=\"2\">Key1</Input><Input Num=\"3\">Key1-cut</Input>"
                   "<Output Num=\"1\">PgmA</Output><Output Num=\"2\">PvwA</Output></ME>"
                   "<eDPM NumInputs=\"1\" NumOutputs=\"1\"><Input Num=\"1\">Bkgd</Input></eDPM>"
                   "</ConfigTypes>\n<SuiteConfig Suite=\"1\" NumVPE=\"1\" Name=\"MAIN\">"
                   "<VPE Num=\"1\" Type=\"ME\"><Name>ME1</Name><RName>M1</RName></VPE>"
                   "</SuiteConfig>\n</Configuration>\n");
    }
    std::string engineering() const {
        return etp("<EngineeringSourceMap><Type>Full</Type>\n" + engsrc +
                   "</EngineeringSourceMap>\n");
    }
    std::string logical(int suite = 1) const {
        return etp("<LogicalSourceMap Suite=\"" + std::to_string(suite) + "\"><Type>Full</Type>\n" +
                   logsrc + "</LogicalSourceMap>\n");
    }
    std::string vpe_outputs() const {
        return etp("<VPEOutputContribution Suite=\"1\"><Type>Full</Type>\n"
                   "<VPE Name=\"ME1\" Acquired=\"True\"><Output Name=\"PgmA\"><Input>Bkgd</Input>"
                   "<Input>Key1</Input></Output></VPE>\n</VPEOutputContribution>\n");
    }
    std::string vpe_inputs() const {
        return etp("<VPEInputContribution Suite=\"1\"><Type>Full</Type>\n"
                   "<VPE Name=\"ME1\" Acquired=\"True\"><Input Name=\"Bkgd\">12</Input>"
                   "<Input Name=\"Key1\">13</Input><Input Name=\"Key1-cut\">13</Input></VPE>\n"
                   "</VPEInputContribution>\n");
    }
    std::string output_tally() const {
        return etp("<OutputTally><Type>Full</Type>\n" + outputs + "</OutputTally>\n");
    }
    static std::string set_complete() { return etp("<SetComplete/>\n"); }
    // Everything a freshly authenticated switcher sends, ending with the set-complete.
    std::string load() const {
        return authentication() + subscription() + configuration() + engineering() + logical() +
               vpe_outputs() + vpe_inputs() + output_tally() + set_complete();
    }
};

class KframeEnv : public RouterEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("signal", sizeof(SIGNAL)));
        ASSERT_TRUE(variable_record_size_register());
        start_runtime();
        main_task_thread = GetCurrentThreadId();
        RouterEnv::SetUp();
        tick_clock_hook = nullptr; // the link's windows and timers run on the real clock
        ASSERT_TRUE(cfg_record_index_build());
        rws_init(&cfg_rws, "cfg_rws", 123);
        rws_init(&cfg_hash_rws, "cfg_rws", 124);
        cfg_message_type[MSGTYPE_DS].ht = hash_cfg_setup(cfg_message_type[MSGTYPE_DS].cfg_file);
        ROUTER_HOOKS hooks = {};
        hooks.signal_source = signal_source;
        hooks.signal_destination_disconnect = signal_destination_disconnect;
        hooks.signal_source_disconnect = signal_source_disconnect;
        hooks.signal_output_delete = signal_output_delete;
        hooks.get_signal_name = signal_hook_name;
        router_hooks_register(&hooks);
        ASSERT_TRUE(signal_init());
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        ASSERT_TRUE(comm_tcpip_setup());
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        xover_make(TRUE);
        main_task_thread = 0;
        ASSERT_TRUE(kframe_register());
        ASSERT_TRUE(sysvar_handler_register(SV_KFRAME_PARM, kframe_variable_hdlr, nullptr));
        ASSERT_TRUE(kframe_init());
        kf_ = make_router("KF");
    }
    void TearDown() override {
        for (MEMIDX r : bound_)
            if (router_info_get(r, KFRAME_RINFO_PORT, nullptr))
                kframe_remove(0, r, TRUE);
        for (int fd : fds_)
            close(fd);
        RouterEnv::TearDown();
    }

    MEMIDX make_router(const char *name) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_KFRAME;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(0, r, TRUE, kframe_init_fnc);
        return r;
    }
    bool setup(MEMIDX r, DWORD address1, DWORD address2, const std::string &format) {
        if (std::find(bound_.begin(), bound_.end(), r) == bound_.end())
            bound_.push_back(r);
        return kframe_setup(0, address1, address2, 0, 0, format.c_str(), RM_KFRAME, r, TRUE);
    }
    KFRM_PORT *record(MEMIDX r) { return kframe_port_of_router(r); }
    // Sets KF up on a loopback listener (format ":port") and takes the reader's connection.
    int connect_reader(Listener &l) {
        EXPECT_TRUE(setup(kf_, 0x7F000001, 0, ":" + std::to_string(l.port())));
        int fd = l.accept_one(10000);
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            fds_.push_back(fd);
        return fd;
    }

    // Port record 0 bound to KF without a task, for the scanner, tables and derivation alone.
    KFRM_PORT *bind() {
        KFRM_PORT *p = &kframe_port_ctrl[0];
        p->link.router_index = kf_;
        strcpy(p->router_name, "KF");
        router_info_set(kf_, KFRAME_RINFO_PORT, 1);
        p->oplist_handle = router_output_list_register(kf_);
        bound_task_less_ = true;
        return p;
    }
    // One receive call's work on bytes, in reads of read_size bytes.
    DWORD feed(KFRM_PORT *p, const std::string &bytes, size_t read_size = 0) {
        return kframe_receive_replay(p, bytes.data(), bytes.size(), read_size);
    }

    MEMIDX out(const char *name) {
        MEMIDX o = create_router_output(kf_, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                        CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << name;
        return o;
    }
    MEMIDX in(const char *name) {
        MEMIDX i = create_router_input(kf_, name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(i, NULL_MEMIDX) << name;
        return i;
    }
    bool has_output(const std::string &name) {
        return get_router_output_index(kf_, name.c_str(), NT_SECONDARY) != NULL_MEMIDX;
    }
    // The inputs an output carries, by their names ("?" when the output does not exist).
    std::string carries(const std::string &output) {
        MEMIDX o = get_router_output_index(kf_, output.c_str(), NT_SECONDARY);
        if (o == NULL_MEMIDX)
            return "?";
        MEMIDX list[40];
        WORD n = get_router_status5(o, list, 40);
        return input_names(list, n, true);
    }
    std::string label(const std::string &name) {
        MEMIDX i = get_router_input_index(kf_, name.c_str(), NT_SECONDARY);
        if (i == NULL_MEMIDX)
            return "?";
        router_lock lock;
        return router_input_record(i)->short_name;
    }
    // The output that feeds the input of this name through a signal ("" none).
    std::string fed_by(const std::string &input) {
        MEMIDX i = get_router_input_index(kf_, input.c_str(), NT_SECONDARY);
        if (i == NULL_MEMIDX)
            return "";
        MEMIDX o = signal_source(i);
        if (o == NULL_MEMIDX)
            return "";
        char name[IO_NAME_SIZE] = "";
        router_output_ident_name(o, name, sizeof name);
        return name;
    }
    std::string variable(const char *name) {
        char value[64] = "";
        get_variable(0, VARTYPE_PUBLIC, name, value, sizeof value);
        return value;
    }

    static void say(int fd, const std::string &text) {
        ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }
    // The next line the reader sends on fd (its "\n" cut), "" when none comes within ms.
    std::string next_line(int fd, int ms = 3000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            if (std::chrono::steady_clock::now() >= until)
                return "";
            pending_ += read_n(fd, 1, 20);
        }
    }

    MEMIDX kf_ = NULL_MEMIDX;
    std::vector<MEMIDX> bound_;
    std::vector<int> fds_;
    std::string pending_;
    bool bound_task_less_ = false;
};

} // namespace zeb_test
