// Binds the comm subsystem into the slots of the lower layers, one slot at a time.
#include "comm/bind.h"

#include "cfg/cfgbuf.h"
#include "cfg/vocab.h"
#include "comm/commvar.h"
#include "comm/dbgport.h"
#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/asyncled.h"
#include "core/comled.h"
#include "core/kbdcmd.h"
#include "core/leds.h"
#include "core/readback.h"
#include "core/supervisor.h"
#include "core/zebarg.h"
#include "log/crash.h"
#include "log/rmtlog.h"
#include "var/named.h"
#include "var/sysvar.h"

namespace {

void variable_set(const char *name, const char *text) {
    glbvar_printf(name, "%s", text);
}

// The remote logger's TCP layer, its port and the address it reports.
void rmtlog_tcp_bind() {
    rmtlog_tcp_hooks.install = [](const char *address, void (*callback)(WORD, WORD), WORD *socket) {
        return static_cast<int>(TCPIPInstall4(0, address, callback, 0, SERVER_MODE, socket, 0));
    };
    rmtlog_tcp_hooks.send = [](WORD socket, const BYTE *data, WORD *length, WORD timeout) {
        return static_cast<int>(TCPIPSendBuffer(socket, data, length, timeout));
    };
    rmtlog_tcp_hooks.uninstall = [](WORD socket) { TCPIPUninstall(socket); };
    rmtlog_tcp_hooks.local_port = TCPIPgetHostPort;
    rmtlog_tcp_hooks.address = TCPIPgetIPaddr;
}

} // namespace

void comm_bind() {
    // New network settings are saved on the buffer task's quiet pass, which restarts the unit
    // when they ask for it.
    cfgbuf_hooks.network_info_save = comtcpip_local_network_info_save;
    cfgbuf_hooks.network_info_save2 = comtcpip_local_network_info_save2;
    supervisor_services.comm_device_remove = __comm_device_remove;
    supervisor_services.comm_change_IP_address_execute = comm_change_IP_address_execute;
    supervisor_services.serial_fatal_error = &serial_fatal_error;
    // The device-model queries, the port LEDs, the arguments file's device commands, the
    // variables and record types the ports own.
    comm_devmodel_queries_register();
    comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
    comm_arguments_register(&zebarg_commands);
    comm_variables_register(sysvar_handler_register);
    comm_record_handlers_register(ZEBM_register);
    COMM_VAR_HOOKS var_hooks = {};
    var_hooks.glbvar_set = variable_set;
    var_hooks.AsyncPortFormat = AsyncPortFormat;
    comm_var_hooks_register(&var_hooks);
    // The debug-port device on port 13, before the records load.
    cfgbuf_step_register("comm_device_setup", [] {
        comm_device_setup(my_interface_no, 13, 0, 0, 0, 0, RM_DEBUGPORT, 0xFFFF, "", 0, TRUE);
    });
    cfgbuf_step_register("comm_post_cfg_init", comm_post_cfg_init);
    led_write_hook = comasync_led_state_write;
    COMM_PORT_HOOKS serial_port_hooks = {};
    serial_port_hooks.led_write = comasync_led_state_write;
    serial_port_hooks.AsyncAssignVirtual = AsyncAssignVirtual;
    comm_port_hooks_register(&serial_port_hooks);
    // The diagnostics: the remote logger's transport, the crash snapshot's port names, the
    // address read-back, the debug port and the keyboard's TCP/IP dumps.
    rmtlog_tcp_bind();
    crash_hooks.serial_port_name = get_comm_port_name;
    readback_hooks.interface_no = [] { return my_interface_no; };
    readback_hooks.local_ip = [] { return comtcpip_local_network_info_read(0, NETINFO_IPADDRESS); };
    dbgport_register();
    kbd_commands.comtcpip_dump = comtcpip_dump;
    kbd_commands.comtcpip_get_local_IP = comtcpip_get_local_IP;
}
