// Binds the comm subsystem into the slots of the lower layers, one slot at a time.
#include "comm/bind.h"

#include "cfg/cfgbuf.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "comm/serial/async.h"
#include "core/supervisor.h"

void comm_bind() {
    // New network settings are saved on the buffer task's quiet pass, which restarts the unit
    // when they ask for it.
    cfgbuf_hooks.network_info_save = comtcpip_local_network_info_save;
    cfgbuf_hooks.network_info_save2 = comtcpip_local_network_info_save2;
    supervisor_services.comm_device_remove = __comm_device_remove;
    supervisor_services.comm_change_IP_address_execute = comm_change_IP_address_execute;
    supervisor_services.serial_fatal_error = &serial_fatal_error;
}
