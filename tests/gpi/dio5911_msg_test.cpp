// The 5911 wire formats from bytes written out here: control messages the unit builds and the
// input states it takes from a board's messages, the UDP header check, the TCP frame's CRCs
// and the reassembly of frames from a stream cut anywhere.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpi/boards/dio5911msg.h"
#include "util/uipcrc.h"

namespace {

using Bytes = std::vector<BYTE>;

struct StatusRun {
    WORD group;
    BYTE status, reported;
    bool operator==(const StatusRun &) const = default;
};

std::vector<StatusRun> runs_of(const Bytes &msg, WORD format_offset, WORD first,
                               BOOL *taken = nullptr) {
    std::vector<StatusRun> runs;
    BOOL ok = dio5911msg_input_status(
        msg.data(), static_cast<WORD>(msg.size()), format_offset, first,
        [](void *c, WORD g, BYTE s, BYTE r) {
            static_cast<std::vector<StatusRun> *>(c)->push_back({g, s, r});
        },
        &runs);
    if (taken)
        *taken = ok;
    return runs;
}

TEST(Dio5911Msg, UnitMessagesAreTheBoardsBytes) {
    BYTE q[8];
    ASSERT_EQ(dio5911msg_input_query(q, sizeof q), 8);
    EXPECT_EQ(Bytes(q, q + 8), (Bytes{0x01, 0x04, 0x01, 0x03, 0x00, 0x02, 0x00, 0x00}));
    EXPECT_EQ(dio5911msg_input_query(q, 7), 0);

    for (BOOL virt : {FALSE, TRUE}) {
        BYTE m[256];
        DIO5911_OUTPUT_WRITER w;
        ASSERT_TRUE(dio5911msg_output_open(&w, m, sizeof m, virt));
        ASSERT_TRUE(dio5911msg_output_add(&w, 5, TRUE));
        ASSERT_TRUE(dio5911msg_output_add(&w, 6, FALSE));
        Bytes want{0x02, 0x01, 0x01, 0x0B, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x03, 0x02, 0x00, 0x05, 0x40, 0x06, 0x00};
        if (virt)
            want[0] = 0x08;
        EXPECT_EQ(Bytes(m, m + w.length), want);
    }
}

TEST(Dio5911Msg, OutputBatchHoldsAtMost121EntriesIn256Bytes) {
    BYTE m[256];
    DIO5911_OUTPUT_WRITER w;
    ASSERT_TRUE(dio5911msg_output_open(&w, m, sizeof m, FALSE));
    int n = 0;
    while (dio5911msg_output_add(&w, static_cast<WORD>(n), n & 1))
        n++;
    EXPECT_EQ(n, 121);
    EXPECT_EQ(m[10] | m[11] << 8, 121);
    EXPECT_EQ(m[3] | m[4] << 8, w.length - 5);
    EXPECT_FALSE(dio5911msg_output_open(&w, m, 11, FALSE));
}

TEST(Dio5911Msg, ClassifiesWhatTheUnitTakes) {
    struct Case {
        BYTE fc, mc;
        DIO5911_ACTION action;
        WORD offset;
    } cases[] = {
        {CC_IPC, MC_CMD, DIO5911_ACTION::input_status, 5},
        {CC_IPC, MC_QRP, DIO5911_ACTION::input_status, 5},
        {CC_IPC, MC_NTF, DIO5911_ACTION::input_status, 5},
        {CC_IPC, MC_TRO, DIO5911_ACTION::answer_trc, 5},
        {CC_IPC, MC_QRY, DIO5911_ACTION::answer_qrp_active, 5},
        {CC_IPC, MC_TRC, DIO5911_ACTION::ignore, 5},
        {CC_VOC, MC_CMD, DIO5911_ACTION::input_status, 9},
        {CC_VOC, MC_QRP, DIO5911_ACTION::input_status, 5},
        {CC_VOC, MC_QRY, DIO5911_ACTION::answer_qrp, 5},
        {CC_OPC, MC_CMD, DIO5911_ACTION::ignore, 5},
        {CC_CRP, MC_QRY, DIO5911_ACTION::ignore, 5},
        {200, MC_CMD, DIO5911_ACTION::ignore, 5},
    };
    for (const Case &c : cases) {
        WORD offset = 0;
        EXPECT_EQ(dio5911msg_classify(c.fc, c.mc, &offset), c.action)
            << int(c.fc) << "/" << int(c.mc);
        if (c.action != DIO5911_ACTION::ignore) {
            EXPECT_EQ(offset, c.offset);
        }
    }
    EXPECT_STREQ(dio5911com_function_code_name(CC_VOC), "VOC");
    EXPECT_STREQ(dio5911com_function_code_name(9), "??");
    EXPECT_STREQ(dio5911com_message_class_name(MC_NTF), "NTF");
    EXPECT_STREQ(dio5911com_message_class_name(7), "??");
}

TEST(Dio5911Msg, AnswersAddressListsFromTheStoredStates) {
    // Inputs 11 and 40 of the board are on; the board's address 0 is channel 6160.
    auto lookup = [](void *, DWORD c) -> BOOL { return c == 6160 + 11 || c == 6160 + 40; };
    BYTE out[256];
    BOOL overrun = TRUE;
    Bytes range{0x01, 0x02, 0x01, 0x07, 0x00, 0x02, 0x01, 0x00, 0x0A, 0x80, 0x03, 0x00};
    WORD n = dio5911msg_answer_request(range.data(), WORD(range.size()), 5, MC_TRC, 6160, lookup,
                                       nullptr, out, sizeof out, &overrun);
    EXPECT_FALSE(overrun);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x01, 0x03, 0x01, 0x09, 0x00, 0x04, 0x03, 0x00, 0x0A,
                                          0x00, 0x0B, 0x40, 0x0C, 0x00}));

    Bytes three{0x01, 0x04, 0x01, 0x09, 0x00, 0x02, 0x03, 0x00, 0x28, 0x00, 0x01, 0x00, 0x0B, 0x00};
    n = dio5911msg_answer_request(three.data(), WORD(three.size()), 5, MC_QRP, 6160, lookup,
                                  nullptr, out, sizeof out, &overrun);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x01, 0x05, 0x01, 0x09, 0x00, 0x04, 0x03, 0x00, 0x28,
                                          0x40, 0x01, 0x00, 0x0B, 0x40}));

    Bytes none{0x01, 0x04, 0x01, 0x03, 0x00, 0x02, 0x00, 0x00};
    n = dio5911msg_answer_request(none.data(), WORD(none.size()), 5, MC_QRP, 0, lookup, nullptr,
                                  out, sizeof out, &overrun);
    EXPECT_EQ(n, 8);
    EXPECT_EQ(out[6] | out[7] << 8, 0);

    // Another format gets no answer; a range longer than the buffer is cut, not overrun.
    Bytes status{0x01, 0x02, 0x01, 0x05, 0x00, 0x04, 0x01, 0x00, 0x01, 0x40};
    EXPECT_EQ(dio5911msg_answer_request(status.data(), WORD(status.size()), 5, MC_TRC, 0, lookup,
                                        nullptr, out, sizeof out, &overrun),
              0);
    Bytes huge{0x01, 0x02, 0x01, 0x07, 0x00, 0x02, 0x01, 0x00, 0x00, 0x80, 0xFF, 0xFF};
    n = dio5911msg_answer_request(huge.data(), WORD(huge.size()), 5, MC_TRC, 0, lookup, nullptr,
                                  out, sizeof out, &overrun);
    EXPECT_TRUE(overrun);
    EXPECT_EQ(n, 256);
    EXPECT_EQ(out[6] | out[7] << 8, 124);
}

TEST(Dio5911Msg, InputStatusGoesOutGroupByGroup) {
    // Addresses 0-7 and 8-9 of a board at I/O address 0 on a port at 6144: two runs.
    Bytes words{0x01, 0x06, 0x01, 0x17, 0x00, 0x04, 0x0A, 0x00};
    for (WORD a = 0; a < 10; a++) {
        words.push_back(static_cast<BYTE>(a));
        words.push_back(a == 1 || a == 9 ? 0x40 : 0x80); // the physical bit is not the state
    }
    EXPECT_EQ(runs_of(words, 5, 6144),
              (std::vector<StatusRun>{{768, 0x02, 0xFF}, {769, 0x02, 0x03}}));

    // A bitmap block from 0 to 12 sets addresses 0-11 from the low 12 bits of two bytes.
    Bytes bitmap{0x01, 0x06, 0x01, 0x09, 0x00, 0x05, 0x01,
                 0x00, 0x00, 0x00, 0x0C, 0x00, 0xA5, 0xFF};
    EXPECT_EQ(runs_of(bitmap, 5, 6144),
              (std::vector<StatusRun>{{768, 0xA5, 0xFF}, {769, 0x0F, 0x0F}}));

    // A virtual board's output change carries its words after the output-change head.
    Bytes voc{0x08, 0x01, 0x01, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00, 0x09, 0x40};
    EXPECT_EQ(runs_of(voc, 9, 6144 + 16), (std::vector<StatusRun>{{771, 0x02, 0x02}}));

    // Words and bitmap bytes past the received length are not taken; other formats give none.
    Bytes cut{0x01, 0x06, 0x01, 0x09, 0x00, 0x03, 0x40, 0x00, 0x01, 0x40, 0x02};
    EXPECT_EQ(runs_of(cut, 5, 0), (std::vector<StatusRun>{{0, 0x02, 0x02}}));
    Bytes short_map{0x01, 0x06, 0x01, 0x08, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x3F, 0xFF};
    EXPECT_EQ(runs_of(short_map, 5, 0), (std::vector<StatusRun>{{0, 0xFF, 0xFF}}));
    BOOL taken = TRUE;
    Bytes list{0x01, 0x06, 0x01, 0x05, 0x00, 0x02, 0x01, 0x00, 0x01, 0x00};
    EXPECT_TRUE(runs_of(list, 5, 0, &taken).empty());
    EXPECT_FALSE(taken);
    EXPECT_TRUE(runs_of(Bytes{0x01, 0x06, 0x01}, 5, 0).empty());
}

TEST(Dio5911Msg, UdpHeaderIsCheckedAgainstWhatArrived) {
    BYTE d[19 + 256 + 8] = {};
    EXPECT_EQ(dio5911udp_header_write(d, CB_DATA | CB_DATA_ACK, 0x1234, 7, 3, 2, 4), 19);
    EXPECT_EQ(Bytes(d, d + 19), (Bytes{'Q', 'R', 'U', 'D', 'P', '0', '0', '1', 0x03, 0x34, 0x12,
                                       0x07, 0x00, 0x03, 0x00, 0x02, 0x00, 0x04, 0x00}));
    DIO5911UDP_HEADER h;
    EXPECT_EQ(dio5911udp_header_check(d, 23, &h), DIO5911UDP_CHECK::ok);
    EXPECT_EQ(WORD(h.mseq), 0x1234);
    EXPECT_EQ(WORD(h.didx), 3);
    EXPECT_EQ(dio5911udp_header_check(d, 22, &h), DIO5911UDP_CHECK::bad_length);
    EXPECT_EQ(dio5911udp_header_check(d, 18, &h), DIO5911UDP_CHECK::short_header);
    dio5911udp_header_write(d, CB_DATA, 1, 0, 1, 0, 257);
    EXPECT_EQ(dio5911udp_header_check(d, sizeof d, &h), DIO5911UDP_CHECK::bad_length);
    d[7] = '2';
    EXPECT_EQ(dio5911udp_header_check(d, sizeof d, &h), DIO5911UDP_CHECK::bad_id);
    EXPECT_EQ(NEXT_SEQNO(0x7FFF), 1);
    EXPECT_EQ(NEXT_SEQNO(1), 2);
}

const Bytes sample_frame = [] {
    Bytes f{0x51, 0x52, 0x52, 0x51, 0x00, 0x16, 0x00, 0xE5, 0xF3, 0x6B, 0x2B,
            0x01, 0x05, 0x01, 0x11, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x50};
    f.resize(f.size() + 11, 0);
    return f;
}();

TEST(Dio5911Msg, TcpFrameCrcsMatchTheBoards) {
    EXPECT_TRUE(dio5911tcp_msg_valid(sample_frame.data(), WORD(sample_frame.size())));
    BYTE f[300];
    WORD n = dio5911tcp_frame_write(f, sizeof f, TCP_DATA, sample_frame.data() + 11, 22);
    EXPECT_EQ(Bytes(f, f + n), sample_frame);
    // The header CRC chained over pieces of 4, 1 and 2 bytes is the one over all seven.
    CRC_t crc = UIP_CalculateCRC(f, 4, 0);
    crc = UIP_CalculateCRC(f + 4, 1, crc);
    crc = UIP_CalculateCRC(f + 5, 2, crc);
    EXPECT_EQ(crc, 0xF3E5);
    EXPECT_EQ(UIP_CalculateCRC(f, 0, 0x1234), 0x1234);

    Bytes bad = sample_frame;
    bad[20] ^= 1;
    EXPECT_FALSE(dio5911tcp_msg_valid(bad.data(), WORD(bad.size())));
    bad = sample_frame;
    bad[7] ^= 1;
    EXPECT_FALSE(dio5911tcp_msg_valid(bad.data(), WORD(bad.size())));
    bad = sample_frame;
    bad[0] = 'X';
    EXPECT_FALSE(dio5911tcp_msg_valid(bad.data(), WORD(bad.size())));
    EXPECT_FALSE(dio5911tcp_msg_valid(sample_frame.data(), 32));
    EXPECT_EQ(dio5911tcp_frame_write(f, 20, TCP_DATA, sample_frame.data() + 11, 22), 0);
}

struct Seen {
    std::vector<std::string> frames;
};

COMERR feed(DIO5911TCP_RX *rx, const Bytes &b, Seen *seen) {
    return dio5911tcp_reassemble(
        rx, b.data(), b.size(),
        [](void *c, DIO5911TCP_FRAME kind, const BYTE *m, WORD n) {
            auto *s = static_cast<Seen *>(c);
            if (kind == DIO5911TCP_FRAME::data)
                s->frames.push_back("data " + std::to_string(n) + " fc" + std::to_string(m[0]));
            else
                s->frames.push_back(kind == DIO5911TCP_FRAME::reset ? "reset" : "invalid");
        },
        seen);
}

TEST(Dio5911Msg, TcpReassemblyTakesAnySplit) {
    Bytes two = sample_frame;
    two.insert(two.end(), sample_frame.begin(), sample_frame.end());
    for (size_t cut = 0; cut <= two.size(); cut++) {
        DIO5911TCP_RX rx = {};
        Seen seen;
        EXPECT_EQ(feed(&rx, Bytes(two.begin(), two.begin() + cut), &seen), COMERR_OK);
        EXPECT_EQ(feed(&rx, Bytes(two.begin() + cut, two.end()), &seen), COMERR_OK);
        EXPECT_EQ(seen.frames, (std::vector<std::string>{"data 22 fc1", "data 22 fc1"})) << cut;
        EXPECT_EQ(rx.used, 0);
    }
}

TEST(Dio5911Msg, TcpReassemblyRefusesBadFrames) {
    BYTE reset[11];
    ASSERT_EQ(dio5911tcp_frame_write(reset, sizeof reset, TCP_RESET, nullptr, 0), 11);
    Bytes good_reset(reset, reset + 11);
    Bytes forged = good_reset;
    forged[7] ^= 0x55; // a reset frame with a wrong header CRC is refused, not acted on

    struct Case {
        const char *name;
        Bytes stream;
        COMERR result;
        std::vector<std::string> frames;
    };
    Bytes bad_data = sample_frame;
    bad_data[25] ^= 0xFF;
    Bytes after_bad = bad_data;
    after_bad.insert(after_bad.end(), sample_frame.begin(), sample_frame.end());
    Bytes before_bad = sample_frame;
    before_bad.insert(before_bad.end(), bad_data.begin(), bad_data.end());
    BYTE big[11] = {'Q', 'R', 'R', 'Q', 0, 0x2C, 0x01}; // TCPDataLength 300
    Case cases[] = {
        {"reset", good_reset, COMERR_OK, {"reset"}},
        {"forged reset", forged, COMERR_RXERR, {"invalid"}},
        {"bad data crc drops the rest", after_bad, COMERR_RXERR, {"invalid"}},
        {"frames before the bad one stay", before_bad, COMERR_RXERR, {"data 22 fc1", "invalid"}},
        {"length 300", Bytes(big, big + 11), COMERR_BUFFER, {}},
    };
    for (const Case &c : cases) {
        DIO5911TCP_RX rx = {};
        Seen seen;
        EXPECT_EQ(feed(&rx, c.stream, &seen), c.result) << c.name;
        EXPECT_EQ(seen.frames, c.frames) << c.name;
        if (c.result != COMERR_OK) {
            EXPECT_EQ(rx.used, 0) << c.name;
        }
    }
}

} // namespace
