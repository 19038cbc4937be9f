// The Kayak names receiver: set-up and removal of the MPK side and the paired ACOS port, the name
// and crosspoint requests queued as router inputs and outputs appear, the walk through inputs
// and named bus outputs the ACOS link asks for, and the names and crosspoints it brings back.
#include "readers/bts/swracos.h"

#include <cctype>
#include <cstring>

#include "comm/ports.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "net/queues.h"
#include "readers/bts/mpkdd35.h"
#include "readers/handlers.h"
#include "readers/readtake.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/task.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "writers/names/koq_acos_swr.h"

SWR_ACOS_CTRL swr_acos_ctrl[SWR_ACOS_MAX];

namespace {

constexpr WORD NO_RECEIVER = SWR_ACOS_MAX;
constexpr LPORT NO_LPORT = 13;
constexpr WORD NO_USER = 8;
constexpr WORD MAX_REQUESTED_INPUT = 96;

struct OutputTable {
    char names[SWR_ACOS_NAMED_OUTPUTS][8];
    int16_t level_output[SWR_ACOS_NAMED_OUTPUTS + 1][2];
};

constexpr OutputTable make_outputs() {
    OutputTable t{};
    const char *prefix[5] = {"PP", "ME1", "ME2", "ME3", "ME4"};
    const char *suffix[10] = {"PGM", "PST", "K1V", "K1K", "K2V", "K2K", "K3V", "K3K", "K4V", "K4K"};
    int n = 0;
    for (int level = 0; level < 5; level++)
        for (int o = 0; o < 10; o++, n++) {
            int i = 0;
            for (const char *c = prefix[level]; *c; c++)
                t.names[n][i++] = *c;
            for (const char *c = suffix[o]; *c; c++)
                t.names[n][i++] = *c;
            t.level_output[n][0] = static_cast<int16_t>(level);
            t.level_output[n][1] = static_cast<int16_t>(o);
        }
    for (int a = 1; a <= 48; a++, n++) {
        int i = 0;
        for (const char *c = "AUX"; *c; c++)
            t.names[n][i++] = *c;
        if (a >= 10)
            t.names[n][i++] = static_cast<char>('0' + a / 10);
        t.names[n][i++] = static_cast<char>('0' + a % 10);
        t.level_output[n][0] = 16;
        t.level_output[n][1] = static_cast<int16_t>(a);
    }
    t.level_output[n][0] = t.level_output[n][1] = -1;
    return t;
}

constexpr OutputTable OUTPUT_TABLE = make_outputs();

WORD swr_acosportfreelist[SWR_ACOS_MAX];
WORD swr_acosporttop = 0;
WORD swr_mpk_port_lookup[SWR_ACOS_LPORTS];  // atomic access
WORD swr_acos_port_lookup[SWR_ACOS_LPORTS]; // atomic access

SWR_ACOS_CTRL *by_acos_port(LPORT port) {
    if (port >= SWR_ACOS_LPORTS)
        return nullptr;
    WORD r = __atomic_load_n(&swr_acos_port_lookup[port], __ATOMIC_ACQUIRE);
    return r < SWR_ACOS_MAX ? &swr_acos_ctrl[r] : nullptr;
}

SWR_ACOS_CTRL *by_mpk_port(LPORT port) {
    if (port >= SWR_ACOS_LPORTS)
        return nullptr;
    WORD r = __atomic_load_n(&swr_mpk_port_lookup[port], __ATOMIC_ACQUIRE);
    return r < SWR_ACOS_MAX ? &swr_acos_ctrl[r] : nullptr;
}

void receiver_clear(SWR_ACOS_CTRL &c) {
    c.mpk_logical_port = NO_LPORT;
    c.acos_logical_port = NO_LPORT;
    c.router_index = NULL_MEMIDX;
    c.iplist_handle = NO_USER;
    c.tx_longname = FALSE;
}

// The input's short name, or its long name when the short one is empty.
WORD io_name(MEMIDX router, MEMIDX index, BOOL output, char *name, WORD size) {
    WORD n = output ? get_router_output_name(router, name, size, NT_PRIMARY, index)
                    : get_router_input_name(router, name, size, NT_PRIMARY, index);
    if (n == 0)
        n = output ? get_router_output_name(router, name, size, NT_SECONDARY, index)
                   : get_router_input_name(router, name, size, NT_SECONDARY, index);
    return n;
}

BOOL all_digits(const char *s) {
    if (!*s)
        return FALSE;
    for (; *s; s++)
        if (!isdigit(static_cast<unsigned char>(*s)))
            return FALSE;
    return TRUE;
}

// Sets input as the output's only input, posting the tally calculation on a change.
// The output is written only while it is still the record kept: making the input raises the
// router's events.
void single_input(const SWR_ACOS_CTRL &c, ROUTER_KEPT output, const char *output_name,
                  const char *input_name) {
    if (create_router_input(c.router_index, input_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX) ==
        NULL_MEMIDX)
        return;
    if (router_update2(c.router_index, output, NT_SECONDARY, SX_ON, SX_SWITCH, 1, input_name))
        tally_calc_post();
    if (debug_channel_now() == c.acos_logical_port)
        dbg_printf("\nKOQ_ACOS[%d] %04u: update crosspoint out %s in %s", c.acos_logical_port,
                   static_cast<unsigned>(read_timer_tick() % 10000), output_name, input_name);
}

} // namespace

const char *swr_acos_output_name(WORD i, int16_t *level, int16_t *output) {
    if (i >= SWR_ACOS_NAMED_OUTPUTS) {
        *level = *output = -1;
        return nullptr;
    }
    *level = OUTPUT_TABLE.level_output[i][0];
    *output = OUTPUT_TABLE.level_output[i][1];
    return OUTPUT_TABLE.names[i];
}

BOOL swr_acos_init() {
    swr_acosporttop = SWR_ACOS_MAX;
    for (WORD i = 0; i < SWR_ACOS_MAX; i++) {
        swr_acosportfreelist[i] = static_cast<WORD>(SWR_ACOS_MAX - 1 - i);
        receiver_clear(swr_acos_ctrl[i]);
    }
    for (WORD i = 0; i < SWR_ACOS_LPORTS; i++) {
        __atomic_store_n(&swr_mpk_port_lookup[i], NO_RECEIVER, __ATOMIC_RELEASE);
        __atomic_store_n(&swr_acos_port_lookup[i], NO_RECEIVER, __ATOMIC_RELEASE);
    }
    return mpkDD35_init();
}

BOOL swr_acos_setup(LPORT lport, DWORD device_address1, DWORD device_address2, WORD ipport1,
                    WORD ipport2, const char *, WORD device_model, DEVIDX device_index,
                    BOOL first_device) {
    LPORT acos = static_cast<LPORT>(device_address1);
    if (device_address1 == 0xFFFFFFFF || device_address1 == 0 || acos == lport ||
        device_address1 > 0xFFFF) {
        report_error(ERR_WARNING, "SWR-ACOS: no valid ACOS port");
        return FALSE;
    }
    if (!mpkDD35_setup(lport, 0xFFFFFFFF, device_address2, ipport1, ipport2, "38400/8/e/2",
                       device_model, device_index, first_device))
        return FALSE;
    if (acos >= SWR_ACOS_LPORTS) {
        report_error(ERR_WARNING, "SWR-ACOS: ACOS port out of range");
        return TRUE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    lockw_logical_port(RM_PHILDD35, lport);
    SWR_ACOS_CTRL *c = by_mpk_port(lport);
    if (!c) {
        if (swr_acosporttop == 0) {
            unlockw_logical_port(RM_PHILDD35, lport);
            report_error(ERR_WARNING, "SWR-ACOS: no names receiver free, MPK side only");
            return TRUE;
        }
        WORD r = swr_acosportfreelist[--swr_acosporttop];
        c = &swr_acos_ctrl[r];
        receiver_clear(*c);
        c->mpk_logical_port = lport;
        c->acos_logical_port = acos;
        c->router_index = router;
        __atomic_store_n(&swr_mpk_port_lookup[lport], r, __ATOMIC_RELEASE);
        __atomic_store_n(&swr_acos_port_lookup[acos], r, __ATOMIC_RELEASE);
    }
    if (c->iplist_handle == NO_USER)
        c->iplist_handle = router_input_list_register(router);
    unlockw_logical_port(RM_PHILDD35, lport);
    koq_acos_swr_setup(acos, "38400/8/n/1", router);
    return TRUE;
}

BOOL swr_acos_remove(LPORT port, DEVIDX device_index, BOOL last_device) {
    SWR_ACOS_CTRL *c = by_mpk_port(port);
    if (!c) {
        if (port >= SWR_ACOS_LPORTS)
            report_error(ERR_WARNING, "SWR-ACOS: removal of a port out of range");
        // A receiver refused at set-up still has its MPK side.
        if (port < SWR_ACOS_LPORTS && mpkDD35_port_of(port))
            mpkDD35_remove(port, device_index, last_device);
        return TRUE;
    }
    LPORT acos = c->acos_logical_port;
    if (acos < SWR_ACOS_LPORTS)
        koq_acos_swr_remove(acos, c->router_index);
    lockw_logical_port(RM_PHILDD35, port);
    if (c->mpk_logical_port >= SWR_ACOS_LPORTS || acos >= SWR_ACOS_LPORTS)
        report_error(ERR_SOFTWARE, "SWR-ACOS: receiver with an invalid port");
    if (c->iplist_handle != NO_USER)
        router_input_list_unregister(c->iplist_handle, c->router_index);
    // Both lookups are cleared whatever the stored ports hold, so none is left naming the record.
    WORD r = static_cast<WORD>(c - swr_acos_ctrl);
    for (WORD i = 0; i < SWR_ACOS_LPORTS; i++) {
        if (__atomic_load_n(&swr_mpk_port_lookup[i], __ATOMIC_ACQUIRE) == r)
            __atomic_store_n(&swr_mpk_port_lookup[i], NO_RECEIVER, __ATOMIC_RELEASE);
        if (__atomic_load_n(&swr_acos_port_lookup[i], __ATOMIC_ACQUIRE) == r)
            __atomic_store_n(&swr_acos_port_lookup[i], NO_RECEIVER, __ATOMIC_RELEASE);
    }
    receiver_clear(*c);
    if (swr_acosporttop < SWR_ACOS_MAX)
        swr_acosportfreelist[swr_acosporttop++] = r;
    unlockw_logical_port(RM_PHILDD35, port);
    mpkDD35_remove(port, device_index, last_device);
    return TRUE;
}

BOOL swr_acos_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX io_index, WORD io_event) {
    LPORT lport = _get_logical_port(RM_PHILDD35, physical_port, FALSE);
    if (lport >= SWR_ACOS_LPORTS)
        return TRUE;
    SWR_ACOS_CTRL *c = by_mpk_port(lport);
    if (!c) {
        // A receiver refused at set-up keeps its MPK side.
        if (mpkDD35_port_of(lport))
            mpkDD35_init_fnc(physical_port, router, io_index, io_event);
        return TRUE;
    }
    LPORT acos = c->acos_logical_port;
    char name[81] = "";
    if (io_event == INPEVT_CREATE) {
        io_name(router, io_index, FALSE, name, sizeof name);
        if (!all_digits(name))
            return TRUE;
        long number = strtol(name, nullptr, 10);
        if (number >= MAX_REQUESTED_INPUT || strlen(name) > 5) {
            char text[100];
            MySnprintf(text, sizeof text, "SWR-ACOS: input %s beyond the names asked for", name);
            report_error(ERR_SOFTWARE, text);
            return TRUE;
        }
        koq_acos_input_name_request_queue(acos, TRUE, static_cast<WORD>(number));
        koq_acos_input_name_request_queue(acos, FALSE, static_cast<WORD>(number));
        return TRUE;
    }
    if (io_event != OUTEVT_CREATE && io_event != OUTEVT_RECREATE)
        return TRUE;
    io_name(router, io_index, TRUE, name, sizeof name);
    if (name[0] && strn_hex(name, 8))
        return mpkDD35_init_fnc(physical_port, router, io_index, io_event);
    for (WORD i = 0; i < SWR_ACOS_NAMED_OUTPUTS; i++) {
        int16_t level, output;
        const char *entry = swr_acos_output_name(i, &level, &output);
        if (strcmp(entry, name) == 0) {
            koq_acos_output_request_queue(acos, static_cast<WORD>(level),
                                          static_cast<WORD>(output));
            return TRUE;
        }
    }
    WORD number = 0, level = 0;
    // A name that is no output yet is not taken: the router model offers the output again when
    // it is named anew, as an output a display looked up before its record came is by the record.
    if (!get_router_numeric_output_and_level(router, io_index, NT_SECONDARY, &number, &level))
        return FALSE;
    koq_acos_output_request_queue(acos, level, number);
    return TRUE;
}

void swr_acos_get_next_input(LPORT port, BOOL next, BOOL *longname, WORD *input_no) {
    if (port >= SWR_ACOS_LPORTS) {
        report_error(ERR_WARNING, "swr_acos_get_next_input: port out of range");
        return;
    }
    SWR_ACOS_CTRL *c = by_acos_port(port);
    if (!c || c->iplist_handle == NO_USER)
        return;
    MEMIDX input;
    if (next) {
        // The list's next hands out its cursor and moves it on: the input after the current
        // one is where the cursor stands then.
        if (c->tx_longname)
            router_input_next(c->iplist_handle, c->router_index);
        input = router_input_current(c->iplist_handle, c->router_index);
        c->tx_longname = !c->tx_longname;
    } else {
        input = router_input_current(c->iplist_handle, c->router_index);
    }
    if (input == NULL_MEMIDX)
        return;
    char name[81] = "";
    io_name(c->router_index, input, FALSE, name, sizeof name);
    WORD value = 0;
    for (const char *s = name; isdigit(static_cast<unsigned char>(*s)) && value < 6553; s++)
        value = static_cast<WORD>(value * 10 + (*s - '0'));
    *input_no = value;
    *longname = c->tx_longname;
}

void swr_acos_get_next_output(LPORT port, int16_t *level_no, int16_t *output_no,
                              WORD *next_output_no) {
    if (port >= SWR_ACOS_LPORTS) {
        report_error(ERR_WARNING, "swr_acos_get_next_output: port out of range");
        return;
    }
    SWR_ACOS_CTRL *c = by_acos_port(port);
    if (!c)
        return;
    WORD at = *next_output_no;
    for (WORD step = 0; step < SWR_ACOS_NAMED_OUTPUTS; step++) {
        at = static_cast<WORD>(at + 1 >= SWR_ACOS_NAMED_OUTPUTS ? 0 : at + 1);
        int16_t level, output;
        const char *entry = swr_acos_output_name(at, &level, &output);
        if (get_router_output_index(c->router_index, entry, NT_SECONDARY) != NULL_MEMIDX) {
            *next_output_no = at;
            *level_no = level;
            *output_no = output;
            return;
        }
    }
}

void swr_acos_input_name_update(LPORT port, WORD longname, WORD input_no, const BYTE *name) {
    SWR_ACOS_CTRL *c = by_acos_port(port);
    if (!c || !name)
        return;
    char key[16];
    MySnprintf(key, sizeof key, "%d", input_no);
    const ROUTER_KEPT input = reader_input_found(c->router_index, key, FALSE, FALSE);
    if (input.index == NULL_MEMIDX)
        return;
    char text[9];
    strncopy_strip2(text, reinterpret_cast<const char *>(name), longname ? 9 : 5);
    {
        // One hold across the write and the tell: the peers hear the names of the record
        // written, while it is still the one found, and none is told when it is not.
        router_lock lock;
        if (!router_input_kept_held(input))
            return;
        if (longname)
            set_router_input_name_kept(input, nullptr, text);
        else
            set_router_input_name_kept(input, text, nullptr);
        char short_name[IO_NAME_SIZE] = "", long_name[IO_NAME_SIZE] = "";
        if (!router_input_kept_held(input))
            return;
        if (const ROUTER_INPUT *rec = router_input_record(input.index)) {
            strncopy(short_name, rec->short_name, sizeof short_name);
            strncopy(long_name, rec->long_name, sizeof long_name);
        }
        _zebnet_IO_name_update(FALSE, c->router_index, input.index, short_name, 4, long_name, 8,
                               __FILE__, __LINE__);
    }
    if (debug_channel_now() == port && (debug_output_verbosity & 1))
        dbg_printf(longname ? "\nKOQ_ACOS[%d] %04u: assign long name in%d=%s"
                            : "\nKOQ_ACOS[%d] %04u: assign short name in%d=%s",
                   port, static_cast<unsigned>(read_timer_tick() % 10000), input_no, text);
}

void swr_acos_crosspoint_status_update(LPORT port, WORD level, WORD dst, WORD src) {
    SWR_ACOS_CTRL *c = by_acos_port(port);
    if (!c)
        return;
    char output_name[32], input_name[32];
    MySnprintf(output_name, sizeof output_name, "%03d[%d]", dst, level);
    const ROUTER_KEPT output = reader_output_kept(c->router_index, output_name, NT_SECONDARY);
    if (output.index != NULL_MEMIDX) {
        MySnprintf(input_name, sizeof input_name, "%03d[%d]", src, level);
        single_input(*c, output, output_name, input_name);
    }
    for (WORD i = 0; i < SWR_ACOS_NAMED_OUTPUTS; i++) {
        int16_t l, o;
        const char *entry = swr_acos_output_name(i, &l, &o);
        if (l != static_cast<int16_t>(level) || o != static_cast<int16_t>(dst))
            continue;
        const ROUTER_KEPT named = reader_output_kept(c->router_index, entry, NT_SECONDARY);
        if (named.index != NULL_MEMIDX) {
            MySnprintf(input_name, sizeof input_name, "%d", src);
            single_input(*c, named, entry, input_name);
        }
        break;
    }
}

void swr_acos_bind() {
    koq_acos_swr_slots.crosspoint_status_update = swr_acos_crosspoint_status_update;
    koq_acos_swr_slots.get_next_input = swr_acos_get_next_input;
    koq_acos_swr_slots.get_next_output = swr_acos_get_next_output;
    koq_acos_swr_slots.input_name_update = swr_acos_input_name_update;
}

BOOL swr_acos_register() {
    COMM_HANDLERS h =
        reader_handlers(swr_acos_init, swr_acos_setup, swr_acos_remove, swr_acos_init_fnc);
    h.remote_setup = [](MEMIDX) -> BOOL { return TRUE; };
    h.take = [](COMTAKE_EVENT, MEMIDX, MEMIDX, WORD, const MEMIDX *) -> BOOL { return TRUE; };
    h.update = [](LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX, BOOL) -> BOOL {
        return TRUE;
    };
    return comm_model_driver_register(RM_SWR_ACOS, h);
}
