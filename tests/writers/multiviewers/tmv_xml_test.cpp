// Layout control over HTTP without the network: the request texts, answer judging, the names
// a device's text selects, the element search order and discovery over a set of documents
// served from memory, with what it publishes.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "router/router_env.h"
#include "writers/multiviewers/tmv.h"

using namespace zeb_test;

namespace {

class TmvXml : public RouterEnv {};

TEST_F(TmvXml, RequestsAreExact) {
    char out[TMV_POST_SIZE + 64];
    WORD n = tmv_get_request_format("http://127.0.0.1:8080/multiviewer", out, sizeof out);
    EXPECT_EQ(std::string(out, n), "GET http://127.0.0.1:8080/multiviewer HTTP/1.1\r\n\r\n");
    WORD length = 0;
    ASSERT_EQ(tmv_post_request_format("http://h/mon/1", "9", out, sizeof out, &length), 0u);
    EXPECT_EQ(std::string(out, length), "POST http://h/mon/1 HTTP/1.1\r\nContent-Length: 14\r\n"
                                        "Content-Type: application/xml\r\n\r\nActiveLayout=9");
    // A request of 512 characters or more is not formed.
    std::string uri = "http://h/" + std::string(420, 'p');
    EXPECT_EQ(tmv_post_request_format(uri.c_str(), "9", out, sizeof out, &length), COMERR_BUFFER);
    // A uri or uid that would change the request line is refused.
    for (const char *bad : {"http://h/a b", "http://h/a\r\nX: y", "http://h/\x01", ""}) {
        EXPECT_EQ(tmv_post_request_format(bad, "9", out, sizeof out, &length), COMERR_GENERAL);
        EXPECT_EQ(tmv_get_request_format(bad, out, sizeof out), 0);
    }
    EXPECT_EQ(tmv_post_request_format("http://h/m", "9\r\n", out, sizeof out, &length),
              COMERR_GENERAL);
}

TEST_F(TmvXml, AnswersAreJudgedByTheirStatusLine) {
    struct Case {
        const char *answer;
        bool ok;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n<multiviewer/>", true},
        {"HTTP/1.1 404 Not Found\r\n\r\n", false},
        {"HTTP/1.0 500 Oops\r\n\r\n<x/>", false},
        {"<multiviewer/>", true}, // no status line: taken whole
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(tmv_answer_ok(c.answer, strlen(c.answer)) == TRUE, c.ok);
    }
    size_t start = 0;
    const char *text = "<a><time_stamp>2026-12-19T10:00:00.123456</time_stamp></a>";
    EXPECT_EQ(tmvctrl_get_timestamp(text, &start), TIMESTAMP_SIZE);
    EXPECT_EQ(std::string(text + start, 4), "2026");
    EXPECT_EQ(tmvctrl_get_timestamp("<a/>", &start), 0);
}

// An answer ends where its Content-Length says; one without that frame ends where the line
// falls silent, as does one whose frame cannot be trusted.
TEST_F(TmvXml, AnswersAreFramedByTheirContentLength) {
    const size_t unframed = TMV_ANSWER_UNFRAMED;
    const std::string too_long =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(TMV_ANSWER_MAX + 1) + "\r\n\r\n";
    const std::string huge = "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n";
    struct Case {
        std::string text;
        size_t length;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n<a/>", 42},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n<a/>HTTP/1.1 200", 42}, // the next
        {"HTTP/1.1 200 OK\r\ncontent-length:0\r\n\r\n", 37},
        {"HTTP/1.1 200 OK\nContent-Length: 2\n\nab", 37},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n<a", 42}, // body still to come
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n", 0},        // head still to come
        {"HTT", 0},
        {"", 0},
        {too_long, too_long.size() + TMV_ANSWER_MAX + 1},
        {huge, huge.size() + TMV_ANSWER_MAX + 1},
        {"HTTP/1.1 200 OK\r\n\r\n<a/>", unframed},
        {"<multiviewer/>", unframed},
        {"HTTX/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", unframed},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n", unframed},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4x\r\n\r\n", unframed},
        {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", unframed},
        {"HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n", unframed},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\n", unframed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tmv_answer_length(c.text.data(), c.text.size()), c.length);
    }
}

TEST_F(TmvXml, DeviceTextsSelectAMonitorAndLayout) {
    char variable[64], entry[128];
    ASSERT_TRUE(tmvctrl_layout_names("TMVCTRL~", "MONITOR2=Quad", variable, sizeof variable, entry,
                                     sizeof entry));
    EXPECT_STREQ(variable, "TMVCTRL~::MONITOR2-URI");
    EXPECT_STREQ(entry, "TMVCTRL~::MONITOR2:Quad");
    EXPECT_FALSE(
        tmvctrl_layout_names("TMVCTRL~", "CAM9", variable, sizeof variable, entry, sizeof entry));
    // A name the variable service would cut was never published.
    EXPECT_FALSE(tmvctrl_layout_names("TMVCTRL~", "MONITOR1234567890=X", variable, sizeof variable,
                                      entry, sizeof entry));
}

TEST_F(TmvXml, SearchFollowsTheMultiviewersOrder) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<r><a><link/></a><b><layouts><link/></layouts></b>"
                                "<a><x/></a><c/></r>"));
    pugi::xml_node r = doc.document_element();
    // Descending into the first <a> leaves <b> for the climb from its child: the next <a>.
    pugi::xml_node c = tmvctrl_find(r, "c", nullptr);
    EXPECT_FALSE(c); // the sideways step of the first <a> is never taken
    EXPECT_EQ(tmvctrl_find(r, "x", nullptr).parent(), r.last_child().previous_sibling());
    // A stop element is neither entered nor passed.
    pugi::xml_node layouts = r.child("b").child("layouts");
    EXPECT_EQ(tmvctrl_find(layouts, "link", "layouts"), pugi::xml_node());
    EXPECT_EQ(tmvctrl_find(r, "link", "layouts"), r.child("a").child("link"));
}

// A multiviewer's documents by URI, and what discovery published.
struct TmvServed {
    std::map<std::string, std::string> documents;
    std::string check_answer;
    COMERR check_result = 0;
    std::vector<std::string> gets;
    std::map<std::string, std::string> variables;
    std::map<std::string, std::string> layouts;
    TMV_FETCH fetch = {this, get, check, monitor, layout};
    TMV_MONITORS tmv = {};

    TmvServed() {
        strcpy(tmv.port_name, "TMVCTRL~");
        strcpy(tmv.ip, "127.0.0.1:8080");
        tmvctrl_xmlinit(&tmv);
    }
    ~TmvServed() { tmvctrl_clear_ez(&tmv); }
    static BOOL get(void *self, const char *uri, std::string *answer) {
        auto *s = static_cast<TmvServed *>(self);
        s->gets.push_back(uri);
        auto it = s->documents.find(uri);
        *answer = it == s->documents.end() ? "HTTP/1.1 404 Not Found\r\n\r\n"
                                           : "HTTP/1.1 200 OK\r\n\r\n" + it->second;
        return TRUE;
    }
    static COMERR check(void *self, std::string *answer) {
        auto *s = static_cast<TmvServed *>(self);
        *answer = s->check_answer;
        return s->check_result;
    }
    static void monitor(void *self, WORD n, const char *path, const char *uri) {
        auto *s = static_cast<TmvServed *>(self);
        std::string base = "TMVCTRL~::MONITOR" + std::to_string(n);
        s->variables[base + "-PTH"] = path;
        s->variables[base + "-URI"] = uri;
    }
    static void layout(void *self, WORD n, WORD k, const char *name, const char *uid) {
        auto *s = static_cast<TmvServed *>(self);
        std::string base = "TMVCTRL~::MONITOR" + std::to_string(n);
        s->layouts[base + ":" + name] = uid;
        s->variables[base + "-LT" + std::to_string(k)] = name;
    }
    void run(int steps) {
        for (int i = 0; i < steps; ++i)
            tmvctrl_xmlupdate(&tmv, &fetch, 250);
    }
};

std::string tmv_layouts(const std::string &monitor, std::vector<std::pair<int, std::string>> l,
                        bool with_uid = true) {
    std::string s = "<layouts><path>/walls/1/monitors/" + monitor + "</path>";
    for (auto &[uid, name] : l) {
        s += "<info>";
        if (with_uid)
            s += "<uid>" + std::to_string(uid) + "</uid>";
        s += "<active>False</active><link uri=\"http://127.0.0.1:8080/mv/monitors/" + monitor +
             "/layout/" + std::to_string(uid) + "\">" + name + "</link></info>";
    }
    return s + "</layouts>";
}

std::string tmv_root(const char *stamp = "2026-12-19 10:00") {
    return std::string("<multiviewer><path>/</path><info><time_stamp>") + stamp +
           "</time_stamp><link uri=\"http://127.0.0.1:8080/mv/configuration\">configuration"
           "</link></info></multiviewer>";
}

TEST_F(TmvXml, DiscoveryPublishesMonitorsAndLayouts) {
    TmvServed mv;
    mv.documents["http://127.0.0.1:8080/multiviewer"] = tmv_root();
    mv.documents["http://127.0.0.1:8080/mv/configuration"] =
        "<configuration><path>/configuration</path><info><monitors><path>m</path><info>"
        "<active_layout_name>CAM7</active_layout_name>" +
        tmv_layouts("1", {{7, "CAM7"}, {9, "CAM9"}}) + "</info></monitors></info></configuration>";
    mv.run(1);
    EXPECT_EQ(mv.tmv.state, TVM_STATE::LOCATE);
    EXPECT_STREQ(mv.tmv.time_stamp, "2026-12-19 10:00");
    mv.run(2);
    EXPECT_EQ(mv.tmv.state, TVM_STATE::IDLE);
    EXPECT_EQ(mv.variables["TMVCTRL~::MONITOR1-URI"], "http://127.0.0.1:8080/mv/monitors/1");
    EXPECT_EQ(mv.variables["TMVCTRL~::MONITOR1-PTH"], "/walls/1/monitors/1");
    EXPECT_EQ(mv.variables["TMVCTRL~::MONITOR1-LT1"], "CAM7");
    EXPECT_EQ(mv.variables["TMVCTRL~::MONITOR1-LT2"], "CAM9");
    EXPECT_EQ(mv.layouts["TMVCTRL~::MONITOR1:CAM7"], "7");
    EXPECT_EQ(mv.layouts["TMVCTRL~::MONITOR1:CAM9"], "9");
    EXPECT_EQ(mv.tmv.xml, nullptr);

    // The check every 30 s: the same time stamp stays, a changed one starts again.
    mv.check_answer = "HTTP/1.1 200 OK\r\n\r\n" + tmv_root();
    mv.run(120);
    EXPECT_EQ(mv.tmv.state, TVM_STATE::IDLE);
    mv.check_answer = "HTTP/1.1 200 OK\r\n\r\n" + tmv_root("2026-12-19 11:00");
    mv.documents["http://127.0.0.1:8080/multiviewer"] = tmv_root("2026-12-19 11:00");
    mv.run(120);
    EXPECT_EQ(mv.tmv.state, TVM_STATE::START);
    mv.run(1);
    EXPECT_STREQ(mv.tmv.time_stamp, "2026-12-19 11:00");
    // A failed check starts again too.
    mv.run(2);
    ASSERT_EQ(mv.tmv.state, TVM_STATE::IDLE);
    mv.check_result = COMERR_HOSTNOTFOUND;
    mv.run(120);
    EXPECT_EQ(mv.tmv.state, TVM_STATE::START);
}

TEST_F(TmvXml, ManyListsAndListsThatCannotBePublished) {
    TmvServed mv;
    std::string lists;
    lists += tmv_layouts("0", {{1, "NOUID"}}, false); // its URI entry has no uid
    for (int m = 1; m <= 33; ++m)
        lists += tmv_layouts(std::to_string(m), {{m, "L" + std::to_string(m)}});
    mv.documents["http://127.0.0.1:8080/multiviewer"] =
        "<multiviewer><info><time_stamp>t</time_stamp><monitors>" + lists +
        "</monitors></info></multiviewer>";
    mv.run(2);
    EXPECT_EQ(mv.tmv.state, TVM_STATE::IDLE);
    EXPECT_EQ(mv.tmv.n, TMV_MONITORS_MAX);
    EXPECT_EQ(mv.variables["TMVCTRL~::MONITOR1-URI"], "http://127.0.0.1:8080/mv/monitors/1");
    EXPECT_EQ(mv.variables["TMVCTRL~::MONITOR3-LT1"], "L3");
    EXPECT_EQ(mv.variables["TMVCTRL~::MONITOR32-LT1"], "L32");
    EXPECT_EQ(mv.variables.count("TMVCTRL~::MONITOR33-URI"), 0u);
    EXPECT_EQ(mv.layouts.count("TMVCTRL~::MONITOR0:NOUID"), 0u);
    for (auto &[name, uid] : mv.layouts)
        EXPECT_EQ(name.find("NOUID"), std::string::npos) << name;
}

TEST_F(TmvXml, HostileDocuments) {
    // A root that links to itself: discovery gives up after its link budget, never hangs.
    TmvServed cycle;
    cycle.documents["http://127.0.0.1:8080/multiviewer"] =
        "<multiviewer><info><link uri=\"http://127.0.0.1:8080/multiviewer\">x</link></info>"
        "</multiviewer>";
    cycle.run(TMV_LINKS_MAX + 2);
    EXPECT_EQ(cycle.tmv.state, TVM_STATE::START);

    // Unsafe link URIs are not fetched; a long URI skips its monitor; a 404 fails the GET.
    TmvServed mv;
    std::string long_uri = "http://127.0.0.1:8080/" + std::string(130, 'u');
    mv.documents["http://127.0.0.1:8080/multiviewer"] =
        "<multiviewer><layouts><path>p</path><info><uid>1</uid><link uri=\"" + long_uri +
        "/layout/1\">A</link></info></layouts><layouts><path>q</path><info><uid>2 3</uid><link "
        "uri=\"http://h/m/layout/2\">B</link></info></layouts>" +
        tmv_layouts("5", {{5, "C"}}) + "</multiviewer>";
    mv.run(2);
    EXPECT_EQ(mv.tmv.state, TVM_STATE::IDLE);
    EXPECT_EQ(mv.variables["TMVCTRL~::MONITOR1-URI"], "http://h/m");
    EXPECT_EQ(mv.layouts.count("TMVCTRL~::MONITOR1:B"), 0u); // its uid holds a space
    EXPECT_EQ(mv.variables["TMVCTRL~::MONITOR2-URI"], "http://127.0.0.1:8080/mv/monitors/5");

    TmvServed missing;
    missing.run(3);
    EXPECT_EQ(missing.tmv.state, TVM_STATE::START);
    EXPECT_EQ(missing.gets.size(), 3u);
}

} // namespace
