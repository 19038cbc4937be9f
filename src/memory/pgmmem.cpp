// The program memory table: its 79 rows and their gates, the growth groups that size related
// pools together, the record sizes later subsystems register, and the usage and memory
// reports. A growth is worked out whole before anything changes, and refused whole (with a
// warning) when any new count or size would pass its limit.
#include "memory/pgmmem.h"

#include <array>
#include <cstring>
#include <initializer_list>

#include "exec/ets.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/tally_pools.h"
#include "port/locklevel.h"
#include "queue/queuemsg.h"
#include "util/parse.h"

#define ATP_DEFINE(name)                                                                           \
    MEMHDL atp_##name = NULL_ARRAY_TYPE;                                                           \
    WORD pct_##name;                                                                               \
    DWORD psz_##name;
PGM_MEM_ROWS(ATP_DEFINE)
#undef ATP_DEFINE

GATE gate_router, gate_status_device, gate_reference, gate_exp, gate_var, gate_tcpip_buffer,
    gate_alm, gate_hashtable, gate_queue;

WORD array_type_lookup[MAX_ARRAY_TYPES];

const char *const pgm_mem_names[PGM_MEM_ROW_COUNT] = {
    "router",
    "vrouter_info",
    "router_output",
    "router_input",
    "iname_hashtable",
    "iname_hashnode",
    "oname_hashtable",
    "oname_hashnode",
    "router_hashtable",
    "router_hashnode",
    "raddr_hashtable",
    "raddr_hashnode",
    "SDC_hashtable",
    "SDC_hashnode",
    "statdev",
    "sname_hashtable",
    "sname_hashnode",
    "saddr_hashtable",
    "saddr_hashnode",
    "signal_hashtable",
    "signal_hashnode",
    "signal",
    "queue",
    "reference",
    "onair_array",
    "program_stack",
    "preset_stack",
    "onair_lookup",
    "onair_signals",
    "qsort_array",
    "exp",
    "var",
    "vas_hashtable",
    "vas_hashnode",
    "vaa_hashtable",
    "vaa_hashnode",
    "vap_hashtable",
    "vap_hashnode",
    "ZEBM_hashtable",
    "ZEBM_hashnode",
    "cfg_hashtable",
    "cfg_hashnode",
    "tcpip_buffer",
    "clock",
    "clock_hashtable",
    "clock_hashnode",
    "queueDW",
    "qsortDW_array",
    "queueMSG",
    "layout_hashtable",
    "layout_hashnode",
    "alm_chnl",
    "alm_chnl_hashtable",
    "alm_chnl_hashnode",
    "alm_port",
    "alm_port_hashtable",
    "alm_port_hashnode",
    "queueCFGBUF",
    "queuePRMBUF",
    "queueEvent",
    "queueTally",
    "queueDD",
    "qsortDDarray",
    "local_iname_0",
    "local_iname_1",
    "local_iname_2",
    "local_iname_3",
    "local_iname_4",
    "local_iname_5",
    "local_iname_6",
    "local_iname_7",
    "local_oname_0",
    "local_oname_1",
    "local_oname_2",
    "local_oname_3",
    "local_oname_4",
    "local_oname_5",
    "local_oname_6",
    "local_oname_7",
};

namespace {

// One row of the table; a size_init of 0 marks a row of records whose size is registered.
struct array_def {
    MEMHDL *hdlptr;
    WORD *count;
    DWORD *size;
    WORD count_init;
    DWORD size_init;
    WORD count_increment;
    DWORD size_increment;
    ARRAY_RESIZE resize;
    ARRAY_INITIALIZE initialize;
    GATE *task_gate;
    BYTE lock_level;
    BYTE fill;
};

constexpr DWORD REC = 0;
constexpr BYTE FF = 0xFF;
constexpr BYTE HASH_LEVEL = RLL_STD_HASTABLE_LOCKLEVEL;
constexpr BYTE QUEUE_LEVEL = RLL_STD_QUEUE_LOCKLEVEL;
constexpr BYTE ROUTER_LEVEL = RLL_ATP_ROUTER;

#define ROW(name) &atp_##name, &pct_##name, &psz_##name
#define LOCAL_INAME(k)                                                                             \
    {                                                                                              \
        ROW(local_iname_##k), 80, LOCALNAME_LENGTH, 80, 0, nullptr, pgm_mem_clear, &gate_router,   \
            ROUTER_LEVEL, 0                                                                        \
    }
#define LOCAL_ONAME(k)                                                                             \
    {                                                                                              \
        ROW(local_oname_##k), 16, LOCALNAME_LENGTH, 16, 0, nullptr, pgm_mem_clear, &gate_router,   \
            ROUTER_LEVEL, 0                                                                        \
    }

const array_def array_def_table[PGM_MEM_ROW_COUNT] = {
    {ROW(router), 2, REC, 2, 0, nullptr, nullptr, &gate_router, ROUTER_LEVEL, 0},
    {ROW(vrouter_info), 2, REC, 2, 0, nullptr, nullptr, &gate_router, ROUTER_LEVEL, 0},
    {ROW(router_output), 16, REC, 16, 0, nullptr, nullptr, &gate_router, ROUTER_LEVEL, 0},
    {ROW(router_input), 80, REC, 80, 0, nullptr, nullptr, &gate_router, ROUTER_LEVEL, 0},
    {ROW(iname_hashtable), 8, 160, 8, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, FF},
    {ROW(iname_hashnode), 320, 86, 320, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, 0},
    {ROW(oname_hashtable), 8, 32, 8, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, FF},
    {ROW(oname_hashnode), 64, 86, 64, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, 0},
    {ROW(router_hashtable), 1, 8, 0, 8, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, FF},
    {ROW(router_hashnode), 2, 26, 2, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, 0},
    {ROW(raddr_hashtable), 1, 8, 0, 8, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, FF},
    {ROW(raddr_hashnode), 2, 24, 2, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, 0},
    {ROW(sdc_hashtable), 1, 256, 0, 0, nullptr, nullptr, nullptr, 0, FF},
    {ROW(sdc_hashnode), 64, 14, 0, 0, nullptr, nullptr, nullptr, 0, 0},
    {ROW(statdev), 2, REC, 2, 0, nullptr, nullptr, &gate_status_device, RLL_ATP_STATDEV, 0},
    {ROW(sname_hashtable), 1, 8, 0, 8, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, FF},
    {ROW(sname_hashnode), 2, 36, 2, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, 0},
    {ROW(saddr_hashtable), 1, 8, 0, 8, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, FF},
    {ROW(saddr_hashnode), 2, 36, 2, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, 0},
    {ROW(signal_hashtable), 1, 256, 0, 256, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, FF},
    {ROW(signal_hashnode), 64, 46, 64, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, 0},
    {ROW(signal), 64, REC, 64, 0, nullptr, nullptr, &gate_router, ROUTER_LEVEL, 0},
    {ROW(queue), 128, REC, 128, 0, nullptr, nullptr, &gate_queue, QUEUE_LEVEL, 0},
    {ROW(reference), 128, REC, 128, 0, nullptr, nullptr, &gate_reference, RLL_ATP_REFERENCE, 0},
    {ROW(onair_array), 640, 1, 640, 0, nullptr, nullptr, &gate_router, ROUTER_LEVEL, 0},
    {ROW(program_stack), 32, 1, 32, 0, nullptr, nullptr, nullptr, 0, 0},
    {ROW(preset_stack), 32, 1, 32, 0, nullptr, nullptr, nullptr, 0, 0},
    {ROW(onair_lookup), 64, 1, 64, 0, nullptr, trace_onair_lookup_initialize, &gate_router,
     ROUTER_LEVEL, 0},
    {ROW(onair_signals), 64, 1, 64, 0, nullptr, nullptr, nullptr, 0, 0},
    {ROW(qsort_array), 256, 1, 256, 0, nullptr, nullptr, &gate_queue, QUEUE_LEVEL, 0},
    {ROW(exp), 6, REC, 6, 0, nullptr, nullptr, &gate_exp, RLL_ATP_EXP, 0},
    {ROW(var), 512, REC, 512, 0, nullptr, nullptr, &gate_var, RLL_ATP_VAR, 0},
    {ROW(vas_hashtable), 2, 32, 2, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, FF},
    {ROW(vas_hashnode), 16, 32, 16, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, 0},
    {ROW(vaa_hashtable), 8, 128, 8, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, FF},
    {ROW(vaa_hashnode), 8, 1024, 8, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, 0},
    {ROW(vap_hashtable), 1, 8, 0, 8, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, FF},
    {ROW(vap_hashnode), 2, 32, 2, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, 0},
    {ROW(zebm_hashtable), 1, 200, 0, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, FF},
    {ROW(zebm_hashnode), 50, 10, 0, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, 0},
    {ROW(cfg_hashtable), 50, 32, 0, 32, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, FF},
    {ROW(cfg_hashnode), 400, 134, 8, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, 0},
    {ROW(tcpip_buffer), 56, REC, 56, 0, nullptr, nullptr, &gate_tcpip_buffer, RLL_ATP_TCPIP_BUFFER,
     0},
    {ROW(clock), 4, REC, 4, 0, nullptr, nullptr, &gate_status_device, RLL_ATP_STATDEV, 0},
    {ROW(clock_hashtable), 1, 4, 4, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, FF},
    {ROW(clock_hashnode), 4, 32, 4, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, 0},
    {ROW(queueDW), 128, REC, 128, 0, nullptr, nullptr, &gate_queue, QUEUE_LEVEL, 0},
    {ROW(qsortDW_array), 512, 1, 512, 0, nullptr, nullptr, &gate_queue, QUEUE_LEVEL, 0},
    {ROW(queueMSG), 128, REC, 128, 0, nullptr, nullptr, &gate_queue, QUEUE_LEVEL, 0},
    {ROW(layout_hashtable), 8, 256, 0, 256, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, FF},
    {ROW(layout_hashnode), 64, 28, 64, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, 0},
    {ROW(alm_chnl), 4, 1836, 4, 0, nullptr, nullptr, &gate_alm, RLL_ATP_ALM_CHNL, 0},
    {ROW(alm_chnl_hashtable), 1, 16, 4, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, FF},
    {ROW(alm_chnl_hashnode), 4, 16, 4, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, 0},
    {ROW(alm_port), 4, 6, 4, 0, nullptr, nullptr, &gate_alm, RLL_ATP_ALM_PORT, 0},
    {ROW(alm_port_hashtable), 1, 16, 4, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, FF},
    {ROW(alm_port_hashnode), 4, 16, 4, 0, nullptr, nullptr, &gate_hashtable, HASH_LEVEL, 0},
    {ROW(queueCFGBUF), 128, REC, 128, 0, nullptr, nullptr, &gate_queue, QUEUE_LEVEL, 0},
    {ROW(queuePRMBUF), 128, REC, 128, 0, nullptr, nullptr, &gate_queue, QUEUE_LEVEL, 0},
    {ROW(queueEvent), 128, REC, 128, 0, nullptr, nullptr, &gate_queue, QUEUE_LEVEL, 0},
    {ROW(queueTally), 128, REC, 128, 0, nullptr, nullptr, &gate_queue, QUEUE_LEVEL, 0},
    {ROW(queueDD), 128, REC, 128, 0, nullptr, nullptr, &gate_queue, QUEUE_LEVEL, 0},
    {ROW(qsortDD_array), 1024, 1, 1024, 0, nullptr, nullptr, &gate_queue, QUEUE_LEVEL, 0},
    LOCAL_INAME(0),
    LOCAL_INAME(1),
    LOCAL_INAME(2),
    LOCAL_INAME(3),
    LOCAL_INAME(4),
    LOCAL_INAME(5),
    LOCAL_INAME(6),
    LOCAL_INAME(7),
    LOCAL_ONAME(0),
    LOCAL_ONAME(1),
    LOCAL_ONAME(2),
    LOCAL_ONAME(3),
    LOCAL_ONAME(4),
    LOCAL_ONAME(5),
    LOCAL_ONAME(6),
    LOCAL_ONAME(7),
};
#undef ROW
#undef LOCAL_INAME
#undef LOCAL_ONAME

// The record size of every row of records, until the record's owner registers its own: the
// one place where these stand-in sizes live.
struct record_size {
    WORD row;
    DWORD size;
};
record_size record_sizes[] = {
    {PGM_ROW_router, 1024},
    {PGM_ROW_vrouter_info, 64},
    {PGM_ROW_router_output, 2304},
    {PGM_ROW_router_input, 128},
    {PGM_ROW_statdev, 512},
    {PGM_ROW_signal, 128},
    {PGM_ROW_queue, sizeof(QUEUE)},
    {PGM_ROW_reference, 16},
    {PGM_ROW_exp, 256},
    {PGM_ROW_var, 128},
    {PGM_ROW_tcpip_buffer, 1536},
    {PGM_ROW_clock, 128},
    {PGM_ROW_queueDW, sizeof(QUEUE_DW)},
    {PGM_ROW_queueMSG, sizeof(QUEUE_MSG)},
    {PGM_ROW_queueCFGBUF, sizeof(QUEUE_CFGBUF)},
    {PGM_ROW_queuePRMBUF, sizeof(QUEUE_PRMBUF)},
    {PGM_ROW_queueEvent, sizeof(QUEUE_EVENT)},
    {PGM_ROW_queueTally, sizeof(QUEUE_TALLY)},
    {PGM_ROW_queueDD, sizeof(QUEUE_DD)},
};

bool pools_made = false;

// ---- Growth groups ----

constexpr WORD END = 0xFFFF;
constexpr int GROUP_ROWS = 8;
typedef std::array<WORD, GROUP_ROWS> row_list;

constexpr row_list rows(std::initializer_list<WORD> list) {
    row_list out{};
    out.fill(END);
    int i = 0;
    for (WORD r : list)
        out[i++] = r;
    return out;
}

// Counts and sizes of every row as a growth would leave them, worked out before anything
// changes. Values are kept wide so that one past a limit can be seen.
struct growth_plan {
    uint32_t count[PGM_MEM_ROW_COUNT];
    uint64_t size[PGM_MEM_ROW_COUNT];
    bool size_too_big[PGM_MEM_ROW_COUNT];
};

// A derived element size stays as it was when it would not fit; the growth goes on.
void size_rule(growth_plan &p, WORD row, uint64_t value) {
    if (value >= 65536)
        p.size_too_big[row] = true;
    else
        p.size[row] = value;
}

uint32_t larger(uint32_t a, uint32_t b) {
    return a > b ? a : b;
}

void derive_signal(growth_plan &p) {
    size_rule(p, PGM_ROW_signal_hashtable, 4ull * p.count[PGM_ROW_signal]);
    p.count[PGM_ROW_signal_hashnode] = p.count[PGM_ROW_signal];
    p.count[PGM_ROW_onair_lookup] = p.count[PGM_ROW_signal];
}

void derive_router(growth_plan &p) {
    uint32_t routers = p.count[PGM_ROW_router];
    size_rule(p, PGM_ROW_router_hashtable, 4ull * routers);
    p.count[PGM_ROW_router_hashnode] = routers;
    size_rule(p, PGM_ROW_raddr_hashtable, 4ull * routers);
    p.count[PGM_ROW_raddr_hashnode] = routers;
    // Recorded only: the input group reallocates the on-air array and sets its length anew.
    p.count[PGM_ROW_onair_array] = 160 * routers;
    p.count[PGM_ROW_iname_hashtable] = 4 * routers;
    p.count[PGM_ROW_oname_hashtable] = 4 * routers;
}

void derive_router_output(growth_plan &p) {
    p.count[PGM_ROW_oname_hashnode] =
        larger(4 * p.count[PGM_ROW_router_output], p.count[PGM_ROW_oname_hashnode]);
}

void derive_router_input(growth_plan &p) {
    uint32_t inputs = p.count[PGM_ROW_router_input];
    p.count[PGM_ROW_iname_hashnode] = larger(4 * inputs, p.count[PGM_ROW_iname_hashnode]);
    p.count[PGM_ROW_onair_array] = 4 * inputs;
}

void derive_statdev(growth_plan &p) {
    uint32_t devices = p.count[PGM_ROW_statdev];
    size_rule(p, PGM_ROW_sname_hashtable, 4ull * devices);
    p.count[PGM_ROW_sname_hashnode] = devices;
    size_rule(p, PGM_ROW_saddr_hashtable, 4ull * devices);
    p.count[PGM_ROW_saddr_hashnode] = devices;
    size_rule(p, PGM_ROW_vas_hashtable, 32);
    p.count[PGM_ROW_vas_hashtable] = devices;
}

void derive_queue(growth_plan &p) {
    p.count[PGM_ROW_qsort_array] = 2 * p.count[PGM_ROW_queue];
}

struct growth_group {
    row_list members;
    row_list locks;   // write-locked in this order (then the queue pool)
    row_list grow;    // rows that add their increments
    row_list realloc; // reallocated in this order
    void (*derive)(growth_plan &);
    WORD local_names; // first row of a local-name group, else END
};

const growth_group groups[] = {
    {rows({PGM_ROW_signal, PGM_ROW_onair_lookup, PGM_ROW_signal_hashtable, PGM_ROW_signal_hashnode,
           PGM_ROW_onair_signals, PGM_ROW_program_stack, PGM_ROW_preset_stack}),
     rows(
         {PGM_ROW_signal, PGM_ROW_onair_lookup, PGM_ROW_signal_hashnode, PGM_ROW_signal_hashtable}),
     rows({PGM_ROW_signal}),
     rows(
         {PGM_ROW_signal, PGM_ROW_onair_lookup, PGM_ROW_signal_hashnode, PGM_ROW_signal_hashtable}),
     derive_signal, END},
    {rows({PGM_ROW_router, PGM_ROW_router_hashtable, PGM_ROW_router_hashnode,
           PGM_ROW_raddr_hashtable, PGM_ROW_raddr_hashnode, PGM_ROW_iname_hashtable,
           PGM_ROW_oname_hashtable}),
     rows({PGM_ROW_router, PGM_ROW_router_hashnode, PGM_ROW_router_hashtable,
           PGM_ROW_raddr_hashnode, PGM_ROW_raddr_hashtable, PGM_ROW_iname_hashtable,
           PGM_ROW_oname_hashtable}),
     rows({PGM_ROW_router}),
     rows({PGM_ROW_router, PGM_ROW_router_hashnode, PGM_ROW_router_hashtable,
           PGM_ROW_raddr_hashnode, PGM_ROW_raddr_hashtable, PGM_ROW_iname_hashtable,
           PGM_ROW_oname_hashtable}),
     derive_router, END},
    {rows({PGM_ROW_router_output}), rows({PGM_ROW_router_output, PGM_ROW_oname_hashnode}),
     rows({PGM_ROW_router_output}), rows({PGM_ROW_router_output, PGM_ROW_oname_hashnode}),
     derive_router_output, END},
    {rows({PGM_ROW_router_input, PGM_ROW_onair_array}),
     rows({PGM_ROW_router_input, PGM_ROW_onair_array, PGM_ROW_iname_hashnode}),
     rows({PGM_ROW_router_input}),
     rows({PGM_ROW_router_input, PGM_ROW_iname_hashnode, PGM_ROW_onair_array}), derive_router_input,
     END},
    {rows({PGM_ROW_local_iname_0, PGM_ROW_local_iname_1, PGM_ROW_local_iname_2,
           PGM_ROW_local_iname_3, PGM_ROW_local_iname_4, PGM_ROW_local_iname_5,
           PGM_ROW_local_iname_6, PGM_ROW_local_iname_7}),
     rows({PGM_ROW_local_iname_0, PGM_ROW_local_iname_1, PGM_ROW_local_iname_2,
           PGM_ROW_local_iname_3, PGM_ROW_local_iname_4, PGM_ROW_local_iname_5,
           PGM_ROW_local_iname_6, PGM_ROW_local_iname_7}),
     rows({}), rows({}), nullptr, PGM_ROW_local_iname_0},
    {rows({PGM_ROW_local_oname_0, PGM_ROW_local_oname_1, PGM_ROW_local_oname_2,
           PGM_ROW_local_oname_3, PGM_ROW_local_oname_4, PGM_ROW_local_oname_5,
           PGM_ROW_local_oname_6, PGM_ROW_local_oname_7}),
     rows({PGM_ROW_local_oname_0, PGM_ROW_local_oname_1, PGM_ROW_local_oname_2,
           PGM_ROW_local_oname_3, PGM_ROW_local_oname_4, PGM_ROW_local_oname_5,
           PGM_ROW_local_oname_6, PGM_ROW_local_oname_7}),
     rows({}), rows({}), nullptr, PGM_ROW_local_oname_0},
    {rows({PGM_ROW_iname_hashnode}), rows({PGM_ROW_iname_hashnode}), rows({PGM_ROW_iname_hashnode}),
     rows({PGM_ROW_iname_hashnode}), nullptr, END},
    {rows({PGM_ROW_oname_hashnode}), rows({PGM_ROW_oname_hashnode}), rows({PGM_ROW_oname_hashnode}),
     rows({PGM_ROW_oname_hashnode}), nullptr, END},
    {rows({PGM_ROW_statdev, PGM_ROW_vas_hashtable, PGM_ROW_sname_hashtable, PGM_ROW_sname_hashnode,
           PGM_ROW_saddr_hashtable, PGM_ROW_saddr_hashnode}),
     rows({PGM_ROW_statdev, PGM_ROW_sname_hashnode, PGM_ROW_sname_hashtable, PGM_ROW_saddr_hashnode,
           PGM_ROW_saddr_hashtable, PGM_ROW_vas_hashnode, PGM_ROW_vas_hashtable}),
     rows({PGM_ROW_statdev}),
     rows({PGM_ROW_statdev, PGM_ROW_sname_hashnode, PGM_ROW_sname_hashtable, PGM_ROW_saddr_hashnode,
           PGM_ROW_saddr_hashtable, PGM_ROW_vas_hashnode, PGM_ROW_vas_hashtable}),
     derive_statdev, END},
    {rows({PGM_ROW_vas_hashnode}), rows({PGM_ROW_vas_hashnode}), rows({PGM_ROW_vas_hashnode}),
     rows({PGM_ROW_vas_hashnode}), nullptr, END},
    {rows({PGM_ROW_queue}), rows({PGM_ROW_queue, PGM_ROW_qsort_array}), rows({PGM_ROW_queue}),
     rows({PGM_ROW_queue, PGM_ROW_qsort_array}), derive_queue, END},
    {rows({PGM_ROW_queueDW}), rows({PGM_ROW_queueDW, PGM_ROW_qsortDW_array}),
     rows({PGM_ROW_queueDW}), rows({PGM_ROW_queueDW}), nullptr, END},
    {rows({PGM_ROW_queueDD}), rows({PGM_ROW_queueDD, PGM_ROW_qsortDD_array}),
     rows({PGM_ROW_queueDD}), rows({PGM_ROW_queueDD}), nullptr, END},
    {rows({PGM_ROW_queueMSG}), rows({PGM_ROW_queueMSG}), rows({PGM_ROW_queueMSG}),
     rows({PGM_ROW_queueMSG}), nullptr, END},
    {rows({PGM_ROW_queueEvent}), rows({}), rows({PGM_ROW_queueEvent}), rows({PGM_ROW_queueEvent}),
     nullptr, END},
    {rows({PGM_ROW_queueTally}), rows({}), rows({PGM_ROW_queueTally}), rows({PGM_ROW_queueTally}),
     nullptr, END},
    {rows({PGM_ROW_var, PGM_ROW_vaa_hashtable, PGM_ROW_vaa_hashnode, PGM_ROW_vap_hashtable,
           PGM_ROW_vap_hashnode}),
     rows({PGM_ROW_var, PGM_ROW_vaa_hashnode, PGM_ROW_vaa_hashtable, PGM_ROW_vap_hashnode,
           PGM_ROW_vap_hashtable}),
     rows({PGM_ROW_var, PGM_ROW_vap_hashtable, PGM_ROW_vap_hashnode, PGM_ROW_vaa_hashtable,
           PGM_ROW_vaa_hashnode}),
     rows({PGM_ROW_var, PGM_ROW_vaa_hashnode, PGM_ROW_vaa_hashtable, PGM_ROW_vap_hashnode,
           PGM_ROW_vap_hashtable}),
     nullptr, END},
    {rows({PGM_ROW_cfg_hashtable, PGM_ROW_cfg_hashnode}),
     rows({PGM_ROW_cfg_hashnode, PGM_ROW_cfg_hashtable}),
     rows({PGM_ROW_cfg_hashtable, PGM_ROW_cfg_hashnode}),
     rows({PGM_ROW_cfg_hashnode, PGM_ROW_cfg_hashtable}), nullptr, END},
    {rows({PGM_ROW_layout_hashtable, PGM_ROW_layout_hashnode}),
     rows({PGM_ROW_layout_hashnode, PGM_ROW_layout_hashtable}),
     rows({PGM_ROW_layout_hashtable, PGM_ROW_layout_hashnode}),
     rows({PGM_ROW_layout_hashnode, PGM_ROW_layout_hashtable}), nullptr, END},
    {rows({PGM_ROW_clock, PGM_ROW_clock_hashtable, PGM_ROW_clock_hashnode}),
     rows({PGM_ROW_clock, PGM_ROW_clock_hashnode, PGM_ROW_clock_hashtable}),
     rows({PGM_ROW_clock, PGM_ROW_clock_hashtable, PGM_ROW_clock_hashnode}),
     rows({PGM_ROW_clock, PGM_ROW_clock_hashnode, PGM_ROW_clock_hashtable}), nullptr, END},
    {rows({PGM_ROW_alm_chnl, PGM_ROW_alm_chnl_hashtable, PGM_ROW_alm_chnl_hashnode}),
     rows({PGM_ROW_alm_chnl, PGM_ROW_alm_chnl_hashnode, PGM_ROW_alm_chnl_hashtable}),
     rows({PGM_ROW_alm_chnl, PGM_ROW_alm_chnl_hashtable, PGM_ROW_alm_chnl_hashnode}),
     rows({PGM_ROW_alm_chnl, PGM_ROW_alm_chnl_hashnode, PGM_ROW_alm_chnl_hashtable}), nullptr, END},
    {rows({PGM_ROW_alm_port, PGM_ROW_alm_port_hashtable, PGM_ROW_alm_port_hashnode}),
     rows({PGM_ROW_alm_port, PGM_ROW_alm_port_hashnode, PGM_ROW_alm_port_hashtable}),
     rows({PGM_ROW_alm_port, PGM_ROW_alm_port_hashtable, PGM_ROW_alm_port_hashnode}),
     rows({PGM_ROW_alm_port, PGM_ROW_alm_port_hashnode, PGM_ROW_alm_port_hashtable}), nullptr, END},
#define SINGLE(r)                                                                                  \
    { rows({r}), rows({r}), rows({r}), rows({r}), nullptr, END }
    SINGLE(PGM_ROW_tcpip_buffer),
    SINGLE(PGM_ROW_vrouter_info),
    SINGLE(PGM_ROW_reference),
    SINGLE(PGM_ROW_queueCFGBUF),
    SINGLE(PGM_ROW_queuePRMBUF),
    SINGLE(PGM_ROW_exp),
#undef SINGLE
};

const growth_group *group_of(WORD row) {
    for (const growth_group &g : groups)
        for (WORD r : g.members)
            if (r == row)
                return &g;
    return nullptr;
}

WORD row_of(WORD array_type) {
    return array_type < MAX_ARRAY_TYPES ? array_type_lookup[array_type] : END;
}

void overflow_refused(int which, WORD array_type, WORD row, WORD current_count,
                      DWORD current_size) {
    dbg_printf("\narray size overflow (%d) on type %d,%s record %d size %d,%d ", which, array_type,
               pgm_mem_names[row], row, current_count, static_cast<int>(current_size));
    report_error(ERR_WARNING, "");
}

void overrun_refused(WORD array_type, const char *filename, int line) {
    dbg_printf("\narray_type %d overrun %s-%d ", array_type, extract_filename(filename), line);
    report_error(ERR_WARNING, "Array overrun");
}

// Usage report position, kept between the calls of one report.
struct usage_state {
    WORD row = 0;
    int lines = 0;
    long total = 0;
};
usage_state usage;

void queue_dump_all_for_report() {
    queue_dump_all(FALSE);
}
void dump_memory_size_for_report() {
    dump_memory_size(FALSE);
}

} // namespace

BOOL pgm_mem_record_size_register(const char *name, DWORD size) {
    for (record_size &r : record_sizes) {
        if (strcmp(pgm_mem_names[r.row], name) != 0)
            continue;
        if (pools_made || size < 2) {
            report_error(ERR_SOFTWARE, "record size not registered");
            return FALSE;
        }
        r.size = size;
        return TRUE;
    }
    report_error(ERR_SOFTWARE, "record size not registered");
    return FALSE;
}

BOOL pgm_memory_init() {
    array_init();
    for (WORD &row : array_type_lookup)
        row = END;
    for (const array_def &d : array_def_table) {
        *d.count = d.count_init;
        *d.size = d.size_init;
    }
    for (const record_size &r : record_sizes)
        *array_def_table[r.row].size = r.size;
    for (WORD row = 0; row < PGM_MEM_ROW_COUNT; row++) {
        const array_def &d = array_def_table[row];
        MEMHDL handle = array_type_create(*d.count, *d.size, d.fill, nullptr);
        *d.hdlptr = handle;
        if (handle == NULL_ARRAY_TYPE)
            return FALSE;
        array_info[handle].task_gate = d.task_gate;
        array_type_lookup[handle] = row;
    }
    // Each gate is made once, named after the last row that uses it.
    for (WORD row = 0; row < PGM_MEM_ROW_COUNT; row++) {
        const array_def &d = array_def_table[row];
        if (!d.task_gate)
            continue;
        bool last = true;
        for (WORD later = row + 1; later < PGM_MEM_ROW_COUNT; later++)
            if (array_def_table[later].task_gate == d.task_gate)
                last = false;
        if (last)
            rws_init(d.task_gate, pgm_mem_names[row], d.lock_level);
    }
    pools_made = true;
    queueMSG_store_register();
    queue_dump_all_hook = queue_dump_all_for_report;
    dump_pgm_memory_usage_hook = dump_pgm_memory_usage;
    dump_memory_size_hook = dump_memory_size_for_report;
    get_memory_size_hook = [] { return static_cast<long>(get_memory_size()); };
    return TRUE;
}

void pgm_mem_lock(WORD array_type) {
    WORD row = row_of(array_type);
    if (const growth_group *g = row == END ? nullptr : group_of(row))
        for (WORD r : g->locks)
            if (r != END)
                array_lockw(*array_def_table[r].hdlptr);
    if (pools_made)
        array_lockw(atp_queue);
}

void pgm_mem_unlock(WORD array_type) {
    if (pools_made)
        array_unlockw(atp_queue);
    WORD row = row_of(array_type);
    if (const growth_group *g = row == END ? nullptr : group_of(row))
        for (int i = GROUP_ROWS - 1; i >= 0; i--)
            if (g->locks[i] != END)
                array_unlockw(*array_def_table[g->locks[i]].hdlptr);
}

void pgm_mem_calc(WORD array_type, WORD current_count, DWORD current_size, const char *filename,
                  int line) {
    WORD row = row_of(array_type);
    if (row == END)
        return;
    const array_def &d = array_def_table[row];
    if (uint64_t{*d.count} * *d.size > uint64_t{current_count} * current_size)
        return;
    const growth_group *g = group_of(row);
    if (!g)
        return;
    row_list grow = g->grow, realloc_rows = g->realloc;
    if (g->local_names != END) {
        // A local-name pool of an area not in use stays as it is; its assignment is refused.
        if (row - g->local_names >= name_tally_area_count)
            return;
        grow = realloc_rows = rows({row});
    }

    growth_plan plan{};
    for (WORD r = 0; r < PGM_MEM_ROW_COUNT; r++) {
        plan.count[r] = *array_def_table[r].count;
        plan.size[r] = *array_def_table[r].size;
    }
    for (WORD r : grow) {
        if (r == END)
            continue;
        plan.count[r] += array_def_table[r].count_increment;
        plan.size[r] += array_def_table[r].size_increment;
        if (plan.count[r] > 65535) {
            overflow_refused(1, array_type, row, current_count, current_size);
            return;
        }
        if (plan.size[r] >= 0x80000000u) {
            overflow_refused(2, array_type, row, current_count, current_size);
            return;
        }
    }
    if (g->derive)
        g->derive(plan);
    for (WORD r = 0; r < PGM_MEM_ROW_COUNT; r++) {
        if (plan.count[r] >= 65536) {
            overrun_refused(array_type, filename, line);
            return;
        }
    }

    // Everything fits: commit the new values, then grow the pools.
    for (WORD r = 0; r < PGM_MEM_ROW_COUNT; r++) {
        if (plan.size_too_big[r]) {
            dbg_printf("\narray_type %d overrun %s-%d ", array_type, extract_filename(filename),
                       line);
            report_error(ERR_SOFTWARE, "");
        }
        *array_def_table[r].count = static_cast<WORD>(plan.count[r]);
        *array_def_table[r].size = static_cast<DWORD>(plan.size[r]);
    }
    bool changed = false;
    for (WORD r : realloc_rows) {
        if (r == END)
            continue;
        const array_def &rd = array_def_table[r];
        const ARRAY &a = array_info[*rd.hdlptr];
        if (*rd.count == a.num_element && *rd.size == a.element_size)
            continue;
        const char *file = g->local_names != END ? __FILE__ : filename;
        int at = g->local_names != END ? __LINE__ : line;
        changed |= _array_realloc(*rd.hdlptr, *rd.count, *rd.size, rd.resize, rd.initialize, file,
                                  at) != FALSE;
    }
    if (changed && debug_flag[0x32])
        dbf_printf("\nPgmMemAlloc: type=%d cnt=%d sz=%d %s-%d ", array_type, current_count,
                   static_cast<int>(current_size), extract_filename(filename), line);
}

void pgm_mem_clear(void *memory, WORD old_count, DWORD old_size, WORD new_count, DWORD new_size) {
    if (old_size != new_size) {
        // Local names never change their size: a mismatch is the program's own fault.
        report_error(ERR_FATAL, "");
        return;
    }
    if (memory && new_count > old_count)
        memset(static_cast<BYTE *>(memory) + static_cast<size_t>(old_count) * old_size, 0,
               static_cast<size_t>(new_count - old_count) * new_size);
}

BOOL dump_pgm_memory_usage(BOOL start) {
    if (start)
        usage = usage_state{};
    usage.lines = 0;
    BOOL timestamp = dbg_printf_timestamp;
    dbg_printf_timestamp = FALSE;
    dbg_printf("\n\nMemory usage");
    for (; usage.row < PGM_MEM_ROW_COUNT && usage.lines < 20; usage.row++) {
        MEMHDL handle = *array_def_table[usage.row].hdlptr;
        if (handle >= MAX_ARRAY_TYPES)
            continue;
        const ARRAY &a = array_info[handle];
        WORD used = array_used(handle);
        if ((debug_output_verbosity & 1) || used > 0) {
            dbg_printf("\n%02d: %-17s %04d of %04d used (%03d%%) sz:%04d lc:%d tot:%ld", handle,
                       pgm_mem_names[usage.row], used, a.num_element,
                       a.num_element ? used * 100 / a.num_element : 0,
                       static_cast<int>(a.element_size), a.lock_count,
                       static_cast<long>(used) * static_cast<long>(a.element_size));
            usage.lines++;
        }
        usage.total += static_cast<long>(a.num_element) * static_cast<long>(a.element_size);
    }
    BOOL more = usage.row < PGM_MEM_ROW_COUNT;
    if (!more) {
        dbg_printf("\ntotal dynamic memory %ld bytes", usage.total);
        dump_memory_size(FALSE);
    }
    dbg_printf_timestamp = timestamp;
    return more;
}

void dump_memory_size(BOOL use_dbi_printf) {
    ETSMEMORYSTATS stats{};
    EtsGetMemoryStats(&stats);
    BOOL timestamp = dbg_printf_timestamp;
    dbg_printf_timestamp = FALSE;
    BOOL (*out)(const char *, ...) = use_dbi_printf ? dbi_printf : std_printf;
    if (use_dbi_printf)
        dbi_printf("\nMemory found on startup");
    out("\nInstalled memory:               %9ld", static_cast<long>(stats.dwTotal));
    out("\nInital memory:                  %9ld", static_cast<long>(stats.dwInitAvailable));
    out("\nAvailable virtmem:              %9ld", static_cast<long>(stats.dwAvailable));
    out("\nLargest available virtmemblock: %9ld", static_cast<long>(stats.dwContiguous));
    dbg_printf_timestamp = timestamp;
}

DWORD get_memory_size() {
    ETSMEMORYSTATS stats{};
    EtsGetMemoryStats(&stats);
    return stats.dwAvailable;
}
