// Test surroundings of the MPK panel bus readers: the router model with output control, a pty at
// logical port 3's device path that carries the unit's answers, and a bus master in-process that
// hands its bytes (breaks among them) to the port's byte handler through the serial layer's
// receive seam, since a pty carries no break. Frames are written out here from the bus layout:
// break, poll number, count N (0xFF a poll), N - 1 message bytes, and the checksum that makes
// poll number, count, message and checksum sum to 0.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial/asyncseam.h"
#include "readers/bts/mpk3040.h"
#include "readers/bts/mpkdd35.h"
#include "readers/bts/swracos.h"
#include "readers/reader_env.h"
#include "router/routerio.h"
#include "statdev/portreg.h"
#include "support/pty.h"

namespace zeb_test {

using Bytes = std::vector<BYTE>;

// A whole message frame after the break: poll, count, body, checksum (bad added to it).
inline Bytes mpk_frame(BYTE poll, const Bytes &body, int bad = 0) {
    Bytes f = {poll, static_cast<BYTE>(body.size() + 1)};
    f.insert(f.end(), body.begin(), body.end());
    BYTE sum = 0;
    for (BYTE b : f)
        sum = static_cast<BYTE>(sum + b);
    f.push_back(static_cast<BYTE>(-sum + bad));
    return f;
}

// A define-poll body: long poll number (most significant first), short poll number.
inline Bytes mpk_define_poll(DWORD lpoll, BYTE spoll) {
    return {PFX_MAIN_DEF_POLL,
            static_cast<BYTE>(lpoll >> 24),
            static_cast<BYTE>(lpoll >> 16),
            static_cast<BYTE>(lpoll >> 8),
            static_cast<BYTE>(lpoll),
            spoll};
}

// The reply frame a device sends after a poll: STX, poll, count, body, checksum (STX unsummed).
inline Bytes mpk_reply(BYTE poll, const Bytes &body) {
    Bytes f = mpk_frame(poll, body);
    f.insert(f.begin(), MPK_STX);
    return f;
}

class MpkEnv : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        statdev_port_register_init(); // the ACOS link's ports take the status-device port lock
        ASSERT_TRUE(mpkdd35_register());
        ASSERT_TRUE(kayak_register());
        ASSERT_TRUE(mpk3040_register());
        ASSERT_TRUE(swr_acos_register());
        ASSERT_TRUE(mpkDD35_init());
        ASSERT_TRUE(mpk3040_init());
        ASSERT_TRUE(swr_acos_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        forget_output();
    }
    void TearDown() override {
        for (auto &[model, port, router] : bound_) {
            if (model == RM_BTSMPKA)
                mpk3040_remove(port, router, TRUE);
            else if (model == RM_SWR_ACOS)
                swr_acos_remove(port, router, TRUE);
            else if (mpkDD35_port_of(port))
                mpkDD35_remove(port, router, TRUE);
        }
        RouterEnv::TearDown();
    }

    static COMM_INIT_FNC init_fnc_of(WORD model) {
        if (model == RM_BTSMPKA)
            return null_init_fnc;
        return model == RM_SWR_ACOS ? swr_acos_init_fnc : mpkDD35_init_fnc;
    }
    // A router of the model, as a "DR" record makes it, registered on port's physical port.
    MEMIDX make_router(const char *name, WORD model, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = model;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(model, port), r, TRUE, init_fnc_of(model));
        return r;
    }
    BOOL setup(WORD model, MEMIDX r, DWORD address1 = 0, LPORT port = PORT) {
        BOOL ok = FALSE;
        if (model == RM_PHILDD35)
            ok = mpkDD35_setup(port, address1, 0, 0, 0, "", model, r, TRUE);
        else if (model == RM_KAYAK)
            ok = kayak_setup(port, address1, 0, 0, 0, "", model, r, TRUE);
        else if (model == RM_BTSMPKA)
            ok = mpk3040_setup(port, address1, 0, 0, 0, "", model, r, TRUE);
        else
            ok = swr_acos_setup(port, address1, 0, 0, 0, "", model, r, TRUE);
        if (ok)
            bound_.push_back({model, port, r});
        return ok;
    }
    // A switcher of the model on PORT with one bus output per address given.
    MEMIDX switcher(WORD model, std::initializer_list<const char *> buses) {
        MEMIDX r = make_router("SW1", model);
        EXPECT_TRUE(setup(model, r));
        for (const char *b : buses)
            bus_output(r, b);
        return r;
    }
    MEMIDX bus_output(MEMIDX r, const char *name) {
        MEMIDX o = create_router_output(r, name, NT_SECONDARY, OPT_MIXER, CT_PREDEFINED,
                                        CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << name;
        return o;
    }

    // ---- The bus master ----
    static void inject(const Bytes &bytes) {
        for (BYTE b : bytes)
            comasync_receive_inject(PORT, b, FALSE);
    }
    static void brk() { comasync_receive_inject(PORT, 0, TRUE); }
    static void send(BYTE poll, const Bytes &body, int bad = 0) {
        brk();
        inject(mpk_frame(poll, body, bad));
    }
    static void poll(BYTE p) {
        brk();
        inject({p, MPK_POLL});
    }
    // What the unit sent within ms, stopping early once n bytes are in.
    Bytes reply(size_t n, int ms = 5000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (pending_.size() < n && std::chrono::steady_clock::now() < until) {
            std::string s = pty_.read(n - pending_.size(), 50);
            pending_.insert(pending_.end(), s.begin(), s.end());
        }
        size_t k = std::min(n, pending_.size());
        Bytes got(pending_.begin(), pending_.begin() + static_cast<long>(k));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(k));
        return got;
    }
    // Nothing sent within ms.
    bool silent(int ms = 300) { return reply(1, ms).empty(); }
    // Polls until the answer is a whole frame (STX first) or ACK; the bytes.
    Bytes poll_answer(BYTE p) {
        poll(p);
        Bytes first = reply(1);
        if (first.empty() || first[0] != MPK_STX)
            return first;
        Bytes head = reply(2);
        if (head.size() < 2)
            return first;
        Bytes rest = reply(head[1]);
        first.insert(first.end(), head.begin(), head.end());
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    }

    // ---- Waiting on the port task ----
    static bool wait_until(const std::function<bool()> &done, int ms = 15000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    // Runs f under the port lock, so the task's records hold still.
    template <typename F> static auto locked(F f) {
        lockw_logical_port(RM_PHILDD35, PORT);
        auto r = f();
        unlockw_logical_port(RM_PHILDD35, PORT);
        return r;
    }
    static WORD device_count() {
        return locked([] {
            MPKDD35_PORT *p = mpkDD35_port_of(PORT);
            return p ? p->device_count : WORD{0};
        });
    }
    // The poll number the device of the long poll number holds (0xFF none, -1 no device).
    static int poll_of(DWORD lpoll) {
        return locked([lpoll] {
            MPKDD35_PORT *p = mpkDD35_port_of(PORT);
            WORD d = p ? mpkdd35_find_device_by_lpoll(static_cast<WORD>(p - mpkDD35_port), lpoll)
                       : MPK_NULL_DEVICE;
            return d == MPK_NULL_DEVICE ? -1 : int{mpkDD35_device_ctrl[d].poll_no};
        });
    }
    // Gives the device of lpoll the poll number and waits until the task has done so.
    bool claim(DWORD lpoll, BYTE spoll) {
        send(0xFF, mpk_define_poll(lpoll, spoll));
        return wait_until([&] { return poll_of(lpoll) == spoll; });
    }
    // An input's display names ("?" when the input does not exist).
    static std::string long_name(MEMIDX r, const char *input) { return display(r, input, true); }
    static std::string short_name(MEMIDX r, const char *input) { return display(r, input, false); }
    static std::string display(MEMIDX r, const char *input, bool long_one) {
        MEMIDX i = get_router_input_index(r, input, NT_SECONDARY);
        if (i == NULL_MEMIDX)
            i = get_router_input_index(r, input, NT_PRIMARY);
        if (i == NULL_MEMIDX)
            return "?";
        router_lock lock;
        const ROUTER_INPUT *rec = router_input_record(i);
        return long_one ? rec->long_name : rec->short_name;
    }
    // The inputs an output carries, sorted by name.
    static std::string carries_sorted(MEMIDX r, const char *output) {
        std::string text = carried(r, output);
        std::vector<std::string> words;
        for (size_t at = 0; at <= text.size();) {
            size_t sp = text.find(' ', at);
            if (sp == std::string::npos)
                sp = text.size();
            if (sp > at)
                words.push_back(text.substr(at, sp - at));
            at = sp + 1;
        }
        std::sort(words.begin(), words.end());
        std::string out;
        for (const std::string &w : words)
            out += (out.empty() ? "" : " ") + w;
        return out;
    }

    PtyPair pty_;
    Bytes pending_;
    struct Bound {
        WORD model;
        LPORT port;
        MEMIDX router;
    };
    std::vector<Bound> bound_;
};

} // namespace zeb_test
