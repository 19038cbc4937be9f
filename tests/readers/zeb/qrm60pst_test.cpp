// The M60 preset store: loads, clears and takes on a port record of its own, the preset file
// "<router>.M60" on the test's ZEB_ROOT (layout, CRC, refusals), and on a running port the
// delayed save on a placed clock and the save at removal.
#include <filesystem>
#include <fstream>
#include <memory>

#include "readers/zeb/qrm60_env.h"
#include "support/fake_tick.h"
#include "util/crc.h"

using namespace zeb_test;

namespace {

constexpr int WAIT_MS = 15000;
const WORD ONLY0[QRM60_MAXCHN] = {2, 250, 250, 250, 250, 250};

class Qrm60Store : public CoaxEnv {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CoaxEnv::SetUp());
        p_ = std::make_unique<QRM60_PORT>();
        qrm60_preset_init(p_.get());
        p_->logical_port = NULL_LPORT;
        p_->device_index = m60_ = make_router("M60", RM_QRM60);
    }
    std::string file(const std::string &router = "M60") {
        return std::string(getenv("ZEB_ROOT")) + "/root/ZEBSYS/" + router + ".M60";
    }
    static Bytes read_file(const std::string &path) {
        std::ifstream f(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }
    static void write_file(const std::string &path, const Bytes &b) {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    const QRM60_GROUP &g(BYTE group) const { return p_->preset_list[group]; }
    std::vector<WORD> buses(BYTE group) const {
        std::vector<WORD> b;
        for (WORD i = 0; i < g(group).put; i++)
            b.push_back(p_->preset_pool[g(group).list[i]].bus);
        return b;
    }
    std::unique_ptr<QRM60_PORT> p_;
    MEMIDX m60_ = NULL_MEMIDX;
};

TEST_F(Qrm60Store, LoadReplacesABusesPresetAndClearClosesTheGap) {
    const WORD first[QRM60_MAXCHN] = {1, 2, 3, 250, 250, 250};
    const WORD second[QRM60_MAXCHN] = {9, 250, 250, 250, 250, 4};
    qrm60_preset_load(p_.get(), 3, 7, first);
    qrm60_preset_load(p_.get(), 3, 7, second);
    EXPECT_EQ(g(3).put, 1);
    EXPECT_EQ(std::vector<WORD>(p_->preset_pool[g(3).list[0]].input,
                                p_->preset_pool[g(3).list[0]].input + QRM60_MAXCHN),
              std::vector<WORD>(second, second + QRM60_MAXCHN));
    for (WORD bus : {5, 9, 2})
        qrm60_preset_load(p_.get(), 1, bus, first);
    WORD cleared = g(1).list[1];
    qrm60_preset_clear(p_.get(), 1, 9);
    EXPECT_EQ(buses(1), (std::vector<WORD>{5, 2}));
    EXPECT_EQ(g(1).lookup[5], 0);
    EXPECT_EQ(g(1).lookup[2], 1);
    EXPECT_EQ(g(1).lookup[9], QRM60_MAXBUS);
    EXPECT_EQ(g(1).list[2], QRM60_MAXPST);
    EXPECT_EQ(p_->presetfreelist[p_->presettop - 1], cleared);
    // Clearing what is not there changes nothing.
    qrm60_preset_clear(p_.get(), 1, 9);
    qrm60_preset_clear(p_.get(), 2, 5);
    EXPECT_EQ(buses(1), (std::vector<WORD>{5, 2}));
    EXPECT_EQ(p_->presettop, QRM60_MAXPST - 3);
}

TEST_F(Qrm60Store, GroupsAndBusesOutsideTheTablesAreRefusedTouchingNothing) {
    qrm60_preset_load(p_.get(), 128, 5, ONLY0);
    EXPECT_TRUE(reported("QRM60: received group out of range"));
    for (WORD bus : {250, 16383}) {
        qrm60_preset_load(p_.get(), 3, bus, ONLY0);
        qrm60_preset_clear(p_.get(), 3, bus);
    }
    EXPECT_TRUE(reported("QRM60: received bus 16383 out of range"));
    qrm60_preset_take(p_.get(), 200);
    qrm60_preset_clear_group(p_.get(), 255);
    EXPECT_EQ(p_->presettop, QRM60_MAXPST);
    for (WORD group = 0; group < QRM60_MAXGRP; group++)
        ASSERT_EQ(g(static_cast<BYTE>(group)).put, 0) << group;
    // The 601st preset finds no free index: refused, the others stay.
    for (WORD i = 0; i < QRM60_MAXPST; i++)
        qrm60_preset_load(p_.get(), static_cast<BYTE>(i / 250), static_cast<WORD>(i % 250), ONLY0);
    mark();
    qrm60_preset_load(p_.get(), 5, 0, ONLY0);
    EXPECT_TRUE(reported("QRM60: preset load failed"));
    EXPECT_EQ(g(5).put, 0);
    EXPECT_EQ(g(2).put, 100);
}

TEST_F(Qrm60Store, TakeEntersOnlyTheChannelsThatHaveAnInput) {
    for (const char *o : {"006[1]", "006[2]", "008[1]"})
        define(m60_, o);
    qrm60_preset_load(p_.get(), 4, 5, ONLY0);
    const WORD none[QRM60_MAXCHN] = {250, 250, 250, 250, 250, 250};
    qrm60_preset_load(p_.get(), 4, 7, none);
    qrm60_preset_take(p_.get(), 9);
    EXPECT_EQ(carried(m60_, "006[1]"), "");
    qrm60_preset_take(p_.get(), 4);
    EXPECT_EQ(carried(m60_, "006[1]"), "003[1]");
    EXPECT_EQ(carried(m60_, "006[2]"), "");
    EXPECT_EQ(carried(m60_, "008[1]"), "");
}

TEST_F(Qrm60Store, FileOfAnEmptyStoreIs258ZeroBytesAndAFullGroupReadsBackWhole) {
    ASSERT_TRUE(qrm60_preset_store(p_.get()));
    EXPECT_EQ(read_file(file()), Bytes(258, 0));
    EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
    for (WORD bus = 0; bus < 250; bus++) {
        const WORD inputs[QRM60_MAXCHN] = {bus, 250, 7, 250, 250, 249};
        qrm60_preset_load(p_.get(), 9, bus, inputs);
    }
    qrm60_preset_load(p_.get(), 0, 3, ONLY0);
    ASSERT_TRUE(qrm60_preset_store(p_.get()));
    Bytes b = read_file(file());
    ASSERT_EQ(b.size(), 258u + 251u * 16u);
    EXPECT_EQ(b[0], 1);
    // Group 0's record: group, fill, bus 3, inputs little-endian.
    EXPECT_EQ(hex(Bytes(b.begin() + 2, b.begin() + 18)),
              "00 00 03 00 02 00 FA 00 FA 00 FA 00 FA 00 FA 00");
    EXPECT_EQ(b[2 + 16 + 2 * 8], 250);
    EXPECT_EQ(calculate_array_CRC2(b.data(), static_cast<int32_t>(b.size()), 0), 0);
    auto copy = std::make_unique<QRM60_PORT>();
    copy->logical_port = NULL_LPORT;
    copy->device_index = m60_;
    mark();
    ASSERT_TRUE(qrm60_preset_retrieve(copy.get()));
    EXPECT_TRUE(reported("QRM60: preset file OK - 251 presets in 2 groups loaded "));
    EXPECT_EQ(copy->preset_list[9].put, 250);
    for (WORD bus = 0; bus < 250; bus++) {
        WORD at = copy->preset_list[9].lookup[bus];
        ASSERT_LT(at, 250) << bus;
        const QRM60_PRESET &r = copy->preset_pool[copy->preset_list[9].list[at]];
        ASSERT_EQ(r.bus, bus);
        ASSERT_EQ(r.input[0], bus);
        ASSERT_EQ(r.input[5], 249);
    }
    EXPECT_EQ(copy->presettop, QRM60_MAXPST - 251);
}

TEST_F(Qrm60Store, ADamagedMissingOrUnsafeFileLoadsNothing) {
    qrm60_preset_load(p_.get(), 2, 4, ONLY0);
    ASSERT_TRUE(qrm60_preset_store(p_.get()));
    Bytes good = read_file(file());
    struct Case {
        const char *what;
        Bytes bytes;
        const char *warning;
    };
    Bytes crc = good;
    crc[crc.size() - 1] ^= 0x5A;
    crc[crc.size() - 2] ^= 0x01;
    Bytes cut(good.begin(), good.end() - 5);
    Bytes far_bus = good;
    far_bus[6 + 3] = 0x40; // bus 0x4004 in group 2's record, the CRC made to match
    far_bus.resize(far_bus.size() - 2);
    WORD sum = calculate_array_CRC2(far_bus.data(), static_cast<int32_t>(far_bus.size()), 0);
    far_bus.push_back(static_cast<BYTE>(sum & 0xFF));
    far_bus.push_back(static_cast<BYTE>(sum >> 8));
    for (const Case &c : {Case{"crc", crc, "QRM60: preset file crc error - presets no loaded"},
                          Case{"cut", cut, "QRM60: preset file crc error - presets no loaded"},
                          Case{"bus", far_bus, "QRM60: received bus 16388 out of range"}}) {
        SCOPED_TRACE(c.what);
        write_file(file(), c.bytes);
        qrm60_preset_load(p_.get(), 7, 7, ONLY0);
        mark();
        qrm60_preset_retrieve(p_.get());
        EXPECT_TRUE(reported(c.warning));
        EXPECT_EQ(g(2).put, 0);
        EXPECT_EQ(g(7).put, 0);
        EXPECT_EQ(p_->presettop, QRM60_MAXPST);
    }
    std::filesystem::remove(file());
    mark();
    EXPECT_FALSE(qrm60_preset_retrieve(p_.get()));
    EXPECT_TRUE(reported("QRM60: Preset file not found"));
    // A router name that would leave the system folder is refused before any file is touched.
    for (const char *name : {"..", "A/B", "X..Y"}) {
        SCOPED_TRACE(name);
        MEMIDX r = router(name);
        ASSERT_NE(r, NULL_MEMIDX);
        p_->device_index = r;
        mark();
        EXPECT_FALSE(qrm60_preset_store(p_.get()));
        EXPECT_FALSE(qrm60_preset_retrieve(p_.get()));
        EXPECT_TRUE(reported("QRM60: router name"));
    }
    EXPECT_FALSE(std::filesystem::exists(std::string(getenv("ZEB_ROOT")) + "/root/B.M60"));
    EXPECT_FALSE(std::filesystem::exists(std::string(getenv("ZEB_ROOT")) + "/root/ZEBSYS/A"));
}

// The port saves 10 s after a load and 30 s after a clear, counted on the tick, and a removal
// saves what is still waiting.
class Qrm60Save : public CoaxEnv {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CoaxEnv::SetUp());
        use_fake_clock();
        set_tick(now_);
        m60_ = make_router("M60", RM_QRM60);
        ASSERT_TRUE(setup(RM_QRM60, m60_));
        ASSERT_TRUE(wait_until([&] { return reported("QRM60: Preset file not found"); }, WAIT_MS));
    }
    void TearDown() override {
        CoaxEnv::TearDown();
        tick_clock_hook = nullptr;
    }
    void advance(uint64_t ms) { set_tick(now_ += ms); }
    std::string file() { return std::string(getenv("ZEB_ROOT")) + "/root/ZEBSYS/M60.M60"; }
    size_t file_size() {
        std::error_code e;
        auto n = std::filesystem::file_size(file(), e);
        return e ? 0 : static_cast<size_t>(n);
    }
    WORD put(BYTE group) {
        lockw_logical_port(RM_QRM60, PORT);
        WORD n = qrm60_port_of(PORT)->preset_list[group].put;
        unlockw_logical_port(RM_QRM60, PORT);
        return n;
    }
    uint64_t now_ = 5000000;
    MEMIDX m60_ = NULL_MEMIDX;
};

TEST_F(Qrm60Save, PresetsAreSavedAfterTheirDelayAndAtRemoval) {
    ASSERT_TRUE(say(coax_frame(0, {0xB1, 0x03, 0x01, 0x00, 0x05, 0x41, 0x00, 0x02})));
    ASSERT_TRUE(wait_until([&] { return put(3) == 1; }, WAIT_MS));
    advance(9000);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(file_size(), 0u);
    advance(1500);
    ASSERT_TRUE(wait_until([&] { return file_size() == 258 + 16; }, WAIT_MS));
    // The task reports the save once the file is in place: the report may follow a little.
    EXPECT_TRUE(wait_until([&] { return reported("QRM60 presets stored "); }, WAIT_MS));
    ASSERT_TRUE(say(coax_frame(0, {0xB3, 0x03, 0x00})));
    ASSERT_TRUE(wait_until([&] { return put(3) == 0; }, WAIT_MS));
    advance(20000);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(file_size(), 258u + 16u);
    advance(10500);
    ASSERT_TRUE(wait_until([&] { return file_size() == 258; }, WAIT_MS));
    // A load just before the removal is not lost.
    ASSERT_TRUE(say(coax_frame(0, {0xB1, 0x06, 0x01, 0x00, 0x05, 0x41, 0x00, 0x02})));
    ASSERT_TRUE(wait_until([&] { return put(6) == 1; }, WAIT_MS));
    char line[120];
    qrm60_dump_preset(line, sizeof line, 0, 6, 5, 2);
    EXPECT_STREQ(line, "Port 0 Group 6 Bus 5 lstidx 0 pstidx 0 Grp 6 Bus 5 Input "
                       "2,250,250,250,250,250       ");
    qrm60_dump_preset(line, sizeof line, 0, 6, 250, 1);
    EXPECT_EQ(std::string(line), std::string(80, ' '));
    ASSERT_TRUE(qrm60_remove(PORT, m60_, TRUE));
    EXPECT_EQ(file_size(), 258u + 16u);
    // The next set-up of the router loads it.
    mark();
    ASSERT_TRUE(setup(RM_QRM60, m60_));
    ASSERT_TRUE(wait_until(
        [&] { return reported("QRM60: preset file OK - 1 presets in 1 groups loaded "); },
        WAIT_MS));
    EXPECT_EQ(put(6), 1);
}

} // namespace
