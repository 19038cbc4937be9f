// Requests for stored records (from the web API with a recording reply function and
// record-permission answers of the test's own, and "ZZCFGRQ" from a port client), and the
// configuration-traffic measure driven by records on the console port on the test clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfg/rectype.h"
#include "console/extport_env.h"
#include "memory/array.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

struct REPLY {
    WORD mtype, count, total;
    std::string bytes;
};
std::vector<REPLY> replies;

void recording_reply(BYTE, WORD mtype, WORD count, WORD total, const BYTE *reply, WORD length) {
    replies.push_back({mtype, count, total,
                       reply ? std::string(reinterpret_cast<const char *>(reply), length) : ""});
}

// Runs the buffer task's request step until it has nothing more to do.
void serve_requests() {
    for (int i = 0; i < 200 && extport_cfg_request(0, TRUE); i++) {
    }
}

class Requests : public ExtPortEnv {
protected:
    void SetUp() override {
        ExtPortEnv::SetUp();
        replies.clear();
        cfg_write("DS.CFG", "DS", "u:SIG1 u:SIG22 u:SIG333");
        cfg_write("NP.ID", "NP", "u:admin\\0secret\\0");
    }
};

} // namespace

TEST_F(Requests, WebRequestsGetEveryReadableRecordWithCountAndTotal) {
    start(true);
    ASSERT_TRUE(ExtPortCfgRequest2(MSGTYPE_DS, 3, 1, 0x10, 5, recording_reply));
    ASSERT_TRUE(ExtPortCfgRequest2(MSGTYPE_DR, 3, 1, 0x10, 5, recording_reply)); // none stored
    ASSERT_TRUE(ExtPortCfgRequest2(MSGTYPE_NP, 3, 1, 0x10, 5, recording_reply)); // never sent
    serve_requests();
    ASSERT_EQ(replies.size(), 4u);
    for (WORD i = 0; i < 3; i++) {
        EXPECT_EQ(replies[i].mtype, MSGTYPE_DS);
        EXPECT_EQ(replies[i].count, i);
        EXPECT_EQ(replies[i].total, 3);
        EXPECT_EQ(replies[i].bytes.substr(0, 6), (std::string{char(i), 0, 3, 0, 'D', 'S'}));
        EXPECT_EQ(replies[i].bytes.back(), '\x03');
    }
    EXPECT_NE(replies[1].bytes.find("SIG22"), std::string::npos);
    EXPECT_EQ(replies[3].mtype, MSGTYPE_DR);
    EXPECT_EQ(replies[3].count, 0);
    EXPECT_EQ(replies[3].total, 0);
    EXPECT_EQ(replies[3].bytes, "");
    EXPECT_EQ(extport_cfg_requests_waiting(), 0);
}

TEST_F(Requests, PermissionsWithholdRecordsAndBadRequestsLeaveTheRing) {
    start(true);
    // User 2 has every record forbidden; user object 9 is an administrator.
    extport_web_hooks.wapi_user_privilege2 = [](WORD object) -> BOOL { return object == 9; };
    extport_web_hooks.wapi_record_permission_database_status2 = [](WORD user, WORD, WORD, WORD,
                                                                   BOOL, BYTE *permission) -> BOOL {
        *permission = 0;
        return user == 2;
    };
    struct {
        WORD user, object;
        size_t replies;
    } cases[] = {{1, 0x10, 3}, {2, 0x10, 0}, {2, 9, 3}};
    for (const auto &c : cases) {
        replies.clear();
        ASSERT_TRUE(ExtPortCfgRequest2(MSGTYPE_DS, 3, c.user, c.object, 5, recording_reply));
        serve_requests();
        EXPECT_EQ(replies.size(), c.replies) << c.user << " " << c.object;
    }
    // A request without a record type name index is reported and removed; the next is served.
    replies.clear();
    std::string out = output_of([] {
        ASSERT_TRUE(ExtPortCfgRequest2(MSGTYPE_DS, 3, 1, 0x10, 0xFFFF, recording_reply));
        ASSERT_TRUE(ExtPortCfgRequest2(MSGTYPE_DR, 3, 1, 0x10, 5, recording_reply));
        serve_requests();
    });
    EXPECT_NE(out.find("unknown record type name index"), std::string::npos) << out;
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].mtype, MSGTYPE_DR);
    // A full ring refuses the next request and the program runs on.
    int queued = 0;
    out = output_of([&] {
        while (queued < 60 && ExtPortCfgRequest2(MSGTYPE_DR, 3, 1, 0x10, 5, recording_reply))
            queued++;
    });
    EXPECT_EQ(queued, EXTPORT_REQUESTS - 1);
    EXPECT_NE(out.find("request ring full"), std::string::npos) << out;
    serve_requests();
    EXPECT_EQ(extport_cfg_requests_waiting(), 0);
}

TEST_F(Requests, AClientsRequestIsAnsweredOnItsConnection) {
    start(true);
    Client c(10002);
    // Five names announced, three present: "XX" is no record code, and the count stops at the
    // message's end, never reading the "DR" an earlier, longer message left behind it.
    c.send("ZEXIT" + std::string(13, 'x') + "DR\0"s + ETX);
    c.send("ZZCFGRQ05XX\0DS\0NP\0"s + ETX);
    ASSERT_TRUE(wait_until([] { return extport_cfg_requests_waiting() != 0; }));
    EXPECT_EQ(extport_cfg_requests_waiting(), 2);
    serve_requests();
    std::string got = c.read(200, 1500);
    std::vector<std::string> messages;
    for (size_t at = 0, end; (end = got.find('\x03', at)) != std::string::npos; at = end + 1)
        messages.push_back(got.substr(at, end - at));
    ASSERT_EQ(messages.size(), 3u) << got;
    const char *names[] = {"SIG1", "SIG22", "SIG333"};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(messages[i].substr(0, 2), "DS");
        EXPECT_NE(messages[i].find(names[i]), std::string::npos) << messages[i];
    }
    EXPECT_EQ(got.find("secret"), std::string::npos);
    // The slot's task goes on.
    c.send("ZPING1" + ETX);
    EXPECT_EQ(c.read(6), "ZPING" + ETX);
}

// Twelve records on the console port, the last at least 3 s after the first, make the
// traffic busy for 10 s (user 2); users 0 and 1 only with their option bit.
TEST_F(ExtPortEnv, ConsoleTrafficIsBusyAfterABurst) {
    start();
    Client c(EXTPORT_CONSOLE_PORT);
    register_as(c, "3");
    uint64_t now = 5000;
    for (size_t n = 1; n <= 12; n++) {
        set_tick(now);
        c.send(VC_RECORD + ETX);
        ASSERT_TRUE(wait_until([n] { return records_seen().size() == n; }));
        if (n == 11) {
            EXPECT_FALSE(ExtPortTrafficBusy(2)); // judged only when the next record arrives
        }
        now += 275;
    }
    EXPECT_TRUE(ExtPortTrafficBusy(2));
    EXPECT_FALSE(ExtPortTrafficBusy(0));
    EXPECT_FALSE(ExtPortTrafficBusy(1));
    console2_comm_option = 3;
    EXPECT_TRUE(ExtPortTrafficBusy(0));
    EXPECT_TRUE(ExtPortTrafficBusy(1));
    set_tick(now - 275 + 9900);
    EXPECT_TRUE(ExtPortTrafficBusy(2));
    set_tick(now - 275 + 10100);
    EXPECT_FALSE(ExtPortTrafficBusy(2));
    console2_comm_option = 0;
}

// An element request answers every used element of a pool with count and total, or one empty
// reply for an empty pool.
TEST_F(Requests, ElementRequestsAnswerEveryUsedElement) {
    start();
    static std::vector<std::string> queued;
    queued.clear();
    extport_web_hooks.wapi_console_message_reply_queue_put = [](BYTE, WORD, WORD, WORD,
                                                                const BYTE *message, WORD length,
                                                                BOOL) {
        queued.emplace_back(message ? std::string(reinterpret_cast<const char *>(message), length)
                                    : std::string());
    };
    MEMHDL pool = array_type_create(8, 4, 0, nullptr);
    MEMHDL empty = array_type_create(8, 4, 0, nullptr);
    for (int i = 0; i < 3; i++)
        ASSERT_NE(array_element_assign(pool), NULL_MEMIDX);
    EXTPORT_ITEM_FNC name = [](DWORD element, char *buffer, WORD size) -> WORD {
        return static_cast<WORD>(snprintf(buffer, size, "E%u", static_cast<unsigned>(element)));
    };
    ASSERT_TRUE(ExtPortCfgGenericRequest(1, 1, 0x10, MSGTYPE_DS, pool, name));
    ASSERT_TRUE(ExtPortCfgGenericRequest(1, 1, 0x10, MSGTYPE_DS, empty, name));
    while (extport_cfg_request(1, TRUE)) {
    }
    ASSERT_EQ(queued.size(), 4u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(queued[i], (std::string{char(i), 0, 3, 0, 'E', char('0' + i), '\x03'}));
    EXPECT_EQ(queued[3], "");
    // A full ring refuses the next request with a warning; the queued ones are still served.
    int accepted = 0;
    std::string out = output_of([&] {
        while (accepted < 60 && ExtPortCfgGenericRequest(1, 1, 0x10, MSGTYPE_DS, empty, name))
            accepted++;
    });
    EXPECT_EQ(accepted, EXTPORT_REQUESTS - 1);
    EXPECT_NE(out.find("element request ring full"), std::string::npos) << out;
    queued.clear();
    while (extport_cfg_request(1, TRUE)) {
    }
    EXPECT_EQ(queued.size(), static_cast<size_t>(accepted));
}
