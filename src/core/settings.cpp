// Start-up settings with their defaults, for subsystems not built yet.
#include "core/settings.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

BOOL exp_auto_variable_enable = 1;
BOOL cfgbuf_filecheck_enabled = 1;
BOOL waqnet_gpi_update_enable = 1;
BOOL cpuled_activity_blink = 0;
BOOL process_TATT_variables = 0;
BOOL zebcona_rdt_enable = 0;
BOOL zebnet_backup_xpt_update_enable = 1;
BOOL zebnet_orq_enable = 0;
BOOL FtpServerHold = 0;
BOOL tally_task_priority_high = 1;
BOOL tally_background_full_evaluate = 0;
BOOL ExtPortHoldOpen = 0;
BOOL ExtPortCfgSave = 0;
BOOL ZEB8800_exit_enabled = 1;
BOOL serial_blocking_enable = 1;
BOOL serial_enable = 1;
BOOL expression_evaluation_lock = 0;
BOOL gpi_prioritization_lock = 1;
BOOL wlock_debug_page = 1;
BOOL xover_watch_timer_enable = 1;
BOOL ignore_console_dt = 0;
BOOL statdev_delete_enable = 0;
BOOL rlocal_enable = 1;
BOOL net_check1 = 0;
BOOL net_check2 = 0;
BOOL net_check3 = 0;
BOOL net_check4 = 0;
BOOL enable_DI_sharing = 0;
BOOL zebnet_remote_admin = 0;
BOOL zebnet_open = 0;
BOOL gblnet_open = 0;
BOOL serial_tx_wait = 1;
WORD debug_channel = 255;
int32_t debug_index = -1;
DWORD debug_ipaddress = 0;
int32_t dbg_test_mode = 0;
BOOL autoreboot_enable = 0;
BOOL xover_sim_timer = 0;
BOOL webserver_enable = 1;
int16_t websocket_task_priority = 0;
BOOL waqnet_autosetup = 0;
BOOL extport_enable = 1;
int32_t waqnet_target_required = 1;
BOOL console2_enable = 0;
BOOL console1_enable = 1;
BOOL zebnet_config_share = 1;
int16_t waqnet_timeout = 100;
int32_t xover_mode = 0;
int32_t ThreadPriorityCeiling = 50;
int32_t sharedCpuno = -1;
BOOL jb2read = 0;
WORD redis_ipport_setting = 6379;
WORD redis_live_ipport_setting = 6380;
// RFC 5612's number for documentation: a unit's owner sets the maker's own.
WORD snmp_enterprise = 32473;
int32_t watchdog_schedule_time = 120000;
int32_t comled_multiport_failure_check = 0;
BOOL comled_multiport_failure_fatal = 1;
BOOL comtcpip_use_onboard_network_device = 1;
int16_t page_no = 0;
int32_t tally_holdoff_time = 500;
int16_t encore_polltime = 500;
int32_t kldk2_rxtimeout = 15000;
int32_t kldk2_open_id_wait = 15000;
int32_t kldk2_txtime = 5000;
BOOL kldk2_use_alto2 = 0;
BOOL cfg_file_fast_save = 1;
BOOL trace_onair_enable = 1;
BOOL trace_tally_area_enable = 1;
BOOL cfgbuf_wait_enable = 0;
int32_t cfgbuf_wait_time = 250;
BOOL TCPIP_connect_delay = 1;
int32_t TCPIP_connect_delay_time = 200;
int32_t tcp5911_wait_msec = 1000;
BOOL uip_bootloader_enable = 1;
int32_t console2_comm_option = 0;
int32_t console2_comm_busy_threshold = 10;
int32_t console2_comm_timeout = 300000;
int32_t console2_comm_priority = 0;
DWORD trace_option_bitmap = 1;
int32_t tally_evaluate_all_repeat_count_value = 1;
int32_t tally_evaluate_all_timer_value = 30000;
int32_t tally_evaluate_all_interval = 20;
BOOL dio5910_delay = 1;
int32_t dio5910_delay_time = 10;
int32_t serial_tx_delay = 300;
BOOL statdev_console1_mvp_address = 0;
BOOL tally_refresh_in_tally_task = 0;
int32_t sonydvss_expansion_override = 0;
DWORD cfg_transfer_enable = 0;
int32_t source_list_queue_limit = 400;
int32_t tally_queue_change_list_limit = 2000;
int32_t tally_queue_change_list_timeout = 30000;
int32_t event_queue_limit = 8000;
int32_t event_queue_timeout = 30000;
int32_t dio5911_output_change_queue_limit = 2000;
int32_t dio5911_output_change_queue_timeout = 30000;
int32_t bootctrl_time = 0;
int32_t bootctrl_retry = 0;
WORD trace_level_maximum = 40;
BOOL wcm_from_mem = 1;
int16_t my_interface_no_update = 56;
DWORD comtcpip_default_ip_address[4];
char zebnet_network_device[10];
char gblnet_network_device[10];
char ndfhdl_network_device[10];
char web_network_device[10];
char w_default_admin_user[W_DEFAULT_ADMIN_USER_SIZE] = "Admin";
char aco_input[256] = "";
char w_default_admin_pass[W_DEFAULT_ADMIN_PASS_SIZE];
char remterm_password[REMTERM_PASSWORD_SIZE];
char harris_telnet_password[HARRIS_PASSWORD_SIZE] = "quoxbernyft";
char qem_admin_pass[W_DEFAULT_ADMIN_PASS_SIZE];
char websocket_service_session_id[WEBSOCKET_SERVICE_SESSION_ID_SIZE];
// The debug page types stepped through from the start; the drivers and the arguments file
// enable the others.
BOOL enable_page_type[NUM_DEBUG_PAGE_TYPES] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1,
                                               1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0};
char setup_tools[SETUP_TOOLS_SIZE] = "";
char console_clients[SETUP_TOOLS_SIZE] = "";

// One entry: "any", "a.b.c.d" or "a.b.c.d/n" (0 to 32); FALSE when it is none of them.
static BOOL setup_tools_entry(const char *entry, DWORD ip, BOOL *match) {
    *match = FALSE;
    if (strcmp(entry, "any") == 0) {
        *match = TRUE;
        return TRUE;
    }
    char address[16];
    const char *slash = strchr(entry, '/');
    size_t n = slash ? static_cast<size_t>(slash - entry) : strlen(entry);
    if (n == 0 || n >= sizeof address)
        return FALSE;
    memcpy(address, entry, n);
    address[n] = 0;
    struct in_addr a;
    if (inet_pton(AF_INET, address, &a) != 1)
        return FALSE;
    int bits = 32;
    if (slash) {
        const char *p = slash + 1;
        if (!*p || strlen(p) > 2 || strspn(p, "0123456789") != strlen(p))
            return FALSE;
        bits = atoi(p);
        if (bits > 32)
            return FALSE;
    }
    DWORD mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
    *match = ((ntohl(a.s_addr) ^ ip) & mask) == 0;
    return TRUE;
}

BOOL setup_tools_match(const char *list, DWORD ip, BOOL *well_formed) {
    BOOL found = FALSE, ok = TRUE;
    const char *p = list ? list : "";
    while (*p) {
        size_t skip = strspn(p, ", \t");
        p += skip;
        size_t n = strcspn(p, ", \t");
        if (n == 0)
            break;
        char entry[40];
        BOOL match = FALSE;
        if (n >= sizeof entry) {
            ok = FALSE;
        } else {
            memcpy(entry, p, n);
            entry[n] = 0;
            if (!setup_tools_entry(entry, ip, &match))
                ok = FALSE;
        }
        found = found || match;
        p += n;
    }
    if (well_formed)
        *well_formed = ok;
    return found;
}
