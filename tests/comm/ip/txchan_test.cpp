// Transmit channels over a loopback connection: gathering up to the buffer's size, sending
// what waits when the next message would not fit, tries against a peer that never reads, a
// message longer than the buffer, and the cases where nothing can leave.
#include "comm/ip/txchan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/ip/tcpip.h"
#include "comm/tcp_peer.h"
#include "log/debugflags.h"

using namespace zeb_test;

namespace {

std::string printed;
void print_tx(char *str, BYTE *, WORD length) {
    printed += std::string(str) + ":" + std::to_string(length) + " ";
}

class TxChan : public TcpEnv {
protected:
    void SetUp() override {
        TcpEnv::SetUp();
        tcptx_init();
        ASSERT_TRUE(peer.ok());
        ASSERT_EQ(TCPIPInstall(0, addr_text(peer.port()).c_str(), nullptr, 0, CLIENT_MODE, &handle),
                  COMERR_OK);
        user = tcptx_register(print_tx, tx_text);
        ASSERT_EQ(user, 0);
    }
    void TearDown() override {
        if (conn >= 0)
            close(conn);
    }
    COMERR put(size_t n, char fill, BOOL immediate = FALSE, WORD timeout = 1000) {
        std::string msg(n, fill);
        return tcptx_send_message(user, handle, reinterpret_cast<const BYTE *>(msg.data()),
                                  static_cast<WORD>(n), timeout, immediate);
    }
    // The first bytes that reach the peer (accepting its connection on first use).
    std::string arrived(size_t n, int ms = 2000) {
        if (conn < 0)
            conn = peer.accept_one();
        return conn < 0 ? "" : read_n(conn, n, ms);
    }
    Listener peer;
    WORD handle = NULL_SOCKET;
    WORD user = MAX_TCPTX_USER;
    int conn = -1;
    char tx_text[3] = "TX";
};

TEST_F(TxChan, MessagesGatherUntilTheNextOneWouldNotFit) {
    struct Case {
        size_t second;
        COMERR result;
        size_t sent_first;
        size_t left_waiting;
    } cases[] = {
        {24, COMERR_BUFFERING, 0, 1024},
        {30, COMERR_OK, 1000, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.second);
        printed.clear();
        ASSERT_EQ(put(1000, 'a'), COMERR_BUFFERING);
        EXPECT_EQ(put(c.second, 'b'), c.result);
        if (c.sent_first) {
            EXPECT_EQ(arrived(c.sent_first), std::string(1000, 'a'));
            EXPECT_EQ(printed, "TX:1000 ");
        }
        EXPECT_FALSE(tcptx_nospace(user, static_cast<WORD>(1024 - c.left_waiting)));
        EXPECT_TRUE(tcptx_nospace(user, static_cast<WORD>(1025 - c.left_waiting)));
        // A flush sends what waits and empties the buffer.
        EXPECT_EQ(tcptx_send_message(user, handle, nullptr, 0, 1000, FALSE), COMERR_OK);
        EXPECT_EQ(arrived(c.left_waiting).size(), c.left_waiting);
        EXPECT_FALSE(tcptx_nospace(user, 1024));
    }
    EXPECT_EQ(tcptx_send_message(user, handle, nullptr, 0, 1000, FALSE), COMERR_BUFFERING);
    EXPECT_EQ(tcptx_flush(user, handle, 1000), COMERR_OK);
    EXPECT_EQ(put(0, 'x', TRUE), COMERR_BUFFERING);
}

TEST_F(TxChan, AMessageLongerThanTheBufferGoesOutWhole) {
    ASSERT_EQ(put(10, 'w'), COMERR_BUFFERING);
    EXPECT_EQ(put(1500, 'L'), COMERR_OK);
    EXPECT_EQ(arrived(1510), std::string(10, 'w') + std::string(1500, 'L'));
    EXPECT_FALSE(tcptx_nospace(user, 1024));
}

TEST_F(TxChan, APeerThatNeverReadsCostsThreeTriesAndEmptiesTheBuffer) {
    // Connect, then shrink both ends' buffers and fill them.
    ASSERT_EQ(put(1, 'c', TRUE), COMERR_OK);
    conn = peer.accept_one();
    ASSERT_GE(conn, 0);
    int small = 4096;
    setsockopt(conn, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    SOCKET s = static_cast<SOCKET>(TCPIPgetSocket(handle));
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::vector<BYTE> block(60000, 'f');
    COMERR r = COMERR_OK;
    for (int i = 0; i < 200 && r == COMERR_OK; i++) {
        WORD size = static_cast<WORD>(block.size());
        r = TCPIPSendBuffer(handle, block.data(), &size, 50);
    }
    ASSERT_EQ(r, COMERR_SNDTIMEOUT);

    int64_t t0 = now_ms();
    EXPECT_EQ(put(100, 'z', TRUE, 100), COMERR_SNDTIMEOUT);
    int64_t spent = now_ms() - t0;
    EXPECT_GE(spent, 3 * 100 + 750 - 20);
    EXPECT_LT(spent, 3 * 100 + 750 + 700);
    EXPECT_FALSE(tcptx_nospace(user, 1024));
}

TEST_F(TxChan, NothingLeavesWithoutAConnection) {
    ASSERT_EQ(put(5, 'n'), COMERR_BUFFERING);
    EXPECT_EQ(tcptx_send_message(user, NULL_SOCKET, nullptr, 0, 100, FALSE), COMERR_NULL_SOCKET);
    EXPECT_FALSE(tcptx_nospace(user, 1024));

    // "Simulate network" answers OK and sends nothing.
    debug_flag[0x2F] = TRUE;
    EXPECT_EQ(put(5, 's', TRUE), COMERR_OK);
    debug_flag[0x2F] = FALSE;
    EXPECT_FALSE(peer.pending(100));

    // A layer that was never set up.
    TCPIP_installed = FALSE;
    EXPECT_EQ(put(5, 'u', TRUE), COMERR_NOTCPIP);
    TCPIP_installed = TRUE;
}

TEST_F(TxChan, EightChannelsThenNone) {
    for (WORD i = 1; i < MAX_TCPTX_USER; i++)
        EXPECT_EQ(tcptx_register(nullptr, nullptr), i);
    EXPECT_EQ(tcptx_register(nullptr, nullptr), MAX_TCPTX_USER);
    tcptx_unregister(3);
    EXPECT_EQ(tcptx_register(nullptr, nullptr), 3);
}

} // namespace
