// Text file transfer on the real binary: the administrator's page uploads a text file over the
// websocket in blocks (start, two blocks, put in place), reads it back in blocks, has a path
// outside the unit's folders refused with the failure flag, and the HTTP front then serves the
// uploaded file to a page with a session. Two pages of one user upload one file in turn, never
// at once; a page that leaves mid-upload, or a unit that stops under one, leaves no upload
// copy; a User gets no text file at all.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"
#include "e2e/web_client.h"

using namespace zeb_test;

namespace {

// The page: prints one line with the reply of each request.
std::string file_text(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const char *const CLIENT = R"PY(
async def main():
    user, session = sys.argv[1], sys.argv[2]
    await listening()
    async with connect(user, session) as ws:
        def ft(flags, code, count, psize, name, payload="", id="p1"):
            return HEAD + "FT" + user + "\0" + "%02x%s%03x%03x" % (flags, code, count, psize) + \
                name + "\0" + payload + "\0" + id + "\x03"
        steps = [("start", ft(0x01, "Q", 1, 0x100, "upl.txt")),
                 ("block1", ft(0, "W", 1, 0x100, "upl.txt", "first block\n")),
                 ("block2", ft(0, "W", 2, 0x100, "upl.txt", "second block\n")),
                 ("rename", ft(0x04, "Q", 0, 0x100, "upl.txt")),
                 ("size", ft(0, "Q", 0, 0x10, "upl.txt")),
                 ("read2", ft(0, "R", 2, 0x10, "upl.txt")),
                 ("outside", ft(0, "R", 1, 0x100, "\\etc\\passwd"))]
        for name, request in steps:
            await ws.send(request)
            print(name, repr(await next_reply(ws, 5)))

asyncio.run(main())
)PY";

// Pages by turns: prints one line with the reply of each step.
const char *const PAGES = R"PY(
import os, signal

def ft(user, flags, code, count, psize, name, payload=""):
    return HEAD + "FT" + user + "\0" + "%02x%s%03x%03x" % (flags, code, count, psize) + \
        name + "\0" + payload + "\0" + "p1" + "\x03"

async def steps(pages, todo):
    for page, name, request in todo:
        await pages[page].send(request)
        print(name, repr(await next_reply(pages[page], 5)))

async def main():
    mode = sys.argv[1]
    await listening()
    if mode == "define":
        admin, session, user, password = sys.argv[2:6]
        async with connect(admin, session) as a:
            await a.send(HEAD + "UD" + admin + "\0" + "PI~WEBCONSOLE\0~UDef\0" + user + "\0" +
                         "0000" + password + "\0User\0\x03" + "\x03")
            print("defined", repr(await next_reply(a, 10)))
    elif mode == "two":
        # Page b starts while a uploads, and again once a is done; then b leaves mid-upload.
        a, b = sys.argv[2:4]
        async with connect("Admin", a) as pa, connect("Admin", b) as pb:
            await steps({"a": pa, "b": pb}, [
                ("a", "a-start", ft("Admin", 0x01, "Q", 1, 0x100, "two.txt")),
                ("a", "a-block1", ft("Admin", 0, "W", 1, 0x100, "two.txt", "from a, ")),
                ("b", "b-start", ft("Admin", 0x01, "Q", 1, 0x100, "two.txt")),
                ("b", "b-block1", ft("Admin", 0, "W", 1, 0x100, "two.txt", "from b")),
                ("b", "b-put", ft("Admin", 0x04, "Q", 0, 0x100, "two.txt")),
                ("a", "a-block2", ft("Admin", 0, "W", 2, 0x100, "two.txt", "whole\n")),
                ("a", "a-put", ft("Admin", 0x04, "Q", 0, 0x100, "two.txt")),
                ("b", "b-again", ft("Admin", 0x01, "Q", 1, 0x100, "two.txt")),
                ("b", "b-left", ft("Admin", 0, "W", 1, 0x100, "two.txt", "left behind"))])
    elif mode == "user":
        user, session = sys.argv[2:4]
        async with connect(user, session) as u:
            await steps({"u": u}, [
                ("u", "read", ft(user, 0, "R", 1, 0x100, "two.txt")),
                ("u", "list", ft(user, 0x02, "Q", 1, 0x100, "*.txt"))])
    elif mode == "stop":
        # The unit stops while the page uploads.
        session, pid = sys.argv[2:4]
        try:
            async with connect("Admin", session) as a:
                await steps({"a": a}, [
                    ("a", "start", ft("Admin", 0x01, "Q", 1, 0x100, "three.txt")),
                    ("a", "block1", ft("Admin", 0, "W", 1, 0x100, "three.txt", "cut short"))])
                os.kill(int(pid), signal.SIGKILL)
        except websockets.ConnectionClosed:
            pass

asyncio.run(main())
)PY";

} // namespace

TEST(WebFt, UploadInBlocksPutInPlaceReadBackAndServed) {
    Unit unit;
    std::string script = unit.root + "/cwd/ft_client.py";
    write_client(script, CLIENT);
    std::string file = unit.root + "/root/ZEBSYS/upl.txt";
    std::ofstream(file) << "old content\n";
    struct stat old_st = {};
    ASSERT_EQ(stat(file.c_str(), &old_st), 0);
    unit.start({admin_password_argument("pw1")});
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();

    std::string id = login("Admin", "pw1");
    ASSERT_EQ(id.size(), 16u) << unit.output();

    std::string out = run_client(script, "Admin " + id);
    auto reply = [](const std::string &body) {
        return "'WE\\x0000\\x00FTAdmin\\x00" + body + "\\x00p1\\x00\\x03'";
    };
    for (const std::string &line : {
             "start " + reply("01Q001100upl.txt\\x00"),
             "block1 " + reply("00W00100fupl.txt\\x00"),
             "block2 " + reply("00W002010upl.txt\\x00"),
             "rename " + reply("04Q000000upl.txt\\x00"),
             "size " + reply("00Q002010upl.txt\\x00"),
             "read2 " + reply("00R002009upl.txt\\x00nd block\\n"),
         })
        EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
    EXPECT_NE(out.find("outside " + reply("80R000000\\\\etc\\\\passwd\\x00")), std::string::npos)
        << out;

    // In place by one rename: a new file, no copy left beside it.
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "first block\nsecond block\n");
    struct stat new_st = {};
    ASSERT_EQ(stat(file.c_str(), &new_st), 0);
    EXPECT_NE(new_st.st_ino, old_st.st_ino);
    EXPECT_FALSE(std::filesystem::exists(file + ".Admin"));

    // The HTTP front serves it to a page with a session.
    std::string served = run("curl -s 'http://127.0.0.1/upl.txt?_se=" + id + "'");
    EXPECT_NE(served.find("first block\nsecond block\n"), std::string::npos) << served;

    std::string log = unit.output();
    EXPECT_NE(log.find("webtftp: file " + file + " Saved!"), std::string::npos) << log;
    EXPECT_EQ(faults(log), 0u) << log;
}

TEST(WebFt, OnePageUploadsAFileAtATimeAndNoCopyOutlivesItsUpload) {
    Unit unit;
    std::string script = unit.root + "/cwd/ft_pages.py";
    write_client(script, PAGES);
    std::string sys = unit.root + "/root/ZEBSYS/";
    unit.start({admin_password_argument("pw1")});
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    std::string a = login("Admin", "pw1"), b = login("Admin", "pw1");
    ASSERT_EQ(a.size(), 16u) << unit.output();
    ASSERT_EQ(b.size(), 16u) << unit.output();

    std::string out = run_client(script, "two " + a + " " + b);
    auto reply = [](const std::string &body) {
        return "'WE\\x0000\\x00FTAdmin\\x00" + body + "\\x00p1\\x00\\x03'";
    };
    const std::string busy = "another page of this user is uploading the file";
    for (const std::string &line : {
             "a-start " + reply("01Q001100two.txt\\x00"),
             "a-block1 " + reply("00W00100btwo.txt\\x00"),
             "b-start " + reply("81Q00002ftwo.txt\\x00" + busy),
             "b-block1 " + reply("80W00002ftwo.txt\\x00" + busy),
             "b-put " + reply("84Q00002ftwo.txt\\x00" + busy),
             "a-block2 " + reply("00W002009two.txt\\x00"),
             "a-put " + reply("04Q000000two.txt\\x00"),
             "b-again " + reply("01Q001100two.txt\\x00"),
             "b-left " + reply("00W00100etwo.txt\\x00"),
         })
        EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(file_text(sys + "two.txt"), "from a, whole\n");
    // Page b left with its upload open: its copy goes with it.
    EXPECT_TRUE(
        poll_until([&] { return !std::filesystem::exists(sys + "two.txt.Admin"); }, UNIT_STATE_MS))
        << unit.output();
    EXPECT_EQ(file_text(sys + "two.txt"), "from a, whole\n");

    // A User reads and lists no text file; it is told why.
    out = run_client(script, "define Admin " + a + " op1 Op1pass1");
    EXPECT_NE(out.find("defined 'WE\\x0000\\x00UDop1"), std::string::npos) << out;
    std::string op = login("op1", "Op1pass1");
    ASSERT_EQ(op.size(), 16u) << unit.output();
    out = run_client(script, "user op1 " + op);
    auto user_reply = [](const std::string &body) {
        return "'WE\\x0000\\x00FTop1\\x00" + body + "\\x00p1\\x00\\x03'";
    };
    EXPECT_NE(out.find("read " + user_reply("80R000012two.txt\\x00administrator only")),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("list " + user_reply("82Q000012*.txt\\x00administrator only")),
              std::string::npos)
        << out;

    // The unit stops under an upload; at its next start the copy goes.
    out = run_client(script, "stop " + a + " " + std::to_string(unit.pid));
    EXPECT_NE(out.find("block1 " + reply("00W00100cthree.txt\\x00")), std::string::npos) << out;
    unit.wait_exit(UNIT_STATE_MS);
    EXPECT_TRUE(std::filesystem::exists(sys + "three.txt.Admin"));
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    unit.start({admin_password_argument("pw1")});
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_TRUE(poll_until([&] { return !std::filesystem::exists(sys + "three.txt.Admin"); },
                           UNIT_STATE_MS))
        << unit.output();
    EXPECT_TRUE(std::filesystem::exists(sys + "three.txt"));
    EXPECT_FALSE(std::filesystem::exists(sys + "WAPI/UPLOADS.TXT"));
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}
