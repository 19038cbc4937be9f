// Test surroundings of the panels: the variables (for the configuration text), a tree built
// from a text, and helpers that show a tree as one line so a case reads as text.
#pragma once

#include <string>
#include <vector>

#include "panels/qem.h"
#include "var/var_env.h"

namespace zeb_test {

struct tally_dependency {
    WORD variable;
    DWORD object;
    WORD type;
};
inline std::vector<tally_dependency> qem_dependencies;

class QemEnv : public VarEnv {
protected:
    void SetUp() override {
        VarEnv::SetUp();
        qem_dependencies.clear();
        var_hooks.tally_queue_object_insert = [](WORD v, BYTE, DWORD too, WORD type, const char *,
                                                 int) {
            qem_dependencies.push_back({v, too, type});
        };
        var_hooks.tally_queue_change_list_update = [](WORD, BYTE) {};
        unit_number = 0;
    }
    void TearDown() override { qem_tree_release(); }

    static void set(const char *name, const std::string &value) {
        set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value.c_str());
    }

    // Builds the tree as the panel task does.
    static ITEM_TREE_NODE *build(const std::string &text) {
        qem_tree_release();
        newnode_flags = NF_NEW;
        qem_root_node = newTreeNode();
        buildTreeLevel(qem_root_node, nullptr, text.c_str(), 0);
        newnode_flags = NF_NEW | NF_EDIT;
        return qem_root_node;
    }

    // "name(child,child(grandchild))" for the children of node.
    static std::string shape(const ITEM_TREE_NODE *node) {
        std::string s;
        for (const ITEM_TREE_NODE *c = node ? node->child : nullptr; c; c = c->sibling) {
            if (!s.empty())
                s += ",";
            s += c->name;
            if (c->child)
                s += "(" + shape(c) + ")";
        }
        return s;
    }
    static std::vector<std::string> names(const ITEM_TREE_NODE *node) {
        std::vector<std::string> v;
        for (const ITEM_TREE_NODE *c = node ? node->child : nullptr; c; c = c->sibling)
            v.push_back(c->name);
        return v;
    }
};

} // namespace zeb_test

// ---- Ports with the fake panel --------------------------------------------------------------

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>

#include "comm/ip/tcpip.h"
#include "comm/ip/udp.h"
#include "exec/task.h"
#include "peers/fake_peer.h"

namespace zeb_test {

// Waits for cond with a bounded deadline.
inline bool eventually(const std::function<bool()> &cond, int ms = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The fake panel (fake_qem_panel.cpp) as a child, on a free port of a loopback address.
class FakePanel : public FakePeer {
public:
    explicit FakePanel(const std::string &log, const std::string &address = "127.0.0.1",
                       const std::string &port = "0")
        : FakePeer(ZEB_FAKE_QEM_PANEL, {address, port}, log) {}
};

// The tick runs with the host's clock plus an offset the test moves on: the transport's own
// time-outs pass in real time, while the panels' timers jump when the test says so.
inline std::atomic<int64_t> clock_offset_ns{0};
inline void use_offset_clock() {
    tick_clock_hook = [](struct timespec *now) {
        clock_gettime(CLOCK_MONOTONIC, now);
        int64_t ns =
            static_cast<int64_t>(now->tv_sec) * 1000000000 + now->tv_nsec + clock_offset_ns.load();
        now->tv_sec = static_cast<time_t>(ns / 1000000000);
        now->tv_nsec = static_cast<long>(ns % 1000000000);
    };
}

class QemPortEnv : public QemEnv {
protected:
    void SetUp() override {
        QemEnv::SetUp();
        exec_init1();
        exec_init2();
        ASSERT_TRUE(comm_tcpip_setup());
        UDPInit(); // the device set-up's part of the start
        qem_hooks = {};
        // The panel task stays in its first wait: the tests drive the building themselves.
        qem_hooks.setup_wait = [] {
            for (;;)
                pause();
        };
        qem_hooks.unit_active = [] { return TRUE; };
        use_offset_clock();
        ASSERT_TRUE(qem_init());
    }
    void TearDown() override {
        qem_stop_and_release();
        QemEnv::TearDown();
    }
    void advance(uint64_t ms) { clock_offset_ns += static_cast<int64_t>(ms) * 1000000; }

    std::string log_path(const char *name) { return start_runtime() + "/" + name + ".log"; }

    // A port "P1" with one panel at the fake's address, and the rest of the text.
    int start(const FakePanel &fake, const std::string &rest = "") {
        std::string text = "port=" + std::to_string(fake.port) + ",P1(ip=127.0.0.1" + rest + ")";
        return qem_build_and_start(text.c_str(), TRUE);
    }
    static bool online(int port = 0, int panel = 0) {
        qem_lock(static_cast<WORD>(port));
        bool on = qem_port_ctrl[port].panel_timer[panel].ms != 0;
        qem_unlock(static_cast<WORD>(port));
        return on;
    }
    static void wake(int port = 0) {
        qem_lock(static_cast<WORD>(port));
        qem_wake(&qem_port_ctrl[port]);
        qem_unlock(static_cast<WORD>(port));
    }
};

} // namespace zeb_test
