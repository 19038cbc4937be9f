// The face GPI I/O shows the rest of the system: input reads by channel sent to the board layer
// of the owning port (recording the reader's dependency), the device-model handlers of the GPI
// outputs, evaluation requests and changed results sent to the board of their port, and the
// input reports passed to the console link, the web clients and Redis on the active unit.
#include <cctype>
#include <cstring>

#include "cfg/recrun.h"
#include "comm/devmodel.h"
#include "comm/ports.h"
#include "console/links/waqumd.h"
#include "exec/report.h"
#include "gpi/boards/dio5910.h"
#include "gpi/gpiport.h"
#include "gpi/gpiport_private.h"
#include "net/changeover/xover.h"
#include "redis/live.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "statdev/types.h"
#include "tally/tally.h"
#include "web/api/wapi_console.h"

namespace {

enum class layer { none, dio5910, dio5911, qrrpp };

layer layer_of(GPIPORTTYPE type) {
    switch (type) {
    case GPIPORTTYPE_5910:
    case GPIPORTTYPE_5910V:
        return layer::dio5910;
    case GPIPORTTYPE_5911:
        return layer::dio5911;
    case GPIPORTTYPE_QRRPP:
        return layer::qrrpp;
    default:
        return layer::none;
    }
}

layer channel_layer(WORD channel) {
    return layer_of(gpiport_input_owner(channel).port_type);
}

bool in_range(WORD channel) {
    if (channel >= MAX_GPI_IO) {
        report_error(ERR_SOFTWARE, "Value out of range");
        return false;
    }
    return true;
}

// Dependencies are recorded for channels 0-10239 only.
void depend(WORD channel, WORD length, DWORD tooidx, BYTE tootype) {
    DWORD room = MAX_GPI_IO - channel;
    WORD n = static_cast<WORD>(length > room ? room : length);
    if (n)
        tally_queue_object_insert(n, channel, TIOBJ_GPI, tooidx, tootype);
}

BOOL read_state(WORD channel) {
    switch (channel_layer(channel)) {
    case layer::dio5910:
        return dio_input_read(channel);
    case layer::dio5911:
        return gpi_board_hooks.input_read[0](channel);
    case layer::qrrpp:
        return gpi_board_hooks.input_read[1](channel);
    default:
        return FALSE;
    }
}

BOOL model_is_5910(WORD m) {
    return m == RM_DIO5910A || m == RM_DIO5910V;
}

struct device_port {
    PPORT pport;
    WORD model;
    GPIPORTTYPE type;
};

device_port port_of(DEVIDX device) {
    device_port d = {0xFFFF, 0xFFFF, GPIPORTTYPE_UNKNOWN};
    statdev_get_info(device, SDINFO_PHYSICAL_PORT, &d.pport);
    statdev_get_info(device, SDINFO_MODEL, &d.model);
    if (d.pport < MAX_GPI_PORT)
        d.type = gpiport_ctrl[d.pport].type;
    return d;
}

// The physical port of lport for the model must lie in the port table.
bool physical_in_range(WORD model, LPORT lport) {
    if (lport > 20 || comm_row_physical_port(model, lport) > 13) {
        report_error(ERR_SOFTWARE, "Value out of range");
        return false;
    }
    return true;
}

} // namespace

BOOL gpiport_input_read(WORD channel, DWORD tooidx, BYTE tootype) {
    if (!in_range(channel))
        return FALSE;
    depend(channel, 1, tooidx, tootype);
    return read_state(channel);
}

BOOL gpiport_input_read2(WORD channel) {
    if (!in_range(channel))
        return FALSE;
    return read_state(channel);
}

WORD gpiport_input_toggle_read(WORD channel, WORD hi_to_low, WORD modulus, DWORD tooidx,
                               BYTE tootype) {
    if (!in_range(channel))
        return 0;
    depend(channel, 1, tooidx, tootype);
    switch (channel_layer(channel)) {
    case layer::dio5910:
        return dio_input_toggle_read(channel, hi_to_low, modulus);
    case layer::dio5911:
        return gpi_board_hooks.input_toggle_read[0](channel, hi_to_low, modulus);
    case layer::qrrpp:
        return gpi_board_hooks.input_toggle_read[1](channel, hi_to_low, modulus);
    default:
        return 0;
    }
}

uint64_t gpiport_input_change_flag_read(WORD channel, WORD length, WORD hi_to_low,
                                        WORD user_bit_number, DWORD tooidx, BYTE tootype) {
    if (channel < MAX_GPI_IO)
        depend(channel, length, tooidx, tootype);
    uint64_t mask = 0;
    for (DWORD c = channel; c < static_cast<DWORD>(channel) + length; c++) {
        DWORD n = c - channel;
        if (c >= MAX_GPI_IO) {
            report_error(ERR_SOFTWARE, "Value out of range");
            continue;
        }
        WORD ch = static_cast<WORD>(c);
        BOOL set = FALSE;
        switch (channel_layer(ch)) {
        case layer::dio5910:
            set = dio_input_change_flag_read(ch, hi_to_low, user_bit_number);
            break;
        case layer::dio5911:
            set = gpi_board_hooks.input_change_flag_read[0](ch, hi_to_low, user_bit_number);
            break;
        case layer::qrrpp:
            set = gpi_board_hooks.input_change_flag_read[1](ch, hi_to_low, user_bit_number);
            break;
        default:
            return 0;
        }
        if (set && n < 64)
            mask |= uint64_t{1} << n;
    }
    return mask;
}

WORD gpiport_input_mixer_group_read(char *dst, WORD dst_length, WORD channel, WORD length,
                                    WORD hi_to_low, WORD offset, const char *cascade, DWORD tooidx,
                                    BYTE tootype) {
    if (dst && dst_length)
        dst[0] = 0;
    if (!in_range(channel))
        return 0;
    depend(channel, length, tooidx, tootype);
    switch (channel_layer(channel)) {
    case layer::dio5910:
        return dio_input_mixer_group_read(dst, dst_length, channel, length, hi_to_low, offset,
                                          cascade);
    case layer::dio5911:
        return gpi_board_hooks.input_mixer_group_read[0](dst, dst_length, channel, length,
                                                         hi_to_low, offset, cascade);
    case layer::qrrpp:
        return gpi_board_hooks.input_mixer_group_read[1](dst, dst_length, channel, length,
                                                         hi_to_low, offset, cascade);
    default:
        return 0;
    }
}

WORD gpiport_input_select_group_read(char *dst, WORD dst_length, WORD channel, WORD length,
                                     WORD hi_to_low, WORD offset, WORD user_bit_number,
                                     const char *cascade, DWORD tooidx, BYTE tootype) {
    if (dst && dst_length)
        dst[0] = 0;
    if (!in_range(channel))
        return 0;
    depend(channel, length, tooidx, tootype);
    switch (channel_layer(channel)) {
    case layer::dio5910:
        return dio_input_select_group_read(dst, dst_length, channel, length, hi_to_low, offset,
                                           user_bit_number, cascade);
    case layer::dio5911:
        return gpi_board_hooks.input_select_group_read[0](
            dst, dst_length, channel, length, hi_to_low, offset, user_bit_number, cascade);
    case layer::qrrpp:
        return gpi_board_hooks.input_select_group_read[1](
            dst, dst_length, channel, length, hi_to_low, offset, user_bit_number, cascade);
    default:
        return 0;
    }
}

void gpiport_input_status_reset(WORD channel, WORD length, DWORD tooidx, BYTE tootype) {
    if (!in_range(channel))
        return;
    depend(channel, length, tooidx, tootype);
    switch (channel_layer(channel)) {
    case layer::dio5910:
        dio_input_status_reset(channel, length);
        break;
    case layer::dio5911:
        gpi_board_hooks.input_status_reset[0](channel, length);
        break;
    case layer::qrrpp:
        gpi_board_hooks.input_status_reset[1](channel, length);
        break;
    default:
        break;
    }
}

// ---- Output handlers ----

BOOL gpiport_output_setup(LPORT lport, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX device,
                          BOOL) {
    device_port d = port_of(device);
    // The configuration pass puts a networked output on the 5911 port.
    if (comm_gpio_networked(d.model))
        return TRUE;
    switch (d.type) {
    case GPIPORTTYPE_5910:
    case GPIPORTTYPE_5910V:
        if (!physical_in_range(d.model, lport))
            return FALSE;
        return dio5910_output_setup(lport, device);
    case GPIPORTTYPE_QRRPP:
        if (!physical_in_range(RM_QRRPP, lport))
            return FALSE;
        return gpi_board_hooks.qrrpp_output_setup(lport, device);
    case GPIPORTTYPE_5911:
        return cfg_record_refuse("its port is the 5911 port, which takes no 5910 outputs");
    default:
        return TRUE; // set up by the configuration pass once its port has a kind
    }
}

BOOL gpiport_output_remove(LPORT lport, DEVIDX device, BOOL) {
    device_port d = port_of(device);
    // The 5911 layer takes its own devices off its port (its output removal).
    if (comm_gpio_networked(d.model))
        return TRUE;
    WORD mark = 0;
    statdev_info_get(device, DIO5910INFO_VALID, &mark);
    if (mark == DIO5910INFO_VALID_MARK)
        return dio5910_output_remove(lport, device); // its port's task destroys it
    if (d.type == GPIPORTTYPE_QRRPP && physical_in_range(RM_QRRPP, lport))
        gpi_board_hooks.qrrpp_output_remove(lport, device);
    // On no 5910 port (its port has no kind yet, or the pass has not set it up): nothing else
    // holds the record, and no GPI type's record is destroyed by its deletion itself.
    gpiport_output_leaving(device);
    statdev_destroy(device);
    return TRUE;
}

void gpiport_output_leaving(SDVIDX device) {
    saddr_delete_by_index(device);
    sname_delete_by_index(device);
}

BOOL gpiport_output_update(LPORT lport, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX device,
                           BOOL) {
    device_port d = port_of(device);
    if (comm_gpio_networked(d.model))
        return gpi_board_hooks.dio5911_output_update(device);
    switch (d.type) {
    case GPIPORTTYPE_5910:
    case GPIPORTTYPE_5910V:
        if (!physical_in_range(d.model, lport))
            return FALSE;
        return dio5910_output_update(lport, device);
    case GPIPORTTYPE_5911:
        return cfg_record_refuse("its port is the 5911 port, which takes no 5910 outputs");
    case GPIPORTTYPE_QRRPP:
        if (!physical_in_range(RM_QRRPP, lport))
            return FALSE;
        return gpi_board_hooks.qrrpp_output_update(comm_row_physical_port(RM_QRRPP, lport), device);
    default:
        return TRUE;
    }
}

void gpiport_evaluation_request(WORD display_type, WORD sd_type, PPORT pport, SDVIDX device) {
    if (sd_type == SD_5911GPO || sd_type == SD_VGPIOUT || sd_type == SD_TCP5911GPO) {
        gpi_board_hooks.dio5911_evaluation_request(display_type, sd_type, pport, device);
        return;
    }
    if (pport >= MAX_GPI_PORT)
        return;
    layer l = layer_of(gpiport_ctrl[pport].type);
    if (l != layer::dio5910 && l != layer::qrrpp)
        return;
    if (!model_is_5910(statdev_model(static_cast<SDTYPE>(sd_type))) ||
        !model_is_5910(statdev_get_model(device))) {
        report_error(ERR_SOFTWARE, "unexpected model type");
        return;
    }
    if (l == layer::dio5910)
        dio5910_evaluation_request(display_type, sd_type, pport, device);
    else
        gpi_board_hooks.qrrpp_evaluation_request(display_type, sd_type, pport, device);
}

BOOL _gpiport_change_post(SDVIDX device, const char *file, int line) {
    if (!xover_local_active(56))
        return FALSE;
    device_port d = port_of(device);
    if (d.model == RM_DIO5911T || d.model == RM_DIO5911E || d.model == RM_VGPIOUT)
        return gpi_board_hooks.dio5911_output_status_update(device, TRUE);
    switch (d.type) {
    case GPIPORTTYPE_5910:
    case GPIPORTTYPE_5910V:
    case GPIPORTTYPE_QRRPP:
        if (!model_is_5910(d.model)) {
            report_error(ERR_SOFTWARE, "unexpected model type");
            return FALSE;
        }
        if (d.pport > 13) {
            report_error(ERR_SOFTWARE, "Value out of range");
            return FALSE;
        }
        if (d.type == GPIPORTTYPE_QRRPP)
            return gpi_board_hooks.qrrpp_output_update(d.pport, device);
        return _dio5910_output_status_update(device, file, line);
    default:
        return TRUE;
    }
}

void gpiport_gpi_update_request(WORD port, WORD address, BOOL state) {
    if (!xover_local_active(56))
        return;
    waqnet_gpi_update_request(port, address, state ? 1 : 0);
    wapi_gpi_report_request(port, address, state ? 1 : 0);
    redis_live_GR(port, address, state);
}
