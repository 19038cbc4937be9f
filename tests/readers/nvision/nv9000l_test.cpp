// The NV9000 Logical I/O reader: device commands against the fake NV9000 (a notification
// confirmed by a status query, takes), the reply handlers in-process (ProcessNY, statuses,
// extended and 8-character names, names beyond the message), and the per-router name option.
#include <string>
#include <vector>

#include "readers/nvision/nv9000_env.h"

using namespace zeb_test;

namespace {

class Nv9000l : public Nv9000Env {};

// A notification with ProcessNY off is followed by a status query, whose reply sets the output;
// a take is a device take.
TEST_F(Nv9000l, NotificationIsConfirmedByAQueryAndTakesAreDeviceTakes) {
    NV9000_NEED_FAKE();
    FakePeer &router = fake(51, "0:5=3,0:12=4");
    MEMIDX nvl = make_router("NVL", true);
    out(nvl, "005");
    out(nvl, "012");
    in(nvl, "009");
    ASSERT_TRUE(setup(nvl, true, 51, router.port));
    ASSERT_TRUE(router.wait_for(word_hex({DCMD_QD, 1, 1, 1}), 1, 5000)); // the probe
    EXPECT_TRUE(router.wait_for(word_hex({DCMD_SB, 1, 0, 5}), 1, 8000));
    EXPECT_TRUE(router.wait_for(word_hex({DCMD_SB, 1, 0, 12}), 1, 8000));
    EXPECT_TRUE(wait_until([&] { return carries(nvl, "012") == "004"; }, 8000));
    EXPECT_TRUE(router.wait_for(word_hex({DCMD_EM, 2, 1}), 1, 8000)); // extended source names
    size_t at = router.mark();
    router.say("dset 5 7");
    EXPECT_TRUE(router.wait_for(word_hex({DCMD_QD, 1, 5, 1}), 1, 12000, at));
    EXPECT_TRUE(wait_until([&] { return carries(nvl, "005") == "007"; }, 5000));
    MEMIDX o = get_router_output_index(nvl, "012", NT_SECONDARY);
    MEMIDX i = get_router_input_index(nvl, "009", NT_SECONDARY);
    nv9000l_take_event(0, 0, nvl, o, 1, &i, __FILE__, __LINE__);
    EXPECT_TRUE(router.wait_for(word_hex({36, DCMD_TA, 0, 0, 1, 9, 12}), 1, 3000));
    ASSERT_TRUE(remove(nvl, true));
    EXPECT_TRUE(router.wait_for("closed", 1, 5000));
}

TEST_F(Nv9000l, RepliesNamesAndStatuses) {
    MEMIDX nvl = make_router("NVL", true);
    out(nvl, "005");
    out(nvl, "012");
    bind_device(nvl, 1, true);
    // Query reply entries: destination, level, source, level, status; 12 still updates, 4 not.
    feed(1, true, nv_message(DCMD_QD_RES, {1, 1, 5, 1, 7, 1, 12}));
    EXPECT_EQ(carries(nvl, "005"), "007");
    feed(1, true, nv_message(DCMD_QD_RES, {1, 1, 5, 1, 8, 1, 4}));
    EXPECT_EQ(carries(nvl, "005"), "007");
    // A notification with ProcessNY off queues the destination; on, it sets it at once.
    feed(1, true, nv_message(DCMD_NY, {1, 0, 5, 1, 9, 1, 0, 0}));
    EXPECT_EQ(carries(nvl, "005"), "007");
    EXPECT_EQ(nv9000_queue_count(&nv9000l_reader.changed_bus_queue[1]), 1);
    nv9000l_variable_hdlr(SV_NV9000L_PARM, "ProcessNY=on;");
    EXPECT_EQ(variable("_READVAR_NV9000_PROCNY"), "1");
    feed(1, true, nv_message(DCMD_NY, {1, 0, 5, 1, 9, 1, 0, 0}));
    EXPECT_EQ(carries(nvl, "005"), "009");
    // Extended names: entries of different lengths, each right after the one before; a name
    // for 12 labels output 012 and input 012 (made when missing).
    std::string entries;
    auto entry = [&](DWORD number, const std::string &name) {
        std::vector<BYTE> w = nv_message(0, {number, static_cast<DWORD>(name.size())});
        entries += std::string(w.begin() + 16, w.end()) + name;
    };
    entry(12, "CAMERA TWELVE");
    entry(7, "VT");
    feed(1, true, nv_message(DCMD_EM_RES, {1, 2, 2}, entries));
    EXPECT_EQ(output_label(nvl, "012"), "CAMERA TWELVE");
    EXPECT_EQ(input_label(nvl, "012"), "CAMERA TWELVE");
    EXPECT_EQ(input_label(nvl, "007"), "VT");
    // A name longer than 99 characters, or a count beyond the message: dropped whole.
    entries.clear();
    entry(7, std::string(100, 'X'));
    feed(1, true, nv_message(DCMD_EM_RES, {1, 2, 1}, entries));
    entries.clear();
    entry(7, "NEW");
    feed(1, true, nv_message(DCMD_EM_RES, {1, 2, 2}, entries));
    EXPECT_EQ(input_label(nvl, "007"), "VT");
    EXPECT_TRUE(said("runs past its end: dropped"));
    // Normal names: 8 characters in network order.
    std::vector<BYTE> gm = nv_message(DCMD_GM_RES, {1, 1, 2, 7}, "STUDIO 1");
    feed(1, true, gm);
    EXPECT_EQ(input_label(nvl, "007"), "STUDIO 1");
    unbind_device(1, true);
}

// "nameReqType_<router>": Normal switches to 8-character name requests, another value is
// reported and ignored; the type is read back.
TEST_F(Nv9000l, NameRequestTypeFollowsTheRoutersVariable) {
    MEMIDX nvl = make_router("NVL", true);
    bind_device(nvl, 2, true);
    struct Case {
        const char *value;
        NAME_REQ_TYPE type;
        const char *line;
    } cases[] = {
        {"Normal", NRT_NORMAL, nullptr},
        {"bogus", NRT_NORMAL, "invalid KOQ-TSL option nameReqType_NVL value <bogus> (ignored)"},
        {"EXTENDED", NRT_EXTENDED, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        glbvar_printf("nameReqType_NVL", "%s", c.value);
        nv9000l_reader.port_ctrl[2].poll_timer = 0;
        nv9000l_option_check(2);
        EXPECT_EQ(nv9000l_reader.port_ctrl[2].nameReqType, c.type);
        if (c.line) {
            EXPECT_TRUE(said(c.line));
        }
    }
    EXPECT_EQ(variable("NVL_nameReqType"), "Extended");
    unbind_device(2, true);
}

} // namespace
