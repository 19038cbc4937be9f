// The S-Core reader against the fake S-Core server on loopback: the response reader over bytes
// cut anywhere, the requests on the wire, the full read into crosspoints and labels, options,
// takes as PUT or POST of a flow, the JSON steps' failures, slots, standby and removal.
#include <functional>
#include <set>
#include <thread>

#include "readers/evs/score_env.h"
#include "router/rdef.h"
#include "router/roc.h"
#include "router/take.h"

using namespace zeb_test;

namespace {

// A port of the virtual router vr-1 as the server lists it: one video level, one name.
std::string port_json(const char *id, const char *port_id, const char *type) {
    return std::string("{\"id\":\"") + id + "\",\"_type\":\"" + type + "\",\"portId\":\"" +
           port_id +
           "\",\"vRouterId\":\"vr-1\",\"levels\":{\"video\":{\"_items\":[{\"levelId\":\"1\","
           "\"endpointId\":\"e1\"}]}},\"names\":[{\"id\":\"1\",\"value\":\"N\"}]}";
}

class Score : public ScoreEnv {
protected:
    // One body of the server's, as the client's read of type would take it.
    static BOOL apply(EVS_SCORE *s, std::string body, EVS_OBJECT_TYPE type) {
        return evs_score_process(s, type, body.data(), static_cast<DWORD>(body.size()));
    }
    // The ports of vrouter "vr-1": "p-in7" (IN7), "p-out5" (OUT5) and those of more, a flow
    // "f1" of p-in7 to p-out5.
    static std::string ports_with(const std::string &more = "") {
        return "{\"_items\":[" + port_json("p-in7", "IN7", "VRouterPortSender") + "," +
               port_json("p-out5", "OUT5", "VRouterPortReceiver") + more + "]}";
    }
    static constexpr const char *FLOW_F1 =
        "{\"_items\":[{\"id\":\"f1\",\"vReceiverId\":\"p-out5\",\"vSourceId\":\"p-in7\"}]}";
    // A client of vrouter "vr-1" on l that has read ports, then the flows: output 005[1]
    // carries input 007[1].
    EVS_SCORE *routed(Listener &l, const std::string &ports) {
        EVS_SCORE *s = client(l.port());
        strcpy(s->vrouter_id, "vr-1");
        EXPECT_TRUE(apply(s, ports, GET_ALL_VROUTERS_PORTS));
        EXPECT_TRUE(apply(s, FLOW_F1, GET_ALL_VROUTER_FLOWS));
        EXPECT_EQ(carried(vid_, "005[1]"), "007[1]");
        return s;
    }
};

const std::string ok_empty = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
const std::string ok_body =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 18\r\n"
    "Connection: keep-alive\r\n\r\n{\"timestamp\":\"t1\"}";

struct ResponseCase {
    const char *what;
    std::string bytes;
    bool complete;
    const char *body;
    bool whole_only; // a second response behind the first looks complete until it arrives
};

std::vector<ResponseCase> response_cases() {
    return {
        {"200 empty", ok_empty, true, "", false},
        {"201 empty", "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", true, "", false},
        {"202 empty", "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n", true, "", false},
        {"204 empty", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", true, "", false},
        {"200 body", ok_body, true, "{\"timestamp\":\"t1\"}", false},
        {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, "", false},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false, "", false},
        {"body one byte long", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}}", false, "", false},
        {"second response", ok_empty + ok_empty, false, "", true},
        {"Server header", "HTTP/1.1 200 OK\r\nServer: nginx/1.2\r\nContent-Length: 2\r\n\r\n{}",
         true, "{}", false},
        {"300-character value",
         "HTTP/1.1 200 OK\r\nX-Powered-By: " + std::string(300, 'x') +
             "\r\nContent-Length: 2\r\n\r\n{}",
         true, "{}", false},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         false, "", false},
        {"bare LF", "HTTP/1.1 200 OK\nContent-Length: 0\n\n", false, "", false},
        // Field names without regard to case; the version of the status line exact.
        {"lower-case names",
         "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 18\r\n"
         "connection: keep-alive\r\n\r\n{\"timestamp\":\"t1\"}",
         true, "{\"timestamp\":\"t1\"}", false},
        {"upper-case length", "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 2\r\n\r\n{}", true, "{}", false},
        {"lower-case version", "http/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, "", false},
    };
}

// The reader's step is fed every prefix of each response, as TCP may cut it anywhere: it never
// fails a good response early and ends each one as a whole read would.
TEST_F(Score, ResponseReaderStepsOverBytesCutAnywhere) {
    for (const ResponseCase &c : response_cases()) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> bytes(c.bytes.begin(), c.bytes.end());
        for (bool cut : {false, true}) {
            EVS_HTTP_PARSE st;
            evs_score_http_parse_start(&st);
            EVS_HTTP_STEP step = EVS_HTTP_MORE;
            for (size_t held = cut ? 1 : bytes.size(); held <= bytes.size(); held++) {
                step = evs_score_http_step(nullptr, &st, bytes.data(), static_cast<DWORD>(held),
                                           nullptr, 0);
                if (c.complete && held < bytes.size()) {
                    ASSERT_EQ(step, EVS_HTTP_MORE) << held;
                }
                if (step == EVS_HTTP_FAILED)
                    break;
            }
            EXPECT_EQ(step, c.complete ? EVS_HTTP_COMPLETE : EVS_HTTP_FAILED);
            if (c.complete) {
                EXPECT_EQ(std::string(c.bytes, st.header_length), c.body);
            }
        }
    }
    EXPECT_TRUE(said("Transfer-Encoding"));
    EXPECT_TRUE(said("S-CORE UNRECOGNIZED HEADER Server: nginx/1.2"));
}

// The same responses from the server, whole and in parts 30 ms apart at every line end and in
// the middle of a line; a response bigger than the buffer allows is an overrun.
TEST_F(Score, ResponsesFromTheServerWholeAndInParts) {
    FakePeer peer(ZEB_FAKE_SCORE, {}, peer_log("parts"));
    ASSERT_TRUE(peer.ready());
    EVS_SCORE *s = client(peer.port);
    for (const ResponseCase &c : response_cases()) {
        SCOPED_TRACE(c.what);
        for (bool parts : {false, true}) {
            if (parts && c.whole_only)
                continue;
            std::string raw = "raw";
            for (size_t i = 0; i < c.bytes.size(); i++) {
                char h[4];
                snprintf(h, sizeof h, " %02X", static_cast<unsigned char>(c.bytes[i]));
                raw += h;
                bool line_end = c.bytes[i] == '\n' && i + 1 < c.bytes.size();
                if (parts && (line_end || i == 5))
                    raw += " |";
            }
            peer.say(raw);
            // The fake reads its input between requests: given time to take the line.
            usleep(50000);
            char *body = nullptr;
            DWORD length = 0;
            BOOL got = evs_score_httpget(s, "/system", &body, &length, 0);
            EXPECT_EQ(got, c.complete) << (parts ? "in parts" : "whole");
            if (got && c.complete) {
                EXPECT_EQ(std::string(body, length), c.body);
            }
            usleep(parts ? 100000 : 20000); // any rest of a refused answer arrives first
        }
    }
    ASSERT_TRUE(evs_score_buffers_resize(s, 120, 64));
    peer.say("raw " + hexed("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n") + " | " +
             hexed(std::string(100, ' ')));
    usleep(50000);
    char *body = nullptr;
    DWORD length = 0;
    EXPECT_FALSE(evs_score_httpget(s, "/system", &body, &length, 0));
    EXPECT_TRUE(said("RX BUFFER OVERRUN"));
}

TEST_F(Score, ReasonPhrases) {
    const std::pair<int, const char *> cases[] = {
        {425, "Too Early"},
        {413, "Payload Too Large"},
        {306, "(Unused)"},
        {418, "(unknown code"},
        {509, "(unknown code"},
        {200, "OK"},
        {511, "Network Authentication Required"},
    };
    for (auto [code, text] : cases)
        EXPECT_STREQ(http_code(code), text) << code;
}

// A PUT goes out with its Host header last and exactly Content-Length bytes after the empty
// line, as long as the whole request stays within 1014 characters.
TEST_F(Score, PutRequestsAndTheirLengthLimit) {
    Listener l;
    EVS_SCORE *s = client(l.port());
    int fd = -1;
    auto request = [&](size_t body_length, COMERR expected) {
        std::string body(body_length, 'b');
        COMERR r = evs_score_httpput(s, "/p", body.c_str(), static_cast<WORD>(body.size()), 100);
        EXPECT_EQ(r, expected) << body_length;
        if (fd < 0)
            fd = l.accept_one(3000);
        return read_n(fd, 2000, 300);
    };
    std::string host = "Host: 127.0.0.1:" + std::to_string(l.port()) + "\r\n\r\n";
    std::string head = "PUT /p HTTP/1.1\r\naccept: application/json\r\nContent-Type: "
                       "application/json\r\nContent-Length: 999\r\n" +
                       host;
    size_t fits = 1014 - head.size();
    std::string sent = request(fits, COMERR_OK);
    EXPECT_EQ(sent.size(), 1014u);
    EXPECT_EQ(sent.substr(0, head.size()),
              "PUT /p HTTP/1.1\r\naccept: application/json\r\nContent-Type: application/json\r\n"
              "Content-Length: " +
                  std::to_string(fits) + "\r\n" + host);
    EXPECT_EQ(sent.substr(head.size()), std::string(fits, 'b'));
    EXPECT_EQ(request(fits + 1, COMERR_BUFFER), "");
    EXPECT_TRUE(said("POSSIBLE TX BUFFER OVERFLOW"));
    tcplink_release(&s->link);
    EXPECT_EQ(evs_score_httpput(s, "/p", "{}", 2, 100), COMERR_GENERAL);
}

// ---- The full read ----

TEST_F(Score, FirstPollStartsAFullReadThenPollsGoOnUntilTheTimestampChanges) {
    out("005[1]");
    FakePeer peer(ZEB_FAKE_SCORE, {}, peer_log("read"));
    ASSERT_TRUE(peer.ready());
    setup_on(peer);
    std::string host = "Host: 127.0.0.1:" + std::to_string(peer.port) + "\r\n\r\n";
    auto get = [&](const std::string &path) {
        return "rx " + hexed("GET " + path + " HTTP/1.1\r\n" + host) + "\n";
    };
    ASSERT_TRUE(peer.wait_for(get("/v-routers/vr-1/flows/"), 1, 10000));
    std::string seen = peer.seen;
    size_t system = seen.find(get("/system")), vrouters = seen.find(get("/v-routers")),
           ports = seen.find(get("/v-routers/vr-1/ports"));
    ASSERT_NE(system, std::string::npos);
    EXPECT_EQ(seen.find("rx "), system); // the first request
    EXPECT_LT(system, vrouters);
    EXPECT_LT(vrouters, ports);
    MEMIDX o5 = get_router_output_index(vid_, "005[1]", NT_SECONDARY);
    EXPECT_TRUE(wait_until([&] { return carried(vid_, "005[1]") == "007[1]"; }, 5000));
    EXPECT_EQ(labels("007[1]"), "CAM 7/CAM 7");
    EXPECT_NE(o5, NULL_MEMIDX);
    // Polls every 40 ms in the start-up period; an unchanged timestamp asks for nothing else.
    size_t mark = peer.mark();
    usleep(1000000);
    size_t polls = peer.count(get("/system"), mark);
    EXPECT_GE(polls, 12u);
    EXPECT_LE(polls, 30u);
    EXPECT_EQ(peer.count(get("/v-routers"), mark), 0u);
    peer.say("set OUT5 IN9");
    EXPECT_TRUE(wait_until([&] { return carried(vid_, "005[1]") == "009[1]"; }, 3000));
    EXPECT_EQ(labels("009[1]"), "CAM 9/CAM 9");
}

// The options choose the labels' name sets and whether the I/Os carry the server's own names:
// the crosspoint and the labels always meet on one I/O.
TEST_F(Score, OptionsChooseNamesAndLabelsOfOneIo) {
    struct Case {
        const char *variable, *value;
        const char *output, *input, *labels;
    };
    const Case cases[] = {
        {"SNameSrc_VID", "2", "005[1]", "007[1]", "C7/CAM 7"},
        {"EvsIOnames_VID", "on", "OUT5[1]", "IN7[1]", "CAM 7/CAM 7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variable);
        out(c.output);
        set_variable(0xFFFF, VARTYPE_PUBLIC, c.variable, c.value);
        FakePeer peer(ZEB_FAKE_SCORE, {}, peer_log("options"));
        ASSERT_TRUE(peer.ready());
        setup_on(peer);
        EXPECT_TRUE(wait_until([&] { return carried(vid_, c.output) == c.input; }, 8000));
        EXPECT_EQ(labels(c.input), c.labels);
        evs_score_remove(0, vid_, TRUE);
        set_variable(0xFFFF, VARTYPE_PUBLIC, c.variable, c.variable[0] == 'S' ? "1" : "off");
    }
}

// ---- Takes ----

class ScoreTakes : public Score {
protected:
    // Output control wants input for 005[1]: the first evaluation only learns what it wants.
    void want(const char *first, const char *then) {
        MEMIDX o = get_router_output_index(vid_, "005[1]", NT_SECONDARY);
        router_control_setup("VID", "005[1]", (std::string("sv(*RE,ROC_TAKE)") + first).c_str());
        roc_evaluate_single(router_output_vrouter_info(o));
        ASSERT_TRUE(wait_until([&] {
            router_control_queue_lock();
            const VROUTER_INFO *v = vrouter_info_record(router_output_vrouter_info(o));
            bool evaluated = v && v->state == ROCS_EVALUATED;
            router_control_queue_unlock();
            return evaluated;
        }));
        router_control_setup("VID", "005[1]", (std::string("sv(*RE,ROC_TAKE)") + then).c_str());
        roc_evaluate_single(router_output_vrouter_info(o));
    }
    // The server's virtual routers and their ports, read and taken in as the reader's poll does.
    static void read_ports(EVS_SCORE *s) {
        char *body;
        DWORD length;
        for (const char *path : {"/v-routers", "/v-routers/vr-1/ports"}) {
            ASSERT_TRUE(evs_score_httpget(s, path, &body, &length, 0));
            ASSERT_TRUE(evs_score_process(
                s, strlen(path) > 10 ? GET_ALL_VROUTERS_PORTS : GET_ALL_VROUTERS, body, length));
        }
    }
};

TEST_F(ScoreTakes, TakesPutTheKnownFlowOrPostANewOne) {
    out("005[1]");
    FakePeer peer(ZEB_FAKE_SCORE, {}, peer_log("takes"));
    ASSERT_TRUE(peer.ready());
    setup_on(peer);
    ASSERT_TRUE(wait_until([&] { return carried(vid_, "005[1]") == "007[1]"; }, 8000));
    std::string host = "Host: 127.0.0.1:" + std::to_string(peer.port) + "\r\n\r\n";
    const std::string body = "{  \"vReceiverId\": \"p-out5\",  \"vSourceId\": \"p-in9\"}\r\n";
    ASSERT_EQ(body.size(), 52u);
    auto change = [&](const char *method, const char *path) {
        return "rx " +
               hexed(std::string(method) + " " + path +
                     " HTTP/1.1\r\naccept: application/json\r\nContent-Type: "
                     "application/json\r\nContent-Length: 52\r\n" +
                     host + body) +
               "\n";
    };
    want("007[1]", "009[1]");
    ASSERT_TRUE(peer.wait_for(change("PUT", "/v-routers/vr-1/flows/f1/"), 1, 5000));
    EXPECT_TRUE(wait_until([&] { return carried(vid_, "005[1]") == "009[1]"; }, 2000));
    // Polls wait out the hold-off; then the flows read again find none.
    size_t mark = peer.mark();
    usleep(1500000);
    EXPECT_EQ(peer.count("rx " + hexed("GET /system"), mark), 0u);
    EXPECT_TRUE(said("request holdoff"));
    peer.say("clear");
    ASSERT_TRUE(peer.wait_for("rx " + hexed("GET /v-routers/vr-1/flows/ "), 2, 8000));
    usleep(200000);
    want("009[1]", "007[1]");
    const std::string post_body = "{  \"vReceiverId\": \"p-out5\",  \"vSourceId\": \"p-in7\"}\r\n";
    ASSERT_TRUE(peer.wait_for("rx " + hexed("POST /v-routers/vr-1/flows/ HTTP/1.1\r\naccept: "
                                            "application/json\r\nContent-Type: application/json\r\n"
                                            "Content-Length: 52\r\n" +
                                            host + post_body),
                              1, 5000));
    EXPECT_TRUE(
        peer.wait_for("rx " + hexed("GET /v-routers/vr-1/flows/f2/ HTTP/1.1\r\n"), 1, 3000));
    EXPECT_TRUE(wait_until([&] { return carried(vid_, "005[1]") == "007[1]"; }, 2000));
}

// A take without a wanted source, an event other than a request, or ports the server never
// named send nothing.
TEST_F(ScoreTakes, TakesThatCannotBeSaidSendNothing) {
    MEMIDX o5 = out("005[1]");
    FakePeer peer(ZEB_FAKE_SCORE, {}, peer_log("notake"));
    ASSERT_TRUE(peer.ready());
    EVS_SCORE *s = client(peer.port);
    ASSERT_NO_FATAL_FAILURE(read_ports(s));
    MEMIDX i7 = get_router_input_index(vid_, "007[1]", NT_SECONDARY);
    MEMIDX unknown = create_router_input(vid_, "011[1]", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    ASSERT_NE(i7, NULL_MEMIDX);
    size_t mark = peer.mark();
    evs_score_take_event(CTE_REQUEST, 0, vid_, o5, 0, nullptr, __FILE__, __LINE__);
    evs_score_take_event(CTE_START, 0, vid_, o5, 1, &i7, __FILE__, __LINE__);
    evs_score_take_event(CTE_REQUEST, 0, vid_, o5, 1, &unknown, __FILE__, __LINE__);
    EXPECT_TRUE(said("EVS take failed(2)"));
    usleep(200000);
    EXPECT_EQ(peer.count("rx ", mark), 0u);
    evs_score_take_event(CTE_RETRY, 0, vid_, o5, 1, &i7, __FILE__, __LINE__);
    EXPECT_TRUE(peer.wait_for("rx " + hexed("POST /v-routers/vr-1/flows/ "), 1, 2000, mark));
    // A reply that names no flow makes the full read due; a Location that would put other bytes
    // into a request is not followed.
    const char *const replies[] = {
        "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nLocation: /api/v-routers/vr-1/flows/f%0d "
        "x/\r\n\r\n",
    };
    for (const char *reply : replies) {
        SCOPED_TRACE(reply);
        peer.say("raw " + hexed(reply));
        usleep(50000);
        mark = peer.mark();
        s->request_state = EVS_RQS_POLL;
        clear_all_vrouter_flows_lookup(s); // so a POST, whose reply must name the flow
        evs_score_take_event(CTE_REQUEST, 0, vid_, o5, 1, &i7, __FILE__, __LINE__);
        usleep(200000);
        EXPECT_EQ(peer.count("rx ", mark), 1u); // the POST alone
        EXPECT_EQ(s->request_state, reply == replies[0] ? EVS_RQS_PENDING : EVS_RQS_POLL);
    }
    EXPECT_TRUE(said("reply without flow, full read due"));
    EXPECT_TRUE(said("not followed"));
    // With nothing sent no reply is waited for.
    tcplink_release(&s->link);
    int64_t start = now_ms();
    evs_score_take_event(CTE_REQUEST, 0, vid_, o5, 1, &i7, __FILE__, __LINE__);
    EXPECT_LT(now_ms() - start, 500);
    EXPECT_TRUE(said("EVS take failed(4)"));
}

// Output control checks a take's output and its wanted input, then hands them to the reader's
// take event. Meanwhile the output, or the input, is destroyed and a record of the same name made
// at its index: the reader's port tables find that record by index and name, so it would be taken
// as the one output control checked. Nothing goes to the server for it, the call warns once, and
// the reader's next take is sent as ever.
std::function<void()> churn;
void churned_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *file, int line) {
    if (churn) {
        std::function<void()> run = std::move(churn);
        churn = nullptr;
        run();
    }
    evs_score_take_event(event, lport, router, output, count, inputs, file, line);
}

TEST_F(ScoreTakes, ARecordMadeAgainUnderItsNameAtATakesIndexIsNotTaken) {
    MEMIDX o5 = out("005[1]");
    FakePeer peer(ZEB_FAKE_SCORE, {}, peer_log("takekept"));
    ASSERT_TRUE(peer.ready());
    EVS_SCORE *s = client(peer.port);
    ASSERT_NO_FATAL_FAILURE(read_ports(s));
    MEMIDX i7 = get_router_input_index(vid_, "007[1]", NT_SECONDARY);
    MEMIDX i9 = get_router_input_index(vid_, "009[1]", NT_SECONDARY);
    ASSERT_NE(i7, NULL_MEMIDX);
    ASSERT_NE(i9, NULL_MEMIDX);
    auto take_of = [](const char *source) {
        return hexed(std::string("{  \"vReceiverId\": \"p-out5\",  \"vSourceId\": \"") + source +
                     "\"}");
    };
    ASSERT_TRUE(router_control_setup("VID", "005[1]", "sv(*RE,ROC_TAKE)007[1]"));
    int shown = 0; // failure messages shown so far
    for (bool output : {true, false}) {
        SCOPED_TRACE(output ? "output made again" : "input made again");
        MEMIDX made = NULL_MEMIDX;
        churn = [&] {
            if (output) {
                router_output_destroy(vid_, o5);
                made = out("005[1]");
            } else {
                router_input_destroy(vid_, i7);
                made =
                    create_router_input(vid_, "007[1]", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
            }
        };
        size_t mark = peer.mark();
        forget_output();
        const std::string reported = std::string("009[1]") + '\0';
        DWORD result =
            router_control_output_update(0, vid_, router_output_kept(o5), 1, reported.data(),
                                         ROCC_NO_TIMER, -1, churned_take_event);
        ASSERT_EQ(made, output ? o5 : i7); // the pool handed the index on
        EXPECT_EQ(result, 0u);
        std::string warning = std::string("WARNING Router ") + (output ? "output " : "input ") +
                              std::to_string(made) + " not the record kept: deleted meanwhile";
        EXPECT_EQ(reports(), std::vector<std::string>{warning});

        // The reader's next take: what it sent before is in front of it.
        evs_score_take_event(CTE_REQUEST, 0, vid_, o5, 1, &i9, __FILE__, __LINE__);
        ASSERT_TRUE(peer.wait_for(take_of("p-in9"), 1, 5000, mark));
        EXPECT_EQ(peer.count(take_of("p-in7"), mark), 0u);
        // The control follows the output made again.
        if (output) {
            ASSERT_TRUE(router_control_setup("VID", "005[1]", "sv(*RE,ROC_TAKE)007[1]"));
        }
        // A failed case shows what it wrote, its failure messages with it, before the next
        // case forgets them.
        const int parts =
            ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        if (parts > shown) {
            shown = parts;
            fputs(RouterEnv::out().c_str(), stderr);
        }
    }
}

// ---- JSON steps ----

TEST_F(Score, JsonStepsFailWholeButKeepWhatEarlierItemsStored) {
    out("005[1]");
    Listener l;
    EVS_SCORE *s = client(l.port(), 65536, 4096);
    strcpy(s->vrouter_id, "vr-1");
    const std::string in7 = port_json("p-in7", "IN7", "VRouterPortSender");
    const std::string out5 = port_json("p-out5", "OUT5", "VRouterPortReceiver");
    struct Case {
        const char *what;
        EVS_OBJECT_TYPE type;
        std::string body;
        BOOL result;
        const char *input_of_p_in7; // the lookup afterwards, "" none
    };
    const Case cases[] = {
        {"ports without _items", GET_ALL_VROUTERS_PORTS, "{\"items\":[]}", FALSE, ""},
        {"not an object", GET_ALL_VROUTERS_PORTS, "[1,2]", FALSE, ""},
        {"port without portId", GET_ALL_VROUTERS_PORTS,
         "{\"_items\":[" + in7 + ",{\"id\":\"p-x\",\"_type\":\"VRouterPortSender\"}]}", FALSE,
         "007[1]"},
        {"trailing bytes", GET_ALL_VROUTERS_PORTS, "{\"_items\":[]} x", FALSE, "007[1]"},
        // Ports the reader cannot name or address are passed over, the others kept.
        {"unsafe and unnamed ids", GET_ALL_VROUTERS_PORTS,
         "{\"_items\":[" + port_json("p in9", "IN9", "VRouterPortSender") + "," +
             "{\"id\":\"p-c\",\"_type\":\"VRouterPortSender\",\"portId\":\"IN3\","
             "\"vRouterId\":\"vr-1\",\"levels\":{\"video\":{\"_items\":[]}},\"names\":[]}," +
             port_json("p-a", "IN", "VRouterPortSender") + "," +
             port_json("p-b", "X", "VRouterPortSender") + "," +
             port_json("p\\r\\nX-Evil: yes", "IN8", "VRouterPortSender") + "," + in7 + "," + out5 +
             "]}",
         TRUE, "007[1]"},
        // A flow without a source or to a destination the configuration leaves out is passed
        // over; the rest of the list is still applied.
        {"flows", GET_ALL_VROUTER_FLOWS,
         "{\"_items\":[{\"id\":\"f0\",\"vReceiverId\":\"p-out5\"},"
         "{\"id\":\"f9\",\"vReceiverId\":\"p-out9\",\"vSourceId\":\"p-in7\"},"
         "{\"id\":\"f1\",\"vReceiverId\":\"p-out5\",\"vSourceId\":\"p-in7\"}]}",
         TRUE, "007[1]"},
        {"flow without id", GET_ALL_VROUTER_FLOWS, "{\"_items\":[{\"vReceiverId\":\"p-out5\"}]}",
         FALSE, "007[1]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(apply(s, c.body, c.type), c.result);
        EVS_MEMIDX m = evs_score_io_of_port(s, "p-in7");
        std::string name;
        if (m.index != NULL_MEMIDX) {
            char text[IO_NAME_SIZE] = "";
            router_input_ident_name(m.index, text, sizeof text);
            name = text;
        }
        EXPECT_EQ(name, c.input_of_p_in7);
    }
    // An id's control bytes are shown escaped: no line of the log is the server's.
    std::string log = RouterEnv::out();
    EXPECT_NE(log.find("port id \"p\\x0d\\x0aX-Evil: yes\" refused"), std::string::npos) << log;
    EXPECT_EQ(log.find("\nX-Evil"), std::string::npos);
    EXPECT_TRUE(said("EVSS Error: process_all_vrouters_ports"));
    EXPECT_TRUE(said("S-Core[0] port id \"p in9\" refused"));
    EXPECT_TRUE(said("vReceiverId=p-out9 vSourceId=p-in7 NOT FOUND"));
    EXPECT_EQ(carried(vid_, "005[1]"), "007[1]");
    EXPECT_EQ(evs_score_io_of_port(s, "p-a").index, NULL_MEMIDX);
    EXPECT_EQ(evs_score_io_of_port(s, "p-c").index, NULL_MEMIDX);
    EXPECT_EQ(get_router_input_index(vid_, "003[1]", NT_SECONDARY), NULL_MEMIDX);
    // A body of more nodes than the pool holds fails without writing past it (the sanitizers
    // watch the pool's end).
    ASSERT_TRUE(evs_score_buffers_resize(s, 4096, 8));
    s->json_object_limit = 8;
    std::string small = "{\"timestamp\":\"t9\"}", big = "{\"_items\":[" + in7 + "]}";
    EXPECT_TRUE(apply(s, small, GET_THE_SYSTEM));
    EXPECT_FALSE(apply(s, big, GET_ALL_VROUTERS_PORTS));
    EXPECT_LE(s->pool_bytes_used, 8 * EVS_SCORE_NODE_BYTES + 64);
}

// A port's output deleted after the ports were read, a record of another name made in its place
// (taking its index) and the output made again: the next flows route the output of the port's
// name, never the record that took the index, and a take of that record names no port.
TEST_F(Score, APortsOutputMadeAgainIsRoutedAndItsOldIndexLeftAlone) {
    const MEMIDX old = out("005[1]");
    Listener l;
    EVS_SCORE *s = routed(l, ports_with());
    ASSERT_FALSE(HasFailure());
    router_output_destroy(vid_, old);
    ASSERT_EQ(out("TAKER"), old) << "the freed place is given out first";
    out("005[1]");
    ASSERT_TRUE(apply(s, FLOW_F1, GET_ALL_VROUTER_FLOWS));
    EXPECT_EQ(carried(vid_, "TAKER"), "");
    EXPECT_EQ(carried(vid_, "005[1]"), "007[1]");
    EXPECT_EQ(evs_score_port_of_io(s, MEMTYPE_OUTPUT, old), "");
    EXPECT_EQ(evs_score_port_of_io(s, MEMTYPE_OUTPUT,
                                   get_router_output_index(vid_, "005[1]", NT_SECONDARY)),
              "p-out5");
}

// The flows are kept by their output's index. The output deleted, a record of another name made
// at its index and the ports read again before the flows are: a take of that record posts a flow
// of its own and never changes the deleted output's.
TEST_F(Score, AFlowOfADeletedOutputIsNotTakenForTheRecordMadeAtItsIndex) {
    const MEMIDX old = out("005[1]");
    Listener l;
    const std::string ports = ports_with("," + port_json("p-out6", "OUT6", "VRouterPortReceiver"));
    EVS_SCORE *s = routed(l, ports);
    ASSERT_FALSE(HasFailure());
    router_output_destroy(vid_, old);
    ASSERT_EQ(out("006[1]"), old) << "the freed place is given out first";
    ASSERT_TRUE(apply(s, ports, GET_ALL_VROUTERS_PORTS));
    ASSERT_EQ(evs_score_port_of_io(s, MEMTYPE_OUTPUT, old), "p-out6");

    // The server reads the take whole, then answers it.
    const std::string body = "{  \"vReceiverId\": \"p-out6\",  \"vSourceId\": \"p-in7\"}\r\n";
    std::string got;
    int fd = -1;
    std::thread server([&] {
        fd = l.accept_one(10000);
        if (fd < 0)
            return;
        wait_until(
            [&] {
                got += read_n(fd, 4096, 20);
                return got.find(body) != std::string::npos;
            },
            10000);
        const std::string created = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
        send(fd, created.data(), created.size(), MSG_NOSIGNAL);
    });
    MEMIDX i7 = get_router_input_index(vid_, "007[1]", NT_SECONDARY);
    evs_score_request_take(s, old, i7, 1000);
    server.join();
    EXPECT_EQ(got.rfind("POST /v-routers/vr-1/flows/ HTTP/1.1\r\n", 0), 0u) << got;
    EXPECT_NE(got.find(body), std::string::npos) << got;
    if (fd >= 0)
        close(fd);
}

// Two timestamps are the same only when they are whole, however long.
TEST_F(Score, TimestampsCompareWhole) {
    Listener l;
    EVS_SCORE *s = client(l.port());
    const std::string a = std::string(80, 'a'), b = std::string(80, 'a') + "b";
    struct Step {
        std::string timestamp;
        BOOL changed;
    };
    const Step steps[] = {{"t1", TRUE}, {"t1", FALSE}, {a, TRUE}, {a, FALSE},
                          {b, TRUE},    {a, TRUE},     {"", TRUE}};
    for (const Step &st : steps) {
        EXPECT_EQ(apply(s, "{\"timestamp\":\"" + st.timestamp + "\"}", GET_THE_SYSTEM), st.changed)
            << st.timestamp;
    }
}

// ---- Slots and options ----

TEST_F(Score, OptionsSizesAndLevels) {
    EVS_SCORE *s = client(1);
    struct Case {
        const char *value;
        DWORD size;
        const char *log;
    };
    const Case cases[] = {
        {"1000000", EVS_SCORE_MAX_RX, nullptr},
        {"5000000", 8388608, "S-core RX buffer size adjusted to 8388608,800000"},
        {"200000000", 8388608, "attempted value=200000000"},
        {"3000000000", 8388608, "S-Core interface RX buffer size out of range"},
        {"-5", 8388608, "attempted value=-5"},
    };
    s->rx_buffer_size = EVS_SCORE_MAX_RX;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        set_variable(0xFFFF, VARTYPE_PUBLIC, "RxBufSize_VID", c.value);
        evs_score_option_check(s);
        EXPECT_EQ(s->rx_buffer_size, c.size);
        if (c.log) {
            EXPECT_TRUE(said(c.log));
        }
    }
    // Read again before every request, a refused value is warned of once.
    forget_output();
    evs_score_option_check(s);
    EXPECT_FALSE(said("out of range"));
    ASSERT_TRUE(evs_score_buffers_check(s));
    EXPECT_EQ(s->rx_buffer_held, 8388608u);
    for (auto [value, interval] : {std::pair{"20", 50}, {"5000", 1000}, {"300", 300}}) {
        set_variable(0xFFFF, VARTYPE_PUBLIC, "S-CoreRequestTime", value);
        evs_score_option_check(s);
        EXPECT_EQ(s->request_interval, interval) << value;
    }
    EXPECT_TRUE(said("S-core request interval is now 1000 mS"));
    struct Level {
        const char *name;
        const char *warning;
    };
    for (const Level &lv : {Level{"001[9]", "level out of range"}, Level{"002[0]", "null level"},
                            Level{"003[2]", nullptr}, Level{"004[x]", nullptr}}) {
        MEMIDX o = out(lv.name);
        forget_output();
        evs_score_level_register(s, o, FALSE);
        if (lv.warning) {
            EXPECT_TRUE(said(lv.warning)) << lv.name;
        }
    }
    EXPECT_EQ(s->level_put, 1);
    EXPECT_EQ(s->level_list[0], 2);
}

TEST_F(Score, FormatsGiveThePortsAndASecondSetupKeepsThem) {
    struct Case {
        const char *format;
        DWORD main, backup;
    };
    for (const Case &c : {Case{":6000", 6000, 5000}, Case{":6000:6001", 6000, 6001},
                          Case{"none", 5000, 5000}, Case{"", 5000, 5000}}) {
        SCOPED_TRACE(c.format);
        ASSERT_TRUE(evs_score_setup(0, 0, 0, 0, 0, c.format, RM_EVS_SCORE, vid_, TRUE));
        EVS_SCORE *s = evs_score_slot_of(vid_);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->link.ip_port[0], c.main);
        EXPECT_EQ(s->link.ip_port[1], c.backup);
        EXPECT_STREQ(s->router_name, "VID");
        ASSERT_TRUE(evs_score_setup(0, 0, 0, 0, 0, ":7000:7001", RM_EVS_SCORE, vid_, TRUE));
        EXPECT_EQ(s->link.ip_port[0], c.main);
        evs_score_remove(0, vid_, TRUE);
        EXPECT_EQ(evs_score_slot_of(vid_), nullptr);
    }
}

// A second setup with other addresses drops both connections and opens new ones; removal ends
// the task and closes them, also while the server does not answer.
TEST_F(Score, NewAddressesReconnectAndRemovalCloses) {
    Listener l;
    std::string format = ":" + std::to_string(l.port());
    ASSERT_TRUE(evs_score_setup(0, 0, 0x7F000001, 0, 0, format.c_str(), RM_EVS_SCORE, vid_,
                                TRUE)); // no main address: the backup becomes the main
    int first = l.accept_one(8000);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(
        evs_score_setup(0, 0x7F000001, 0x7F000001, 0, 0, format.c_str(), RM_EVS_SCORE, vid_, TRUE));
    EXPECT_TRUE(peer_closed(first, 5000));
    int second = l.accept_one(5000);
    ASSERT_GE(second, 0);
    EXPECT_FALSE(l.pending(300)); // one handle for a backup equal to the main
    evs_score_remove(0, vid_, TRUE);
    EXPECT_TRUE(peer_closed(second, 3000));
    EXPECT_EQ(evs_score_ctrl[0].task_no, NULL_TASK);
    EXPECT_EQ(evs_score_slot_of(vid_), nullptr);
    close(first);
    close(second);
    // A server that refuses every connection does not hold the removal up.
    int closed_port = free_port();
    std::string nowhere = ":" + std::to_string(closed_port);
    ASSERT_TRUE(evs_score_setup(0, 0x7F000001, 0, 0, 0, nowhere.c_str(), RM_EVS_SCORE, vid_, TRUE));
    usleep(1500000);
    int64_t start = now_ms();
    evs_score_remove(0, vid_, TRUE);
    EXPECT_LT(now_ms() - start, 3000);
    EXPECT_EQ(evs_score_slot_of(vid_), nullptr);
}

TEST_F(Score, FifthRouterIsRefusedAndTheFourWorkOn) {
    std::vector<MEMIDX> routers = {vid_};
    for (const char *name : {"SC2", "SC3", "SC4", "SC5"})
        routers.push_back(make_router(name));
    for (MEMIDX r : routers)
        ASSERT_TRUE(evs_score_setup(0, 0, 0, 0, 0, "", RM_EVS_SCORE, r, TRUE));
    EXPECT_TRUE(said("evs_score: no slot free for router SC5"));
    for (size_t i = 0; i < 4; i++) {
        EVS_SCORE *s = evs_score_slot_of(routers[i]);
        ASSERT_NE(s, nullptr) << i;
        EXPECT_EQ(s->link.port, i);
    }
    EXPECT_EQ(evs_score_slot_of(routers[4]), nullptr);
    evs_score_take_event(CTE_REQUEST, 0, routers[4], 0, 0, nullptr, __FILE__, __LINE__);
    EXPECT_TRUE(said("evs_score take for a router without a slot"));
    for (size_t i = 0; i < 4; i++)
        evs_score_remove(0, routers[i], TRUE);
}

// A standby unit sends nothing; made active again it polls at the start-up pace.
TEST_F(Score, StandbySendsNothingUntilActiveAgain) {
    out("005[1]");
    FakePeer peer(ZEB_FAKE_SCORE, {}, peer_log("standby"));
    ASSERT_TRUE(peer.ready());
    setup_on(peer);
    ASSERT_TRUE(wait_until([&] { return carried(vid_, "005[1]") == "007[1]"; }, 8000));
    xover_make(FALSE);
    usleep(300000); // one pass
    size_t mark = peer.mark();
    usleep(800000);
    EXPECT_EQ(peer.count("rx ", mark), 0u);
    xover_make(TRUE);
    mark = peer.mark();
    EXPECT_TRUE(peer.wait_for("rx " + hexed("GET /system "), 10, 2000, mark));
}

} // namespace

namespace {

// A full read that keeps failing (no v-router of the router's name) is tried again after 1 s,
// then 2 s, not every millisecond.
TEST_F(Score, FailedFullReadsBackOff) {
    FakePeer peer(ZEB_FAKE_SCORE, {}, peer_log("backoff"));
    ASSERT_TRUE(peer.ready());
    const std::string none = "{\"_items\":[{\"id\":\"vr-9\",\"name\":\"OTHER\"}]}";
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(none.size()) + "\r\n\r\n" + none;
    peer.say("raw " + hexed(ok_body));
    for (int i = 0; i < 4; i++)
        peer.say("raw " + hexed(answer));
    usleep(100000);
    setup_on(peer);
    const std::string vrouters = "rx " + hexed("GET /v-routers HTTP/1.1");
    ASSERT_TRUE(peer.wait_for(vrouters, 1, 8000));
    int64_t first = now_ms();
    ASSERT_TRUE(peer.wait_for(vrouters, 3, 6000));
    int64_t third = now_ms() - first;
    EXPECT_GE(third, 2700);
    EXPECT_LE(third, 4500);
    EXPECT_TRUE(said("EVS S-core uuid not found for router index"));
    EXPECT_TRUE(said("full read again in 2000 ms"));
}

} // namespace
