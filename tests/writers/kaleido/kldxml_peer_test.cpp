// The Kaleido XML messages against the fake multiviewer (tests/peers/fake_kaleido_xml.py, which
// reads them with an XML parser of its own): each message one well-formed element ended by the
// node's terminator, escaped texts read back as sent, and its answers read by the receiver.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/ip/tcpip.h"
#include "comm/tcp_peer.h"
#include "peers/fake_peer.h"
#include "tally/tally_env.h"
#include "writers/kaleido/xml/kldxml.h"

using namespace zeb_test;

namespace {

struct PeerTx {
    char buf[1000];
    KLDXML_TX tx{buf, sizeof buf, 0};
};

class KldXmlPeer : public TallyEnv {
protected:
    void SetUp() override {
        TallyEnv::SetUp();
        ASSERT_TRUE(comm_tcpip_setup());
        log_path = "/tmp/kldxml_peer." + std::to_string(getpid()) + ".txt";
        peer = std::make_unique<FakePeer>(ZEB_PYTHON,
                                          std::vector<std::string>{ZEB_TEST_SOURCE_DIR
                                                                   "/peers/fake_kaleido_xml.py",
                                                                   "127.0.0.1", "0"},
                                          log_path);
        ASSERT_TRUE(peer->ready()) << peer->seen;
        ASSERT_EQ(TCPIPInstall(0, addr_text(static_cast<uint16_t>(peer->port)).c_str(), nullptr, 0,
                               CLIENT_MODE, &handle),
                  COMERR_OK);
        kldxml_rx_init(&ctl, KLDXML_K2_SLOTS, "KLDK2");
    }
    void TearDown() override {
        if (HasFailure())
            fprintf(stderr, "%s\n%s", out().c_str(), peer ? peer->seen.c_str() : "");
        TCPIPUninstall(handle);
        peer.reset();
        unlink(log_path.c_str());
    }
    // Sends what the builder wrote; the kinds of the replies of one exchange.
    std::vector<KLDXML_REPLY> exchange(const PeerTx &t) {
        EXPECT_EQ(kldxml_send(handle, t.buf, t.tx.length, 1000), COMERR_OK);
        std::vector<KLDXML_REPLY> kinds;
        if (kldxml_receive(handle, &ctl, 3000, 20))
            for (WORD i = 0; i < ctl.put; i++)
                kinds.push_back(kldxml_reply_kind(ctl.select[i].ptr, ctl.select[i].length));
        return kinds;
    }
    std::string log_path;
    std::unique_ptr<FakePeer> peer;
    WORD handle = NULL_SOCKET;
    KLDXML_RXCTL ctl;
};

using Kinds = std::vector<KLDXML_REPLY>;

TEST_F(KldXmlPeer, OpenTextsAndStatusReachTheMultiviewer) {
    char id[80];
    kldxml_connection_id(id, sizeof id, 0x7F00000B);
    PeerTx open;
    ASSERT_TRUE(kldxml_put_open(&open.tx, id, kldxml_default_term));
    EXPECT_EQ(exchange(open), Kinds{KLDXML_REPLY::ACK});
    EXPECT_TRUE(peer->wait_for("rx <openID>127.0.0.11_0_4_0_0</openID>\n", 1, 2000));

    // A text and its status in one transmission, as compression sends them.
    PeerTx umd;
    ASSERT_TRUE(kldxml_put_dynamic_text(&umd.tx, "1", "Camera 1", "\r"));
    ASSERT_TRUE(kldxml_put_status(&umd.tx, "1", "ERROR", "\r"));
    EXPECT_EQ(exchange(umd), (Kinds{KLDXML_REPLY::ACK, KLDXML_REPLY::ACK}));
    peer->say("show 1");
    EXPECT_TRUE(peer->wait_for("state 1 text=Camera 1 status=ERROR\n", 1, 2000));

    // Hostile texts: entities and control bytes never break the element or end it early.
    PeerTx hostile;
    ASSERT_TRUE(kldxml_put_dynamic_text(&hostile.tx, "2", "a\"b&c<d>e\rf\ng", "\r\n"));
    ASSERT_TRUE(kldxml_put_static_text(&hostile.tx, "Cam <3>", "x&y", "\n\r"));
    ASSERT_TRUE(kldxml_put_layout(&hostile.tx, "$Studio4", "Quad", "\r"));
    exchange(hostile);
    peer->say("show 2");
    EXPECT_TRUE(peer->wait_for("state 2 text=a\"b&c<d>e?f?g status=\n", 1, 2000));
    peer->say("show Cam <3>");
    EXPECT_TRUE(peer->wait_for("state Cam <3> text=x&y status=\n", 1, 2000));
    peer->say("layout");
    EXPECT_TRUE(peer->wait_for("layout Studio4/Quad\n", 1, 2000));
    EXPECT_EQ(peer->count("bad "), 0u) << peer->seen;
}

TEST_F(KldXmlPeer, RefusalsAndSilenceAreReadAsSuch) {
    PeerTx open;
    ASSERT_TRUE(kldxml_put_open(&open.tx, "127.0.0.11_0_4_0_0", "\r"));
    peer->say("answer nack");
    ASSERT_TRUE(peer->wait_for("\n", 1, 1000));
    usleep(100 * 1000);
    EXPECT_EQ(exchange(open), Kinds{KLDXML_REPLY::NACK});
    peer->say("answer junk");
    usleep(100 * 1000);
    EXPECT_EQ(exchange(open), Kinds{KLDXML_REPLY::OTHER});
    peer->say("answer silent");
    usleep(100 * 1000);
    EXPECT_EQ(kldxml_send(handle, open.buf, open.tx.length, 1000), COMERR_OK);
    EXPECT_FALSE(kldxml_receive(handle, &ctl, 300, 20));
    EXPECT_EQ(peer->count("rx <openID>"), 3u);
}

} // namespace
