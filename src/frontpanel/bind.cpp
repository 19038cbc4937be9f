// Binds the front panel into the slots of the lower layers, one slot at a time.
#include "frontpanel/bind.h"

#include "comm/tcpip.h"
#include "core/comled.h"
#include "frontpanel/uipevent.h"
#include "router/router.h"
#include "statdev/record.h"

namespace {

BOOL tcpip_event(WORD event, int line, int count, const DWORD *values) {
    if (count < 0 || count > MAX_DATA_EVENT_PARAM)
        return FALSE;
    return uip_data_event_values(0, event, line, nullptr, nullptr, static_cast<WORD>(count),
                                 values);
}

} // namespace

void frontpanel_bind() {
    // Every holder of the data event slot reaches the one queue.
    COMLED_HOOKS comled = {};
    comled.uip_data_event = uip_data_event_slot;
    comled_hooks_register(&comled);
    tcpip_uip_data_event_hook = uip_data_event_slot;
    tcpip_uip_event_hook = tcpip_event;
    STATDEV_RECORD_HOOKS statdev = {};
    statdev.uip_data_event = uip_data_event_slot;
    statdev_record_hooks_register(&statdev);
    ROUTER_HOOKS router = {};
    router.uip_data_event = uip_data_event_slot;
    router_hooks_register(&router);
}
