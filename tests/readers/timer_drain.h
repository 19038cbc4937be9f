// Router output control's timer task is held in the readers' tests (the reader calls output
// control in its own task and needs none of it). Its queue stays open and this thread empties
// it, so the requests a reader makes of it are dropped without piling up and without a report
// for every one.
#pragma once

#include <atomic>
#include <thread>

#include "exec/message.h"
#include "exec/msgstore.h"
#include "router/take.h"

namespace zeb_test {

class TimerQueueDrain {
public:
    TimerQueueDrain() = default;
    TimerQueueDrain(const TimerQueueDrain &) = delete;
    TimerQueueDrain &operator=(const TimerQueueDrain &) = delete;
    ~TimerQueueDrain() { stop(); }

    void start() {
        if (running_.exchange(true))
            return;
        thread_ = std::thread([this] {
            WORD type = 0;
            BYTE body[MAX_MESSAGE_LENGTH];
            while (running_.load())
                exec_message_pend(router_control_timer_task_no, &type, body, sizeof body, 50,
                                  nullptr);
        });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> running_{false};
    std::thread thread_;
};

} // namespace zeb_test
