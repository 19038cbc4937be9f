// Kaleido XML pieces both drivers share: terminators, the message forms with their escaping
// and addresses, the evaluated-text parser and virtual-GPI pairs, the reply framing, the option
// list and the console copy.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "comm/ip/tcpip.h"
#include "comm/tcp_peer.h"
#include "tally/tally_env.h"
#include "var/named.h"
#include "writers/kaleido/xml/kldxml.h"

using namespace zeb_test;

namespace {

class KldXml : public TallyEnv {
protected:
    void SetUp() override {
        TallyEnv::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup()); // read-backs are written from here on
    }
    // The error reports since the last look.
    std::vector<std::string> fresh_reports() {
        std::vector<std::string> r = reports();
        for (std::string &line : r)
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
        forget_output();
        return r;
    }
    std::string var(const char *name) {
        char buffer[VARLENGTH + 1];
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, buffer, sizeof buffer);
        return buffer;
    }
};

struct Tx {
    char buf[1000];
    KLDXML_TX tx{buf, sizeof buf, 0};
    std::string str() const { return std::string(buf, tx.length); }
};

// What a driver sends for one UMD in the normal format with compression, id from name.
std::string umd_messages(const char *umd, const char *evaluated, const char *term = "\r") {
    KLDXML_PARSED p;
    kldxml_text_parse(evaluated, &p);
    char address[4];
    kldxml_address_from_name(address, sizeof address, umd, nullptr);
    Tx t;
    EXPECT_TRUE(kldxml_put_dynamic_text(&t.tx, address, p.text, term));
    if (p.colour_present) {
        EXPECT_TRUE(
            kldxml_put_status(&t.tx, address, kldxml_status_word(TRUE, p.colour, FALSE), term));
    }
    kldxml_vgpi_pairs(
        p.vgpi,
        [](void *user, LONG id, BYTE state) {
            Tx *tx = static_cast<Tx *>(user);
            EXPECT_TRUE(kldxml_put_status_id(&tx->tx, id, FALSE, kldxml_vgpi_state[state], "\r"));
        },
        &t);
    return t.str();
}

std::string dyn(const char *address, const char *text) {
    return std::string("<setKDynamicText>set address=\"") + address + "\" text=\"" + text +
           "\"</setKDynamicText>\r";
}
std::string sts(const char *id, const char *status) {
    return std::string("<setKStatusMessage>set id=\"") + id + "\" status=\"" + status +
           "\" message=\"\"</setKStatusMessage>\r";
}

TEST(KldXmlMessages, TerminatorTableNamesRowsWithoutRegardToCase) {
    struct Case {
        const char *value;
        const char *term; // null: the choice stays
    } cases[] = {{"crlf", "\r\n"},   {"CRLF", "\r\n"}, {"lfcr", "\n\r"}, {"Solo", "\r\n"},
                 {"kx", "\r"},       {"lf", "\n"},     {"xyz", nullptr}, {"crl", nullptr},
                 {"crlfx", nullptr}, {"", nullptr}};
    for (const Case &c : cases) {
        const char *t = kldxml_msg_term_find(c.value);
        if (c.term == nullptr)
            EXPECT_EQ(t, nullptr) << c.value;
        else
            EXPECT_STREQ(t, c.term) << c.value;
    }
    EXPECT_STREQ(kldxml_default_term, "\r");
}

TEST(KldXmlMessages, UmdTextAndStatusFromTheEvaluatedText) {
    struct Case {
        const char *umd, *text;
        std::string want;
    } cases[] = {
        {"Cam 1", "Camera 1AC(1)", dyn("1", "Camera 1") + sts("1", "ERROR")},
        {"Cam 1", "AC( 2)X", dyn("1", " X") + sts("1", "OK")},
        {"Cam 1", "AC(2 )X", dyn("1", "X") + sts("1", "OK")},
        {"Cam 1", "AC()X", dyn("1", "AC()X")},
        {"Cam 1", "XAC(12", dyn("1", "XAC(12")},
        {"Cam 1", "Mac (1)", dyn("1", "M") + sts("1", "ERROR")},
        {"Cam 1", "AJ(12)", dyn("1", "AJ(12)")},
        {"Cam 1", "AJ(5)A", dyn("1", "A")},
        {"Cam 1", "AC(4)", dyn("1", "") + sts("1", "DISABLE")},
        {"Cam 1", "AC(7)", dyn("1", "") + sts("1", "WARNING")},
        {"Cam 1", "ac(258)x", dyn("1", "x") + sts("1", "OK")}, // the value wraps at 256
        {"Cam 1", "plain", dyn("1", "plain")},
        {"Cam 1", "CAMLIN(16)5=2:6=9",
         dyn("1", "CAM") + "<setKStatusMessage>set id=\"5\" "
                           "status=\"OK\" message=\"\"</"
                           "setKStatusMessage>\r"
                           "<setKStatusMessage>set id=\"6\" "
                           "status=\"DISABLE\" message=\"\"</"
                           "setKStatusMessage>\r"},
        {"Studio A", "x", dyn("", "x")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(umd_messages(c.umd, c.text), c.want) << c.text;
}

TEST(KldXmlMessages, IdFormsLayoutsRequestsAndOpen) {
    Tx t;
    ASSERT_TRUE(kldxml_put_dynamic_text_id(&t.tx, 7, TRUE, "a", "\r"));
    ASSERT_TRUE(kldxml_put_dynamic_text_id(&t.tx, 1234, TRUE, "b", "\r"));
    ASSERT_TRUE(kldxml_put_dynamic_text_id(&t.tx, 7, FALSE, "c", "\r"));
    ASSERT_TRUE(kldxml_put_status_id(&t.tx, 7, TRUE, "OK", "\r"));
    EXPECT_EQ(t.str(), dyn("007", "a") + dyn("1234", "b") + dyn("7", "c") + sts("007", "OK"));

    Tx combined;
    KLDXML_PARSED p;
    kldxml_text_parse("Cam", &p);
    WORD id, fmt;
    kldxml_cmdvar_parse("12;1", &id, &fmt);
    EXPECT_EQ(id, 12);
    EXPECT_EQ(fmt, 1);
    ASSERT_TRUE(kldxml_put_combined(&combined.tx, id, p.text,
                                    kldxml_status_word(p.colour_present, p.colour, TRUE), "\r"));
    EXPECT_EQ(combined.str(), dyn("012", "Cam;NORMAL"));

    Tx l;
    ASSERT_TRUE(kldxml_put_layout(&l.tx, "$Studio4", "Quad", "\r\n"));
    ASSERT_TRUE(kldxml_put_layout(&l.tx, "Studio4", "Quad", "\n\r"));
    ASSERT_TRUE(kldxml_put_status_request(&l.tx, "\r"));
    ASSERT_TRUE(kldxml_put_layout_list_request(&l.tx, "\r"));
    EXPECT_EQ(l.str(), "<setKCurrentLayout>set Studio4/Quad</setKCurrentLayout>\r\n"
                       "<setKCurrentLayout>set Quad</setKCurrentLayout>\n\r"
                       "<getParameterInfo key=\"kStatusMessage\"/>\r<getKLayoutList/>\r");

    char id_text[80], address[32];
    kldxml_connection_id(id_text, sizeof id_text, 0x7F00000B);
    kldxml_connection_address(address, sizeof address, 0x0A010203);
    EXPECT_STREQ(id_text, "127.0.0.11_0_4_0_0");
    EXPECT_STREQ(address, "10.1.2.3:13000");
    Tx o;
    ASSERT_TRUE(kldxml_put_open(&o.tx, id_text, "\r"));
    ASSERT_TRUE(kldxml_put_close(&o.tx, id_text, "\r"));
    EXPECT_EQ(o.str(), "<openID>127.0.0.11_0_4_0_0</openID>\r"
                       "<closeID>127.0.0.11_0_4_0_0</closeID>\r");
}

TEST(KldXmlMessages, EscapedTextsStayOneWellFormedElement) {
    struct Case {
        const char *text;
        const char *attribute; // in the message
        const char *read;      // as an XML reader sees it
    } cases[] = {
        {"a\"b&c<d>e", "a&quot;b&amp;c&lt;d&gt;e", "a\"b&c<d>e"},
        {"tab\there\r\nx\x01", "tab?here??x?", "tab?here??x?"},
        {"&amp;", "&amp;amp;", "&amp;"},
    };
    for (const Case &c : cases) {
        Tx t;
        ASSERT_TRUE(kldxml_put_static_text(&t.tx, "Cam \"1\"", c.text, "\r"));
        std::string m = t.str();
        EXPECT_NE(m.find(std::string("text=\"") + c.attribute + "\""), std::string::npos) << m;
        ASSERT_EQ(m.back(), '\r');
        EXPECT_EQ(m.find_first_of("\r\n\t"), m.size() - 1) << "a control byte passed: " << m;
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_buffer(m.data(), m.size() - 1)) << m;
        EXPECT_STREQ(doc.first_child().name(), "setKText");
        EXPECT_FALSE(doc.first_child().next_sibling());
        std::string body = doc.first_child().child_value();
        EXPECT_NE(body.find(std::string("text=\"") + c.read + "\""), std::string::npos) << body;
        EXPECT_NE(body.find("channelname=\"Cam \"1\"\""), std::string::npos) << body;
    }
}

TEST(KldXmlMessages, AMessageThatDoesNotFitLeavesTheBufferAsItWas) {
    char buf[60];
    KLDXML_TX tx{buf, sizeof buf, 0};
    ASSERT_TRUE(kldxml_put_status_request(&tx, "\r"));
    WORD before = tx.length;
    EXPECT_FALSE(kldxml_put_dynamic_text(&tx, "1", "a long enough text", "\r"));
    EXPECT_EQ(tx.length, before);
    EXPECT_EQ(std::string(buf, tx.length), "<getParameterInfo key=\"kStatusMessage\"/>\r");
    std::string quotes(299, '"');
    char big[1000];
    KLDXML_TX all{big, sizeof big, 0};
    EXPECT_FALSE(kldxml_put_dynamic_text(&all, "1", quotes.c_str(), "\r"));
    EXPECT_EQ(all.length, 0);
}

TEST_F(KldXml, AddressFromNameKeepsTheWholeNumberOrNone) {
    struct Case {
        const char *name;
        const char *address;
        bool too_long;
    } cases[] = {
        {"Monitor 12", "12", false},
        {"PGM007", "7", false},
        {"CAM000", "0", false},
        {"Studio A", "", false},
        {"UMD 1234", "", true},
        {"999", "999", false},
        {"", "", false},
        {"A0001", "1", false},
        {"12x", "", false},
    };
    for (const Case &c : cases) {
        char address[4] = "zz";
        BOOL too_long = TRUE;
        kldxml_address_from_name(address, sizeof address, c.name, &too_long);
        EXPECT_STREQ(address, c.address) << c.name;
        EXPECT_EQ(too_long != FALSE, c.too_long) << c.name;
    }
    char wide[29];
    EXPECT_STREQ(kldxml_address_from_name(wide, sizeof wide, "UMD 1234", nullptr), "1234");
}

TEST(KldXmlParse, LimitsAndVirtualGpiSections) {
    KLDXML_PARSED p;
    kldxml_text_parse("AJ(1)AF(3)Cam LIN(2)1LIN(16)12=1 13=3", &p);
    EXPECT_STREQ(p.text, "Cam 1");
    EXPECT_STREQ(p.vgpi, ":12=1 13=3");
    EXPECT_FALSE(p.colour_present);
    EXPECT_FALSE(p.error);
    std::vector<std::pair<LONG, int>> pairs;
    kldxml_vgpi_pairs(
        p.vgpi,
        [](void *user, LONG id, BYTE state) {
            static_cast<std::vector<std::pair<LONG, int>> *>(user)->push_back({id, state});
        },
        &pairs);
    EXPECT_EQ(pairs, (std::vector<std::pair<LONG, int>>{{12, 1}, {13, 3}}));
    pairs.clear();
    kldxml_vgpi_pairs(
        "x=1 7= 4=2 junk 9=-1 55",
        [](void *user, LONG id, BYTE state) {
            static_cast<std::vector<std::pair<LONG, int>> *>(user)->push_back({id, state});
        },
        &pairs);
    EXPECT_EQ(pairs, (std::vector<std::pair<LONG, int>>{{7, 0}, {9, 0}}));

    std::string long_text(320, 'x');
    kldxml_text_parse(long_text.c_str(), &p);
    EXPECT_TRUE(p.error);
    EXPECT_EQ(strlen(p.text), 299u);
    kldxml_text_parse(std::string(298, 'x').c_str(), &p);
    EXPECT_FALSE(p.error);
    // A copied-back call needs room for the whole of it.
    kldxml_text_parse((std::string(297, 'x') + "AC(x").c_str(), &p);
    EXPECT_TRUE(p.error);
    EXPECT_LE(strlen(p.text), 299u);
}

// ---- Reply framing ----

struct Rx {
    KLDXML_RXCTL ctl;
    explicit Rx(WORD slots = KLDXML_K2_SLOTS) { kldxml_rx_init(&ctl, slots, "KLDK2"); }
    // One receive call made of these chunks; the messages it collected.
    std::vector<std::string> call(std::initializer_list<std::string> chunks, BOOL *ok = nullptr) {
        kldxml_rx_begin(&ctl);
        for (const std::string &c : chunks)
            if (kldxml_rx_chunk(&ctl, c.data(), static_cast<WORD>(c.size())) != KLDXML_RX::MORE)
                break;
        BOOL r = kldxml_rx_end(&ctl, chunks.size() > 0);
        if (ok)
            *ok = r;
        std::vector<std::string> out;
        for (WORD i = 0; i < ctl.put; i++) {
            EXPECT_EQ(ctl.select[i].ptr[ctl.select[i].length], 0);
            out.emplace_back(ctl.select[i].ptr, ctl.select[i].length);
        }
        return out;
    }
};

TEST_F(KldXml, FramingCutsRepliesIntoMessages) {
    using V = std::vector<std::string>;
    struct Case {
        const char *what;
        std::initializer_list<std::string> chunks;
        V want;
    } cases[] = {
        {"ack with CR LF", {"<ack/>\r\n"}, V{"<ack/>"}},
        {"text element and empty element",
         {"<a k=\"v\">text</a>\r\n<nack/>"},
         V{"<a k=\"v\">text</a>", "<nack/>"}},
        {"one element in two chunks",
         {"<getKLayoutList><l>A</l>", "</getKLayoutList>"},
         V{"<getKLayoutList><l>A</l></getKLayoutList>"}},
        {"quoted >", {"<x a=\"1>2\"/>"}, V{"<x a=\"1>2\"/>"}},
        {"nested", {"<a><b/><c>1</c></a><ack/>"}, V{"<a><b/><c>1</c></a>", "<ack/>"}},
    };
    for (const Case &c : cases) {
        Rx rx;
        EXPECT_EQ(rx.call(c.chunks), c.want) << c.what;
        EXPECT_TRUE(fresh_reports().empty()) << c.what;
    }
}

TEST_F(KldXml, FramingLimitsAndUnfinishedReplies) {
    Rx rx;
    std::string burst;
    for (int i = 0; i < 40; i++)
        burst += "<ack/>";
    EXPECT_EQ(rx.call({burst}).size(), 31u);
    EXPECT_EQ(fresh_reports(), std::vector<std::string>{"SOFTWARE possible tcpip buffer overrun"});
    Rx kmx(KLDXML_KMX_SLOTS);
    EXPECT_EQ(kmx.call({burst}).size(), 40u);

    // A reply cut at the end of a call is finished by the next one.
    Rx cut;
    BOOL ok = TRUE;
    EXPECT_TRUE(cut.call({"<ack"}, &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(fresh_reports(), std::vector<std::string>{"SOFTWARE Lost message segment"});
    EXPECT_EQ(cut.call({"/>"}, &ok), std::vector<std::string>{"<ack/>"});
    EXPECT_TRUE(ok);
    // A finished reply followed by the start of another: the start waits for its end.
    EXPECT_EQ(cut.call({"<ack/><na"}), std::vector<std::string>{"<ack/>"});
    EXPECT_EQ(cut.call({"ck/>"}), std::vector<std::string>{"<nack/>"});
    // Nothing at all: FALSE without a report.
    EXPECT_TRUE(cut.call({}, &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(fresh_reports().empty());

    // A broken reply is dropped at the end of its call; the next reply reads cleanly.
    Rx broken;
    EXPECT_TRUE(broken.call({"<a<b>"}).empty());
    EXPECT_EQ(broken.call({"<ack/>"}), std::vector<std::string>{"<ack/>"});
    // A tail that can never end within the buffer is dropped, not kept for ever.
    Rx big;
    std::string open = "<a>" + std::string(4000, 'x');
    big.call({open});
    big.call({std::string(4000, 'y')});
    big.call({std::string(3000, 'z')});
    EXPECT_EQ(big.call({"<ack/>"}), std::vector<std::string>{"<ack/>"});
}

// The receiver and the send path on a real loopback connection, the peer written to by hand.
class KldXmlLoopback : public KldXml {
protected:
    void SetUp() override {
        KldXml::SetUp();
        ASSERT_TRUE(comm_tcpip_setup());
        ASSERT_TRUE(listener.ok());
        ASSERT_EQ(
            TCPIPInstall(0, addr_text(listener.port()).c_str(), nullptr, 0, CLIENT_MODE, &handle),
            COMERR_OK);
        kldxml_rx_init(&ctl, KLDXML_K2_SLOTS, "KLDK2");
        // The layer connects on the first send.
        ASSERT_EQ(kldxml_send(handle, "<openID>x</openID>\r", 19, 1000), COMERR_OK);
        peer = listener.accept_one();
        ASSERT_GE(peer, 0);
        ASSERT_EQ(read_n(peer, 19), "<openID>x</openID>\r");
    }
    void TearDown() override {
        if (HasFailure())
            fprintf(stderr, "%s", out().c_str());
        if (peer >= 0)
            close(peer);
        TCPIPUninstall(handle);
    }
    void say(const std::string &bytes) {
        ASSERT_EQ(send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    std::vector<std::string> receive(WORD timeout = 500, BOOL *ok = nullptr) {
        BOOL r = kldxml_receive(handle, &ctl, timeout, 20);
        if (ok)
            *ok = r;
        std::vector<std::string> out;
        for (WORD i = 0; i < ctl.put; i++)
            out.emplace_back(ctl.select[i].ptr, ctl.select[i].length);
        return out;
    }
    Listener listener;
    WORD handle = NULL_SOCKET;
    int peer = -1;
    KLDXML_RXCTL ctl;
};

TEST_F(KldXmlLoopback, ReceiverCollectsOneExchange) {
    using V = std::vector<std::string>;
    forget_output();
    BOOL ok = TRUE;
    EXPECT_TRUE(receive(50, &ok).empty()); // nothing: FALSE, no report
    EXPECT_FALSE(ok);
    EXPECT_TRUE(fresh_reports().empty());

    say("<ack/>\r\n");
    V got = receive(1000, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(got, V{"<ack/>"});
    EXPECT_EQ(ctl.select[0].length, 6);

    say("<getKLayoutList><l n=\"a>b\"/></getKLayoutList><ack/>");
    EXPECT_EQ(receive(), (V{"<getKLayoutList><l n=\"a>b\"/></getKLayoutList>", "<ack/>"}));

    // One element in two pieces within the wait.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        say("</a>");
    });
    say("<a>text");
    got = receive(1000);
    later.join();
    EXPECT_EQ(got, V{"<a>text</a>"});

    // A reply well after the first finished one belongs to the next exchange.
    std::thread slow([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        say("<nack/>");
    });
    say("<ack/>");
    EXPECT_EQ(receive(1000), V{"<ack/>"});
    slow.join();
    EXPECT_EQ(receive(1000), V{"<nack/>"});

    // A start tag alone: reported, kept, and finished by the next exchange.
    say("<ack");
    EXPECT_TRUE(receive(100).empty());
    EXPECT_EQ(fresh_reports(), std::vector<std::string>{"SOFTWARE Lost message segment"});
    say("/>");
    EXPECT_EQ(receive(1000), V{"<ack/>"});

    std::string burst;
    for (int i = 0; i < 40; i++)
        burst += "<ack/>";
    say(burst);
    EXPECT_EQ(receive(1000).size(), 31u);
    EXPECT_EQ(fresh_reports(), std::vector<std::string>{"SOFTWARE possible tcpip buffer overrun"});
}

TEST_F(KldXmlLoopback, SendsWholeMessagesAndRefusesAClosedHandle) {
    std::string big(3000, 'x');
    std::string message =
        "<setKDynamicText>set address=\"1\" text=\"" + big + "\"</setKDynamicText>\r";
    EXPECT_EQ(kldxml_send(handle, message.data(), static_cast<WORD>(message.size()), 1000),
              COMERR_OK);
    EXPECT_EQ(read_n(peer, message.size()), message);
    forget_output();
    EXPECT_EQ(kldxml_send(0xFFFF, "x", 1, 100), COMERR_OK);
    EXPECT_EQ(fresh_reports(), std::vector<std::string>{"SOFTWARE tx with null socket"});
}

TEST(KldXmlReplies, RecognitionReadsTheElement) {
    struct Case {
        const char *message;
        KLDXML_REPLY kind;
    } cases[] = {{"<ack/>", KLDXML_REPLY::ACK},      {"<nack/>", KLDXML_REPLY::NACK},
                 {"<ack></ack>", KLDXML_REPLY::ACK}, {"<getKLayoutList/>", KLDXML_REPLY::OTHER},
                 {"<ack", KLDXML_REPLY::BAD},        {"x", KLDXML_REPLY::BAD},
                 {"<a/><b/>", KLDXML_REPLY::BAD},    {"", KLDXML_REPLY::BAD}};
    for (const Case &c : cases)
        EXPECT_EQ(kldxml_reply_kind(c.message, static_cast<WORD>(strlen(c.message))), c.kind)
            << c.message;
    const char nul[] = {'<', 'a', 0, 'c', 'k', '/', '>'};
    EXPECT_EQ(kldxml_reply_kind(nul, sizeof nul), KLDXML_REPLY::BAD);
}

// ---- Options ----

TEST_F(KldXml, OptionListAppliesPairsAndKeepsBadNumbers) {
    struct Case {
        const char *text;
        LONG txtime, rxtimeout;
    } times[] = {
        {"TxTime=20000", 20000, 23000},
        {"TxTime=2000", 2000, 15000},
        {"RxTime=9000;TxTime=8000", 8000, 11000},
        {"TxTime=8000;RxTime=9000", 8000, 9000},
        {"TxTime=abc", 5000, 15000},
        {"RxTime=-5", 5000, 15000},
        {"RxTime=0;TxTime=", 5000, 15000},
        {" txtime= 6000 ;rxtime=99999999999", 6000, 15000},
        {"txtime =6000", 5000, 15000}, // the name ends at "="
    };
    for (const Case &c : times) {
        KLDXML_OPTIONS o;
        kldxml_options_apply(&o, c.text);
        EXPECT_EQ(o.txtime, c.txtime) << c.text;
        EXPECT_EQ(o.rxtimeout, c.rxtimeout) << c.text;
    }
    KLDXML_OPTIONS o;
    kldxml_options_apply(&o, "text=yes");
    EXPECT_EQ(o.text_dynamic, K2DYN_UNKNOWN);
    EXPECT_EQ(var("_READVAR_K2TXTDYN"), "?");
    kldxml_options_apply(&o, "text=Static;UseKxStyleAddress=on;TxBackground=silent");
    EXPECT_EQ(o.text_dynamic, K2DYN_FALSE);
    EXPECT_TRUE(o.use_kx_style_address);
    EXPECT_EQ(o.tx_background, KXTXB_OFF);
    EXPECT_EQ(var("_READVAR_K2BKGND"), "silent");
    EXPECT_EQ(var("_READVAR_KXADDRESS"), "ON");
    kldxml_options_apply(&o, "TxCompress");
    kldxml_options_apply(&o, "TxCompress;TxBackground=off");
    EXPECT_TRUE(o.tx_compress);
    EXPECT_EQ(o.tx_background, KXTXB_OFF);
    kldxml_options_apply(&o, "TxCompress=maybe");
    EXPECT_EQ(var("_READVAR_KXCOMPRESS"), "?");
    kldxml_options_apply(&o, "TxBackground=off;DeviceWaitTime=1000;StartupTxDelay=5;Bogus=1");
    EXPECT_EQ(o.tx_background, TXKXB_LAYOUT);
    EXPECT_EQ(o.device_wait_delay, 1000);
    EXPECT_EQ(o.tx_startup_delay, 5);
    EXPECT_EQ(var("_READVAR_K2DEVDLY"), "1000");

    KLDXML_OPTIONS p;
    EXPECT_TRUE(kldxml_params_apply(&p, "500,20000,40000"));
    EXPECT_EQ(p.rxtimeout, 15000);
    EXPECT_EQ(p.open_id_wait, 20000);
    EXPECT_EQ(p.txtime, 5000);
    EXPECT_FALSE(kldxml_params_apply(&p, "x"));
}

// ---- Console copy ----

std::string copy(const std::string &text, WORD length = 600) {
    char out[700];
    memset(out, 'q', sizeof out);
    WORD n = kldk2_text_copy(0, out, text.c_str(), length);
    if (n == 0)
        return "<0>";
    EXPECT_EQ(n, strlen(out)) << text;
    return out;
}

std::string framed(const std::string &text) {
    return "AJ(0)AC(2)AJ(1)" + text + "AJ(2)";
}

TEST_F(KldXml, ConsoleCopyTable) {
    const std::string block1 = "AF(16)AC(1)CHR(219)", block2 = "AF(16)AC(2)CHR(219)",
                      block3 = "AF(16)AC(3)CHR(219)";
    struct Case {
        std::string text, want;
    } cases[] = {
        {"AC(7)X", framed("AC(3)X")},
        {"AC(300)X", framed("X")},
        {"AC()AC x", framed("AC()AC x")},
        {"AJ(1)AF(2)AG(3)AT(9)GC(1)SP(4)LIN(3)Alpha", framed("Alpha")},
        {"AJ(1)AC(5)Studio A", framed("AC(1)Studio A")},
        {"CAM 1LIN(16)1=2 2=0", "AJ(0)" + block2 + "AC(2)AJ(1)CAM 1AJ(2)AF(16)AC(0)CHR(219)"},
        {"T LIN(16)1=1 2=2 3=3",
         "AJ(0)" + block1 + "AF(0) " + block3 + "AC(2)AJ(1)T AJ(2)" + block2},
        {"CAM AC(1", framed("CAM AC(1")},
        {"X LIN(16)1=", framed("X ")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(copy(c.text), c.want) << c.text;

    std::string many = "T LIN(16)";
    for (int i = 0; i < 20; i++)
        many += std::to_string(i) + "=1 ";
    std::string got = copy(many);
    size_t blocks = 0;
    for (size_t at = got.find("CHR(219)"); at != std::string::npos;
         at = got.find("CHR(219)", at + 1))
        blocks++;
    EXPECT_EQ(blocks, 16u);

    EXPECT_EQ(copy(std::string(255, 'p')), framed(std::string(255, 'p')));
    EXPECT_TRUE(fresh_reports().empty());
    EXPECT_EQ(copy(std::string(256, 'p')), "<0>");
    EXPECT_EQ(fresh_reports(), std::vector<std::string>{"SOFTWARE kldk2_text_copy dest overflow"});
    EXPECT_EQ(copy("LIN(16)" + std::string(300, ' ')), "<0>");
    EXPECT_EQ(fresh_reports(),
              std::vector<std::string>{"SOFTWARE kldk2_text_copy source overflow"});
    EXPECT_EQ(copy("Alpha", 24), "<0>");
    EXPECT_EQ(copy("Alpha", 25), framed("Alpha"));
}

} // namespace

namespace {

// ---- The messages of one UMD ----

struct Sent {
    std::vector<std::string> transmissions;
    std::vector<bool> waits;
};

Sent umd_send(const KLDXML_UMD &umd, const KLDXML_OPTIONS &o) {
    Sent s;
    kldxml_umd_output(
        &umd, &o,
        [](void *user, const char *buffer, WORD length, BOOL wait) -> BOOL {
            Sent *s = static_cast<Sent *>(user);
            EXPECT_LE(length, KLDXML_TXBUF_SIZE - 1);
            s->transmissions.emplace_back(buffer, length);
            s->waits.push_back(wait != FALSE);
            return TRUE;
        },
        &s);
    return s;
}

TEST_F(KldXml, UmdOutputForms) {
    KLDXML_OPTIONS o;
    KLDXML_UMD umd{"Cam 1", "Camera 1AC(1)", 16, 0xFFFF, nullptr, "\r"};
    Sent s = umd_send(umd, o);
    EXPECT_EQ(s.transmissions, std::vector<std::string>{dyn("1", "Camera 1") + sts("1", "ERROR")});
    EXPECT_EQ(s.waits, std::vector<bool>{true});

    // Without compression: the text waited for, the status not, each pair waited for.
    o.tx_compress = FALSE;
    umd.evaluated = "CamAC(2)LIN(16)5=2:6=9";
    s = umd_send(umd, o);
    ASSERT_EQ(s.transmissions.size(), 4u);
    EXPECT_EQ(s.transmissions[1], sts("1", "OK"));
    EXPECT_EQ(s.waits, (std::vector<bool>{true, false, true, true}));
    o.tx_compress = TRUE;

    // The combined format: one message, sent alone without a wait.
    umd.cmdvar = "12;1";
    umd.evaluated = "CamLIN(16)5=1";
    s = umd_send(umd, o);
    EXPECT_EQ(s.transmissions, std::vector<std::string>{dyn("012", "Cam;NORMAL")});
    EXPECT_EQ(s.waits, std::vector<bool>{false});
    umd.cmdvar = nullptr;

    // Id from serial number: the id, or nothing and the report.
    o.use_alto2 = TRUE;
    o.use_kx_style_address = TRUE;
    umd.evaluated = "XAC(3)";
    umd.device_id = 7;
    s = umd_send(umd, o);
    EXPECT_EQ(s.transmissions, std::vector<std::string>{dyn("007", "X") + sts("007", "WARNING")});
    umd.device_id = 0xFFFF;
    forget_output();
    s = umd_send(umd, o);
    EXPECT_TRUE(s.transmissions.empty());
    EXPECT_EQ(fresh_reports(), std::vector<std::string>{"WARNING KX Device ID is null"});
    o.use_alto2 = FALSE;

    // A name whose number does not fit an address: nothing, and the UMD named.
    umd.umd_name = "UMD 1234";
    s = umd_send(umd, o);
    EXPECT_TRUE(s.transmissions.empty());
    std::vector<std::string> r = fresh_reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(r[0].find("UMD 1234"), std::string::npos) << r[0];

    // Static text names the channel; the text is cut to the device's size.
    o.text_dynamic = K2DYN_FALSE;
    umd.umd_name = "Cam 2";
    umd.evaluated = "Camera Two";
    umd.size = 6;
    s = umd_send(umd, o);
    EXPECT_EQ(s.transmissions,
              std::vector<std::string>{"<setKText>set channelname=\"Cam 2\" level=\"1\" "
                                       "text=\"Camera\"</setKText>\r"});
}

TEST_F(KldXml, UmdOutputNeverPassesTheTransmitBuffer) {
    KLDXML_OPTIONS o;
    std::string text = "CamLIN(16)";
    for (int i = 100; i < 140; i++)
        text += std::to_string(i) + "=1 ";
    // The virtual-GPI pairs are cut to the device's size too: a large device.
    KLDXML_UMD umd{"Cam 1", text.c_str(), 299, 0xFFFF, nullptr, "\r"};
    Sent s = umd_send(umd, o);
    ASSERT_GE(s.transmissions.size(), 2u);
    size_t statuses = 0;
    for (const std::string &t : s.transmissions) {
        EXPECT_LT(t.size(), KLDXML_TXBUF_SIZE);
        EXPECT_EQ(t.back(), '\r');
        for (size_t at = t.find("<setKStatusMessage>"); at != std::string::npos;
             at = t.find("<setKStatusMessage>", at + 1))
            statuses++;
    }
    EXPECT_EQ(statuses, 40u);
}

TEST_F(KldXml, TerminatorVariablePerNode) {
    EXPECT_STREQ(kldxml_msg_term_read("Studio", kldxml_default_term), "\r");
    struct Case {
        const char *value;
        const char *term;
    } cases[] = {{"crlf", "\r\n"}, {"LFCR", "\n\r"}, {"xyz", "\n\r"}, {"CrLf", "\r\n"}};
    const char *term = kldxml_default_term;
    for (const Case &c : cases) {
        set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "KxMsgTerm_Studio", c.value);
        term = kldxml_msg_term_read("Studio", term);
        EXPECT_STREQ(term, c.term) << c.value;
    }
    // The variable's name is cut to 25 characters.
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "KxMsgTerm_AVeryLongNodeNa", "lf");
    EXPECT_STREQ(kldxml_msg_term_read("AVeryLongNodeNameIndeed", "\r"), "\n");
}

} // namespace
