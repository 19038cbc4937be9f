// The networked display drivers whose port tasks follow the changeover themselves, at a takeover
// while a router of the unit does not answer and no partner's link vouches for its crosspoints:
// a display of that router keeps what the failed unit showed until the router answers, and then
// goes out as it stands, while the port drives its other displays as soon as the wait for the
// readers is over.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

#include "cfg/cfgstore.h"
#include "comm/tcp_peer.h"
#include "net/changeover/activation.h"
#include "router/router.h"
#include "router/xpt.h"
#include "statdev/names.h"
#include "statdev/statdev_env.h"
#include "statdev/types.h"
#include "support/fake_tick.h"
#include "support/xover_env.h"
#include "tally/outputread.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "writers/displays/fora_output.h"
#include "writers/displays/fora_output_port.h"
#include "writers/multiviewers/vipnet.h"
#include "writers/multiviewers/vipnet_port.h"
#include "writers/startup_env.h"
#include "writers/takeover_hold.h"
#include "writers/units/koq_net2.h"
#include "writers/units/koq_net2_port.h"

namespace zeb_test {
namespace {

const std::string NUL(1, '\0');

using Advance = std::function<void(uint64_t)>;

struct HoldRow {
    const char *name;
    // The SD records of a port of two displays whose far end listens on the TCP port.
    std::vector<std::string> (*records)(uint16_t port);
    // The addresses of the two displays, as their SC records give them, and the first one's name.
    const char *first;
    const char *second;
    const char *first_name;
    // Runs the port's start-up down on the placed clock; TRUE once it is over.
    bool (*runs_down)(const Advance &advance);
    // The port is a server: the far end calls it on that TCP port.
    bool serves = false;
    // How far the clock moves on while the far end waits for the display of no silent router
    // (a server sends its lines to a new client only at its client refresh).
    uint64_t step = 50;
};

const HoldRow hold_rows[] = {
    {"TslTcpClient", tslc_hold_records, "000011", "000021", "TC::CAM1.1", tslc_hold_runs_down},
    {"Koq3590Net",
     [](uint16_t port) -> std::vector<std::string> {
         return {"0000011" + NUL + "N0010" + hold_at(port, "ST-1") + NUL,
                 "0000071" + NUL + "O0010ST::PGM0007" + NUL,
                 "0000081" + NUL + "O0010ST::PGM0008" + NUL};
     },
     "0000071", "0000081", "ST::PGM0007.1",
     [](const Advance &advance) {
         WORD p = koq3590e_port_find("ST");
         return p < MAX_KOQ3590E &&
                startup_runs_down(koqnet_ctrl[p], &KOQNET_CTRL::koq_startup_time, advance);
     }},
    {"ForA",
     [](uint16_t port) -> std::vector<std::string> {
         return {hold_sd("000011", SD_KOQ_FOURAE, hold_at(port, "CAM1")),
                 hold_sd("000021", SD_KOQ_FOURAE, hold_at(port, "CAM2"))};
     },
     "000011", "000021", "CAM1.1",
     [](const Advance &advance) {
         return startup_runs_down(koqfourae_ctrl[0], &KOQFOURAE_CTRL::startup_time, advance);
     }},
    {"Vipnet",
     [](uint16_t port) -> std::vector<std::string> {
         return {"0000011" + NUL + "Q0010" + hold_at(port, "MV1::UMD1") + NUL,
                 "0000021" + NUL + "Q0010" + hold_at(port, "MV1::UMD2") + NUL};
     },
     "0000011", "0000021", "MV1::UMD1.1",
     [](const Advance &advance) {
         WORD p = vipnet_port_find("MV1");
         return p < MAX_VIPNET &&
                startup_runs_down(vipnet_ctrl[p], &VIPNET_CTRL::vip_startup_time, advance);
     }},
    {"KoqLogger", [](uint16_t port) { return logger_hold_records(port); }, "000011", "000021",
     "LOG::A.1", logger_hold_runs_down},
    {"KoqLogServer", [](uint16_t port) { return logsrv_hold_records(port); }, "000011", "000021",
     "LOGS::A.1", logsrv_hold_runs_down, true, 250},
};

// Rows print as their names.
void PrintTo(const HoldRow &row, std::ostream *os) {
    *os << row.name;
}

// Every byte the far end gets, over whichever connections the port opens, or over its own call
// to a port that serves.
class FarEnd {
public:
    explicit FarEnd(bool calls) : calls_(calls), called_(calls ? free_port() : 0) {}
    FarEnd(const FarEnd &) = delete;
    FarEnd &operator=(const FarEnd &) = delete;
    ~FarEnd() {
        for (int fd : fds_)
            close(fd);
    }
    bool ok() const { return calls_ ? called_ != 0 : listener_.ok(); }
    uint16_t port() const { return calls_ ? called_ : listener_.port(); }
    // Takes what came within ms: new connections and their bytes.
    void take(int ms) {
        if (calls_ && fds_.empty()) {
            int fd = connect_to(called_);
            if (fd >= 0)
                fds_.push_back(fd);
        }
        std::vector<pollfd> polled = {{listener_.fd(), POLLIN, 0}};
        for (int fd : fds_)
            polled.push_back({fd, POLLIN, 0});
        if (poll(polled.data(), polled.size(), ms) <= 0)
            return;
        if (polled[0].revents & POLLIN) {
            int fd = accept(listener_.fd(), nullptr, nullptr);
            if (fd >= 0)
                fds_.push_back(fd);
        }
        for (size_t i = 1; i < polled.size(); i++) {
            if (!(polled[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t n = recv(polled[i].fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                bytes_.append(buf, static_cast<size_t>(n));
        }
    }
    const std::string &bytes() const { return bytes_; }
    bool has(const std::string &text) const { return bytes_.find(text) != std::string::npos; }

private:
    bool calls_;
    uint16_t called_;
    Listener listener_;
    std::vector<int> fds_;
    std::string bytes_;
};

class TakeoverHold : public SdvEnv, public ::testing::WithParamInterface<HoldRow> {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        start_runtime();
        ASSERT_TRUE(cfg_init());
        SdvEnv::SetUp();
        cfg_setup_wait_end(1); // the configuration is loaded; the unit has not gone active
        networked_writer_runtime();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(tslc_hold_init());
        koq3590e_bind();
        koqfourae_bind();
        vipnet_bind();
        ASSERT_TRUE(koq3590e_msg_init());
        ASSERT_TRUE(koqfourae_init());
        ASSERT_TRUE(vipnet_init());
        ASSERT_TRUE(loggers_hold_init());
        // The tally engine tells the changeover what each evaluation reads, as the unit binds it.
        // It stays bound: the port tasks evaluate until the process ends.
        tally_output_read_notice = xover_router_output_read;
        set_tick(tick);
    }
    void advance(uint64_t ms) {
        tick += ms;
        set_tick(tick);
    }
    uint64_t tick = 1000;
};

TEST_P(TakeoverHold, OnlyTheDisplayOfTheSilentRouterWaitsAndGoesOutOnceItAnswers) {
    const HoldRow &row = GetParam();
    // VID, a router of this unit, with MON1 on CAM7 as the partner left it.
    MEMIDX vid = router("VID");
    ASSERT_TRUE(router_setup(vid, 4, 4, RM_SWP08E, static_cast<WORD>(my_interface_no), 2, 0x11,
                             0x22, FALSE, FALSE, FALSE, TRUE, "9600,8N1"));
    char address[24];
    snprintf(address, sizeof address, "%c20000001100000022",
             "0123456789ABCDEFGHIJ"[my_interface_no]);
    ASSERT_TRUE(raddr_insert(ht_raddr, address, vid));
    MEMIDX mon1 = output(vid, "MON1"), cam7 = input(vid, "CAM7"), cam9 = input(vid, "CAM9");
    router_update3(vid, mon1, TRUE, FALSE, 1, &cam7);

    xover_make(FALSE); // the unit's first decision: backup
    // A display held for a router that has answered is released as the unit releases it.
    xover_device_calls.display_evaluation_request = xover_display_release;
    FarEnd far(row.serves);
    ASSERT_TRUE(far.ok());
    for (const std::string &record : row.records(far.port()))
        ASSERT_TRUE(run(statdev_create, record)) << record;
    ASSERT_TRUE(run(sdvtext_create, row.first + NUL + "XPT(VID::MON1)" + NUL + "FFFFFFFF"));
    ASSERT_TRUE(run(sdvtext_create, row.second + NUL + "FREE" + NUL + "FFFFFFFF"));
    ASSERT_TRUE(row.runs_down([this](uint64_t ms) { advance(ms); })) << out();

    // The takeover: VID is not read within the wait, and no partner's link ran until then.
    xover_make(TRUE);
    EXPECT_TRUE(said("Router VID not read")) << out();
    ASSERT_TRUE(wait_until(
        [&] {
            advance(row.step);
            far.take(50);
            return far.has("FREE");
        },
        10000))
        << "the display of no silent router is driven";
    EXPECT_FALSE(far.has("VID::")) << "the silent router's display was sent";

    // VID answers with the source it holds now. The answer reaches the display while it is
    // still held: evaluated, its send dropped.
    SDVIDX first = NULL_SDVIDX;
    ASSERT_TRUE(sname_get_index(row.first_name, &first));
    auto shown = [first] {
        statdev_lockr rec(first);
        return rec ? std::string(rec->text[1]) : std::string();
    };
    router_update3(vid, mon1, TRUE, FALSE, 1, &cam9);
    xover_router_read(vid, mon1);
    // Evaluated as the tally task evaluates a display, its change posted to the port.
    tally_single(first);
    ASSERT_NE(shown().find("VID::CAM9"), std::string::npos) << shown();
    // The check passes see its reads settle; from the release on the clock stands, so that no
    // background refresh can send the display (the windows' refresh manager aside, which paces
    // itself on its own sleeps): the release itself sends it.
    xover_read_hold_check();
    advance(400);
    xover_read_hold_check();
    EXPECT_TRUE(wait_until(
        [&] {
            far.take(50);
            return far.has("VID::CAM9");
        },
        10000))
        << out();
    EXPECT_FALSE(far.has("VID::CAM7")) << "the partner's crosspoint was shown";
}

INSTANTIATE_TEST_SUITE_P(Drivers, TakeoverHold, ::testing::ValuesIn(hold_rows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace zeb_test
