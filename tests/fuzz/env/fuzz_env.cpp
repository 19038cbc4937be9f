// The fuzz targets' shared runtime and per-input guard.
#include "fuzz/env/fuzz_env.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cfg/cfgfile.h"
#include "core/fileuser.h"
#include "core/folders.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "port/dos.h"
#include "port/win32.h"

namespace zeb_fuzz {

namespace {

bool in_input = false;

// An exit while an input runs is a stop that outside input caused: make it a crash.
void exit_check() {
    if (in_input) {
        fputs("\nzeb fuzz: the program exited while handling an input\n", stderr);
        abort();
    }
}

} // namespace

// A network of its own (only loopback) and a host name of its own, where the process may have
// them: records can set interface addresses and names, and a fuzz run must reach nothing but
// itself.
static void isolate() {
    if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0)
        return; // not allowed to change the machine's network either
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq ifr = {};
    snprintf(ifr.ifr_name, IFNAMSIZ, "lo");
    if (fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
        ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
        ioctl(fd, SIOCSIFFLAGS, &ifr);
    }
    if (fd >= 0)
        close(fd);
}

const std::string &start_runtime() {
    static const std::string root = [] {
        isolate();
        // A memory file system where there is one: the record files are written with fsync,
        // which on a disk would bound a target to a few dozen inputs a second.
        char shm[] = "/dev/shm/zebfuzz.XXXXXX";
        char tmp[] = "/tmp/zebfuzz.XXXXXX";
        const char *made = mkdtemp(shm);
        if (!made)
            made = mkdtemp(tmp);
        if (!made)
            abort();
        std::string dir = made;
        for (const char *sub : {"/root/ZEBSYS", "/root/ZEBRUN", "/home/ZEBLOG", "/home/ZEBCFG"})
            std::filesystem::create_directories(dir + sub);
        setenv("ZEB_ROOT", dir.c_str(), 1);
        // Tools the unit runs (network set-up, serial bridges, the core-dump tool) are looked up
        // on PATH: none is found, only the sanitizers' symbolizer.
        std::filesystem::create_directories(dir + "/bin");
        for (const char *tool :
             {"/usr/bin/llvm-symbolizer", "/usr/lib/llvm-14/bin/llvm-symbolizer"})
            if (std::filesystem::exists(tool) &&
                !std::filesystem::exists(dir + "/bin/llvm-symbolizer"))
                std::filesystem::create_symlink(tool, dir + "/bin/llvm-symbolizer");
        setenv("PATH", (dir + "/bin").c_str(), 1);
        static pid_t owner = getpid();
        atexit([] {
            if (getpid() == owner)
                std::filesystem::remove_all(getenv("ZEB_ROOT"));
        });
        atexit(exit_check);
        // Time records and time sources set the unit's clock: in a fuzz run they must never
        // reach the machine's.
        clock_set_hook = [](const struct timeval *) { return 0; };
        read_timer_tick_init();
        Win32Function_init();
        main_thread_init();
        debug_init();
        dbg_printf_timestamp = FALSE;
        fileuser_init();
        return dir;
    }();
    return root;
}

void start_cfg() {
    static bool done = [] {
        start_runtime();
        fileuser_cfg_path_setup(TRUE);
        for (WORD m = 0; m < NUM_MSGTYPE; m++)
            cfg_file_ctrl[m].version = cfg_message_type[m].version;
        return true;
    }();
    (void)done;
}

void quiet() {
    if (!getenv("ZEB_FUZZ_VERBOSE") && !freopen("/dev/null", "w", stdout))
        fputs("zeb fuzz: standard output stays open\n", stderr);
}

std::string root_path(std::string_view relative) {
    return start_runtime() + "/" + std::string(relative);
}

std::string unit_path(const char *name) {
    char path[1024];
    fileuser_path_translate_full(path, sizeof path, name);
    return path;
}

void write_file(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "zeb fuzz: cannot write %s\n", path.c_str());
        abort();
    }
    if (size && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
}

namespace {

// Prints the last lines of the debug file, where the fatal report is.
void fatal_report_show() {
    std::string log = root_path("home/ZEBLOG/debug.txt");
    if (FILE *f = fopen(log.c_str(), "rb")) {
        char tail[400] = {};
        fseek(f, 0, SEEK_END);
        long end = ftell(f);
        fseek(f, end > 300 ? end - 300 : 0, SEEK_SET);
        size_t n = fread(tail, 1, sizeof tail - 1, f);
        tail[n] = 0;
        fclose(f);
        fprintf(stderr, "\n%s", tail);
    }
    fputs("\nzeb fuzz: outside input reached a fatal stop\n", stderr);
}

} // namespace

void input_begin() {
    // A fatal stop runs the files hook before its core dump: there it aborts, so that the
    // report's own call stack is what the sanitizer prints.
    error_fatal = TRUE;
    error_coredump_always = FALSE;
    fatal_files_close_hook = [] {
        fatal_report_show();
        abort();
    };
    // A restart asked by outside input is the unit's to make, not a fault: it is refused here.
    ZEB8800_exit_enabled = FALSE;
    in_input = true;
}

void input_end() {
    in_input = false;
    if (fatal_in_progress.load()) {
        fatal_report_show();
        abort();
    }
}

} // namespace zeb_fuzz
