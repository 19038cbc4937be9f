// Test surroundings of the Encore reader: the router model with output control (expressions
// read as plain input names), routers of row 33 on serial logical port 3, and the router's end
// of the line: a pty linked at that port's device path that reads the reader's frames (SOH,
// "R", session, counter, "0000FFFF", text, checksum, EOT) and writes frames and answers built
// here from the protocol's layout.
#pragma once

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/serial/async.h"
#include "core/settings.h"
#include "readers/gv/encore/encore.h"
#include "readers/reader_env.h"
#include "support/pty.h"

namespace zeb_test {

// A frame around its header and text: SOH, the body, the two's complement of its byte sum as
// two upper-case hex digits, EOT.
inline std::string encore_wrap(const std::string &body) {
    unsigned sum = 0;
    for (unsigned char c : body)
        sum += c;
    char cs[3];
    snprintf(cs, sizeof cs, "%02X", (256 - (sum & 0xFF)) & 0xFF);
    return "\x01" + body + cs + "\x04";
}

class EncoreEnv : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(encore_register());
        ASSERT_TRUE(encorea_init());
        ASSERT_TRUE(encoree_init());
        encore_polltime = 150;
        encore_sb_delay = 10;
        encore_take_msg_TS = FALSE;
        encore_area_count = 0;
        ASSERT_TRUE(line(PORT, pty_));
        forget_output();
    }
    void TearDown() override {
        for (auto &[model, router] : bound_)
            (model == RM_ENCOREA ? encorea_remove : encoree_remove)(0, router, TRUE);
        RouterEnv::TearDown();
    }

    // The TCP/IP layer, for the TCP row.
    static bool start_tcp() { return comm_tcpip_setup(); }

    static bool line(LPORT port, PtyPair &pty) {
        char path[256] = "";
        return comasync_port_path(port, path, sizeof path) && pty.open_at("", path);
    }

    // A router of the row, as a "DR" record makes it, registered on port's physical port.
    MEMIDX make_router(const char *name, WORD model = RM_ENCOREA, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = model;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(model, port), r, TRUE,
                        model == RM_ENCOREA ? encorea_init_fnc : encoree_init_fnc);
        return r;
    }
    bool setup(MEMIDX r, LPORT port = PORT, DWORD address1 = 0, DWORD address2 = 0,
               WORD model = RM_ENCOREA) {
        BOOL ok = (model == RM_ENCOREA ? encorea_setup : encoree_setup)(port, address1, address2, 0,
                                                                        0, "", model, r, TRUE);
        if (ok)
            bound_.push_back({model, r});
        return ok;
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

    // A frame of the router: SOH, "R", the session, a counter, the sequence field, "FFFF", the
    // text, the two's complement of the byte sum as two upper-case digits, EOT.
    static std::string frame(const std::string &text, const char *session = "00",
                             const char *sequence = "0000") {
        return encore_wrap(std::string("R") + session + "0001" + sequence + "FFFF" + text);
    }
    // The text of a frame the reader sent (between the header and the checksum).
    static std::string text_of(const std::string &f) {
        return f.size() >= 19 ? f.substr(16, f.size() - 19) : "";
    }
    static std::string session_of(const std::string &f) {
        return f.size() > 3 ? f.substr(2, 2) : "";
    }

    // The next frame the reader sends, acknowledged with ACK unless ack is FALSE; bytes outside
    // frames (the reader's own answers) are kept in answers_. "" when none comes within ms.
    std::string next_frame(int ms = 3000, bool ack = true) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t soh = pending_.find('\x01');
            if (soh != std::string::npos) {
                answers_ += pending_.substr(0, soh);
                pending_.erase(0, soh);
                size_t eot = pending_.find('\x04');
                if (eot != std::string::npos) {
                    std::string f = pending_.substr(0, eot + 1);
                    pending_.erase(0, eot + 1);
                    if (ack)
                        pty_.write("\x06");
                    return f;
                }
            } else {
                answers_ += pending_;
                pending_.clear();
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            until - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0)
                return "";
            pending_ += pty_.read(1, std::min(left, 100));
        }
    }
    // Reads frames, answering each text with reply(text) ("" for none), until done is true of
    // the texts so far; the texts in order.
    std::vector<std::string>
    converse(const std::function<std::string(const std::string &)> &reply,
             const std::function<bool(const std::vector<std::string> &)> &done, int ms = 15000) {
        std::vector<std::string> texts;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done(texts) && std::chrono::steady_clock::now() < until) {
            std::string f = next_frame(200);
            if (f.empty())
                continue;
            texts.push_back(text_of(f));
            std::string r = reply(texts.back());
            if (!r.empty())
                pty_.write(r);
        }
        return texts;
    }
    // The answers a router gives: RA for RC, ER 00 for BK and SB, the destination map for QD.
    std::string router_reply(const std::string &text, const std::string &status) {
        if (text == "RC\t")
            return frame("RA\t", "2a");
        if (text.rfind("BK\t", 0) == 0)
            return frame("ER\t00\tBK\t", "2a");
        if (text.rfind("SB\t", 0) == 0)
            return frame("ER\t00\tSB\t", "2a");
        if (text.rfind("QD\t", 0) == 0)
            return frame("DQ\t" + status, "2a");
        return "";
    }

    PtyPair pty_;
    std::string pending_, answers_;
    std::vector<std::pair<WORD, MEMIDX>> bound_;
};

} // namespace zeb_test
