// Test surroundings of the two NV9000 readers: the router model with output control
// (expressions read as plain input names), the TCP layer, routers of rows 37 and 76, the fake
// NV9000 of tests/peers/ or a listener the test speaks for on a loopback address, and messages
// built here word by word.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/serial/async.h"
#include "log/debugflags.h"
#include "peers/fake_peer.h"
#include "readers/nvision/nv9000/nv9000.h"
#include "readers/reader_env.h"
#include "var/named.h"

// The fake is built beside the tests; a tree that does not build it skips the tests that use it.
#ifndef ZEB_FAKE_NV9000
#define ZEB_FAKE_NV9000 ""
#endif
#define NV9000_NEED_FAKE()                                                                         \
    do {                                                                                           \
        if (!ZEB_FAKE_NV9000[0])                                                                   \
            GTEST_SKIP() << "zeb_fake_nv9000 is not built here";                                   \
    } while (0)

namespace zeb_test {

// The hex a fake prints for words ("00 00 30 07 ...").
inline std::string word_hex(std::initializer_list<DWORD> words) {
    std::string out;
    char b[4];
    for (DWORD w : words)
        for (int s = 24; s >= 0; s -= 8) {
            snprintf(b, sizeof b, " %02X", static_cast<unsigned>((w >> s) & 0xFF));
            out += b;
        }
    return out;
}

// A whole message: header and data words, then raw text bytes.
inline std::vector<BYTE> nv_message(DWORD cmd, std::vector<DWORD> data,
                                    const std::string &text = "", DWORD protocol = 14,
                                    DWORD length = 0) {
    std::vector<BYTE> m;
    auto put = [&](DWORD w) {
        for (int s = 24; s >= 0; s -= 8)
            m.push_back(static_cast<BYTE>(w >> s));
    };
    put(protocol);
    put(0);
    put(length ? length : static_cast<DWORD>(16 + 4 * data.size() + text.size()));
    put(cmd);
    for (DWORD w : data)
        put(w);
    m.insert(m.end(), text.begin(), text.end());
    return m;
}

// A listener on a loopback address of the test's own, for a router end the test speaks for.
inline int nv_listen(const char *address, uint16_t *port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

class Nv9000Env : public ReaderEnv {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control(true));
        ASSERT_TRUE(nv9000_register());
        ASSERT_TRUE(nv9000l_register());
        ASSERT_TRUE(nv9000_init());
        ASSERT_TRUE(nv9000l_init());
        debug_flag[0x45] = TRUE; // the readers' debug lines, which some checks read
        debug_output_verbosity = 0x4A;
        forget_output();
    }
    void TearDown() override {
        for (auto [r, logical] : bound_)
            remove(r, logical);
        // Every device task has ended before the debug settings it reads change.
        EXPECT_TRUE(wait_until(
            [&] {
                for (WORD d = 0; d < MAX_NV9000; d++)
                    for (bool logical : {false, true})
                        if (__atomic_load_n(&reader(logical).task_no[d], __ATOMIC_ACQUIRE) !=
                            NULL_TASK)
                            return false;
                return true;
            },
            20000));
        fakes_.clear();
        for (int fd : fds_)
            close(fd);
        debug_flag[0x45] = FALSE;
        debug_output_verbosity = 0;
        RouterEnv::TearDown();
    }

    MEMIDX make_router(const char *name, bool logical = false) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = logical ? RM_NV9000L : RM_NV9000;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(0, r, TRUE, logical ? nv9000l_init_fnc : nv9000_init_fnc);
        return r;
    }
    NV9000_READER &reader(bool logical) { return logical ? nv9000l_reader : nv9000_reader; }
    // Sets r up for the router at 127.0.0.<host1>:port1 (and a backup at host2:port2).
    bool setup(MEMIDX r, bool logical, int host1, int port1, int host2 = 0, int port2 = 0) {
        if (std::find(bound_.begin(), bound_.end(), std::make_pair(r, logical)) == bound_.end())
            bound_.push_back({r, logical});
        char format[32];
        snprintf(format, sizeof format, ":%d:%d", port1, port2 ? port2 : port1);
        DWORD a1 = 0x7F000000u | static_cast<DWORD>(host1);
        DWORD a2 = host2 ? 0x7F000000u | static_cast<DWORD>(host2) : 0;
        return logical ? nv9000l_setup(0, a1, a2, 0, 0, format, RM_NV9000L, r, TRUE)
                       : nv9000_setup(0, a1, a2, 0, 0, format, RM_NV9000, r, TRUE);
    }
    // Removes r and waits for its task to give its device back.
    bool remove(MEMIDX r, bool logical) {
        NV9000_READER &rd = reader(logical);
        WORD d = nv9000_device_of(&rd, r);
        if (d >= MAX_NV9000)
            return true;
        logical ? nv9000l_remove(0, r, TRUE) : nv9000_remove(0, r, TRUE);
        return wait_until(
            [&] { return __atomic_load_n(&rd.task_no[d], __ATOMIC_ACQUIRE) == NULL_TASK; }, 20000);
    }
    FakePeer &fake(int host, const std::string &map = "") {
        std::string address = "127.0.0." + std::to_string(host);
        std::string log =
            "/tmp/zeb_fake_nv9000." + std::to_string(getpid()) + "." + address + ".log";
        fakes_.push_back(std::make_unique<FakePeer>(
            ZEB_FAKE_NV9000, std::vector<std::string>{address, "0", map}, log));
        EXPECT_TRUE(fakes_.back()->ready());
        return *fakes_.back();
    }
    MEMIDX out(MEMIDX r, const char *secondary) {
        MEMIDX o = create_router_output(r, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                        CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    MEMIDX in(MEMIDX r, const char *secondary) {
        MEMIDX i = create_router_input(r, secondary, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(i, NULL_MEMIDX) << secondary;
        return i;
    }
    // Binds r to device d of a reader without a task or a connection, for the reply handlers.
    void bind_device(MEMIDX r, WORD d, bool logical) {
        NV9000_PORT_CTRL &p = reader(logical).port_ctrl[d];
        p.router_index = r;
        get_router_name(p.router_name, sizeof p.router_name, r);
        p.level_merge_idx = nv9000_level_merge_install(p.router_name);
        reader(logical).logical_port[d] = 0;
    }
    void unbind_device(WORD d, bool logical) {
        reader(logical).port_ctrl[d].router_index = NULL_MEMIDX;
    }
    // A message through the receiver of device d and handed to a reader's handler; the result
    // is what the handler returned (TRUE: it resets the connection).
    BOOL feed(WORD d, bool logical, const std::vector<BYTE> &m) {
        nv9000_transport_reset(d);
        for (BYTE b : m)
            if (NV9000ServiceReceiver(d, b) < 0)
                return FALSE;
        RX_MSG_INFO info;
        if (_nv9000_receive_message(d, NULL_SOCKET, &info, 10) != COMERR_OK)
            return FALSE;
        return logical ? nv9000l_dispatch(d, &info) : nv9000_dispatch(d, &info);
    }
    static std::string variable(const char *name) {
        char value[80] = "";
        get_variable(0, VARTYPE_PUBLIC, name, value, sizeof value);
        return value;
    }
    std::string carries(MEMIDX r, const std::string &output) { return carried(r, output); }
    std::string input_label(MEMIDX r, const char *name) {
        MEMIDX i = get_router_input_index(r, name, NT_SECONDARY);
        if (i == NULL_MEMIDX)
            return "?";
        router_lock lock;
        return router_input_record(i)->short_name;
    }
    std::string output_label(MEMIDX r, const char *name) {
        MEMIDX o = get_router_output_index(r, name, NT_SECONDARY);
        if (o == NULL_MEMIDX)
            return "?";
        router_lock lock;
        return router_output_record(o)->short_name;
    }

    std::vector<std::pair<MEMIDX, bool>> bound_;
    std::vector<std::unique_ptr<FakePeer>> fakes_;
    std::vector<int> fds_;
};

} // namespace zeb_test
