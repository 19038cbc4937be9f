// The TSL TCP client's port on a unit whose first decision was backup: it counts its start-up
// down while the unit is standby and sends nothing, so that a takeover sends at once instead of
// counting down first, as the other networked display drivers' ports do (standby_start_test).
#include <string>
#include <vector>

#include "support/xover_env.h"
#include "writers/tsl/tsl_tcp_env.h"

namespace zeb_test {
namespace {

// The TSL TCP client counts its start-up on the tick its tests drive.
class TslClientStandbyStart : public TslTcpEnv {};

// The takeover sends the reset frames and the display within a few seconds of the tick, well
// inside the 10 s a countdown begun at the takeover would take.
TEST_F(TslClientStandbyStart, APortMadeOnAStandbyUnitCountsDownAndSendsAtTheTakeover) {
    xover_make(FALSE); // the unit's first decision: backup
    Listener listener;
    SDVIDX cam1 = text_display("STUDIO1::CAM1", "C1", SD_KOQ_TSLC, 1, listener.port(), "CAM 1",
                               LOOPBACK_ADDRESS);
    ASSERT_TRUE(bind(cam1, RM_KOQ_TSLC, LOOPBACK_ADDRESS, listener.port()));
    TSL_PORT &p = koqtslc_ctrl[koqtslc::get_pport(cam1)];
    ASSERT_TRUE(advance_until(
        [&] {
            CsHold hold(&p.cs_startup);
            return p.startup_time < 1;
        },
        20000));
    // A connection the standby made carries no byte.
    int early = -1;
    advance_until([&] { return (early = listener.accept_one(5)) >= 0; }, 1000);
    if (early >= 0) {
        EXPECT_EQ(read_n(early, 1, 500), "");
        close(early);
    }

    xover_make(TRUE);
    std::string got;
    for (int k = 0; k < 4 && got.empty(); k++) {
        int fd = -1;
        ASSERT_TRUE(advance_until([&] { return (fd = listener.accept_one(5)) >= 0; }, 3000));
        got = read_n(fd, 3 * TSL4_FRAME, 5000);
        close(fd);
    }
    const Tsl4Frame reset = {127, std::string(16, ' ')};
    EXPECT_EQ(tsl4_frames(got), (std::vector<Tsl4Frame>{reset, reset, {1, padded("CAM 1")}}));
}

} // namespace
} // namespace zeb_test
