// Sessions under concurrent use: threads log in, validate, use, select and log out while
// another removes and re-adds accounts and a third sweeps and changes the time-out. Every
// session ends up deleted once, the locks are taken in their order (the checked levels stop
// the program otherwise), and the websocket slot hears of every deleted session.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "web/web_env.h"
#include "web/wvisibility.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

std::mutex told_lock;
std::multiset<std::string> told;

} // namespace

TEST(SessionStress, ConcurrentLoginsValidationsAndRemovalsKeepTheStoreWhole) {
    start_web();
    web_session_hooks.closed = [](const char *id) {
        std::lock_guard<std::mutex> hold(told_lock);
        told.insert(id);
    };
    output_of([] {
        for (int i = 1; i < 8; i++)
            np_run(np_body("user_" + std::to_string(i), "u" + std::to_string(i), "",
                           static_cast<char>('0' + i % 3)));
    });
    constexpr int THREADS = 4, ROUNDS = 150;
    std::atomic<bool> stop{false};
    std::mutex made_lock;
    std::set<std::string> made;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([&, t] {
            for (int r = 0; r < ROUNDS; r++) {
                char id[WEB_SESSION_ID_SIZE];
                WORD account = static_cast<WORD>(1 + (t + r) % 7);
                if (!web_session_create(account, 8, id, sizeof id))
                    continue;
                {
                    std::lock_guard<std::mutex> hold(made_lock);
                    made.insert(id);
                }
                char buffer[64];
                web_check_session_id_valid(static_cast<WORD>(1 + r % 10), id, buffer, sizeof buffer,
                                           nullptr);
                web_session_use(id);
                update_get_selected_user(id, "u3", '1');
                WORD display;
                web_record_display_check(id, 3, MSGTYPE_DN, "R1", "OUT1", &display);
                if (r % 2)
                    web_session_logout(id);
            }
        });
    threads.emplace_back([&] {
        for (int r = 0; !stop; r++) {
            std::string name = "u" + std::to_string(3 + r % 3);
            std::string body = "user_0\0"s + name + "\0"s;
            body.resize(64, '\0');
            web_user_name_pass_remove("", body.data(), static_cast<WORD>(body.size()));
            np_run(np_body("user_0", name, "", '1'));
        }
    });
    threads.emplace_back([&] {
        for (int r = 0; !stop; r++) {
            web_session_sweep();
            web_update_session_time_all(r % 2 ? 60000 : 0);
        }
    });
    for (int t = 0; t < THREADS; t++)
        threads[t].join();
    stop = true;
    threads[THREADS].join();
    threads[THREADS + 1].join();

    // Log out what is left: every session made was then told closed exactly once.
    for (const std::string &id : made)
        web_session_logout(id.c_str());
    EXPECT_EQ(object_count(web_session_object_type), 0);
    std::lock_guard<std::mutex> hold(told_lock);
    EXPECT_EQ(told.size(), made.size());
    EXPECT_EQ(std::set<std::string>(told.begin(), told.end()), made);
}
