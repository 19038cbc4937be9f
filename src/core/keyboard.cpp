// The keyboard command task: waits on the three keyboard events, reads every key that waits,
// offers it to the debug pages and acts on the rest: direct commands (dumps, debug file, page
// keys, front-panel and changeover service keys) and the test sequence, a short run of keys
// whose last state acts after 2000 ms of quiet (restart, exit, clear, dumps, tests). Calls into
// later subsystems go through the slots of kbd_commands.
#include "core/keyboard.h"

#include <cctype>
#include <cstdlib>

#include "cfg/cfgfile.h"
#include "cfg/cfgxfer.h"
#include "core/bootfiles.h"
#include "core/comled.h"
#include "core/crashtest.h"
#include "core/folders.h"
#include "core/kbdcmd.h"
#include "core/restart.h"
#include "core/settings.h"
#include "core/syscmd.h"
#include "core/version.h"
#include "exec/report.h"
#include "exec/taskcheck.h"
#include "exec/tick.h"
#include "hashtbl/hobject.h"
#include "log/crash.h"
#include "log/debugfile.h"
#include "log/debugflags.h"
#include "log/keys.h"
#include "log/logger.h"
#include "log/rmtlog.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "port/win32.h"
#include "queue/queue.h"

KBD_COMMAND_HOOKS kbd_commands;
WORD debug_test_state;
std::atomic<BOOL> debug_page_print_active{FALSE};
void *(*kbd_memory_test_realloc)(void *block, size_t size) = realloc;

namespace {

constexpr int DEBUG_FLAG_KEY_ECHO = 0x6D;
constexpr DWORD KBD_WAIT_MS = 2000;
constexpr int K = 1000; // an extended key: 1000 plus its second code

constexpr int CTRL_A = 1, CTRL_D = 4, CTRL_E = 5, CTRL_F = 6, CTRL_K = 11, CTRL_L = 12, CTRL_N = 14,
              CTRL_R = 18, CTRL_T = 20, CTRL_X = 24, ESC = 27;
constexpr int ALT_1 = K + 120, ALT_2 = K + 121, KEY_END = K + 79;

// The test sequence: its first key's tick and whether a web key took part in it.
DWORD sequence_tick;
bool sequence_web;
int crash_core;
void *memory_test_block;
size_t memory_test_size;
KBD_SOURCE last_source = KBD_LOCAL;

// ---- Reading keys ----

bool source_kbhit(KBD_SOURCE source) {
    switch (source) {
    case KBD_LOCAL:
        return localkbd_kbhit();
    case KBD_REMOTE:
        return kbd_hooks.remterm_kbhit && kbd_hooks.remterm_kbhit();
    case KBD_WEB:
        return kbd_hooks.webterm_kbhit && kbd_hooks.webterm_kbhit();
    }
    return false;
}

int source_getch(KBD_SOURCE source) {
    switch (source) {
    case KBD_LOCAL:
        return localkbd_getch();
    case KBD_REMOTE:
        return kbd_hooks.remterm_getch();
    case KBD_WEB:
        return kbd_hooks.webterm_getch();
    }
    return 0;
}

// The next key of the keyboard *source, or with any of the first that has one (local, remote,
// web), stored in *source; waits for it.
int getch_from(KBD_SOURCE *source, bool any) {
    for (;;) {
        for (KBD_SOURCE s : {KBD_LOCAL, KBD_REMOTE, KBD_WEB})
            if ((any || s == *source) && source_kbhit(s)) {
                *source = s;
                return source_getch(s);
            }
        WaitForMultipleObjects(KB_EVENTS, KbEventList, FALSE, INFINITE);
    }
}

// ---- Commands that the web terminal's keys never reach ----

// Direct commands that restart, exit, clear, inject a fault or move the changeover.
bool web_refused_direct(int key) {
    switch (key) {
    case CTRL_N:  // memory test: takes memory for good
    case K + 88:  // changeover unit version override
    case K + 100: // front panel watchdog may reset the processor
    case K + 101: // changeover simulation
    case K + 104: // changeover unit commands
    case K + 105:
    case K + 106:
    case K + 108: // front panel reset
    case K + 109: // front panel reset with screen capture
    case K + 111: // changeover simulation timer
    case K + 140: // changeover logic forced
        return true;
    default:
        return false;
    }
}

// Final states of the test sequence that only the local and remote keyboards may reach.
bool web_refused_state(int state) {
    switch (state) {
    case K + 19:  // restart
    case K + 33:  // fatal stop
    case K + 34:  // link monitor failure test
    case K + 37:  // core-dump tool on the running unit
    case K + 38:  // restart
    case K + 45:  // exit
    case K + 46:  // clear the configuration
    case K + 49:  // firmware switch
    case K + 122: // exit
        return true;
    default:
        return false;
    }
}

void web_refusal(int key) {
    char text[80];
    snprintf(text, sizeof text, "keyboard command 0x%x from the web terminal refused", key);
    report_error(ERR_WARNING, text);
}

// ---- Commands ----

void memory_figures() {
    dump_memory_size(FALSE);
}

void memory_test() {
    size_t size = memory_test_size + KBD_MEMORY_TEST_STEP;
    void *grown = kbd_memory_test_realloc(memory_test_block, size);
    if (!grown) {
        // The block held so far stays; the unit goes on without the rest.
        report_error(ERR_WARNING, "memory test: allocation failed");
    } else {
        memory_test_block = grown;
        memory_test_size = size;
    }
    memory_figures();
}

// Runs f with time stamps off on debug lines.
template <typename F> void without_timestamps(F f) {
    BOOL saved = dbg_printf_timestamp;
    dbg_printf_timestamp = FALSE;
    f();
    dbg_printf_timestamp = saved;
}

void debug_file_reopen(const char *mode) {
    if (!debug_file_idle())
        debug_file_close();
    debug_file_open(mode);
}

void debug_file_close_written() {
    debug_file_lock();
    bool open = debug_file_writeable() != nullptr;
    debug_file_unlock();
    if (open)
        debug_file_close();
}

void system_snapshot(bool remote) {
    kbd_command(kbd_commands.debug_flags_off);
    debug_file_reopen("a");
    without_timestamps([remote] {
        char date[64];
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
        dbg_printf("\ndate %s ", date);
        debug_system_dump(remote);
        dbg_printf("\n\nThread List ");
        win32ThreadDump();
        dbg_printf("\n\nCOMLED info ");
        comled_dump_all();
        dbg_printf("\n\nTCP/IP sockets ");
        kbd_command(kbd_commands.comtcpip_dump);
        dbg_printf("\n\nscripts found ");
        fileuser_script_path_dump();
        dbg_printf("\n\nMemory stats ");
        memory_figures();
        if (remote) {
            char address[64] = "";
            kbd_command(kbd_commands.comtcpip_get_local_IP, "ether0", address,
                        static_cast<WORD>(sizeof address));
            dbg_printf("\nSystem snapshot complete");
            dbg_printf("\nTo extract snapshot \nuse FTP to download DEBUG.TXT from %s ", address);
        }
    });
    debug_file_close_written();
    kbd_command(kbd_commands.debug_flags_restore);
}

void debug_log_dump() {
    debug_file_reopen("a+");
    without_timestamps([] {
        dbg_printf("\ndumping debug log");
        dbl_dump(dbl_dump_record_length, 0, 0);
    });
    debug_file_close_written();
}

void page_print_toggle() {
    if (debug_page_print_active) {
        debug_page_print_active = FALSE;
        debug_file_close_written();
        return;
    }
    debug_file_lock();
    bool open = debug_file_writeable() != nullptr;
    debug_file_unlock();
    if (!open)
        debug_file_open("a+");
    // On only once the file is open: the page task counts a page it shows as copied.
    debug_page_print_active = TRUE;
    kbd_command(kbd_commands.debug_page_print_page0);
}

void remote_logger_toggle() {
    rmtlog_enable = rmtlog_enable ? 0 : 1;
    if (rmtlog_enable)
        rmtlog_setup();
    dbg_printf("\nRemote Logging %s (uses port %s) ", rmtlog_enable ? "enabled " : "disabled",
               rmtlog_listen_port);
}

void memory_dumps() {
    object_memory_dump(FALSE);
    hobject_memory_dump(FALSE);
    for (BOOL start = TRUE; dump_pgm_memory_usage(start); start = FALSE) {
    }
}

void xover_simulation() {
    dbg_printf("\nStarting Xover Simulation ESC=exit End=Suspend Other key=Toggle Xover mode ");
    for (;;) {
        int key = pc_kbd_read_key();
        if (pc_kbd_key_source() == KBD_WEB)
            continue;
        if (key == ESC) {
            kbd_command(kbd_commands.xover_simulate2, FALSE);
            return;
        }
        if (key == KEY_END) {
            dbg_printf("\nExit over sim: xover will remain in final sim state ");
            return;
        }
        kbd_command(kbd_commands.xover_simulate2, TRUE);
    }
}

void xover_simulation_timer_toggle() {
    if (!xover_sim_timer) {
        dbg_printf("\nxover simulation timer started ");
        xover_sim_timer = 1;
    } else {
        dbg_printf("\nxover simulation timer stopped ");
        xover_sim_timer = 0;
        kbd_command(kbd_commands.xover_simulate3, 0);
    }
}

// The direct commands; FALSE for a key that is none of them.
bool direct_command(int key) {
    switch (key) {
    case 2:
    case 19:
        system_snapshot(key == 19);
        return true;
    case 10:
    case K + 118:
        kbd_command(kbd_commands.change_page_type, 1);
        return true;
    case CTRL_K:
        kbd_command(kbd_commands.dump_signal_array2);
        return true;
    case CTRL_L:
        kbd_command(kbd_commands.qem_tree_dump);
        return true;
    case CTRL_N:
        memory_test();
        return true;
    case 16:
        page_print_toggle();
        return true;
    case 17:
        queue_dump_all(debug_output_verbosity & 1);
        return true;
    case 21:
    case K + 132:
    case K + 134:
        kbd_command(kbd_commands.change_page_type, 0);
        return true;
    case 22:
        kbd_command(kbd_commands.dump_expression_trace);
        return true;
    case 23:
    case K + 137:
    case -1:
        return true;
    case CTRL_X:
        debug_log_dump();
        return true;
    case 25:
        win32ThreadDump();
        return true;
    case 26:
        win32ObjectDump();
        return true;
    case K + 63:
        dbg_printf_timestamp = !dbg_printf_timestamp;
        return true;
    case K + 66:
        dump_debug_info_buffer();
        return true;
    case K + 67:
        memory_figures();
        return true;
    case K + 68:
        debug_output_enable = FALSE;
        kbd_command(kbd_commands.dump_debug_file);
        return true;
    case K + 73:
        kbd_command(kbd_commands.change_page, 0);
        return true;
    case K + 81:
        kbd_command(kbd_commands.change_page, 1);
        return true;
    case K + 83:
        kbd_command(kbd_commands.clear_counters);
        kbd_command(kbd_commands.tally_index_clear);
        report_error(ERR_DEBUG, "Debug log and counters cleared");
        return true;
    case K + 88:
        kbd_command(kbd_commands.aco_version_override_enable);
        return true;
    case K + 93:
    case K + 113:
        dbg_printf("\nDevice dump ...");
        kbd_command(kbd_commands.mvs8000x_button_dump);
        kbd_command(kbd_commands.comtcpip_dump);
        dbg_printf("\nDevice dump done ");
        return true;
    case K + 94:
    case K + 95:
        dbg_printf("\nLTTNG not built ");
        return true;
    case K + 97:
        remote_logger_toggle();
        return true;
    case K + 100:
        kbd_command(kbd_commands.uip_watchdog_toggle);
        return true;
    case K + 101:
        xover_simulation();
        return true;
    case K + 102:
        memory_dumps();
        return true;
    case K + 103:
        debug_file_toggle();
        return true;
    case K + 104:
    case K + 105:
    case K + 106:
        kbd_command(kbd_commands.aco_set_command, 1, key == K + 104 ? 1 : key == K + 105 ? 2 : 4);
        return true;
    case K + 108:
        kbd_command(kbd_commands.uipmain_force_firmware_update);
        return true;
    case K + 109:
        kbd_command(kbd_commands.uipmain_start_screen_capture);
        return true;
    case K + 110:
        kbd_command(kbd_commands.debug_manual_event);
        return true;
    case K + 111:
        xover_simulation_timer_toggle();
        return true;
    case K + 112:
        dbg_printf("\nALT-F9 not used ");
        return true;
    case K + 119:
    case K + 138:
        kbd_command(kbd_commands.home_page_type);
        return true;
    case K + 133:
        cfg_file_dump(MSGTYPE_AI);
        cfg_file_dump(MSGTYPE_DI);
        return true;
    case K + 140:
        kbd_command(kbd_commands.xover_toggle_enable, static_cast<BYTE>(3), TRUE);
        timer_handler_select(2, 2);
        dbg_printf("\nswitchover logic manually activated");
        return true;
    default:
        return false;
    }
}

// ---- The test sequence ----

bool sequence_start_key(int key) {
    return key == CTRL_A || key == CTRL_T || key == ALT_1;
}

void state_set(int state) {
    debug_test_state = static_cast<WORD>(state);
    if (state == ALT_2)
        dbg_printf("\ndebug_test_state(1) %d", state);
    else
        dbg_printf("\ndebug_test_state(2) %d", state);
}

// The crash test keys of state Ctrl+T.
bool crash_test_key(int key, KBD_SOURCE source) {
    static const char *const starts[4] = {"\nHi-pri crash test starting on cpu %d ",
                                          "\nMid-pri crash test starting on cpu %d ",
                                          "\nLow-pri crash test starting on cpu %d ",
                                          "\nVery low-pri crash test starting on cpu %d "};
    if (key == '0') {
        dbg_printf("\ncrash test cancelled ");
        cpu_crash_event(crash_core, 0, FALSE);
        return true;
    }
    if (key >= '1' && key <= '4') {
        if (source == KBD_WEB) {
            web_refusal(key);
            return true;
        }
        int priority = key - '1';
        dbg_printf(starts[priority], crash_core);
        cpu_crash_event(crash_core, priority, TRUE);
        return true;
    }
    int lower = tolower(key);
    if (key < 128 && lower >= 'a' && lower <= 'd') {
        crash_core = lower - 'a';
        if (crash_core > 0)
            dbg_printf("\ncrash test core %d assigned ", crash_core);
        return true;
    }
    return false;
}

// The next state of a running sequence for key; FALSE when the state does not take the key.
bool sequence_step(int key, KBD_SOURCE source) {
    static const int alt_targets[] = {K + 16, K + 19, K + 24, K + 25, K + 33,
                                      K + 34, K + 38, K + 45, K + 46, K + 122};
    int state = debug_test_state;
    if (state == ALT_1)
        return key == ALT_2 ? (state_set(ALT_2), true) : false;
    if (state == ALT_2) {
        // The fault-injection states (Alt+W, Alt+I, Alt+S) are not built: those keys end the
        // sequence like any key the state does not take.
        for (int target : alt_targets)
            if (key == target) {
                state_set(key);
                return true;
            }
        return false;
    }
    if (state == CTRL_T)
        return crash_test_key(key, source);
    if (state != CTRL_A)
        return false;
    switch (key) {
    case CTRL_A:
        state_set(K + 113);
        return true;
    case CTRL_D:
        state_set(K + 46);
        return true;
    case CTRL_E:
        state_set(K + 122);
        return true;
    case CTRL_F:
        state_set(K + 33);
        return true;
    case CTRL_K:
        state_set(K + 37);
        return true;
    case CTRL_L:
        dbg_strcpy_log_dump();
        return true;
    case CTRL_N:
        state_set(K + 49);
        return true;
    case CTRL_R:
        state_set(K + 19);
        return true;
    case CTRL_T:
        time_test_dump();
        return true;
    case CTRL_X:
        if (source == KBD_WEB) {
            web_refusal(key);
            return true;
        }
        // The supervisor sees the changed mode and restarts the unit.
        jb2read = !jb2read;
        return true;
    case 'Q':
    case 'q':
        state_set(81);
        return true;
    case 'S':
    case 's':
        state_set(83);
        return true;
    default:
        return false;
    }
}

void exit_boot_file_and_notice() {
    dbg_printf("\nExiting %s...", ZEB_2200_model);
    boot_file_write("c:\\autoexec.bat", boot_file_kind::exit);
}

void sequence_action(int state) {
    switch (state) {
    case 81:
        dbg_printf("\ndumping queues ");
        queue_dump_all(debug_output_verbosity & 1);
        break;
    case 83: {
        const char *now = debug_screen_enable ? "off" : "on";
        dbg_printf("\nscreen toggled %s  ", now);
        debug_screen_enable = !debug_screen_enable;
        dbg_printf("\nscreen toggled %s  ", now);
        break;
    }
    case K + 16:
        if (debug_file_idle())
            debug_file_open("a+");
        dbg_printf("\ndumping queues to log ");
        queue_dump_all(debug_output_verbosity & 1);
        memory_dumps();
        memory_figures();
        dbg_printf("\nqueue dump done ");
        debug_file_close_written();
        break;
    case K + 19:
        dbg_printf("\nRestarting %s...", ZEB_2200_model);
        boot_file_write("c:\\autoexec.bat", boot_file_kind::boot);
        watchdog_reboot();
        break;
    case K + 24:
    case K + 25:
        dbg_printf("\nxtest_test");
        break;
    case K + 33:
        report_error(ERR_FATAL, "<TEST>");
        break;
    case K + 34:
        comled_fail_test = TRUE;
        break;
    case K + 37:
        system_coredump(2);
        break;
    case K + 38:
        boot_file_write("C:/AUTOEXEC.BAT", boot_file_kind::ll3_direct);
        watchdog_reboot();
        break;
    case K + 45:
        exit_boot_file_and_notice();
        watchdog_reboot();
        break;
    case K + 46:
        delete_configuration_files();
        break;
    case K + 49:
        zebfirmware_switch("LTTNG");
        break;
    case K + 122:
        exit_boot_file_and_notice();
        exec_program_exit(1);
    default:
        break;
    }
}

} // namespace

int pc_kbd_read_key() {
    KBD_SOURCE source = KBD_LOCAL;
    int key = getch_from(&source, true);
    if (key == 0 || key == 224)
        key = K + getch_from(&source, false);
    last_source = source;
    if (debug_flag[DEBUG_FLAG_KEY_ECHO]) {
        if (key < 128 && isprint(key))
            dbg_printf_ex(1, "\n0x%02x <%c> ", key, key);
        else
            dbg_printf_ex(1, "\n0x%02x ", key);
    }
    return key;
}

KBD_SOURCE pc_kbd_key_source() {
    return last_source;
}

void pc_kbd_key(int key, KBD_SOURCE source) {
    kbd_command(kbd_commands.dbg_data_priority_debug);
    if (kbd_command(kbd_commands.debug_key_handler, key, TRUE))
        return;
    if (debug_test_state != 0) {
        sequence_tick = read_timer_tick();
        sequence_web = sequence_web || source == KBD_WEB;
        if (!sequence_step(key, source)) {
            // A key the state does not take ends the sequence without an action.
            debug_test_state = 0;
        }
        return;
    }
    if (sequence_start_key(key)) {
        debug_test_state = static_cast<WORD>(key);
        sequence_tick = read_timer_tick();
        sequence_web = source == KBD_WEB;
        dbg_printf("\ndebug_test_state %d", key);
        return;
    }
    if (source == KBD_WEB && web_refused_direct(key)) {
        web_refusal(key);
        return;
    }
    if (!direct_command(key)) {
        debug_test_state = 0;
        kbd_command(kbd_commands.debug_key_handler, key, FALSE);
    }
}

BOOL pc_kbd_sequence_check() {
    if (debug_test_state == 0 ||
        read_timer_tick() - sequence_tick < static_cast<DWORD>(KBD_SEQUENCE_QUIET_MS))
        return FALSE;
    int state = debug_test_state;
    bool web = sequence_web;
    debug_test_state = 0;
    sequence_web = false;
    if (web && web_refused_state(state)) {
        web_refusal(state);
        return TRUE;
    }
    sequence_action(state);
    return TRUE;
}

void pc_kbd_reset() {
    debug_test_state = 0;
    sequence_web = false;
    free(memory_test_block);
    memory_test_block = nullptr;
    memory_test_size = 0;
}

DWORD pc_kbd(USER_PTR) {
    kbd_thread_id = static_cast<int>(GetCurrentThreadId());
    exec_task_report_except(exec_thread_handle(pc_kbd_task_no));
    for (;;) {
        DWORD wait = KBD_WAIT_MS;
        if (debug_test_state != 0) {
            DWORD elapsed = read_timer_tick() - sequence_tick;
            wait = elapsed >= KBD_WAIT_MS ? 1 : KBD_WAIT_MS - elapsed;
        }
        WaitForMultipleObjects(KB_EVENTS, KbEventList, FALSE, wait);
        // Quiet is judged before the keys that woke the task: they come after it.
        pc_kbd_sequence_check();
        while (lr_kbhit()) {
            int key = pc_kbd_read_key();
            pc_kbd_key(key, pc_kbd_key_source());
        }
        if (exec_task_return(pc_kbd_task_no))
            break;
    }
    return 0;
}
