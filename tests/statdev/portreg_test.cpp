// The status-device port registry: registered pairs, the all-ports lock against drivers' port
// locks, the global flag and text refreshes and the changed-definition test.
#include <atomic>
#include <chrono>
#include <thread>

#include "comm/ports.h"
#include "statdev/dispatch.h"
#include "statdev/portreg.h"
#include "statdev/statdev_env.h"

using namespace zeb_test;

namespace {

class PortReg : public SdvEnv {
protected:
    // Whether another thread gets the port's lock within a short while; it keeps trying until
    // it does, and the call waits for it at the end of the test.
    bool other_thread_locks(WORD hardware, PPORT port, std::chrono::milliseconds wait) {
        std::atomic<bool> *got = new std::atomic<bool>(false);
        lockers_.emplace_back([=] {
            lock_hardware_port(hardware, port);
            got->store(true);
            unlock_hardware_port(hardware, port);
        });
        flags_.emplace_back(got);
        auto until = std::chrono::steady_clock::now() + wait;
        while (!got->load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return got->load();
    }
    void join_all() {
        for (std::thread &t : lockers_)
            t.join();
        lockers_.clear();
    }
    void TearDown() override {
        join_all();
        for (std::atomic<bool> *f : flags_)
            delete f;
        SdvEnv::TearDown();
    }
    static bool held(WORD hardware, PPORT port) {
        return rws_locked(comm_hardware_port_rws(hardware, port));
    }

private:
    std::vector<std::thread> lockers_;
    std::vector<std::atomic<bool> *> flags_;
};

constexpr auto SHORT = std::chrono::milliseconds(50);
constexpr auto LONG = std::chrono::milliseconds(5000);

// One entry per pair however often it is registered; network ports all count as port 0.
TEST_F(PortReg, PairsAreRegisteredOnce) {
    statdev_port_register(3, HDW_SERIAL);
    statdev_port_register(3, HDW_SERIAL);
    statdev_port_register(1, HDW_TCPIP0);
    statdev_port_lock();
    EXPECT_TRUE(held(HDW_SERIAL, 3));
    EXPECT_TRUE(held(HDW_TCPIP0, 0));
    EXPECT_FALSE(held(HDW_TCPIP0, 1));
    statdev_port_unlock();
    EXPECT_FALSE(held(HDW_SERIAL, 3));

    statdev_port_unregister(3, HDW_SERIAL);
    statdev_port_unregister(1, HDW_TCPIP0);
    statdev_port_unregister2(5, HDW_SERIAL); // never registered: nothing
    statdev_port_lock();
    EXPECT_FALSE(held(HDW_SERIAL, 3));
    EXPECT_FALSE(held(HDW_TCPIP0, 0));
    statdev_port_unlock();
    EXPECT_EXIT(statdev_port_unregister(5, HDW_SERIAL), testing::ExitedWithCode(2), "");
    EXPECT_EXIT(statdev_port_register(14, HDW_SERIAL), testing::ExitedWithCode(2), "");
    EXPECT_EXIT(statdev_port_unlock(), testing::ExitedWithCode(2), "");
}

// While the all-ports lock is open a driver cannot take a registered port, and a port that is
// unregistered meanwhile is given back at once.
TEST_F(PortReg, AllPortsLockHoldsDriversOff) {
    statdev_port_register(3, HDW_SERIAL);
    statdev_port_register(4, HDW_SERIAL);
    statdev_port_lock();
    EXPECT_FALSE(other_thread_locks(HDW_SERIAL, 3, SHORT));
    EXPECT_TRUE(other_thread_locks(HDW_SERIAL, 5, LONG)); // not registered: free
    statdev_port_unregister(4, HDW_SERIAL);
    EXPECT_TRUE(other_thread_locks(HDW_SERIAL, 4, LONG));
    statdev_port_unlock();
    join_all(); // the waiting driver gets port 3 now
    EXPECT_FALSE(held(HDW_SERIAL, 3));
    EXPECT_FALSE(held(HDW_SERIAL, 4));
}

TEST_F(PortReg, PrelockIsReentrantForItsHolder) {
    statdev_port_prelock(TRUE);
    statdev_port_register(2, HDW_SERIAL); // a driver registering inside its set-up
    statdev_port_lock();
    EXPECT_TRUE(held(HDW_SERIAL, 2));
    statdev_port_unlock();
    statdev_port_prelock(FALSE);
}

TEST_F(PortReg, ChangedDefinition) {
    SDVIDX d = make_device("CAM5.1", "010051", SD_KOQ_TSL, 1, 1, 0x0A000005, 8900, 16);
    EXPECT_FALSE(statdev_changed(d, SD_KOQ_TSL, 0, 0x0A000005, 8900, 16, 0, "CAM5.1", "CAM5.1"));
    EXPECT_TRUE(statdev_changed(d, SD_KOQ_TSL, 0, 0x0A000005, 8900, 16, 0, "CAM5.1", "CAM6.1"));
    EXPECT_TRUE(statdev_changed(d, SD_KOQ_TSL, 0, 0x0A000006, 8900, 16, 0, "CAM5.1", "CAM5.1"));
    EXPECT_TRUE(statdev_changed(d, SD_KOQ_TSL, 0, 0x0A000005, 8900, 16, 2, "CAM5.1", "CAM5.1"));
    EXPECT_TRUE(statdev_changed(d, SD_KOQ_TSL, 1, 0x0A000005, 8900, 16, 0, "CAM5.1", "CAM5.1"));
    debug_flag[0x77] = TRUE;
    forget_output();
    EXPECT_TRUE(statdev_changed(d, SD_KOQ_TSL, 0, 0x0A000005, 8900, 20, 0, "CAM5.1", "CAM5.1"));
    EXPECT_TRUE(said("statdev_changed: CAM5.1->CAM5.1 in=0 ip=0 ipp=0 tp=0 sz=1 bs=0"));

    statdev_port_idx_register(d, 7);
    EXPECT_EQ(device(d).port_idx, 7);
    EXPECT_TRUE(statdev_reference_insert(d, 1, 1));
}

inline std::vector<SDVIDX> posted;

// Flags change in every device, other bits kept; a text refresh reaches every device's driver
// even when no port is registered.
TEST_F(PortReg, GlobalFlagAndTextRefresh) {
    SDVIDX a = make_device("CAM5.1", "010051", SD_KOQ_TSL, 1);
    SDVIDX b = make_device("CAM6.1", "010061", SD_KOQ_TSL, 2);
    {
        statdev_lockw sdv(a);
        sdv->flags = SDF_CONSOLE_REQ;
    }
    statdev_flag_global_update(SDF_CONSOLE_SHOWSN, TRUE);
    EXPECT_EQ(device(a).flags, SDF_CONSOLE_REQ | SDF_CONSOLE_SHOWSN);
    EXPECT_EQ(device(b).flags, SDF_CONSOLE_SHOWSN);
    statdev_flag_global_update(SDF_CONSOLE_SHOWSN, FALSE);
    EXPECT_EQ(device(a).flags, SDF_CONSOLE_REQ);
    EXPECT_EQ(device(b).flags, 0);

    STATDEV_TYPE_ENTRIES tsl = {};
    tsl.change_post = [](SDVIDX index, WORD, const char *, int) { posted.push_back(index); };
    ASSERT_TRUE(statdev_type_entries_register(SD_KOQ_TSL, &tsl));
    statdev_text_global_refresh_request();
    EXPECT_EQ(posted, (std::vector<SDVIDX>{a, b}));
}

} // namespace
