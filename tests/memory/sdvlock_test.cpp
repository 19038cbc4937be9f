// Record locks of the status-device store: nesting on one port, a writer holding its port
// alone, readers side by side, port locks inside and outside write locks, the ascending port
// order of writers, locks of deleted records, and the misuses that stop the program.
#include "memory/sdvlock.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "log/debugflags.h"
#include "memory/mem_env.h"

using namespace zeb_test;
using namespace std::chrono_literals;

namespace {

constexpr WORD UDP_DISPLAY = 147; // a row of the stand-in device-model table

enum port_state { port_free, held_shared, held_exclusive };

// How another thread finds the port's reader-writer lock.
port_state state_of(SDVIDX port) {
    port_state state = port_free;
    std::thread([&] {
        pthread_rwlock_t *lock = &rwlock[RW_LOCK_INDEX(SDVALLOC_GET_PORT(port))];
        if (pthread_rwlock_trywrlock(lock) == 0) {
            pthread_rwlock_unlock(lock);
            state = port_free;
        } else if (pthread_rwlock_tryrdlock(lock) == 0) {
            pthread_rwlock_unlock(lock);
            state = held_shared;
        } else {
            state = held_exclusive;
        }
    }).join();
    return state;
}

class SdvLock : public MemEnv {
protected:
    SDVIDX p = 0, q = 0; // two ports of 8 records each, all in use
    BYTE *base = nullptr;

    void SetUp() override {
        MemEnv::SetUp();
        object_init();
        sdvalloc_init();
        p = sdvalloc_port_create("PORT0", UDP_DISPLAY, 0, 8, TRUE);
        q = sdvalloc_port_create("PORT1", UDP_DISPLAY, 0, 8, TRUE);
        for (int d = 0; d < 8; d++) {
            sdvalloc_device_create(p);
            sdvalloc_device_create(q);
        }
        base = reinterpret_cast<BYTE *>(sdvalloc_port_lock(p));
        sdvalloc_port_unlock(p);
    }
    BYTE *at(DWORD d) { return base + d * sdvalloc_record_size(); }
    static BYTE *w(SDVIDX i) { return reinterpret_cast<BYTE *>(sdvalloc_lock(i)); }
    static BYTE *r(SDVIDX i) { return reinterpret_cast<BYTE *>(sdvalloc_lockr(i)); }
    // Runs call on another thread and tells whether it finished within a moment; either way
    // it is joined after release has run.
    static bool finishes_before(std::function<void()> call, std::function<void()> release) {
        std::atomic<bool> done{false};
        std::thread other([&] {
            call();
            done = true;
        });
        std::this_thread::sleep_for(150ms);
        bool early = done;
        release();
        other.join();
        EXPECT_TRUE(done);
        return early;
    }
};

TEST_F(SdvLock, NestedWriteLocksOnOnePortTakeThePortOnce) {
    EXPECT_EQ(w(p | 3), at(3));
    EXPECT_EQ(state_of(p), held_exclusive);
    EXPECT_EQ(w(p | 7), at(7)); // only counted
    DWORD t = GetCurrentThreadId();
    EXPECT_EQ(lock_countw[t][0], 2);
    sdvalloc_unlock(p | 7);
    EXPECT_EQ(state_of(p), held_exclusive);
    sdvalloc_unlock(p | 3);
    EXPECT_EQ(state_of(p), port_free);
    EXPECT_EQ(lock_countw[t][0], 0);
    // An unlock without a lock changes nothing.
    sdvalloc_unlock(p | 3);
    sdvalloc_unlockr(p | 3);
    EXPECT_EQ(lock_countw[t][0], 0);
    EXPECT_EQ(lock_countr[t][0], 0);

    // Ports in ascending order; the port-wide form addresses the record named.
    EXPECT_EQ(reinterpret_cast<BYTE *>(sdvalloc_lock_port(p)), at(0));
    EXPECT_NE(w(q | 2), nullptr);
    EXPECT_EQ(state_of(q), held_exclusive);
    sdvalloc_unlock(q | 2);
    sdvalloc_unlock(p);
    EXPECT_EQ(state_of(p), port_free);
    EXPECT_EQ(state_of(q), port_free);
}

TEST_F(SdvLock, ReadLocksShareThePortAndNestInsideWriteLocks) {
    EXPECT_EQ(r(p | 1), at(1));
    EXPECT_EQ(r(p | 2), at(2));
    EXPECT_EQ(state_of(p), held_shared);
    // Another reader goes on, a writer waits for the reader.
    EXPECT_TRUE(finishes_before(
        [&] {
            r(p | 5);
            sdvalloc_unlockr(p | 5);
        },
        [] {}));
    EXPECT_FALSE(finishes_before(
        [&] {
            w(p | 5);
            sdvalloc_unlock(p | 5);
        },
        [&] {
            sdvalloc_unlockr(p | 2);
            sdvalloc_unlockr(p | 1);
        }));
    EXPECT_EQ(state_of(p), port_free);

    // Inside a write lock a read lock only counts, and its unlock releases nothing.
    w(p | 1);
    EXPECT_EQ(r(p | 2), at(2));
    sdvalloc_unlockr(p | 2);
    EXPECT_EQ(state_of(p), held_exclusive);
    sdvalloc_unlock(p | 1);
    EXPECT_EQ(state_of(p), port_free);
    // Released out of order, the write lock leaves the read lock a shared hold of its own.
    w(p | 1);
    r(p | 2);
    sdvalloc_unlock(p | 1);
    EXPECT_EQ(state_of(p), held_shared);
    sdvalloc_unlockr(p | 2);
    EXPECT_EQ(state_of(p), port_free);
}

// Two writers of one port would tear its records: the second waits for the first.
TEST_F(SdvLock, ASecondWriterOfAPortWaits) {
    w(p | 3);
    EXPECT_FALSE(finishes_before(
        [&] {
            BYTE *mine = w(p | 7);
            mine[0] = 1;
            sdvalloc_unlock(p | 7);
        },
        [&] { sdvalloc_unlock(p | 3); }));
    EXPECT_EQ(at(7)[0], 1);
    // Writers of different ports do not wait for each other.
    w(p | 3);
    EXPECT_TRUE(finishes_before(
        [&] {
            w(q | 3);
            sdvalloc_unlock(q | 3);
        },
        [] {}));
    sdvalloc_unlock(p | 3);
}

// Records of one port are made and deleted while another of its records is read.
TEST_F(SdvLock, RecordsMadeAndDeletedBesideAReader) {
    ASSERT_TRUE(sdvalloc_device_delete(p | 7));
    std::atomic<bool> done{false};
    std::thread maker([&] {
        for (int i = 0; i < 2000; i++) {
            SDVIDX made = sdvalloc_device_create(p);
            EXPECT_EQ(made, p | 7);
            sdvalloc_device_delete(made);
        }
        done = true;
    });
    int reads = 0;
    while (!done || reads == 0) {
        EXPECT_EQ(r(p | 2), at(2));
        sdvalloc_unlockr(p | 2);
        reads++;
    }
    maker.join();
    EXPECT_EQ(state_of(p), port_free);
}

TEST_F(SdvLock, PortLocks) {
    sdvalloc_device_delete(p | 0);
    // The start of the records, also while record 0 is free; shared with readers.
    EXPECT_EQ(reinterpret_cast<BYTE *>(sdvalloc_port_lock(p)), at(0));
    EXPECT_EQ(state_of(p), held_shared);
    EXPECT_TRUE(finishes_before(
        [&] {
            r(p | 4);
            sdvalloc_unlockr(p | 4);
        },
        [] {}));
    sdvalloc_port_unlock(p);
    EXPECT_EQ(state_of(p), port_free);

    // Inside the thread's own write lock a port lock takes nothing more.
    w(p | 1);
    EXPECT_EQ(reinterpret_cast<BYTE *>(sdvalloc_port_lock(p)), at(0));
    sdvalloc_port_unlock(p);
    EXPECT_EQ(state_of(p), held_exclusive);
    sdvalloc_unlock(p | 1);
    EXPECT_EQ(state_of(p), port_free);

    sdvalloc_lock_all();
    EXPECT_EQ(state_of(p), held_shared);
    EXPECT_EQ(state_of(q), held_shared);
    sdvalloc_unlock_all();
    EXPECT_EQ(state_of(p), port_free);
    EXPECT_EQ(state_of(q), port_free);
}

TEST_F(SdvLock, NullIndexIsReportedAndTakesNothing) {
    debug_flag[0x77] = TRUE;
    capture();
    EXPECT_EQ(sdvalloc_lock(NULL_SDVIDX), nullptr);
    EXPECT_EQ(sdvalloc_lockr(NULL_SDVIDX), nullptr);
    EXPECT_EQ(sdvalloc_port_lock(NULL_SDVIDX), nullptr);
    sdvalloc_unlock(NULL_SDVIDX);
    sdvalloc_unlockr(NULL_SDVIDX);
    std::string out = captured();
    EXPECT_NE(out.find("unexpected null sdvidx value"), std::string::npos) << out;
    EXPECT_NE(out.find("sdvalloc -1 process failed _sdvalloc_lockr"), std::string::npos) << out;
    EXPECT_EQ(state_of(p), port_free);
}

// A record deleted while its index was still held elsewhere (a display removed while a driver
// had it queued) locks as nothing: null, the port not held and nothing to unlock, also beside
// the thread's own lock of another record of the port.
TEST_F(SdvLock, ALockOfADeletedRecordHoldsNothing) {
    ASSERT_TRUE(sdvalloc_device_delete(p | 6));
    DWORD t = GetCurrentThreadId();
    EXPECT_EQ(w(p | 6), nullptr);
    EXPECT_EQ(r(p | 6), nullptr);
    EXPECT_EQ(state_of(p), port_free);
    EXPECT_EQ(lock_countw[t][0], 0);
    EXPECT_EQ(lock_countr[t][0], 0);

    EXPECT_EQ(w(p | 2), at(2));
    EXPECT_EQ(w(p | 6), nullptr);
    EXPECT_EQ(r(p | 6), nullptr);
    EXPECT_EQ(lock_countw[t][0], 1);
    EXPECT_EQ(lock_countr[t][0], 0);
    sdvalloc_unlock(p | 2);
    EXPECT_EQ(state_of(p), port_free);

    EXPECT_EQ(r(p | 2), at(2));
    EXPECT_EQ(r(p | 6), nullptr);
    EXPECT_EQ(lock_countr[t][0], 1);
    sdvalloc_unlockr(p | 2);
    EXPECT_EQ(state_of(p), port_free);
    // Another thread writes the port at once.
    EXPECT_TRUE(finishes_before(
        [&] {
            w(p | 3);
            sdvalloc_unlock(p | 3);
        },
        [] {}));
}

TEST_F(SdvLock, MisusesStop) {
    sdvalloc_device_delete(p | 6);
    struct {
        const char *what;
        std::function<void()> call;
        const char *report;
    } cases[] = {
        {"write lock inside a read lock of the port",
         [&] {
             r(p | 1);
             w(p | 2);
         },
         "Writelock inside readlock"},
        {"write lock inside a port lock of the port",
         [&] {
             sdvalloc_port_lock(p);
             w(p | 2);
         },
         "Writelock inside readlock"},
        {"write lock below a write-locked port",
         [&] {
             w(q | 1);
             w(p | 1);
         },
         "Writelock below a write-locked port"},
        {"write lock of the null device", [] { sdvalloc_lock(0x90000FFF); }, "FATAL"},
        {"read lock of the null device", [] { sdvalloc_lockr(0x90000FFF); }, "FATAL"},
        {"lock of the null port", [] { sdvalloc_lock(0x97FF0001); }, "FATAL"},
        {"malformed index", [] { sdvalloc_lockr(0x90001001); }, "FATAL"},
        {"port beyond the type table", [] { sdvalloc_lock(0x90200001); }, "_sdv_object_lockw"},
        {"port never created", [] { sdvalloc_lockr(0x90050001); }, "FATAL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                c.call();
            },
            testing::ExitedWithCode(2), c.report);
    }
}

} // namespace
