// The serial router readers' receive paths as a router's bytes reach them, each crosspoint
// through the byte handler's receiver, the port task's message handling and router output
// control into the router model: the VD6464's 3-byte messages, one crosspoint each, and the
// Nexus's escaped frames of 15 crosspoints, on a router of 128 outputs whose sources change
// with every message, so that every crosspoint is a change. And the TSL 5.0 UDP switcher
// reader's full table, every index of 1024 in datagrams of 100 packets, as a switcher sends it
// at start and periodically, unchanged from the last, and its burst of one change a datagram.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "cfg/cfgbuf.h"
#include "comm/devsetup.h"
#include "exec/rws.h"
#include "log/debugflags.h"
#include "model_pools.h"
#include "readers/routers/ncp6464.h"
#include "readers/routers/nexus.h"
#include "readers/tsl/tsl5swr.h"
#include "router/router.h"
#include "router/routerio.h"

namespace {

constexpr int OUTPUTS = 128;

void setup_once() {
    static bool done = [] {
        rws_module_init();
        model_pools_init();
        cfgbuf_init();
        comm_init();
        comm_setup();
        my_interface_no = 5;
        debug_flag[1] = TRUE;
        router_init();
        ncp_init();
        nexus_init();
        return true;
    }();
    (void)done;
}

MEMIDX router_with_outputs(const char *name, const char *format) {
    MEMIDX router = NULL_MEMIDX;
    get_router_index(name, &router);
    for (int i = 1; i <= OUTPUTS; i++) {
        char output[16];
        snprintf(output, sizeof output, format, i);
        create_router_output(router, output, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                             NULL_MEMIDX);
    }
    return router;
}

// One crosspoint a message: destination i of audio level 1, its source moving on each round.
void BM_Vd6464Crosspoints(benchmark::State &state) {
    setup_once();
    static MEMIDX router = router_with_outputs("BNE", "%03d[A1]");
    NCP_PORT &p = ncp_port[0];
    ncp_port_clear(&p);
    p.router_index = router;
    unsigned n = 0;
    for (auto _ : state) {
        BYTE m[3] = {0x90, static_cast<BYTE>(n % OUTPUTS), static_cast<BYTE>((n / OUTPUTS) % 2)};
        for (BYTE b : m)
            ncp_rx_byte(&p, b);
        ncp_rx_message_process(&p);
        n++;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("crosspoints");
}

// Fifteen crosspoints a frame, every frame escaped as it came off the line and its CRC checked.
void BM_NexusCrosspointFrames(benchmark::State &state) {
    setup_once();
    static MEMIDX router = router_with_outputs("BNX", "%03d");
    NEXUS_PORT &p = nexus_port_ctrl[0];
    p.output_count = 0;
    for (int i = 1; i <= OUTPUTS; i++) {
        NEXUS_OUTPUT &o = p.outputs[p.output_count++];
        snprintf(o.name, sizeof o.name, "%03d", i);
        o.router = router;
    }
    p.routers[0] = {router, 0};
    p.router_count = 1;
    p._online = TRUE;
    p._task_status = NEXUS_TASK_QUERY;
    unsigned n = 0;
    std::vector<BYTE> wire;
    for (auto _ : state) {
        state.PauseTiming();
        BYTE frame[4 + 60 + 2] = {0x00, 0x28, 0x02, 0x01};
        for (int e = 0; e < 15; e++) {
            unsigned output = 1 + (n * 15 + e) % OUTPUTS;
            BYTE *entry = frame + 4 + e * 4;
            entry[0] = 0;
            entry[1] = static_cast<BYTE>(0xFE + n % 2); // 0xFE or 0xFF: escaped on the line
            entry[2] = 0;
            entry[3] = static_cast<BYTE>(output);
        }
        WORD crc = nexus_crc16(frame, 64);
        frame[64] = static_cast<BYTE>(crc >> 8);
        frame[65] = static_cast<BYTE>(crc);
        wire.clear();
        for (BYTE b : frame) {
            if (b == 0xFF || b == 0xFE) {
                wire.push_back(0xFE);
                wire.push_back(b == 0xFF ? 0x01 : 0x00);
            } else {
                wire.push_back(b);
            }
        }
        wire.push_back(0xFF);
        state.ResumeTiming();
        for (BYTE b : wire)
            nexus_rx_byte(&p, b);
        nexus_frames_process(&p);
        n++;
    }
    state.SetItemsProcessed(state.iterations() * 15);
    state.SetLabel("crosspoints");
}

// A TSL 5.0 packet of one display message.
void tsl5_packet_into(std::vector<BYTE> &out, unsigned index, unsigned control, const char *text) {
    unsigned length = static_cast<unsigned>(strlen(text));
    const unsigned fields[] = {10 + length, 0, 0, index, control, length};
    for (unsigned f : fields) {
        out.push_back(static_cast<BYTE>(f & 0xFF));
        out.push_back(static_cast<BYTE>(f >> 8));
    }
    out.insert(out.end(), text, text + length);
}

// A UDP reader's decoder on a router of its own that has the fifteen tally rows, both made once
// a bench; cleared for each run, as a set-up of the reader's slot clears it.
struct Tsl5Reader {
    MEMIDX router;
    const char *name;
    TSL5SWR_DECODER *decoder;
};

Tsl5Reader tsl5_reader(const char *name) {
    MEMIDX r = NULL_MEMIDX;
    get_router_index(name, &r);
    for (const TSL5SWR_OUTPUT &o : tsl5swr_output_info)
        create_router_output(r, o.name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                             NULL_MEMIDX);
    return {r, name, new TSL5SWR_DECODER};
}

TSL5SWR_DECODER *tsl5_reader_clear(const Tsl5Reader &reader, WORD port) {
    TSL5SWR_DECODER *d = reader.decoder;
    tsl5swr_decoder_clear(d, &tsl5swru_row, port);
    d->router_index = reader.router;
    snprintf(d->router_name, sizeof d->router_name, "%s", reader.name);
    return d;
}

// The whole table of 1024 indexes, every eighth on PGM01, each with its label, told again as
// it stands: the cost the switcher's periodic table puts before a change behind it.
void BM_Tsl5FullTable(benchmark::State &state) {
    setup_once();
    static const Tsl5Reader reader = tsl5_reader("SWT");
    TSL5SWR_DECODER *d = tsl5_reader_clear(reader, 0);
    constexpr unsigned INDEXES = 1024, PER_DATAGRAM = 100;
    std::vector<std::vector<BYTE>> table(1);
    for (unsigned i = 1; i <= INDEXES; i++) {
        char label[16];
        snprintf(label, sizeof label, "C%04u", i);
        tsl5_packet_into(table.back(), i, i % 8 == 1 ? 0x01 : 0x00, label);
        if (i % PER_DATAGRAM == 0 && i < INDEXES)
            table.emplace_back();
    }
    auto feed = [&] {
        for (const std::vector<BYTE> &datagram : table)
            tsl5swr_receive_block(d, datagram.data(), static_cast<WORD>(datagram.size()), TRUE);
    };
    feed(); // the first table makes the inputs and selections
    for (auto _ : state)
        feed();
    state.SetItemsProcessed(state.iterations() * INDEXES);
    state.SetLabel("display messages");
}

// A switcher's burst: one datagram a change, each turning one of 64 indexes over on two tally
// rows while its label stands, as a macro that moves many tallies sends them back to back.
void BM_Tsl5BurstDatagrams(benchmark::State &state) {
    setup_once();
    static const Tsl5Reader reader = tsl5_reader("SWB");
    TSL5SWR_DECODER *d = tsl5_reader_clear(reader, 1);
    constexpr unsigned INDEXES = 64;
    std::vector<BYTE> datagram[2][INDEXES];
    for (unsigned i = 0; i < INDEXES; i++) {
        char label[16];
        snprintf(label, sizeof label, "C%04u", i + 1);
        tsl5_packet_into(datagram[0][i], i + 1, 0x00, label);
        tsl5_packet_into(datagram[1][i], i + 1, 0x01, label);
    }
    for (unsigned i = 0; i < INDEXES; i++) // the inputs and labels made
        tsl5swr_receive_block(d, datagram[0][i].data(), static_cast<WORD>(datagram[0][i].size()),
                              TRUE);
    unsigned n = 0;
    for (auto _ : state) {
        const std::vector<BYTE> &b = datagram[(n / INDEXES + 1) % 2][n % INDEXES];
        tsl5swr_receive_block(d, b.data(), static_cast<WORD>(b.size()), TRUE);
        n++;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("datagrams");
}

} // namespace

BENCHMARK(BM_Tsl5FullTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tsl5BurstDatagrams);
BENCHMARK(BM_Vd6464Crosspoints);
BENCHMARK(BM_NexusCrosspointFrames);
