// The "HT" pages, the debug history and terminal page the screen fills, and the web keyboard:
// requests go through the dispatcher on slots opened by hand and the replies are taken from
// the transmit function; one case follows the debug log over a real websocket connection.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/folders.h"
#include "log/keys.h"
#include "log/screen.h"
#include "port/win32.h"
#include "web/api/wapi_debug.h"
#include "web/api/wapi_dispatch.h"
#include "web/websocket_env.h"

using namespace zeb_test;

namespace {

const std::string Z(1, '\0');

std::mutex sent_lock;
std::vector<std::pair<WORD, std::string>> sent_messages;

COMERR take_message(WORD slot, const BYTE *message, WORD length, WORD, BOOL, int) {
    std::lock_guard<std::mutex> hold(sent_lock);
    sent_messages.emplace_back(slot, std::string(reinterpret_cast<const char *>(message), length));
    return COMERR_OK;
}

std::vector<std::string> sent(WORD slot = 0) {
    std::lock_guard<std::mutex> hold(sent_lock);
    std::vector<std::string> v;
    for (const auto &m : sent_messages)
        if (m.first == slot)
            v.push_back(m.second);
    return v;
}

void sent_clear() {
    std::lock_guard<std::mutex> hold(sent_lock);
    sent_messages.clear();
}

// The header of the page messages the websocket task sends on its own.
const std::string TASK_HEAD = std::string("WE\0"
                                          "00\0"
                                          "HT",
                                          8) +
                              Z + "ZEBDBGH" + Z;

std::string page_head(const std::string &user, const std::string &page) {
    return std::string("WE\0"
                       "00\0"
                       "HT",
                       8) +
           user + Z + page + Z;
}

// Letter and content of one page message (header, NUL and end mark taken off).
struct page_part {
    char letter;
    std::string content;
};
page_part part_of(const std::string &message, const std::string &head) {
    EXPECT_EQ(message.compare(0, head.size(), head), 0) << message;
    EXPECT_GE(message.size(), head.size() + 3);
    EXPECT_EQ(message.substr(message.size() - 2), Z + "\x03");
    return {message[head.size()],
            message.substr(head.size() + 1, message.size() - head.size() - 3)};
}

void screen_out(const std::string &text, PAGETYPE page = STDOUT_PAGE) {
    for (char c : text)
        wapi_debug_buffer_put(static_cast<unsigned char>(c), page);
}

// "\nline 00000 ....." lines of 40 bytes with the leading newline.
std::string log_lines(int first, int count) {
    std::string s;
    char line[48];
    for (int i = first; i < first + count; i++) {
        snprintf(line, sizeof line, "\nline %05d %28s", i, "abcdefghijklmnopqrstuvwxyz");
        s += line;
    }
    return s;
}

class WapiDebug : public WsEnv {
protected:
    void SetUp() override {
        WsEnv::SetUp();
        wapi_dbgh_init();
        sent_clear();
        wapi_install(take_message);
        make_user("op", 2, "User");
        open_slot(0, "Admin.0123456789abcdef");
        open_slot(1, "op.fedcba9876543210");
        open_slot(2, "Admin.svc", true);
    }
    static WORD receive(const std::string &request, WORD slot = 0) {
        return wapi_event_receive(slot, reinterpret_cast<const BYTE *>(request.data()),
                                  static_cast<WORD>(request.size()), TRUE);
    }
    static void page(const char *name, WORD slot = 0, const char *user = "Admin") {
        std::string r = "HT" + std::string(user) + Z + name + Z;
        EXPECT_EQ(receive(r, slot), r.size());
    }
    // The content of every page message after the first, joined; the debug log page's title
    // taken off the first.
    static std::string log_content(const std::vector<std::string> &messages) {
        std::string all;
        const std::string title = "<center style='background:#373746;color:orange;font:normal "
                                  "bold 73% Courier;'><pre>ZEB Diagnostic Log</pre></center>";
        for (size_t i = 1; i < messages.size(); i++) {
            page_part p = part_of(messages[i], page_head("Admin", "ZEBDBGH"));
            EXPECT_EQ(p.letter, i == 1 ? 'S' : 'C');
            if (i == 1) {
                EXPECT_EQ(p.content.compare(0, title.size(), title), 0);
                p.content.erase(0, title.size());
            }
            EXPECT_LE(messages[i].size(), 1010u);
            all += p.content;
        }
        return all;
    }
    static std::string dbc(const std::string &code_and_param, WORD slot = 0,
                           const char *user = "Admin") {
        std::string r = "DBC" + std::string(user) + Z + code_and_param + "\x03";
        return output_of([&] { EXPECT_EQ(receive(r, slot), r.size()); });
    }
    static std::vector<int> keys_waiting() {
        std::vector<int> k;
        while (lr_kbhit())
            k.push_back(lr_getch());
        return k;
    }
};

} // namespace

TEST_F(WapiDebug, ResourceSizes) {
    const struct {
        uint64_t value;
        const char *text;
    } cases[] = {
        {1234, "001,234 Bytes (1 KB)"},
        {999, "999 (Bytes)"},
        {1000, "1000 (Bytes)"},
        {1500, "001,500 Bytes (2 KB)"},
        {1000000, "1,000,000 Bytes (1 MB)"},
        {1499999, "1,499,999 Bytes (1 MB)"},
        {25769803776ull, "25,769,803,776 Bytes (25770 MB)"},
        {999999999ull, "999,999,999 Bytes (1000 MB)"},
        {1000000000ull, "1,000,000,000 Bytes (1000 MB)"},
    };
    for (const auto &c : cases) {
        char text[64];
        int n = wapi_data_resource_print(text, sizeof text, c.value);
        EXPECT_EQ(std::string(text), c.text);
        EXPECT_EQ(n, static_cast<int>(strlen(c.text)));
    }
}

TEST_F(WapiDebug, InformationAndFirmwarePagesForAnyUser) {
    std::string out = output_of([] {
        page("ZEREDUR", 1, "op");
        page("ZEBFRM", 1, "op");
        page("OTHER", 1, "op");
    });
    std::vector<std::string> m = sent(1);
    ASSERT_EQ(m.size(), 14u) << out;
    std::string letters, all;
    for (size_t i = 0; i < m.size(); i++) {
        page_part p = part_of(m[i], page_head("op", i < 12 ? "ZEREDUR" : "ZEBFRM"));
        letters += p.letter;
        all += p.content;
        EXPECT_LE(m[i].size(), static_cast<size_t>(WEBSOCKET_PAYLOAD_MAX));
    }
    EXPECT_EQ(letters, "TSCCCCCCCCCLSL");
    EXPECT_EQ(part_of(m[0], page_head("op", "ZEREDUR")).content, " ");
    EXPECT_EQ(part_of(m[1], page_head("op", "ZEREDUR")).content,
              "<br /><table id='tabzebinfo' class='zebt1'><caption>ZEB Information</caption><tbody "
              "class='zebb1'>");
    for (const char *piece :
         {"<td id='zebmodel' class='zebc2'>ZEB8800</td>", "<td>RAM space</td>",
          "<td>Disk space</td>", "<td id='zebnet4ip'  class='zebc2'>", " Bytes (",
          ">DEBUG.TXT</a>&nbsp&nbsp&nbsp<a", "href='/home/ZEBLOG/debug.txt?_se=fedcba9876543210'",
          "href='/ZEBARG.TXT?_se=fedcba9876543210'",
          "href='/home/ZEBLOG/zebcoredump.log?_se=fedcba9876543210'",
          "<caption><h3>Firmware Update</h3></caption>",
          "readonly/></td></tr><tr class='zebtr2'><td>&nbsp</td></tr></table>"})
        EXPECT_NE(all.find(piece), std::string::npos) << piece;
    // The links name the unit's own folders, not where a test root puts them, and no address
    // the unit does not have: without one they stay on the page's server, and the upload
    // server, on a port of its own, has no link.
    EXPECT_EQ(all.find("zebtest"), std::string::npos);
    EXPECT_EQ(all.find("255.255.255.255"), std::string::npos);
    EXPECT_EQ(all.find("UPLOAD SERVER"), std::string::npos);
    // Totals in bytes, whatever their size: memory beyond 32 bits, disk clusters times their
    // size.
    auto total_shown = [](uint64_t bytes) {
        char text[64];
        wapi_data_resource_print(text, sizeof text, bytes);
        return std::string("<td class='zebc2'>") + text + "</td>";
    };
    struct statvfs fs = {};
    ASSERT_EQ(statvfs(fileuser_cfg_path, &fs), 0);
    uint64_t page_size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    EXPECT_NE(all.find("<td>RAM space</td>" +
                       total_shown(static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * page_size)),
              std::string::npos);
    EXPECT_NE(all.find("<td>Disk space</td>" +
                       total_shown(static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize)),
              std::string::npos);
}

TEST_F(WapiDebug, DebugLogPageIsForAdministratorsOnly) {
    std::string out = output_of([] {
        page("ZEBDBGH", 1, "op");
        page("ZEBDBGH", 2, "Admin"); // the service id carries no user's rights
    });
    EXPECT_TRUE(sent(1).empty());
    EXPECT_TRUE(sent(2).empty());
    EXPECT_FALSE(websocket_dbgh_status(1));
    EXPECT_FALSE(websocket_dbgh_status(2));
    EXPECT_NE(out.find("Web: debug log page from op refused: administrator only"),
              std::string::npos);

    // With an empty history only the style of the log area goes out.
    page("ZEBDBGH");
    std::vector<std::string> m = sent(0);
    ASSERT_EQ(m.size(), 1u);
    page_part p = part_of(m[0], page_head("Admin", "ZEBDBGH"));
    EXPECT_EQ(p.letter, 'T');
    EXPECT_EQ(p.content, "{ \"background\": \"black\", \"color\": \"white\", \"font\": \"normal "
                         "73% Courier\", \"textAlign\": \"left\" }");
    EXPECT_TRUE(websocket_dbgh_status(0));
    EXPECT_EQ(websocket_getptr(0), 0);
}

TEST_F(WapiDebug, LogTextGoesOutAsTextNeverAsMarkup) {
    const std::string hostile = "WS: Validation Error!: <svg/onload=alert(1)> & \"q\" 'a'";
    const std::string shown =
        "WS: Validation Error!: &lt;svg/onload=alert(1)&gt; &amp; &quot;q&quot; &#39;a&#39;";
    screen_out("\n" + hostile + "\n");
    page("ZEBDBGH");
    EXPECT_EQ(log_content(sent(0)), "\n" + shown + "\n");
    // New lines, a line long enough to be cut (cut whole references only), and the terminal
    // page and its overflow.
    sent_clear();
    screen_out(hostile + "\n" + std::string(1200, '<') + "\n");
    EXPECT_TRUE(wapi_zebdbgh_send(0));
    EXPECT_TRUE(wapi_zebdbgh_send(0));
    std::string a = TASK_HEAD + "A";
    std::vector<std::string> m = sent(0);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], a + shown + Z + "\x03" + Z + "\x03");
    EXPECT_LE(m[1].size(), 1008u + 2);
    EXPECT_EQ(m[1].find('<'), std::string::npos);
    EXPECT_EQ(m[1].substr(m[1].size() - 8), "&lt;" + Z + "\x03" + Z + "\x03");
    const PAGETYPE debug_page = 3;
    screen_out("\n\x1b[2J\n" + hostile, debug_page);
    sent_clear();
    EXPECT_TRUE(wapi_term_send(0));
    ASSERT_EQ(sent(0).size(), 1u);
    EXPECT_EQ(sent(0)[0], TASK_HEAD + "i\n\x1b[2J\n" + shown + Z + "\x03");
    screen_out(std::string(4095, 'f') + "\n\x1b[5;1f" + hostile + "\n", debug_page);
    while (wapi_term_send(0)) {
    }
    sent_clear();
    EXPECT_TRUE(wapi_term2_send(0));
    ASSERT_EQ(sent(0).size(), 1u);
    EXPECT_EQ(sent(0)[0], TASK_HEAD + "I\x1b[5;1f" + shown + "\n" + Z + "\x03");
}

TEST_F(WapiDebug, DebugLogPageStartsAtTheOldestWholeLine) {
    // 70000 bytes of lines and a line not yet ended: the ring keeps the last 65536.
    std::string written = log_lines(0, 1750) + "\npartial";
    screen_out(written);
    page("ZEBDBGH");
    size_t last = written.rfind('\n') + 1;
    size_t oldest = written.find('\n', written.size() - DBGH_BUFFER_SIZE);
    EXPECT_EQ(log_content(sent(0)), written.substr(oldest, last - oldest));
    EXPECT_EQ(websocket_getptr(0), static_cast<int32_t>(last % DBGH_BUFFER_SIZE));
}

TEST_F(WapiDebug, LongLinesAreCutAndTheNextLineArrivesWhole) {
    std::string written = "\nfirst" + std::string(1500, 'x') + "\nsecond\nthird\n";
    screen_out(written);
    page("ZEBDBGH");
    std::vector<std::string> m = sent(0);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[1].size(), 1008u + 2);
    std::string content = log_content(m);
    EXPECT_EQ(content.substr(content.size() - 14), "\nsecond\nthird\n");
    EXPECT_LT(std::count(content.begin(), content.end(), 'x'), 1000);
}

TEST_F(WapiDebug, NewLinesGoOutAsLineMessages) {
    page("ZEBDBGH");
    sent_clear();
    screen_out("\nalpha\nbeta\ngam");
    EXPECT_TRUE(wapi_zebdbgh_send(0));
    std::string a = TASK_HEAD + "A";
    ASSERT_EQ(sent(0).size(), 1u);
    EXPECT_EQ(sent(0)[0],
              a + Z + "\x03" + a + "alpha" + Z + "\x03" + a + "beta" + Z + "\x03" + Z + "\x03");
    EXPECT_FALSE(wapi_zebdbgh_send(0)); // "gam" is not ended yet
    screen_out("\n" + std::string(1500, 'y') + "\nnext\n");
    sent_clear();
    EXPECT_TRUE(wapi_zebdbgh_send(0));
    EXPECT_TRUE(wapi_zebdbgh_send(0));
    EXPECT_TRUE(wapi_zebdbgh_send(0));
    EXPECT_FALSE(wapi_zebdbgh_send(0));
    std::vector<std::string> m = sent(0);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0], a + "gam" + Z + "\x03" + Z + "\x03");
    EXPECT_EQ(m[1].size(), 1008u + 2); // cut where it fills the message
    EXPECT_EQ(m[1].substr(0, a.size() + 3), a + "yyy");
    EXPECT_EQ(m[2], a + "next" + Z + "\x03" + Z + "\x03");
    // A connection that has not asked for the page gets nothing.
    EXPECT_FALSE(wapi_zebdbgh_send(1));
}

// The last line of a quiet log has no end until another line begins: once it has stood 200 ms it
// goes out as it is, and the end that comes with the next line makes no empty line.
TEST_F(WapiDebug, TheLastLineOfAQuietLogGoesOutOnceItHasStood) {
    const uint64_t t0 = 20000000;
    set_tick(t0);
    page("ZEBDBGH");
    screen_out("\nalpha\nlast");
    EXPECT_TRUE(wapi_zebdbgh_send(0));
    sent_clear();
    EXPECT_FALSE(wapi_zebdbgh_send(0)); // "last" is seen for the first time
    set_tick(t0 + 150);
    EXPECT_FALSE(wapi_zebdbgh_send(0));
    set_tick(t0 + 250);
    EXPECT_TRUE(wapi_zebdbgh_send(0));
    std::string a = TASK_HEAD + "A";
    ASSERT_EQ(sent(0).size(), 1u);
    EXPECT_EQ(sent(0)[0], a + "last" + Z + "\x03" + Z + "\x03");
    sent_clear();
    screen_out("\nnext\n");
    EXPECT_TRUE(wapi_zebdbgh_send(0));
    ASSERT_EQ(sent(0).size(), 1u);
    EXPECT_EQ(sent(0)[0], a + "next" + Z + "\x03" + Z + "\x03");
}

TEST_F(WapiDebug, TerminalPageFollowsTheDebugPage) {
    const PAGETYPE debug_page = 3;
    std::string i = TASK_HEAD + "i";
    screen_out("\nbefore any clear", debug_page);
    EXPECT_TRUE(wapi_term_send(0));
    EXPECT_TRUE(sent(0).empty());

    // A clear on a debug page starts the page and stops the history until the log view
    // clears again.
    screen_out("\n\x1b[2J\n\x1b[2;1fHello", debug_page);
    screen_out("\nnot kept");
    EXPECT_TRUE(wapi_term_send(0));
    ASSERT_EQ(sent(0).size(), 1u);
    EXPECT_EQ(sent(0)[0], i + "\n\x1b[2J\n\x1b[2;1fHello" + Z + "\x03");

    // A read that stopped inside a line goes on where it stopped.
    screen_out(" world\n\x1b[3;1fX", debug_page);
    sent_clear();
    EXPECT_TRUE(wapi_term_send(0));
    ASSERT_EQ(sent(0).size(), 1u);
    EXPECT_EQ(sent(0)[0], i + " world\n\x1b[3;1fX" + Z + "\x03");

    // A full page is read to its end, then its overflow goes out line by line.
    const size_t page_so_far = 5 + 12 + 15;
    screen_out("\n" + std::string(4095 - page_so_far - 1, 'f'), debug_page);
    screen_out("\n\x1b[5;1fOver1\n\x1b[6;1fOver2\n", debug_page);
    sent_clear();
    EXPECT_TRUE(wapi_term_send(0));
    EXPECT_FALSE(wapi_term_send(0));
    for (const std::string &m : sent(0))
        EXPECT_LE(m.size(), 1010u);
    EXPECT_EQ(websocket_term_getptr(0), 4095);
    sent_clear();
    EXPECT_TRUE(wapi_term2_send(0));
    EXPECT_FALSE(wapi_term2_send(0));
    ASSERT_EQ(sent(0).size(), 1u);
    EXPECT_EQ(sent(0)[0], TASK_HEAD + "I\x1b[5;1fOver1\n\x1b[6;1fOver2\n" + Z + "\x03");

    // A new page starts every connection at its beginning.
    screen_out("\n\x1b[2J", debug_page);
    sent_clear();
    EXPECT_TRUE(wapi_term_send(0));
    ASSERT_EQ(sent(0).size(), 1u);
    EXPECT_EQ(sent(0)[0], i + "\n\x1b[2J" + Z + "\x03");

    // The history took nothing while the debug page was shown; the log view's clear
    // restarts it.
    screen_out("\x1b[2J\nkept\n");
    sent_clear();
    page("ZEBDBGH");
    std::string content = log_content(sent(0));
    EXPECT_EQ(content.find("not kept"), std::string::npos);
    EXPECT_NE(content.find("\nkept\n"), std::string::npos);
}

TEST_F(WapiDebug, KeystrokesFromAnAdministratorReachTheKeyboard) {
    kbd_init();
    WaitForSingleObject(KbEventList[2], 0);
    std::string out = dbc("043414243");
    EXPECT_EQ(WaitForSingleObject(KbEventList[2], 0), 0u); // the keyboard reader was woken
    EXPECT_EQ(keys_waiting(), (std::vector<int>{0x41, 0x42, 0x43}));
    EXPECT_TRUE(sent(0).empty());
    EXPECT_NE(out.find("web terminal keys from Admin"), std::string::npos);

    // Refused or malformed: nothing reaches the ring.
    for (const auto &[request, slot, user] :
         {std::tuple{"043414243", 1, "op"}, std::tuple{"043414243", 2, "Admin"},
          std::tuple{"04341424", 0, "Admin"}, std::tuple{"043414g43", 0, "Admin"},
          std::tuple{"04x", 0, "Admin"}, std::tuple{"04", 0, "Admin"}}) {
        out = dbc(request, static_cast<WORD>(slot), user);
        EXPECT_TRUE(keys_waiting().empty()) << request << " " << user;
        EXPECT_NE(out.find("Web: "), std::string::npos) << request << " " << user;
    }
    EXPECT_TRUE(sent(1).empty());
}

TEST_F(WapiDebug, KeyRingDropsWhatDoesNotFit) {
    // Seventeen requests of fifteen keys: the ring holds 254, the rest is dropped.
    for (int r = 0; r < 17; r++) {
        std::string keys = "f";
        for (int k = 0; k < 15; k++) {
            char two[3];
            snprintf(two, sizeof two, "%02x", (r * 15 + k) % 200 + 1);
            keys += two;
        }
        dbc("04" + keys);
    }
    std::vector<int> k = keys_waiting();
    ASSERT_EQ(k.size(), 254u);
    for (int n = 0; n < 254; n++)
        EXPECT_EQ(k[n], n % 200 + 1);

    // A two-key code goes in whole or not at all; a lead without its second key never.
    dbc("043e04841");
    EXPECT_EQ(keys_waiting(), (std::vector<int>{224, 0x48, 0x41}));
    std::string out = dbc("04241e0");
    EXPECT_EQ(keys_waiting(), (std::vector<int>{0x41}));
    EXPECT_NE(out.find("without its second key"), std::string::npos);
    // 253 keys wait: the one place left is too few for a pair.
    for (int r = 0; r < 16; r++)
        dbc("04f" + std::string(30, '3'));
    dbc("04d" + std::string(26, '3'));
    dbc("042e048");
    std::vector<int> rest = keys_waiting();
    EXPECT_EQ(rest.size(), 253u);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), 224), 0);
}

TEST_F(WapiDebug, DebugControlReplies) {
    page("ZEBDBGH");
    sent_clear();
    dbc("050");
    EXPECT_FALSE(websocket_dbgh_status(0));
    dbc("01" + std::string("a\0b", 3) + std::string(80, 'p'));
    std::vector<std::string> m = sent(0);
    ASSERT_EQ(m.size(), 2u);
    const std::string dbs = std::string("WE\0"
                                        "00\0"
                                        "DBS\0",
                                        10);
    EXPECT_EQ(m[0], dbs + "050\x03");
    EXPECT_EQ(m[1], dbs + "01" + std::string("a\0b", 3) + std::string(60, 'p') + "\x03");

    // Switching the debug log on takes an administrator; switching it off does not.
    sent_clear();
    std::string out = dbc("051", 1, "op");
    EXPECT_FALSE(websocket_dbgh_status(1));
    EXPECT_TRUE(sent(1).empty());
    dbc("051");
    EXPECT_TRUE(websocket_dbgh_status(0));
    dbc("050", 1, "op");
    EXPECT_EQ(sent(1), std::vector<std::string>{dbs + "050\x03"});
}

// The screen writes from many threads while the websocket task reads the history, the
// terminal page and its overflow, and the keyboard ring is filled and emptied at once.
TEST_F(WapiDebug, ScreenWritersAndReadersRunTogether) {
    page("ZEBDBGH");
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; t++)
        writers.emplace_back([t] {
            for (int n = 0; n < 3000; n++) {
                screen_out(log_lines(n, 2), t == 2 ? 4 : STDOUT_PAGE);
                if (t == 2 && n % 100 == 0)
                    screen_out("\n\x1b[2J", 4);
            }
        });
    std::atomic<int> keys_read{0};
    std::thread reader([&] {
        int64_t end = now_ms() + 20000;
        while (keys_read < 150 && now_ms() < end) {
            if (webterm_kbhit()) {
                EXPECT_EQ(webterm_getch(), 0x41 + keys_read % 3);
                keys_read++;
            } else {
                std::this_thread::yield();
            }
        }
    });
    int sent_keys = 0;
    for (int round = 0; round < 2000; round++) {
        wapi_zebdbgh_send(0);
        if (!wapi_term_send(0))
            wapi_term2_send(0);
        if (sent_keys < 150 && sent_keys - keys_read < 240) {
            dbc("043414243");
            sent_keys += 3;
        }
    }
    for (std::thread &w : writers)
        w.join();
    reader.join();
    EXPECT_EQ(keys_read, sent_keys);
    for (const std::string &m : sent(0))
        EXPECT_LE(m.size(), 1010u);
}

// Over the websocket port: an administrator's page asks for the debug log and then receives
// the lines the unit logs.
TEST_F(WapiDebug, DebugLogStreamsOverTheWebsocket) {
    WebsocketInit();
    serve();
    WsClient c;
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.open("Admin." + admin_session()));
    c.send(ws_frame(OP_TEXT, wapi_message("HTAdmin" + Z + "ZEBDBGH" + Z)));
    std::string t = c.text();
    EXPECT_EQ(
        t.compare(0, page_head("Admin", "ZEBDBGH").size() + 1, page_head("Admin", "ZEBDBGH") + "T"),
        0)
        << t;
    screen_out("\nfirst web line\nsecond web line\n");
    std::string got;
    int64_t end = now_ms() + 5000;
    while (got.find("second web line") == std::string::npos && now_ms() < end)
        got += c.text(1000);
    EXPECT_NE(got.find(TASK_HEAD + "Afirst web line" + Z + "\x03"), std::string::npos) << got;
    EXPECT_NE(got.find(TASK_HEAD + "Asecond web line" + Z + "\x03"), std::string::npos) << got;
}
