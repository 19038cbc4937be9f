// The alarm bus reader's receive side as the bus brings it: the byte handler's frames (start,
// escapes, addresses with and without lines, the prefixes, fixed and open lengths, the CRC,
// aborts, strays and a full ring), the transmit side the polls start, and every published
// application frame walked through the reply handlers into the model of controller CAM1. The
// first byte picks how often the transmitter is stepped and whether CAM1 has its address. Each
// input starts from idle link state and an unconfigured CAM1.
#include <cstring>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "readers/zeb/qralma/qralma.h"

namespace {

struct Bus {
    QRALMA_COMCTRL *p;
    WORD cam1;
};

Bus bus_make() {
    qralma_init();
    QRALMA_COMCTRL *p = &qralma_comctrl[0];
    p->in_use = TRUE;
    p->logical_port = 0xFFFF; // answers go to no port
    p->router_index = NULL_MEMIDX;
    EnterCriticalSection(&p->link_cs);
    rws_lockw(&qralma_model_rws);
    p->local_device_index = qralma_device_setup(p, "ALMU");
    WORD cam1 = qralma_device_setup(p, "CAM1");
    rws_unlockw(&qralma_model_rws);
    LeaveCriticalSection(&p->link_cs);
    if (p->local_device_index >= MAXDEVICE || cam1 >= MAXDEVICE)
        abort();
    return {p, cam1};
}

} // namespace

int fuzz_alarm_link(const uint8_t *data, size_t size) {
    static Bus bus = [] {
        zeb_fuzz::start_unit();
        return bus_make();
    }();
    QRALMA_COMCTRL *p = bus.p;
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    size_t every = seed & 0x0F;
    zeb_fuzz::input_begin();
    EnterCriticalSection(&p->link_cs);
    qralma_tx_reset(p);
    p->_rx_get = p->_rx_put1 = p->_rx_put2 = p->_rx_old_put = 0;
    p->_rx_state = ALM_RXS_IDLE;
    p->_rx_discard = p->_rx_skip_eot = FALSE;
    p->_rx_mask = 0;
    p->mst_addr = {ALM_NULL_LINE, 1};
    qralma_devctrl[p->local_device_index].addr = {130, 5};
    qralma_devctrl[bus.cam1].addr =
        (seed & 0x10) ? ADDRESS{ALM_NULL_LINE, ALM_NULL_ADDR} : ADDRESS{131, 7};
    for (size_t i = 0; in.size; i++) {
        qralma_rx_byte(p, in.byte(), FALSE);
        if (every && i % every == 0)
            qralma_tx_ready(p);
        qralma_rx_process(p);
    }
    qralma_rx_process(p);
    rws_lockw(&qralma_model_rws);
    qralma_device_reset(bus.cam1);
    p->change_count = 0;
    qralma_devctrl[bus.cam1].on_change_list = FALSE;
    rws_unlockw(&qralma_model_rws);
    LeaveCriticalSection(&p->link_cs);
    zeb_fuzz::input_end();
    return 0;
}
