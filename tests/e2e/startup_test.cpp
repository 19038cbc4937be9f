// Starts the real binary on a temporary root and checks how it runs and stops.
#include <elf.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/unit.h"

using zeb_test::count;
using zeb_test::LOAD_DONE;
using zeb_test::Unit;
using zeb_test::UNIT_STATE_MS;

// Every thread carries the thread-local block at the top of its stack, and the smallest stacks
// are 16 KB: a large buffer made thread-local there overruns them (the web task crashed so). The
// block is read from the binary's program headers.
TEST(Startup, ThreadLocalBlockLeavesTheSmallStacksTheirRoom) {
    std::ifstream elf(ZEB_BINARY, std::ios::binary);
    Elf64_Ehdr header{};
    ASSERT_TRUE(elf.read(reinterpret_cast<char *>(&header), sizeof header));
    ASSERT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
    uint64_t tls = 0;
    for (int i = 0; i < header.e_phnum; i++) {
        Elf64_Phdr ph{};
        elf.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
        ASSERT_TRUE(elf.read(reinterpret_cast<char *>(&ph), sizeof ph));
        if (ph.p_type == PT_TLS)
            tls = ph.p_memsz;
    }
    EXPECT_LT(tls, 2048u) << "thread-local bytes per thread";
}

// Once started, the unit waits for work: a busy loop would use the whole of the time measured.
// It is measured only after the start-up, whose own work may take long on a loaded machine.
TEST(Startup, IdlesHeadlessAndStopsOnSigterm) {
    Unit unit;
    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    long before = unit.cpu_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    long used = unit.cpu_ms() - before;
    EXPECT_LT(used, 300) << "idle unit used " << used << " ms of CPU in 1.5 s";

    ASSERT_TRUE(unit.running()) << unit.output();
    kill(unit.pid, SIGTERM);
    int status = unit.wait_exit(UNIT_STATE_MS);
    ASSERT_NE(status, -1) << "still running after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == SIGTERM : WIFEXITED(status));
}

TEST(Startup, RealTimePriorityAndLockedMemoryOrOneWarning) {
    Unit unit;
    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    std::string out = unit.output();
    size_t warnings = count(out, "real-time priority refused");
    EXPECT_LE(warnings, 1u) << out;
    if (warnings == 0) {
        EXPECT_EQ(sched_getscheduler(unit.pid), SCHED_RR);
        struct sched_param param;
        ASSERT_EQ(sched_getparam(unit.pid, &param), 0);
        EXPECT_EQ(param.sched_priority, sched_get_priority_max(SCHED_RR) - 51);
    }
#if !defined(ZEB_SANITIZE) && !defined(ZEB_TSAN) // sanitised builds never lock memory
    if (out.find("memory lock refused") == std::string::npos) {
        EXPECT_NE(std::stol(unit.status_field("VmLck")), 0) << unit.status_field("VmLck");
    }
#endif
}

TEST(Startup, RefusedRealTimeGivesOneWarningEachAndRunsOn) {
    Unit unit;
    unit.refuse_realtime = true;
    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(unit.running()) << unit.output();
    std::string out = unit.output();
    EXPECT_EQ(count(out, "real-time priority refused"), 1u) << out;
    EXPECT_EQ(sched_getscheduler(unit.pid), SCHED_OTHER);
#if !defined(ZEB_SANITIZE) && !defined(ZEB_TSAN) // sanitised builds never lock memory
    EXPECT_EQ(count(out, "memory lock refused"), 1u) << out;
#endif
}

// A segmentation fault is reported once on standard error and ends the unit with status 1
// after the core-dump tool has run with the program's name: the path it was started by when
// that has at most 63 characters, else "ZEB88V1".
TEST(Startup, SegmentationFaultReportsOnceAndExitsWithOne) {
    const std::string short_name = "/usr/local/bin/" + std::string(48, 'z'); // 63 characters
    const std::string long_name = "/usr/local/bin/" + std::string(49, 'z');  // 64 characters
    const struct {
        std::string argv0;
        std::string dumped_as;
    } cases[] = {{short_name, std::string(48, 'z')}, {long_name, "ZEB88V1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv0.size());
        Unit unit;
        unit.argv0 = c.argv0;
        unit.split_stderr = true;
        unit.record_core_dumps();
        unit.start();
        ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
        ASSERT_TRUE(unit.running()) << unit.output();
        kill(unit.pid, SIGSEGV);
        int status = unit.wait_exit(UNIT_STATE_MS);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(unit.output("/stderr.txt"),
                  "\ndebug_segment_fault: Segment fault found (backtrace will be logged)\n");
        std::string dump = unit.output("/coredump.txt");
        EXPECT_NE(dump.find("-e " + c.dumped_as + " "), std::string::npos) << dump;
    }
}

// The supervisor's first scan only records the watched files; a file made after it counts as
// changed at the next scan, and the global network file is acted on without a restart.
TEST(Startup, SupervisorSeesAFileMadeAfterStart) {
    Unit unit;
    // With the file-scan flag (156) the scan names each file in the debug file before it looks
    // at it: once it names the file after GNDF.TXT, the first scan has found GNDF.TXT missing.
    unit.start({"debug_file=append", "debug_flag=156,on"});
    ASSERT_TRUE(unit.wait_for("FileScan UIPPST.TXT", 1, UNIT_STATE_MS, "/home/ZEBLOG/debug.txt"))
        << unit.debug_txt() << unit.output();
    std::ofstream(unit.root + "/root/ZEBSYS/GNDF.TXT") << ";\n";
    const std::string seen = "Autoreboot change detected on file GNDF.TXT (";
    EXPECT_TRUE(unit.wait_for(seen, 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_TRUE(unit.running());
}
