// Test surroundings of the GPI port model and the 5910 boards: the tally engine's surroundings
// (record store, fake clock, captured output) on unit 0 with the GPI model started, the later
// board layers at their counting defaults and the front panel's events kept as lines
// ("uip 28 6 0 42 1": type, then the values).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfg/cfgfile.h"
#include "cfg/recrun.h"
#include "core/comled.h"
#include "core/settings.h"
#include "gpi/boards/dio5910.h"
#include "gpi/gpiport.h"
#include "tally/sdvtally.h"
#include "tally/tally_env.h"

namespace zeb_test {

class GpiEnv : public TallyEnv {
protected:
    void SetUp() override {
        TallyEnv::SetUp();
        my_interface_no = 0;
        gpi_board_hooks_defaults();
        ASSERT_TRUE(gpiport_init());
        // The refresh list's lock, as the start-up makes it: an output device's evaluation
        // reports its change through that list.
        ASSERT_TRUE(SDRwait_init());
        dio5910_init();
        COMLED_HOOKS led = {};
        led.uip_data_event = [](WORD, WORD type, int, const char *, const char *, WORD count,
                                const DWORD *values) {
            std::string line = "uip " + std::to_string(type);
            for (WORD i = 0; i < count; i++)
                line += " " + std::to_string(values[i]);
            note_line(line);
        };
        comled_hooks_register(&led);
        router_calls.clear();
    }
    // The unit's serial devices off, for tests of board records without a line: a 5910 port
    // then keeps its record without its tasks or traffic (a port whose device is only missing
    // is installed, and its tasks wait for the device).
    static void serial_lines_off() { serial_enable = FALSE; }
    // Runs a record handler as the dispatcher does (with a length, so changes are stored).
    BOOL gpi_record(BOOL (*handler)(char *, WORD *, WORD, WORD, WORD), const std::string &body,
                    WORD source = MSRC_CONSOLE) {
        std::string copy = body + std::string(1, '\0');
        WORD length = 0;
        return handler(copy.data(), &length, static_cast<WORD>(copy.size()), source, 128);
    }
    // Runs a record (its code first) on the record path every door uses (the record-code index
    // and its type's handler must be in place).
    CFG_OUTCOME gpi_run(const std::string &record, WORD source = MSRC_CONSOLE) {
        std::string copy = record + std::string(1, '\0');
        return cfg_record_run(copy.data(), static_cast<WORD>(copy.size()), source, 128);
    }
    // Runs the configuration pass until it says the set-up is finished (bounded).
    void configure_until_finished() {
        for (int i = 0; i < 20 && gpiport_configure(); i++) {
        }
    }
};

} // namespace zeb_test
