// The unit with a recording display driver on the TSL serial row, for end-to-end checks of the
// status devices: the start-up of main.cpp (built here as zeb_unit_main), and a driver, put on
// the row in place of the unit's own, that evaluates the devices it is asked to in its own task,
// as a port task would, and writes each set-up, removal, evaluation request, change post and
// direct text as one line of <ZEB_ROOT>/recording.txt. Never part of ZEB88V1.
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "comm/devmodel.h"
#include "core/folders.h"
#include "core/startup.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "statdev/dispatch.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "tally/sdvtally.h"

int zeb_unit_main(int argc, char **argv);

namespace {

std::mutex recording_lock;
std::mutex pending_lock;
std::deque<SDVIDX> pending;
HANDLE wake = 0;
TASKHDL recorder_task_no = NULL_TASK;

// One line, written through at once so that a stopped unit loses none.
void record(const std::string &line) {
    std::lock_guard<std::mutex> hold(recording_lock);
    std::string path = std::string(fileuser_zeb_root()) + "/recording.txt";
    if (FILE *f = fopen(path.c_str(), "a")) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
}

std::string name_of(SDVIDX statdev_index) {
    char name[STATDEV_NAME_SIZE + 1] = "";
    statdev_get_name(name, sizeof name, statdev_index);
    return name;
}

DWORD recorder_task(USER_PTR) {
    while (!exec_task_return(recorder_task_no)) {
        WaitForSingleObject(wake, 1000);
        for (;;) {
            SDVIDX next;
            {
                std::lock_guard<std::mutex> hold(pending_lock);
                if (pending.empty())
                    break;
                next = pending.front();
                pending.pop_front();
            }
            tally_single(next);
        }
    }
    return 0;
}

BOOL evaluation_request(UNIT_TYPE, SDTYPE, PPORT, WORD, SDVIDX statdev_index, const char *, int) {
    record("request " + name_of(statdev_index));
    {
        std::lock_guard<std::mutex> hold(pending_lock);
        for (SDVIDX queued : pending)
            if (queued == statdev_index)
                return TRUE;
        pending.push_back(statdev_index);
    }
    ReleaseSemaphore(wake, 1, nullptr);
    return TRUE;
}

void change_post(SDVIDX statdev_index, WORD, const char *, int) {
    STATUS_DEVICE copy{};
    {
        statdev_lockr rec(statdev_index);
        if (!rec)
            return;
        copy = *rec.get();
    }
    record("post " + name_of(statdev_index) + " " + std::to_string(copy.id) + " " + copy.text[1]);
}

void direct_text(SDVIDX statdev_index, WORD, const char *text) {
    record("text " + name_of(statdev_index) + " " + text);
}

BOOL driver_init() {
    wake = CreateSemaphore(nullptr, 0, 0xFFFF, "recorder");
    recorder_task_no = exec_task_assign();
    if (recorder_task_no != NULL_TASK)
        exec_task_create(recorder_task_no, recorder_task, EXPRESSION_TASK_STACK, 2, 0, 0);
    STATDEV_TYPE_ENTRIES entries = {};
    entries.evaluation_request = evaluation_request;
    entries.change_post = change_post;
    entries.direct_text = direct_text;
    return statdev_type_entries_register(SD_KOQ_TSL, &entries);
}

BOOL driver_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *, WORD,
                  DEVIDX device_index, BOOL first_device) {
    record("setup " + name_of(device_index) + " port " + std::to_string(logical_port) +
           (first_device ? " first" : ""));
    return TRUE;
}

BOOL driver_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device) {
    record("remove " + name_of(device_index) + " port " + std::to_string(logical_port) +
           (last_device ? " last" : ""));
    return TRUE;
}

BOOL driver_register() {
    COMM_HANDLERS driver = {};
    driver.init = driver_init;
    driver.setup = driver_setup;
    driver.remove = driver_remove;
    return comm_model_driver_register(RM_TSLHDLR, driver);
}

// The unit registers its own TSL serial driver on the row while it binds its services; the
// recording driver takes the row over again from a step of the chain that runs after that and
// before the rows' init (its init then registers the type's entries over the unit's).
constexpr const char *TAKEOVER_STEP = "tvar_init";
BOOL (*takeover_step_run)() = nullptr;

BOOL takeover_step() {
    BOOL result = takeover_step_run ? takeover_step_run() : TRUE;
    if (!driver_register())
        return FALSE;
    return result;
}

} // namespace

int main(int argc, char **argv) {
    for (size_t i = 0; i < startup_chain_count; i++)
        if (std::string(startup_chain[i].name) == TAKEOVER_STEP)
            takeover_step_run = startup_chain[i].run;
    if (!takeover_step_run || !startup_step_bind(TAKEOVER_STEP, takeover_step))
        return 2;
    return zeb_unit_main(argc, argv);
}
