// Who may do what over the websocket on the real binary (Python's websockets client, as a page
// would): a web API user of privilege "User" defines no router and runs no record that no
// administrator permitted it, while the administrator's records run; a new password ends the
// sessions of that name and closes their pages; a user gets no series of a type that no
// administrator permitted it; an administrator removes a user, which frees its index, and
// defines no user of an odd name or privilege; a page that floods the shared ring leaves room
// for the others' echoes and the logs a few lines; inputs and outputs shown from the router
// model, with no record stored, are permitted to a user, which sees and renames them, and still
// sees them after a restart.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/unit.h"
#include "e2e/web_client.h"

using namespace zeb_test;

namespace {

// Modes: "define" (the administrator defines a user: name, password, privilege) and "records"
// (a user's records, then the administrator's, each side reporting the echoes it saw).
const char *const CLIENT = R"PY(
import contextlib, re

def udef(name, password, privilege):
    return "PI~WEBCONSOLE\0~UDef\0" + name + "\0" "0000" + password + "\0" + privilege + "\0\x03"

async def main():
    mode = sys.argv[1]
    await listening()
    if mode == "define":
        admin, session = sys.argv[2], sys.argv[3]
        async with connect(admin, session) as a:
            await a.send(HEAD + "UD" + admin + "\0" + udef(*sys.argv[4:7]) + "\x03")
            print("defined", repr(await next_reply(a, 10)))
    elif mode == "records":
        user, session, admin, admin_session = sys.argv[2:6]
        async with connect(user, session) as u, connect(admin, admin_session) as a:
            evil = "DR13" "00000001" "00000000" "15" "010" "010" "EVIL\0\0"
            await u.send(HEAD + "CM" + user + "\0" + evil + "\x03")
            await u.send(HEAD + "CM" + user + "\0VCuservar\0" "7\0\x03")
            await a.send(HEAD + "CM" + admin + "\0VCadminvar\0" "8\0\x03")
            for m in await replies(a, 5):
                print("admin saw", repr(m))
            for m in await replies(u, 1):
                print("user saw", repr(m))
    elif mode == "series":
        # The user's page asks for a series and then relays an edit status: once its echo is
        # back, the request has been dealt with. Then the administrator's page asks for the same
        # series, and the user's page is read a little longer.
        user, session, admin, admin_session, code = sys.argv[2:7]
        async with connect(user, session) as u, connect(admin, admin_session) as a:
            await u.send(HEAD + "CR" + user + "\0T\0" "001" + code + "\0\x03")
            await u.send(HEAD + "ES" + user + "\0ed\0mark\0col\0ts\0" "01x\0\x03")
            echo = False
            while not echo and (m := await next_reply(u, 20)) is not None:
                echo = "\0mark\0" in m
                if not echo:
                    print("user saw", repr(m))
            print("user echo", echo)
            await a.send(HEAD + "CR" + admin + "\0T\0" "001" + code + "\0\x03")
            done = False
            while not done and (m := await next_reply(a, 20)) is not None:
                if m.startswith("WE\0" "04,"):
                    print("admin saw", repr(m))
                    head = m.split("\0")[1]
                    done = head[3:7] == head[8:12]
            print("admin series done", done)
            for m in await replies(u, 2):
                print("user saw", repr(m))
    elif mode == "newpassword":
        # The user's page is open when the administrator gives it a new password.
        user, session, admin, admin_session, password = sys.argv[2:7]
        async with connect(user, session) as u, connect(admin, admin_session) as a:
            print("open", u.subprotocol is not None)
            await a.send(HEAD + "UD" + admin + "\0" + udef(user, password, "User") + "\x03")
            loop = asyncio.get_running_loop()
            end = loop.time() + 10
            try:
                while loop.time() < end:  # status messages come every second
                    await asyncio.wait_for(u.recv(), max(0.01, end - loop.time()))
                print("still open")
            except websockets.ConnectionClosed:
                print("closed")
            except asyncio.TimeoutError:
                print("still open")
        try:
            async with connect(user, session) as u:
                print("reopened")
        except websockets.InvalidStatusCode as e:
            print("reopen refused", e.status_code)
    elif mode == "users":
        # Definitions in turn, each "name:password:privilege", led by "!" when no reply is
        # expected; one line per reply (or none).
        admin, session = sys.argv[2], sys.argv[3]
        async with connect(admin, session) as a:
            for d in sys.argv[4:]:
                refused = d.startswith("!")
                d = d.lstrip("!")
                await a.send(HEAD + "UD" + admin + "\0" + udef(*d.split(":")) + "\x03")
                m = await next_reply(a, 2 if refused else 15)
                print("reply", d, repr(m) if m is None else repr(m[m.index("PI"):]))
    elif mode == "pages":
        # One user's pages, all held open at once, then the administrator's.
        user, admin, admin_session = sys.argv[2:5]
        async with contextlib.AsyncExitStack() as held:
            opened = 0
            for session in sys.argv[5:]:
                try:
                    await held.enter_async_context(connect(user, session))
                    opened += 1
                except websockets.InvalidStatusCode as e:
                    print("refused", session, e.status_code)
            print("user pages", opened)
            async with connect(admin, admin_session) as a:
                print("admin page", a.subprotocol is not None)
    elif mode == "flood":
        # A user's page sends edit statuses as fast as it can; the administrator's page sends
        # one of its own in the middle and waits for its echo.
        user, session, admin, admin_session = sys.argv[2:6]
        es = "ES" + user + "\0ed\0rec\0col\0ts\0" "01" + "s" * 200 + "\0"
        async with connect(user, session, close_timeout=1) as u, \
                connect(admin, admin_session) as a:
            for i in range(300):
                await u.send(HEAD + es + es + es + "\x03")
                if i == 150:
                    await a.send(HEAD + "ES" + admin + "\0ed\0mark\0col\0ts\0" "01x\0\x03")
            loop = asyncio.get_running_loop()
            end = loop.time() + 60
            seen = False
            while not seen and loop.time() < end:
                m = await next_reply(a, end - loop.time())
                seen = m is not None and "\0mark\0" in m
            print("admin echo", seen)
    elif mode == "io":
        # The administrator permits the user the first outputs (or inputs) the router model
        # shows, with no record stored for them; the user's page then asks for them and renames
        # each.
        user, session, admin, admin_session, code = sys.argv[2:7]
        async def series(ws, who):
            await ws.send(HEAD + "CR" + who + "\0T\0" "001" + code + "\0\x03")
            names, done = [], False
            while not done and (m := await next_reply(ws, 20)) is not None:
                if m.startswith("WE\0" "04,"):
                    names += re.findall(code + "VIDROUTER\0([^\0]*)\0", m)
                    head = m.split("\0")[1]
                    done = head[3:7] == head[8:12]
            return names
        async with connect(admin, admin_session) as a:
            names = (await series(a, admin))[:3]
            print("admin", names)
            body = "".join("VIDROUTER\0" + n + "\x04" for n in names)
            await a.send(HEAD + "PR" + admin + "\0" + user + "\0" + code + "\0" + code + "\0"
                         "01" + "%03x" % len(names) + body + "\x03")
            print("saved", repr(await next_reply(a, 10)))
        async with connect(user, session) as u:
            print("user", await series(u, user))
            for n in names:
                await u.send(HEAD + "CM" + user + "\0" + code + "VIDROUTER\0" + n + "\0" "0000"
                             "new" + n + "\0" "long" + n + "\0" "0000" "\x03")
                m = await next_reply(u, 10)
                print("rename", n, repr(m and m[:8 + len(user)]))
    elif mode == "names":
        # The names of one type's series that a user's page gets.
        user, session, code = sys.argv[2:5]
        async with connect(user, session) as u:
            await u.send(HEAD + "CR" + user + "\0T\0" "001" + code + "\0\x03")
            names, done = [], False
            while not done and (m := await next_reply(u, 20)) is not None:
                if m.startswith("WE\0" "04,"):
                    names += re.findall(code + "VIDROUTER\0([^\0]*)\0", m)
                    head = m.split("\0")[1]
                    done = head[3:7] == head[8:12]
            print("names", names)
    elif mode == "record":
        # One record from the administrator, echoed.
        admin, session, record = sys.argv[2], sys.argv[3], sys.argv[4]
        async with connect(admin, session) as a:
            await a.send(HEAD + "CM" + admin + "\0" + ast.literal_eval(record) + "\x03")
            print("reply", repr(await next_reply(a, 2)))

asyncio.run(main())
)PY";

// The "NP" record of an account of the page records, as the client's literal: key, name,
// password, level, access rows, show-all and the 21 tail bytes.
std::string np_record(const std::string &key, const std::string &name, const std::string &password,
                      char level) {
    return "NP" + key + "\\x00" + name + "\\x00" + password + "\\x00" + level + "\\x00" +
           "222222\\x00222222\\x00000000\\x00" +
           "\\x01\\x01\\x01\\x01\\x01\\x01\\x01\\x01\\x01"
           "\\x01\\x01\\x01\\x01\\x01\\x01\\x01\\x01\\x01"
           "\\x06\\x06\\x00";
}

class WebRights : public ::testing::Test {
protected:
    Unit unit;
    std::string script;
    std::string admin_id;

    void start() {
        script = unit.root + "/cwd/rights_client.py";
        write_client(script, CLIENT);
        unit.start({admin_password_argument("adminpw")});
        ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
        admin_id = login("Admin", "adminpw");
        ASSERT_EQ(admin_id.size(), 16u) << unit.output();
    }
    std::string client(const std::string &args) { return run_client(script, args); }
    // The administrator defines a user; its login session.
    std::string user(const std::string &name, const std::string &password,
                     const std::string &privilege = "User") {
        std::string out =
            client("define Admin " + admin_id + " " + name + " " + password + " " + privilege);
        EXPECT_NE(out.find("defined 'WE\\x0000\\x00UD" + name), std::string::npos) << out;
        return login(name, password);
    }
    static std::string file_at(const std::string &path) {
        std::ifstream f(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
};

} // namespace

TEST_F(WebRights, AUserRunsNoRecordNoAdministratorPermittedIt) {
    start();
    std::string op = user("op2", "Op2pass1");
    ASSERT_EQ(op.size(), 16u) << unit.output();
    std::string out = client("records op2 " + op + " Admin " + admin_id);
    // Only the administrator's record is run and echoed, to both pages.
    EXPECT_NE(out.find("admin saw 'WE\\x0000\\x00CMAdmin\\x00VCadminvar"), std::string::npos)
        << out;
    EXPECT_NE(out.find("user saw 'WE\\x0000\\x00CMAdmin\\x00VCadminvar"), std::string::npos) << out;
    // The user's records reach no page but its own, and that one only as refusals with their
    // reasons: never as an echo.
    auto only_refused_to_the_user = [](const std::string &seen, const std::string &user) {
        std::istringstream lines(seen);
        std::string line;
        int refusals = 0;
        while (std::getline(lines, line)) {
            if (line.find("EVIL") == std::string::npos && line.find("uservar") == std::string::npos)
                continue;
            EXPECT_EQ(line.rfind("user saw 'WE\\x0000\\x00CN" + user + "\\x00", 0), 0u) << line;
            refusals++;
        }
        EXPECT_GE(refusals, 2) << seen;
    };
    only_refused_to_the_user(out, "op2");
    EXPECT_NE(out.find("EVIL\\x00only an administrator may run it from a page\\x00"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("VCuservar\\x00the user has no permission for it\\x00"), std::string::npos)
        << out;
    std::string log = unit.output();
    EXPECT_NE(log.find("refused, only an administrator may run it from a page (web, op2)"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("VC record \"uservar\": refused, the user has no permission for it (web, op2)"),
        std::string::npos)
        << log;
    // An account of the page records that is no web API user, of the administrator's level
    // there: its page opens (the administrator's echo reaches it) and runs nothing of its own.
    client("record Admin " + admin_id + " \"'" + np_record("user_6", "npadm", "Npadm-p1", '0') +
           "'\"");
    std::string npadm;
    ASSERT_TRUE(poll_until([&] { return (npadm = login("npadm", "Npadm-p1")).size() == 16; },
                           UNIT_STATE_MS))
        << unit.output();
    out = client("records npadm " + npadm + " Admin " + admin_id);
    EXPECT_NE(out.find("user saw 'WE\\x0000\\x00CMAdmin\\x00VCadminvar"), std::string::npos) << out;
    only_refused_to_the_user(out, "npadm");
    // Its refusals are those of op2's records again within the minute: folded into them.
    log = unit.output();
    // Stored in order: once the administrator's variable is in its file, nothing of the user's
    // is anywhere.
    EXPECT_TRUE(poll_until(
        [&] { return file_at(unit.record_path("VC.CFG")).find("adminvar") != std::string::npos; },
        UNIT_STATE_MS));
    std::filesystem::remove(script); // the one file that names them
    // The refusals in the unit's log name the records; nothing else may.
    std::string all = root_bytes(unit.root), kept;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        end = end == std::string::npos ? all.size() : end + 1;
        std::string line = all.substr(at, end - at);
        if (line.find(": refused, ") == std::string::npos)
            kept += line;
        at = end;
    }
    EXPECT_EQ(kept.find("EVIL"), std::string::npos);
    EXPECT_EQ(kept.find("uservar"), std::string::npos);
    EXPECT_EQ(faults(log), 0u) << log;
}

// A "User" that no administrator gave a router asks for the routers' series from its page: it
// gets none of them, and the unit's warning names it and the type, while the administrator's
// series holds the router.
TEST_F(WebRights, AUserGetsNoSeriesOfATypeNoAdministratorPermittedIt) {
    // Router VIDROUTER of this unit, port 0, no addresses, model 0, 16 x 16.
    cfgtool("write '" + unit.record_path("DR.CFG") +
            "' DR 'u:10"
            "00000000"
            "00000000"
            "00"
            "010"
            "010"
            "VIDROUTER\\x00\\x00'");
    start();
    std::string op = user("op2", "Op2pass1");
    ASSERT_EQ(op.size(), 16u) << unit.output();
    std::string out = client("series op2 " + op + " Admin " + admin_id + " DR");
    EXPECT_NE(out.find("user echo True"), std::string::npos) << out;
    EXPECT_NE(out.find("admin series done True"), std::string::npos) << out;
    size_t router = out.find("VIDROUTER");
    ASSERT_NE(router, std::string::npos) << out;
    EXPECT_EQ(out.rfind("admin saw 'WE\\x0004,", router), out.rfind("\n", router) + 1) << out;
    EXPECT_EQ(out.find("user saw"), std::string::npos) << out;
    std::string log = unit.output();
    EXPECT_NE(log.find("Web: DR series refused: no record permission, from op2"), std::string::npos)
        << log;
    EXPECT_EQ(faults(log), 0u) << log;
}

TEST_F(WebRights, ANewPasswordEndsTheSessionsOfThatName) {
    start();
    std::string op = user("op2", "Op2pass1");
    ASSERT_EQ(op.size(), 16u) << unit.output();
    // A name no one has costs the unit as much work to refuse as a wrong password does (a hash
    // check each), so the time of a refusal tells no names. Each try from an address of its
    // own, none of them waiting after the one before.
    auto refusals_cpu = [&](const std::string &name, int first) {
        long before = unit.cpu_ms();
        for (int i = 0; i < 6; i++)
            run("curl -s --max-time 20 --interface 127.0.0." + std::to_string(first + i) +
                " -d 'au=" + name + "&ap=Wrong-1' http://127.0.0.1/windex.html");
        return unit.cpu_ms() - before;
    };
    long unknown = refusals_cpu("nobody9", 20), known = refusals_cpu("op2", 30);
    EXPECT_GE(unknown * 2, known) << unknown << " ms for unknown names, " << known << " ms";
    std::ofstream(unit.root + "/root/ZEBSYS/notes.txt") << "notes";
    auto reads = [&](const std::string &id) {
        return run("curl -s --max-time 10 'http://127.0.0.1/notes.txt?_se=" + id + "'") ==
               "<pre>notes</pre>\r\n";
    };
    std::string out = client("newpassword op2 " + op + " Admin " + admin_id + " Op2pass2");
    EXPECT_NE(out.find("open True"), std::string::npos) << out;
    EXPECT_NE(out.find("closed"), std::string::npos) << out;
    EXPECT_NE(out.find("reopen refused 400"), std::string::npos) << out;
    // The old password is refused. Three slips in a row wait for nothing; then the name waits
    // at this address, 1 s, 2 s, 4 s (login() asks again through a wait), the page saying how
    // long, while another name logs in from it; then the new password logs in.
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(login("op2", "Op2pass1"), "") << i;
    std::string paused = run("curl -s --max-time 10 -d 'au=op2&ap=Op2pass2' "
                             "http://127.0.0.1/windex.html");
    EXPECT_NE(paused.find("too many failed logins of this name from this address: wait "),
              std::string::npos)
        << paused;
    EXPECT_EQ(session_in(paused), "");
    EXPECT_EQ(login("Admin", "adminpw").size(), 16u);
    // A name holds four sessions: of six logins the first two are gone, so one user never
    // holds every page, and the administrator's page opens.
    std::string ids;
    std::vector<std::string> six;
    for (int i = 0; i < 6; i++) {
        six.push_back(login("op2", "Op2pass2"));
        ASSERT_EQ(six.back().size(), 16u);
        ids += " " + six.back();
    }
    out = client("pages op2 Admin " + admin_id + ids);
    EXPECT_NE(out.find("refused " + six[0] + " 400"), std::string::npos) << out;
    EXPECT_NE(out.find("refused " + six[1] + " 400"), std::string::npos) << out;
    EXPECT_NE(out.find("user pages 4"), std::string::npos) << out;
    EXPECT_NE(out.find("admin page True"), std::string::npos) << out;
    // An account of the page records ("NP") with a new password: its session, which reads the
    // system folder's text files, ends too.
    std::string np5_record = np_record("user_5", "np5", "Np5pass1", '1');
    client("record Admin " + admin_id + " \"'" + np5_record + "'\"");
    std::string np5;
    ASSERT_TRUE(
        poll_until([&] { return (np5 = login("np5", "Np5pass1")).size() == 16; }, UNIT_STATE_MS))
        << unit.output();
    EXPECT_TRUE(reads(np5));
    std::string changed = np5_record;
    changed.replace(changed.find("Np5pass1"), 8, "Np5pass2");
    client("record Admin " + admin_id + " \"'" + changed + "'\"");
    EXPECT_TRUE(poll_until([&] { return login("np5", "Np5pass2").size() == 16; }, UNIT_STATE_MS));
    EXPECT_FALSE(reads(np5));
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

TEST_F(WebRights, ARemovedUserFreesItsIndexAndOddDefinitionsAreRefused) {
    start();
    // Six users take the six indexes; u3 logs in.
    std::string all;
    for (int i = 1; i <= 6; i++)
        all += " u" + std::to_string(i) + ":Upass-" + std::to_string(i) + ":User";
    std::string out = client("users Admin " + admin_id + all);
    EXPECT_NE(out.find("reply u6:Upass-6:User 'PI~WEBCONSOLE\\x00~UDef\\x00u6\\x000007\\x00User"),
              std::string::npos)
        << out;
    std::string u3 = login("u3", "Upass-3");
    ASSERT_EQ(u3.size(), 16u) << unit.output();
    // Odd names and privileges are refused; then u3 is removed and u7 takes its index.
    out = client("users Admin " + admin_id +
                 " !a/b:Xpass-1:User !a.b:Xpass-1:User !root:Xpass-1:Root u3:: u7:Upass-7:User");
    EXPECT_NE(out.find("reply a/b:Xpass-1:User None"), std::string::npos) << out;
    EXPECT_NE(out.find("reply a.b:Xpass-1:User None"), std::string::npos) << out;
    EXPECT_NE(out.find("reply root:Xpass-1:Root None"), std::string::npos) << out;
    EXPECT_NE(out.find("reply u3:: 'PI~WEBCONSOLE\\x00~UDef\\x00u3\\x000000\\x00\\x00"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("reply u7:Upass-7:User 'PI~WEBCONSOLE\\x00~UDef\\x00u7\\x000004\\x00User"),
              std::string::npos)
        << out;
    EXPECT_EQ(login("u3", "Upass-3"), "");
    EXPECT_EQ(login("a/b", "Xpass-1"), "");
    EXPECT_EQ(login("root", "Xpass-1"), "");
    EXPECT_EQ(login("u7", "Upass-7").size(), 16u);
    std::string log = unit.output();
    EXPECT_NE(log.find("Web: user u3 removed (user index 4)"), std::string::npos) << log;
    EXPECT_NE(log.find("privilege not Admin or User"), std::string::npos) << log;
    // Nothing of u3 is stored any more: no record of the private records file names it.
    auto used_slots = [&] {
        std::string used;
        std::istringstream lines(cfgtool("dump '" + unit.root + "/root/ZEBSYS/PI.CFG' PI"));
        for (std::string line; std::getline(lines, line);)
            if (line.find(" used ") != std::string::npos)
                used += line + "\n";
        return used;
    };
    // A name is matched between its NULs: a password hash may hold "u3" by chance.
    EXPECT_TRUE(poll_until(
        [&] {
            std::string used = used_slots();
            return used.find("\\0u7\\0") != std::string::npos &&
                   used.find("\\0u3\\0") == std::string::npos;
        },
        UNIT_STATE_MS))
        << used_slots();
    EXPECT_EQ(faults(log), 0u) << log;
}

TEST_F(WebRights, APageThatFloodsLeavesTheOthersEchoesAndTheLogsAFewLines) {
    start();
    std::string op = user("op2", "Op2pass1");
    ASSERT_EQ(op.size(), 16u) << unit.output();
    std::string out = client("flood op2 " + op + " Admin " + admin_id);
    EXPECT_NE(out.find("admin echo True"), std::string::npos) << out;
    std::string log = unit.output();
    EXPECT_LE(count(log, "cnt="), 5u) << log.substr(0, 4000);
    EXPECT_LE(count(log, "Web: messages of page"), 5u) << log.substr(0, 4000);
    EXPECT_LT(log.size(), 200000u);
    EXPECT_EQ(log.find("SOFTWARE: wapi_tx"), std::string::npos) << log.substr(0, 4000);
    EXPECT_EQ(faults(log), 0u) << log.substr(0, 4000);
}

// Inputs and outputs come from the router model whether a record is stored for them or not: an
// administrator's permission of ones with no record keeps every one, and the user sees and
// renames each.
TEST_F(WebRights, InputsAndOutputsWithoutARecordArePermittedAndRenamed) {
    // Router VIDROUTER of this unit, port 0, no addresses, model 0, 16 x 16, with three inputs
    // and three outputs defined; no SN or DN record.
    cfgtool("write '" + unit.record_path("DR.CFG") +
            "' DR 'u:10"
            "00000000"
            "00000000"
            "00"
            "010"
            "010"
            "VIDROUTER\\x00\\x00'");
    std::string inputs, outputs;
    for (int i = 1; i <= 3; i++) {
        inputs +=
            " 'u:VIDROUTER\\x00CAM" + std::to_string(i) + "\\x0000" + std::to_string(i) + "\\x00'";
        outputs += " 'u:VIDROUTER\\x00MON" + std::to_string(i) + "\\x0000" + std::to_string(i) +
                   "\\x0010'";
    }
    cfgtool("write '" + unit.record_path("RI.CFG") + "' RI" + inputs);
    cfgtool("write '" + unit.record_path("RO.CFG") + "' RO" + outputs);
    start();
    std::string op = user("op2", "Op2pass1");
    ASSERT_EQ(op.size(), 16u) << unit.output();
    for (const std::string code : {"DN", "SN"}) {
        SCOPED_TRACE(code);
        std::string out = client("io op2 " + op + " Admin " + admin_id + " " + code);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, std::regex("admin (\\[[^\\]\n]+\\])"))) << out;
        std::string names = m[1].str();
        EXPECT_NE(out.find("user " + names + "\n"), std::string::npos) << out;
        std::vector<std::string> each;
        const std::regex quoted("'([^']*)'");
        for (std::sregex_iterator it(names.begin(), names.end(), quoted), end; it != end; ++it)
            each.push_back((*it)[1].str());
        ASSERT_EQ(each.size(), 3u) << out;
        for (const std::string &name : each) {
            EXPECT_NE(out.find("rename " + name + " 'WE\\x0000\\x00CMop2'"), std::string::npos)
                << out;
            EXPECT_TRUE(poll_until(
                [&] {
                    return file_at(unit.record_path(code + ".CFG")).find("new" + name) !=
                           std::string::npos;
                },
                UNIT_STATE_MS))
                << name << "\n"
                << cfgtool("dump '" + unit.record_path(code + ".CFG") + "' " + code);
        }
    }
    // The permissions last: after a restart the user still sees each.
    auto permission_files = [&] {
        int found = 0;
        std::error_code ignored;
        for (const auto &e : std::filesystem::recursive_directory_iterator(unit.root, ignored)) {
            std::string path = e.path().string();
            found += path.find("/WAPI/") != std::string::npos &&
                     (e.path().filename() == "DN.BIN" || e.path().filename() == "SN.BIN");
        }
        return found >= 2;
    };
    ASSERT_TRUE(poll_until(permission_files, UNIT_STATE_MS));
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);
    unit.start({admin_password_argument("adminpw")});
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    op = login("op2", "Op2pass1");
    ASSERT_EQ(op.size(), 16u) << unit.output();
    EXPECT_NE(client("names op2 " + op + " DN").find("names ['MON1', 'MON2', 'MON3']"),
              std::string::npos);
    EXPECT_NE(client("names op2 " + op + " SN").find("names ['CAM1', 'CAM2', 'CAM3']"),
              std::string::npos);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}
