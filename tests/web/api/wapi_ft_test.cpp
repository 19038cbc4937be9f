// Text file transfer ("FT") in process: requests through the dispatcher from slots opened by
// hand (administrators, a plain user, the service id), replies caught at the transmit
// function, files on the temporary root. Reads in blocks, sizes, lists, the refused paths and
// rights, the upload put in place by one rename and then served over HTTP, the peer units'
// entry point, the one lock that orders a web and a peer operation, and an upload that is its
// page's alone, its copy gone with the page or at the next start.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfgbuf.h"
#include "core/folders.h"
#include "net/net.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_ft.h"
#include "web/http_env.h"
#include "web/websocket_env.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

const std::string Z(1, '\0');

std::mutex sent_lock;
std::vector<std::pair<WORD, std::string>> sent;      // slot and message
std::vector<std::pair<WORD, std::string>> forwarded; // source and record

COMERR record_tx(WORD slot, const BYTE *message, WORD length, WORD, BOOL, int) {
    std::lock_guard<std::mutex> g(sent_lock);
    sent.emplace_back(slot, std::string(reinterpret_cast<const char *>(message), length));
    return 0;
}

void record_forward(const char *record, WORD length, WORD source) {
    forwarded.emplace_back(source, std::string(record, length));
}

// An "FT" reply taken apart.
struct FtReply {
    std::string user;
    int flags = -1;
    char code = 0;
    int count = -1, length = -1;
    std::string name, data, id;
};

FtReply parse(const std::string &m) {
    FtReply r;
    const std::string head = std::string("WE\0"
                                         "00\0"
                                         "FT",
                                         8);
    EXPECT_EQ(m.compare(0, head.size(), head), 0) << m;
    EXPECT_EQ(m.back(), '\x03');
    size_t at = head.size();
    size_t z = m.find('\0', at);
    r.user = m.substr(at, z - at);
    at = z + 1;
    r.flags = std::stoi(m.substr(at, 2), nullptr, 16);
    r.code = m[at + 2];
    r.count = std::stoi(m.substr(at + 3, 3), nullptr, 16);
    r.length = std::stoi(m.substr(at + 6, 3), nullptr, 16);
    at += 9;
    z = m.find('\0', at);
    r.name = m.substr(at, z - at);
    // The rest: data, NUL, id, NUL, end mark; the id holds no NUL.
    std::string rest = m.substr(z + 1, m.size() - z - 2);
    size_t last = rest.size() - 1;
    size_t before = rest.rfind('\0', last - 1);
    r.id = rest.substr(before + 1, last - before - 1);
    r.data = rest.substr(0, before);
    return r;
}

std::string hex(int value, int digits) {
    char b[8];
    snprintf(b, sizeof b, "%0*x", digits, value);
    return b;
}

std::string ft(const std::string &user, int flags, char code, int count, int psize,
               const std::string &name, const std::string &payload = "",
               const std::string &id = "id7") {
    return "FT" + user + Z + hex(flags, 2) + code + hex(count, 3) + hex(psize, 3) + name + Z +
           payload + Z + id + "\x03";
}

std::string file_text(const std::string &path) {
    return fs::exists(path) ? get_file(path) : "<none>";
}

class WapiFt : public WsEnv {
protected:
    void SetUp() override {
        WsEnv::SetUp();
        web_http_init();
        // Pages are read here without the websocket server coming up behind them.
        web_http_hooks.websocket_start = [] { return TRUE; };
        sent.clear();
        forwarded.clear();
        wapi_install(record_tx);
        zebnet_cfg_update_observer = record_forward;
        make_user("op1", 2, "User");
        open_slot(0, "Admin.0123456789abcdef");
        open_slot(1, "op1.0123456789abcdef");
        open_slot(2, "Admin.fedcba9876543210", true); // the service id, naming Admin
        root = getenv("ZEB_ROOT");
        sys = fileuser_system_path;
        cfg = fileuser_cfg_path;
    }
    void TearDown() override {
        wapi_install(nullptr);
        zebnet_cfg_update_observer = nullptr;
        wapi_ft_locked_hook = nullptr;
    }
    // One request through the dispatcher; the replies it sent (the output kept in out).
    std::vector<FtReply> request(const std::string &r, WORD slot = 0) {
        sent.clear();
        out = output_of([&] {
            EXPECT_EQ(wapi_event_receive(slot, reinterpret_cast<const BYTE *>(r.data()),
                                         static_cast<WORD>(r.size()), FALSE),
                      r.size());
        });
        std::vector<FtReply> replies;
        for (auto &[s, m] : sent) {
            EXPECT_EQ(s, slot);
            EXPECT_LE(m.size(), WEBSOCKET_PAYLOAD_MAX);
            replies.push_back(parse(m));
        }
        return replies;
    }
    FtReply one(const std::string &r, WORD slot = 0) {
        std::vector<FtReply> replies = request(r, slot);
        EXPECT_EQ(replies.size(), 1u) << out;
        return replies.empty() ? FtReply{} : replies[0];
    }
    // A full path on the unit, as a page writes it (backslashes, without the root).
    std::string unit_path(const std::string &path) {
        std::string p = path.substr(root.size());
        for (char &c : p)
            if (c == '/')
                c = '\\';
        return p;
    }
    // Every file and link under the root with its content (links as their target).
    std::string snapshot() {
        std::string s;
        for (auto &e : fs::recursive_directory_iterator(root)) {
            s += e.path().string();
            if (e.is_symlink())
                s += " -> " + fs::read_symlink(e.path()).string();
            else if (e.is_regular_file())
                s += "=" + get_file(e.path().string());
            s += "\n";
        }
        return s;
    }
    std::string root, sys, cfg, out;
};

} // namespace

TEST_F(WapiFt, ReadsBlocksAndSizes) {
    std::string text;
    for (int i = 0; i < 700; i++)
        text += static_cast<char>('a' + i % 26);
    put_file(sys + "/notes.txt", text);
    put_file(sys + "/big.txt", std::string(1025, 'x'));
    // Block 3 of 256 is the last 188 bytes; block 4 is past the end.
    FtReply r = one(ft("Admin", 0, 'R', 3, 0x100, "notes.txt"));
    EXPECT_EQ(r.user, "Admin");
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(r.code, 'R');
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(r.length, 188);
    EXPECT_EQ(r.name, "notes.txt");
    EXPECT_EQ(r.data, text.substr(512));
    EXPECT_EQ(r.id, "id7");
    r = one(ft("Admin", 0, 'R', 4, 0x100, "notes.txt"));
    EXPECT_EQ(r.flags, 0) << "the end of a file is no failure";
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.data, "");
    // Sizes: 1025 bytes are 3 blocks of 512; a block size above 512 is taken as 512.
    for (int psize : {0x200, 0x300}) {
        r = one(ft("Admin", 0, 'Q', 0, psize, "big.txt"));
        EXPECT_EQ(r.flags, 0);
        EXPECT_EQ(r.count, 3);
        EXPECT_EQ(r.length, 0x200);
    }
    // A missing file fails, and says so in the flag, even when the page set the bit itself.
    for (int flags : {0, 0x80}) {
        r = one(ft("Admin", flags, 'R', 1, 0x100, "missing.txt"));
        EXPECT_EQ(r.flags, 0x80);
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(r.length, 0);
    }
    r = one(ft("Admin", 0x80, 'R', 1, 0x100, "notes.txt"));
    EXPECT_EQ(r.flags, 0);
    // No block size, no name, or another code: nothing happens and nothing is passed on.
    for (const std::string &q :
         {ft("Admin", 0, 'R', 1, 0, "notes.txt"), ft("Admin", 0, 'R', 1, 0x100, ""),
          ft("Admin", 0, 'X', 1, 0x100, "notes.txt")})
        EXPECT_TRUE(request(q).empty()) << q;
    EXPECT_EQ(forwarded.size(), 8u);
}

TEST_F(WapiFt, ListsMatchesAsJson) {
    fs::create_directories(sys + "/maps/a.map"); // a folder, sorted first
    put_file(sys + "/maps/b.map", "1");
    put_file(sys + "/maps/q\"c.map", "2");
    put_file(sys + "/maps/x.txt", "3");
    FtReply r = one(ft("Admin", FT_QLT, 'Q', 0, 0x200, "maps/*.map"));
    std::string json = R"({"filetype":"maplist","list":["b.map","q\"c.map"]})";
    EXPECT_EQ(r.flags, FT_QLT);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.length, static_cast<int>(json.size()));
    EXPECT_EQ(r.data, json);
    // Identity and credential files are not listed, whatever the pattern.
    put_file(sys + "/maps/NP.ID", "");
    put_file(sys + "/maps/PI.CFG", "");
    r = one(ft("Admin", FT_QLT, 'Q', 0, 0x200, "maps/*"));
    EXPECT_EQ(r.data, R"({"filetype":"","list":["b.map","q\"c.map","x.txt"]})");
    // A list longer than a block keeps whole names only, and stays JSON.
    char small[40];
    ASSERT_EQ(wapi_get_filelist_json((sys + "/maps/*.map").c_str(), small, sizeof small), 39);
    EXPECT_STREQ(small, R"({"filetype":"maplist","list":["b.map"]})");
    EXPECT_EQ(wapi_get_filelist_json((sys + "/maps/*.map").c_str(), small, 30), 0);
    // Nothing matches: no text, and no failure.
    r = one(ft("Admin", FT_QLT, 'Q', 0, 0x200, "maps/*.none"));
    EXPECT_EQ(r.flags, FT_QLT);
    EXPECT_EQ(r.length, 0);
    EXPECT_EQ(r.data, "");
}

TEST_F(WapiFt, RefusedPathsTouchNothing) {
    // A file beside the system folder, one outside every folder, links out of it.
    put_file(sys + "_x", "beside");
    put_file(root + "/outside/secret.txt", "secret");
    fs::create_symlink(root + "/outside/secret.txt", sys + "/link.txt");
    fs::create_symlink(root + "/outside", sys + "/out");
    put_file(sys + "/sub/ok.txt", "ok");
    put_file(cfg + "NP.ID", "identity");
    put_file(cfg + "PI.CFG", "credentials");
    put_file(cfg + "PI.CTMP", "credentials");
    put_file(cfg + "ZEB.ID.new", "identity");
    put_file(cfg + "WAPI/User02/op1/ADMN/DS.BIN", "rights");
    put_file(sys + "/ZEB.ID", "identity");
    std::string before = snapshot();
    const std::string names[] = {
        "sub/../sub/ok.txt",
        "..\\outside\\secret.txt",
        unit_path(root + "/outside/secret.txt"),
        unit_path(sys + "_x"),
        "_x", // the system folder's "/root/ZEBSYS" and "_x" are not "/root/ZEBSYS_x"
        "link.txt",
        "out/secret.txt",
        "ZEB.ID",
        unit_path(cfg + "NP.ID"),
        unit_path(cfg + "PI.CFG"),
        unit_path(cfg + "PI.CTMP"),
        unit_path(cfg + "ZEB.ID.new"),
        unit_path(cfg + "WAPI/User02/op1/ADMN/DS.BIN"),
        unit_path(cfg + "NP"), // with user "ID", the copy would be NP.ID
        std::string(255, 'a'),
    };
    struct Op {
        int flags;
        char code;
    } ops[] = {{0, 'R'},      {0, 'Q'},      {FT_QLT, 'Q'}, {0, 'W'},
               {FT_QWR, 'Q'}, {FT_REN, 'Q'}, {FT_DEL, 'Q'}};
    for (const std::string &name : names)
        for (const Op &op : ops) {
            if (name == unit_path(cfg + "NP")) {
                // The peer entry with a user named "ID".
                sent.clear();
                output_of([&] {
                    wapi_Text_file_transfer_return(MSRC_ZEBNET, FT_PEER_SOCKET, "ID", "FT", op.code,
                                                   static_cast<BYTE>(op.flags), 1, 0x100,
                                                   name.c_str(), "", "data\0", 5, FALSE);
                });
                EXPECT_TRUE(sent.empty()) << "a peer gets no reply";
                continue;
            }
            if (name == "_x" && (op.code == 'W' || op.flags & (FT_QLT | FT_QWR)))
                continue; // an upload of "/root/ZEBSYS/_x" is allowed
            FtReply r = one(ft("Admin", op.flags, op.code, 1, 0x100, name, "new"));
            EXPECT_EQ(r.flags, op.flags | 0x80) << name << " " << op.code << op.flags;
            EXPECT_EQ(r.count, 0) << name;
            EXPECT_EQ(r.data, "") << name;
        }
    // A user name that is no plain name never becomes part of a file name.
    open_slot(3, "a/b.0123456789abcdef");
    FtReply r = one(ft("a/b", 0, 'R', 1, 0x100, "sub/ok.txt"), 3);
    EXPECT_EQ(r.flags, 0x80);
    output_of([] {
        wapi_Text_file_transfer_return(MSRC_ZEBNET, FT_PEER_SOCKET, "../../x", "FT", 'W', 0, 1,
                                       0x100, "sub/ok.txt", "", "data\0", 5, FALSE);
    });
    EXPECT_EQ(snapshot(), before);
    // The refusals are reported, never fatal.
    EXPECT_EQ(out.find("FATAL"), std::string::npos);
}

TEST_F(WapiFt, UploadCopyStopsAtFourMegabytes) {
    std::string copy = sys + "/big.txt.Admin";
    put_file(copy, std::string(FT_COPY_MAX - 10, 'x'));
    FtReply r = one(ft("Admin", 0, 'W', 9, 0x100, "big.txt", std::string(10, 'y')));
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(r.count, 9);
    r = one(ft("Admin", 0, 'W', 10, 0x100, "big.txt", "z"));
    EXPECT_EQ(r.flags, 0x80);
    EXPECT_EQ(r.count, 0);
    EXPECT_NE(out.find("over 4 MiB"), std::string::npos) << out;
    EXPECT_EQ(fs::file_size(copy), FT_COPY_MAX);
}

TEST_F(WapiFt, EveryTransferIsAnAdministratorsOnly) {
    put_file(sys + "/page.txt", "old");
    put_file(sys + "/page.txt.op1", "copy");
    put_file(root + "/home/ZEBLOG/debug.txt", "log");
    std::string before = snapshot();
    struct Case {
        int flags;
        char code;
        std::string name;
    } refused[] = {
        {0, 'W', "page.txt"},
        {FT_QWR, 'Q', "page.txt"},
        {FT_REN, 'Q', "page.txt"},
        {FT_DEL, 'Q', "page.txt"},
        {FT_QLT | FT_DEL, 'Q', "page.txt"},
        {0, 'R', "\\home\\ZEBLOG\\debug.txt"},
        {0, 'R', "page.txt"},
        {0, 'Q', "page.txt"},
        {FT_QLT, 'Q', "*.txt"},
    };
    for (WORD slot : {1, 2})
        for (const Case &c : refused) {
            forwarded.clear();
            std::string user = slot == 1 ? "op1" : "Admin";
            FtReply r = one(ft(user, c.flags, c.code, 1, 0x100, c.name, "new"), slot);
            EXPECT_EQ(r.flags, c.flags | 0x80) << slot << c.code << c.flags;
            EXPECT_EQ(r.data, "administrator only");
            EXPECT_NE(out.find("administrator only"), std::string::npos);
            EXPECT_TRUE(forwarded.empty()) << "a refused request is not passed to the peers";
        }
    EXPECT_EQ(snapshot(), before);
    // The administrator's request is passed on whole, once, before it runs.
    forwarded.clear();
    std::string q = ft("Admin", 0, 'R', 1, 0x100, "\\home\\ZEBLOG\\debug.txt");
    FtReply r = one(q);
    EXPECT_EQ(r.data, "log");
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].first, MSRC_WEBSOCK);
    EXPECT_EQ(forwarded[0].second, q);
    // A request of another user than the connection's is not run, nor passed on.
    forwarded.clear();
    EXPECT_TRUE(request(ft("Admin", FT_DEL, 'Q', 1, 0x100, "page.txt"), 1).empty());
    EXPECT_TRUE(forwarded.empty());
    // The arguments files, with the unit's secrets, are an administrator's to read.
    put_file(sys + "/ZEBARG.TXT", "websocket_service_session_id=x");
    EXPECT_EQ(one(ft("op1", 0, 'R', 1, 0x100, "ZEBARG.TXT"), 1).flags, 0x80);
    EXPECT_EQ(one(ft("Admin", 0, 'R', 1, 0x100, "ZEBARG.TXT")).flags, 0);
}

TEST_F(WapiFt, UploadReplacesTheFileByOneRenameAndIsServed) {
    std::string file = sys + "/page.txt";
    put_file(file, "old text");
    put_file(file + ".Admin", "left from an upload that stopped");
    struct stat old_st = {};
    ASSERT_EQ(stat(file.c_str(), &old_st), 0);
    // The upload starts afresh; the file itself stays until the copy replaces it.
    FtReply r = one(ft("Admin", FT_QWR, 'Q', 5, 0x100, "page.txt"));
    EXPECT_EQ(r.flags, FT_QWR);
    EXPECT_EQ(r.count, 5);
    EXPECT_EQ(r.length, 0x100);
    EXPECT_EQ(file_text(file), "old text");
    EXPECT_EQ(file_text(file + ".Admin"), "");
    r = one(ft("Admin", 0, 'W', 1, 0x100, "page.txt", "new "));
    EXPECT_EQ(r.count, 1);
    r = one(ft("Admin", 0, 'W', 2, 0x100, "page.txt", "text", "id9"));
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.id, "id9");
    EXPECT_EQ(file_text(file + ".Admin"), "new text");
    struct stat copy_st = {};
    ASSERT_EQ(stat((file + ".Admin").c_str(), &copy_st), 0);

    int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, sys.c_str(), IN_DELETE | IN_MOVED_TO), 0);
    r = one(ft("Admin", FT_REN, 'Q', 0, 0x100, "page.txt"));
    EXPECT_EQ(r.flags, FT_REN);
    EXPECT_NE(out.find("webtftp: file " + file + " Saved!"), std::string::npos) << out;
    // The folder saw the copy moved over the file, and no moment without it.
    std::vector<std::string> events;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
        for (char *p = buffer; p < buffer + n;) {
            auto *e = reinterpret_cast<inotify_event *>(p);
            events.push_back(std::string(e->mask & IN_DELETE ? "delete " : "moved to ") +
                             (e->len ? e->name : ""));
            p += sizeof(inotify_event) + e->len;
        }
    close(watch);
    EXPECT_EQ(events, std::vector<std::string>{"moved to page.txt"});
    struct stat new_st = {};
    ASSERT_EQ(stat(file.c_str(), &new_st), 0);
    EXPECT_EQ(new_st.st_ino, copy_st.st_ino);
    EXPECT_NE(new_st.st_ino, old_st.st_ino);
    EXPECT_FALSE(fs::exists(file + ".Admin"));
    EXPECT_EQ(file_text(file), "new text");
    // A second rename finds no copy: a failure, the file as it is.
    EXPECT_EQ(one(ft("Admin", FT_REN, 'Q', 0, 0x100, "page.txt")).flags, FT_REN | 0x80);
    EXPECT_EQ(file_text(file), "new text");

    // The HTTP front serves what was uploaded.
    Reply page = get("/page.txt", ("_se=" + session_of(0, 0)).c_str());
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("new text"), std::string::npos) << page.body;

    // Delete, then the file is gone and a second delete fails.
    r = one(ft("Admin", FT_DEL, 'Q', 0, 0x100, "page.txt"));
    EXPECT_EQ(r.flags, FT_DEL);
    EXPECT_NE(out.find("webtftp: file " + file + " Removed!"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(one(ft("Admin", FT_DEL, 'Q', 0, 0x100, "page.txt")).flags, FT_DEL | 0x80);
    // A new file is made by the first step of its upload.
    EXPECT_EQ(one(ft("Admin", FT_QWR, 'Q', 1, 0x100, "nosuch/new.txt")).flags, FT_QWR | 0x80);
    EXPECT_EQ(one(ft("Admin", FT_QWR, 'Q', 1, 0x100, "fresh.txt")).flags, FT_QWR);
    EXPECT_TRUE(fs::exists(sys + "/fresh.txt"));
}

TEST_F(WapiFt, PeerUnitsRunTheSameOperationsWithoutReply) {
    std::string file = sys + "/peer.txt";
    put_file(file, "old");
    auto peer = [](int flags, char code, const std::string &payload) {
        output_of([&] {
            wapi_Text_file_transfer_return(
                MSRC_ZEBNET, FT_PEER_SOCKET, "Admin", "FT", code, static_cast<BYTE>(flags), 1,
                0x100, "peer.txt", "id", payload.data(), static_cast<WORD>(payload.size()), FALSE);
        });
    };
    peer(FT_QWR, 'Q', "");
    peer(0, 'W', std::string("from the peer") + Z + "id");
    EXPECT_EQ(file_text(file + ".Admin"), "from the peer");
    peer(FT_REN, 'Q', "");
    EXPECT_EQ(file_text(file), "from the peer");
    peer(0, 'R', "");
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(forwarded.empty());
}

// A peer unit's transfer never writes, renames or deletes the global network definition file
// (which decides who may use the global network's ports) beside the arguments, identity and
// record files; and a name whose last part ends in a space or a dot is no name at all, so that
// "IP.ID " or "ZEBARG.TXT." can never pass for a file beside the protected one. A plain file is
// still served.
TEST_F(WapiFt, APeersTransferNeverReachesTheProtectedFilesByAnyName) {
    put_file(sys + "/GNDF.TXT", "definitions");
    put_file(sys + "/ZEBARG.TXT", "settings");
    put_file(cfg + "IP.ID", "addresses");
    put_file(cfg + "DR.CFG", "records");
    std::string before = snapshot();
    const std::string names[] = {
        "GNDF.TXT",
        "gndf.txt",
        "GNDF.TXT ",
        "GNDF.TXT.",
        "ZEBARG.TXT ",
        "ZEBARG.TXT.",
        unit_path(cfg + "IP.ID "),
        unit_path(cfg + "IP.ID."),
        unit_path(cfg + "DR.CFG "),
        unit_path(cfg + "DR.CFG."),
        "plain.txt ",
    };
    auto peer = [](const std::string &name, int flags, char code, const std::string &payload) {
        return output_of([&] {
            wapi_Text_file_transfer_return(MSRC_ZEBNET, FT_PEER_SOCKET, "Admin", "FT", code,
                                           static_cast<BYTE>(flags), 1, 0x100, name.c_str(), "id",
                                           payload.data(), static_cast<WORD>(payload.size()),
                                           FALSE);
        });
    };
    struct Op {
        const char *what;
        int flags;
        char code;
    } ops[] = {{"upload start", FT_QWR, 'Q'}, {"write", 0, 'W'}, {"rename", FT_REN, 'Q'},
               {"delete", FT_DEL, 'Q'},       {"size", 0, 'Q'},  {"read", 0, 'R'}};
    for (const std::string &name : names)
        for (const Op &op : ops) {
            SCOPED_TRACE(name + " " + op.what);
            std::string said = peer(name, op.flags, op.code, std::string("forged") + Z + "id");
            EXPECT_NE(said.find("refused, a path outside the unit's folders or of a protected "
                                "file"),
                      std::string::npos)
                << said;
            EXPECT_EQ(said.find("Saved"), std::string::npos) << said;
        }
    EXPECT_EQ(snapshot(), before);
    // The web page's administrator, too, gets no file by a name that ends in a space or a dot.
    EXPECT_EQ(one(ft("Admin", 0, 'R', 1, 0x100, "GNDF.TXT ")).flags, 0x80);
    EXPECT_EQ(one(ft("Admin", 0, 'R', 1, 0x100, "GNDF.TXT")).flags, 0);

    // The plain file by its own name is written and renamed into place.
    peer("plain.txt", FT_QWR, 'Q', "");
    peer("plain.txt", 0, 'W', std::string("from the peer") + Z + "id");
    peer("plain.txt", FT_REN, 'Q', "");
    EXPECT_EQ(file_text(sys + "/plain.txt"), "from the peer");
}

TEST_F(WapiFt, WebAndPeerOperationsOnOneFileRunOneAfterTheOther) {
    put_file(sys + "/shared.txt", std::string(600, 'x'));
    // Each operation, once inside, waits a while for the other to come in as well.
    static std::atomic<int> inside{0}, overlaps{0};
    inside = 0;
    overlaps = 0;
    wapi_ft_locked_hook = [](const char *) {
        if (inside.fetch_add(1) > 0)
            overlaps++;
        wait_until([] { return inside.load() > 1; }, 300);
        inside--;
    };
    std::thread peer([] {
        wapi_Text_file_transfer_return(MSRC_ZEBNET, FT_PEER_SOCKET, "Admin", "FT", 'W', 0, 1, 0x100,
                                       "shared.txt", "", "peer", 4, FALSE);
    });
    FtReply r = one(ft("Admin", 0, 'W', 1, 0x100, "shared.txt", "web"));
    peer.join();
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(overlaps.load(), 0);
    std::string copy = file_text(sys + "/shared.txt.Admin");
    EXPECT_TRUE(copy == "peerweb" || copy == "webpeer") << copy;
}

TEST_F(WapiFt, AReplyTooLongForAFrameIsAFailureWithoutData) {
    put_file(sys + "/notes.txt", std::string(600, 'n'));
    std::string id(600, 'i');
    FtReply r = one(ft("Admin", 0, 'R', 1, 0x200, "notes.txt", "", id));
    EXPECT_EQ(r.flags, 0x80);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.data, "");
    EXPECT_EQ(r.id, id);
}

// One upload of a file at a time: while a page uploads, another page of its user neither
// starts, writes nor puts the copy in place, and is told why; nothing of its is passed on. The
// page that leaves takes its copy with it, and the peers are asked to delete theirs.
TEST_F(WapiFt, AnUploadIsItsPagesAloneAndGoesWithIt) {
    put_file(sys + "/page.txt", "old");
    open_slot(3, "Admin.00112233445566778");
    EXPECT_EQ(one(ft("Admin", FT_QWR, 'Q', 1, 0x100, "page.txt")).flags, FT_QWR);
    EXPECT_EQ(one(ft("Admin", 0, 'W', 1, 0x100, "page.txt", "mine")).flags, 0);
    const std::string busy = "another page of this user is uploading the file";
    struct Case {
        int flags;
        char code;
    } others[] = {{FT_QWR, 'Q'}, {0, 'W'}, {FT_REN, 'Q'}};
    for (const Case &c : others) {
        forwarded.clear();
        FtReply r = one(ft("Admin", c.flags, c.code, 1, 0x100, "page.txt", "theirs"), 3);
        EXPECT_EQ(r.flags, c.flags | 0x80) << c.code << c.flags;
        EXPECT_EQ(r.data, busy);
        EXPECT_TRUE(forwarded.empty());
    }
    EXPECT_EQ(file_text(sys + "/page.txt.Admin"), "mine");
    EXPECT_EQ(file_text(sys + "/page.txt"), "old");
    // Reads of the file are no upload: the other page still reads it.
    EXPECT_EQ(one(ft("Admin", 0, 'R', 1, 0x100, "page.txt"), 3).data, "old");
    forwarded.clear();
    output_of([] { wapi_ft_slot_closed(0); });
    EXPECT_FALSE(fs::exists(sys + "/page.txt.Admin"));
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].second, "FTAdmin" + Z + "08Q000100page.txt.Admin" + Z + Z + "left\x03");
    EXPECT_FALSE(fs::exists(sys + "/WAPI/UPLOADS.TXT"));
    // The page gone, the other takes the file up.
    EXPECT_EQ(one(ft("Admin", FT_QWR, 'Q', 1, 0x100, "page.txt"), 3).flags, FT_QWR);
    EXPECT_EQ(one(ft("Admin", 0, 'W', 1, 0x100, "page.txt", "theirs"), 3).flags, 0);
    EXPECT_EQ(one(ft("Admin", FT_REN, 'Q', 0, 0x100, "page.txt"), 3).flags, FT_REN);
    EXPECT_EQ(file_text(sys + "/page.txt"), "theirs");
    // An owner quiet for a minute gives its upload up, to another page's start alone, which
    // empties the copy.
    EXPECT_EQ(one(ft("Admin", FT_QWR, 'Q', 1, 0x100, "page.txt")).flags, FT_QWR);
    EXPECT_EQ(one(ft("Admin", 0, 'W', 1, 0x100, "page.txt", "quiet")).flags, 0);
    set_tick(10000000 + 60000);
    EXPECT_EQ(one(ft("Admin", 0, 'W', 2, 0x100, "page.txt", "theirs"), 3).data, busy);
    EXPECT_EQ(one(ft("Admin", FT_QWR, 'Q', 1, 0x100, "page.txt"), 3).flags, FT_QWR);
    EXPECT_EQ(file_text(sys + "/page.txt.Admin"), "");
    EXPECT_EQ(one(ft("Admin", 0, 'W', 2, 0x100, "page.txt", "late")).data, busy);
}

// The copies of the uploads open when the unit stopped go at the next start; a name in the list
// that is no copy inside the unit's folders is left where it is.
TEST_F(WapiFt, TheCopiesOfUploadsLeftOpenGoAtTheNextStart) {
    put_file(sys + "/page.txt", "kept");
    put_file(sys + "/page.txt.Admin", "left");
    put_file(root + "/outside/secret.txt", "secret");
    put_file(cfg + "NP.ID", "identity");
    put_file(sys + "/WAPI/UPLOADS.TXT", "page.txt.Admin\n..\\outside\\secret.txt\n" +
                                            unit_path(root + "/outside/secret.txt") + "\n" +
                                            unit_path(cfg + "NP.ID") + "\n");
    output_of([] { wapi_ft_uploads_clean(); });
    EXPECT_FALSE(fs::exists(sys + "/page.txt.Admin"));
    EXPECT_EQ(file_text(sys + "/page.txt"), "kept");
    EXPECT_EQ(file_text(root + "/outside/secret.txt"), "secret");
    EXPECT_EQ(file_text(cfg + "NP.ID"), "identity");
    EXPECT_FALSE(fs::exists(sys + "/WAPI/UPLOADS.TXT"));
}
