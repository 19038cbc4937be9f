// Tick clocks for tests, in place of the host's monotonic clock: one the test places
// (fake_clock), so it steps time exactly and never sleeps for it, one that moves on at every
// reading, so that waits and pauses measured on the tick pass at once, and the host's clock
// that a test holds still and moves on (HeldTick). For a unit's pause on the host's own clock,
// the priority of a thread that times what it reads (TimingPriority).
#pragma once

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "exec/tick.h"

namespace zeb_test {

// The placed clock. Unit threads read it while the test places it, so it is one atomic count
// of nanoseconds; a timespec is assigned to it as before.
class FakeClock {
public:
    FakeClock &operator=(const struct timespec &t) {
        ns_.store(static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec);
        return *this;
    }
    struct timespec load() const {
        int64_t ns = ns_.load();
        struct timespec t;
        t.tv_sec = static_cast<time_t>(ns / 1000000000);
        t.tv_nsec = static_cast<long>(ns % 1000000000);
        return t;
    }

private:
    std::atomic<int64_t> ns_{0};
};

inline FakeClock fake_clock;

// Places the clock at ms milliseconds: what the tick reads when it started at 0.
inline void set_tick(uint64_t ms) {
    fake_clock = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
}

// From now on the tick reads fake_clock.
inline void use_fake_clock() {
    tick_clock_hook = [](struct timespec *now) { *now = fake_clock.load(); };
}

inline std::atomic<uint64_t> moving_clock_ms{0};

// From now on every reading of the tick's clock first moves it 100 ms on.
inline void use_moving_clock() {
    tick_clock_hook = [](struct timespec *now) {
        uint64_t ms = moving_clock_ms.fetch_add(100) + 100;
        now->tv_sec = static_cast<time_t>(ms / 1000);
        now->tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    };
}

// The host's clock until the test holds it; held, it moves only as the test moves it on, so a
// wait the unit counts on the tick ends when the test says, however late the unit runs. When
// the holder goes, the host's clock again from where it was left: the tick never goes back.
inline std::atomic<int64_t> held_tick_ns{-1};
inline std::atomic<int64_t> held_tick_offset_ns{0};

inline int64_t host_clock_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC_RAW, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

class HeldTick {
public:
    HeldTick() {
        held_tick_ns = -1;
        held_tick_offset_ns = 0;
        tick_clock_hook = [](struct timespec *now) {
            int64_t held = held_tick_ns.load();
            int64_t ns = held >= 0 ? held : host_clock_ns() + held_tick_offset_ns.load();
            now->tv_sec = static_cast<time_t>(ns / 1000000000);
            now->tv_nsec = static_cast<long>(ns % 1000000000);
        };
    }
    ~HeldTick() {
        int64_t held = held_tick_ns.load();
        if (held >= 0) {
            held_tick_offset_ns = held - host_clock_ns();
            held_tick_ns = -1;
        }
    }
    HeldTick(const HeldTick &) = delete;
    HeldTick &operator=(const HeldTick &) = delete;
    void hold() { held_tick_ns = host_clock_ns() + held_tick_offset_ns.load(); }
    void advance(int64_t ms) { held_tick_ns += ms * 1000000; }
};

// While it lives, the calling thread runs above every task of the units on the machine, so that
// it reads a byte as it comes and times it then: a unit pausing on the host's clock is measured
// by when its bytes arrive, and a reader held off by other tests' real-time tasks would read a
// frame late and see a shorter pause. Where real-time priority is refused the thread runs at
// its own.
class TimingPriority {
public:
    TimingPriority() {
        pthread_getschedparam(pthread_self(), &policy_, &old_);
        sched_param top = {};
        top.sched_priority = sched_get_priority_max(SCHED_FIFO);
        raised_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &top) == 0;
    }
    ~TimingPriority() {
        if (raised_)
            pthread_setschedparam(pthread_self(), policy_, &old_);
    }
    TimingPriority(const TimingPriority &) = delete;
    TimingPriority &operator=(const TimingPriority &) = delete;

private:
    int policy_ = SCHED_OTHER;
    sched_param old_ = {};
    bool raised_ = false;
};

} // namespace zeb_test
