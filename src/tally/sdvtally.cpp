// Status-device evaluation and the console's status-report task. An evaluation copies the
// device's texts under its record lock, runs the expression unlocked, and stores a changed
// result under the lock again; the driver is told of the change and every party that shows
// device states is told in a fixed order. Console reports go through a list the refresh task
// drains, so a device that changes often is reported once with its state at sending time.
#include "tally/sdvtally.h"

#include <atomic>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/devmodel.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "exec/taskcheck.h"
#include "log/debugfile.h"
#include "log/logger.h"
#include "port/locklevel.h"
#include "port/win32.h"
#include "statdev/clock.h"
#include "statdev/dispatch.h"
#include "statdev/ids.h"
#include "statdev/names.h"
#include "statdev/sdvqueue.h"
#include "tally/tally.h"
#include "tally/task.h"
#include "util/snprintf.h"
#include "util/strings.h"

BYTE SDRwaitEvent[32];

namespace {

constexpr WORD RESULT_BUFFER = 2 * STATDEV_TEXT_SIZE;
constexpr DWORD REFRESH_WAIT_MS = 15000;
constexpr DWORD SDRWAIT_MS = 500;
constexpr int REFRESH_TASK_PRIORITY = 3; // the executive's lowest class
constexpr DWORD REFRESH_TASK_STACK = 8000;

enum : int { SDRW_WAITS = 0, SDRW_TIMEOUTS = 1, SDRW_RELEASES = 2 };

RW_SEMAPHORE refresh_list_rws;
QUEUE_START statdev_sdr_refresh_list = {NULL_QINDEX, NULL_QINDEX};
HANDLE refresh_semaphore = 0;
HANDLE SDRwait_semaphore = 0;

// Every driver task releases, so a count is stepped atomically; it stops at 0xFF.
void count_event(int which) {
    std::atomic_ref<BYTE> count(SDRwaitEvent[which]);
    BYTE seen = count.load();
    while (seen < 0xFF && !count.compare_exchange_weak(seen, static_cast<BYTE>(seen + 1))) {
    }
}

// Whether any sender the refresh task gives way to is still busy sending.
BOOL check_column_busy() {
    return tally_hooks.ZEBcona_tx_busy() || tally_hooks.koq_msg_busy() || tally_hooks.kldo_busy() ||
           tally_hooks.tsl_msg_busy() || tally_hooks.koq3590e_msg_busy() ||
           tally_hooks.zndr_busy() || tally_hooks.koq_acos_busy();
}

BOOL release_column_busy() {
    return tally_hooks.ZEBcona_tx_busy() || tally_hooks.koq_msg_busy() || tally_hooks.kldo_busy() ||
           tally_hooks.tsl_msg_busy() || tally_hooks.koq3590e_msg_busy() ||
           tally_hooks.zndr_busy() || tally_hooks.avenue_busy();
}

// Tells every party that shows device states; the console through the refresh list, once per
// device until the refresh task takes it.
void status_report(SDVIDX statdev_index) {
    rws_lockw(&refresh_list_rws);
    if (tally_hooks.ZEBcona_online()) {
        // A device the list could not take keeps no report flag, so a later change queues it.
        if (!statdev_sdr_update(statdev_index, TRUE) &&
            !queueSDV_after(MAX_SDV_QUEUE, statdev_index, statdev_sdr_refresh_list.end,
                            &statdev_sdr_refresh_list))
            statdev_sdr_update(statdev_index, FALSE);
        ReleaseSemaphore(refresh_semaphore, 1, nullptr);
    }
    tally_hooks.zebnet_sdr_update_request(statdev_index);
    tally_hooks.waqnet_sdr_update_request(statdev_index);
    tally_hooks.wapi_statdev_report_request(statdev_index);
    tally_hooks.redis_live_SR(statdev_index);
    rws_unlockw(&refresh_list_rws);
}

} // namespace

DWORD __tally_single(SDVIDX statdev_index, const UNIT_SDV *unit_info, const char *file, int line) {
    if (statdev_index == NULL_SDVIDX ||
        !tallyqueue_output_object_index_is_valid(statdev_index, TOOBJ_UMD, FALSE)) {
        _report_error(ERR_SOFTWARE, "Attempt to evaluate invalid tally object ", file, line, FALSE,
                      FALSE);
        dbg_printf("%x ", static_cast<unsigned>(statdev_index));
        return 0;
    }
    // A device deleted while it waited on a driver's queue has no record to lock: it is
    // dropped without a word, its driver has been told of the removal already.
    char texts[2][STATDEV_TEXT_SIZE];
    WORD model;
    DWORD generation;
    {
        statdev_lockw rec(statdev_index);
        if (!rec)
            return 0;
        memcpy(texts, rec->text, sizeof texts);
        model = rec->model;
        generation = rec->generation;
    }
    texts[0][STATDEV_TEXT_SIZE - 1] = 0;

    char result[RESULT_BUFFER] = "";
    int length;
    {
        // This evaluation makes the device's shown result.
        tally_evaluation_registrations once(statdev_index,
                                            tally_queue_status_device_object_type(statdev_index));
        length = _GetResultTextSdv(
            result, RESULT_BUFFER, texts[0], statdev_index, unit_info ? unit_info : &statdev_unit,
            nullptr, FALSE, TRUE, tally_queue_status_device_object_type(statdev_index), file, line);
    }
    result[RESULT_BUFFER - 1] = 0;
    if (length > STATDEV_TEXT_SIZE) {
        tally_parse_overflow_log(texts[0], result);
        result[STATDEV_TEXT_SIZE - 1] = 0;
    }

    DWORD change = 0;
    BOOL console_request = FALSE;
    {
        // The device may have gone while its expression was evaluated, and its slot may hold
        // a new device by now: the result is the old device's and is dropped.
        statdev_lockw rec(statdev_index);
        if (!rec || rec->generation != generation)
            return 0;
        if (rec->flags & SDF_CONSOLE_CURCHG) {
            rec->flags &= static_cast<WORD>(~SDF_CONSOLE_CURCHG);
            change |= TLYCHG_ATTRIB;
        }
        if (strncmp(result, rec->text[1], STATDEV_TEXT_SIZE) != 0) {
            if (!result[0])
                change |= TLYCHG_ISNUL;
            else if (!rec->text[1][0])
                change |= TLYCHG_WASNUL;
            else
                change |= TLYCHG_NONUL;
            strncopy_d2(rec->text[1], result, STATDEV_TEXT_SIZE - 1, 0);
        }
        if (rec->flags & SDF_CONSOLE_REQ) {
            rec->flags &= static_cast<WORD>(~SDF_CONSOLE_REQ);
            console_request = TRUE;
        }
    }

    // The escape-code displays run their clocks themselves: the clocks and digits the new text
    // shows become the display's clock assignment before the driver sends it.
    if (model == RM_KOQHDLR)
        clock_text_scan(statdev_index, result);

    DWORD local = statdev_local_change(statdev_index) ? TLYCHG_LOCAL : 0;
    if (change || local)
        _statdev_change_post(statdev_index, static_cast<BOOL>(change), file, line);
    if (console_request || change || local)
        status_report(statdev_index);
    return change | local;
}

void tally_parse_overflow_log(const char *source, const char *parsed) {
    if (debug_file_idle()) {
        if (FILE *f = debug_file_open("a+")) {
            fprintf(f, "\nparse buffer overflow %.80s-%.80s", source, parsed);
            debug_file_close();
        }
    }
    report_error(ERR_FATAL, "");
}

BOOL SDRwait_init() {
    static BOOL made = FALSE;
    if (!made) {
        rws_init(&refresh_list_rws, "sdv_refresh_list", RLL_RWS_TLY_REFLIST);
        refresh_semaphore = CreateSemaphore(nullptr, 0, 0xFFFF, "sdv_refresh");
        SDRwait_semaphore = CreateSemaphore(nullptr, 0, 1, "SDRwait");
        if (!refresh_semaphore || !SDRwait_semaphore) {
            report_error(ERR_FATAL, "SDRwait semaphore");
            return FALSE;
        }
        made = TRUE;
    }
    statdev_sdr_refresh_list = {NULL_QINDEX, NULL_QINDEX};
    memset(SDRwaitEvent, 0, sizeof SDRwaitEvent);
    return TRUE;
}

void SDRwait_check() {
    if (!check_column_busy())
        return;
    count_event(SDRW_WAITS);
    if (WaitForSingleObject(SDRwait_semaphore, SDRWAIT_MS) != WAIT_OBJECT_0)
        count_event(SDRW_TIMEOUTS);
}

void SDRwait_release() {
    if (release_column_busy())
        return;
    count_event(SDRW_RELEASES);
    ReleaseSemaphore(SDRwait_semaphore, 1, nullptr);
}

WORD refresh_list_count() {
    WORD n = 0;
    rws_lockw(&refresh_list_rws);
    for (MEMIDX at = statdev_sdr_refresh_list.start; at != NULL_QINDEX; n++)
        at = queueSDV_forward(MAX_SDV_QUEUE, nullptr, at);
    rws_unlockw(&refresh_list_rws);
    return n;
}

WORD refresh_list_send() {
    WORD sent = 0;
    for (;;) {
        rws_lockw(&refresh_list_rws);
        BOOL empty = statdev_sdr_refresh_list.start == NULL_QINDEX;
        rws_unlockw(&refresh_list_rws);
        if (empty)
            break;
        SDRwait_check();
        SDVIDX statdev_index = NULL_SDVIDX;
        rws_lockw(&refresh_list_rws);
        BOOL taken = statdev_sdr_refresh_list.start != NULL_QINDEX &&
                     unqueueSDV(MAX_SDV_QUEUE, &statdev_index, statdev_sdr_refresh_list.start,
                                &statdev_sdr_refresh_list);
        if (taken)
            statdev_sdr_update(statdev_index, FALSE);
        rws_unlockw(&refresh_list_rws);
        if (!taken)
            break;
        tally_hooks.send_status_device_report(statdev_index);
        sent++;
        Sleep(0);
    }
    return sent;
}

DWORD refresh_task(USER_PTR) {
    cfg_setup_wait();
    exec_task_delay(0, 20);
    exec_task_report_setup(GetCurrentThread());
    while (!exec_task_return(refresh_task_no)) {
        WaitForSingleObject(refresh_semaphore, REFRESH_WAIT_MS);
        refresh_list_send();
    }
    return 0;
}

void refresh_task_start() {
    if (refresh_task_no == NULL_TASK)
        refresh_task_no = exec_task_assign();
    if (refresh_task_no == NULL_TASK)
        return;
    exec_task_create(refresh_task_no, refresh_task, REFRESH_TASK_STACK, REFRESH_TASK_PRIORITY, 0,
                     0);
}
