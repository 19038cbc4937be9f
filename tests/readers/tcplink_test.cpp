// The receive ring the TCP readers share, at each ring size they give it, over a real loopback
// connection: one write that fills the ring exactly, and one a message longer, is worked off to
// its last message; and what a reader answers to held bytes goes only to the connection they
// came from.
#include <cstring>
#include <string>
#include <vector>

#include "comm/serial/async.h"
#include "comm/tcp_peer.h"
#include "readers/calrec/calrec_console.h"
#include "readers/calrec/calrec_swp08.h"
#include "readers/evertz/evtzsym.h"
#include "readers/evertz/quartze.h"
#include "readers/evs/evsswrc.h"
#include "readers/harris/harrise.h"
#include "readers/harris/hlrce.h"
#include "readers/pesa/pesaelink.h"
#include "readers/probel/swp08e.h"
#include "readers/reader_env.h"
#include "readers/routers/videohub.h"
#include "readers/routers/vikinx.h"
#include "readers/tcplink.h"
#include "readers/utah/utahe.h"

using namespace zeb_test;

namespace {

// Messages of 16 bytes, each ended by a line feed: the byte handler keeps the last one whole.
constexpr size_t LINE = 16;

struct Lines {
    std::string part, last;
    size_t count = 0;
};

BOOL line_byte(void *context, BYTE ch) {
    Lines *l = static_cast<Lines *>(context);
    l->part += static_cast<char>(ch);
    if (ch != '\n')
        return FALSE;
    l->last = l->part;
    l->part.clear();
    l->count++;
    return TRUE;
}

std::string line(const char *head, size_t n) {
    char text[LINE + 1];
    snprintf(text, sizeof text, "%s%0*zu\n", head, static_cast<int>(LINE - 1 - strlen(head)), n);
    return text;
}

// A link on ring, its byte handler fnc on context, connected to l: the router's end of the
// connection, -1 when none came.
int link_connected(TCPLINK *link, std::vector<BYTE> *ring, const char *label, TCPLINK_BYTE_FNC fnc,
                   void *context, Listener *l) {
    *link = {};
    tcplink_init(link);
    tcplink_clear(link, label, ring->data(), static_cast<WORD>(ring->size()), 0);
    link->byte_fnc = fnc;
    link->context = context;
    link->ip_port[0] = static_cast<DWORD>(l->port());
    tcplink_hand_over(link, 0x7F000001, 0);
    if (!tcplink_new_socket_check(link))
        return -1;
    tcplink_receive(link, 50, __LINE__); // connects
    return l->accept_one(5000);
}

class TcpLinkRing : public ReaderEnv {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_output_control(true)); }
};

TEST_F(TcpLinkRing, AWriteThatFillsEachReadersRingEndsOnItsLastMessage) {
    struct Case {
        const char *readers;
        WORD ring;
    };
    const Case cases[] = {
        {"Evertz Symphony", EVTZSYM_RXBUFLEN},
        {"SW-P-08", SWP08E_RING_SIZE},
        {"Calrec over SW-P-08", CALRECS_RXBUFLEN},
        {"Videohub", BMVHE_RXBUFLEN},
        {"HLRC", HLRCE_RXBUFLEN},
        {"Utah", UTAHE_RXBUFLEN},
        {"VikinX", VIKINX_RXBUFLEN},
        {"PESA", PESAE_RXBUFLEN},
        {"Harris", HARRISE_RXBUFLEN},
        {"Quartz and NS-Bus", QUARTZE_RXBUFLEN},
        {"Calrec console", CALRECE_RXBUFLEN},
        {"EVS switcher", EVSSWRC_RXBUFLEN},
    };
    for (const Case &c : cases) {
        for (size_t extra : {size_t{0}, LINE}) {
            SCOPED_TRACE(std::string(c.readers) + (extra ? ", a message longer" : ", the ring"));
            std::vector<BYTE> ring(c.ring);
            TCPLINK link;
            Lines lines;
            Listener l;
            int fd = link_connected(&link, &ring, "RING", line_byte, &lines, &l);
            ASSERT_GE(fd, 0);
            size_t total = c.ring + extra;
            std::string burst;
            for (size_t n = 0; burst.size() + LINE < total; n++)
                burst += line("M", n);
            burst += line("LAST", total / LINE);
            ASSERT_EQ(burst.size(), total);
            ASSERT_EQ(send(fd, burst.data(), burst.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(burst.size()));
            // A pass ends one message: passes until one ends none, as the readers' drain does.
            EXPECT_TRUE(wait_until(
                [&] {
                    while (tcplink_receive(&link, 50, __LINE__) & TCPLINK_RX_ENDED) {
                    }
                    return lines.count >= total / LINE;
                },
                10000));
            EXPECT_EQ(lines.count, total / LINE);
            EXPECT_EQ(lines.last, line("LAST", total / LINE));
            close(fd);
            tcplink_release(&link);
            DeleteCriticalSection(&link.cs_port);
        }
    }
}

// Each message answered with one byte from the byte handler, as SW-P-08 acknowledges a frame.
struct Answering {
    TCPLINK *link = nullptr;
    Lines lines;
};

BOOL answering_byte(void *context, BYTE ch) {
    Answering *a = static_cast<Answering *>(context);
    if (!line_byte(&a->lines, ch))
        return FALSE;
    const BYTE ack = 'A';
    tcplink_send(a->link, a->link->sock_current, &ack, 1);
    return TRUE;
}

// A router that closes its connection behind a burst leaves the burst in the ring. Its messages
// are still read, but their answers have no one to go to: before, each answer connected again
// (a send's time-out each while the router was away: a reader removed then waited on its task
// for minutes) and went to the new connection, which never sent them.
TEST_F(TcpLinkRing, AnswersToABurstWhoseConnectionClosedGoNowhere) {
    constexpr size_t BURST = 200;
    std::vector<BYTE> ring(SWP08E_RING_SIZE);
    TCPLINK link;
    Answering a;
    a.link = &link;
    Listener l;
    int fd = link_connected(&link, &ring, "ANSWER", answering_byte, &a, &l);
    ASSERT_GE(fd, 0);
    std::string burst;
    for (size_t n = 0; n < BURST; n++)
        burst += line("M", n);
    ASSERT_EQ(send(fd, burst.data(), burst.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(burst.size()));
    // Everything the reader sends now reaches the router through its listener only.
    shutdown(fd, SHUT_RDWR);
    close(fd);
    EXPECT_TRUE(wait_until(
        [&] {
            while (tcplink_receive(&link, 50, __LINE__) & TCPLINK_RX_ENDED) {
            }
            return a.lines.count >= BURST;
        },
        10000));
    EXPECT_EQ(a.lines.count, BURST);
    // The link may connect again on its own; no answer of the burst arrives there.
    std::string stray;
    for (int again; (again = l.accept_one(500)) >= 0;) {
        char buf[4096];
        wait_until(
            [&] {
                ssize_t n = recv(again, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0)
                    stray.append(buf, static_cast<size_t>(n));
                return false;
            },
            300);
        close(again);
    }
    EXPECT_EQ(stray, "");
    tcplink_release(&link);
    DeleteCriticalSection(&link.cs_port);
}

} // namespace
