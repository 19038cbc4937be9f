// The receive ring the TCP readers share, at each ring size they give it, over a real loopback
// connection: one write that fills the ring exactly, and one a message longer, is worked off to
// its last message.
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
            TCPLINK link = {};
            tcplink_init(&link);
            tcplink_clear(&link, "RING", ring.data(), c.ring, 0);
            Lines lines;
            link.byte_fnc = line_byte;
            link.context = &lines;
            Listener l;
            link.ip_port[0] = static_cast<DWORD>(l.port());
            tcplink_hand_over(&link, 0x7F000001, 0);
            ASSERT_TRUE(tcplink_new_socket_check(&link));
            tcplink_receive(&link, 50, __LINE__); // connects
            int fd = l.accept_one(5000);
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

} // namespace
