// The slots through which the GPI port model reaches the board layers that come later (the
// networked 5911 boards and the remote panel bus). Until a layer fills its slots, each counts
// its calls and answers TRUE, reads answer 0, so those port kinds still take part in the model.
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "gpi/gpiport.h"

namespace {

std::mutex calls_lock;
std::map<std::string, int> calls;

void count(const char *slot) {
    std::lock_guard<std::mutex> hold(calls_lock);
    calls[slot]++;
}

template <int Layer> BOOL read_none(WORD) {
    return FALSE;
}
template <int Layer> BOOL flag_none(WORD, WORD, WORD) {
    return FALSE;
}
template <int Layer> WORD toggle_none(WORD, WORD, WORD) {
    return 0;
}
template <int Layer>
WORD mixer_none(char *dst, WORD dst_length, WORD, WORD, WORD, WORD, const char *) {
    if (dst && dst_length)
        dst[0] = 0;
    return 0;
}
template <int Layer>
WORD select_none(char *dst, WORD dst_length, WORD, WORD, WORD, WORD, WORD, const char *) {
    if (dst && dst_length)
        dst[0] = 0;
    return 0;
}
template <int Layer> void reset_none(WORD, WORD) {}

} // namespace

GPI_BOARD_HOOKS gpi_board_hooks;

int gpi_board_default_calls(const char *slot) {
    std::lock_guard<std::mutex> hold(calls_lock);
    auto it = calls.find(slot);
    return it == calls.end() ? 0 : it->second;
}

static GPI_BOARD_HOOKS make_defaults() {
    GPI_BOARD_HOOKS h = {};
    h.dio5911_inputs_setup = [](WORD, DWORD *) -> BOOL {
        count("dio5911_inputs_setup");
        return TRUE;
    };
    h.qrrpp_inputs_setup = [](WORD, DWORD *) -> BOOL {
        count("qrrpp_inputs_setup");
        return TRUE;
    };
    h.dio5911_port_setup = [](WORD, BOOL) -> BOOL {
        count("dio5911_port_setup");
        return TRUE;
    };
    h.dio5911_device_setup = [](SDVIDX, BOOL) -> BOOL {
        count("dio5911_device_setup");
        return TRUE;
    };
    h.dio5911_output_setup = [](SDVIDX) -> BOOL {
        count("dio5911_output_setup");
        return TRUE;
    };
    h.dio5911_port_register = [] { count("dio5911_port_register"); };
    h.qrrpp_device_setup = [](PPORT, DWORD, WORD) -> BOOL {
        count("qrrpp_device_setup");
        return TRUE;
    };
    h.qrrpp_output_setup = [](LPORT, SDVIDX) -> BOOL {
        count("qrrpp_output_setup");
        return TRUE;
    };
    h.qrrpp_output_remove = [](LPORT, SDVIDX) -> BOOL {
        count("qrrpp_output_remove");
        return TRUE;
    };
    h.qrrpp_output_update = [](PPORT, SDVIDX) -> BOOL {
        count("qrrpp_output_update");
        return TRUE;
    };
    h.dio5911_output_update = [](SDVIDX) -> BOOL {
        count("dio5911_output_update");
        return TRUE;
    };
    h.dio5911_output_status_update = [](SDVIDX, BOOL) -> BOOL {
        count("dio5911_output_status_update");
        return TRUE;
    };
    h.dio5911_evaluation_request = [](WORD, WORD, PPORT, SDVIDX) {
        count("dio5911_evaluation_request");
    };
    h.qrrpp_evaluation_request = [](WORD, WORD, PPORT, SDVIDX) {
        count("qrrpp_evaluation_request");
    };
    h.input_read[0] = read_none<0>;
    h.input_read[1] = read_none<1>;
    h.input_change_flag_read[0] = flag_none<0>;
    h.input_change_flag_read[1] = flag_none<1>;
    h.input_toggle_read[0] = toggle_none<0>;
    h.input_toggle_read[1] = toggle_none<1>;
    h.input_mixer_group_read[0] = mixer_none<0>;
    h.input_mixer_group_read[1] = mixer_none<1>;
    h.input_select_group_read[0] = select_none<0>;
    h.input_select_group_read[1] = select_none<1>;
    h.input_status_reset[0] = reset_none<0>;
    h.input_status_reset[1] = reset_none<1>;
    return h;
}

void gpi_board_hooks_defaults() {
    {
        std::lock_guard<std::mutex> hold(calls_lock);
        calls.clear();
    }
    gpi_board_hooks = make_defaults();
}

void gpi_board_hooks_fill() {
    GPI_BOARD_HOOKS d = make_defaults();
    GPI_BOARD_HOOKS &h = gpi_board_hooks;
#define FILL(slot)                                                                                 \
    if (!h.slot)                                                                                   \
        h.slot = d.slot;
    FILL(dio5911_inputs_setup)
    FILL(qrrpp_inputs_setup)
    FILL(dio5911_port_setup)
    FILL(dio5911_device_setup)
    FILL(dio5911_output_setup)
    FILL(dio5911_port_register)
    FILL(qrrpp_device_setup)
    FILL(qrrpp_output_setup)
    FILL(qrrpp_output_remove)
    FILL(qrrpp_output_update)
    FILL(dio5911_output_update)
    FILL(dio5911_output_status_update)
    FILL(dio5911_evaluation_request)
    FILL(qrrpp_evaluation_request)
    for (int i = 0; i < 2; i++) {
        FILL(input_read[i])
        FILL(input_change_flag_read[i])
        FILL(input_toggle_read[i])
        FILL(input_mixer_group_read[i])
        FILL(input_select_group_read[i])
        FILL(input_status_reset[i])
    }
#undef FILL
}
