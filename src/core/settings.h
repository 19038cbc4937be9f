// Start-up settings that the arguments files write for subsystems not built yet: plain words,
// written by the main thread before their owners start (or by a "VC" record later) and read
// without locks. Each owner takes its settings over when it is built.
#pragma once

#include <cstddef>
#include <cstdint>

#include "port/wintypes.h"

// Settings whose owners now keep them: the task check's (exec), the debug ring's, the remote
// logger's and the restart log's (log).
#include "exec/taskcheck.h"
#include "log/crash.h"
#include "log/debugflags.h"
#include "log/rmtlog.h"

extern BOOL exp_auto_variable_enable;        // expression names beginning "!"
extern BOOL cfgbuf_filecheck_enabled;        // configuration file check
extern BOOL waqnet_gpi_update_enable;        // GPI input reports to the TCP console
extern BOOL cpuled_activity_blink;           // activity blink of the CPU LED
extern BOOL process_TATT_variables;          // "VS" records for "__TA" and "__TT." names
extern BOOL zebcona_rdt_enable;              // resource device type reports to the serial console
extern BOOL zebnet_backup_xpt_update_enable; // crosspoint updates on the unit network
extern BOOL zebnet_orq_enable;               // unit network transmit
extern BOOL FtpServerHold;                   // FTP server waits at start
extern BOOL tally_task_priority_high;        // priority of the tally task
extern BOOL tally_background_full_evaluate;  // tally task background evaluation
extern BOOL ExtPortHoldOpen;                 // external interface port
extern BOOL ExtPortCfgSave;                  // external interface port
extern BOOL ZEB8800_exit_enabled;            // a restart ends the process
extern BOOL serial_blocking_enable;          // serial port opening
extern BOOL serial_enable;                   // serial byte input and output
extern BOOL expression_evaluation_lock;      // expression evaluation locking
extern BOOL gpi_prioritization_lock;         // expression evaluation locking
extern BOOL wlock_debug_page;                // debug pages
extern BOOL xover_watch_timer_enable;        // changeover watch
extern BOOL ignore_console_dt;               // GPI device types from the console
extern BOOL statdev_delete_enable;           // kept; nothing reads it
extern BOOL rlocal_enable;                   // router local names
extern BOOL net_check1;                      // network check status
extern BOOL net_check2;                      // network check status
extern BOOL net_check3;                      // network check status
extern BOOL net_check4;                      // network check status
extern BOOL enable_DI_sharing;               // unit addresses ("DI" records)
extern BOOL zebnet_remote_admin;        // peers may restart, re-address or re-identify this unit
extern BOOL serial_tx_wait;             // serial transmit
extern WORD debug_channel;              // log channel 0 to 15
extern int32_t debug_index;             // debug page index
extern DWORD debug_ipaddress;           // IPv4 address of the network tasks' debug traces
extern int32_t dbg_test_mode;           // debug test mode
extern BOOL autoreboot_enable;          // a change of "ZEBARG.TXT" restarts the unit
extern BOOL xover_sim_timer;            // changeover simulation
extern BOOL webserver_enable;           // web server
extern int16_t websocket_task_priority; // websocket task priority 0 to 3
extern BOOL waqnet_autosetup;           // TCP console automatic set-up
extern BOOL extport_enable;             // external interface port
extern int32_t waqnet_target_required;  // TCP console target: 0 all, 1 yes, 2 console/local
extern BOOL console2_enable;            // TCP configuration console
extern BOOL console1_enable;            // serial configuration console
extern BOOL zebnet_config_share;        // configuration copies to peer units
extern int16_t waqnet_timeout;          // TCP console time-out
extern int32_t xover_mode;              // changeover mode: 0 legacy, 1 hold, 2 fail_off, 3 fail_on
extern int32_t ThreadPriorityCeiling;   // highest thread priority
extern int32_t sharedCpuno;             // shared processor core
extern BOOL jb2read;                    // configuration from Redis instead of files
extern WORD redis_ipport_setting;       // configuration server's port ("redis_ipport=")
extern WORD redis_live_ipport_setting;  // live-state server's port ("redis_live_ipport=")
extern WORD snmp_enterprise; // enterprise arc of the SNMP identifiers ("snmp_enterprise=")
extern int32_t watchdog_schedule_time;           // watchdog start time (ms)
extern int32_t comled_multiport_failure_check;   // multi-port link failure check
extern BOOL comled_multiport_failure_fatal;      // multi-port link failure is fatal
extern BOOL comtcpip_use_onboard_network_device; // network device: 1 motherboard, 0 PCI card
extern int16_t page_no;                          // debug page number shown
extern int32_t tally_holdoff_time;               // tally hold-off (ms)
extern int16_t encore_polltime;                  // Encore poll time (ms)
extern int32_t kldk2_rxtimeout;                  // Kaleido K2 receive time-out (ms)
extern int32_t kldk2_open_id_wait;               // Kaleido K2 open wait (ms)
extern int32_t kldk2_txtime;                     // Kaleido K2 transmit time (ms)
extern BOOL kldk2_use_alto2;                     // Kaleido K2 UMD id: 1 serial number, 0 name
extern BOOL cfg_file_fast_save;                  // configuration save mode: 1 fast, 0 secure
extern BOOL trace_onair_enable;                  // legacy on-air trace
extern BOOL trace_tally_area_enable;             // advanced on-air trace
extern BOOL cfgbuf_wait_enable;                  // console waits on a full configuration buffer
extern int32_t cfgbuf_wait_time;                 // that wait (ms)
extern BOOL TCPIP_connect_delay;                 // TCP connect delay
extern int32_t TCPIP_connect_delay_time;         // that delay (ms)
extern int32_t tcp5911_wait_msec;                // networked GPI board wait (ms)
extern BOOL uip_bootloader_enable;               // front-panel boot loader
extern int32_t console2_comm_option;             // busy TCP console report limits (bits 0 and 1)
extern int32_t console2_comm_busy_threshold;     // busy TCP console threshold
extern int32_t console2_comm_timeout;            // TCP console time-out (ms)
extern int32_t console2_comm_priority;           // TCP console priority 0 to 3
extern DWORD trace_option_bitmap;                // trace options
extern int32_t tally_evaluate_all_repeat_count_value; // tally refresh repeats
extern int32_t tally_evaluate_all_timer_value;        // tally refresh repeat time (ms)
extern int32_t tally_evaluate_all_interval;           // tally refresh interval
extern BOOL dio5910_delay;                            // GPI board delay
extern int32_t dio5910_delay_time;                    // that delay
extern int32_t serial_tx_delay;                       // serial transmit delay
extern BOOL statdev_console1_mvp_address;             // console multiviewer addresses
extern BOOL tally_refresh_in_tally_task;              // tally refresh: 1 tally task, 0 device task
extern int32_t sonydvss_expansion_override;           // Sony S-Bus expansion table mode
extern DWORD cfg_transfer_enable;                     // configuration transfer bits
extern int32_t source_list_queue_limit;               // source list queue limit
extern int32_t tally_queue_change_list_limit;         // tally change list limit
extern int32_t tally_queue_change_list_timeout;       // tally change list time-out (ms)
extern int32_t event_queue_limit;                     // front-panel event queue limit
extern int32_t event_queue_timeout;                   // front-panel event queue time-out (ms)
extern int32_t dio5911_output_change_queue_limit;     // GPI output change queue limit
extern int32_t dio5911_output_change_queue_timeout;   // GPI output change queue time-out (ms)
extern int32_t bootctrl_time;                         // boot guard time
extern int32_t bootctrl_retry;                        // boot guard retries
extern WORD trace_level_maximum;                      // crosspoint trace levels
extern BOOL wcm_from_mem;                             // web content from memory
extern int16_t my_interface_no_update;                // unit number to take (56: none)
extern DWORD comtcpip_default_ip_address[4]; // default IPv4 addresses of the network devices
// Network devices (at most 9 characters) of the unit network, the global network, the
// node-definition service and the web server.
extern char zebnet_network_device[10];
extern char gblnet_network_device[10];
extern char ndfhdl_network_device[10];
extern char web_network_device[10];
// The web's built-in administrator: its name ("Admin"), and its password as a crypt hash only
// ("$2b$", "$y$" or "$6$"; empty: none set, so no login as it). A session id a websocket
// client may present instead of a web session (empty: off). None of the three is ever logged.
constexpr size_t W_DEFAULT_ADMIN_USER_SIZE = 21;
constexpr size_t W_DEFAULT_ADMIN_PASS_SIZE = 128;
constexpr size_t WEBSOCKET_SERVICE_SESSION_ID_SIZE = 64;
extern char w_default_admin_user[W_DEFAULT_ADMIN_USER_SIZE];
// The changeover unit's input file ("aco_input="): a FIFO or terminal a test drives; empty
// means "aco_status.txt" in the run folder.
extern char aco_input[256];
extern char w_default_admin_pass[W_DEFAULT_ADMIN_PASS_SIZE];
// The panels' administrator account password as a crypt hash only (empty: none set, so the
// account is made locked and no panel login as it passes). Never logged.
extern char qem_admin_pass[W_DEFAULT_ADMIN_PASS_SIZE];
extern char websocket_service_session_id[WEBSOCKET_SERVICE_SESSION_ID_SIZE];
// The remote terminal's password as a crypt hash only ("remterm_password="; empty: none, and
// the terminal listens on loopback only). Never logged.
constexpr size_t REMTERM_PASSWORD_SIZE = 128;
extern char remterm_password[REMTERM_PASSWORD_SIZE];
// The login password the Harris Telnet reader answers the router's prompt with
// ("harris_password="); the router itself needs the value in the clear, so it is kept as given,
// with the routers' factory password by default. Never logged.
constexpr size_t HARRIS_PASSWORD_SIZE = 33;
extern char harris_telnet_password[HARRIS_PASSWORD_SIZE];
constexpr int NUM_DEBUG_PAGE_TYPES = 43;
extern BOOL enable_page_type[NUM_DEBUG_PAGE_TYPES]; // debug page types shown

// The configuration tools that may change this unit's network settings, unit ID and unit list
// and run folder commands through the set-up service ("setup_tools="): addresses and prefixes
// ("10.77.4.2", "10.77.5.0/24") separated by "," or blanks, or "any". Empty: no tool may.
constexpr size_t SETUP_TOOLS_SIZE = 256;
extern char setup_tools[SETUP_TOOLS_SIZE];
// Whether list holds ip (host order); *well_formed (when given) tells whether every entry of
// the list could be read.
BOOL setup_tools_match(const char *list, DWORD ip, BOOL *well_formed);
// The hosts besides loopback that may use the console and external ports ("console_clients=",
// the same form as setup_tools; "any" opens them). Empty: loopback only.
extern char console_clients[SETUP_TOOLS_SIZE];
// The unit network's port (10000) and the global network's port (10004) take any address, not
// only loopback and the units the configuration names ("zebnet_open", "gblnet_open").
extern BOOL zebnet_open;
extern BOOL gblnet_open;

// The log channel as it is now: the debug page changes it while every driver's task reads it.
inline WORD debug_channel_now() {
    return __atomic_load_n(&debug_channel, __ATOMIC_RELAXED);
}
