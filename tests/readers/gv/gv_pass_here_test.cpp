// The Grass Valley tally-table switcher readers run the tally task's status-change pass for the
// tables a receive completes on their own port task, at the receive's end: a set that changes a
// bus reaches the tally engine with no message to the tally task. Kalypso, Kahuna and Kayenne
// share that receive loop (gvsw_port_task_run); the Kalypso row drives it through the real pty
// with a status set of its protocol, the task made but never started.
#include "kalypso_env.h"
#include "readers/pass_here.h"

namespace zeb_test {
namespace {

class GvPassHere : public KalypsoEnv {
protected:
    void TearDown() override {
        tally_task_running = FALSE;
        KalypsoEnv::TearDown();
    }
};

TEST_F(GvPassHere, ASetThroughThePtyRunsTheTallyPassOnThePortTask) {
    switcher();
    // Bound once the router's records are made: their set-up posts as the configuration does.
    ASSERT_TRUE(pass_here_bind());
    forget_output();
    ASSERT_EQ(pass_here_messages(), 0u);
    KalypsoSet set;
    set.op[0][0] = 21;
    ASSERT_TRUE(pty_.write(set.bytes()));
    ASSERT_TRUE(wait_for(pass_here_settled, 10000))
        << pass_here_posts << " posts, " << tally_queue_change_list_count_get() << " listed";
    EXPECT_EQ(pass_here_messages(), 0u) << "the tally task was woken";
    EXPECT_EQ(tally_queue_change_list_count_get(), 0u) << "no pass took the changes";
    EXPECT_EQ(carries("OP1"), "21");
}

} // namespace
} // namespace zeb_test
