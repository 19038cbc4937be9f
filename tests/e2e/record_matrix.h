// The record matrix's machinery: every record type of the unit's own tables sent through every
// door of the real binary, and what the unit made of each record. A unit on a root of its own
// in a network namespace of its own; its doors: the console port (10014), the TM port (10013,
// each record behind "ZMSG0001", which keeps it), a page's "CM" over the websocket (the
// administrator, and a User for the rights' refusals), a unit of its address file over the unit
// network (10000, the peer in the namespace at the far end of a veth pair) and the console link
// over TCP (10015). Every record a door sends is followed by a record of an unknown code with a
// key of its own (a mark): the lines the unit writes between two marks are that record's, so a
// record's outcome is read from its own lines. Then the unit is killed and started again on the
// same root, and what ran must run again while what was refused stays away.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cfg/cfgfile.h"
#include "cfg/reclimits.h"
#include "cfg/sdtypes.h"
#include "cfg/vocab.h"
#include "e2e/console_client.h"
#include "e2e/peer_link.h"
#include "e2e/reader_road.h"
#include "e2e/record_matrix_open.h"
#include "e2e/unit.h"
#include "e2e/web_client.h"
#include "support/netns.h"
#include "support/process_snapshot.h"

namespace zeb_test::matrix {

using namespace std::string_literals;

// ---- The unit's tables ----

// A record code of the vocabulary: whether the unit has a handler for it and the file that
// keeps its records ("" for none).
struct CodeRow {
    WORD mtype;
    std::string code;
    bool handler;
    std::string file;
    bool idfile; // in the system folder
    bool keeps;  // its handler stores what runs (the record limits give no body for one that
                 // applies its records and keeps nothing)
};

inline bool handler_keeps(WORD m) {
    for (const CFG_SLOT_LIMIT &l : cfg_slot_limits)
        if (l.mtype == m)
            return l.longest != 0;
    return false;
}

inline std::vector<CodeRow> code_rows() {
    std::vector<CodeRow> rows;
    for (WORD m = 0; m < NUM_MSGTYPE; m++)
        rows.push_back({m, ZEBMStrings[m].text, ZEBMStrings[m].fnc != nullptr,
                        cfg_message_type[m].filename ? cfg_message_type[m].filename : "",
                        cfg_message_type[m].idfile != 0, handler_keeps(m)});
    return rows;
}

inline const CodeRow *code_row(const std::string &code) {
    static const std::vector<CodeRow> rows = code_rows();
    for (const CodeRow &r : rows)
        if (r.code == code)
            return &r;
    return nullptr;
}

// A status-device type that a record can name: its number and the characters an SD record
// writes for it ("A", or "/" and two hexadecimal digits). A character that reads as another
// type (the first match reads) names none.
struct SdType {
    DWORD type;
    std::string chars;
};

inline std::vector<SdType> sd_types() {
    std::vector<SdType> types;
    for (DWORD t = 0; t < SDTYPE_COUNT; t++) {
        if (t >= SDTYPE_FIRST_EXTENDED) {
            char chars[4];
            snprintf(chars, sizeof chars, "/%02X",
                     static_cast<unsigned>(t - SDTYPE_FIRST_EXTENDED + SDTYPE_EXTENDED_BASE));
            types.push_back({t, chars});
            continue;
        }
        for (const sdtype_char &c : sdtype_chars) {
            if (c.type != t)
                continue;
            const sdtype_char *reads = nullptr;
            for (const sdtype_char &first : sdtype_chars)
                if (first.c == c.c) {
                    reads = &first;
                    break;
                }
            if (reads && reads->type == t)
                types.push_back({t, std::string(1, c.c)});
            break;
        }
    }
    return types;
}

// ---- Doors ----

// Codes that the unit network takes as messages of its own before any record (a peer's output
// change, status request and variable change), so a record of them cannot be sent that way.
inline bool unit_network_message(const std::string &code) {
    return code == "DO" || code == "SR" || code == "VC";
}

enum Door : int { CONSOLE, TM, WEB, ZEBNET, LINK, WEB_USER, DOORS };

struct DoorInfo {
    const char *name;   // for the report
    const char *label;  // as the unit's warnings name it
    const char *sender; // as the unit's warnings name the sender
    char letter;        // what a fixture puts in its names to keep the doors' records apart
};

inline const std::string UNIT_IP = "10.77.91.50";
inline const std::string PEER_IP = "10.77.91.1"; // ID5 in the unit's address file
inline const std::string ADMIN = "Admin";
inline const std::string ADMIN_PASSWORD = "Mxadmin-1";
inline const std::string USER = "mxuser";
inline const std::string USER_PASSWORD = "Mxuser-p1";

inline const DoorInfo &door_info(int door) {
    static const DoorInfo doors[DOORS] = {
        {"console port 10014", "console port", "127.0.0.1", 'c'},
        {"TM port 10013 (ZMSG0001)", "TM port", "127.0.0.1", 't'},
        {"web CM (Admin)", "web", "Admin", 'w'},
        {"unit network 10000 (ID5)", "unit network", "10.77.91.1", 'z'},
        {"console link 10015", "console link", "127.0.0.1", 'l'},
        {"web CM (User mxuser)", "web", "mxuser", 'u'},
    };
    return doors[door];
}

// ---- Rows and cells ----

// A record runs, is refused, or either (a record whose outcome the matrix does not decide: a
// status-device type at an address of another type's form); an either is read from its lines.
enum class Want { run, refused, either };

// One record sent through one door and what must become of it.
struct Cell {
    std::string name;   // "valid", "name at 26", ...
    std::string record; // code and body as sent
    Want want = Want::run;
    // A text of the record that its key (in a refusal) and its stored slot show; for a run
    // cell of a type with a file, the slot that holds it must be there after both starts. ""
    // for a record with no key (an empty body).
    std::string token;
    // What the unit writes when the record runs; a run cell needs it in both runs, a refused
    // one in neither. "" for none.
    std::string seen;
    // A text the matrix's TSL 5.0 display listener receives when the record runs, in both
    // runs; "" for none.
    std::string shows;
    // Records that change identity, partners, rights or credentials: refused from a peer
    // without remote administration, and from a User.
    bool rights = false;
    // Whether the record's type keeps its records in a file (set from the table).
    bool stored = false;
    // Whether a record that runs must be found in its file (not for one that a later record
    // of the same key deletes).
    bool keep = true;
    // A deletion: when it runs, nothing stored shows token after it, nor after the restart.
    bool gone = false;
    // Another text a refusal's key may show instead of token (a device's name for its
    // address); "" for none.
    std::string named;
};

inline Cell run_cell(const std::string &name, const std::string &record, const std::string &token,
                     const std::string &seen = "") {
    Cell c;
    c.name = name;
    c.record = record;
    c.want = Want::run;
    c.token = token;
    c.seen = seen;
    return c;
}

inline Cell either_cell(const std::string &name, const std::string &record,
                        const std::string &token) {
    Cell c = run_cell(name, record, token);
    c.want = Want::either;
    return c;
}

inline Cell refused_cell(const std::string &name, const std::string &record,
                         const std::string &token, const std::string &seen = "") {
    Cell c = run_cell(name, record, token, seen);
    c.want = Want::refused;
    return c;
}

// What a fixture is given: the door's letter, which it puts in its names to keep the doors'
// records apart, and the port of the matrix's TSL 5.0 display listener.
struct Ctx {
    char v;
    int udp;
};

// A row of the matrix: a code (or an SD type) with the records it needs first (sent on the
// console port before any cell) and its cells.
struct Row {
    std::string name; // "DR", "SD type /33", "unknown code"
    std::string code; // the code whose file and lines are read; "" for the unknown code
    std::function<std::vector<std::string>(const Ctx &)> setup;
    std::function<std::vector<Cell>(const Ctx &)> cells;
    bool rights = false; // every cell of the row is a rights' record
};

// The rows of the vocabulary's codes (a "valid" cell among the cells of each code whose handler
// takes a record) and of records of no known code: the record matrix's, whose valid records the
// trust matrix sends from every origin as well.
std::vector<Row> code_fixtures();

// ---- Text helpers ----

// Bytes as the record-file tool shows a slot's text.
inline std::string shown(const std::string &bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        if (b == 0) {
            out += "\\0";
        } else if (b >= 32 && b < 127 && b != '\\') {
            out += static_cast<char>(b);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    return out;
}

// Bytes as a readable text for the report.
inline std::string printable(const std::string &bytes) {
    return shown(bytes);
}

inline std::string hex_of(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find_first_not_of(" \r\t") != std::string::npos)
            lines.push_back(line);
    return lines;
}

inline bool is_report(const std::string &line) {
    return line.find("WARNING") != std::string::npos ||
           line.find("SOFTWARE") != std::string::npos || line.find("FATAL") != std::string::npos ||
           line.find("ERROR") != std::string::npos;
}

// A refusal in the record path's form: `<CODE> record "<key>": refused, <reason> (<door>,
// <sender>)`, or `Record "<key>": ...` for a record of no known code.
struct Refusal {
    bool ok = false;
    std::string code, key, reason, door, sender;
};

inline Refusal refusal_in(const std::string &line) {
    Refusal r;
    size_t refused = line.find(": refused, ");
    if (refused == std::string::npos)
        return r;
    size_t head = line.rfind(" record", refused);
    size_t record = line.rfind("Record", refused);
    size_t key_end = refused;
    size_t before = std::string::npos;
    if (head != std::string::npos && (record == std::string::npos || head > record)) {
        size_t code_start = line.rfind(' ', head - 1);
        r.code = line.substr(code_start + 1, head - code_start - 1);
        before = head + 7;
    } else if (record != std::string::npos) {
        before = record + 6;
    } else {
        return r;
    }
    if (before < key_end && line.compare(before, 2, " \"") == 0 && line[key_end - 1] == '"')
        r.key = line.substr(before + 2, key_end - 1 - before - 2);
    else if (before != key_end)
        return r;
    size_t open = line.rfind(" (");
    size_t close = line.rfind(')');
    size_t reason_at = refused + 11;
    if (open == std::string::npos || open < reason_at || close == std::string::npos || close < open)
        return r;
    r.reason = line.substr(reason_at, open - reason_at);
    std::string where = line.substr(open + 2, close - open - 2);
    size_t comma = where.find(", ");
    r.door = where.substr(0, comma);
    r.sender = comma == std::string::npos ? "" : where.substr(comma + 2);
    r.ok = !r.reason.empty();
    return r;
}

// ---- The unit network's peer ----

// The unit network's link from the peer's side in the client role (the lower address): the
// connection to the unit's receive side, then the one from its transmit side, which a thread
// reads away (the unit sends its records on to its peers). A second thread sends a keep-alive a
// second, as a running unit does: the unit gives up a link whose peer stays silent for some
// 11 s, and the doors before this one may take that long on a loaded machine.
class PeerLink {
public:
    ~PeerLink() {
        stop_ = true;
        for (std::thread *t : {&reader_, &keepalive_})
            if (t->joinable())
                t->join();
        for (int fd : {to_unit_, from_unit_})
            if (fd >= 0)
                close(fd);
    }
    bool open(const TestNet &net, const std::string &from, char id) {
        std::string heard;
        if (!open_unit_link(net, from, UNIT_IP, id, &to_unit_, &from_unit_, &heard))
            return false;
        keepalive_ = std::thread([this] {
            for (int tenths = 1; !stop_; tenths++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (tenths % 10 == 0)
                    send("ZNULL");
            }
        });
        reader_ = std::thread([this] {
            while (!stop_) {
                pollfd p[2] = {{from_unit_, POLLIN, 0}, {to_unit_, POLLIN, 0}};
                if (poll(p, 2, 100) <= 0)
                    continue;
                char buffer[8192];
                for (pollfd &q : p)
                    if (q.revents & POLLIN)
                        if (recv(q.fd, buffer, sizeof buffer, 0) <= 0) {
                            ended_ = true;
                            return;
                        }
            }
        });
        // The end of a partner's configuration transfer: records are then run at once.
        return send("ZXFERD");
    }
    bool send(const std::string &message) { return send_raw(message + ETX); }
    // Whether the unit has closed a connection of the link.
    bool ended() const { return ended_; }
    // Bytes in one write, never inside the keep-alive's (nor it inside theirs).
    bool send_raw(const std::string &bytes) {
        std::lock_guard<std::mutex> hold(sending_);
        return send_all(to_unit_, bytes);
    }

private:
    int to_unit_ = -1;
    int from_unit_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::mutex sending_;
    std::thread reader_, keepalive_;
};

// ---- The TM client ----

inline int connect_when_listening(int port) {
    int fd = -1;
    poll_until(
        [&] {
            fd = loopback_connect(port);
            return fd >= 0;
        },
        UNIT_STATE_MS);
    return fd;
}

// ---- The web pages ----

// Modes: "define" (the administrator defines a User) and "records" (one page sends the records
// of a file, one hexadecimal line each, behind "CM", and stays until the unit's output holds
// the last mark).
inline constexpr char WEB_CLIENT[] = R"PY(
async def main():
    mode = sys.argv[1]
    await listening()
    if mode == "define":
        admin, session, name, password = sys.argv[2:6]
        udef = "PI~WEBCONSOLE\0~UDef\0" + name + "\0" "0000" + password + "\0User\0\x03"
        async with connect(admin, session) as a:
            await a.send(HEAD + "UD" + admin + "\0" + udef + "\x03")
            print("defined", repr(await next_reply(a, 15)))
    elif mode == "records":
        user, session, path, output, mark = sys.argv[2:7]
        records = [bytes.fromhex(l.strip()).decode("latin-1") for l in open(path) if l.strip()]
        # Reads whatever comes, as a page does: the unit answers each refused record to its
        # page, and a reader that stops reading could not see the close frame behind them.
        async with connect(user, session, max_size=None, max_queue=None) as u:
            for r in records:
                await u.send(HEAD + "CM" + user + "\0" + r + "\x03")
            loop = asyncio.get_running_loop()
            end = loop.time() + 60
            while loop.time() < end:
                try:
                    with open(output, encoding="latin-1") as f:
                        if mark in f.read():
                            print("marked")
                            break
                except OSError:
                    pass
                try:
                    while True:
                        await asyncio.wait_for(u.recv(), 0.1)
                except asyncio.TimeoutError:
                    pass
            else:
                print("no mark")

asyncio.run(main())
)PY";

// ---- The matrix ----

// One record as sent: its door, its row and cell (or a mark), and its mark's text.
struct Sent {
    int door;
    int row = -1; // -1: a set-up record
    Cell cell;
    std::string mark; // the key of the mark that follows it
};

// What a cell came to.
struct Outcome {
    std::vector<std::string> lines; // the unit's reports between its mark and the one before
    bool marked = false;            // its mark was seen
};

class Matrix {
public:
    std::vector<Row> rows;
    std::vector<std::string> failures;
    std::vector<std::string> open; // failing cells of the open faults' list
    std::vector<std::string> extra_args;
    // How long the doors stand silent once they are open, as when the doors before one take
    // that long on a loaded machine.
    int quiet_ms = 0;

    explicit Matrix(std::vector<Row> r) : rows(std::move(r)) {}

    // Runs every cell of every row through every door, then the restart; each failing cell is
    // one entry of failures.
    void run() {
        if (!net_.ok() || !net_.pair(UNIT_IP + "/24", PEER_IP + "/24") || !net_.enter()) {
            fail("-", "-", "-", "no network namespace for the unit network's peer");
            return;
        }
        listener_ = std::make_unique<Tsl5Listener>();
        prepare();
        start();
        if (!open_doors())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(quiet_ms));
        send_setup();
        for (int door = 0; door < DOORS; door++)
            send_door(door);
        settle();
        evaluate_first_run();
        restart();
        evaluate_restart();
        std::string both = first_output_ + unit_.output();
        if (faults(both) != 0)
            fail("-", "-", "-", "fatal, software or sanitizer reports:\n" + fault_lines(both));
        if (reports_ > sent_.size())
            fail("-", "-", "-",
                 std::to_string(reports_) + " report lines for " + std::to_string(sent_.size()) +
                     " records: more than one line per record");
    }

    // Every failure, one per line, for the test's message.
    std::string report() const {
        std::string all;
        for (const std::string &f : failures)
            all += f + "\n";
        return all;
    }
    // The failing cells of open faults, one per line, and the listed faults of these rows
    // that no cell showed: mended, so that their lines go.
    std::string open_report() const {
        std::string all;
        for (const std::string &f : open)
            all += f + "\n";
        for (const OpenFault &f : open_faults()) {
            bool ours = std::any_of(rows.begin(), rows.end(),
                                    [&](const Row &r) { return r.name == f.row; });
            bool seen = std::any_of(open.begin(), open.end(), [&](const std::string &l) {
                return l.rfind(f.row + " | " + (f.cell.empty() ? "" : f.cell + " | "), 0) == 0;
            });
            if (ours && !seen)
                all += "passes now, take it off the open faults: " + f.row + " | " + f.cell + "\n";
        }
        return all;
    }

private:
    TestNet net_;
    Unit unit_;
    std::unique_ptr<Tsl5Listener> listener_;
    std::set<std::string> texts_;       // what the displays showed since the start
    std::set<std::string> first_texts_; // and before the restart
    std::unique_ptr<ConsoleClient> console_;
    int tm_ = -1;
    int link_ = -1;
    std::unique_ptr<PeerLink> peer_;
    std::string admin_session_, user_session_;
    std::string script_;
    std::vector<Sent> sent_;
    std::vector<Outcome> outcomes_;
    std::string first_output_;
    std::map<std::string, std::string> dumps_; // code -> dump before the restart
    size_t reports_ = 0;
    int marks_ = 0;

    Ctx ctx(int door) const { return {door_info(door).letter, listener_ ? listener_->port() : 0}; }

    // Takes in what the display listener received.
    void collect() {
        if (listener_)
            listener_->shows(
                [&](const Tsl5Message &m) {
                    texts_.insert(m.text);
                    return false;
                },
                30);
    }

    void fail(const std::string &row, const std::string &cell, const std::string &door,
              const std::string &what) {
        std::string line = row + " | " + cell + " | " + door + " | " + what;
        if (const OpenFault *f = open_fault(row, cell, door))
            open.push_back(line + "  [open: " + f->fault + "]");
        else
            failures.push_back(line);
    }

    static std::string fault_lines(const std::string &out) {
        std::string lines;
        for (const std::string &l : lines_of(out))
            if (l.find("FATAL") != std::string::npos ||
                (l.find("SOFTWARE:") != std::string::npos &&
                 l.find("FtpStartServer") == std::string::npos &&
                 l.find("FtpStopServer") == std::string::npos) ||
                l.find("runtime error") != std::string::npos ||
                l.find("Sanitizer") != std::string::npos)
                lines += "  " + l + "\n";
        return lines;
    }

    std::string file_path(const std::string &code) const {
        const CodeRow *r = code_row(code);
        if (!r || r->file.empty())
            return "";
        // The identity files, and a few others (PI.CFG), live in the system folder.
        std::string system = unit_.root + "/root/ZEBSYS/" + r->file;
        return r->idfile || std::filesystem::exists(system) ? system : unit_.record_path(r->file);
    }

    std::string dump(const std::string &code) const {
        std::string path = file_path(code);
        if (path.empty() || !std::filesystem::exists(path))
            return "";
        return cfgtool("dump '" + path + "' " + code);
    }

    // Whether the dump holds a used slot whose text shows token.
    static bool holds(const std::string &dump, const std::string &token) {
        std::string want = shown(token);
        for (const std::string &l : lines_of(dump))
            if (l.find(" used ") != std::string::npos && l.find(want) != std::string::npos)
                return true;
        return false;
    }

    void prepare() {
        // The peer is a unit of the address file: ID5.
        char di[32];
        in_addr a = {};
        inet_pton(AF_INET, PEER_IP.c_str(), &a);
        snprintf(di, sizeof di, "u:5%08x00000000", ntohl(a.s_addr));
        cfgtool("write '" + unit_.root + "/root/ZEBSYS/IP.ID' DI '" + di + "'");
        script_ = unit_.root + "/cwd/matrix_client.py";
        write_client(script_, WEB_CLIENT);
    }

    void start() {
        std::vector<std::string> args = {"console2_enable=on",
                                         admin_password_argument(ADMIN_PASSWORD)};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        unit_.start(args);
        if (!unit_.wait_for(LOAD_DONE, 1, UNIT_STATE_MS))
            fail("-", "-", "-", "the unit did not load its configuration:\n" + unit_.output());
    }

    // The unit network's link and the web sessions; the connections of the console port, the TM
    // port and the console link are made when their records are sent (open_connection).
    bool open_doors() {
        if (!unit_.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) {
            fail("-", "-", "-", "the console port did not start");
            return false;
        }
        peer_ = std::make_unique<PeerLink>();
        if (!peer_->open(net_, PEER_IP, '5')) {
            fail("-", "-", door_info(ZEBNET).name, "no link:\n" + unit_.output());
            return false;
        }
        admin_session_ = login(ADMIN, ADMIN_PASSWORD);
        if (admin_session_.size() != 16) {
            fail("-", "-", door_info(WEB).name, "no login");
            return false;
        }
        std::string defined = run_client(script_, "define " + ADMIN + " " + admin_session_ + " " +
                                                      USER + " " + USER_PASSWORD);
        user_session_ = login(USER, USER_PASSWORD);
        if (user_session_.size() != 16) {
            fail("-", "-", door_info(WEB_USER).name, "no login: " + defined);
            return false;
        }
        return true;
    }

    // A door's connection, made as its client makes one: when it has records to send. The unit
    // closes one that stays silent (the console link's after 10 s, the TM port's after 15 s,
    // the console port's after 30 s), and on a loaded machine the doors before it may take that
    // long. False, with the failure, when it cannot be made.
    bool open_connection(int door) {
        switch (door) {
        case CONSOLE:
            if (!console_)
                console_ = std::make_unique<ConsoleClient>();
            if (console_->ok())
                return true;
            break;
        case TM: {
            if (tm_ >= 0)
                return true;
            tm_ = connect_when_listening(10013);
            std::string heard;
            if (send_all(tm_, "ZZREG15" + ETX + "ZPING1" + ETX) &&
                read_until(tm_, &heard, "ZPING" + ETX, 10000))
                return true;
            break;
        }
        case LINK:
            if (link_ < 0)
                link_ = connect_when_listening(10015);
            if (link_ >= 0)
                return true;
            break;
        default:
            return true;
        }
        fail("-", "-", door_info(door).name, "no connection");
        return false;
    }

    // The next mark: a record of no known code whose four first bytes (the key a refusal
    // names) are its own.
    std::string next_mark() {
        static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        int n = marks_++;
        std::string m = "K";
        m += digits[(n / 1296) % 36];
        m += digits[(n / 36) % 36];
        m += digits[n % 36];
        return m;
    }

    // Sends the records on a door, each followed by its mark, and waits until the unit has
    // written the last mark. from: the index in sent_ of the first of them.
    void send_records(int door, const std::vector<std::string> &records, const std::string &last,
                      size_t from) {
        std::string bytes;
        std::string hex;
        for (const std::string &r : records) {
            switch (door) {
            case TM:
                bytes += "ZMSG0001" + r + ETX;
                break;
            case WEB:
            case WEB_USER:
                hex += hex_of(r) + "\n";
                break;
            default:
                bytes += r + ETX;
            }
        }
        if (!open_connection(door))
            return;
        bool sent = true;
        switch (door) {
        case CONSOLE:
            sent = console_->send(records);
            break;
        case TM:
            sent = send_all(tm_, bytes);
            break;
        case LINK:
            sent = send_all(link_, bytes);
            break;
        case ZEBNET:
            sent = peer_->send_raw(bytes);
            break;
        default: {
            std::string path = unit_.root + "/cwd/records_" + std::to_string(door) + ".hex";
            std::ofstream(path) << hex;
            bool user = door == WEB_USER;
            std::string out =
                run_client(script_, "records " + (user ? USER : ADMIN) + " " +
                                        (user ? user_session_ : admin_session_) + " '" + path +
                                        "' '" + unit_.root + "/stdout.txt' '\"" + last + "\"'");
            sent = out.find("marked") != std::string::npos;
            if (!sent)
                fail("-", "-", door_info(door).name, "the page's records: " + out);
        }
        }
        if (!sent)
            fail("-", "-", door_info(door).name, "the records could not be sent");
        if (!poll_until([&] { return marked(unit_.output(), last); }, 60000))
            fail("-", "-", door_info(door).name,
                 "the unit did not reach the last record (" + last +
                     "): " + keep_stop_short(door, from));
    }

    // Whether the unit has written the mark.
    static bool marked(const std::string &out, const std::string &mark) {
        return out.find("\"" + mark + "\"") != std::string::npos ||
               out.find("[" + mark) != std::string::npos;
    }

    // What a door that stops short of its last record leaves to find why, taken while the unit
    // still runs: the records from sent_[from] on and which of them the unit answered, the
    // unit's threads, sockets and stacks and the tail of its output, in a file of the test's
    // working folder (the build's tests folder), which outlives the unit's root. Returns the
    // count answered, the first not answered, the file's path and the output's last lines.
    std::string keep_stop_short(int door, size_t from) {
        std::string out = unit_.output();
        std::string records, first_missing;
        size_t answered = 0;
        for (size_t i = from; i < sent_.size(); i++) {
            const Sent &s = sent_[i];
            bool seen = marked(out, s.mark);
            answered += seen;
            std::string what = row_name(s) + " | " + s.cell.name;
            if (!seen && first_missing.empty())
                first_missing = s.mark + " (" + what + ")";
            records += std::string(seen ? "answered " : "MISSING  ") + s.mark + " " + what + ": " +
                       printable(s.cell.record).substr(0, 100) + "\n";
        }
        const std::string snapshot = unit_.pid > 0 ? process_snapshot(unit_.pid) : "no unit\n";
        pollfd p = {door == TM ? tm_ : door == LINK ? link_ : -1, POLLRDHUP, 0};
        bool closed = (door == ZEBNET && peer_ && peer_->ended()) ||
                      (p.fd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP)));
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "";
        std::replace(name.begin(), name.end(), '/', '_');
        std::error_code ignored;
        std::filesystem::create_directories("matrix-stop-short", ignored);
        const std::string path = std::filesystem::absolute("matrix-stop-short").string() + "/" +
                                 name + "-" + door_info(door).letter + "-" +
                                 std::to_string(getpid()) + ".txt";
        const size_t tail = std::min<size_t>(out.size(), 8192);
        std::ofstream(path) << "door: " << door_info(door).name << "\n---- records\n"
                            << records << snapshot << "---- the unit's output, last " << tail
                            << " bytes\n"
                            << out.substr(out.size() - tail);
        std::vector<std::string> lines = lines_of(out.substr(out.size() - tail));
        std::string last_lines;
        for (size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); i++)
            last_lines += "\n  " + lines[i];
        return std::to_string(answered) + " of " + std::to_string(sent_.size() - from) +
               " records answered, the first not: " + first_missing +
               (closed ? "; the unit had closed the door's connection" : "") + "; kept in " + path +
               "; the unit's last lines:" + last_lines;
    }

    void send_setup() {
        // A first mark alone: what the unit wrote before it is the start's.
        std::string first = next_mark();
        Cell begin;
        begin.name = "begin";
        sent_.push_back({CONSOLE, -1, begin, first});
        send_records(CONSOLE, {first + "MARK"}, first, sent_.size() - 1);
        std::vector<std::string> records;
        for (int door = 0; door < DOORS; door++)
            for (const Row &row : rows)
                if (row.setup)
                    for (const std::string &r : row.setup(ctx(door)))
                        records.push_back(r);
        if (records.empty())
            return;
        std::vector<std::string> with_marks;
        std::string mark;
        const size_t from = sent_.size();
        for (const std::string &r : records) {
            mark = next_mark();
            Cell c;
            c.name = "set-up";
            c.record = r;
            sent_.push_back({CONSOLE, -1, c, mark});
            with_marks.push_back(r);
            with_marks.push_back(mark + "MARK");
        }
        send_records(CONSOLE, with_marks, mark, from);
    }

    void send_door(int door) {
        std::vector<std::string> records;
        std::string mark;
        const size_t from = sent_.size();
        for (size_t i = 0; i < rows.size(); i++) {
            const Row &row = rows[i];
            if (door == ZEBNET && unit_network_message(row.code))
                continue;
            std::vector<Cell> cells = row.cells(ctx(door));
            // A record every door sends alike (the unit's one port list) is stored by the
            // others: a User's refusal of it is not looked for in the file.
            std::vector<Cell> others = row.cells(ctx(CONSOLE));
            for (size_t k = 0; door == WEB_USER && k < cells.size() && k < others.size(); k++)
                if (cells[k].token == others[k].token)
                    cells[k].keep = false;
            for (Cell c : cells) {
                c.rights = c.rights || row.rights;
                const CodeRow *cr = code_row(row.code);
                c.stored = cr && !cr->file.empty() && cr->keeps;
                if (door == WEB_USER && c.want == Want::run)
                    c.want = Want::refused; // a User runs nothing no administrator permitted
                else if (door == WEB_USER)
                    continue; // a User's refusals are the rights' only
                if (door == ZEBNET && c.rights && c.want == Want::run)
                    c.want = Want::refused;
                mark = next_mark();
                sent_.push_back({door, static_cast<int>(i), c, mark});
                records.push_back(c.record);
                records.push_back(mark + "MARK");
            }
        }
        if (!records.empty())
            send_records(door, records, mark, from);
    }

    // What the unit writes on its own clock about hardware this machine lacks, some 10 s after
    // each start: the front panel's and changeover unit's links that never answer and the panel
    // controller's firmware file. On a slow machine they land while a record is open and would
    // be taken for its answer.
    static bool own_clock_report(const std::string &l) {
        for (const char *text :
             {"No answer from the front panel", "No answer from the changeover unit",
              "Error opening panel controller firmware file"})
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

    // The lines between each record's mark and the one before it: a door's records run one
    // at a time, and the doors one after another.
    void attribute(const std::string &out, bool count_reports) {
        std::vector<std::string> lines = lines_of(out);
        outcomes_.assign(sent_.size(), {});
        std::map<std::string, size_t> by_mark;
        for (size_t i = 0; i < sent_.size(); i++)
            by_mark[sent_[i].mark] = i;
        std::vector<std::string> open;
        bool marks_began = false;
        for (const std::string &l : lines) {
            size_t mark_index = std::string::npos;
            for (const char *lead : {"\"K", "[K"}) {
                size_t k = l.find(lead);
                if (mark_index == std::string::npos && k != std::string::npos &&
                    k + 5 <= l.size()) {
                    auto it = by_mark.find(l.substr(k + 1, 4));
                    if (it != by_mark.end())
                        mark_index = it->second;
                }
            }
            if (mark_index != std::string::npos) {
                outcomes_[mark_index].marked = true;
                outcomes_[mark_index].lines = open;
                open.clear();
                marks_began = true;
                continue;
            }
            if (!is_report(l) || own_clock_report(l))
                continue;
            if (count_reports && marks_began)
                reports_++;
            // The count of an earlier warning's repeats, written with a later record: not the
            // later record's.
            if (l.find(" ... repeated ") != std::string::npos)
                continue;
            open.push_back(l);
        }
    }

    // An either is a refusal when the unit wrote a line for it, a run otherwise.
    void resolve() {
        attribute(unit_.output(), false);
        for (size_t i = 0; i < sent_.size(); i++)
            if (sent_[i].cell.want == Want::either)
                sent_[i].cell.want = outcomes_[i].lines.empty() ? Want::run : Want::refused;
    }

    void settle() {
        resolve();
        // Run cells: what they show and what their files hold, for a while.
        poll_until(
            [&] {
                std::string out = unit_.output();
                std::map<std::string, std::string> d;
                for (const Sent &s : sent_) {
                    if (s.row < 0 || s.cell.want != Want::run)
                        continue;
                    if (!s.cell.seen.empty() && out.find(s.cell.seen) == std::string::npos)
                        return false;
                    collect();
                    if (!s.cell.shows.empty() && !texts_.count(s.cell.shows))
                        return false;
                    if (s.cell.stored && s.cell.keep && !s.cell.token.empty()) {
                        const std::string &code = rows[s.row].code;
                        if (!d.count(code))
                            d[code] = dump(code);
                        if (!holds(d[code], s.cell.token))
                            return false;
                    }
                }
                return true;
            },
            15000);
    }

    std::string row_name(const Sent &s) const { return s.row >= 0 ? rows[s.row].name : "set-up"; }

    static std::string sep(const std::string &what) { return what.empty() ? "" : "; "; }

    static std::string joined(const std::vector<std::string> &lines) {
        if (lines.empty())
            return "no line";
        std::string all;
        for (const std::string &l : lines)
            all += (all.empty() ? "" : " // ") + l;
        return all;
    }

    // Whether an earlier record's refusal carries the same code and key: a repeat within the
    // minute is folded into it.
    bool folded(size_t i, const std::string &code) const {
        for (size_t j = 0; j < i; j++) {
            if (sent_[j].row < 0 || rows[sent_[j].row].code != code ||
                sent_[j].cell.want != Want::refused)
                continue;
            // A record whose key is shorter than its token (the cell names it) is folded by
            // that key.
            const Cell &c = sent_[i].cell;
            for (const std::string &l : outcomes_[j].lines) {
                Refusal r = refusal_in(l);
                bool by_token =
                    c.token.empty() ? r.key.empty() : r.key.find(c.token) != std::string::npos;
                bool by_name = !c.named.empty() && r.key == c.named;
                if (r.ok && r.code == code && (by_token || by_name))
                    return true;
            }
        }
        return false;
    }

    // The unit network writes one refusal a minute for a sender and class (identities and
    // partners; rights and credentials): a later record of the class from the same peer is
    // counted into it.
    static std::string peer_class(const std::string &code) {
        if (code == "AI" || code == "DI" || code == "IP")
            return "identity and partners";
        if (code == "NP" || code == "PI" || code == "PD")
            return "rights and credentials";
        return "";
    }
    bool folded_by_class(size_t i) const {
        const Sent &s = sent_[i];
        std::string cls = peer_class(rows[s.row].code);
        if (s.door != ZEBNET || cls.empty())
            return false;
        for (size_t j = 0; j < i; j++)
            if (sent_[j].door == ZEBNET && sent_[j].row >= 0 &&
                peer_class(rows[sent_[j].row].code) == cls)
                for (const std::string &l : outcomes_[j].lines)
                    if (l.find("(" + cls + ")") != std::string::npos)
                        return true;
        return false;
    }

    void evaluate_first_run() {
        std::string out = unit_.output();
        attribute(out, true);
        for (const Row &row : rows)
            if (code_row(row.code) && !code_row(row.code)->file.empty())
                dumps_[row.code] = dump(row.code);
        for (size_t i = 0; i < sent_.size(); i++) {
            const Sent &s = sent_[i];
            if (s.row < 0)
                continue;
            const Cell &c = s.cell;
            const std::string door = door_info(s.door).name;
            const Outcome &o = outcomes_[i];
            const std::string &code = rows[s.row].code;
            std::string what;
            if (!o.marked) {
                what = "its mark never came";
            } else if (c.want == Want::refused) {
                std::vector<std::string> refusals;
                for (const std::string &l : o.lines)
                    if (l.find("refused") != std::string::npos)
                        refusals.push_back(l);
                Refusal r = o.lines.size() == 1 ? refusal_in(o.lines[0]) : Refusal{};
                // A User's refusal comes before the record is read: it names the record by
                // the key the unit files it under, whatever field the cell's token is.
                bool by_rights = s.door == WEB_USER;
                bool named =
                    r.ok && r.code == code &&
                    (c.token.empty() || by_rights ||
                     r.key.find(c.token.substr(0, c.token.find('\0'))) != std::string::npos ||
                     (!c.named.empty() && r.key.find(c.named) != std::string::npos)) &&
                    r.door == door_info(s.door).label && r.sender == door_info(s.door).sender &&
                    r.reason != "no reason given";
                if (o.lines.empty() && (folded(i, code) || folded_by_class(i)))
                    named = true;
                if (!named)
                    what = "want one refusal naming " + code + " \"" + printable(c.token) +
                           "\" with a reason; seen: " + joined(o.lines);
                if (c.stored && c.keep && !c.token.empty() && holds(dumps_[code], c.token))
                    what += sep(what) + "stored: " + stored_line(code, c.token);
                if (!c.seen.empty() && out.find(c.seen) != std::string::npos)
                    what += sep(what) + "ran: \"" + c.seen + "\" seen";
                if (!c.shows.empty() && texts_.count(c.shows))
                    what += sep(what) + "ran: the display showed \"" + c.shows + "\"";
            } else {
                for (const std::string &l : o.lines)
                    if (l.find("refused") != std::string::npos || o.lines.size() > 1)
                        what = "want it run; seen: " + joined(o.lines);
                if (!c.seen.empty() && out.find(c.seen) == std::string::npos)
                    what += sep(what) + "never ran: no \"" + c.seen + "\"" +
                            (o.lines.empty() ? "" : " (" + joined(o.lines) + ")");
                if (!c.shows.empty() && !texts_.count(c.shows))
                    what += sep(what) + "the display never showed \"" + c.shows + "\"" +
                            (o.lines.empty() ? "" : " (" + joined(o.lines) + ")");
                if (c.stored && c.keep && !c.token.empty() && !holds(dumps_[code], c.token))
                    what += sep(what) + "not stored in " + code_row(code)->file +
                            (o.lines.empty() ? "" : " (" + joined(o.lines) + ")");
                if (c.gone && c.stored && holds(dumps_[code], c.token))
                    what += sep(what) + "deleted, yet stored: " + stored_line(code, c.token);
            }
            if (!what.empty())
                fail(row_name(s), c.name, door, what);
        }
    }

    // The lines of two dumps that differ, before and after.
    static std::string difference(const std::string &before, const std::string &after) {
        std::vector<std::string> b = lines_of(before), a = lines_of(after);
        std::string out;
        for (size_t i = 0; i < std::max(a.size(), b.size()); i++) {
            std::string x = i < b.size() ? b[i] : "(none)", y = i < a.size() ? a[i] : "(none)";
            if (x != y)
                out += "\n  before: " + x + "\n  after:  " + y;
        }
        return out;
    }

    std::string stored_line(const std::string &code, const std::string &token) const {
        return line_holding(dumps_.at(code), token);
    }
    static std::string line_holding(const std::string &dump, const std::string &token) {
        for (const std::string &l : lines_of(dump))
            if (l.find(" used ") != std::string::npos && l.find(shown(token)) != std::string::npos)
                return l;
        return "";
    }

    // A kill 2 s after the last record, then a start on the same root.
    void restart() {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // What the files hold when the unit is killed.
        for (auto &[code, d] : dumps_)
            d = dump(code);
        first_output_ = unit_.output();
        peer_.reset();
        console_.reset();
        for (int *fd : {&tm_, &link_})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        kill(unit_.pid, SIGKILL);
        unit_.wait_exit(UNIT_STATE_MS);
        collect();
        first_texts_ = texts_;
        texts_.clear();
        unit_.start({"console2_enable=on", admin_password_argument(ADMIN_PASSWORD)});
        if (!unit_.wait_for(LOAD_DONE, 1, UNIT_STATE_MS))
            fail("-", "-", "restart", "the unit did not load its configuration again");
    }

    // A dump with its header's slot counts left out: the unit keeps the counts of a file it is
    // filling in memory and writes them when the file closes, so a kill leaves them behind the
    // slots, and the start counts them again from the slots. Every slot, the header's name,
    // version, check and the file's size stay in.
    static std::string without_counts(const std::string &d) {
        static const std::regex counts(" (used|unused|expected)=[0-9]+");
        std::string out;
        std::istringstream in(d);
        for (std::string line; std::getline(in, line);)
            out += (line.rfind("header ", 0) == 0 ? std::regex_replace(line, counts, "") : line) +
                   "\n";
        return out;
    }

    void evaluate_restart() {
        // The files as the kill left them, slot for slot, once the start has read them.
        std::map<std::string, std::string> now;
        auto same = [&](const std::string &code) {
            return without_counts(now[code]) == without_counts(dumps_[code]);
        };
        poll_until(
            [&] {
                bool all = true;
                for (const auto &[code, d] : dumps_) {
                    now[code] = dump(code);
                    all = all && same(code);
                }
                return all;
            },
            5000);
        for (const auto &[code, d] : dumps_)
            if (!same(code))
                fail(code, "restart", "-",
                     code_row(code)->file + " changed at the start: " + difference(d, now[code]));
        std::string out;
        poll_until(
            [&] {
                out = unit_.output();
                collect();
                for (const Sent &s : sent_) {
                    if (s.row < 0 || s.cell.want != Want::run)
                        continue;
                    if (!s.cell.seen.empty() &&
                        first_output_.find(s.cell.seen) != std::string::npos &&
                        out.find(s.cell.seen) == std::string::npos)
                        return false;
                    if (!s.cell.shows.empty() && first_texts_.count(s.cell.shows) &&
                        !texts_.count(s.cell.shows))
                        return false;
                }
                return true;
            },
            15000);
        for (size_t i = 0; i < sent_.size(); i++) {
            const Sent &s = sent_[i];
            if (s.row < 0)
                continue;
            const Cell &c = s.cell;
            const std::string &code = rows[s.row].code;
            std::string what;
            if (c.want == Want::run && !c.seen.empty() &&
                first_output_.find(c.seen) != std::string::npos &&
                out.find(c.seen) == std::string::npos)
                what = "ran before the restart, not after: no \"" + c.seen + "\"";
            if (c.want == Want::run && !c.shows.empty() && first_texts_.count(c.shows) &&
                !texts_.count(c.shows))
                what += sep(what) + "the display showed \"" + c.shows +
                        "\" before the restart, not after";
            if (c.want == Want::run && c.gone && c.stored && holds(now[code], c.token))
                what += sep(what) + "deleted, yet stored after the restart: " +
                        line_holding(now[code], c.token);
            if (c.want == Want::refused && c.stored && c.keep && !c.token.empty() &&
                holds(now[code], c.token))
                what = "refused, yet stored after the restart: " + line_holding(now[code], c.token);
            if (c.want == Want::refused && !c.seen.empty() && out.find(c.seen) != std::string::npos)
                what += sep(what) + "refused, yet runs after the restart";
            if (!what.empty())
                fail(row_name(s), c.name + " (after the restart)", door_info(s.door).name, what);
        }
    }
};

} // namespace zeb_test::matrix
