// Front-panel data events: calls of uip_data_event per second from 8 threads with the panel
// absent (nothing takes the events: the queue stays bounded by its limits and never blocks a
// reporter), and the time from a NEW_SOCKET event to the device-list record it makes.
#include <benchmark/benchmark.h>

#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "exec/task.h"
#include "frontpanel/uipevent.h"
#include "frontpanel/uipexec.h"
#include "frontpanel/uipports.h"
#include "frontpanel/uiprec.h"
#include "frontpanel/uiptask.h"
#include "memory/pgmmem.h"
#include "net/global/gblnodes.h"
#include "support/runtime.h"

namespace {

void DataEventsFromEightThreads(benchmark::State &state) {
    static bool ready = [] {
        zeb_test::start_runtime();
        return true;
    }();
    (void)ready;
    DWORD socket = static_cast<DWORD>(state.thread_index());
    for (auto _ : state)
        benchmark::DoNotOptimize(uip_data_event(0, UIPDEVT_IPRX, __LINE__, nullptr, nullptr, 3,
                                                DWORD{0}, socket, DWORD{8000}));
    state.counters["queued"] = uip_data_event_queue_length(0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DataEventsFromEightThreads)->Threads(8)->UseRealTime();

// A registered router's socket connects: the event is executed and its entry's record built,
// as the link task does for one event and the next device-list request.
void NewSocketToDeviceRecord(benchmark::State &state) {
    static WORD model = [] {
        zeb_test::start_runtime();
        exec_init1();
        pgm_memory_init();
        comm_init();
        comm_setup();
        gblnet_init();
        WORD found = UIP_NO_MODEL;
        for (WORD m = 0; m < UIP_NO_MODEL && found == UIP_NO_MODEL; m++)
            if (comm_device_type_router(m) && comm_hardware_tcpip(m) &&
                comm_device_iptype(m) == COMHDL_COMTCPIP)
                found = m;
        return found;
    }();
    uip_data_event_init();
    const DWORD reg[5] = {model, NULL_DEVIDX, 0x7F000002, 0, 10014};
    uip_data_event_execute1(0, UIPDEVT_NEW_IPPORT, 0, "RTR", "", 5, reg);
    DWORD socket = 0;
    for (auto _ : state) {
        const DWORD up[4] = {0, socket, 0x7F000002, 10014};
        const DWORD down[4] = {0, socket, 0x7F000002, 10014};
        uip_data_event_values(0, UIPDEVT_NEW_SOCKET, 0, nullptr, nullptr, 4, up);
        uip_data_event_retrieve(0, nullptr);
        benchmark::DoNotOptimize(uip_device_update(0, -1, -1, -1));
        uip_link_clear(0);
        state.PauseTiming();
        uip_data_event_execute1(0, UIPDEVT_DEL_SOCKET, 0, "", "", 4, down);
        socket = (socket + 1) % 500;
        state.ResumeTiming();
    }
}
BENCHMARK(NewSocketToDeviceRecord);

} // namespace
