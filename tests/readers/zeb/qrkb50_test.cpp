// The resource panel reader (row 42): its framing of "%<dest>D%C<field>...%Z" messages into
// crosspoints "%03d[f]" <- "<field>[f]", the fields a message does not carry left alone, messages
// without a destination and over-long fields refused, and the panel on a pty at logical port
// 3's device path with its fixed line. Messages are written out here from the panel's layout.
#include <memory>

#include "comm/commvar.h"
#include "readers/zeb/qrkb50.h"
#include "readers/tsl/tslswr_env.h"
#include "support/pty.h"

using namespace zeb_test;

namespace {

constexpr LPORT PORT = 3;

class QrKb50 : public TslSwrEnv {
protected:
    void SetUp() override {
        TslSwrEnv::SetUp();
        ASSERT_TRUE(qrkb50_register());
        ASSERT_TRUE(qrkb50_init());
        kb_ = router("KB");
        {
            router_lock lock;
            ROUTER *rec = router_record(kb_);
            rec->model = RM_QRKB50;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(0, kb_, TRUE, qrkb50_init_fnc);
        for (int f = 1; f <= 8; f++)
            out(kb_, ("012[" + std::to_string(f) + "]").c_str());
        for (const char *o : {"005[1]", "1000[1]", "007[1]"})
            out(kb_, o);
        port_ = std::make_unique<QRKB50_PORT>();
        qrkb50_port_clear(port_.get());
        port_->router_index = kb_;
    }
    void TearDown() override {
        if (qrkb50_port_of(PORT))
            qrkb50_remove(PORT, kb_, TRUE);
        TslSwrEnv::TearDown();
    }
    // Frames text on the direct record and applies what it completed.
    void feed(const std::string &text) {
        for (unsigned char c : text)
            qrkb50_rx_byte(port_.get(), c);
        qrkb50_rx_message_process(port_.get());
    }
    MEMIDX kb_ = NULL_MEMIDX;
    std::unique_ptr<QRKB50_PORT> port_;
};

// Each field drives its own output; the fields a message does not carry stay as they were,
// whatever an earlier message for another destination held.
TEST_F(QrKb50, MessageDrivesOnlyTheFieldsItCarries) {
    feed("%7D%CA%CB%CC%CD%Z");
    select(kb_, "012[3]", "KEEP[3]");
    feed("%12D%CCAM 1%CVTR 2%Z");
    EXPECT_EQ(carries(kb_, "012[1]"), "CAM 1[1]");
    EXPECT_EQ(carries(kb_, "012[2]"), "VTR 2[2]");
    EXPECT_EQ(carries(kb_, "012[3]"), "KEEP[3]");
    EXPECT_EQ(carries(kb_, "012[4]"), "");
}

// Field texts, one message a row: the output and what it selects afterwards.
TEST_F(QrKb50, FieldTexts) {
    struct Case {
        const char *message, *output, *carries;
    } cases[] = {
        {"%5DCAM 1%Z", "005[1]", "CAM 1[1]"},           // the first field right after D
        {"%5D%C   CAM  2   %Z", "005[1]", "CAM  2[1]"}, // outer spaces cut, inner kept
        {"%12D%C%%ABC%Z", "012[1]", "%ABC[1]"},         // "%%" right after %C is the field %ABC
        {"%12D%CX%%ABC%Z", "012[2]", "%ABC[2]"},        // inside a field: ends it, starts %ABC
        {"%1000D%CWIDE%Z", "1000[1]", "WIDE[1]"},       // "%03d" pads only to three digits
        {"garbage%7D%CQ%Z", "007[1]", "Q[1]"},          // bytes between messages ignored
        {"%12D%C1%C2%C3%C4%C5%C6%C7%C8%CNINE%CTEN%Z", "012[8]", "8[8]"}, // past the eighth
    };
    for (const Case &c : cases) {
        feed(c.message);
        EXPECT_EQ(carries(kb_, c.output), c.carries) << c.message;
    }
}

// A message without a destination and a field too long for an input name are refused, changing
// nothing; a full ring passes a message over whole instead of taking it in mid-message.
TEST_F(QrKb50, BadMessagesChangeNothing) {
    feed("%5D%CFIRST%Z");
    feed("%CNODEST%Z");
    EXPECT_EQ(carries(kb_, "005[1]"), "FIRST[1]");
    feed("%5D%C" + std::string(17, 'L') + "%Z");
    EXPECT_EQ(carries(kb_, "005[1]"), "FIRST[1]");
    EXPECT_TRUE(said("QRKB50: resource name too long for 005[1]"));
    feed("%5D%C" + std::string(40, 'W') + "%Z");
    EXPECT_EQ(carries(kb_, "005[1]"), "FIRST[1]");
    // Sixteen characters still fit: "%s[1]" is 19.
    feed("%5D%C" + std::string(16, 'S') + "%Z");
    EXPECT_EQ(carries(kb_, "005[1]"), std::string(16, 'S') + "[1]");
    // Seven messages wait; the eighth is passed over whole, also its later fields.
    for (int i = 0; i < 7; i++)
        for (unsigned char c : "%7D%CW" + std::to_string(i) + "%Z")
            qrkb50_rx_byte(port_.get(), c);
    for (unsigned char c : std::string("%5D%CLOST%C%5DX%Z"))
        qrkb50_rx_byte(port_.get(), c);
    qrkb50_rx_message_process(port_.get());
    EXPECT_EQ(carries(kb_, "007[1]"), "W6[1]");
    EXPECT_EQ(carries(kb_, "005[1]"), std::string(16, 'S') + "[1]");
    feed("%5D%CAFTER%Z");
    EXPECT_EQ(carries(kb_, "005[1]"), "AFTER[1]");
}

// On a pty: the panel's fixed line, messages from the far end, a second panel refused, removal
// closing the port so a set-up again takes it.
TEST_F(QrKb50, PanelOnAPty) {
    char path[256] = "";
    ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
    PtyPair pty;
    ASSERT_TRUE(pty.open_at("", path));
    ASSERT_TRUE(qrkb50_setup(PORT, 0, 0, 0, 0, "38400/8/n/1", RM_QRKB50, kb_, TRUE));
    EXPECT_STREQ(comm_async_format[PORT], "9600/7/e/2");
    EXPECT_TRUE(qrkb50_setup(PORT, 0, 0, 0, 0, "", RM_QRKB50, kb_, FALSE));
    EXPECT_TRUE(said("attempt to assign multiple qrkb50's on one port"));
    ASSERT_TRUE(pty.write("%12D%CCAM 1%CVTR 2%Z"));
    EXPECT_TRUE(wait_until([&] { return carries(kb_, "012[2]") == "VTR 2[2]"; }, 10000));
    EXPECT_EQ(carries(kb_, "012[1]"), "CAM 1[1]");
    ASSERT_TRUE(qrkb50_remove(PORT, kb_, TRUE));
    EXPECT_EQ(qrkb50_port_of(PORT), nullptr);
    ASSERT_TRUE(qrkb50_setup(PORT, 0, 0, 0, 0, "", RM_QRKB50, kb_, TRUE));
    ASSERT_TRUE(pty.write("%12D%CAGAIN%Z"));
    EXPECT_TRUE(wait_until([&] { return carries(kb_, "012[1]") == "AGAIN[1]"; }, 10000));
}

// Four panels on four ports; a fifth finds no record and is refused with a warning, and its
// removal closes its port only.
TEST_F(QrKb50, FifthPanelIsRefused) {
    std::vector<std::unique_ptr<PtyPair>> ptys;
    std::vector<MEMIDX> panels;
    for (LPORT lp = 3; lp < 8; lp++) {
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(lp, path, sizeof path));
        ptys.push_back(std::make_unique<PtyPair>());
        ASSERT_TRUE(ptys.back()->open_at("", path));
        MEMIDX r = lp == 3 ? kb_ : router(("KB" + std::to_string(lp)).c_str());
        panels.push_back(r);
        ASSERT_TRUE(qrkb50_setup(lp, 0, 0, 0, 0, "", RM_QRKB50, r, TRUE));
    }
    EXPECT_TRUE(said("QRKB50: no port record free for router KB7"));
    EXPECT_EQ(qrkb50_port_of(7), nullptr);
    EXPECT_TRUE(qrkb50_remove(7, panels[4], TRUE));
    ASSERT_TRUE(ptys[0]->write("%12D%CSTILL%Z"));
    EXPECT_TRUE(wait_until([&] { return carries(kb_, "012[1]") == "STILL[1]"; }, 10000));
    for (LPORT lp = 4; lp < 7; lp++)
        EXPECT_TRUE(qrkb50_remove(lp, panels[lp - 3], TRUE));
}

} // namespace
