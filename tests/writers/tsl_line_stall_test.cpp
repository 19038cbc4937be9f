// A TSL serial line that stops taking output, as its writer reports it: the line is outside the
// program (a device gone, a cable pulled), so its transmit time-out is a warning naming the port
// and the line's path, never a software-level report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "cfg/cfgstore.h"
#include "comm/devsetup.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "exec/task.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev_env.h"
#include "support/pty.h"
#include "tally/exp.h"
#include "tally/exptext.h"
#include "tally/sdvtally.h"
#include "var/named.h"
#include "var/sysvar.h"
#include "writers/serial_line.h"
#include "writers/tsl/tslser.h"

using namespace zeb_test;

namespace {

template <class F> bool eventually(F cond, int ms) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (cond())
            return true;
        usleep(5000);
    }
    return cond();
}

class TslLineStall : public SdvEnv {
protected:
    std::string root;

    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        start_runtime();
        exec_init2();
        ASSERT_TRUE(cfg_init());
        SdvEnv::SetUp();
        cfg_setup_wait_end(0);
        cfg_setup_wait_end(1);
        root = start_runtime();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        ExpInit();
        exp_text_keywords_register();
        queueSDV_init();
        ASSERT_TRUE(SDRwait_init());
        exec_task_thread_execute();
        comm_comled_models_register(comm_led_no, nullptr, comm_async_port_error);
        comled_state_init();
        ASSERT_TRUE(tsl_init());
        ASSERT_TRUE(koqtsla_init());
        tslser_bind();
    }
};

// Both TSL serial drivers: a frame the stalled line never takes is given up with one warning
// that names the port and its line, and no report at software level.
TEST_F(TslLineStall, ATransmitTimeoutIsAWarningNamingThePortAndItsLine) {
    comasync_write_limit_ms = 50; // a write that finds no room gives up soon
    struct Case {
        const TSL_DRIVER *driver;
        LPORT port;
        const char *device;
        const char *warning;
    };
    const Case cases[] = {
        {&koq_tsl_driver, 5, "/dev/ttyXR6", "WARNING: tslser.cpp-"},
        {&koqtsla_driver, 6, "/dev/ttyXR5", "WARNING: tslser.cpp-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        PtyPair end;
        ASSERT_TRUE(end.open_at(root, c.device));
        TSL_PORT &p = c.driver->ports[c.port];
        snprintf(p.port_format, sizeof p.port_format, "38400/8/e/1");
        ASSERT_TRUE(c.driver->port_setup(c.port));
        const char frame[] = "\x85\x30"
                             "ABCDEFGHIJKLMNOP";
        EXPECT_EQ(c.driver->buffer_write(c.port, frame, 18), 18);
        ASSERT_EQ(end.read(18, 20000), std::string(frame, 18));
        ASSERT_TRUE(line_stall(end));
        ASSERT_TRUE(line_fill(end));
        forget_output();
        EXPECT_EQ(c.driver->buffer_write(c.port, frame, 18), 18);
        EXPECT_EQ(c.driver->buffer_write(c.port, frame, 18), 18);
        const std::string said =
            "TSL:KOQ transmit timeout on COM" + std::to_string(c.port + 1) + " " + root + c.device;
        std::string seen;
        EXPECT_TRUE(eventually(
            [&] {
                seen += out();
                capture();
                return seen.find(said) != std::string::npos;
            },
            20000))
            << seen;
        size_t at = seen.find(said);
        size_t line = at == std::string::npos ? 0 : seen.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        EXPECT_EQ(seen.substr(line, at - line).find(c.warning) != std::string::npos, true)
            << seen.substr(line, at - line);
        EXPECT_EQ(seen.find("SOFTWARE"), std::string::npos) << seen;
        ASSERT_TRUE(line_resume(end));
        EXPECT_TRUE(c.driver->port_remove(c.port));
    }
}

} // namespace
