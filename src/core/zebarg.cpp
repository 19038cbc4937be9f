// Start-up options: the line syntax, the boolean table, the keyword forms and their effects,
// the reading of "ZEBARG.TXT" and "ZEBAUTOCFG.TXT" and the writing of the automatic file.
// Settings are plain words of their owners, written without locks.
#include "core/zebarg.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/fileuser.h"
#include "core/folders.h"
#include "core/settings.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/crash.h"
#include "log/debugfile.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "log/rmtlog.h"
#include "log/screen.h"
#include "memory/tally_pools.h"
#include "port/dos.h"
#include "port/win32.h"
#include "queue/queue.h"
#include "util/clocktime.h"
#include "util/parse.h"

zebarg_command_hooks zebarg_commands;
WORD uip_com1_port = 0;
WORD uip_com2_port = 12;

BOOL dbg_page_type_enable(const char *name) {
    return zebarg_commands.page_type_enable ? zebarg_commands.page_type_enable(name, TRUE) : FALSE;
}

namespace {

constexpr const char *ZEBARG_FILE = "ZEBARG.TXT";
constexpr const char *AUTOCFG_FILE = "ZEBAUTOCFG.TXT";
constexpr const char *AUTOCFG_TEMP_FILE = "ZEBAUTOCFG.TXT.new";
constexpr int32_t SV_ZEBARG = 62;
constexpr int32_t SV_AUTO_CFG = 66;
constexpr size_t WORD_MAX = 80; // a "%s" word of a keyword form

struct boolean_option {
    const char *name;
    BOOL *setting;
};
const boolean_option zebarg_std_boolean[] = {
    {"auto_variable", &exp_auto_variable_enable},
    {"cfgfile_check", &cfgbuf_filecheck_enabled},
    {"console2_gpi_inp_report", &waqnet_gpi_update_enable},
    {"cpuled_blink", &cpuled_activity_blink},
    {"dbg_curthread", &dbg_printf_curthread},
    {"dbg_timestamp", &dbg_printf_timestamp},
    {"dbg_realtime", &dbg_printf_realtime},
    {"fatal_error", &error_fatal},
    {"process_TA_vars", &process_TATT_variables},
    {"resource_type_tx", &zebcona_rdt_enable},
    {"stdmsg", &standard_output_enable},
    {"backup_update_xpt", &zebnet_backup_xpt_update_enable},
    {"enable_orq", &zebnet_orq_enable},
    {"stop_on_startup", &FtpServerHold},
    {"tally_task_hi_pri", &tally_task_priority_high},
    {"tly_bgnd_full_eval", &tally_background_full_evaluate},
    {"ExtPortHoldOpen", &ExtPortHoldOpen},
    {"ExtPortCfgSave", &ExtPortCfgSave},
    {"ZEB8800_exit", &ZEB8800_exit_enabled},
    {"serial_blocking", &serial_blocking_enable},
    {"serial_enable", &serial_enable},
    {"ExpEvalLock", &expression_evaluation_lock},
    {"GpiPriLock", &gpi_prioritization_lock},
    {"wlock_debug_page", &wlock_debug_page},
    {"use_multi_partition", &use_multi_partition},
    {"lock_check_enable", &lock_level_error_detect},
    {"xover_watch_enable", &xover_watch_timer_enable},
    {"ignore_console_dt", &ignore_console_dt},
    {"standard_output_enable", &standard_output_enable},
    {"statdev_delete_enable", &statdev_delete_enable},
    {"lttng_report_enable", &lttng_report_enable},
    {"rlocal_enable", &rlocal_enable},
    {"coredump_always_on_fatal", &error_coredump_always},
    {"net_check1", &net_check1},
    {"net_check2", &net_check2},
    {"net_check3", &net_check3},
    {"net_check4", &net_check4},
    {"enable_DI_sharing", &enable_DI_sharing},
    {"zebnet_remote_admin", &zebnet_remote_admin},
    {"zebnet_open", &zebnet_open},
    {"gblnet_open", &gblnet_open},
    {"serial_tx_wait", &serial_tx_wait},
};
static_assert(std::size(zebarg_std_boolean) == 42);

// ---- Value scanners. Each answers whether the value has the form; outputs are bounded. ----

bool is(const char *text, const char *word) {
    return strcasecmp(text, word) == 0;
}

const char *skip_space(const char *p) {
    while (*p == ' ' || *p == '\t')
        p++;
    return p;
}

// "%s": a word up to the first space, at most WORD_MAX characters (a longer one is cut).
bool scan_word(const char *value, char (&out)[WORD_MAX + 1]) {
    const char *p = skip_space(value);
    size_t n = 0;
    for (; *p && !isspace(static_cast<unsigned char>(*p)); p++)
        if (n < WORD_MAX)
            out[n++] = *p;
    out[n] = 0;
    return n > 0;
}

// A word of a split form: up to the separator (or the line end), at most width - 1 characters.
// Returns where scanning goes on (after the separator), or null when the word is empty.
const char *scan_split(const char *p, char sep, char *out, size_t width) {
    size_t n = 0;
    for (; *p && *p != sep; p++)
        if (n + 1 < width)
            out[n++] = *p;
    out[n] = 0;
    if (n == 0)
        return nullptr;
    return *p == sep ? p + 1 : p;
}

// The keyword of the line being applied, which a refused number's warning names.
thread_local const char *zebarg_keyword = "ZEBARG";

// A number that must be the whole of text, within [min, max]: FALSE with a warning naming the
// keyword otherwise, the setting untouched.
template <typename T> bool number(const char *text, int base, T min, T max, T *out) {
    return parse_number_as<T>(text, base, min, max, out, zebarg_keyword);
}

// "%d": the rest of the line as a number within [min, max].
bool scan_int(const char *value, int32_t *out, int32_t min = INT32_MIN, int32_t max = INT32_MAX) {
    return number<int32_t>(value, 10, min, max, out);
}

// "%hd": the same within 16 bits.
bool scan_short(const char *value, int16_t *out, int16_t min = INT16_MIN, int16_t max = INT16_MAX) {
    return number<int16_t>(value, 10, min, max, out);
}

// Of a word that should be decimal digits only: DIGITS_NONE when it is not (the caller's own
// message or another reading follows), DIGITS_REFUSED when its value does not fit (warned).
enum digits_result { DIGITS_NONE, DIGITS_REFUSED, DIGITS_TAKEN };
digits_result digits_only(const char *word, int32_t *out) {
    if (!str_numeric(word))
        return DIGITS_NONE;
    return number<int32_t>(word, 10, 0, INT32_MAX, out) ? DIGITS_TAKEN : DIGITS_REFUSED;
}

// Up to the separator (at most WORD_MAX characters) into out; where the rest begins, or null
// when text has no separator or the piece does not fit.
const char *piece_before(const char *text, char sep, char (&out)[WORD_MAX + 1]) {
    const char *at = strchr(text, sep);
    if (!at || static_cast<size_t>(at - text) > WORD_MAX)
        return nullptr;
    memcpy(out, text, static_cast<size_t>(at - text));
    out[at - text] = 0;
    return at + 1;
}

// "0x%hx,%s" or "%hd,%s": the number (hexadecimal after "0x", else decimal) in [0, max], then a
// comma and a word. -1 when the value does not have the form (no digit or sign first), 0 when
// the number is refused (warned), 1 when both were read.
int scan_number_word(const char *value, int32_t max, int32_t *n, char (&word)[WORD_MAX + 1]) {
    char digits[WORD_MAX + 1];
    const char *rest = piece_before(value, ',', digits);
    if (!rest || !scan_word(rest, word))
        return -1;
    if (!isdigit(static_cast<unsigned char>(digits[0])) && digits[0] != '-')
        return -1;
    int base = strncmp(digits, "0x", 2) == 0 ? 16 : 10;
    return number<int32_t>(digits, base, 0, max, n) ? 1 : 0;
}

// on/enable → 1, off/disable → 0, else -1.
int on_off(const char *word) {
    if (is(word, "on") || is(word, "enable"))
        return 1;
    if (is(word, "off") || is(word, "disable"))
        return 0;
    return -1;
}

void set_on_off(const char *word, BOOL *setting) {
    int v = on_off(word);
    if (v >= 0)
        *setting = v;
}

// ---- Keyword forms. A handler answers whether its form matched the value. ----

// A form whose value is one "%s" word: no word, no match.
template <bool (*apply)(const char *word)> bool word_form(const char *value) {
    char w[WORD_MAX + 1];
    return scan_word(value, w) && apply(w);
}

bool kw_root_file(const char *w) {
    fileuser_root_file_set(w);
    return true;
}

bool kw_root_file_override(const char *w) {
    fileuser_root_file_override_set(w);
    return true;
}

bool kw_system_path(const char *w) {
    fileuser_system_path_set(w);
    return true;
}

bool kw_device_disable(const char *w) {
    if (zebarg_commands.device_disable)
        zebarg_commands.device_disable(w);
    return true;
}

bool kw_statdev_disable(const char *w) {
    if (zebarg_commands.statdev_type_disable)
        zebarg_commands.statdev_type_disable(w);
    return true;
}

// Accepted without effect: the keyword is known but means nothing here.
bool kw_accepted(const char *) {
    return true;
}

bool kw_debug_file_mode(const char *w) {
    if (is(w, "write"))
        debug_file_open_mode = "w";
    else if (is(w, "append"))
        debug_file_open_mode = "a";
    return true;
}

bool kw_debug_file(const char *w) {
    if (is(w, "on")) {
        if (debug_file_idle() && debug_file_open("w"))
            dbf_printf2("\ndebug file opened (w) from argument file ");
    } else if (is(w, "append")) {
        if (debug_file_idle() && debug_file_open("a")) {
            char date[16], time[16];
            dbf_printf2("\ndebug file opened (a) from argument file %s:%s", _strdate(date),
                        _strtime(time));
        }
    }
    return true;
}

bool kw_debug_flag(const char *value) {
    int32_t n;
    char w[WORD_MAX + 1];
    int read = scan_number_word(value, NUM_DEBUG_FLAG - 1, &n, w);
    if (read < 0)
        return false;
    int v = is(w, "on") ? 1 : is(w, "off") ? 0 : -1;
    if (read > 0 && v >= 0)
        debug_flag[n] = v;
    return true;
}

bool kw_debug_page_type(const char *value) {
    int32_t n;
    char w[WORD_MAX + 1];
    if (int read = scan_number_word(value, NUM_DEBUG_PAGE_TYPES - 1, &n, w); read >= 0) {
        int v = is(w, "on") ? 1 : is(w, "off") ? 0 : -1;
        if (read > 0 && v >= 0)
            enable_page_type[n] = v;
        return true;
    }
    char name[240], word[80];
    const char *rest = scan_split(value, ',', name, sizeof name);
    if (!rest || !scan_split(rest, 0, word, sizeof word))
        return false;
    auto enable = [&](BOOL on) {
        if (zebarg_commands.page_type_enable)
            zebarg_commands.page_type_enable(name, on);
    };
    if (is(word, "on")) {
        enable(TRUE);
    } else if (is(word, "colour") || is(word, "color")) {
        debug_flag[134] = TRUE;
        enable(TRUE);
    } else if (is(word, "off")) {
        enable(FALSE);
    }
    return true;
}

bool kw_debug_channel(const char *value) {
    int16_t n;
    if (scan_short(value, &n, 0, 15))
        debug_channel = static_cast<WORD>(n);
    return true;
}

bool kw_debug_index(const char *value) {
    if (strncmp(value, "0x", 2) == 0) {
        DWORD n;
        if (number<DWORD>(value, 16, 0, UINT32_MAX, &n))
            debug_index = static_cast<int32_t>(n);
        return true;
    }
    char w[WORD_MAX + 1];
    if (!scan_word(value, w))
        return false;
    number<int32_t>(w, 10, INT32_MIN, INT32_MAX, &debug_index);
    return true;
}

bool kw_debug_thread(const char *w) {
    number<DWORD>(w, 10, 0, UINT32_MAX, &exec_current_thread);
    return true;
}

bool kw_debug_ipaddress(const char *value) {
    number<DWORD>(value, 16, 0, UINT32_MAX, &debug_ipaddress);
    return true;
}

bool kw_debug_test_mode(const char *w) {
    number<int32_t>(w, 10, INT32_MIN, INT32_MAX, &dbg_test_mode);
    return true;
}

bool kw_clock_event_startup(const char *w) {
    int32_t n;
    if (number<int32_t>(w, 10, 0, INT32_MAX, &n) && n != 0)
        clocktimer_startup_time = n;
    return true;
}

bool kw_name_tally_area_count(const char *w) {
    number<WORD>(w, 10, 1, 8, &name_tally_area_count);
    return true;
}

bool kw_remote_logger(const char *w) {
    struct {
        const char *word;
        WORD mode;
    } const modes[] = {{"off", 0},   {"on", 2},         {"ASCII", 2},
                       {"DEBUG", 3}, {"DEBUG_ONLY", 4}, {"RAW", 5}};
    for (const auto &m : modes)
        if (is(w, m.word))
            rmtlog_enable = m.mode;
    return true;
}

// "on" 1, "off" 0 for a plain switch.
template <BOOL *setting> bool kw_switch(const char *w) {
    if (is(w, "on"))
        *setting = TRUE;
    else if (is(w, "off"))
        *setting = FALSE;
    return true;
}

// "enable"/"on" 1, "disable"/"off" 0.
template <BOOL *setting> bool kw_enable(const char *w) {
    set_on_off(w, setting);
    return true;
}

// A count or time of "%d", taken as it is when it is not negative.
template <int32_t *setting> bool kw_int(const char *value) {
    scan_int(value, setting, 0);
    return true;
}

// Decimal digits only.
template <int32_t *setting> bool kw_digits(const char *w) {
    if (digits_only(w, setting) == DIGITS_NONE)
        number<int32_t>(w, 10, 0, INT32_MAX, setting); // warns: not a number
    return true;
}

bool kw_webserver(const char *w) {
    if (is(w, "on")) {
        webserver_enable = TRUE;
        std_printf("\nZEBARG: Webserver enabled ");
    } else if (is(w, "off")) {
        webserver_enable = FALSE;
        std_printf("\nZEBARG: Webserver disabled ");
    } else if (zebarg_commands.glbvar_printf) {
        zebarg_commands.glbvar_printf("_READVAR_WEBSERVER", "?");
    }
    return true;
}

// The value as given, blanks and the line end around it dropped; false when it is empty or
// does not fit size - 1 characters. Never copies a cut value.
bool raw_value(const char *value, char *out, size_t size) {
    const char *p = skip_space(value);
    size_t n = strlen(p);
    while (n > 0 && isspace(static_cast<unsigned char>(p[n - 1])))
        n--;
    if (n == 0 || n >= size)
        return false;
    memcpy(out, p, n);
    out[n] = 0;
    return true;
}

bool kw_w_default_admin_user(const char *value) {
    char name[W_DEFAULT_ADMIN_USER_SIZE];
    if (!raw_value(value, name, sizeof name) || strpbrk(name, " \t")) {
        report_error(ERR_WARNING, "ZEBARG: w_default_admin_user: 1 to 20 characters, no blanks");
        return true;
    }
    memcpy(w_default_admin_user, name, sizeof name);
    return true;
}

// The set-up service's tools: every entry must read, or the keyword changes nothing.
bool kw_setup_tools(const char *value) {
    char list[SETUP_TOOLS_SIZE];
    BOOL well_formed = FALSE;
    if (!raw_value(value, list, sizeof list) ||
        (setup_tools_match(list, 0, &well_formed), !well_formed)) {
        report_error(ERR_WARNING, "ZEBARG: setup_tools: addresses or prefixes (a.b.c.d/n) or any");
        return true;
    }
    memcpy(setup_tools, list, sizeof list);
    return true;
}

// The console and external ports' clients: every entry must read, or nothing changes.
bool kw_console_clients(const char *value) {
    char list[SETUP_TOOLS_SIZE];
    BOOL well_formed = FALSE;
    if (!raw_value(value, list, sizeof list) ||
        (setup_tools_match(list, 0, &well_formed), !well_formed)) {
        report_error(ERR_WARNING,
                     "ZEBARG: console_clients: addresses or prefixes (a.b.c.d/n) or any");
        return true;
    }
    memcpy(console_clients, list, sizeof list);
    return true;
}

bool kw_aco_input(const char *value) {
    char path[sizeof aco_input];
    if (!raw_value(value, path, sizeof path) || path[0] != '/') {
        report_error(ERR_WARNING, "ZEBARG: aco_input: an absolute path of at most 255 characters");
        return true;
    }
    memcpy(aco_input, path, sizeof path);
    return true;
}

// A crypt hash of a method the unit accepts: "$2b$", "$y$" or "$6$", then only the
// characters such hashes are written in. A clear password never passes.
bool crypt_hash_form(const char *h) {
    if (strncmp(h, "$2b$", 4) != 0 && strncmp(h, "$y$", 3) != 0 && strncmp(h, "$6$", 3) != 0)
        return false;
    for (const char *p = h; *p; p++)
        if (!isalnum(static_cast<unsigned char>(*p)) && !strchr("./$=,", *p))
            return false;
    return strlen(h) >= 20;
}

// Takes a crypt hash only; the value is never written out, not even when refused.
template <char (&setting)[W_DEFAULT_ADMIN_PASS_SIZE], const char *keyword>
bool kw_password_hash(const char *value) {
    char hash[W_DEFAULT_ADMIN_PASS_SIZE];
    if (*skip_space(value) == 0) {
        setting[0] = 0;
        return true;
    }
    if (!raw_value(value, hash, sizeof hash) || !crypt_hash_form(hash)) {
        char text[120];
        snprintf(text, sizeof text,
                 "ZEBARG: %s takes a crypt hash (\"$2b$\", \"$y$\" or \"$6$\"): value refused",
                 keyword);
        report_error(ERR_WARNING, text);
        return true;
    }
    memcpy(setting, hash, sizeof hash);
    return true;
}
constexpr char w_default_admin_pass_name[] = "w_default_admin_pass";
constexpr char qem_admin_pass_name[] = "qem_admin_pass";
constexpr char remterm_password_name[] = "remterm_password";
bool kw_w_default_admin_pass(const char *value) {
    return kw_password_hash<w_default_admin_pass, w_default_admin_pass_name>(value);
}

bool kw_websocket_service_session_id(const char *value) {
    char id[WEBSOCKET_SERVICE_SESSION_ID_SIZE];
    if (*skip_space(value) == 0) {
        websocket_service_session_id[0] = 0;
        return true;
    }
    bool ok = raw_value(value, id, sizeof id);
    for (const char *p = id; ok && *p; p++)
        ok = isgraph(static_cast<unsigned char>(*p));
    if (!ok) {
        report_error(ERR_WARNING, "ZEBARG: websocket_service_session_id: 1 to 63 printable "
                                  "characters, no blanks: value refused");
        return true;
    }
    memcpy(websocket_service_session_id, id, sizeof id);
    return true;
}

bool kw_harris_password(const char *value) {
    char password[HARRIS_PASSWORD_SIZE] = {};
    bool ok = raw_value(value, password, sizeof password) && password[0];
    for (const char *p = password; ok && *p; p++)
        ok = isgraph(static_cast<unsigned char>(*p));
    if (!ok) {
        report_error(ERR_WARNING, "ZEBARG: harris_password: 1 to 32 printable characters, no "
                                  "blanks: value refused");
        return true;
    }
    memcpy(harris_telnet_password, password, sizeof password);
    memset(password, 0, sizeof password);
    return true;
}

// Keywords whose values are secrets: the start-up trace shows their names only.
bool secret_keyword(const char *line) {
    for (const char *k : {"w_default_admin_pass=", "websocket_service_session_id=",
                          "remterm_password=", "qem_admin_pass=", "harris_password="})
        if (strncmp(line, k, strlen(k)) == 0)
            return true;
    return false;
}

bool kw_webprio(const char *value) {
    int16_t n;
    if (!scan_short(value, &n))
        return true;
    if (n >= 0 && n <= 3 && n != websocket_task_priority) {
        websocket_task_priority = n;
        std_printf("\nZEBARG: websocket_priority set to %d", n);
    } else {
        std_printf("\nZEBARG: websocket_priority remaines at %d", websocket_task_priority);
    }
    return true;
}

bool kw_target_waqnet(const char *w) {
    if (is(w, "console") || is(w, "local"))
        waqnet_target_required = 2;
    else if (is(w, "yes") || is(w, "on"))
        waqnet_target_required = 1;
    else if (is(w, "no") || is(w, "off") || is(w, "all"))
        waqnet_target_required = 0;
    return true;
}

bool kw_console2_enable(const char *w) {
    if (is(w, "on")) {
        console2_enable = TRUE;
        extport_enable = TRUE;
    } else if (is(w, "off")) {
        console2_enable = FALSE;
        zebnet_config_share = TRUE;
    }
    return true;
}

bool kw_timeout_waqnet(const char *value) {
    int16_t n;
    if (scan_short(value, &n) && n > 100)
        waqnet_timeout = n;
    return true;
}

bool kw_xover_default_mode(const char *w) {
    struct {
        const char *word;
        int32_t mode;
        const char *text;
    } const modes[] = {
        {"legacy", 0, "\nChangeover mode: legacy"},
        {"hold", 1, "\nChangeover mode: hold state on ACO fail"},
        {"hold_on_fail", 1, "\nChangeover mode: hold state on ACO fail"},
        {"fail_on", 3, "\nChangeover mode: go active on ACO fail"},
        {"fail_off", 2, "\nChangeover mode: go inactive on ACO fail"},
    };
    for (const auto &m : modes)
        if (is(w, m.word)) {
            xover_mode = m.mode;
            std_printf("%s", m.text);
        }
    return true;
}

bool kw_thread_priority_ceiling(const char *w) {
    int32_t n;
    if (digits_only(w, &n) == DIGITS_TAKEN && n <= 99)
        ThreadPriorityCeiling = n;
    else
        zeb_printf("\nBad ThreadPriorityCeiling: value remains at %d ", ThreadPriorityCeiling);
    return true;
}

bool kw_cpu_no(const char *w) {
    int32_t n;
    if (digits_only(w, &n) == DIGITS_TAKEN && n <= 3) {
        cpuCoreno = n;
        usingSingleCore = TRUE;
    } else {
        zeb_printf("\nBad CPU Core assignment: cpuCoreno value remains at %d ", cpuCoreno);
    }
    return true;
}

bool kw_shared_cpu(const char *w) {
    int32_t n;
    if (digits_only(w, &n) == DIGITS_TAKEN && n <= 3)
        sharedCpuno = n;
    else
        zeb_printf("\nBad Shared CPU Core assignment: sharedCpuno value remains at %d ",
                   sharedCpuno);
    return true;
}

bool kw_vga_output(const char *w) {
    if (is(w, "on"))
        vga_output = TRUE;
    else if (is(w, "off"))
        vga_output = FALSE;
    else
        zeb_printf("\nBad vga_output assignment: vga_output value remains at %d ", vga_output);
    return true;
}

bool kw_jb2_read(const char *w) {
    set_on_off(w, &jb2read);
    std_printf("\nZEBARG: jb2_read Redis is %s ", jb2read ? "enabled" : "disabled");
    return true;
}

// A Redis server's TCP port, 1 to 65535; the address stays the local one.
template <WORD *setting> bool kw_redis_port(const char *w) {
    WORD n;
    if (number<WORD>(w, 10, 1, UINT16_MAX, &n))
        *setting = n;
    return true;
}

// An SNMP subidentifier is 16 bits here; 0 names no enterprise.
bool kw_snmp_enterprise(const char *w) {
    number<WORD>(w, 10, 1, UINT16_MAX, &snmp_enterprise);
    return true;
}

bool kw_task_check_timeout(const char *w) {
    int32_t n;
    if (!number<int32_t>(w, 10, 0, INT32_MAX, &n))
        return true;
    if (n < 3000)
        zeb_printf("\nbad taskcheck interval %d (ignored - timeout is still %d) ", n,
                   exec_task_check_timeout);
    else
        exec_task_check_timeout = n;
    return true;
}

// Milliseconds within which repeats of one report are summed up; 0 writes every report.
bool kw_error_repeat_interval(const char *w) {
    int32_t n;
    if (number<int32_t>(w, 10, 0, INT32_MAX, &n))
        error_repeat_interval = static_cast<DWORD>(n);
    return true;
}

bool kw_task_check(const char *w) {
    zeb_printf("\ntask_check flags ");
    bool on = false;
    if (is(w, "on:raw") || is(w, "on")) {
        exec_task_check_enable = TRUE;
        exec_task_check_fatal = TRUE;
        on = true;
    } else if (is(w, "report:raw") || is(w, "report")) {
        exec_task_check_enable = TRUE;
        exec_task_check_fatal = FALSE;
        on = true;
    } else if (is(w, "off")) {
        exec_task_check_enable = FALSE;
    }
    if (on && watchdog_schedule_time <= 119999) {
        zeb_printf("\nTask checking on so watchdog turn-on is delayed ");
        watchdog_schedule_time = 120000;
    }
    return true;
}

bool kw_multiport_fail_check(const char *w) {
    int32_t n;
    if (is(w, "on") || is(w, "exclude_enet"))
        comled_multiport_failure_check = 1;
    else if (is(w, "include_enet"))
        comled_multiport_failure_check = 2;
    else if (is(w, "off"))
        comled_multiport_failure_check = 0;
    else if (digits_only(w, &n) == DIGITS_TAKEN)
        comled_multiport_failure_check = n;
    return true;
}

bool kw_network_device(const char *w) {
    if (is(w, "motherboard"))
        comtcpip_use_onboard_network_device = TRUE;
    else if (is(w, "PCIcard"))
        comtcpip_use_onboard_network_device = FALSE;
    return true;
}

bool kw_debug_page(const char *value) {
    char first[WORD_MAX + 1];
    const char *rest = piece_before(value, ',', first);
    if (!rest)
        return false;
    int16_t type, page;
    if (scan_short(first, &type) && scan_short(rest, &page)) {
        page_type = type;
        page_no = static_cast<int16_t>(page & 0xFF);
    }
    return true;
}

bool kw_zeb_id(const char *value) {
    scan_short(value, &my_interface_no_update, 0, 55);
    return true;
}

bool kw_tally_hold(const char *value) {
    int32_t n;
    if (!scan_int(value, &n))
        return true;
    if (n >= 0 && n <= 1999)
        tally_holdoff_time = n;
    else
        std_printf("\nZEBARG: new \"tally_holdoff_time\" ignored (using %d) ", tally_holdoff_time);
    return true;
}

// A restart time in milliseconds; a negative or zero time would restart the unit at once after
// every load.
bool kw_reboot_time(const char *w) {
    if (is(w, "off"))
        return true;
    int32_t n;
    if (number<int32_t>(w, 10, 0, INT32_MAX, &n) && n != 0 && zebarg_commands.watchdog_reboot_set)
        zebarg_commands.watchdog_reboot_set(n);
    return true;
}

bool kw_watchdog_start_time(const char *value) {
    char minutes[80], seconds[80];
    const char *rest = scan_split(value, ':', minutes, sizeof minutes);
    if (!rest || !scan_split(rest, 0, seconds, sizeof seconds))
        return false;
    int64_t m, s;
    if (!number<int64_t>(minutes, 10, 0, INT32_MAX / 60000, &m) ||
        !number<int64_t>(seconds, 10, 0, INT32_MAX / 1000, &s))
        return true;
    int64_t ms = (m * 60 + s) * 1000;
    if (m == 0 && s == 0)
        return true;
    if (ms > INT32_MAX) {
        report_error(ERR_WARNING, "watchdog_start_time: time too long");
        return true;
    }
    watchdog_schedule_time = static_cast<int32_t>(ms);
    std_printf("\nZEBARG: watchdog start time: %s:%s=%d  milliseconds ", minutes, seconds,
               watchdog_schedule_time);
    return true;
}

bool kw_debug_verbosity(const char *value) {
    number<WORD>(value, 10, 0, UINT16_MAX, &debug_output_verbosity);
    return true;
}

bool kw_encore_polltime(const char *value) {
    int16_t n;
    if (!scan_short(value, &n))
        return true;
    if (n >= 500)
        encore_polltime = n;
    else
        std_printf("\nZEBARG: new \"encore_polltime\" ignored (using %d) ", encore_polltime);
    return true;
}

bool kw_kldk2_params(const char *value) {
    char pieces[3][WORD_MAX + 1];
    const char *p = value;
    for (int i = 0; i < 2; i++)
        if (!(p = piece_before(p, ',', pieces[i])))
            return false;
    if (strlen(p) > WORD_MAX)
        return false;
    snprintf(pieces[2], sizeof pieces[2], "%s", p);
    int32_t v[3];
    for (int i = 0; i < 3; i++)
        if (!scan_int(pieces[i], &v[i]))
            return true;
    struct {
        int32_t *setting;
        const char *name;
    } const params[] = {{&kldk2_rxtimeout, "kldk2_rxtimeout"},
                        {&kldk2_open_id_wait, "kldk2_open_id_wait"},
                        {&kldk2_txtime, "kldk2_txtime"}};
    for (int i = 0; i < 3; i++) {
        if (v[i] >= 1000 && v[i] <= 30000)
            *params[i].setting = v[i];
        else
            std_printf("\nZEBARG: new \"%s\" ignored (using %d) ", params[i].name,
                       *params[i].setting);
    }
    return true;
}

bool kw_kx_umd_id(const char *w) {
    if (is(w, "serialno"))
        kldk2_use_alto2 = TRUE;
    else if (is(w, "name"))
        kldk2_use_alto2 = FALSE;
    return true;
}

bool kw_cfgsave(const char *w) {
    if (is(w, "fast")) {
        cfg_file_fast_save = TRUE;
        std_printf("\nCFGSAVE mode: fast ");
    } else if (is(w, "secure")) {
        cfg_file_fast_save = FALSE;
        std_printf("\nCFGSAVE mode: secure ");
    }
    return true;
}

bool kw_onair_trace(const char *w) {
    struct {
        const char *word;
        BOOL onair, area;
        const char *text;
    } const modes[] = {
        {"old", 1, 0, "\nOnair Trace: legacy mode "},
        {"legacy", 1, 0, "\nOnair Trace: legacy mode "},
        {"new", 0, 1, "\nOnair Trace: advanced mode "},
        {"advanced", 0, 1, "\nOnair Trace: advanced mode "},
        {"both", 1, 1, "\nOnair Trace: legacy and advanced mode "},
        {"neither", 0, 0, "\nOnair Trace: none "},
    };
    for (const auto &m : modes)
        if (is(w, m.word)) {
            trace_onair_enable = m.onair;
            trace_tally_area_enable = m.area;
            std_printf("%s", m.text);
        }
    return true;
}

// "on", "off" or a time in range: the form shared by "cfgbufwait" and "connect_delay".
bool timed_switch(const char *w, BOOL *enable, int32_t *time, int32_t limit, const char *label) {
    if (is(w, "on")) {
        *enable = TRUE;
        std_printf("\n%s: on ", label);
    } else if (is(w, "off")) {
        *enable = FALSE;
        std_printf("\n%s: off ", label);
    } else if (isdigit(static_cast<unsigned char>(w[0]))) {
        int32_t n;
        if (!number<int32_t>(w, 10, INT32_MIN, INT32_MAX, &n))
            return true;
        if (n >= 1 && n <= limit) {
            *enable = TRUE;
            *time = n;
            std_printf("\n%s: on - time=%d ", label, n);
        } else {
            std_printf("\n%s: (parameter %s out of range - ignored) ", label, w);
        }
    }
    return true;
}

bool kw_cfgbufwait(const char *w) {
    return timed_switch(w, &cfgbuf_wait_enable, &cfgbuf_wait_time, 999, "CfgBufWait");
}

bool kw_connect_delay(const char *w) {
    return timed_switch(w, &TCPIP_connect_delay, &TCPIP_connect_delay_time, 1799,
                        "TCPConnectDelay");
}

bool kw_tcp5911_wait_msec(const char *value) {
    int32_t old = tcp5911_wait_msec;
    if (!scan_int(value, &tcp5911_wait_msec, 0))
        return true;
    std_printf("\t(%d=>%d) ", old, tcp5911_wait_msec);
    return true;
}

bool kw_sysvar(const char *value) {
    char name[81], cmd[120];
    const char *rest = scan_split(value, ',', name, sizeof name);
    if (!rest || !scan_split(rest, 0, cmd, sizeof cmd))
        return false;
    if (zebarg_commands.system_variable_execute)
        zebarg_commands.system_variable_execute(name, cmd);
    return true;
}

template <int index> bool kw_default_ipa(const char *value) {
    char address[81];
    if (!scan_split(value, 0, address, sizeof address))
        return false;
    comtcpip_default_ip_address[index] = get_dword_ip_address(address);
    return true;
}

template <char *device> bool kw_network_name(const char *value) {
    char name[81];
    if (!scan_split(value, 0, name, sizeof name))
        return false;
    snprintf(device, 10, "%.9s", name);
    return true;
}

bool kw_split_accepted(const char *value) {
    char word[81];
    return scan_split(value, 0, word, sizeof word) != nullptr;
}

// "uipcom=port,port": the front panel's and the changeover unit's logical serial ports, each
// 0-12 or "off"; a word that is neither, or both links on one port, is refused with a warning
// and neither port changes.
bool kw_uipcom(const char *value) {
    char words[2][11] = {};
    const char *rest = scan_split(value, ',', words[0], sizeof words[0]);
    if (!rest)
        return false;
    if (*rest)
        scan_split(rest, 0, words[1], sizeof words[1]);
    WORD ports[2] = {uip_com1_port, uip_com2_port};
    for (int i = 0; i < 2; i++) {
        if (!words[i][0])
            continue;
        if (is(words[i], "off"))
            ports[i] = UIP_COM_OFF;
        else if (!number<WORD>(words[i], 10, 0, UIP_COM_OFF - 1, &ports[i]))
            return true;
    }
    if (ports[0] == ports[1] && ports[0] != UIP_COM_OFF) {
        report_error(ERR_WARNING, "uipcom: both links on one serial port, refused");
        return true;
    }
    uip_com1_port = ports[0];
    uip_com2_port = ports[1];
    return true;
}

bool kw_uipbootloader(const char *value) {
    char w[10];
    if (!scan_split(value, 0, w, sizeof w))
        return false;
    set_on_off(w, &uip_bootloader_enable);
    return true;
}

bool kw_console2_comm_option(const char *value) {
    if (!scan_int(value, &console2_comm_option, 0))
        return true;
    std_printf("\nconsole2_comm_option:%d ", console2_comm_option);
    std_printf("\nconsole2_comm_option:%s limit tally change reports on busy console ",
               console2_comm_option & 1 ? " " : " do not");
    std_printf("\nconsole2_comm_option:%s limit status display reports on busy console ",
               console2_comm_option & 2 ? " " : " do not");
    return true;
}

bool kw_console2_comm_busy_threshold(const char *value) {
    if (!scan_int(value, &console2_comm_busy_threshold, 0))
        return true;
    std_printf("\nconsole2_comm_busy_threshold:%d ", console2_comm_busy_threshold);
    return true;
}

bool kw_console2_comm_timeout(const char *value) {
    if (!scan_int(value, &console2_comm_timeout, 0))
        return true;
    std_printf("\nconsole2_comm_timeout:%d ", console2_comm_timeout);
    return true;
}

bool kw_console2_comm_priority(const char *value) {
    int32_t n;
    if (!scan_int(value, &n))
        return true;
    console2_comm_priority = n >= 0 && n <= 3 ? n : 0;
    const char *const names[] = {"Med", "High", "Med", "Low"};
    std_printf("\nconsole2_comm_priority:%s ", names[console2_comm_priority]);
    return true;
}

bool kw_trace_option(const char *w) {
    if (is(w, "none"))
        trace_option_bitmap = 0;
    else if (is(w, "NameMigrateToVirtual"))
        trace_option_bitmap |= 1;
    else if (is(w, "NameMigrateToExtern"))
        trace_option_bitmap |= 2;
    return true;
}

bool kw_dio5910_delay(const char *w) {
    int32_t n;
    if (digits_result read = digits_only(w, &n); read == DIGITS_TAKEN) {
        dio5910_delay_time = n;
        dio5910_delay = TRUE;
    } else if (read == DIGITS_NONE) {
        set_on_off(w, &dio5910_delay);
    }
    return true;
}

bool kw_tally_refresh_mode(const char *w) {
    if (is(w, "tally_task") || is(w, "TallyTask"))
        tally_refresh_in_tally_task = TRUE;
    else if (is(w, "device_task") || is(w, "DeviceTask"))
        tally_refresh_in_tally_task = FALSE;
    return true;
}

bool kw_sonydvss_expansion(const char *w) {
    int32_t n;
    if (digits_only(w, &n) == DIGITS_TAKEN) {
        sonydvss_expansion_override = n;
        std_printf("\nSony Sbus Expansion Table mode is now %d ", n);
    } else {
        std_printf("\nSony Sbus Expansion Table remains at %d ", sonydvss_expansion_override);
    }
    return true;
}

bool kw_cfg_transfer(const char *w) {
    int32_t n;
    digits_result read = digits_only(w, &n);
    if (read == DIGITS_REFUSED)
        return true;
    if (read == DIGITS_TAKEN) {
        cfg_transfer_enable = static_cast<DWORD>(n);
        if (cfg_transfer_enable & ~0x1Fu)
            zeb_printf("\ninvalid cfg transfer enable state 0x%x ", cfg_transfer_enable);
    } else {
        struct {
            const char *word;
            DWORD bits;
        } const words[] = {{"enable", 7},    {"on", 7},        {"redundant", 1},
                           {"expansion", 2}, {"webserver", 4}, {"no_webshare", 8}};
        cfg_transfer_enable = 0;
        for (const auto &t : words)
            if (is(w, t.word))
                cfg_transfer_enable = t.bits;
    }
    zeb_printf("\ncfg transfer enable state %d ", static_cast<int>(cfg_transfer_enable));
    return true;
}

bool kw_srclist_queue_limit(const char *value) {
    int32_t old = source_list_queue_limit;
    if (!scan_int(value, &source_list_queue_limit, 0))
        return true;
    std_printf("\nsrclist_queue_limit:%d=>%d ", source_list_queue_limit, old);
    return true;
}

// A "%d" setting reported as "<label>:old=>new".
bool old_new(const char *value, int32_t *setting, const char *label) {
    int32_t old = *setting;
    if (!scan_int(value, setting, 0))
        return true;
    std_printf("\n%s:%d=>%d ", label, old, *setting);
    return true;
}

bool kw_tq_chglist_limit(const char *value) {
    return old_new(value, &tally_queue_change_list_limit, "tq_chglist_limit");
}

bool kw_tq_chglist_timeout(const char *value) {
    return old_new(value, &tally_queue_change_list_timeout, "tq_chglist_timeout");
}

bool kw_exec_message_expiry(const char *value) {
    return old_new(value, &exec_message_expiry_time, "exec_message_expiry_time");
}

bool kw_bootctrl(const char *w, int32_t *setting) {
    if (is(w, "disable")) {
        bootctrl_time = 0;
        bootctrl_retry = 0;
    } else if (digits_only(w, setting) == DIGITS_NONE) {
        number<int32_t>(w, 10, 0, INT32_MAX, setting); // warns: not a number
    }
    return true;
}

bool kw_bootctrl_time(const char *w) {
    return kw_bootctrl(w, &bootctrl_time);
}

bool kw_bootctrl_retry(const char *w) {
    return kw_bootctrl(w, &bootctrl_retry);
}

bool kw_xpt_trace_max(const char *w) {
    WORD n = 0;
    if (number<WORD>(w, 10, 0, UINT16_MAX, &n) && n != 0) {
        trace_level_maximum = n;
        std_printf("\nxpt trace max levels=%d ", n);
    } else {
        std_printf("\nxpt trace max levels=%d (invalid setting ignored) ", trace_level_maximum);
    }
    return true;
}

bool kw_queue_length_test(const char *w) {
    if (WORD n = 0; number<WORD>(w, 10, 0, UINT16_MAX, &n) && n != 0) {
        queue_length_test = n;
        std_printf("\nqueue_length_test=%d ", n);
    }
    return true;
}

bool kw_dbl_dump_columns(const char *value) {
    char w[80];
    if (!scan_split(value, 0, w, sizeof w))
        return false;
    number<WORD>(w, 10, 0, UINT16_MAX, &dbl_dump_record_length);
    return true;
}

struct keyword_form {
    const char *keyword; // with its "="; compared exactly
    bool (*apply)(const char *value);
};

const keyword_form zebarg_forms[] = {
    {"root_file=", word_form<kw_root_file>},
    {"root_file_override=", word_form<kw_root_file_override>},
    {"system_path=", word_form<kw_system_path>},
    {"device_disable=", word_form<kw_device_disable>},
    {"statdev_disable=", word_form<kw_statdev_disable>},
    {"argfile_path=", word_form<kw_accepted>},
    {"debug_file_mode=", word_form<kw_debug_file_mode>},
    {"debug_file=", word_form<kw_debug_file>},
    {"debug_flag=", kw_debug_flag},
    {"debug_page_type=", kw_debug_page_type},
    {"debug_channel=", kw_debug_channel},
    {"debug_index=", kw_debug_index},
    {"debug_thread=", word_form<kw_debug_thread>},
    {"debug_ipaddress=", kw_debug_ipaddress},
    {"debug_test_mode=", word_form<kw_debug_test_mode>},
    {"clock_event_startup=", word_form<kw_clock_event_startup>},
    {"name_tally_area_count=", word_form<kw_name_tally_area_count>},
    {"remote_logger=", word_form<kw_remote_logger>},
    {"autoreboot=", word_form<kw_switch<&autoreboot_enable>>},
    {"xover_sim=", word_form<kw_switch<&xover_sim_timer>>},
    {"webserver=", word_form<kw_webserver>},
    {"webprio=", kw_webprio},
    {"w_default_admin_user=", kw_w_default_admin_user},
    {"aco_input=", kw_aco_input},
    {"setup_tools=", kw_setup_tools},
    {"console_clients=", kw_console_clients},
    {"w_default_admin_pass=", kw_w_default_admin_pass},
    {"remterm_password=", kw_password_hash<remterm_password, remterm_password_name>},
    {"qem_admin_pass=", kw_password_hash<qem_admin_pass, qem_admin_pass_name>},
    {"websocket_service_session_id=", kw_websocket_service_session_id},
    {"harris_password=", kw_harris_password},
    {"auto_waqnet=", word_form<kw_switch<&waqnet_autosetup>>},
    {"extport_enable=", word_form<kw_switch<&extport_enable>>},
    {"target_waqnet=", word_form<kw_target_waqnet>},
    {"console2_enable=", word_form<kw_console2_enable>},
    {"console1_enable=", word_form<kw_switch<&console1_enable>>},
    {"config_share=", word_form<kw_switch<&zebnet_config_share>>},
    {"timeout_waqnet=", kw_timeout_waqnet},
    {"xover_default_mode=", word_form<kw_xover_default_mode>},
    {"ThreadPriorityCeiling=", word_form<kw_thread_priority_ceiling>},
    {"cpu_no=", word_form<kw_cpu_no>},
    {"shared_cpu=", word_form<kw_shared_cpu>},
    {"vga_output=", word_form<kw_vga_output>},
    {"jb2_read=", word_form<kw_jb2_read>},
    {"redis_ipport=", word_form<kw_redis_port<&redis_ipport_setting>>},
    {"redis_live_ipport=", word_form<kw_redis_port<&redis_live_ipport_setting>>},
    {"task_check_timeout=", word_form<kw_task_check_timeout>},
    {"error_repeat_interval=", word_form<kw_error_repeat_interval>},
    {"task_check_enable=", word_form<kw_task_check>},
    {"task_check=", word_form<kw_task_check>},
    {"task_check1=", word_form<kw_task_check>},
    {"multiport_fail_check=", word_form<kw_multiport_fail_check>},
    {"task_check2=", word_form<kw_multiport_fail_check>},
    {"multiport_fail_fatal=", word_form<kw_switch<&comled_multiport_failure_fatal>>},
    {"restart_log=", word_form<kw_switch<&restart_log_enable>>},
    {"network_device=", word_form<kw_network_device>},
    {"debug_page=", kw_debug_page},
    {"zeb-id=", kw_zeb_id},
    {"tally_hold=", kw_tally_hold},
    {"reboot_time=", word_form<kw_reboot_time>},
    {"watchdog_start_time=", kw_watchdog_start_time},
    {"debug_verbosity=", kw_debug_verbosity},
    {"encore_polltime=", kw_encore_polltime},
    {"kldk2_params=", kw_kldk2_params},
    {"kx_umd_id=", word_form<kw_kx_umd_id>},
    {"cfgsave=", word_form<kw_cfgsave>},
    {"onair_trace=", word_form<kw_onair_trace>},
    {"cfgbufwait=", word_form<kw_cfgbufwait>},
    {"connect_delay=", word_form<kw_connect_delay>},
    {"tcp5911_wait_msec=", kw_tcp5911_wait_msec},
    {"SYSVAR=", kw_sysvar},
    {"DefaultIPA0=", kw_default_ipa<0>},
    {"DefaultIPA1=", kw_default_ipa<1>},
    {"DefaultIPA2=", kw_default_ipa<2>},
    {"DefaultIPA3=", kw_default_ipa<3>},
    {"NC-ZEBNET=", kw_network_name<zebnet_network_device>},
    {"NC-GBLNET=", kw_network_name<gblnet_network_device>},
    {"NC-NDFHDL=", kw_network_name<ndfhdl_network_device>},
    {"NC-WEB=", kw_network_name<web_network_device>},
    {"PCINetDeviceMask=", kw_split_accepted},
    {"resource_type_tx=", word_form<kw_accepted>},
    {"uipcom=", kw_uipcom},
    {"uipbootloader=", kw_uipbootloader},
    {"console2_comm_option=", kw_console2_comm_option},
    {"console2_comm_busy_threshold=", kw_console2_comm_busy_threshold},
    {"console2_comm_timeout=", kw_console2_comm_timeout},
    {"console2_comm_priority=", kw_console2_comm_priority},
    {"con2bkp_check=", word_form<kw_accepted>},
    {"trace_option=", word_form<kw_trace_option>},
    {"tally_refresh_repeat_count=", word_form<kw_digits<&tally_evaluate_all_repeat_count_value>>},
    {"tally_refresh_repeat_time=", word_form<kw_digits<&tally_evaluate_all_timer_value>>},
    {"tally_refresh_interval=", word_form<kw_digits<&tally_evaluate_all_interval>>},
    {"dio5910_delay=", word_form<kw_dio5910_delay>},
    {"serial_tx_delay=", word_form<kw_digits<&serial_tx_delay>>},
    {"console1_mvp_address=", word_form<kw_enable<&statdev_console1_mvp_address>>},
    {"console1_umd_address=", word_form<kw_enable<&statdev_console1_mvp_address>>},
    {"rmtlog_realtime=", word_form<kw_enable<&rmtlog_include_realtime>>},
    {"tally_refresh_mode=", word_form<kw_tally_refresh_mode>},
    {"sonydvss_expansion=", word_form<kw_sonydvss_expansion>},
    {"cfg_transfer=", word_form<kw_cfg_transfer>},
    {"srclist_queue_limit=", kw_srclist_queue_limit},
    {"tq_chglist_limit=", kw_tq_chglist_limit},
    {"tq_chglist_timeout=", kw_tq_chglist_timeout},
    {"uip_event_queue_limit=", kw_int<&event_queue_limit>},
    {"uip_event_queue_timeout=", kw_int<&event_queue_timeout>},
    {"output_change_queue_limit=", kw_int<&dio5911_output_change_queue_limit>},
    {"output_change_queue_timeout=", kw_int<&dio5911_output_change_queue_timeout>},
    {"exec_message_expiry=", kw_exec_message_expiry},
    {"Biostar_M7VKQ_motherboard=", word_form<kw_accepted>},
    {"bootctrl_time=", word_form<kw_bootctrl_time>},
    {"bootctrl_retry=", word_form<kw_bootctrl_retry>},
    {"xpt_trace_max=", word_form<kw_xpt_trace_max>},
    {"queue_length_test=", word_form<kw_queue_length_test>},
    {"wcm_from_mem=", word_form<kw_enable<&wcm_from_mem>>},
    {"coredump_create=", word_form<kw_enable<&coredump_create>>},
    {"coredump_backtrace=", word_form<kw_enable<&coredump_backtrace>>},
    {"dbl_dump_columns=", kw_dbl_dump_columns},
    {"snmp_enterprise=", word_form<kw_snmp_enterprise>},
};

const boolean_option *boolean_find(const char *name) {
    for (const boolean_option &b : zebarg_std_boolean)
        if (strcasecmp(name, b.name) == 0)
            return &b;
    return nullptr;
}

// The part of a line before its first "=", at most 80 characters.
void line_name(const char *line, char (&name)[81]) {
    size_t n = strcspn(line, "=");
    snprintf(name, sizeof name, "%.*s", static_cast<int>(n < 80 ? n : 80), line);
}

void line_too_long(const char *cfile, int line) {
    _report_error(ERR_WARNING, "ZEBARG: line too long, dropped", cfile, line, FALSE, FALSE);
}

// Applies a file line by line. A line longer than ZEBARG_LINE_MAX is dropped whole: applying
// its pieces would take the tail of a value as an option of its own.
void zebarg_file_apply(const char *name) {
    FILE *fp = file_open(0, name, "r");
    if (!fp)
        return;
    zeb_printf("\nZEBARG file found");
    // Room for the longest line, its carriage return and one more character to tell it by.
    char line[ZEBARG_LINE_MAX + 3];
    size_t len = 0;
    bool overlong = false;
    for (int ch = fgetc(fp);; ch = fgetc(fp)) {
        if (ch == EOF || ch == '\n') {
            line[len] = 0;
            if (overlong)
                line_too_long(__FILE__, __LINE__);
            else if (len > 0)
                zebarg_process(line);
            len = 0;
            overlong = false;
            if (ch == EOF)
                break;
        } else if (len < sizeof line - 1) {
            line[len++] = static_cast<char>(ch);
        } else {
            overlong = true;
        }
    }
    file_close(0, fp);
}

} // namespace

BOOL zebarg_check_booleans(const char *name) {
    return boolean_find(name) != nullptr;
}

BOOL zebarg_process(const char *buffer1) {
    if (!buffer1)
        return TRUE;
    char first = buffer1[0];
    if (first == ';' || first == '\n' || first == '\r' || first == 0)
        return TRUE;
    // The line end (up to two control characters) is not part of the option.
    size_t len = strlen(buffer1);
    for (int i = 0; i < 2 && len > 0 && static_cast<unsigned char>(buffer1[len - 1]) < 0x20; i++)
        len--;
    if (len > ZEBARG_LINE_MAX) {
        line_too_long(__FILE__, __LINE__);
        return FALSE;
    }
    char line[ZEBARG_LINE_MAX + 1];
    memcpy(line, buffer1, len);
    line[len] = 0;
    if (secret_keyword(line))
        std_printf("\nStartup argument: %.*s(not shown) ", static_cast<int>(strcspn(line, "=") + 1),
                   line);
    else
        std_printf("\nStartup argument: %*.*s ", static_cast<int>(len), static_cast<int>(len),
                   line);

    char name[81];
    line_name(line, name);
    const char *eq = strchr(line, '=');
    if (eq) {
        if (const boolean_option *b = boolean_find(name)) {
            char value[120];
            snprintf(value, sizeof value, "%s", eq + 1);
            int v = on_off(value);
            if (v >= 0) {
                // The network tasks already running read some of these switches (which peers
                // they take) as the arguments file sets them.
                __atomic_store_n(b->setting, v, __ATOMIC_RELAXED);
                std_printf("\nZEBARG: %s=%s", b->name, v ? "on" : "off");
                return TRUE;
            }
        }
        size_t keyword_len = static_cast<size_t>(eq - line) + 1;
        for (const keyword_form &form : zebarg_forms)
            if (strlen(form.keyword) == keyword_len &&
                strncmp(line, form.keyword, keyword_len) == 0) {
                const char *outer = zebarg_keyword; // a SYSVAR line may apply another line
                zebarg_keyword = name;
                bool applied = form.apply(eq + 1);
                zebarg_keyword = outer;
                if (applied)
                    return TRUE;
            }
    }
    if (boolean_find(name))
        return TRUE;
    std_printf("\nZEBARG: unrecognized argument %s ", name);
    return FALSE;
}

void zebarg_command_line(int argc, char **argv) {
    for (int i = 1; i < argc; i++)
        zebarg_process(argv[i]);
}

void zebarg_auto_configure_check() {
    zebarg_file_apply(AUTOCFG_FILE);
}

void zebarg_read() {
    zebarg_file_apply(ZEBARG_FILE);
    zebarg_auto_configure_check();
}

BOOL zebarg_auto_configure(const char *name, const char *value, BOOL append) {
    struct stat st;
    if (fileuser_stat(AUTOCFG_FILE, &st) != 0)
        append = FALSE;
    FILE *out = file_open(0, AUTOCFG_TEMP_FILE, "w");
    if (!out)
        return report_error(ERR_SYSTEM, "ZEBAUTOCFG.TXT: cannot write");
    bool ok = true;
    if (append) {
        FILE *in = file_open(0, AUTOCFG_FILE, "r");
        if (in) {
            char buffer[4096];
            for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;)
                ok = ok && fwrite(buffer, 1, n, out) == n;
            ok = ok && !ferror(in);
            file_close(0, in);
        } else {
            ok = false;
        }
    } else {
        ok = fputs("; ==========================\n"
                   "; Do not manually edit this file\n"
                   "; This file overrides ZEBARG.TXT\n"
                   "; ==========================\n",
                   out) >= 0;
    }
    ok = ok && fprintf(out, "%s=%s\n", name, value) >= 0;
    ok = ok && fflush(out) == 0 && fsync(fileno(out)) == 0;
    ok = file_close(0, out) == 0 && ok;
    if (!ok || !fileuser_rename(AUTOCFG_TEMP_FILE, AUTOCFG_FILE)) {
        char path[1024];
        if (fileuser_path_translate_full(path, sizeof path, AUTOCFG_TEMP_FILE) != 0)
            unlink(path);
        return report_error(ERR_SYSTEM, "ZEBAUTOCFG.TXT: cannot write");
    }
    return TRUE;
}

void zebarg_check(int32_t type, const char *vname_suffix, const char *text) {
    std_printf("\n%s type=%d sfx=%s txt=%s", "zebarg_check", type, vname_suffix ? vname_suffix : "",
               text ? text : "");
    if ((type != SV_ZEBARG && type != SV_AUTO_CFG) || !text)
        return;
    // The folders are fixed once start-up has read them, and read without a lock.
    char name[81];
    line_name(text, name);
    if (strchr(text, '=') &&
        (strcmp(name, "root_file") == 0 || strcmp(name, "root_file_override") == 0 ||
         strcmp(name, "system_path") == 0 || strcasecmp(name, "use_multi_partition") == 0)) {
        report_error(ERR_WARNING, "ZEBARG: folder settings are taken at start only");
        return;
    }
    zebarg_process(text);
}
