// GPI configuration records: the input's first byte chooses DG, DT or GN, the rest is the body,
// run through the record dispatcher on unit 0. A record either posts its whole list or nothing:
// never more events than a list can hold.
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfg/cfgbuf.h"
#include "comm/devsetup.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "gpi/gpiport.h"
#include "log/debugflags.h"

int fuzz_gpi_records(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    zeb_fuzz::cursor in{data, size};
    static const char *const codes[] = {"DG", "DT", "GN"};
    const char *code = codes[in.byte() % 3];
    std::string record = code + std::string(reinterpret_cast<const char *>(in.data), in.size);
    if (record.size() > 1000)
        record.resize(1000);
    record.push_back('\0');
    my_interface_no = 0;
    debug_flag[1] = TRUE;
    gpiport_init();
    zeb_fuzz::input_begin();
    cfgbuf_message_execute(record.data(), static_cast<WORD>(record.size()), MSRC_CONSOLE, 128);
    zeb_fuzz::input_end();
    if (gpiport_event_pending(GPIPEVT_DG) > GPIPORT_MAX_LIST ||
        gpiport_event_pending(GPIPEVT_DT) > GPIPORT_MAX_LIST)
        abort();
    return 0;
}
