// The order matrix: every owner and child of the device-model table (the rows a frame, source,
// module or output sits on, and the rows that sit on one), routers with their inputs, outputs and
// output controls, 5910 boards with their GPI devices and a TM client with its devices, each pair
// on a unit of its own driven through the same cells on the real binary:
//   natural   the owner's records, then the children's; the time until every child shows its
//             source is the bound of every later cell (plus 10 s);
//   owner     the owner deleted and made again by its record alone: the children show again;
//   child     a child deleted and made again;
//   reverse   everything deleted, then the children's records before the owner's;
//   restart   the unit killed once its files hold the records, started on the same root.
// Every cell shows the same children and stores the same records (tests/cfg/cfgtool.py dump);
// no record is refused without a reason, and no FATAL or SOFTWARE line is written. The capacity
// cells fill a place to its capacity and one past it in both orders (a port's 1,024 devices, a
// chassis's 64 frames, the TSL reader's 256 server routers, a port's 16 5911 boards): the records
// past it are refused by name when they come, the others show, alike in both orders and after
// a restart. The rows come from the model table: a new owner or child row fails by name until it
// has a fixture here or is listed with the reason it cannot be driven here.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cfg/sdtypes.h"
#include "comm/devmodel.h"
#include "e2e/reader_road.h"
#include "support/netns.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

#ifndef ZEB_FAKE_KOQNET
#define ZEB_FAKE_KOQNET "" // the build names the fakes; without one its rows skip
#endif
#ifndef ZEB_FAKE_GPI5911
#define ZEB_FAKE_GPI5911 ""
#endif
#ifndef ZEB_FAKE_GPI5911_TCP
#define ZEB_FAKE_GPI5911_TCP ""
#endif

using Clock = std::chrono::steady_clock;
using Records = std::vector<std::string>;

const std::string PY = ZEB_PYTHON;
const std::string PEERS = ZEB_TEST_SOURCE_DIR "/peers/";

// How long the natural order may take at most (a unit's start-up waits, a loaded machine).
constexpr int NATURAL_MS = 2 * UNIT_STATE_MS;
// What every other order may take beyond the natural order's time.
constexpr int ORDER_SLACK_MS = 10000;
// How long a shown child may take to follow a crosspoint change.
constexpr int FOLLOW_MS = 10000;
// How long the files may take to hold what the unit took.
constexpr int STORE_MS = 15000;

int ms_since(Clock::time_point t) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// ---- Records ----

// The record characters of the status-device type that makes a device model: the type
// character and the two digits after the name ("/" and the type's number for the extended
// types); empty when no type makes it.
struct TypeChars {
    std::string type, extended;
};
TypeChars type_of_model(WORD model) {
    for (DWORD t = 0; t < SDTYPE_COUNT; t++) {
        if (sdtype_models[t] != model)
            continue;
        if (t >= SDTYPE_FIRST_EXTENDED) {
            char digits[3];
            snprintf(digits, sizeof digits, "%02X",
                     static_cast<int>(t - SDTYPE_FIRST_EXTENDED) + SDTYPE_EXTENDED_BASE);
            return {"/", digits};
        }
        for (const sdtype_char &c : sdtype_chars)
            if (c.type == t)
                return {std::string(1, c.c), "00"};
    }
    return {};
}

// One SD record of this unit's network (or of a serial port: where "16"), made by the type of
// its device model; deleted with size 0.
struct Sd {
    std::string address;
    WORD model;
    std::string name;
    std::string size = "10";
    std::string where = "10";

    std::string record(bool made) const {
        TypeChars t = type_of_model(model);
        return "SD" + where + address + '\0' + t.type + "00" + (made ? size : "00") + name + '\0' +
               t.extended;
    }
    std::string text(const std::string &expression) const {
        return "SC" + where + address + '\0' + expression + '\0' + "FFFFFFFF";
    }
};

// The records of devices: each made (with its text when it has one) or deleted.
Records sd_records(const std::vector<Sd> &devices, bool made, const std::string &expression = "") {
    Records out;
    for (const Sd &d : devices) {
        out.push_back(d.record(made));
        if (made && !expression.empty())
            out.push_back(d.text(expression));
    }
    return out;
}

// "7F0000hh:PPPP": a networked device's name prefix of 127.0.0.host at port.
std::string at(int host, int port) {
    char prefix[20];
    snprintf(prefix, sizeof prefix, "7F0000%02X:%04X", host, port);
    return prefix;
}

// A record as the outside reader of the files shows its stored text (the bytes after the code).
std::string stored_form(const std::string &record) {
    std::string out;
    for (unsigned char b : record.substr(2)) {
        char hex[8];
        if (b == 0) {
            out += "\\0";
        } else if (b >= 32 && b < 127 && b != '\\') {
            out += static_cast<char>(b);
        } else {
            snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    return out;
}

// The code of a record, as the file it is stored in is named.
std::string code_of(const std::string &record) {
    return record.substr(0, 2);
}

// The texts of the used slots of a record file.
std::vector<std::string> stored_texts(const Unit &unit, const std::string &code) {
    std::string dump = cfgtool("dump '" + unit.record_path(code + ".CFG") + "' " + code);
    std::vector<std::string> texts;
    for (size_t at = dump.find(" used "); at != std::string::npos;
         at = dump.find(" used ", at + 1)) {
        size_t text = dump.find("text=", at);
        if (text == std::string::npos)
            break;
        text += 5;
        texts.push_back(dump.substr(text, dump.find(" pad=", text) - text));
    }
    return texts;
}

// What the files of codes hold, "CODE text" per used slot.
std::multiset<std::string> stored(const Unit &unit, const std::vector<std::string> &codes) {
    std::multiset<std::string> all;
    for (const std::string &code : codes)
        for (const std::string &t : stored_texts(unit, code))
            all.insert(code + " " + t);
    return all;
}

std::string listed(const std::multiset<std::string> &texts) {
    std::string s;
    for (const std::string &t : texts)
        s += "  " + t + "\n";
    return s.empty() ? "  (nothing)\n" : s;
}

// The difference of two stored sets, for a failure's message.
std::string difference(const std::multiset<std::string> &want,
                       const std::multiset<std::string> &got) {
    std::multiset<std::string> missing, extra;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                        std::inserter(missing, missing.begin()));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                        std::inserter(extra, extra.begin()));
    return "missing:\n" + listed(missing) + "not expected:\n" + listed(extra);
}

// The unit's warning lines after from characters of its output.
std::string warnings(const Unit &unit, size_t from) {
    std::string out = unit.output(), s;
    for (size_t at = out.find("WARNING", std::min(from, out.size())); at != std::string::npos;
         at = out.find("WARNING", at + 1)) {
        size_t end = out.find('\n', at);
        s += "  " + out.substr(at, end == std::string::npos ? std::string::npos : end - at) + "\n";
        if (s.size() > 6000) {
            s += "  ...\n";
            break;
        }
    }
    return s.empty() ? "  (no warning)\n" : s;
}

// The refusals of the record path after from characters of the unit's output: lines
// `<CODE> record "<key>": refused, <reason> (<door>, <sender>)`.
std::vector<std::string> refusals(const Unit &unit, size_t from) {
    std::string out = unit.output();
    std::vector<std::string> lines;
    for (size_t at = out.find("\": refused, ", std::min(from, out.size())); at != std::string::npos;
         at = out.find("\": refused, ", at + 1)) {
        size_t start = out.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        size_t end = out.find('\n', at);
        lines.push_back(
            out.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    return lines;
}

// Whether line is one refusal of a record of code whose key holds key, with a reason, from the
// console port.
bool refusal_of(const std::string &line, const std::string &code, const std::string &key) {
    size_t head = line.find(code + " record \"");
    size_t tail = line.find("\": refused, ");
    return head != std::string::npos && tail != std::string::npos && head < tail &&
           line.find(key, head) < tail && line.find("no reason given") == std::string::npos &&
           line.find("(console port") != std::string::npos;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines)
        s += "  " + l + "\n";
    return s.empty() ? "  (none)\n" : s;
}

// ---- The TM client ----

constexpr int TM_PORT = 10013;

// A client of the unit's TM port: what the unit sent it so far is kept in seen.
struct TmClient {
    int fd = -1;
    std::string seen;
    TmClient() {
        for (int attempt = 0; attempt < 200 && fd < 0; attempt++) {
            fd = loopback_connect(TM_PORT);
            if (fd < 0)
                usleep(50 * 1000);
        }
    }
    ~TmClient() {
        if (fd >= 0)
            close(fd);
    }
    TmClient(const TmClient &) = delete;
    TmClient &operator=(const TmClient &) = delete;
    bool send(const std::string &bytes) const {
        return fd >= 0 && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(bytes.size());
    }
    bool wait_for(const std::string &what, int ms, size_t from = 0) {
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (seen.find(what, std::min(from, seen.size())) == std::string::npos) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())
                    .count());
            if (left <= 0)
                return false;
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                continue;
            char buf[512];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            seen.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // Registers as client 5 and waits until its slot answers.
    bool registered() {
        return send("ZZREG15" + ETX) && send("ZPING1" + ETX) && wait_for("ZPING" + ETX, 10000);
    }
    // Asks for the device of key every half second until its report holds text; at most ms.
    bool reports(const std::string &key, const std::string &text, int ms) {
        const std::string report = "SR" + key + '\0' + text + '\0' + ETX;
        size_t from = seen.size();
        for (auto until = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < until;) {
            if (!send("SQ" + key + ETX))
                return false;
            if (wait_for(report, 500, from))
                return true;
        }
        return false;
    }
};

// ---- Rows ----

struct Cell;

// A fake device of a row: its program and arguments ("{root}" the unit's root, "{port0}" the
// port of the row's first fake), started in the peer namespace when the row has one; lines
// told to it once it is ready.
struct Fake {
    std::string binary;
    std::vector<std::string> args;
    std::vector<std::string> told = {};
};

struct PairRow {
    std::string id;                      // the test's name
    std::vector<WORD> owner_models = {}; // the model-table rows it drives
    std::vector<WORD> child_models = {};
    std::vector<std::string> peer_ns = {}; // peer addresses on 10.61.0.0/24: the fakes run there
    std::vector<Fake> fakes = {};
    std::vector<std::string> codes = {"SD", "SC"}; // the files of the row's records
    std::vector<std::string> start_args = {"console1_enable=off"};
    bool road = true; // the road's router VID is sent first
    // Sent before the row's records, once.
    std::function<Records(const Cell &)> setup = [](const Cell &) { return Records{}; };
    // Two-letter records in their files before the first start: what must hold from the start.
    Records files = {};
    std::function<Records(const Cell &, bool made)> owners = {}, children = {};
    // What fake i prints, each at least as often as listed, when the children show source.
    std::function<std::vector<std::string>(size_t i, const std::string &source)> shows = {};
    std::string children_undeletable = ""; // why no record deletes the children, when none does
    bool tm_owner = false; // the owner is the TM client's registration, not a record
};

// The running unit of one cell and its peers.
struct Cell {
    const PairRow &row;
    std::unique_ptr<TestNet> net;
    std::unique_ptr<Unit> unit;
    std::unique_ptr<FakePeer> router;
    std::vector<std::unique_ptr<FakePeer>> fakes;
    std::unique_ptr<TmClient> tm;
    int input = 7;          // the input on the router's output 5 (VID::MON1)
    size_t output_mark = 0; // where this start's records began in the unit's output

    explicit Cell(const PairRow &r) : row(r) {}

    // The namespaces, the fakes, the unit started; false (with a skip or a failure) otherwise.
    bool start() {
        if (!row.peer_ns.empty()) {
            net = std::make_unique<TestNet>();
            bool ok = net->ok() && net->pair("10.61.0.1/24", row.peer_ns[0] + "/24");
            for (size_t i = 1; ok && i < row.peer_ns.size(); i++)
                ok = net->peer_address("eth0", row.peer_ns[i] + "/24");
            if (!ok || !net->enter()) {
                ADD_FAILURE() << "no network namespaces here";
                return false;
            }
        }
        unit = std::make_unique<Unit>();
        router = std::make_unique<FakePeer>(ZEB_FAKE_SWP08, std::vector<std::string>{"0", "5=7"},
                                            unit->root + "/router.txt");
        if (!router->ready()) {
            ADD_FAILURE() << router->seen;
            return false;
        }
        for (size_t i = 0; i < row.fakes.size(); i++) {
            std::vector<std::string> args;
            std::string binary = row.fakes[i].binary;
            if (net) {
                args = {"netns", "exec", net->peer_name(), binary};
                binary = ip_program();
            }
            for (std::string a : row.fakes[i].args) {
                if (size_t p = a.find("{root}"); p != std::string::npos)
                    a.replace(p, 6, unit->root);
                if (a == "{port0}")
                    a = std::to_string(fakes[0]->port);
                args.push_back(a);
            }
            fakes.push_back(std::make_unique<FakePeer>(
                binary, args, unit->root + "/fake" + std::to_string(i) + ".txt"));
            if (!fakes[i]->ready()) {
                ADD_FAILURE() << row.id << " fake " << i << ": " << fakes[i]->seen;
                return false;
            }
            for (const std::string &line : row.fakes[i].told)
                fakes[i]->say(line);
        }
        for (const std::string &r : row.files) {
            std::string text;
            for (char ch : r.substr(2))
                text += ch ? std::string(1, ch) : "\\0";
            cfgtool("write '" + unit->record_path(r.substr(0, 2) + ".CFG") + "' " + r.substr(0, 2) +
                    " 'u:" + text + "'");
        }
        return launch();
    }

    // Starts the unit on its root and waits for its ports.
    bool launch() {
        unit->start(row.start_args);
        if (!unit->wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) {
            ADD_FAILURE() << unit->output();
            return false;
        }
        if (unit->wait_for("during bind()", 1, 1000)) {
            ADD_FAILURE() << "another process holds 10002-10014";
            return false;
        }
        output_mark = unit->output().size();
        return true;
    }

    // The road's router and its names.
    Records road() const {
        return {swp08_router_record("VID", router->port), input_record("VID", "CAM7", "007[0]"),
                input_record("VID", "CAM8", "008[0]"), input_record("VID", "CAM9", "009[0]"),
                output_record("VID", "MON1", "005[0]", "10")};
    }

    void send(const Records &records) const {
        if (!records.empty()) {
            EXPECT_TRUE(ConsoleClient().send(records));
        }
    }

    // The row's set-up and the road, then a wait until the unit has asked the router for its
    // crosspoints: from then on a child shows as soon as it is bound. What was sent.
    Records send_setup() const {
        Records r = row.setup(*this);
        if (row.road)
            for (const std::string &d : road())
                r.push_back(d);
        send(r);
        if (row.road) {
            EXPECT_TRUE(router->wait_for("rx ", 1, UNIT_STATE_MS))
                << "the unit never asked the router\n"
                << unit->output();
        }
        return r;
    }

    // Moves the router's output 5 to the next input: the source the children show next.
    std::string route() {
        input = input == 9 ? 7 : input + 1;
        router->say("set 5 " + std::to_string(input));
        return source();
    }
    std::string source() const { return "VID::CAM" + std::to_string(input); }

    std::vector<size_t> marks() const {
        std::vector<size_t> m;
        for (const auto &f : fakes)
            m.push_back(f->mark());
        return m;
    }

    // Whether every child shows source (since the marks), waiting at most ms.
    bool shown(const std::string &shows, const std::vector<size_t> &from, int ms) {
        auto until = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
        if (row.tm_owner)
            // A TM report names the input without its router.
            return tm && tm->reports("105CAM", shows.substr(shows.find("::") + 2), ms);
        for (size_t i = 0; i < fakes.size(); i++) {
            std::map<std::string, size_t> want;
            for (const std::string &w : row.shows(i, shows))
                want[w]++;
            for (const auto &[what, n] : want) {
                int left = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())
                        .count());
                if (!fakes[i]->wait_for(what, n, std::max(left, 0), from[i]))
                    return false;
            }
        }
        return true;
    }

    // What the fakes printed since the marks (the last part of it), the unit's warnings since
    // this start's records and the files.
    std::string seen(const std::vector<size_t> &from) {
        std::string s;
        for (size_t i = 0; i < fakes.size(); i++) {
            FakePeer &p = *fakes[i];
            p.mark();
            size_t begin = std::min(i < from.size() ? from[i] : 0, p.seen.size());
            if (p.seen.size() - begin > 3000)
                begin = p.seen.size() - 3000;
            s += "--- fake " + std::to_string(i) + " printed:\n" + p.seen.substr(begin) + "\n";
        }
        if (tm)
            s += "--- the TM client got: " + stored_form("  " + tm->seen) + "\n";
        s += "--- the unit's warnings:\n" + warnings(*unit, output_mark);
        s += "--- the files:\n" + listed(stored(*unit, row.codes));
        return s;
    }

    // The owner made or deleted: by its records, or as the TM client registering or leaving.
    void owner(bool made) {
        if (!row.tm_owner) {
            send(row.owners(*this, made));
            return;
        }
        tm.reset();
        if (made) {
            tm = std::make_unique<TmClient>();
            EXPECT_TRUE(tm->registered()) << unit->output();
        }
    }

    // Polls until the files hold the records (each made record's stored text) or hold none of
    // them (deleted); false when they still do not after STORE_MS.
    bool files_hold(const Records &records, bool held) const {
        std::vector<std::string> want;
        for (const std::string &r : records)
            if (std::find(row.codes.begin(), row.codes.end(), code_of(r)) != row.codes.end())
                want.push_back(code_of(r) + " " + stored_form(r));
        return poll_until(
            [&] {
                std::multiset<std::string> now = stored(*unit, row.codes);
                for (const std::string &w : want)
                    if ((now.count(w) > 0) != held)
                        return false;
                return true;
            },
            STORE_MS);
    }
    bool files_are(const std::multiset<std::string> &want) const {
        return poll_until([&] { return stored(*unit, row.codes) == want; }, STORE_MS);
    }

    // Kills the unit once its files hold what it took and starts it again on the same root.
    void restart() {
        EXPECT_EQ(faults(unit->output()), 0u) << unit->output();
        EXPECT_EQ(count(unit->output(), "refused, no reason given"), 0u)
            << warnings(*unit, output_mark);
        tm.reset();
        kill(unit->pid, SIGKILL);
        unit->wait_exit(UNIT_STATE_MS);
        launch();
    }
};

// ---- The rows ----

std::vector<PairRow> pair_rows() {
    std::vector<PairRow> rows;
    // The Kaleido drivers wait 1 s for a device's start-up, not 4.
    auto kaleido_wait = [](const Cell &) {
        return Records{"VC_SYSVAR_KALEIDO_PARAMETER\0DeviceWaitTime=1000;\0"s};
    };

    // An XUN-16 chassis at 127.0.0.30 (its fixed port 10001: the unit's remote terminal holds
    // only 127.0.0.1's) and a frame on it.
    rows.push_back({
        .id = "Xun16ChassisAndFrame",
        .owner_models = {RM_QRMVNET},
        .child_models = {RM_QRMVFRM},
        .fakes = {{PY, {PEERS + "fake_xun16.py", "127.0.0.30"}}},
        .owners =
            [](const Cell &, bool made) {
                return sd_records({{"05011", RM_QRMVNET, "7F00001EMV1"}}, made);
            },
        .children =
            [](const Cell &, bool made) {
                return sd_records({{"05071", RM_QRMVFRM, "MV1::7"}}, made, "XPT(VID::MON1)AC(2)");
            },
        .shows = [](size_t, const std::string &s) -> std::vector<std::string> {
            return {"|parameter.message|perm=0 value=" + s + "|"};
        },
    });
    // Kaleido XML: an Alto module, its UMD and a K2 UMD on its service node.
    rows.push_back({
        .id = "AltoModuleWithAltoAndK2Umds",
        .owner_models = {RM_KLDALTONET},
        .child_models = {RM_KLDALTOFRM, RM_KLDK2FRM},
        .fakes = {{PY, {PEERS + "fake_kaleido_xml.py", "127.0.0.11"}}},
        .setup = kaleido_wait,
        .owners =
            [](const Cell &, bool made) {
                return sd_records({{"02011", RM_KLDALTONET, "7F00000BStudio"}}, made);
            },
        .children =
            [](const Cell &, bool made) {
                return sd_records({{"02071", RM_KLDALTOFRM, "Studio::Cam 1"},
                                   {"02081", RM_KLDK2FRM, "Studio::Cam 2"}},
                                  made, "XPT(VID::MON1)AC(2)");
            },
        .shows = [](size_t, const std::string &s) -> std::vector<std::string> {
            const std::string text = "\" text=\"" + s + "\"</setKDynamicText>";
            return {text, text};
        },
    });
    // Kaleido XML: a KMX node of two screens and its UMD, shown on both.
    rows.push_back({
        .id = "KmxScreensAndUmd",
        .owner_models = {RM_KLDKMXNET},
        .child_models = {RM_KLDKMXFRM},
        .fakes = {{PY, {PEERS + "fake_kaleido_xml.py", "127.0.0.12"}},
                  {PY, {PEERS + "fake_kaleido_xml.py", "127.0.0.13"}}},
        .setup = kaleido_wait,
        .owners =
            [](const Cell &, bool made) {
                return sd_records({{"03011", RM_KLDKMXNET, "7F00000CKMX1-1"},
                                   {"03021", RM_KLDKMXNET, "7F00000DKMX1-2"}},
                                  made);
            },
        .children =
            [](const Cell &, bool made) {
                return sd_records({{"03071", RM_KLDKMXFRM, "KMX1::CAM3"}}, made, "XPT(VID::MON1)");
            },
        .shows = [](size_t, const std::string &s) -> std::vector<std::string> {
            return {"rx <setKDynamicText>set address=\"3\" text=\"" + s + "\""};
        },
    });
    // A Barco wall listing two modules, and a source on the first.
    rows.push_back({
        .id = "BarcoWallAndSource",
        .owner_models = {RM_BARCONET},
        .child_models = {RM_BARCOSRC},
        .fakes = {{PY,
                   {PEERS + "fake_barco.py", "127.0.0.21", "MOD1=127.0.0.22", "MOD2=127.0.0.23"}}},
        .owners =
            [](const Cell &, bool made) {
                return sd_records({{"04011", RM_BARCONET, "7F000015WALL1"}}, made);
            },
        .children =
            [](const Cell &, bool made) {
                return sd_records({{"04071", RM_BARCOSRC, "WALL1::MOD1"}}, made,
                                  "XPT(VID::MON1)AC(2)");
            },
        .shows = [](size_t, const std::string &s) -> std::vector<std::string> {
            return {"rx 127.0.0.22 setsourcename MOD1.1=" + s + " "};
        },
    });
    // Networked units CR1-12 and CR1-13 on one fake's port, and their port's frame.
    rows.push_back({
        .id = "NetworkedUnitsAndFrame",
        .owner_models = {RM_KOQ3590NET},
        .child_models = {RM_KOQ3590FRM},
        .fakes = {{ZEB_FAKE_KOQNET, {"tcp", "127.0.0.1", "0"}},
                  {ZEB_FAKE_KOQNET, {"tcp", "127.0.0.2", "{port0}"}}},
        .owners =
            [](const Cell &c, bool made) {
                int port = c.fakes[0]->port;
                return sd_records({{"06011", RM_KOQ3590NET, at(1, port) + "CR1-12"},
                                   {"06021", RM_KOQ3590NET, at(2, port) + "CR1-13"}},
                                  made);
            },
        .children =
            [](const Cell &, bool made) {
                return sd_records({{"00071", RM_KOQ3590FRM, "CR1::PGM0007"}}, made,
                                  "XPT(VID::MON1)");
            },
        .shows = [](size_t, const std::string &s) -> std::vector<std::string> {
            return {"{1S}" + s + "{0S}\n"};
        },
    });
    // A heartbeat unit (the fake answers its heartbeats) and its frame.
    rows.push_back({
        .id = "HeartbeatUnitAndFrame",
        .owner_models = {RM_KOQ_HVNET},
        .child_models = {RM_KOQ_HVFRM},
        .fakes = {{ZEB_FAKE_KOQNET, {"tcp", "127.0.0.4", "0"}, {"hb on"}}},
        .owners =
            [](const Cell &c, bool made) {
                return sd_records({{"07011", RM_KOQ_HVNET, at(4, c.fakes[0]->port) + "HV1-1"}},
                                  made);
            },
        .children =
            [](const Cell &, bool made) {
                return sd_records({{"00081", RM_KOQ_HVFRM, "HV1::PGM0008"}}, made,
                                  "XPT(VID::MON1)");
            },
        .shows = [](size_t, const std::string &s) -> std::vector<std::string> {
            return {"{1S}" + s + "{0S}\n"};
        },
    });

    // The 5911 boards answer on their fixed ports (UDP 10016, TCP 10023), which the unit holds
    // itself: they run in a peer namespace at 10.61.0.x. Port 13 is the 5911 port from channel
    // 6144. An output shows the crosspoint as one of its first three outputs.
    auto gpi5911_port = [] { return Records{"DG1D1800\0"s, "DT1D0002\0"s}; };
    const std::string gpo_text = "IF(EQ(XPT(VID::MON1),VID::CAM7),\"1\",IF(EQ(XPT(VID::MON1),"
                                 "VID::CAM8),\"2\",\"4\"))";
    auto gpo_shows = [](const std::string &s) {
        return " " + std::to_string(s.back() - '7') + "=1";
    };
    rows.push_back({
        .id = "Gpi5911UdpBoardAndOutput",
        .owner_models = {RM_DEV5911E},
        .child_models = {RM_DIO5911E},
        .peer_ns = {"10.61.0.2"},
        .fakes = {{ZEB_FAKE_GPI5911, {"10.61.0.1", "64", "10.61.0.2"}}},
        .setup = [gpi5911_port](const Cell &) { return gpi5911_port(); },
        .owners =
            [](const Cell &, bool made) {
                return sd_records({{"u0000", RM_DEV5911E, "0A3D0002WUKU", "40"}}, made);
            },
        .children =
            [gpo_text](const Cell &, bool made) {
                return sd_records({{"o0000", RM_DIO5911E, "GPO0", "08"}}, made, gpo_text);
            },
        .shows = [gpo_shows](size_t, const std::string &s) -> std::vector<std::string> {
            return {"opc", gpo_shows(s)};
        },
    });
    rows.push_back({
        .id = "Gpi5911TcpBoardAndOutput",
        .owner_models = {RM_DEV5911T},
        .child_models = {RM_DIO5911T},
        .peer_ns = {"10.61.0.3"},
        // A board on TCP reports its inputs once connected and answers the unit's queries.
        .fakes = {{ZEB_FAKE_GPI5911_TCP, {"64", "10.61.0.3"}}},
        .setup = [gpi5911_port](const Cell &) { return gpi5911_port(); },
        .owners =
            [](const Cell &, bool made) {
                return sd_records({{"t0040", RM_DEV5911T, "0A3D0003WUKT", "40"}}, made);
            },
        .children =
            [gpo_text](const Cell &, bool made) {
                return sd_records({{"q0040", RM_DIO5911T, "GPO1", "08"}}, made, gpo_text);
            },
        // Over TCP the fake prints an output change's bytes: function 02, and the word of the
        // output that is on (its address, bit 14 the state), low byte first.
        .shows = [](size_t, const std::string &s) -> std::vector<std::string> {
            return {"tcprx 02", " 0" + std::to_string(s.back() - '7') + " 40"};
        },
    });
    rows.push_back({
        .id = "VirtualGpiDeviceAndOutput",
        .owner_models = {RM_VGPIDEV},
        .child_models = {RM_VGPIOUT},
        .peer_ns = {"10.61.0.4"},
        .fakes = {{ZEB_FAKE_GPI5911, {"10.61.0.1", "64", "10.61.0.4"}}},
        .setup = [gpi5911_port](const Cell &) { return gpi5911_port(); },
        .owners =
            [](const Cell &, bool made) {
                return sd_records({{"v0080", RM_VGPIDEV, "0A3D0004VGPI", "40"}}, made);
            },
        .children =
            [gpo_text](const Cell &, bool made) {
                return sd_records({{"w0080", RM_VGPIOUT, "VGPO0", "08"}}, made, gpo_text);
            },
        // The unit sends a virtual board its outputs as virtual output changes (function 08,
        // class 01, flags 01 after the datagram's length): the fake prints their datagrams'
        // bytes, and the word of the output that is on (its address, bit 14 the state), low
        // byte first.
        .shows = [](size_t, const std::string &s) -> std::vector<std::string> {
            return {" 00 08 01 01 ", " 0" + std::to_string(s.back() - '7') + " 40"};
        },
    });

    // A router and its names: the road's router VID is the owner, its inputs, outputs and an
    // output control (MON2 taken to CAM8) the children; a TSL 5.0 display shows both outputs.
    rows.push_back({
        .id = "RouterWithInputsOutputsAndControl",
        .fakes = {{PY, {PEERS + "fake_tsl5_display.py", "127.0.0.1"}}},
        .codes = {"SD", "SC", "DR", "RI", "RO", "OC"},
        .road = false,
        // Two displays read the router's two outputs, made before the router exists: a
        // display shows 16 characters, one output's full name each.
        .setup =
            [](const Cell &c) {
                std::string at = "127.0.0.1:" + std::to_string(c.fakes[0]->port);
                Records r = sd_records({{at + ",11", RM_KOQ_TSL5U, "STUDIO::MON5", "40"}}, true,
                                       "XPT(VID::MON1)");
                for (const std::string &d :
                     sd_records({{at + ",21", RM_KOQ_TSL5U, "STUDIO::MON6", "40"}}, true,
                                "XPT(VID::MON2)"))
                    r.push_back(d);
                return r;
            },
        // Takes go out at once, not after the minute's hold-off: the hold-off takes the delay
        // that stands when the configuration has loaded, so the setting is in its file then.
        .files = {"VC_SYSVAR_ROUTEROC_TAKE\0immediate\0"s},
        .owners = [](const Cell &c, bool made) -> Records {
            return {router_record("VID", 0x51, 0x7f000001, 0, made ? 16 : 0, made ? 16 : 0,
                                  ":" + std::to_string(c.router->port))};
        },
        .children = [](const Cell &, bool) -> Records {
            return {input_record("VID", "CAM7", "007[0]"),
                    input_record("VID", "CAM8", "008[0]"),
                    input_record("VID", "CAM9", "009[0]"),
                    output_record("VID", "MON1", "005[0]", "10"),
                    output_record("VID", "MON2", "006[0]", "10"),
                    "OCVID\0MON2\0sv(*RE,ROC_TAKE)CAM8\0"s};
        },
        .shows = [](size_t, const std::string &s) -> std::vector<std::string> {
            return {"text " + s + "\n", "text VID::CAM8\n"};
        },
        .children_undeletable = "RI, RO and OC records have no delete form",
    });
    // 5910 boards on serial port 6 (DG and DT make it a 5910 port at channel 0) and a GPI output
    // on them, read in the board's polls.
    rows.push_back({
        .id = "Gpi5910PortAndOutput",
        .fakes = {{ZEB_FAKE_GPI5910, {"pty", "{root}/dev/ttyXR5", "board"}}},
        .codes = {"SD", "SC", "DG", "DT"},
        .owners = [](const Cell &, bool made) -> Records {
            if (made)
                return {"DG160000\0"s, "DT160000\0"s};
            return {"DG1\0"s, "DT1\0"s};
        },
        .children =
            [gpo_text](const Cell &, bool made) {
                return sd_records({{"000", RM_DIO5910A, "GPO6", "08", "16"}}, made, gpo_text);
            },
        .shows = [](size_t, const std::string &s) -> std::vector<std::string> {
            return {"poll 0=0" + std::to_string(1 << (s.back() - '7')) + "\n"};
        },
    });
    // A TM client (client 5, registered on the TM port) and its status device.
    rows.push_back({
        .id = "TmClientAndDevice",
        .owners = [](const Cell &, bool) { return Records{}; },
        .children =
            [](const Cell &, bool made) {
                return sd_records({{"5CAM", RM_ZEBTM, "TM::CAM", "28"}}, made, "XPT(VID::MON1)");
            },
        .shows = [](size_t, const std::string &) { return std::vector<std::string>{}; },
        .tm_owner = true,
    });
    return rows;
}

// Owner and child rows of the model table that no cell drives, and why.
const std::map<WORD, std::string> &not_driven() {
    static const std::map<WORD, std::string> rows = {
        {RM_KLDK2NET, "a K2 gateway only keeps its address: it opens no connection and makes no "
                      "service node, so nothing sits on it (K2 UMDs sit on an Alto module's node, "
                      "the Alto row's second child)"},
        {RM_QEM16_BTN, "no status-device type makes it: the QEM-16 panel driver makes its "
                       "buttons from the panel's own records"},
    };
    return rows;
}

// ---- The table's rows against the fixtures ----

TEST(OrderMatrixRows, EveryOwnerAndChildRowOfTheModelTableHasACellOrAReason) {
    std::set<WORD> owners, children;
    for (const PairRow &r : pair_rows()) {
        owners.insert(r.owner_models.begin(), r.owner_models.end());
        children.insert(r.child_models.begin(), r.child_models.end());
        for (WORD m : r.owner_models)
            EXPECT_TRUE(comm_models[m].attrib & CATT_SCREEN)
                << r.id << ": " << comm_models[m].name << " is no owner row";
        for (WORD m : r.child_models)
            EXPECT_TRUE(comm_models[m].attrib & CATT_SUBSCREEN)
                << r.id << ": " << comm_models[m].name << " is no child row";
        for (WORD m : r.owner_models)
            EXPECT_FALSE(type_of_model(m).type.empty()) << comm_models[m].name;
        for (WORD m : r.child_models)
            EXPECT_FALSE(type_of_model(m).type.empty()) << comm_models[m].name;
    }
    size_t owner_rows = 0, child_rows = 0;
    for (WORD m = 0; m < NUM_DEVICE_MODEL; m++) {
        const COM_MODEL &row = comm_models[m];
        bool listed = not_driven().count(m) > 0;
        if (row.attrib & CATT_SCREEN) {
            owner_rows++;
            EXPECT_TRUE(owners.count(m) || listed)
                << "owner row " << m << " " << row.name << " has no cell in the order matrix";
        }
        if (row.attrib & CATT_SUBSCREEN) {
            child_rows++;
            EXPECT_TRUE(children.count(m) || listed)
                << "child row " << m << " " << row.name << " has no cell in the order matrix";
        }
        if (listed) {
            EXPECT_TRUE(row.attrib & (CATT_SCREEN | CATT_SUBSCREEN))
                << row.name << " is listed as not driven but is neither owner nor child";
        }
    }
    EXPECT_EQ(owner_rows, 10u);
    EXPECT_EQ(child_rows, 11u);
}

// ---- The pair cells ----

class OrderMatrixPairs : public ::testing::TestWithParam<size_t> {};

TEST_P(OrderMatrixPairs, EveryOrderShowsTheSameChildrenAndStoresTheSameRecords) {
    const std::vector<PairRow> rows = pair_rows();
    const PairRow &row = rows[GetParam()];
    for (const Fake &f : row.fakes)
        if (f.binary.empty())
            GTEST_SKIP() << "a fake of the row is not built";
    Cell c(row);
    ASSERT_TRUE(c.start());
    Records everything = c.send_setup();
    const Records owners = row.owners(c, true), children = row.children(c, true);
    everything.insert(everything.end(), owners.begin(), owners.end());
    everything.insert(everything.end(), children.begin(), children.end());

    // Natural: the owner, then its children.
    std::vector<size_t> from = c.marks();
    auto t0 = Clock::now();
    c.owner(true);
    c.send(children);
    bool natural = c.shown(c.source(), from, NATURAL_MS);
    const int natural_ms = natural ? ms_since(t0) : UNIT_STATE_MS;
    EXPECT_TRUE(natural) << row.id << " [natural]: the children do not show " << c.source()
                         << " within " << NATURAL_MS << " ms of their records\n"
                         << c.seen(from);
    // Every later cell is measured against the natural order: without it they say nothing.
    if (!natural) {
        ADD_FAILURE() << row.id << " [natural]: the unit wrote\n" << c.unit->output();
        return;
    }
    const int bound = natural_ms + ORDER_SLACK_MS;
    EXPECT_TRUE(c.files_hold(everything, true))
        << row.id << " [natural]: the files do not hold every record taken\n"
        << c.seen(from);
    const std::multiset<std::string> files = stored(*c.unit, row.codes);
    from = c.marks();
    std::string source = c.route();
    EXPECT_TRUE(c.shown(source, from, FOLLOW_MS))
        << row.id << " [natural]: the children do not follow " << source << "\n"
        << c.seen(from);

    // The owner deleted and made again by its record alone.
    c.owner(false);
    if (!row.tm_owner) {
        EXPECT_TRUE(c.files_hold(owners, false))
            << row.id << " [owner]: the owner's delete is not stored\n"
            << c.seen(from);
    }
    source = c.route();
    from = c.marks();
    c.owner(true);
    EXPECT_TRUE(c.shown(source, from, bound))
        << row.id << " [owner]: after the owner was deleted and made again the children do not "
        << "show " << source << " within " << bound << " ms\n"
        << c.seen(from);
    EXPECT_TRUE(c.files_are(files)) << row.id << " [owner]: the files differ from the natural "
                                    << "order's\n"
                                    << difference(files, stored(*c.unit, row.codes));

    // A child deleted and made again.
    if (row.children_undeletable.empty()) {
        c.send(row.children(c, false));
        EXPECT_TRUE(c.files_hold(children, false))
            << row.id << " [child]: the children's delete is not stored\n"
            << c.seen(from);
        source = c.route();
        from = c.marks();
        c.send(children);
        EXPECT_TRUE(c.shown(source, from, bound))
            << row.id << " [child]: a child deleted and made again does not show " << source
            << " within " << bound << " ms\n"
            << c.seen(from);
        EXPECT_TRUE(c.files_are(files))
            << row.id << " [child]: the files differ from the natural order's\n"
            << difference(files, stored(*c.unit, row.codes));
    }

    // Reverse: everything deleted, then the children before their owner.
    if (row.children_undeletable.empty())
        c.send(row.children(c, false));
    c.owner(false);
    if (row.children_undeletable.empty()) {
        EXPECT_TRUE(c.files_hold(children, false))
            << row.id << " [reverse]: the children's delete is not stored\n"
            << c.seen(from);
    }
    if (!row.tm_owner) {
        EXPECT_TRUE(c.files_hold(owners, false))
            << row.id << " [reverse]: the owner's delete is not stored\n"
            << c.seen(from);
    }
    source = c.route();
    from = c.marks();
    c.send(children);
    c.owner(true);
    EXPECT_TRUE(c.shown(source, from, bound))
        << row.id << " [reverse]: children sent before their owner do not show " << source
        << " within " << bound << " ms\n"
        << c.seen(from);
    EXPECT_TRUE(c.files_are(files)) << row.id << " [reverse]: the files differ from the natural "
                                    << "order's\n"
                                    << difference(files, stored(*c.unit, row.codes));

    // Restart: the stored records alone.
    from = c.marks();
    c.restart();
    ASSERT_TRUE(c.unit->wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << c.unit->output();
    if (row.tm_owner)
        c.owner(true);
    EXPECT_TRUE(c.shown(source, from, bound))
        << row.id << " [restart]: after a restart the children do not show " << source << " within "
        << bound << " ms of the load\n"
        << c.seen(from);
    EXPECT_TRUE(c.files_are(files)) << row.id << " [restart]: the files differ from the natural "
                                    << "order's\n"
                                    << difference(files, stored(*c.unit, row.codes));
    from = c.marks();
    source = c.route();
    EXPECT_TRUE(c.shown(source, from, FOLLOW_MS))
        << row.id << " [restart]: the children do not follow " << source << "\n"
        << c.seen(from);
    EXPECT_EQ(faults(c.unit->output()), 0u) << c.unit->output();
    EXPECT_EQ(count(c.unit->output(), "refused, no reason given"), 0u) << warnings(*c.unit, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, OrderMatrixPairs, ::testing::Range<size_t>(0, pair_rows().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return pair_rows()[info.param].id;
                         });

// ---- The capacity cells ----

// A place filled to its capacity and past it: the row's fakes and set-up (as a pair row's),
// the owner (none for routers, which sit on no device), and the members in the order they are
// sent, the first capacity of which fit. What shows of member i is a line its fake prints, or
// a connection to a port of the unit. The road goes first, as in the pair cells.
struct CapacityRow {
    PairRow base;
    size_t capacity, past;
    std::string member_code; // the code of a member's record
    std::function<Records(const Cell &, size_t i, bool made)> member;
    std::function<std::string(size_t i)> key; // the name a refusal of member i holds
    // Whether member i shows since the marks, waiting at most ms; checked in order, so that
    // the wait for the first covers the others.
    std::function<bool(Cell &, size_t i, const std::vector<size_t> &from, int ms)> shows;
    // Whether member i is not there (a refused member's fake got nothing, its port is closed).
    std::function<bool(Cell &, size_t i, const std::vector<size_t> &from)> absent;
    bool reverse_members = false; // the reverse order sends the members backwards
};

// The member's number as a 4-digit decimal text.
std::string n4(size_t i) {
    char b[8];
    snprintf(b, sizeof b, "%04zu", i);
    return b;
}

// A text record's quoted constant: the member's own text, "F0001" and so on.
std::string member_text(size_t i) {
    return "\"F" + n4(i + 1) + "\"";
}

// A fake printed what since its mark, waiting at most ms.
bool fake_printed(Cell &c, size_t fake, const std::string &what, const std::vector<size_t> &from,
                  int ms) {
    return c.fakes[fake]->wait_for(what, 1, std::max(ms, 0), from[fake]);
}

// Whether a TCP port of 127.0.0.1 takes a connection, trying every 100 ms for at most ms.
bool port_listens(int port, int ms) {
    return poll_until(
        [&] {
            int fd = loopback_connect(port);
            if (fd < 0)
                return false;
            close(fd);
            return true;
        },
        std::max(ms, 0));
}

// A burst of records is heavy configuration traffic, which pauses the writers for 10 s at a
// time by design: the thousands of records of a capacity cell stay below the threshold.
const std::vector<std::string> BUSY_ARGS = {"console1_enable=off",
                                            "console2_comm_busy_threshold=100000"};

constexpr int TSL_SERVER_BASE_PORT = 21000;

// The address of an XUN-16 frame: its last digit is the section, 1 for a whole frame.
std::string xun_frame(size_t i) {
    return "5" + n4(i).substr(1) + "1";
}

std::vector<CapacityRow> capacity_rows() {
    std::vector<CapacityRow> rows;
    auto text_absent = [](size_t fake) {
        return [fake](Cell &c, size_t i, const std::vector<size_t> &from) {
            return c.fakes[fake]->seen.find("F" + n4(i + 1),
                                            std::min(from[fake], c.fakes[fake]->seen.size())) ==
                   std::string::npos;
        };
    };

    // An XUN-16 chassis of 64 frames, 65 sent.
    rows.push_back({
        .base = {.id = "Xun16ChassisOf64Frames",
                 .fakes = {{PY, {PEERS + "fake_xun16.py", "127.0.0.30"}}},
                 .start_args = BUSY_ARGS},
        .capacity = 64,
        .past = 1,
        .member_code = "SD",
        .member =
            [](const Cell &, size_t i, bool made) {
                return sd_records({{xun_frame(i), RM_QRMVFRM, "MV1::" + std::to_string(i + 1)}},
                                  made, member_text(i));
            },
        .key = [](size_t i) { return "MV1::" + std::to_string(i + 1) + "."; },
        .shows = [](Cell &c, size_t i, const std::vector<size_t> &from,
                    int ms) { return fake_printed(c, 0, "value=F" + n4(i + 1) + "\n", from, ms); },
        .absent = text_absent(0),
    });
    rows.back().base.owners = [](const Cell &, bool made) {
        return sd_records({{"05011", RM_QRMVNET, "7F00001EMV1"}}, made);
    };
    // A networked unit's port of 1,024 devices: the unit and 1,025 frames, two past it.
    rows.push_back({
        .base = {.id = "NetworkedPortOf1024Devices",
                 .fakes = {{ZEB_FAKE_KOQNET, {"tcp", "127.0.0.1", "0"}}},
                 .start_args = BUSY_ARGS},
        .capacity = 1023,
        .past = 2,
        .member_code = "SD",
        .member =
            [](const Cell &, size_t i, bool made) {
                return sd_records({{n4(i + 1) + "1", RM_KOQ3590FRM, "CR1::PGM" + n4(i + 1)}}, made,
                                  member_text(i));
            },
        .key = [](size_t i) { return "CR1::PGM" + n4(i + 1); },
        .shows = [](Cell &c, size_t i, const std::vector<size_t> &from,
                    int ms) { return fake_printed(c, 0, "F" + n4(i + 1) + "{0S}\n", from, ms); },
        .absent = text_absent(0),
    });
    rows.back().base.owners = [](const Cell &c, bool made) {
        // Its address is none of the frames'.
        return sd_records({{"66661", RM_KOQ3590NET, at(1, c.fakes[0]->port) + "CR1-12"}}, made);
    };
    // The TSL reader's 256 TCP server routers, 257 sent: each listens on a port of its own.
    rows.push_back({
        .base = {.id = "TslReaderOf256ServerRouters", .codes = {"DR"}, .start_args = BUSY_ARGS},
        .capacity = 256,
        .past = 1,
        .member_code = "DR",
        .member = [](const Cell &, size_t i, bool made) -> Records {
            return {router_record("T" + n4(i), 72, LOOPBACK, 0, made ? 16 : 0, made ? 16 : 0,
                                  ":" + std::to_string(TSL_SERVER_BASE_PORT + i))};
        },
        .key = [](size_t i) { return "T" + n4(i); },
        .shows =
            [](Cell &, size_t i, const std::vector<size_t> &, int ms) {
                return port_listens(TSL_SERVER_BASE_PORT + static_cast<int>(i), ms);
            },
        .absent =
            [](Cell &, size_t i, const std::vector<size_t> &) {
                return !port_listens(TSL_SERVER_BASE_PORT + static_cast<int>(i), 0);
            },
        .reverse_members = true,
    });
    rows.back().base.owners = [](const Cell &, bool) { return Records{}; };
    // A 5911 port of 16 UDP boards, 17 sent, each board a fake at an address of its own.
    {
        CapacityRow r{
            .base = {.id = "Gpi5911PortOf16Boards", .start_args = BUSY_ARGS},
            .capacity = 16,
            .past = 1,
            .member_code = "SD",
            .member =
                [](const Cell &, size_t i, bool made) {
                    char address[8], name[16];
                    snprintf(address, sizeof address, "u%04zX", i * 64);
                    snprintf(name, sizeof name, "0A3D00%02zXWUKU", i + 2);
                    return sd_records({{address, RM_DEV5911E, name, "40"}}, made);
                },
            // A board's record is named by its name after the IP address, "." and its
            // address.
            .key =
                [](size_t i) {
                    char key[16];
                    snprintf(key, sizeof key, "WUKU.u%04zX", i * 64);
                    return std::string(key);
                },
            .shows = [](Cell &c, size_t i, const std::vector<size_t> &from,
                        int ms) { return fake_printed(c, i, "rx ", from, ms); },
            .absent =
                [](Cell &c, size_t i, const std::vector<size_t> &from) {
                    return c.fakes[i]->seen.find("rx ",
                                                 std::min(from[i], c.fakes[i]->seen.size())) ==
                           std::string::npos;
                },
        };
        // The port is the owner: its DG and DT records make port 13 a 5911 port. The boards
        // go backwards in the reverse order too: the one past the capacity there is another
        // record than in the natural order, whose refusal within the minute is said once.
        r.reverse_members = true;
        r.base.codes = {"SD", "DG", "DT"};
        r.base.owners = [](const Cell &, bool made) -> Records {
            if (made)
                return {"DG1D1800\0"s, "DT1D0002\0"s};
            return {"DG1\0"s, "DT1\0"s};
        };
        for (size_t i = 0; i < 17; i++) {
            char address[16];
            snprintf(address, sizeof address, "10.61.0.%zu", i + 2);
            r.base.peer_ns.push_back(address);
            r.base.fakes.push_back({ZEB_FAKE_GPI5911, {"10.61.0.1", "64", address}});
        }
        rows.push_back(r);
    }
    return rows;
}

class OrderMatrixCapacity : public ::testing::TestWithParam<size_t> {
protected:
    // The members in the order an order sends them.
    static std::vector<size_t> sent_order(const CapacityRow &row, bool reverse) {
        std::vector<size_t> order(row.capacity + row.past);
        for (size_t i = 0; i < order.size(); i++)
            order[i] = reverse && row.reverse_members ? order.size() - 1 - i : i;
        return order;
    }
    static Records records_of(const CapacityRow &row, const Cell &c,
                              const std::vector<size_t> &members, bool made) {
        Records r;
        for (size_t i : members)
            for (const std::string &m : row.member(c, i, made))
                r.push_back(m);
        return r;
    }
    // Waits until each member shows: the first within first_ms (the time it took is put in
    // took_ms), and every further one within ORDER_SLACK_MS of the one before it. The unit
    // brings a place's members out one by one at its own pace, so the whole takes what the
    // machine gives it; a member that waits for anything but its turn stops the progress. The
    // first that does not show, or none.
    static std::string not_shown(const CapacityRow &row, Cell &c,
                                 const std::vector<size_t> &members,
                                 const std::vector<size_t> &from, int first_ms,
                                 int *took_ms = nullptr) {
        std::vector<size_t> left = members;
        const auto t0 = Clock::now();
        auto until = t0 + std::chrono::milliseconds(first_ms);
        for (;;) {
            size_t before = left.size();
            std::erase_if(left, [&](size_t i) { return row.shows(c, i, from, 0); });
            if (left.size() < before && before == members.size() && took_ms)
                *took_ms = ms_since(t0);
            if (left.empty())
                return "";
            if (left.size() < before)
                until = Clock::now() + std::chrono::milliseconds(ORDER_SLACK_MS);
            else if (Clock::now() >= until)
                return row.key(left.front());
            // A look at every member left is a thousand reads: twice a second leaves the machine
            // to the unit.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    // Waits until the unit has refused each member by name since from (its output); the
    // members not refused so, or none.
    static std::string not_refused(const CapacityRow &row, const Cell &c,
                                   const std::vector<size_t> &members, size_t from) {
        std::string missing;
        poll_until(
            [&] {
                missing.clear();
                std::vector<std::string> lines = refusals(*c.unit, from);
                for (size_t i : members)
                    if (std::none_of(lines.begin(), lines.end(), [&](const std::string &l) {
                            return refusal_of(l, row.member_code, row.key(i));
                        }))
                        missing += " " + row.key(i);
                return missing.empty();
            },
            STORE_MS);
        return missing;
    }

    // The cells of the row on one unit: the natural order, then the reverse order, a restart,
    // or both. Each set runs on a start of its own, so that neither outgrows its time on a
    // machine of two cores: the members of a port go out at the driver's prescribed pace, a
    // minute or more for a thousand of them in each cell.
    void cells(bool reverse, bool restart) {
        const std::vector<CapacityRow> rows = capacity_rows();
        const CapacityRow &row = rows[GetParam()];
        for (const Fake &f : row.base.fakes)
            if (f.binary.empty())
                GTEST_SKIP() << "a fake of the row is not built";
        Cell c(row.base);
        ASSERT_TRUE(c.start());
        c.send_setup();
        const Records owners = row.base.owners(c, true);

        // Natural: the owner, the members up to the capacity, nothing refused; then those past it,
        // each refused by name when it comes.
        std::vector<size_t> order = sent_order(row, false);
        std::vector<size_t> fit(order.begin(), order.begin() + row.capacity),
            past(order.begin() + row.capacity, order.end());
        std::vector<size_t> from = c.marks();
        size_t out = c.unit->output().size();
        c.send(owners);
        c.send(records_of(row, c, fit, true));
        int first_ms = NATURAL_MS;
        std::string missing = not_shown(row, c, fit, from, NATURAL_MS, &first_ms);
        // Every later cell's first member, as in the pair cells: the natural order's time and 10 s.
        const int bound = first_ms + ORDER_SLACK_MS;
        EXPECT_EQ(missing, "") << row.base.id << " [natural, at the capacity]: member " << missing
                               << " does not show within " << NATURAL_MS << " ms, or "
                               << ORDER_SLACK_MS << " ms after the one before\n"
                               << c.seen(from);
        EXPECT_EQ(joined(refusals(*c.unit, out)), "  (none)\n")
            << row.base.id << " [natural, at the capacity]: a record was refused";
        if (!missing.empty())
            return;
        out = c.unit->output().size();
        c.send(records_of(row, c, past, true));
        EXPECT_EQ(not_refused(row, c, past, out), "")
            << row.base.id << " [natural, past the capacity]: not refused by name\n"
            << warnings(*c.unit, out);
        Records stored_records = owners;
        for (const std::string &r : records_of(row, c, fit, true))
            stored_records.push_back(r);
        EXPECT_TRUE(c.files_hold(stored_records, true))
            << row.base.id << " [natural]: the files do not hold every record taken\n"
            << c.seen(from);
        EXPECT_TRUE(c.files_hold(records_of(row, c, past, true), false))
            << row.base.id << " [natural]: the files hold a refused record\n"
            << c.seen(from);
        for (size_t i : past)
            EXPECT_TRUE(row.absent(c, i, from))
                << row.base.id << " [natural]: refused member " << row.key(i) << " shows";
        const std::multiset<std::string> natural_files = stored(*c.unit, row.base.codes);
        std::multiset<std::string> want = natural_files;

        if (reverse) {
            // Reverse: everything deleted; the members first, those past the capacity refused by
            // name when they come, then the owner.
            c.send(records_of(row, c, fit, false));
            c.send(row.base.owners(c, false));
            EXPECT_TRUE(c.files_hold(stored_records, false))
                << row.base.id << " [reverse]: the deletes are not stored\n"
                << c.seen(from);
            EXPECT_TRUE(poll_until(
                [&] {
                    std::vector<size_t> now = c.marks();
                    return std::all_of(fit.begin(), fit.end(),
                                       [&](size_t i) { return row.absent(c, i, now); });
                },
                STORE_MS))
                << row.base.id << " [reverse]: a deleted member still shows";
            order = sent_order(row, true);
            fit.assign(order.begin(), order.begin() + row.capacity);
            past.assign(order.begin() + row.capacity, order.end());
            from = c.marks();
            out = c.unit->output().size();
            c.send(records_of(row, c, fit, true));
            EXPECT_EQ(joined(refusals(*c.unit, out)), "  (none)\n")
                << row.base.id << " [reverse, at the capacity]: a record was refused";
            out = c.unit->output().size();
            c.send(records_of(row, c, past, true));
            EXPECT_EQ(not_refused(row, c, past, out), "")
                << row.base.id
                << " [reverse, past the capacity]: not refused by name when it came\n"
                << warnings(*c.unit, out);
            c.send(owners);
            missing = not_shown(row, c, fit, from, bound);
            EXPECT_EQ(missing, "") << row.base.id << " [reverse]: member " << missing
                                   << " does not show within " << bound << " ms of the owner, or "
                                   << ORDER_SLACK_MS << " ms after the one before\n"
                                   << c.seen(from);
            for (size_t i : past)
                EXPECT_TRUE(row.absent(c, i, from))
                    << row.base.id << " [reverse]: refused member " << row.key(i) << " shows";
            if (row.reverse_members) {
                stored_records = owners;
                for (const std::string &r : records_of(row, c, fit, true))
                    stored_records.push_back(r);
                EXPECT_TRUE(c.files_hold(stored_records, true))
                    << row.base.id << " [reverse]: the files do not hold every record taken\n"
                    << c.seen(from);
                EXPECT_TRUE(c.files_hold(records_of(row, c, past, true), false))
                    << row.base.id << " [reverse]: the files hold a refused record\n"
                    << c.seen(from);
                want = stored(*c.unit, row.base.codes);
                EXPECT_EQ(want.size(), natural_files.size())
                    << row.base.id << " [reverse]: the files hold another count of records";
            } else {
                EXPECT_TRUE(c.files_are(want))
                    << row.base.id << " [reverse]: the files differ from the natural order's\n"
                    << difference(want, stored(*c.unit, row.base.codes));
            }
        }

        if (restart) {
            // Restart: the stored records alone, nothing refused.
            from = c.marks();
            c.restart();
            ASSERT_TRUE(c.unit->wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << c.unit->output();
            missing = not_shown(row, c, fit, from, NATURAL_MS);
            EXPECT_EQ(missing, "")
                << row.base.id << " [restart]: member " << missing << " does not show within "
                << NATURAL_MS << " ms of the load, or " << ORDER_SLACK_MS
                << " ms after the one before\n"
                << c.seen(from);
            for (size_t i : past)
                EXPECT_TRUE(row.absent(c, i, from))
                    << row.base.id << " [restart]: refused member " << row.key(i) << " shows";
            EXPECT_EQ(joined(refusals(*c.unit, 0)), "  (none)\n")
                << row.base.id << " [restart]: a stored record was refused";
            EXPECT_TRUE(c.files_are(want)) << row.base.id << " [restart]: the files differ\n"
                                           << difference(want, stored(*c.unit, row.base.codes));
        }
        EXPECT_EQ(faults(c.unit->output()), 0u) << c.unit->output();
        EXPECT_EQ(count(c.unit->output(), "refused, no reason given"), 0u) << warnings(*c.unit, 0);
    }
};

TEST_P(OrderMatrixCapacity, PastTheCapacityIsRefusedByNameInBothOrders) {
    cells(true, false);
}

// Where the reverse order stores other members than the natural one, the restart follows it.
TEST_P(OrderMatrixCapacity, PastTheCapacityIsRefusedByNameAfterARestart) {
    cells(capacity_rows()[GetParam()].reverse_members, true);
}

INSTANTIATE_TEST_SUITE_P(Rows, OrderMatrixCapacity,
                         ::testing::Range<size_t>(0, capacity_rows().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return capacity_rows()[info.param].base.id;
                         });

} // namespace
