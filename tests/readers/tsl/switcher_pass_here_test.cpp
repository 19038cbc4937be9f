// The switcher readers that take a read (or the frames a line brought) as one batch run the tally
// task's status-change pass on their own task at the batch's end: a frame that changes a tally
// reaches the tally engine with no message to the tally task. One row per reader row, each
// driven through its real input (a loopback connection, a pty) with a frame of its protocol; the
// tally task is made but never started, so a message it was sent stays in its queue.
#include <memory>

#include "cfg/recrun.h"
#include "readers/pass_here.h"
#include "readers/switchers/bpixswr.h"
#include "readers/switchers/foraswrs.h"
#include "readers/tsl/tsl5swr.h"
#include "readers/tsl/tslswr_env.h"
#include "readers/zeb/qrswr.h"
#include "support/pty.h"

using namespace zeb_test;

namespace {

enum class PassLink { CLIENT, SERVER, SERIAL };

struct PassRow {
    const char *name;
    WORD model;
    PassLink link;
    COMM_SETUP_HDLR setup;
    COMM_REMOVE_HDLR remove;
    COMM_INIT_FNC init_fnc;
    std::vector<const char *> outputs;
    Bytes frame;
    // The output the frame selects, and the input it then carries.
    const char *output, *carried;
};

void PrintTo(const PassRow &row, std::ostream *os) {
    *os << row.name;
}

Bytes pass_bytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

constexpr LPORT PASS_SERIAL_PORT = 3;

// clang-format off
const PassRow PASS_ROWS[] = {
    {"TslClient", RM_TSLSWRC, PassLink::CLIENT, tslswrc_setup, tslswrc_remove, tslswrc_init_fnc,
     {"1"}, frame31(5, 0x01, "CAM 5"), "1", "5"},
    {"TslServer", RM_TSLSWRS, PassLink::SERVER, tslswrs_setup, tslswrs_remove, tslswrs_init_fnc,
     {"1"}, frame31(5, 0x01, "CAM 5"), "1", "5"},
    {"TslSerial", RM_TSLSWR, PassLink::SERIAL, tslswr_setup, tslswr_remove, tslswr_init_fnc,
     {"1"}, frame31(5, 0x01, "CAM 5"), "1", "5"},
    {"Tsl5Client", RM_TSL5SWRC, PassLink::CLIENT, tsl5swrc_setup, tsl5swrc_remove,
     tsl5swrc_init_fnc, {"PGM01"}, tsl5_message(5, 0x0001, "CAM 5"), "PGM01", "6"},
    {"Tsl5Server", RM_TSL5SWRS, PassLink::SERVER, tsl5swrs_setup, tsl5swrs_remove,
     tsl5swrs_init_fnc, {"PGM01"}, tsl5_message(5, 0x0001, "CAM 5"), "PGM01", "6"},
    {"LabelClient", RM_QRSWRC, PassLink::CLIENT, qrswrc_setup, qrswrc_remove, qrswrc_init_fnc,
     {"1.1"}, pass_bytes("%2D%1SCAM 2%0C%Z"), "1.1", "2.1"},
    {"LabelServer", RM_QRSWRS, PassLink::SERVER, qrswrs_setup, qrswrs_remove, qrswrs_init_fnc,
     {"1.1"}, pass_bytes("%2D%1SCAM 2%0C%Z"), "1.1", "2.1"},
    {"ForASerial", RM_FORASWRS, PassLink::SERIAL, foraswrs_setup, foraswrs_remove,
     foraswrs_init_fnc, {"PGM"}, Bytes{0xFF, 0x07, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
     "PGM", "1"},
    {"BroadcastPixClient", RM_BPIX_SWR, PassLink::CLIENT, bpix_swr_setup, bpix_swr_remove,
     bpix_swr_init_fnc, {"PGM"}, pass_bytes("<Switcher><Tally PGM=\"0100\"/></Switcher>\r\n"),
     "PGM", "2"},
};
// clang-format on

class SwitcherPassHere : public TslSwrEnv, public ::testing::WithParamInterface<PassRow> {
protected:
    void SetUp() override {
        TslSwrEnv::SetUp();
        ASSERT_TRUE(tsl5swr_register());
        ASSERT_TRUE(tsl5swrc_init());
        ASSERT_TRUE(tsl5swrs_init());
        ASSERT_TRUE(qrswr_register());
        ASSERT_TRUE(qrswrc_init());
        ASSERT_TRUE(qrswrs_init());
        ASSERT_TRUE(foraswrs_register());
        ASSERT_TRUE(foraswrs_init());
        ASSERT_TRUE(bpix_swr_register());
        ASSERT_TRUE(bpix_swr_init());
        ASSERT_TRUE(pass_here_bind());
    }
    void TearDown() override {
        if (set_up_ != NULL_MEMIDX)
            GetParam().remove(PASS_SERIAL_PORT, set_up_, TRUE);
        tally_task_running = FALSE;
        TslSwrEnv::TearDown();
    }

    // The row's router on its reader, and the far end's bytes in: a connection or the pty.
    int connect(const PassRow &row, MEMIDX r) {
        if (row.link == PassLink::CLIENT) {
            Listener l;
            std::string format = ":" + std::to_string(l.port());
            EXPECT_TRUE(row.setup(0, 0x7F000001, 0, 0, 0, format.c_str(), row.model, r, TRUE));
            set_up_ = r;
            int fd = l.accept_one(10000);
            if (fd >= 0)
                fds_.push_back(fd);
            return fd;
        }
        if (row.link == PassLink::SERVER) {
            // A port found free may be taken by another process before the unit binds it.
            for (int attempt = 0; attempt < 20; attempt++) {
                uint16_t port = free_port();
                std::string format = ":" + std::to_string(port);
                cfg_door_scope door("test", "");
                if (row.setup(0, 0, 0, 0, 0, format.c_str(), row.model, r, TRUE)) {
                    set_up_ = r;
                    return connect_server(port);
                }
                if (!strstr(door.refusal(), "cannot listen on port"))
                    break;
            }
            return -1;
        }
        char path[256] = "";
        if (!comasync_port_path(PASS_SERIAL_PORT, path, sizeof path) || !pty_.open_at("", path))
            return -1;
        EXPECT_TRUE(row.setup(PASS_SERIAL_PORT, 0, 0, 0, 0, "", row.model, r, TRUE));
        set_up_ = r;
        return pty_.master.load();
    }

    MEMIDX set_up_ = NULL_MEMIDX;
    PtyPair pty_;
};

// The frame's change is posted while the reader holds its batch, and the task's pass for it runs
// on the reader's task at the batch's end: the tally task is sent nothing, and the change it was
// told of is taken.
TEST_P(SwitcherPassHere, AFrameThatChangesATallyRunsTheTallyPassOnTheReadersTask) {
    const PassRow &row = GetParam();
    MEMIDX r = router("PASSSW");
    {
        router_lock lock;
        ROUTER *rec = router_record(r);
        rec->model = row.model;
        rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
    }
    router_register(row.link == PassLink::SERIAL ? get_physical_port(row.model, PASS_SERIAL_PORT)
                                                 : 0,
                    r, TRUE, row.init_fnc);
    for (const char *o : row.outputs)
        out(r, o);
    int fd = connect(row, r);
    ASSERT_GE(fd, 0);
    forget_output();
    ASSERT_EQ(pass_here_messages(), 0u);

    if (row.link == PassLink::SERIAL)
        ASSERT_TRUE(pty_.write(std::string(row.frame.begin(), row.frame.end())));
    else
        send_bytes(fd, row.frame);
    ASSERT_TRUE(wait_until(pass_here_settled, 10000))
        << pass_here_posts << " posts, " << tally_queue_change_list_count_get() << " listed";
    EXPECT_EQ(pass_here_messages(), 0u) << "the tally task was woken";
    EXPECT_EQ(tally_queue_change_list_count_get(), 0u) << "no pass took the changes";
    EXPECT_EQ(carries(r, row.output), row.carried);
}

INSTANTIATE_TEST_SUITE_P(Rows, SwitcherPassHere, ::testing::ValuesIn(PASS_ROWS),
                         [](const ::testing::TestParamInfo<PassRow> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
