// The record matrix: what runs is what is stored, for every record type of the unit's own tables
// (the codes of the vocabulary and the status-device types that a record can name) through
// every door, and again after a kill and a start on the same root. Each row is a code's
// fixture: its valid record, an empty and a NUL body, its fields at their limits and bad, and
// how it is seen running (a line the handler writes, its record file, a display's text). A code
// or a type of the tables without a fixture here fails by name, unless it is listed with the
// reason it cannot be driven on this machine. The rows run in groups, one unit each, side by
// side.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/record_matrix.h"

using namespace zeb_test;
using namespace zeb_test::matrix;
using namespace std::string_literals;

namespace {

const std::string Z("\0", 1);

std::string letters(char c, size_t n) {
    return std::string(n, c);
}

// A name of n characters that begins with the door's letter and a tag, so that each door's
// record is its own.
std::string name_of(const Ctx &x, const std::string &tag, size_t n) {
    std::string s = tag + x.v;
    if (s.size() < n)
        s += letters('N', n - s.size());
    return s.substr(0, n);
}

// ---- Fixtures ----

// The 64-byte info field of a private record: text, then zeros.
std::string info64(const std::string &text) {
    std::string info = text.substr(0, 64);
    return info + std::string(64 - info.size(), '\0');
}

// A refused cell whose key a run cell of the same door holds: its file is not read for it.
Cell beside(Cell c) {
    c.keep = false;
    return c;
}

// A refused cell whose key may show the device's name instead of token.
Cell named(Cell c, const std::string &name) {
    c.named = name;
    return c;
}

// A code's cells besides its own: the empty body and a NUL body, both refused.
std::vector<Cell> common_cells(const std::string &code) {
    return {refused_cell("empty body", code, ""),
            refused_cell("NUL body", code + Z + Z + Z + Z, "")};
}

std::vector<Cell> with_common(const std::string &code, std::vector<Cell> cells) {
    std::vector<Cell> all = common_cells(code);
    all.insert(all.begin(), cells.begin(), cells.end());
    return all;
}

// A router of this unit with no device: model 0, 16 inputs and outputs.
std::string local_router(const std::string &name) {
    return "DR10" + std::string(16, '0') + "00010010" + name + Z + Z;
}

std::string router_of(const Ctx &x) {
    return "MXR" + std::string(1, x.v);
}
std::string second_router(const Ctx &x) {
    return "MXT" + std::string(1, x.v);
}

// The router every router-naming row of a door uses, with an input and an output.
std::vector<std::string> router_setup(const Ctx &x) {
    return {local_router(router_of(x)), local_router(second_router(x)),
            "RI" + router_of(x) + Z + "IN1" + Z + "001[0]" + Z,
            "RO" + router_of(x) + Z + "OUT1" + Z + "001[0]" + Z + "10"};
}

// A TSL 5.0 UDP display of this unit at index n of the listener.
std::string display_address(const Ctx &x, int n) {
    return "127.0.0.1:" + std::to_string(x.udp) + "," + std::to_string(n) + "1";
}
// The door's number: what a fixture adds to its addresses and IDs to keep the doors' records
// apart, the User's refusals included.
int door_number(const Ctx &x) {
    return x.v == 'c' ? 0 : x.v == 't' ? 1 : x.v == 'w' ? 2 : x.v == 'z' ? 3 : x.v == 'l' ? 4 : 5;
}
char door_digit(const Ctx &x, int first) {
    return static_cast<char>('0' + first + door_number(x));
}
int display_index(const Ctx &x, int base) {
    return base + door_number(x);
}
std::string display_record(const Ctx &x, int n, const std::string &name) {
    return "SD10" + display_address(x, n) + Z + "/0010" + name + Z + "33";
}

} // namespace

// ---- The rows of the codes ----

std::vector<Row> zeb_test::matrix::code_fixtures() {
    std::vector<Row> rows;
    // Records of no known code, and codes the vocabulary has without a handler: refused on
    // every door, with the record path's reason.
    rows.push_back({"unknown code", "", nullptr, [](const Ctx &x) {
                        return std::vector<Cell>{
                            refused_cell("two letters", "XQ"s + x.v + "1body", "XQ"s + x.v + "1"),
                            refused_cell("lower case", "dr"s + x.v + "1" + Z, "dr"s + x.v + "1")};
                    }});
    for (const CodeRow &r : code_rows()) {
        if (r.handler)
            continue;
        rows.push_back({r.code, r.code, nullptr, [code = r.code](const Ctx &x) {
                            std::string token = "MXN"s + x.v;
                            return std::vector<Cell>{
                                refused_cell("with a body", code + token + Z + "1" + Z, token),
                                refused_cell("empty body", code, "")};
                        }});
    }

    // ---- Routers ----
    rows.push_back(
        {"DR", "DR", nullptr, [](const Ctx &x) {
             std::string n = "MXD"s + x.v;
             std::string n20 = name_of(x, "MXD20", 20), n21 = name_of(x, "MXD21", 21);
             std::string fixed = "10" + std::string(16, '0') + "00010010";
             return with_common(
                 "DR",
                 {run_cell("valid", "DR" + fixed + n + Z + Z, n, "Router create " + fixed + n),
                  run_cell("name at 20", "DR" + fixed + n20 + Z + Z, n20,
                           "Router create " + fixed + n20),
                  refused_cell("name at 21", "DR" + fixed + n21 + Z + Z, n21),
                  refused_cell("name with a control byte",
                               "DR" + fixed + "MXC" + x.v + "\x1b" + Z + Z, "MXC"s + x.v),
                  refused_cell("counts not hexadecimal",
                               "DR10" + std::string(16, '0') + "00" + "0G0010" + "MXH" + x.v + Z +
                                   Z,
                               "MXH"s + x.v)});
         }});
    rows.push_back(
        {"PRR", "PRR", router_setup, [](const Ctx &x) {
             std::string r = router_of(x);
             return with_common(
                 "PRR",
                 {run_cell("valid", "PRR20" + r + Z + "00001", r),
                  refused_cell("style not digits", "PRR20" + second_router(x) + Z + "x0001",
                               second_router(x)),
                  refused_cell("no such router", "PRR20MXQ"s + x.v + Z + "00001", "MXQ"s + x.v)});
         }});
    rows.push_back(
        {"RI", "RI", router_setup, [](const Ctx &x) {
             std::string r = router_of(x);
             std::string p80 = name_of(x, "P80", 80), p81 = name_of(x, "P81", 81);
             return with_common(
                 "RI", {run_cell("valid", "RI" + r + Z + "CAM2" + Z + "002[0]" + Z, r + Z + "CAM2"),
                        run_cell("primary at 80", "RI" + r + Z + p80 + Z + "003[0]" + Z, p80),
                        refused_cell("primary at 81", "RI" + r + Z + p81 + Z + "004[0]" + Z,
                                     p81.substr(0, 30)),
                        // An input of a router not made yet waits for it, stored.
                        run_cell("no such router yet",
                                 "RIMXQ"s + x.v + Z + "CAM5" + Z + "005[0]" + Z, "MXQ"s + x.v)});
         }});
    rows.push_back(
        {"RO", "RO", router_setup, [](const Ctx &x) {
             std::string r = router_of(x);
             std::string p80 = name_of(x, "Q80", 80), p81 = name_of(x, "Q81", 81);
             return with_common(
                 "RO",
                 {run_cell("valid", "RO" + r + Z + "MON2" + Z + "002[0]" + Z + "10",
                           r + Z + "MON2"),
                  run_cell("primary at 80", "RO" + r + Z + p80 + Z + "003[0]" + Z + "10", p80),
                  refused_cell("primary at 81", "RO" + r + Z + p81 + Z + "004[0]" + Z + "10",
                               p81.substr(0, 30))});
         }});

    // ---- Names ----
    auto name_row = [](const std::string &code, const std::string &io) {
        return Row{
            code, code, router_setup, [code, io](const Ctx &x) {
                std::string r = router_of(x);
                std::string s80 = name_of(x, "S80", 80), s81 = name_of(x, "S81", 81);
                std::string key = r + Z + io;
                return with_common(
                    code,
                    {run_cell("valid",
                              code + r + Z + io + Z + "2fa0" + "Mx" + x.v + Z + "Name " + x.v + Z +
                                  "03fe",
                              key + Z + "2fa0Mx" + x.v),
                     // Each of its own input or output, made by the names it carries.
                     run_cell("short name at 80",
                              code + r + Z + "N80" + x.v + Z + "2fa0" + s80 + Z + "L" + Z + "03fe",
                              s80),
                     refused_cell("short name at 81",
                                  code + r + Z + "N81" + x.v + Z + "2fa0" + s81 + Z + "L" + Z +
                                      "03fe",
                                  "N81"s + x.v),
                     refused_cell("priority not hexadecimal",
                                  code + r + Z + "NPX" + x.v + Z + "zza0" + "Mx" + Z + "L" + Z,
                                  "NPX"s + x.v)});
            }};
    };
    rows.push_back(name_row("DN", "OUT1"));
    rows.push_back(name_row("SN", "IN1"));
    auto local_row = [](const std::string &code, const std::string &io) {
        return Row{code, code, router_setup, [code, io](const Ctx &x) {
                       std::string r = router_of(x);
                       return with_common(
                           code, {run_cell("valid", code + r + Z + io + Z + "01" + "LOC" + x.v + Z,
                                           "LOC"s + x.v)});
                   }};
    };
    rows.push_back(local_row("LDN", "OUT1"));
    rows.push_back(local_row("LSN", "IN1"));
    auto redirect_row = [](const std::string &code, const std::string &io) {
        return Row{code, code, router_setup, [code, io](const Ctx &x) {
                       std::string r = router_of(x);
                       return with_common(
                           // Options, a spare byte, router, name, two redirections, two styles
                           // and the re-entry digit.
                           code, {run_cell("valid",
                                           code + "10" + r + Z + io + Z + r + "::" + io + Z + Z +
                                               "10" + "0",
                                           r + Z + io)});
                   }};
    };
    rows.push_back(redirect_row("PRI", "IN1"));
    rows.push_back(redirect_row("PRO", "OUT1"));
    rows.push_back(
        {"OC", "OC", router_setup, [](const Ctx &x) {
             std::string r = router_of(x);
             return with_common(
                 "OC", {run_cell("valid", "OC" + r + Z + "OUT1" + Z + "IN1" + Z, r + Z + "OUT1")});
         }});

    // ---- Signals, tallies, variables ----
    rows.push_back({"DS", "DS", router_setup, [](const Ctx &x) {
                        std::string r = router_of(x);
                        std::string sig = "SIG"s + x.v;
                        return with_common(
                            "DS", {run_cell("valid",
                                            "DS" + sig + Z + "1" + "001" + r + Z + "OUT1" + Z + r +
                                                Z + "IN1" + Z,
                                            sig),
                                   run_cell("name at 40",
                                            "DS" + name_of(x, "S40", 40) + Z + "1" + "001" + r + Z +
                                                "OUT1" + Z + r + Z + "IN1" + Z,
                                            name_of(x, "S40", 40)),
                                   refused_cell("name at 41",
                                                "DS" + name_of(x, "S41", 41) + Z + "1" + "001" + r +
                                                    Z + "OUT1" + Z + r + Z + "IN1" + Z,
                                                name_of(x, "S41", 30)),
                                   refused_cell("count not hexadecimal",
                                                "DSSCX"s + x.v + Z + "1" + "0G1" + r + Z + "OUT1" +
                                                    Z + r + Z + "IN1" + Z,
                                                "SCX"s + x.v),
                                   refused_cell("type not 0 to 2",
                                                "DSSIX"s + x.v + Z + "7" + "001" + r + Z + "OUT1" +
                                                    Z + r + Z + "IN1" + Z,
                                                "SIX"s + x.v)});
                    }});
    rows.push_back(
        {"TA", "TA", nullptr, [](const Ctx &x) {
             std::string a = "00"s + door_digit(x, 1);
             return with_common(
                 "TA",
                 // Its key is the area and the type.
                 {named(run_cell("valid", "TA" + a + "0202" + "MXR" + x.v + "::O1" + Z + Z,
                                 a + "0202MXR" + x.v),
                        a + "02")});
         }});
    rows.push_back({"VC", "VC", nullptr, [](const Ctx &x) {
                        std::string v = "MXV"s + x.v;
                        return with_common("VC", {run_cell("valid", "VC" + v + Z + "7" + Z, v)});
                    }});
    // A status device's variable: the device named by its name.
    rows.push_back(
        {"VS", "VS",
         [](const Ctx &x) {
             return std::vector<std::string>{
                 display_record(x, display_index(x, 91), "MX::VS"s + x.v)};
         },
         [](const Ctx &x) {
             std::string v = "MXW"s + x.v, w = "MXY"s + x.v;
             // A display is named with its section: the set-up's display is "MX::VS?.1".
             return with_common(
                 "VS",
                 {run_cell("valid", "VS" + v + Z + "CTL" + Z + "1SMX::VS" + x.v + ".1" + Z + Z, v),
                  refused_cell("no such device",
                               "VS" + w + Z + "CTL" + Z + "1SMX::NO" + x.v + Z + Z, w)});
         }});

    // ---- Status devices and clocks ----
    rows.push_back(
        {"SD", "SD", nullptr, [](const Ctx &x) {
             std::string n = "MX::SD"s + x.v;
             // A name of 26 characters is the longest a device takes.
             std::string n26 = name_of(x, "MX::L26", 26), n27 = name_of(x, "MX::L27", 27);
             std::string a26 = display_address(x, display_index(x, 41));
             std::string a27 = display_address(x, display_index(x, 51));
             std::string bad = display_address(x, display_index(x, 61));
             return with_common(
                 "SD", {run_cell("valid", display_record(x, display_index(x, 1), n),
                                 display_address(x, display_index(x, 1))),
                        run_cell("name at 26", display_record(x, display_index(x, 41), n26), a26),
                        named(refused_cell("name at 27",
                                           display_record(x, display_index(x, 51), n27), a27),
                              n27.substr(0, 20)),
                        refused_cell("type character not a type",
                                     "SD10" + bad + Z +
                                         "\x7f"
                                         "0010MX::BAD" +
                                         x.v + Z + "00",
                                     bad)});
         }});
    rows.push_back(
        {"SC", "SC",
         [](const Ctx &x) {
             return std::vector<std::string>{
                 display_record(x, display_index(x, 11), "MX::SC"s + x.v),
                 display_record(x, display_index(x, 71), "MX::SC2"s + x.v),
                 display_record(x, display_index(x, 81), "MX::SC3"s + x.v)};
         },
         [](const Ctx &x) {
             std::string a = display_address(x, display_index(x, 11));
             Cell c = run_cell("valid", "SC10" + a + Z + "\"SC" + x.v + "\"" + Z + "FFFFFFFF",
                               "\"SC"s + x.v + "\"");
             c.shows = "SC"s + x.v;
             // The text's room is what the 320-byte slot leaves beside the address, the anchor
             // and the cursor: a display's address on loopback leaves less than the 299
             // characters an expression may have.
             std::string a2 = display_address(x, display_index(x, 71));
             std::string a3 = display_address(x, display_index(x, 81));
             auto text = [&](const std::string &address, size_t over) {
                 size_t n = 320 - (2 + address.size() + 1 + 1 + 8) + over;
                 return "\"" + name_of(x, "T", n - 2) + "\"";
             };
             return with_common(
                 "SC", {c,
                        run_cell("text filling the slot",
                                 "SC10" + a2 + Z + text(a2, 0) + Z + "FFFFFFFF", a2),
                        refused_cell("text one over the slot",
                                     "SC10" + a3 + Z + text(a3, 1) + Z + "FFFFFFFF", a3),
                        beside(refused_cell("anchor not hexadecimal",
                                            "SC10" + a + Z + "\"X\"" + Z + "GGGGFFFF", a))});
         }});
    rows.push_back(
        {"SA", "SA",
         [](const Ctx &x) {
             return std::vector<std::string>{
                 display_record(x, display_index(x, 21), "MX::SA"s + x.v)};
         },
         [](const Ctx &x) {
             std::string a = display_address(x, display_index(x, 21));
             return with_common(
                 "SA",
                 {run_cell("valid", "SA10" + a + Z + "80" + Z, a),
                  beside(refused_cell("attributes at 51",
                                      "SA10" + a + Z + "80" + letters('A', 51) + Z, a)),
                  beside(refused_cell("intensity not hexadecimal", "SA10" + a + Z + "GG" + Z, a))});
         }});
    rows.push_back(
        {"XD", "XD",
         [](const Ctx &x) {
             return std::vector<std::string>{
                 display_record(x, display_index(x, 31), "MX::XD"s + x.v)};
         },
         [](const Ctx &x) {
             std::string a = display_address(x, display_index(x, 31));
             // A TSL display takes no direct text of its own: taken, not shown.
             return with_common(
                 "XD", {run_cell("valid", "XD10" + a + Z + "XD" + x.v + Z, ""),
                        run_cell("text at 49", "XD10" + a + Z + name_of(x, "X49", 49) + Z, ""),
                        refused_cell("text at 50", "XD10" + a + Z + name_of(x, "X50", 50) + Z, a),
                        refused_cell("no such device", "XD10127.0.0.1:1,991" + Z + "XD" + x.v + Z,
                                     "127.0.0.1:1,991")});
         }});
    rows.push_back({"CS", "CS", nullptr, [](const Ctx &x) {
                        std::string n = "CLK"s + x.v;
                        return with_common(
                            "CS", {run_cell("valid", "CS" + n + Z + "100002400000000" + Z + Z, n)});
                    }});
    // The synchronisation settings with no time (no date) given: the host's clock is left
    // alone. A time is its sync digit and ten digits, a date its sync digit and nine.
    rows.push_back({"TS", "TS", nullptr, [](const Ctx &) {
                        return with_common("TS", {run_cell("valid", "TS0" + letters(' ', 10), "")});
                    }});
    rows.push_back({"YS", "YS", nullptr, [](const Ctx &) {
                        return with_common("YS", {run_cell("valid", "YS0" + letters(' ', 9), "")});
                    }});
    rows.push_back({"QT", "QT", nullptr,
                    [](const Ctx &) { return std::vector<Cell>{run_cell("valid", "QT", "")}; }});
    rows.push_back({"QY", "QY", nullptr,
                    [](const Ctx &) { return std::vector<Cell>{run_cell("valid", "QY", "")}; }});

    // ---- GPI ----
    // One port list and one type list per unit: every door sends this unit's.
    rows.push_back({"DG", "DG", nullptr, [](const Ctx &) {
                        return with_common(
                            "DG",
                            {run_cell("valid", "DG1D1800", "1D18"),
                             named(refused_cell("port not a number", "DG1Dx800", "1Dx8"), "1")});
                    }});
    rows.push_back({"DT", "DT", nullptr, [](const Ctx &) {
                        return with_common("DT", {run_cell("valid", "DT1D0002", "1D0002")});
                    }});
    rows.push_back({"GN", "GN", nullptr, [](const Ctx &x) {
                        std::string g = "GPI"s + x.v;
                        return with_common("GN",
                                           {run_cell("valid", "GN10" + g + Z + "Name" + Z, g)});
                    }});
    rows.push_back({"DP", "DP", nullptr, [](const Ctx &x) {
                        std::string port(1, door_digit(x, 1));
                        return with_common("DP",
                                           {run_cell("valid", "DP1" + port + "0000", "1" + port)});
                    }});

    // ---- Identity, accounts, pages' data ----
    Row ai{"AI", "AI", nullptr, [](const Ctx &x) {
               // This unit's own ID again: a new one would restart the unit. The console types
               // the ID alone; every other door sends the record as its file keeps it.
               // The unit keeps one AI record, under the key "ID": a bad one is refused by
               // that key, so that the next door's within the minute is folded into it.
               std::vector<Cell> cells = {
                   run_cell("valid", x.v == 'c' || x.v == 'l' ? "AI1" : "AIID1", "")};
               for (Cell &c : common_cells("AI"))
                   cells.push_back(named(c, "ID"));
               return cells;
           }};
    ai.rights = true;
    rows.push_back(ai);
    Row di{"DI", "DI", nullptr, [](const Ctx &x) {
               // Not 5, the peer's, nor 1, this unit's.
               char id = door_number(x) < 3 ? door_digit(x, 2) : door_digit(x, 3);
               char body[24];
               snprintf(body, sizeof body, "%c0a4d5b%02x00000000", id, 100 + (id - '0'));
               // Its key is the new address.
               return with_common(
                   "DI", {named(run_cell("valid", "DI"s + body, body), std::string(body + 1, 8))});
           }};
    di.rights = true;
    rows.push_back(di);
    Row np{"NP", "NP", nullptr, [](const Ctx &x) {
               // The unit files an account under a number of its own: its stored slot is found
               // by the account's name, its refusal may name the number the record gave.
               std::string key = "user_6"s + door_digit(x, 1);
               auto other = [&](int n) { return "user_" + std::to_string(5 + n) + key.substr(6); };
               auto record = [&](const std::string &k, const std::string &name, char level) {
                   return "NP" + k + Z + name + Z + "Np-pass1" + Z + level + Z + "222222" + Z +
                          "222222" + Z + "000000" + Z + std::string(18, '\x01') + "\x06\x06" + Z;
               };
               std::string n = "np"s + x.v + "name", n20 = name_of(x, "n20", 20),
                           n21 = name_of(x, "n21", 21), nlv = "nlv"s + x.v;
               return with_common(
                   "NP",
                   {named(run_cell("valid", record(key, n, '2'), n), key),
                    named(run_cell("name at 20", record(other(2), n20, '2'), n20), other(2)),
                    named(refused_cell("name at 21", record(other(3), n21, '2'), n21), other(3)),
                    named(refused_cell("level not 0 to 2", record(other(4), nlv, '7'), nlv),
                          other(4))});
           }};
    np.rights = true;
    rows.push_back(np);
    Row pi{"PI", "PI", nullptr, [](const Ctx &x) {
               std::string n = "0"s + door_digit(x, 1);
               // Its key is the target, the device and the record's name.
               return with_common("PI", {named(run_cell("valid",
                                                        "PI~WEBCONSOLE" + Z + "~TlyN" + Z + n + Z +
                                                            info64("Studio"s + x.v),
                                                        "Studio"s + x.v),
                                               "~WEBCONSOLE ~TlyN " + n)});
           }};
    pi.rights = true;
    rows.push_back(pi);
    // The web console keeps its records as PI records: a PD record for it is refused.
    rows.push_back({"PD", "PD", nullptr, [](const Ctx &x) {
                        std::string k = "MXP"s + x.v;
                        return with_common("PD", {refused_cell("web console's",
                                                               "PD~WEBCONSOLE" + Z + "~" + k + Z +
                                                                   "rec" + Z + info64("one"),
                                                               k)});
                    }});
    rows.push_back({"WO", "WO", nullptr, [](const Ctx &x) {
                        std::string o = "opt"s + x.v;
                        return with_common(
                            "WO", {run_cell("valid", "WO1Admin" + Z + o + Z + "dark" + Z, o)});
                    }});

    // Every stored type whose slot is shorter than the longest record: its valid record with
    // bytes past the slot, refused when it comes, on every door.
    for (Row &row : rows) {
        const CodeRow *cr = code_row(row.code);
        int slot = cr ? cfg_message_length(cr->mtype) : 0;
        if (!cr || cr->file.empty() || slot <= 0 || slot >= MAX_CFGBUF_LENGTH)
            continue;
        row.cells = [cells = row.cells, code = row.code, slot](const Ctx &x) {
            std::vector<Cell> all = cells(x);
            for (const Cell &c : all) {
                if (c.name != "valid" || c.want != Want::run)
                    continue;
                size_t body = c.record.size() - code.size();
                if (body > static_cast<size_t>(slot))
                    break;
                Cell over = beside(refused_cell("one over its slot",
                                                c.record + letters('X', slot + 1 - body), c.token));
                over.named = c.named;
                all.push_back(over);
                break;
            }
            return all;
        };
    }
    return rows;
}

namespace {

// ---- The rows of the status-device types ----

// An SD record of type t at address: the type's characters ("/" and the two digits at the end
// for an extended type), two zeros, the size (00 deletes) and the name.
std::string sd_record(const SdType &t, const std::string &address, const std::string &size,
                      const std::string &name) {
    bool extended = t.chars.size() == 3;
    return "SD10" + address + Z + (extended ? "/" : t.chars) + "00" + size + name + Z +
           (extended ? t.chars.substr(1) : "00");
}

// A type's row: made at the door's shared address, deleted there (the next row's type is made
// there next), and made at an address of its own, where it stays over the restart. The
// addresses are of one form, a display's on loopback: a type of another form refuses it, and
// either outcome is taken as long as it is one the rule allows.
Row sd_type_row(const SdType &t) {
    return Row{"SD type " + t.chars + " (" + std::to_string(t.type) + ")", "SD", nullptr,
               [t](const Ctx &x) {
                   char name[32];
                   snprintf(name, sizeof name, "MX::T%02X%c", static_cast<unsigned>(t.type), x.v);
                   std::string shared = "127.0.0.9:999" + std::to_string(door_number(x)) + ",11";
                   std::string own =
                       "127.0.0.9:" + std::to_string(21000 + 10 * t.type + door_number(x)) + ",11";
                   Cell made = either_cell("made", sd_record(t, shared, "10", name), shared);
                   made.keep = false; // deleted by the next cell
                   Cell deleted = either_cell("deleted", sd_record(t, shared, "00", name), shared);
                   deleted.gone = true;
                   deleted.keep = false;
                   // A name of its own: a refusal of the same key and reason within the
                   // minute is folded into the first, and would read as a run.
                   char own_name[32];
                   snprintf(own_name, sizeof own_name, "MX::K%02X%c", static_cast<unsigned>(t.type),
                            x.v);
                   Cell kept = either_cell("kept", sd_record(t, own, "10", own_name), own);
                   for (Cell *c : {&made, &deleted})
                       c->named = name;
                   kept.named = own_name;
                   return std::vector<Cell>{made, deleted, kept};
               }};
}

std::vector<Row> sd_fixtures() {
    std::vector<Row> rows;
    for (const SdType &t : sd_types())
        rows.push_back(sd_type_row(t));
    return rows;
}

constexpr size_t SD_GROUPS = 4;

// The rows' groups: one unit each.
const std::vector<std::pair<std::string, std::vector<std::string>>> &groups() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> g = {
        {"Doors",
         {"unknown code", "RCI", "RCO", "DO", "LR", "QC", "QD", "QDN", "QO", "QR", "QSN", "QV",
          "RT", "SR", "TR", "YR", "IP"}},
        {"Routers", {"DR", "PRR", "RI", "RO"}},
        {"Names", {"DN", "SN", "LDN", "LSN", "PRI", "PRO", "OC"}},
        {"Signals", {"DS", "TA", "VC", "VS"}},
        {"Devices", {"SD", "SC", "SA", "XD"}},
        {"Clocks", {"CS", "TS", "YS", "QT", "QY"}},
        {"Gpi", {"DG", "DT", "GN", "DP"}},
        {"Identity", {"AI", "DI", "NP", "PI", "PD", "WO"}},
    };
    return g;
}

// Codes that cannot be driven on this machine, with the reason.
const std::vector<std::pair<std::string, std::string>> &not_drivable() {
    static const std::vector<std::pair<std::string, std::string>> none;
    return none;
}

std::vector<Row> rows_of(const std::vector<std::string> &names) {
    std::vector<Row> all = code_fixtures(), picked;
    for (const std::string &n : names)
        for (const Row &r : all)
            if (r.name == n)
                picked.push_back(r);
    return picked;
}

} // namespace

// Every SD type that a record can name has a row (each is one, made from the table), and the
// table names 58.
TEST(RecordMatrix, EverySdTypeHasAFixture) {
    std::vector<Row> rows = sd_fixtures();
    std::vector<SdType> types = sd_types();
    EXPECT_EQ(types.size(), 58u);
    EXPECT_EQ(rows.size(), types.size());
}

// Every code of the vocabulary has a row in a group, or is listed with why it cannot be driven.
TEST(RecordMatrix, EveryCodeHasAFixture) {
    std::vector<Row> all = code_fixtures();
    for (const CodeRow &c : code_rows()) {
        bool grouped = false;
        for (const auto &[name, members] : groups())
            for (const std::string &m : members)
                grouped = grouped || m == c.code;
        bool fixture = false;
        for (const Row &r : all)
            fixture = fixture || r.name == c.code;
        bool listed = false;
        for (const auto &[code, why] : not_drivable())
            listed = listed || code == c.code;
        EXPECT_TRUE((fixture && grouped) || listed) << "no fixture for code " << c.code;
    }
    EXPECT_EQ(code_rows().size(), 50u);
    size_t handlers = 0;
    for (const CodeRow &c : code_rows())
        handlers += c.handler;
    EXPECT_EQ(handlers, 34u);
}

// On a loaded machine the doors before a door may take longer than the unit lets a connection
// stand silent: each door still takes its records, and its client keeps its link as a live one
// does, after the doors have stood silent for longer than any of those limits.
TEST(RecordMatrix, EveryDoorTakesItsRecordsAfterALongQuiet) {
    Matrix m(rows_of({"unknown code", "DR"}));
    m.quiet_ms = 16000;
    m.run();
    EXPECT_TRUE(m.failures.empty()) << m.failures.size() << " failing cells:\n" << m.report();
}

class RecordMatrixCodes : public ::testing::TestWithParam<std::string> {};

TEST_P(RecordMatrixCodes, RunStoredAndTheSameAfterARestartOrRefused) {
    std::vector<std::string> names;
    for (const auto &[name, members] : groups())
        if (name == GetParam())
            names = members;
    Matrix m(rows_of(names));
    m.run();
    if (!m.open_report().empty())
        std::printf("open faults:\n%s", m.open_report().c_str());
    EXPECT_TRUE(m.failures.empty()) << m.failures.size() << " failing cells:\n" << m.report();
}

INSTANTIATE_TEST_SUITE_P(Group, RecordMatrixCodes,
                         ::testing::Values("Doors", "Routers", "Names", "Signals", "Devices",
                                           "Clocks", "Gpi", "Identity"),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

class RecordMatrixSdTypes : public ::testing::TestWithParam<size_t> {};

// The types in turn at one address of each door: made, deleted, the next made there; and each
// made at an address of its own, kept over the restart.
TEST_P(RecordMatrixSdTypes, MadeDeletedTheNextMadeAndARestart) {
    std::vector<Row> all = sd_fixtures(), picked;
    size_t per = (all.size() + SD_GROUPS - 1) / SD_GROUPS;
    for (size_t i = GetParam() * per; i < all.size() && i < (GetParam() + 1) * per; i++)
        picked.push_back(all[i]);
    Matrix m(picked);
    m.run();
    if (!m.open_report().empty())
        std::printf("open faults:\n%s", m.open_report().c_str());
    EXPECT_TRUE(m.failures.empty()) << m.failures.size() << " failing cells:\n" << m.report();
}

INSTANTIATE_TEST_SUITE_P(Group, RecordMatrixSdTypes, ::testing::Range<size_t>(0, SD_GROUPS));
