// The TSL 5.0 switcher readers' decoding through the real router model: the parsing table, the
// ring under a burst, the stream of a TCP connection (split packets, the DLE/STX wrapper), the
// options and the Ross Acuity re-entry names.
#include <cstdio>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

#include "readers/tsl/tsl5swr_env.h"

using namespace zeb_test;

namespace {

class Tsl5 : public Tsl5Env {};

size_t count_starting(const std::vector<std::string> &lines, const std::string &head) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string &l) {
        return l.compare(0, head.size(), head) == 0;
    }));
}

size_t count_in(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// ---- Parsing ----

TEST_F(Tsl5, PacketsMapOntoTheFifteenOutputsAndLabelsInOrder) {
    TSL5SWR_DECODER &d = decoder(tsl5swru_row);
    const Bytes cut13 = tsl5_packet(13, 0x0001, "ABCD");
    struct Case {
        const char *what;
        Bytes bytes;
        const char *input; // whose outputs and label are checked
        const char *lit;
        const char *label;
    };
    const Case cases[] = {
        {"right red", tsl5_packet(5, 0x0001, "CAM 5"), "5", "PGM01 RPGM", "CAM 5|CAM 5"},
        {"0x35", tsl5_packet(5, 0x0035, "CAM 5"), "5", "PGM01 PGM04 PGM09 RPGM TPGM LPGM LPST",
         "CAM 5|CAM 5"},
        {"brightness bits change nothing", tsl5_packet(5, 0x00F5, "CAM 5"), "5",
         "PGM01 PGM04 PGM09 RPGM TPGM LPGM LPST", "CAM 5|CAM 5"},
        {"off", tsl5_packet(5, 0x0000, "CAM 5"), "5", "", "CAM 5|CAM 5"},
        {"two packets, in order", tsl5_packet(7, 0x0001, "A") + tsl5_packet(7, 0x0002, "B"), "7",
         "PGM02 RPST", "B|B"},
        {"spaces trimmed", tsl5_packet(8, 0x0003, "  CAM 1   "), "8", "PGM03 RPGM RPST",
         "CAM 1|CAM 1"},
        {"25 characters: the first 19 bytes, trimmed",
         tsl5_packet(9, 0x0004, "  ABCDEFGHIJKLMNOPQRSTUVW"), "9", "PGM04 TPGM",
         "ABCDEFGHIJKLMNOPQ|ABCDEFGHIJKLMNOPQ"},
        {"length 0 clears the label and the next packet parses whole",
         tsl5_packet(9, 0x0000, "") + tsl5_packet(10, 0x0010, "X"), "9", "", "|"},
        {"(the packet after length 0)", {}, "10", "PGM07 LPGM", "X|X"},
        {"length 4097 drops that packet",
         tsl5_packet(11, 0x0001, "", 4097) + tsl5_packet(12, 0x0008, "Y"), "11", "", "<none>"},
        {"(the packet after it)", {}, "12", "PGM05 TPST", "Y|Y"},
        {"a datagram that ends inside a packet drops it", Bytes(cut13.begin(), cut13.begin() + 14),
         "13", "", "<none>"},
        {"(the next datagram, read from its first byte)", tsl5_packet(14, 0x0001, ""), "14",
         "PGM01 RPGM", "|"},
        {"index 4095 is a display like any", tsl5_packet(4095, 0x0020, "Z"), "4095", "PGM08 LPST",
         "Z|Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.bytes.empty())
            feed(d, c.bytes);
        EXPECT_EQ(lit(c.input), c.lit);
        EXPECT_EQ(label(c.input), c.label);
    }
    EXPECT_EQ(carries("OP40"), "");
    EXPECT_FALSE(has_input("13")) << "the packet cut short by its datagram";
    EXPECT_EQ(debug_tally_status[5], 0x00);
    EXPECT_EQ(debug_tally_status[7], 0x02);
    EXPECT_EQ(debug_tally_status[4095], 0x20);
}

TEST_F(Tsl5, TcpRowsNumberInputsFromOneAndSwitchingThemOffLeavesOthers) {
    TSL5SWR_DECODER &d = decoder(tsl5swrc_row);
    feed(d, tsl5_packet(5, 0x0001, "CAM 5") + tsl5_packet(12, 0x0001, "CAM 12"));
    EXPECT_EQ(carries("PGM01"), "6 13");
    EXPECT_EQ(label("6"), "CAM 5|CAM 5");
    EXPECT_FALSE(has_input("5"));
    feed(d, tsl5_packet(5, 0x0000, "CAM 5"));
    EXPECT_EQ(carries("PGM01"), "13");
}

TEST_F(Tsl5, AnIndexBeyondTheTableWarnsAndChangesNothing) {
    TSL5SWR_DECODER &d = decoder(tsl5swru_row);
    feed(d, tsl5_packet(8192, 0x0001, "CAM"));
    std::vector<std::string> r = reports();
    EXPECT_EQ(count_starting(r, "WARNING TSL address ok?"), 1u);
    EXPECT_EQ(count_starting(r, "WARNING input out of range"), 16u); // 15 rows, the label
    EXPECT_TRUE(inputs().empty());
    EXPECT_EQ(carries("PGM01"), "");
}

// A switcher's full refresh comes as one burst: every packet of it is applied, however many
// the ring holds at once.
TEST_F(Tsl5, TwoHundredPacketsInOneBlockAreAllApplied) {
    TSL5SWR_DECODER &d = decoder(tsl5swru_row);
    Bytes block;
    for (unsigned i = 0; i < 200; i++)
        block = block + tsl5_packet(i, 0x0001, "");
    ASSERT_LE(block.size(), TSL5SWR_RXBUF);
    feed(d, block);
    std::string expected;
    for (unsigned i = 0; i < 200; i++)
        expected += (i ? " " : "") + std::to_string(i);
    EXPECT_EQ(carries("PGM01"), expected);
}

// A packet carries as many display messages as its byte count holds, each applied in order; the
// next packet of the datagram starts after them.
TEST_F(Tsl5, APacketOfManyDisplayMessagesAppliesEveryOne) {
    TSL5SWR_DECODER &d = decoder(tsl5swru_row);
    std::vector<Tsl5Message> two_hundred;
    for (unsigned i = 0; i < 200; i++)
        two_hundred.push_back({300 + i, 0x0001, ""});
    std::string two_hundred_lit;
    for (unsigned i = 0; i < 200; i++)
        two_hundred_lit += (i ? " " : "") + std::to_string(300 + i);
    const Bytes three =
        tsl5_packet_of({{20, 0x0001, "CAM 20"}, {21, 0x0010, ""}, {22, 0x0002, "X"}});
    struct Case {
        const char *what;
        Bytes bytes;
        const char *output; // the output checked
        std::string carries;
        const char *input; // and the label of this input
        const char *label;
    };
    const Case cases[] = {
        {"three messages, a text, none and one", three, "PGM01", "20", "22", "X|X"},
        {"(the second)", {}, "PGM07", "21", "21", "|"},
        {"a later message of a display in the same packet wins",
         tsl5_packet_of({{23, 0x0001, "A"}, {23, 0x0000, "B"}}), "PGM01", "20", "23", "B|B"},
        {"a packet of one message after a packet of two",
         tsl5_packet_of({{24, 0x0002, ""}, {25, 0x0002, ""}}) + tsl5_packet(26, 0x0002, "C"),
         "PGM02", "22 24 25 26", "26", "C|C"},
        {"200 messages, more than the ring holds", tsl5_packet_of(two_hundred), "PGM01",
         "20 " + two_hundred_lit, "499", "|"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.bytes.empty())
            feed(d, c.bytes);
        EXPECT_EQ(carries(c.output), c.carries);
        EXPECT_EQ(label(c.input), c.label);
    }

    // A datagram that ends inside the second message keeps the first.
    const Bytes cut = tsl5_packet_of({{30, 0x0001, "P"}, {31, 0x0001, "Q"}});
    feed(d, Bytes(cut.begin(), cut.end() - 1));
    EXPECT_EQ(lit("30"), "PGM01 RPGM");
    EXPECT_FALSE(has_input("31"));
}

// A switcher tells every index at start and periodically: a table as things stand asks nothing
// of the tally engine, and one that differs in two indexes changes their rows alone.
TEST_F(Tsl5, AFullTableChangesOnlyTheIndexesThatDiffer) {
    TSL5SWR_DECODER &d = decoder(tsl5swru_row);
    auto table = [](unsigned flipped_on, unsigned flipped_off) {
        Bytes b;
        for (unsigned i = 1; i <= 32; i++) { // short of 40, the bus output's display
            bool on = (i % 8 == 1 || i == flipped_on) && i != flipped_off;
            b = b + tsl5_packet(i, on ? 0x0021 : 0x0000, "C" + std::to_string(i));
        }
        return b;
    };
    feed(d, table(0, 0));
    const std::string on = "1 9 17 25";
    ASSERT_EQ(carries("PGM01"), on);
    ASSERT_EQ(carries("PGM08"), on);
    router_calls.clear();
    feed(d, table(0, 0));
    EXPECT_TRUE(calls("change_list").empty()) << calls("change_list")[0];
    EXPECT_TRUE(calls("tally_calc_post").empty());
    EXPECT_EQ(carries("PGM01"), on);
    EXPECT_EQ(label("5"), "C5|C5");

    feed(d, table(5, 9));
    EXPECT_EQ(carries("PGM01"), "1 17 25 5");
    EXPECT_EQ(lit("5"), "PGM01 PGM08 RPGM LPST");
    EXPECT_EQ(lit("9"), "");
    std::set<std::string> changed;
    for (const std::string &c : calls("change_list"))
        changed.insert(c.substr(0, c.rfind(' ')));
    std::set<std::string> expected;
    for (const char *o : {"PGM01", "PGM08", "RPGM", "LPST"})
        expected.insert("change_list " +
                        std::to_string(get_router_output_index(sw_, o, NT_SECONDARY)));
    EXPECT_EQ(changed, expected);
}

int names_told = 0;
void names_counted(MEMIDX, MEMIDX, const char *, WORD, const char *, WORD) {
    names_told++;
}

// The switcher's periodic table is held to the model as it stands, never to what the reader last
// told it: after another writer changed any part of the state the table tells (a crosspoint of a
// row or bus output, the input or an output deleted and made again under a new index, a label),
// the next table puts exactly that back and nothing else, and a repeat of it changes nothing,
// posts nothing to the tally engine and tells the peer units nothing.
TEST_F(Tsl5, AFullTableRestoresWhatAnotherWriterChangedAndARepeatIsIdle) {
    TSL5SWR_DECODER &d = decoder(tsl5swru_row);
    d.names_to_peers = names_counted;
    Bytes table;
    for (unsigned i = 1; i <= 32; i++)
        table = table + tsl5_packet(i, i % 8 == 1 ? 0x0021 : 0x0000, "C" + std::to_string(i));
    // Display 40 shows display 3's label: its bus output OP40 selects input 3.
    table = table + tsl5_packet(40, 0x0000, "C3");
    auto out = [&](const char *name) { return get_router_output_index(sw_, name, NT_SECONDARY); };
    auto in = [&](const char *name) { return get_router_input_index(sw_, name, NT_SECONDARY); };
    // Something the table does not tell: it must stay as the other writer left it.
    make_output("AUX1");
    feed(d, table);
    feed(d, table);
    MEMIDX seven = in("7");
    router_update3(sw_, out("AUX1"), 1, 1, 1, &seven);
    // Every output's selection (a set: a mixer keeps the order inputs came on) and every input
    // with its label.
    auto selection = [&](const char *o) {
        std::istringstream words(carries(o));
        std::set<std::string> names{std::istream_iterator<std::string>(words), {}};
        std::string text = std::string(o) + "=";
        for (const std::string &n : names)
            text += n + " ";
        return text + ";";
    };
    auto state = [&] {
        std::string text;
        for (const char *o : TALLY_OUTPUTS)
            text += selection(o);
        text += selection("OP40") + selection("AUX1");
        for (const std::string &i : inputs())
            text += i + ":" + label(i) + ";";
        return text;
    };
    const std::string standing = state();
    ASSERT_EQ(carries("OP40"), "3");
    ASSERT_EQ(carries("PGM01"), "1 9 17 25");
    // The outputs the tally engine was told of, by name.
    auto told = [&] {
        std::set<std::string> names;
        for (const std::string &c : calls("change_list")) {
            long index = 0, type = 0;
            if (sscanf(c.c_str(), "change_list %ld %ld", &index, &type) != 2 || type != TIOBJ_ROP)
                continue;
            for (const char *o : TALLY_OUTPUTS)
                if (out(o) == index)
                    names.insert(o);
            for (const char *o : {"OP40", "AUX1"})
                if (out(o) == index)
                    names.insert(o);
        }
        return names;
    };
    // A record made again under another index than the one it had: a placeholder takes the
    // freed place first.
    auto remade_input = [&](const char *name) {
        MEMIDX old = in(name);
        router_input_destroy(sw_, old);
        MEMIDX hold = create_router_input(sw_, "Z", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        MEMIDX made = create_router_input(sw_, name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        router_input_destroy(sw_, hold);
        EXPECT_NE(made, old);
    };
    auto remade_output = [&](const char *name) {
        MEMIDX old = out(name);
        router_output_destroy(sw_, old);
        MEMIDX hold = make_output("Z");
        MEMIDX made = make_output(name);
        router_output_destroy(sw_, hold);
        EXPECT_NE(made, old);
    };
    struct Case {
        const char *what;
        std::function<void()> change;
        std::set<std::string> restored; // the outputs the table puts back
        int names;                      // labels told to the peer units on the way
    };
    const Case cases[] = {
        {"a row output's crosspoint cleared",
         [&] {
             MEMIDX nine = in("9");
             router_update3(sw_, out("PGM01"), 0, 1, 1, &nine);
         },
         {"PGM01"},
         0},
        {"a row output's crosspoint set",
         [&] {
             MEMIDX five = in("5");
             router_update3(sw_, out("PGM02"), 1, 1, 1, &five);
         },
         {"PGM02"},
         0},
        {"the input deleted and made again",
         [&] { remade_input("9"); },
         {"PGM01", "PGM08", "RPGM", "LPST"},
         1},
        {"a row output deleted and made again", [&] { remade_output("PGM08"); }, {"PGM08"}, 0},
        {"the input's label changed",
         [&] { set_router_input_label_conditionally(in("5"), "X", 1, "X", 1); },
         {},
         1},
        {"a bus output's crosspoint changed",
         [&] {
             MEMIDX seven = in("7");
             router_updateA(sw_, out("OP40"), 1, &seven);
         },
         {"OP40"},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        ASSERT_NE(state(), standing) << "the other writer's change did not take";
        router_calls.clear();
        names_told = 0;
        feed(d, table);
        EXPECT_EQ(state(), standing);
        EXPECT_EQ(told(), c.restored);
        EXPECT_EQ(names_told, c.names);
        router_calls.clear();
        names_told = 0;
        feed(d, table);
        EXPECT_EQ(state(), standing);
        EXPECT_TRUE(calls("change_list").empty()) << calls("change_list")[0];
        EXPECT_TRUE(calls("tally_calc_post").empty());
        EXPECT_EQ(names_told, 0);
    }
}

// A display index's input is its input by name, whatever the reader found before: an input
// renamed away by another writer keeps what it had, and the index's next message goes to the
// input that now has its number.
TEST_F(Tsl5, AnInputRenamedAwayIsNotFollowedByItsIndex) {
    TSL5SWR_DECODER &d = decoder(tsl5swru_row);
    feed(d, tsl5_packet(9, 0x0001, "C9")); // makes the input
    feed(d, tsl5_packet(9, 0x0001, "C9")); // finds it standing
    ASSERT_EQ(lit("9"), "PGM01 RPGM");
    MEMIDX nine = get_router_input_index(sw_, "9", NT_SECONDARY);
    router_input_rename(sw_, nine, "X9", NT_SECONDARY);
    MEMIDX again = create_router_input(sw_, "9", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    ASSERT_NE(again, nine);
    feed(d, tsl5_packet(9, 0x0001, "C9"));
    EXPECT_EQ(lit("9"), "PGM01 RPGM");
    EXPECT_EQ(label("9"), "C9|C9");
    feed(d, tsl5_packet(9, 0x0002, "D9"));
    EXPECT_EQ(lit("9"), "PGM02 RPST");
    EXPECT_EQ(label("9"), "D9|D9");
    EXPECT_EQ(lit("X9"), "PGM01 RPGM");
    EXPECT_EQ(label("X9"), "C9|C9");
}

std::function<void()> on_names_told;
void names_then(MEMIDX, MEMIDX, const char *, WORD, const char *, WORD) {
    std::function<void()> then = std::move(on_names_told);
    on_names_told = nullptr;
    if (then)
        then();
}

// A message that differs lets the model go before it tells its label on, and anything may be
// deleted and made again meanwhile: the next message of the same packet finds its tally rows
// again by name, so a record that took a deleted row's place is never lit as that row. The
// three rows share the decoder; each names its inputs from its own offset.
TEST_F(Tsl5, ARowOutputMadeAgainBetweenTwoMessagesOfADatagramIsFoundAgain) {
    for (const TSL5SWR_ROW *row : {&tsl5swru_row, &tsl5swrc_row, &tsl5swrs_row}) {
        SCOPED_TRACE(row->label);
        TSL5SWR_DECODER &d = decoder(*row);
        const std::string second = std::to_string(2 + row->input_offset);
        const std::string taker_name = std::string("AUX ") + row->label;
        feed(d, tsl5_packet_of({{1, 0x0000, "A"}, {2, 0x0000, "B"}}));
        ASSERT_EQ(carries("PGM01"), "");
        const MEMIDX old = get_router_output_index(sw_, "PGM01", NT_SECONDARY);
        MEMIDX taker = NULL_MEMIDX;
        d.names_to_peers = names_then;
        on_names_told = [&] {
            router_output_destroy(sw_, old);
            taker = make_output(taker_name.c_str()); // the freed place is given out first
            make_output("PGM01");
        };
        feed(d, tsl5_packet_of({{1, 0x0000, std::string("A2") + row->label}, {2, 0x0001, "B"}}));
        ASSERT_EQ(taker, old);
        EXPECT_EQ(carries(taker_name.c_str()), "");
        EXPECT_EQ(carries("PGM01"), second);
        EXPECT_EQ(lit(second), "PGM01 RPGM");
    }
}

// A PBC off by n from the bytes its packet holds.
Bytes with_count(Bytes packet, int n) {
    unsigned pbc = static_cast<unsigned>(static_cast<int>(packet[0] | packet[1] << 8) + n);
    packet[0] = static_cast<unsigned char>(pbc & 0xFF);
    packet[1] = static_cast<unsigned char>(pbc >> 8);
    return packet;
}

// A byte count that would carry a packet's reading into the next packet of the datagram refuses
// that packet with a report, and the next one is read from its own PBC: read on, its header
// would be a display message (the display its PBC names turned off) and its own message lost.
// A count that cannot hold another message, or one too small, reads as it always did.
TEST_F(Tsl5, APacketsByteCountIsHeldToTheDatagram) {
    TSL5SWR_DECODER &d = decoder(tsl5swru_row);
    struct Case {
        const char *what;
        Bytes bytes;
        std::vector<std::string> on;  // inputs lit PGM01 after it
        std::vector<std::string> off; // inputs not made
        size_t refused;
    };
    const Case cases[] = {
        {"6 too large, a packet after it",
         with_count(tsl5_packet(40, 0x0001, "A"), 6) + tsl5_packet(41, 0x0001, "B"),
         {"41"},
         {"40", "11"},
         1},
        {"7 too large",
         with_count(tsl5_packet(42, 0x0001, "A"), 7) + tsl5_packet(43, 0x0001, "BC"),
         {"43"},
         {"42", "12"},
         1},
        {"past the datagram's end, a packet after it",
         with_count(tsl5_packet(44, 0x0001, "A"), 300) + tsl5_packet(45, 0x0001, "DEF"),
         {"45"},
         {"44", "13"},
         1},
        {"the middle one of three",
         tsl5_packet(46, 0x0001, "") + with_count(tsl5_packet(47, 0x0001, "A"), 6) +
             tsl5_packet(48, 0x0001, "GHIJ") + tsl5_packet(49, 0x0001, ""),
         {"46", "48", "49"},
         {"47", "14"},
         1},
        {"two too large (a PBC counting itself), read as before",
         with_count(tsl5_packet(50, 0x0001, "A"), 2) + with_count(tsl5_packet(51, 0x0001, ""), 2),
         {"50", "51"},
         {},
         0},
        {"too small, read as before",
         with_count(tsl5_packet(52, 0x0001, "TEXT"), -3) + tsl5_packet(53, 0x0001, "K"),
         {"52", "53"},
         {},
         0},
        {"a packet of two messages, then one",
         tsl5_packet_of({{54, 0x0001, "A"}, {55, 0x0001, ""}}) + tsl5_packet(56, 0x0001, "LM"),
         {"54", "55", "56"},
         {},
         0},
        {"6 too large, the datagram's last: its message is whole",
         with_count(tsl5_packet(57, 0x0001, "N"), 6),
         {"57"},
         {},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Repeats of one report within a second are counted, not written: count them all.
        DWORD reported = report_error_count_thread();
        feed(d, c.bytes);
        for (const std::string &name : c.on)
            EXPECT_EQ(lit(name), "PGM01 RPGM") << name;
        for (const std::string &name : c.off)
            EXPECT_FALSE(has_input(name)) << name;
        EXPECT_EQ(report_error_count_thread() - reported, c.refused);
    }
    std::vector<std::string> r = reports();
    EXPECT_GE(count_starting(r, "SYSTEM TSL5SWRU[0] router SW: a packet refused, its byte count "
                                "passes its display message into the next packet"),
              1u)
        << (r.empty() ? "" : r[0]);
}

// ---- The TCP stream ----

// TCP cuts the stream where it likes: a packet split anywhere is applied once, as one.
TEST_F(Tsl5, APacketSplitAtAnyPositionIsAppliedOnce) {
    TSL5SWR_DECODER &d = decoder(tsl5swrc_row);
    for (bool wrapped : {false, true}) {
        for (size_t at = 1;; at++) {
            unsigned index = 100 + static_cast<unsigned>(at);
            Bytes on = tsl5_packet(index, 0x0001, "CAM\xFE");
            Bytes off = tsl5_packet(index, 0x0000, "CAM\xFE");
            if (wrapped) {
                on = tsl5_wrapped(on);
                off = tsl5_wrapped(off);
            }
            if (at >= on.size())
                break;
            SCOPED_TRACE((wrapped ? "wrapped, split at " : "split at ") + std::to_string(at));
            tsl5swr_stream_restart(&d);
            Bytes first(on.begin(), on.begin() + static_cast<long>(at));
            Bytes rest(on.begin() + static_cast<long>(at), on.end());
            feed(d, first);
            feed(d, rest);
            std::string name = std::to_string(index + 1);
            EXPECT_EQ(lit(name), "PGM01 RPGM");
            EXPECT_EQ(label(name), "CAM\xFE|CAM\xFE");
            feed(d, off);
            EXPECT_EQ(lit(name), "");
        }
    }
    // A packet of two messages, split anywhere, gives both once.
    const Bytes two = tsl5_packet_of({{60, 0x0001, "A"}, {61, 0x0001, "B"}});
    for (size_t at = 1; at < two.size(); at++) {
        SCOPED_TRACE("two messages, split at " + std::to_string(at));
        tsl5swr_stream_restart(&d);
        feed(d, Bytes(two.begin(), two.begin() + static_cast<long>(at)));
        feed(d, Bytes(two.begin() + static_cast<long>(at), two.end()));
        EXPECT_EQ(carries("PGM01"), "61 62");
        feed(d, tsl5_packet_of({{60, 0x0000, "A"}, {61, 0x0000, "B"}}));
        EXPECT_EQ(carries("PGM01"), "");
    }
    // Nothing but the displays sent came to exist.
    for (const std::string &name : inputs()) {
        int n = std::stoi(name);
        EXPECT_TRUE((n > 100 && n < 200) || n == 61 || n == 62) << name;
    }
}

TEST_F(Tsl5, AWrappedStreamIsReadAndResynchronisesAtItsNextPacket) {
    TSL5SWR_DECODER &d = decoder(tsl5swrc_row);
    // Index 254 and control 0xFE carry the wrapper's DLE inside the packet: doubled on the wire.
    Bytes stream = tsl5_wrapped(tsl5_packet(254, 0x0001, "CAM 1")) +
                   tsl5_wrapped(tsl5_packet(3, 0x00FE, "CAM 3"));
    feed(d, stream);
    EXPECT_EQ(lit("255"), "PGM01 RPGM");
    EXPECT_EQ(label("255"), "CAM 1|CAM 1");
    EXPECT_EQ(lit("4"), "PGM02 PGM06 PGM09 RPST TPGM TPST LPGM LPST"); // 0xFE
    // A packet cut short by the next DLE STX is dropped; the next one is read.
    Bytes cut = tsl5_wrapped(tsl5_packet(20, 0x0001, "LONG TEXT"));
    cut.resize(cut.size() - 4);
    feed(d, cut + tsl5_wrapped(tsl5_packet(21, 0x0001, "B")));
    EXPECT_EQ(lit("21"), "");
    EXPECT_EQ(lit("22"), "PGM01 RPGM");
    // Bytes between packets are not packets.
    feed(d, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14} +
                tsl5_wrapped(tsl5_packet(22, 0x0001, "C")));
    EXPECT_EQ(lit("23"), "PGM01 RPGM");
    EXPECT_FALSE(has_input("2"));
}

// ---- Options and the Ross Acuity re-entries ----

std::string variable(const char *name) {
    char value[64] = "";
    get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value, sizeof value);
    return value;
}

TEST_F(Tsl5, OptionsArePolledOnceASecondAndPublished) {
    TSL5SWR_DECODER &d = decoder(tsl5swru_row);
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "SubType_SW", "rossacuity");
    tsl5swr_option_check(&d);
    EXPECT_TRUE(d.subtype_RossAcuity);
    EXPECT_EQ(variable("SW_RossAcuity"), "on");
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "SubType_SW", "on");
    tsl5swr_option_check(&d); // within the second: not read
    EXPECT_TRUE(d.subtype_RossAcuity);
    set_tick(2001);
    tsl5swr_option_check(&d);
    EXPECT_FALSE(d.subtype_RossAcuity);
    EXPECT_EQ(variable("SW_RossAcuity"), "off");
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "SubType_SW", "off");
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "SW_RossAcuity", "x");
    forget_output();
    for (uint64_t t = 3002; t < 5010; t += 250) {
        set_tick(t);
        tsl5swr_option_check(&d);
    }
    EXPECT_EQ(count_in(out(), "invalid KOQ-TSL option SubType_SW value <off> (ignored) "), 2u)
        << "once a second: at 3002 and 4252";
    EXPECT_FALSE(d.subtype_RossAcuity);
    EXPECT_EQ(variable("SW_RossAcuity"), "off");
    // The server row names re-entries from the start, the others number them.
    EXPECT_TRUE(decoder(tsl5swrs_row).use_named_xpt);
    EXPECT_FALSE(decoder(tsl5swrc_row).use_named_xpt);
    EXPECT_FALSE(decoder(tsl5swru_row).use_named_xpt);
}

// Two routers whose names share their first characters have options of their own; a variable
// under the cut name of older configurations still applies when no full name exists.
TEST_F(Tsl5, OptionNamesAreFullWithTheCutNameAsFallback) {
    // "UseNamedReentry_" leaves 9 characters of a 25-character name: both routers' names cut
    // to "STUDIO_SW".
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "UseNamedReentry_STUDIO_SWITCHER_1", "on");
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "UseNamedReentry_STUDIO_SWITCHER_2", "off");
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "SubType_STUDIO_SWITCHER_1", "RossAcuity");
    struct Case {
        const char *router;
        BOOL named, subtype;
    } const cases[] = {{"STUDIO_SWITCHER_1", TRUE, TRUE}, {"STUDIO_SWITCHER_2", FALSE, FALSE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.router);
        TSL5SWR_DECODER &d = decoder(tsl5swru_row);
        strcpy(d.router_name, c.router);
        tsl5swr_option_check(&d);
        EXPECT_EQ(d.use_named_xpt, c.named);
        EXPECT_EQ(d.subtype_RossAcuity, c.subtype);
    }
    EXPECT_EQ(variable("STUDIO_SWITCHER_1_NamedReentry"), "on");
    EXPECT_EQ(variable("STUDIO_SWITCHER_1_RossAcuity"), "on");
    // Only the cut name exists: it is read, as older configurations name it.
    TSL5SWR_DECODER &d = decoder(tsl5swru_row);
    strcpy(d.router_name, "STUDIO_SWITCHER_3");
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "UseNamedReentry_STUDIO_SW", "on");
    tsl5swr_option_check(&d);
    EXPECT_TRUE(d.use_named_xpt);
}

TEST_F(Tsl5, RossAcuityReentriesAreNamedNumberedFilteredAndLabelled) {
    for (const TSL5SWR_ROW *row : {&tsl5swru_row, &tsl5swrc_row}) {
        SCOPED_TRACE(row->label);
        TSL5SWR_DECODER &d = decoder(*row);
        unsigned label_offset = row->input_offset;
        d.subtype_RossAcuity = TRUE;
        d.use_named_xpt = FALSE;
        feed(d, tsl5_packet(2005, 0x0001, "ME6 A"));
        EXPECT_EQ(lit("5"), "PGM01 RPGM");
        EXPECT_EQ(label(std::to_string(2005 + label_offset)), "ME6 A|ME6-PGMA");
        d.use_named_xpt = TRUE;
        feed(d, tsl5_packet(2005, 0x0001, "ME6 A") + tsl5_packet(4094, 0x0004, "BLK") +
                    tsl5_packet(3020, 0x0010, "") + tsl5_packet(2040, 0x0010, ""));
        EXPECT_EQ(lit("ME6-PGMA"), "PGM01 RPGM");
        EXPECT_EQ(lit("BLACK"), "PGM04 TPGM");
        EXPECT_EQ(lit("Shift3"), "PGM07 LPGM");
        EXPECT_EQ(lit("ME1-PGMB"), "PGM07 LPGM");
        EXPECT_EQ(label(std::to_string(4094 + label_offset)), "BLK|BLACK");
        forget_output();
        feed(d, tsl5_packet(2097, 0x0001, "X"));
        std::vector<std::string> r = reports();
        EXPECT_EQ(count_starting(r, "WARNING input out of range"), 15u);
        EXPECT_EQ(label(std::to_string(2097 + label_offset)), "<none>");
        // Ignore-lists.
        struct Case {
            const char *list;
            const char *lit2005, *lit2010;
        } const lists[] = {{"2005;2010", "", ""}, {"5;2005", "", "PGM02 RPST"}};
        for (const Case &c : lists) {
            SCOPED_TRACE(c.list);
            for (const char *name : TALLY_OUTPUTS) {
                MEMIDX o = get_router_output_index(sw_, name, NT_SECONDARY);
                router_xpt_clear(o, nullptr, 0);
            }
            set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "filter1_SW", c.list);
            d.poll_timer = 0;
            tsl5swr_option_check(&d);
            feed(d, tsl5_packet(2005, 0x0002, "") + tsl5_packet(2010, 0x0002, ""));
            EXPECT_EQ(lit("ME6-PGMA"), c.lit2005);
            EXPECT_EQ(lit("ME1-SS3"), c.lit2010);
        }
        set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "filter1_SW", "");
        d.poll_timer = 0;
        tsl5swr_option_check(&d);
        // The subtype off: an ordinary display.
        d.subtype_RossAcuity = FALSE;
        feed(d, tsl5_packet(2097, 0x0001, "X"));
        EXPECT_EQ(lit(std::to_string(2097 + label_offset)), "PGM01 RPGM");
    }
}

TEST_F(Tsl5, ReentryNamesFollowTheSwitchersTables) {
    TSL5SWR_DECODER &d = decoder(tsl5swru_row);
    d.subtype_RossAcuity = TRUE;
    d.use_named_xpt = TRUE;
    const std::pair<unsigned, const char *> names[] = {
        {2000, "ME1-PGMA"},    {2007, "ME8-PGMA"}, {2008, "ME1-SS1"},  {2039, "ME8-SS4"},
        {2047, "ME8-PGMB"},    {2079, "ME8-PGMF"}, {2080, "ME1-PVWA"}, {2095, "ME8-PVWB"},
        {2096, "PVW-Overlay"}, {3000, "BKGD1"},    {3001, "BKGD2"},    {3002, "MV1A"},
        {3017, "MV8B"},        {3026, "Shift9"},   {4000, "Aux-1:1"},  {4047, "Aux-6:8"},
        {4048, "AUX-4048"},    {4093, "AUX-4093"}, {4094, "BLACK"},    {4095, "AUX-4095"},
    };
    for (const auto &[index, name] : names) {
        SCOPED_TRACE(name);
        feed(d, tsl5_packet(index, 0x0001, "T"));
        EXPECT_EQ(lit(name), "PGM01 RPGM");
        EXPECT_EQ(label(std::to_string(index)), std::string("T|") + name);
    }
}

} // namespace
