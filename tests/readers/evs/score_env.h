// Test surroundings of the S-Core reader: output control as the readers' tests have it, the TCP
// layer, router "VID" on model 88, the fake S-Core server (tests/peers/fake_score.cpp) on a
// loopback port, and a client slot the test drives on its own thread (no task) for the HTTP and
// JSON steps.
#pragma once

#include <cstring>
#include <string>

#include "comm/serial/async.h"
#include "log/debugflags.h"
#include "peers/fake_peer.h"
#include "readers/evs/score.h"
#include "readers/reader_env.h"
#include "var/named.h"

#ifndef ZEB_FAKE_SCORE
#define ZEB_FAKE_SCORE ""
#endif

namespace zeb_test {

// A text's bytes as the fake prints them ("47 45 54 ...").
inline std::string hexed(const std::string &text) {
    std::string s;
    char part[4];
    for (unsigned char c : text) {
        snprintf(part, sizeof part, s.empty() ? "%02X" : " %02X", c);
        s += part;
    }
    return s;
}

class ScoreEnv : public ReaderEnv {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control(true));
        if (!*ZEB_FAKE_SCORE)
            GTEST_SKIP() << "built without the fake S-Core server";
        ASSERT_TRUE(evs_score_register());
        ASSERT_TRUE(evs_score_init());
        debug_flag[EVS_SCORE_DEBUG_FLAG] = TRUE;
        vid_ = make_router("VID");
        forget_output();
    }
    void TearDown() override {
        for (EVS_SCORE &s : evs_score_ctrl)
            if (s.task_no != NULL_TASK && s.link.router_index != NULL_MEMIDX)
                evs_score_remove(0, s.link.router_index, TRUE);
        if (client_) {
            tcplink_release(&client_->link);
            router_info_set(vid_, EVS_SCORE_RINFO_PORT, 0);
            evs_score_init();
        }
        debug_flag[EVS_SCORE_DEBUG_FLAG] = FALSE;
        RouterEnv::TearDown();
    }

    MEMIDX make_router(const char *name) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_EVS_SCORE;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT; // as a "DR" record makes it
        }
        router_register(0, r, TRUE, evs_score_init_fnc);
        return r;
    }
    MEMIDX out(const char *secondary) {
        MEMIDX o = create_router_output(vid_, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                        CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    // The short and the long label of VID's input of that name ("?" when there is none).
    std::string labels(const char *input) {
        MEMIDX i = get_router_input_index(vid_, input, NT_SECONDARY);
        if (i == NULL_MEMIDX)
            return "?";
        router_lock lock;
        const ROUTER_INPUT *rec = router_input_record(i);
        return std::string(rec->short_name) + "/" + rec->long_name;
    }
    // Sets VID up on the fake through the device-model row, with its task.
    void setup_on(const FakePeer &peer, DWORD backup = 0) {
        std::string format = ":" + std::to_string(peer.port);
        ASSERT_TRUE(
            evs_score_setup(0, 0x7F000001, backup, 0, 0, format.c_str(), RM_EVS_SCORE, vid_, TRUE));
    }
    // Slot 0 as VID's, connected to port on this thread and driven by the test: no task.
    EVS_SCORE *client(int port, DWORD rx_bytes = 65536, DWORD nodes = 4096) {
        EVS_SCORE *s = &evs_score_ctrl[0];
        client_ = s;
        s->link.router_index = vid_;
        strcpy(s->router_name, "VID");
        s->link.ip_port[0] = static_cast<DWORD>(port);
        router_info_set(vid_, EVS_SCORE_RINFO_PORT, 1);
        tcplink_hand_over(&s->link, 0x7F000001, 0);
        EXPECT_TRUE(tcplink_new_socket_check(&s->link));
        EXPECT_TRUE(evs_score_buffers_resize(s, rx_bytes, nodes));
        s->json_object_limit = nodes;
        s->rx_buffer_size = rx_bytes;
        return s;
    }
    static std::string peer_log(const char *name) {
        return std::string("/tmp/zeb_fake_score_") + name + "_" + std::to_string(getpid());
    }

    MEMIDX vid_ = NULL_MEMIDX;
    EVS_SCORE *client_ = nullptr;
};

} // namespace zeb_test
