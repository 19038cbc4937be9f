// Text file transfer on the real binary: the administrator's page uploads a text file over the
// websocket in blocks (start, two blocks, put in place), reads it back in blocks, has a path
// outside the unit's folders refused with the failure flag, and the HTTP front then serves the
// uploaded file to a page with a session.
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
