// The web console's records rebuilt from devices, the per-device list of tally inputs and the
// information reply that carries it: whole inputs of three fields each, never a cut one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "queue/queuevalue.h"
#include "router/routerio.h"
#include "statdev/bind.h"
#include "statdev/record.h"
#include "statdev/statdev_env.h"

namespace zeb_test {

struct Reply {
    WORD client;
    std::string name, address;
    WORD count;
    std::vector<std::string> fields; // the first count fields of the list
    size_t bytes;                    // the bytes those fields take
};
inline std::vector<Reply> replies;

class WebEnv : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        replies.clear();
        STATDEV_RECORD_HOOKS hooks = {};
        hooks.wapi_information_reply = [](WORD client, const char *name, const char *address,
                                          WORD count, const char *list) {
            Reply r{client, name, address, count, {}, 0};
            const char *at = list;
            for (WORD i = 0; i < count; i++) {
                r.fields.emplace_back(at);
                at += strlen(at) + 1;
            }
            r.bytes = static_cast<size_t>(at - list);
            replies.push_back(r);
        };
        statdev_record_hooks_register(&hooks);
        cam = make_device("CAM.1", "01C1", SD_KOQ_TSL, 1);
    }

    // The device's query list as "type index", oldest first.
    std::vector<std::string> query_list(SDVIDX index) {
        std::vector<std::string> found;
        QUEUE_START list = device(index)._tally_queue;
        for (WORD at = list.start; at != 0xFFFF && found.size() < 100;) {
            TALLY_QUEUE entry = {};
            at = queueTally_forward(&entry, at);
            found.push_back(std::to_string(entry.type) + " " + std::to_string(entry.index));
        }
        return found;
    }

    static std::string bytes(const char *buffer, WORD length) { return {buffer, length}; }

    SDVIDX cam = NULL_SDVIDX;
};

TEST_F(WebEnv, SdAndScRecordsFromMemory) {
    char buffer[128];
    // A plain type ends at the name's NUL.
    WORD n = build_status_device_definition(cam, buffer, sizeof buffer);
    EXPECT_EQ(bytes(buffer, n), std::string("SD01C1\0L0010CAM\0", 16));

    // A TSL 5.0 TCP client: "/", and the field name begins with its IP address.
    SDVIDX tcp = make_device("MV1.2", "00MV12", SD_KOQ_TSL5C, 0, 2, 0x0A000005, 8900, 64);
    n = build_status_device_definition(tcp, buffer, sizeof buffer);
    EXPECT_EQ(bytes(buffer, n), std::string("SD00MV12\0/0040"
                                            "0A000005MV1\0"
                                            "38",
                                            28));

    {
        statdev_lockw sdv(cam);
        strcpy(sdv->text[0], "AC(1)LIN(1)CAM");
    }
    n = build_status_device_control_message(cam, buffer, sizeof buffer);
    EXPECT_EQ(bytes(buffer, n), std::string("SC01C1\0AC(1)LIN(1)CAM\0", 22));

    // A device without a name gives the bare code; a short buffer is cut, never overrun.
    ASSERT_TRUE(sname_delete_by_index(tcp));
    EXPECT_EQ(build_status_device_definition(tcp, buffer, sizeof buffer), 2);
    EXPECT_EQ(build_status_device_control_message(tcp, buffer, sizeof buffer), 2);
    buffer[8] = 'X';
    n = build_status_device_definition(cam, buffer, 8);
    EXPECT_LE(n, 8);
    EXPECT_EQ(buffer[8], 'X');
}

TEST_F(WebEnv, QueryListKeepsEachInputOnceAndDropsTheOldest) {
    statdev_query_tallyque_update(cam, 3, TIOBJ_RIN);
    statdev_query_tallyque_update(cam, 3, TIOBJ_RIN);
    statdev_query_tallyque_update(cam, 3, TIOBJ_ROP);
    EXPECT_EQ(query_list(cam), (std::vector<std::string>{"1 3", "2 3"}));

    for (WORD i = 0; i < STATDEV_QUERY_LIST_MAX + 3; i++)
        statdev_query_tallyque_update(cam, i, TIOBJ_VAR);
    std::vector<std::string> list = query_list(cam);
    ASSERT_EQ(list.size(), STATDEV_QUERY_LIST_MAX);
    EXPECT_EQ(list.front(), "4 3");
    EXPECT_EQ(list.back(), "4 " + std::to_string(STATDEV_QUERY_LIST_MAX + 2));
}

// A deleted device's slot goes to the next device at once, while an evaluation of the old one
// may still register its inputs: nothing lands in a record the store has made but the framework
// not yet given its initial values (its list head is zeros then, not an empty list), so no
// other device's list is touched.
TEST_F(WebEnv, InputsRegisteredForAHalfMadeRecordGoNowhere) {
    statdev_query_tallyque_update(cam, 3, TIOBJ_RIN);
    SDVIDX port = cam;
    SDVALLOC_SET_DEVICE(port, 0);
    SDVIDX made = sdvalloc_device_create(port);
    ASSERT_NE(made, NULL_SDVIDX);
    statdev_query_tallyque_update(made, 4, TIOBJ_RIN);
    EXPECT_EQ(query_list(cam), std::vector<std::string>{"1 3"});
    statdev_clear(made);
    EXPECT_TRUE(query_list(made).empty());
    statdev_query_tallyque_update(made, 5, TIOBJ_RIN);
    EXPECT_EQ(query_list(made), std::vector<std::string>{"1 5"});
    EXPECT_EQ(query_list(cam), std::vector<std::string>{"1 3"});
}

// The tally engine's dependency hook reaches the list: inputs of types 1 to 4 by index, tally
// areas 1 to 48 by their number, other areas not at all.
TEST_F(WebEnv, DependencyHookFillsTheList) {
    statdev_slots_bind();
    tally_reference_update_dispatch(cam, TOOBJ_UMD, 12, TIOBJ_GPI, 0, 0);
    tally_reference_update_dispatch(cam, TOOBJ_UMD, 0, TIOBJ_TA, 7, 0);
    tally_reference_update_dispatch(cam, TOOBJ_UMD, 0, TIOBJ_TA, 60, 0);
    EXPECT_EQ(query_list(cam), (std::vector<std::string>{"3 12", "9 7"}));
}

// The router model registers a dependency holding its own lock, which ranks above the
// records': the list must grow without taking a record's lock there.
TEST_F(WebEnv, DependencyRegisteredUnderTheRouterLock) {
    statdev_slots_bind();
    TALLY_HOOKS hooks = {};
    hooks.wapi_ir_tally_reference_update = tally_reference_update_dispatch;
    tally_hooks_register(&hooks);
    MEMIDX input = find_router_input4(router("R1"), "CAM 1", FALSE, TRUE, FALSE, cam, TOOBJ_UMD);
    ASSERT_NE(input, NULL_MEMIDX);
    EXPECT_EQ(query_list(cam), std::vector<std::string>{"1 " + std::to_string(input)});
}

TEST_F(WebEnv, ReplyCarriesWholeInputsOfThreeFields) {
    statdev_query_reply_send(2, cam);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].client, 2);
    EXPECT_EQ(replies[0].name, "CAM.1");
    EXPECT_EQ(replies[0].address, "01C1");
    EXPECT_EQ(replies[0].count, 0);

    // Every kind of input writes three fields, empty where it has no name.
    statdev_query_tallyque_update(cam, rin("CAM 1"), TIOBJ_RIN);
    statdev_query_tallyque_update(cam, 5, TIOBJ_GPI);
    statdev_query_tallyque_update(cam, 2, TIOBJ_VAR);
    statdev_query_tallyque_update(cam, 7, TIOBJ_TA);
    statdev_query_reply_send(2, cam);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].count, 12);
    EXPECT_EQ(replies[1].fields,
              (std::vector<std::string>{"RIN", "R1", "CAM 1", "GPI", "GPI", "005", "VAR", "", "",
                                        "TA", "TA", "007"}));

    // Past 120 bytes: only whole inputs, and the count says how many.
    for (int i = 0; i < 6; i++)
        statdev_query_tallyque_update(
            cam, rin(("A LONG SOURCE NAME OF THIRTY-SIX " + std::to_string(100 + i)).c_str()),
            TIOBJ_RIN);
    statdev_query_reply_send(2, cam);
    const Reply &r = replies.back();
    EXPECT_EQ(r.count % 3, 0);
    EXPECT_LE(r.bytes, 120u);
    EXPECT_LT(r.count, 3 * 10);
    for (size_t i = 0; i < r.fields.size(); i += 3)
        EXPECT_TRUE(r.fields[i] == "RIN" || r.fields[i] == "GPI" || r.fields[i] == "VAR" ||
                    r.fields[i] == "TA")
            << i << " " << r.fields[i];
    EXPECT_EQ(r.fields[r.fields.size() - 3], "RIN");
    EXPECT_EQ(r.fields.back().rfind("A LONG SOURCE NAME", 0), 0u);

    // The end of a scan: the empty reply.
    statdev_query_reply_send(2, NULL_SDVIDX);
    EXPECT_EQ(replies.back().name, "");
    EXPECT_EQ(replies.back().count, 0);
}

} // namespace zeb_test
