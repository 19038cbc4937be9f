// The tally loggers in the real binary: the road's SW-P-08 router with a logger device
// (type 50, a loopback logging host of tests/peers/log_host.py) and a log-server device (type
// 52, a log_host.py client connected to it), both following XPT(VID::MON1). After start-up the
// host is greeted; the router's change of MON1 to CAM9 gives each of them one line ending
// "VID::CAM9" CR LF, stamped with the clock's date; a text with a tab and bytes from 0x80 up
// reaches the host escaped, one field after the stamp; a text whose escape outgrows the line is
// cut between two escapes and its line still ends in CR LF.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/tcp_peer.h"
#include "e2e/reader_road.h"

using namespace zeb_test;

namespace {

std::string hex_of(const std::string &text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The local calendar date as a logger line writes it.
std::string local_date() {
    time_t now = time(nullptr);
    struct tm tm = {};
    localtime_r(&now, &tm);
    char date[16];
    strftime(date, sizeof date, "%Y-%m-%d", &tm);
    return date;
}

// The hex of everything a log_host.py connection brought, its chunks joined.
std::string received(FakePeer &peer, int connection) {
    peer.mark();
    std::string joined;
    std::string tag = "data " + std::to_string(connection) + " ";
    for (size_t at = peer.seen.find(tag); at != std::string::npos; at = peer.seen.find(tag, at)) {
        size_t end = peer.seen.find('\n', at);
        if (end == std::string::npos)
            break;
        std::string line = peer.seen.substr(at, end - at);
        joined += line.substr(line.rfind(' ') + 1);
        at = end;
    }
    return joined;
}

// The line (its end left off) that ends in end within what a connection brought (hex), or ""
// when none does. A line starts after the previous line's end or after the greeting's NUL: the
// interval mark line before it comes only when lines paused, on the whole port, so a client
// that joined meanwhile may get its first line without one.
std::string line_ending(const std::string &hex, const std::string &end) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    size_t at = bytes.find(end);
    if (at == std::string::npos)
        return "";
    size_t start = bytes.find_last_of(std::string("\n\0", 2), at);
    start = start == std::string::npos ? 0 : start + 1;
    return bytes.substr(start, at - start);
}

std::vector<std::string> logger_records(int router_port, int host_port, int server_port) {
    std::vector<std::string> r = {
        swp08_router_record("VID", router_port), input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"), output_record("VID", "MON1", "005[0]", "10")};
    // A networked device's record name starts with its host's address and TCP port in
    // hexadecimal ("7F000001:2648"), the device's name after them.
    auto device = [&](int port, int index, const std::string &name, const char *type) {
        const std::string address =
            "127.0.0.1:" + std::to_string(port) + "," + std::to_string(index) + "1";
        char prefix[16];
        snprintf(prefix, sizeof prefix, "7F000001:%04X", port);
        r.push_back("SD10" + address + '\0' + "/0010" + prefix + name + '\0' + type);
        r.push_back("SC10" + address + '\0' + "XPT(VID::MON1)" + '\0' + "FFFFFFFF");
    };
    device(host_port, 1, "LOGP::MON1", "30");   // type 50, the extended code
    device(server_port, 2, "LOGS::MON1", "32"); // type 52
    return r;
}

TEST(TallyLogE2e, TheHostAndALogServerClientEachGetTheLineOfTheRoutersChange) {
    Unit unit;
    FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/fake.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    FakePeer host(ZEB_PYTHON, {ZEB_TEST_SOURCE_DIR "/peers/log_host.py", "127.0.0.1", "0"},
                  unit.root + "/host.txt");
    ASSERT_TRUE(host.ready()) << host.seen;
    uint16_t server_port = free_port();

    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(ConsoleClient().send(logger_records(router.port, host.port, server_port)));

    const std::string greeting = hex_of(std::string("Quorvel Tally Logger V1.0 online\r\n\0", 35));
    ASSERT_TRUE(poll_until([&] { return received(host, 0).find(greeting) == 0; }, 25000))
        << host.seen << unit.output();
    FakePeer client(ZEB_PYTHON,
                    {ZEB_TEST_SOURCE_DIR "/peers/log_host.py", "127.0.0.1",
                     std::to_string(server_port), "--connect"},
                    unit.root + "/client.txt");
    ASSERT_TRUE(client.ready()) << client.seen;
    const std::string server_greeting =
        hex_of(std::string("Quorvel Tally logger V1.0 online\r\n\0", 35));
    // The server greets its clients once its own start-up time has run, counted from its task's
    // start, which a loaded machine may give it well after the host's logger.
    ASSERT_TRUE(
        poll_until([&] { return received(client, 0).find(server_greeting) == 0; }, UNIT_STATE_MS))
        << client.seen;

    std::string before = local_date();
    router.say("set 5 9");
    const std::string line_end = "\tVID::CAM9\r\n";
    EXPECT_TRUE(poll_until(
        [&] { return received(host, 0).find(hex_of(line_end)) != std::string::npos; }, 10000))
        << host.seen;
    EXPECT_TRUE(poll_until(
        [&] { return received(client, 0).find(hex_of(line_end)) != std::string::npos; }, 10000))
        << client.seen;
    // The line's stamp carries the clock's date (the change may fall either side of midnight).
    std::string after = local_date();
    for (FakePeer *peer : {&host, &client}) {
        std::string line = line_ending(received(*peer, 0), line_end);
        EXPECT_TRUE(line.rfind(before + " ", 0) == 0 || line.rfind(after + " ", 0) == 0)
            << "line \"" << line << "\", date " << before << ", in " << peer->seen;
    }

    // A text with a tab and bytes from 0x80 up: the host's line keeps its two fields, the stamp
    // and the text, in printable ASCII.
    const std::string host_address = "127.0.0.1:" + std::to_string(host.port) + ",11";
    ASSERT_TRUE(ConsoleClient().send("SC10" + host_address + '\0' + "\"TAB\there\xff\xfe\"" + '\0' +
                                     "FFFFFFFF"));
    const std::string escaped_end = "\tTAB\\there\\xff\\xfe\r\n";
    EXPECT_TRUE(poll_until(
        [&] { return received(host, 0).find(hex_of(escaped_end)) != std::string::npos; }, 10000))
        << host.seen << unit.output();
    std::string line = line_ending(received(host, 0), escaped_end);
    EXPECT_EQ(line.find('\t'), std::string::npos) << line; // the stamp alone before the text

    // A text of control characters whose escape outgrows the line: the line is cut in its text,
    // between two escapes, and still ends in CR LF, so the host's next line begins on its own.
    ASSERT_TRUE(ConsoleClient().send("SC10" + host_address + '\0' + "\"" +
                                     std::string(150, '\x14') + "\"" + '\0' + "FFFFFFFF"));
    const std::string cut_end = "\\x14\r\n";
    EXPECT_TRUE(poll_until(
        [&] { return received(host, 0).find(hex_of(cut_end)) != std::string::npos; }, 10000))
        << host.seen << unit.output();
    line = line_ending(received(host, 0), cut_end) + "\\x14";
    ASSERT_GT(line.size(), 23u) << line;
    std::string text = line.substr(23); // past the stamp and its TAB
    std::string escapes;
    while (escapes.size() < text.size())
        escapes += "\\x14";
    EXPECT_EQ(text, escapes) << line;
    // The line and the mark that may come before it in the same send fill the 511 bytes of the
    // line buffer but for less than one escape.
    size_t whole = line.size() + 2;
    EXPECT_TRUE((whole <= 511 && whole + 4 > 511) || (whole + 22 <= 511 && whole + 22 + 4 > 511))
        << whole;

    kill(unit.pid, SIGTERM);
    unit.wait_exit(UNIT_STATE_MS);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace
