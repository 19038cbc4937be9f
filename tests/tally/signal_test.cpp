// Signals: the "DS" record run through the record dispatcher (signal, destinations, the source
// router's reference, driver events and the record store), its refusals, the predefined
// sources of "_PREDEF", the removal record, the rebuilt record text, and the router model
// reaching the signals through its hook slots.
#include "tally/signal.h"

#include <algorithm>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "cfg/vocab.h"
#include "hashtbl/hashcfg.h"
#include "router/router_env.h"
#include "router/routerio.h"
#include "router/xpt.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

// The CAM1 program signal: source R1::O1, destinations MV::I1 and MV::I2.
const std::string CAM1 = "CAM1\0"s
                         "1"
                         "002"
                         "R1\0O1\0"s
                         "MV\0I1\0MV\0I2\0"s;

class Signals : public RouterEnv {
protected:
    void SetUp() override {
        // The signal record's size goes to the memory table before the pools are made.
        ASSERT_TRUE(pgm_mem_record_size_register("signal", sizeof(SIGNAL)));
        RouterEnv::SetUp();
        ASSERT_TRUE(cfg_record_index_build());
        // The record store's locks and key index of "DS", as the configuration load makes them.
        rws_init(&cfg_rws, "cfg_rws", 123);
        rws_init(&cfg_hash_rws, "cfg_rws", 124);
        cfg_message_type[MSGTYPE_DS].ht = hash_cfg_setup(cfg_message_type[MSGTYPE_DS].cfg_file);
        ASSERT_NE(cfg_message_type[MSGTYPE_DS].ht, NULL_HASH_HDL);
        ASSERT_TRUE(ZEBM_register(MSGTYPE_DS, _signal_create, signal_message_remove));
        // The fixture's recorders stand in the signal slots: put the real ones back.
        ROUTER_HOOKS hooks = {};
        hooks.signal_source = signal_source;
        hooks.signal_destination_disconnect = signal_destination_disconnect;
        hooks.signal_source_disconnect = signal_source_disconnect;
        hooks.signal_output_delete = signal_output_delete;
        hooks.get_signal_name = signal_hook_name;
        router_hooks_register(&hooks);
        ASSERT_TRUE(signal_init());
    }
    // A "DS" record through the dispatcher, as the buffer task runs it.
    void ds(const std::string &body, WORD source = MSRC_CONSOLE) {
        std::string rec = "DS" + body;
        cfgbuf_message_execute(rec.data(), static_cast<WORD>(rec.size()), source, 128);
    }
    MEMIDX signal(const char *name) {
        MEMIDX index = NULL_MEMIDX;
        return hash_signal_get_index(ht_signal_names, name, &index) ? index : NULL_MEMIDX;
    }
    SIGNAL sig(MEMIDX index) {
        router_lock lock;
        const SIGNAL *s = signal_record(index);
        EXPECT_NE(s, nullptr);
        return s ? *s : SIGNAL{};
    }
    MEMIDX source_of(MEMIDX input) {
        router_lock lock;
        const ROUTER_INPUT *in = router_input_record(input);
        return in ? in->source : NULL_MEMIDX;
    }
    // The references on a list, as "type index".
    std::vector<std::string> refs(QUEUE_START q) {
        std::vector<std::string> found;
        router_lock lock;
        for (WORD pos = q.start; pos != NULL_MEMIDX;) {
            WORD element = NULL_MEMIDX;
            WORD next = queue_forward(&element, pos);
            const ARRAY &a = array_info[atp_reference];
            const REFERENCE *r =
                reinterpret_cast<const REFERENCE *>(static_cast<const BYTE *>(a.memory) +
                                                    static_cast<size_t>(element) * a.element_size);
            found.push_back(std::to_string(r->type) + " " + std::to_string(r->index));
            pos = next;
        }
        return found;
    }
    std::vector<std::string> router_refs(MEMIDX r) {
        QUEUE_START q{};
        {
            router_lock lock;
            q = router_record(r)->reference;
        }
        return refs(q);
    }
    std::vector<WORD> signal_events() {
        std::vector<WORD> codes;
        for (const RouterEvent &e : router_events)
            if (e.event >= SIGEVT_OPEN && e.event <= SIGEVT_CLOSE_ERR)
                codes.push_back(e.event);
        return codes;
    }
    std::vector<std::string> kept(WORD action) {
        std::vector<std::string> bodies;
        for (const StoredRecord &s : stored())
            if (s.mtype == MSGTYPE_DS && s.action == action)
                bodies.push_back(s.body);
        return bodies;
    }
    // Whether the record store's key index holds a live entry under the key of the record
    // body: what a delete request must find.
    bool key_live(const std::string &body) {
        char key[CFG_MESSAGE_BUFFER] = {};
        cfg_message_type[MSGTYPE_DS].msg_name[0](key, sizeof key, body.c_str(), MSRC_CONSOLE);
        RECORD_INFO_TAG info{};
        return hash_cfg_find(cfg_message_type[MSGTYPE_DS].ht, key, 0xFFFF, &info) &&
               info.display != 0xFFFF;
    }
    std::string definition(MEMIDX index) {
        char buffer[400];
        WORD n = build_signal_definition_message(index, buffer, sizeof buffer);
        return std::string(buffer, n);
    }
};

TEST_F(Signals, RecordBuildsProgramSignalStoresItOnceAndEmptySourceRemovesIt) {
    MEMIDX mv = router("MV");
    attach_driver(mv);
    ds(CAM1);

    MEMIDX s = signal("CAM1");
    ASSERT_NE(s, NULL_MEMIDX);
    MEMIDX r1 = NULL_MEMIDX;
    ASSERT_TRUE(find_router_index("R1", &r1));
    MEMIDX o1 = get_router_output_index(r1, "O1", NT_SECONDARY);
    MEMIDX i1 = get_router_input_index(mv, "I1", NT_SECONDARY);
    MEMIDX i2 = get_router_input_index(mv, "I2", NT_SECONDARY);
    ASSERT_NE(o1, NULL_MEMIDX);
    SIGNAL rec = sig(s);
    EXPECT_EQ(rec.type, SIGT_PROGRAM);
    EXPECT_EQ(rec.router, r1);
    EXPECT_EQ(rec.output, o1);
    EXPECT_EQ(source_of(i1), s);
    EXPECT_EQ(source_of(i2), s);
    EXPECT_EQ(signal_source(i1), o1);
    EXPECT_TRUE(router_output_status_required(o1));
    EXPECT_EQ(router_refs(r1), std::vector<std::string>{"1 " + std::to_string(s)});
    EXPECT_EQ(signal_events(), (std::vector<WORD>{13, 14, 14, 16}));
    EXPECT_EQ(kept(CFGMSG_STORE), std::vector<std::string>{CAM1});
    EXPECT_TRUE(key_live(CAM1));
    EXPECT_EQ(definition(s), "DS" + CAM1);
    char name[10];
    EXPECT_EQ(router_hooks.get_signal_name(name, sizeof name, s), 4);
    EXPECT_STREQ(name, "CAM1");

    // The same record rebuilds the signal but is not stored again.
    ds(CAM1);
    s = signal("CAM1");
    ASSERT_NE(s, NULL_MEMIDX);
    EXPECT_EQ(source_of(i1), s);
    EXPECT_EQ(source_of(i2), s);
    EXPECT_EQ(router_refs(r1).size(), 1u);
    EXPECT_EQ(kept(CFGMSG_STORE).size(), 1u);

    // Empty source names: removed, both inputs lose their source, the stored record goes.
    const std::string removal = "CAM1\0"s
                                "1"
                                "000"
                                "\0\0"s;
    ds(removal);
    EXPECT_EQ(signal("CAM1"), NULL_MEMIDX);
    EXPECT_EQ(source_of(i1), NULL_MEMIDX);
    EXPECT_EQ(source_of(i2), NULL_MEMIDX);
    EXPECT_TRUE(router_refs(r1).empty());
    EXPECT_EQ(kept(CFGMSG_DELMSG), std::vector<std::string>{removal});
    EXPECT_FALSE(key_live(CAM1));
    EXPECT_EQ(kept(CFGMSG_STORE).size(), 1u);
}

TEST_F(Signals, RefusedRecordsChangeNothingAndNameTheSignal) {
    const std::string name21(21, 'M');
    const std::string io81(81, 'x');
    struct Case {
        const char *what;
        std::string body;
        bool warns_with_name;
    } cases[] = {
        {"type 3",
         "CAM1\0"s
         "3"
         "001"
         "R1\0O1\0MV\0I1\0"s,
         true},
        {"21-character destination router",
         "CAM1\0"s
         "1"
         "001"
         "R1\0O1\0"s +
             name21 + "\0I1\0"s,
         true},
        {"81-character destination input",
         "CAM1\0"s
         "1"
         "001"
         "R1\0O1\0MV\0"s +
             io81 + "\0"s,
         true},
        {"count past the content",
         "CAM1\0"s
         "1"
         "003"
         "R1\0O1\0MV\0I1\0MV\0I2\0"s,
         true},
        {"count not hexadecimal",
         "CAM1\0"s
         "1"
         "0g1"
         "R1\0O1\0MV\0I1\0"s,
         true},
        {"name without its end", "CAM1"s, false},
        {"41-character signal name",
         std::string(41, 'S') + "\0"s
                                "1"
                                "000"
                                "R1\0O1\0"s,
         false},
        {"predefined short name too long",
         "CAM1\0"s
         "0"
         "000"
         "_PREDEF\0"s +
             io81 + ",Long,A,B,3\0"s,
         true},
        {"21-character source router",
         "CAM1\0"s
         "0"
         "000"s +
             name21 + "\0O1\0"s,
         true},
        {"81-character source output",
         "CAM1\0"s
         "0"
         "000"
         "R1\0"s +
             io81 + "\0"s,
         true},
        {"predefined without a short name",
         "CAM1\0"s
         "0"
         "000"
         "_PREDEF\0"s
         ",Long,A,B,3\0"s,
         true},
        {"predefined priority too long",
         "CAM1\0"s
         "0"
         "000"
         "_PREDEF\0"s
         "CAM1,Long,A,B,0000000000000003\0"s,
         true},
        {"predefined priority beyond two hex digits",
         "CAM1\0"s
         "0"
         "000"
         "_PREDEF\0"s
         "CAM1,Long,A,B,256\0"s,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = reports().size();
        WORD length = 0;
        EXPECT_FALSE(record(_signal_create, c.body, MSRC_CONSOLE, &length));
        ds(c.body);
        EXPECT_EQ(signal("CAM1"), NULL_MEMIDX);
        EXPECT_EQ(array_used(atp_signal), 0);
        MEMIDX r = NULL_MEMIDX;
        EXPECT_FALSE(find_router_index("R1", &r));
        EXPECT_TRUE(stored().empty());
        std::vector<std::string> warnings = reports();
        warnings.erase(warnings.begin(), warnings.begin() + static_cast<long>(before));
        EXPECT_FALSE(warnings.empty());
        // Warnings only (the dispatcher adds its own debug line).
        for (const std::string &w : warnings)
            EXPECT_TRUE(w.rfind("WARNING", 0) == 0 || w.rfind("DEBUG", 0) == 0) << w;
        if (c.warns_with_name) {
            EXPECT_NE(std::find_if(warnings.begin(), warnings.end(),
                                   [](const std::string &w) {
                                       return w.rfind("WARNING Record: refused, ", 0) == 0;
                                   }),
                      warnings.end());
        }
    }
    // None of them touches a signal that exists.
    ds(CAM1);
    MEMIDX s = signal("CAM1");
    ASSERT_NE(s, NULL_MEMIDX);
    for (const Case &c : cases)
        ds(c.body);
    EXPECT_EQ(signal("CAM1"), s);
    EXPECT_EQ(definition(s), "DS" + CAM1);
    EXPECT_EQ(kept(CFGMSG_STORE), std::vector<std::string>{CAM1});

    // The destination router alone is reported, once per record, by the signal's name.
    size_t before = reports().size();
    ds("CAM1\0"s
       "1"
       "001"
       "R1\0O1\0"s +
       name21 + "\0I1\0"s);
    std::vector<std::string> all = reports(), warnings;
    for (size_t i = before; i < all.size(); i++)
        if (all[i].rfind("DEBUG", 0) != 0)
            warnings.push_back(all[i]);
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "WARNING DS record \"CAM1\": refused, a destination's router name is "
                            "longer than 20 or its input name longer than 80 characters"});
}

TEST_F(Signals, NamesAtTheirLimitsAreKeptWhole) {
    const std::string name20(20, 'M');
    const std::string io80(80, 'i');
    ds("CAM1\0"s
       "0"
       "001"
       "R1\0O1\0"s +
       name20 + "\0"s + io80 + "\0"s);
    MEMIDX s = signal("CAM1");
    ASSERT_NE(s, NULL_MEMIDX);
    MEMIDX m = NULL_MEMIDX;
    ASSERT_TRUE(find_router_index(name20.c_str(), &m));
    MEMIDX in = get_router_input_index(m, io80.c_str(), NT_SECONDARY);
    ASSERT_NE(in, NULL_MEMIDX);
    EXPECT_EQ(source_of(in), s);
    EXPECT_EQ(kept(CFGMSG_STORE).size(), 1u);
}

TEST_F(Signals, OnlyTheLastDestinationDecidesAndAFailedRecordIsNotStored) {
    MEMIDX mv = router("MV");
    attach_driver(mv);
    // The first destination cannot be made: reported, skipped; the signal keeps the second.
    const std::string first_bad = "CAM1\0"s
                                  "0"
                                  "002"
                                  "R1\0O1\0"s
                                  "\0I1\0MV\0I2\0"s;
    ds(first_bad);
    MEMIDX s = signal("CAM1");
    ASSERT_NE(s, NULL_MEMIDX);
    MEMIDX i2 = get_router_input_index(mv, "I2", NT_SECONDARY);
    EXPECT_EQ(source_of(i2), s);
    EXPECT_EQ(kept(CFGMSG_STORE), std::vector<std::string>{first_bad});
    EXPECT_TRUE(key_live(first_bad));

    // The last one cannot be made: the signal goes, the drivers hear of the failure, and the
    // stored record goes too, so that a restart does not bring back what no longer runs.
    router_events.clear();
    const std::string last_bad = "CAM1\0"s
                                 "0"
                                 "002"
                                 "R1\0O1\0"s
                                 "MV\0I1\0\0I2\0"s;
    ds(last_bad);
    EXPECT_EQ(signal("CAM1"), NULL_MEMIDX);
    MEMIDX i1 = get_router_input_index(mv, "I1", NT_SECONDARY);
    EXPECT_EQ(source_of(i1), NULL_MEMIDX);
    EXPECT_EQ(source_of(i2), NULL_MEMIDX);
    EXPECT_EQ(signal_events(), (std::vector<WORD>{13, 14, 17}));
    EXPECT_EQ(kept(CFGMSG_STORE), std::vector<std::string>{first_bad});
    EXPECT_EQ(kept(CFGMSG_DELMSG), std::vector<std::string>{last_bad});
    EXPECT_FALSE(key_live(first_bad));
    // A record read from the files never changes them, failed or not.
    ds(last_bad, MSRC_FILE);
    EXPECT_EQ(kept(CFGMSG_DELMSG).size(), 1u);
}

TEST_F(Signals, RecordsFromInternalSourcesAreBuiltButNotStored) {
    for (WORD source : {WORD(MSRC_INTERNAL), WORD(MSRC_EXTERNAL), WORD(MSRC_GCF)}) {
        ds(CAM1, source);
        EXPECT_NE(signal("CAM1"), NULL_MEMIDX) << source;
    }
    EXPECT_TRUE(kept(CFGMSG_STORE).empty());
    // Without "message process" a record is accepted and does nothing.
    debug_flag[1] = FALSE;
    WORD length = 0;
    EXPECT_TRUE(record(_signal_create,
                       "CAM9\0"s
                       "1"
                       "000"
                       "R9\0O9\0"s,
                       MSRC_CONSOLE, &length));
    EXPECT_EQ(length, 15);
    EXPECT_EQ(signal("CAM9"), NULL_MEMIDX);
}

TEST_F(Signals, PredefinedSourceMakesRoutesAndNamesItsOwnInput) {
    ds("CAM1\0"s
       "0"
       "000"
       "_PREDEF\0"s
       "CAM1,Camera One,A,B,3\0"s);
    MEMIDX s = signal("CAM1");
    ASSERT_NE(s, NULL_MEMIDX);
    MEMIDX pre = NULL_MEMIDX;
    ASSERT_TRUE(find_router_index("_PREDEF", &pre));
    MEMIDX out = get_router_output_index(pre, "CAM1", NT_SECONDARY);
    MEMIDX in = get_router_input_index(pre, "CAM1", NT_SECONDARY);
    ASSERT_NE(out, NULL_MEMIDX);
    ASSERT_NE(in, NULL_MEMIDX);
    EXPECT_TRUE(router_xpt_selected(out, in));
    EXPECT_EQ(sig(s).output, out);
    EXPECT_EQ(sig(s).router, pre);
    router_lock lock;
    const ROUTER_INPUT *rec = router_input_record(in);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->priority, 3);
    EXPECT_STREQ(rec->short_name, "CAM1");
    EXPECT_STREQ(rec->long_name, "Camera One");
}

TEST_F(Signals, PredefinedSourceWithLongestLegalFieldsIsNamedWhole) {
    const std::string shortname(80, 's'), longname(80, 'L');
    ds("CAM1\0"s
       "0"
       "000"
       "_PREDEF\0"s +
       shortname + "," + longname + ",A,B,255\0"s);
    MEMIDX pre = NULL_MEMIDX;
    ASSERT_TRUE(find_router_index("_PREDEF", &pre));
    MEMIDX in = get_router_input_index(pre, shortname.c_str(), NT_SECONDARY);
    ASSERT_NE(in, NULL_MEMIDX);
    router_lock lock;
    const ROUTER_INPUT *rec = router_input_record(in);
    EXPECT_EQ(rec->priority, 255);
    EXPECT_EQ(std::string(rec->long_name), longname);
}

TEST_F(Signals, DefinitionTextOfSignalsWithoutARecordForm) {
    // Off air, no destinations.
    ds("CAM2\0"s
       "0"
       "000"
       "R1\0O1\0"s);
    MEMIDX s = signal("CAM2");
    ASSERT_NE(s, NULL_MEMIDX);
    EXPECT_EQ(definition(s), "DS");
    // Made by a connection: no record type, so "DS" alone.
    MEMIDX r = router("R5"), o = output(r, "O5"), m = router("M5"), i = input(m, "I5");
    signal_connect_by_index("NET1", r, o, i);
    MEMIDX n = signal("NET1");
    ASSERT_NE(n, NULL_MEMIDX);
    EXPECT_EQ(source_of(i), n);
    EXPECT_EQ(definition(n), "DS");
    // A definition that does not fit is not written in part.
    ds(CAM1);
    char small[12];
    EXPECT_EQ(build_signal_definition_message(signal("CAM1"), small, sizeof small), 0);
}

TEST_F(Signals, RouterModelDropsDestinationsThroughItsSlots) {
    MEMIDX mv = router("MV");
    ds(CAM1);
    MEMIDX s = signal("CAM1");
    MEMIDX i1 = get_router_input_index(mv, "I1", NT_SECONDARY);
    router_input_destroy(mv, i1);
    EXPECT_EQ(definition(s), "DS"
                             "CAM1\0"s
                             "1"
                             "001"
                             "R1\0O1\0"s
                             "MV\0I2\0"s);
    // The source router goes: the signal loses its source and writes no definition.
    MEMIDX r1 = NULL_MEMIDX;
    ASSERT_TRUE(find_router_index("R1", &r1));
    router_destroy(r1);
    EXPECT_EQ(sig(s).router, NULL_MEMIDX);
    EXPECT_EQ(sig(s).output, NULL_MEMIDX);
    EXPECT_EQ(definition(s), "DS");
}

TEST_F(Signals, RemovalRecordIsWrittenOrExecuted) {
    char buffer[60];
    memset(buffer, 'x', sizeof buffer);
    signal_message_remove("CAM1", buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, 13), "CAM1\0"s
                                       "0"
                                       "000"
                                       "\0\0\0\0"s);

    ds(CAM1);
    MEMIDX mv = NULL_MEMIDX;
    ASSERT_TRUE(find_router_index("MV", &mv));
    MEMIDX i1 = get_router_input_index(mv, "I1", NT_SECONDARY);
    signal_message_remove("CAM1", nullptr, 0);
    EXPECT_EQ(signal("CAM1"), NULL_MEMIDX);
    EXPECT_EQ(source_of(i1), NULL_MEMIDX);
}

TEST_F(Signals, ConnectionsCreateMissingInputsAndMoveInputsBetweenSignals) {
    MEMIDX r = router("R1"), o = output(r, "O1"), m = router("MV");
    signal_connect("A", "R1", "O1", NT_SECONDARY, "MV", "NEW", NT_SECONDARY);
    MEMIDX a = signal("A");
    MEMIDX in = get_router_input_index(m, "NEW", NT_SECONDARY);
    ASSERT_NE(a, NULL_MEMIDX);
    ASSERT_NE(in, NULL_MEMIDX);
    EXPECT_EQ(source_of(in), a);
    EXPECT_EQ(signal_source(in), o);
    // Another signal takes the input over: the first one's reference to it goes.
    signal_connect("B", "R1", "O1", NT_SECONDARY, "MV", "NEW", NT_SECONDARY);
    MEMIDX b = signal("B");
    EXPECT_EQ(source_of(in), b);
    EXPECT_TRUE(refs(sig(a).reference).empty());
    // Disconnecting the old signal leaves the new source alone.
    signal_disconnect("A", nullptr, nullptr, NT_SECONDARY);
    EXPECT_EQ(source_of(in), b);
    signal_disconnect("B", "MV", "NEW", NT_SECONDARY);
    EXPECT_EQ(source_of(in), NULL_MEMIDX);
    EXPECT_EQ(sig(b).output, NULL_MEMIDX);
    EXPECT_NE(signal("B"), NULL_MEMIDX); // connections never remove signals
    EXPECT_EQ(signal_flag_update("B", SGF_REMOTE_UPDATE, SGF_REMOTE_UPDATE), 0u);
    EXPECT_EQ(signal_flag_update("B", 0, 0), SGF_REMOTE_UPDATE);
}

} // namespace

namespace {

TEST_F(Signals, ConnectTwoDefinesTheSourceAndAddsInputsOneByOne) {
    MEMIDX r = router("SW"), m = router("MV");
    MEMIDX s = NULL_MEMIDX, sr = NULL_MEMIDX, o = NULL_MEMIDX;
    // With a name: the signal loses its destinations, its source output is made on demand.
    signal_connect2("PGM", "SW", "ME1", "MV", "A", TRUE, &s, &sr, &o);
    ASSERT_EQ(s, signal("PGM"));
    EXPECT_EQ(sr, r);
    EXPECT_EQ(o, get_router_output_index(r, "ME1", NT_SECONDARY));
    MEMIDX a = get_router_input_index(m, "A", NT_SECONDARY);
    EXPECT_EQ(source_of(a), s);
    // Without a name only the destination part runs, with the signal already found.
    signal_connect2(nullptr, nullptr, nullptr, "MV", "B", TRUE, &s, &sr, &o);
    MEMIDX b = get_router_input_index(m, "B", NT_SECONDARY);
    EXPECT_EQ(source_of(b), s);
    EXPECT_EQ(refs(sig(s).reference).size(), 2u);
    // Named again: the old destinations go before the new one is added.
    signal_connect2("PGM", "SW", "ME1", "MV", "C", TRUE, &s, &sr, &o);
    EXPECT_EQ(source_of(a), NULL_MEMIDX);
    EXPECT_EQ(source_of(b), NULL_MEMIDX);
    EXPECT_EQ(refs(sig(s).reference).size(), 1u);
    // An unknown source router stops before any destination is made.
    signal_connect2("PGM", "NOPE", "ME1", "MV", "D", TRUE, &s, &sr, &o);
    EXPECT_EQ(get_router_input_index(m, "D", NT_SECONDARY), NULL_MEMIDX);
    EXPECT_TRUE(refs(sig(s).reference).empty());
}

} // namespace
