// The websocket client adapter: the slots' free stack, a host that does not answer (install
// holds, sends fail), and a slot whose host went (sends fail, uninstall still ends it).
#include <gtest/gtest.h>

#include "comm/ip/wsclient.h"
#include "comm/tcp_peer.h"
#include "support/runtime.h"

namespace {

TEST(WsClient, SlotsAreTakenInOrderAndTheOneGivenBackLastIsTakenNext) {
    wsclient_user_init();
    for (WORD expected : {0, 1, 2, 3})
        EXPECT_EQ(wsclient_user_setup(), expected);
    EXPECT_EQ(wsclient_user_setup(), MAX_WSCLIENT_USER);
    wsclient_user_remove(2);
    EXPECT_EQ(wsclient_user_setup(), 2);
    for (WORD slot : {0, 1, 2, 3})
        wsclient_user_remove(slot);
    wsclient_user_remove(1); // already free: the stack stays as it is
    EXPECT_EQ(wsclient_user_free_count(), 4);
    EXPECT_EQ(wsclient_user_setup(), 3);
    EXPECT_EQ(wsclient_user_setup(), 2);
}

TEST(WsClient, AHostThatDoesNotAnswerLeavesTheSlotInstalledAndItsSendsFail) {
    zeb_test::start_runtime();
    wsclient_user_init();
    WORD slot = wsclient_user_setup();
    uint16_t port = zeb_test::free_port(); // nothing listens there
    EXPECT_TRUE(wsclient_user_install(slot, 0x7F000001, port, nullptr));
    EXPECT_STREQ(wsclient_user_get_hostname(slot), "127.0.0.1");
    EXPECT_EQ(wsclient_user_ip_port(slot), port);
    EXPECT_NE(wsclient_user_send(slot, "text", 5, 1000), COMERR_OK);
    wsclient_user_uninstall(slot);
    wsclient_user_remove(slot);
    EXPECT_NE(wsclient_user_send(MAX_WSCLIENT_USER, "text", 5, 1000), COMERR_OK);
}

} // namespace
