// The link task of each front-panel link port: what to send next from a word of request bits,
// one record at a time, answers awaited and repeated, received frames handed to the port's
// message handler, loss of contact, the loader runs, the grace period and the periodic
// refresh; and the setters through which the rest of the unit asks for a record.
#pragma once

#include <atomic>
#include <cstdint>

#include "frontpanel/uiplink.h"
#include "port/wintypes.h"

enum UIP_TASK_STATE : WORD {
    TSK_NOT_READY = 0,
    TSK_IDLE,
    TSK_PO_STS,
    TSK_GPIO_STS,
    TSK_ZEB_STS,
    TSK_NIC_STS,
    TSK_NET_STS,
    TSK_DOL_STS,
    TSK_DOLC_STS,
    TSK_ZEBPS_STS,
    TSK_ZEBMFR_STS,
    TSK_ZEBCPU_STS,
    TSK_REQ_VER,
    TSK_DEV_DEF,
    TSK_DEV_STS,
    TSK_DEV_DET,
    TSK_PNL_RST,
    TSK_PNL_RB,
    TSK_WAIT_FOR_RESPONSE,
    TSK_WAIT_FOR_ACK,
};
const char *uip_task_state_name(WORD state);

// Request bits.
constexpr DWORD TXQ_PO_STS = 0x0001;
constexpr DWORD TXQ_GPIO_STS = 0x0002;
constexpr DWORD TXQ_ZEB_STS = 0x0004;
constexpr DWORD TXQ_NIC_STS = 0x0008;
constexpr DWORD TXQ_NET_STS = 0x0010;
constexpr DWORD TXQ_DOL_STS = 0x0020;
constexpr DWORD TXQ_DOLC_STS = 0x0040;
constexpr DWORD TXQ_DEV_DEF = 0x0080;
constexpr DWORD TXQ_DEV_STS = 0x0100;
constexpr DWORD TXQ_DEV_DET = 0x0200;
constexpr DWORD TXQ_PNL_RST = 0x0400;
constexpr DWORD TXQ_PNL_RB = 0x0800;
constexpr DWORD TXQ_ZEBPS_STS = 0x1000;
constexpr DWORD TXQ_ZEBMFR_STS = 0x2000;
constexpr DWORD TXQ_ZEBCPU_STS = 0x4000;
constexpr DWORD TXQ_REQ_VER = 0x8000;

// Timers (ms).
constexpr int32_t UIP_TASK_PEND_TIMEOUT = 250;
constexpr int32_t UIP_ANSWER_TICK = 800;
constexpr int32_t UIP_RX_TIMEOUT_START = 10000;
constexpr int32_t UIP_RX_TIMEOUT = 30000;
constexpr int32_t UIP_DEVICE_CYCLE = 20000;
constexpr int32_t ACO_DEVICE_CYCLE = 10000;
constexpr int32_t UIP_VERSION_CYCLE = 60000;
constexpr int32_t UIP_SENSOR_CYCLE = 2000;
constexpr int32_t UIP_FANCONTROL_CYCLE = 3660000;

// The port's events, which uip_task_pend answers by priority.
enum UIP_TASK_EVENT : DWORD {
    UIPEV_TX_REQ = 0x01,
    UIPEV_TX_ACK = 0x02,
    UIPEV_TX_NAK = 0x04,
    UIPEV_RX_MSG = 0x08,
    UIPEV_RX_HBT = 0x10,
    UIPEV_TIMER = 0x20,
    UIPEV_UIP_CHANGE = 0x40,
};
void uip_task_signal(WORD port_no, UIP_TASK_EVENT event);
// Waits for the port's next event (slices of task_time ms) and answers it, by priority when
// several are set: transmit request, message, ACK, NAK, heartbeat, timer beat, network change.
UIP_TASK_EVENT uip_task_pend(WORD port_no, int32_t task_time);

// Start-up: the tables, the link state and the events; then the tasks of the ports that are
// not off (serial ports enabled).
void uip_init();
void uip_start();
BOOL uip_setup(WORD port_no);
// Ends both link tasks and the timer task (tests).
void uip_stop();
// Re-initialises the port: both state machines idle, rings emptied, the cycles due at the next
// beat, the first records requested; the data events waiting stay queued.
void uip_clear(WORD port_no);

// Request setters: each sets its bits and wakes the task; none waits.
void uip_set_request(WORD port_no, DWORD bits);
void uip_set_device_event(WORD port_no);
void uip_set_version_request(WORD port_no);
void uip_set_zeb_cpu_event(WORD port_no);
void uip_set_zeb_cpufc_event(WORD port_no);
void uip_set_deviceonline_event(WORD port_no);
void uip_set_deviceonlinecount_event(WORD port_no, WORD count, WORD nic);
void uip_set_panel_override_update(WORD port_no, WORD status_mask, WORD status, DWORD timeout,
                                   const char *message);
void uip_set_watchdog_update(WORD port_no, int32_t timeout);
void uip_button_change(int button, int rotary);
void uip_set_ports_close(WORD port_no, WORD reason);
void aco_set_command(int port_no, int command);
void uipmain_force_firmware_update();
void uipmain_start_screen_capture();
void uip_glbnet_update();
void uip_set_gpio_update(WORD port_no, WORD lport, WORD dport, WORD output, WORD state,
                         BOOL isoutput);

BOOL get_comm_status(WORD port_no);
// The port's link lost contact (its loss reported) and has not heard its device since.
BOOL uip_contact_lost(WORD port_no);
const char *get_firmware_version_text(WORD port_no);
const char *get_bl_firmware_version_text(WORD port_no);
void uip_main_gpi_check(WORD port_no);

// The grace period after a changeover: period device cycles, ended early by a cycle in which
// every reported device was fine.
void set_grace_period(WORD port_no, WORD period);
BOOL is_grace_period(WORD port_no);
void add_grace_fault(WORD port_no, BOOL fault);

// How often the unit network said its node lists changed (a diagnostic counter).
extern std::atomic<DWORD> uip_glbnet_updates;
// Set when the inter-unit node lists changed; the device list sends the node record.
extern std::atomic<BOOL> gblnet_change;
// The next panel reset record is a screen capture.
extern std::atomic<BOOL> uip_screen_capture;
// The closing reason (2 and above: the ports close for a restart or change).
extern std::atomic<WORD> zeb_ports_closing;
// Changeover unit command bits, sent with the changeover port's unit record.
extern std::atomic<WORD> zeb_aco_command;
// The power supply's manufacturing information, three rows.
extern char zeb_ps_mfr_info[3][9];

// The online set-up devices the unit network's search finds, two per unit ID (one per network
// card); an entry with mac 0 is empty, and entries are kept packed from the start.
struct DEVICEONLINE_LIST {
    uint64_t mac; // the six MAC bytes, the first in bits 40-47
    WORD nic;     // the network interface that found it
    DWORD ip, subnet, gateway;
    int serial;
    WORD id; // unit ID, 56 for none
    WORD io; // I/O count
    char product[16];
};
constexpr int DEVICEONLINE_LIST_SIZE = 224;
extern DEVICEONLINE_LIST deviceonline_list[DEVICEONLINE_LIST_SIZE];
// How often the search reported to the front panel (the last count and card kept).
struct uip_deviceonline_record {
    std::atomic<int> list_events{0};
    std::atomic<int> count_events{0};
    std::atomic<int> last_count{-1};
    std::atomic<int> last_nic{-1};
};
extern uip_deviceonline_record uip_deviceonline_events;
