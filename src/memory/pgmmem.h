// The program memory table: the 79 element pools made at start-up, with their counts, sizes,
// gates and growth groups, and the atp_/pct_/psz_ variables through which the rest of the
// program reads each pool's handle and current capacity. Also the usage and memory reports.
#pragma once

#include "memory/array.h"

// The table's rows in order; row i becomes pool handle i.
#define PGM_MEM_ROWS(X)                                                                            \
    X(router)                                                                                      \
    X(vrouter_info)                                                                                \
    X(router_output)                                                                               \
    X(router_input)                                                                                \
    X(iname_hashtable)                                                                             \
    X(iname_hashnode)                                                                              \
    X(oname_hashtable)                                                                             \
    X(oname_hashnode)                                                                              \
    X(router_hashtable)                                                                            \
    X(router_hashnode)                                                                             \
    X(raddr_hashtable)                                                                             \
    X(raddr_hashnode)                                                                              \
    X(sdc_hashtable)                                                                               \
    X(sdc_hashnode)                                                                                \
    X(statdev)                                                                                     \
    X(sname_hashtable)                                                                             \
    X(sname_hashnode)                                                                              \
    X(saddr_hashtable)                                                                             \
    X(saddr_hashnode)                                                                              \
    X(signal_hashtable)                                                                            \
    X(signal_hashnode)                                                                             \
    X(signal)                                                                                      \
    X(queue)                                                                                       \
    X(reference)                                                                                   \
    X(onair_array)                                                                                 \
    X(program_stack)                                                                               \
    X(preset_stack)                                                                                \
    X(onair_lookup)                                                                                \
    X(onair_signals)                                                                               \
    X(qsort_array)                                                                                 \
    X(exp)                                                                                         \
    X(var)                                                                                         \
    X(vas_hashtable)                                                                               \
    X(vas_hashnode)                                                                                \
    X(vaa_hashtable)                                                                               \
    X(vaa_hashnode)                                                                                \
    X(vap_hashtable)                                                                               \
    X(vap_hashnode)                                                                                \
    X(zebm_hashtable)                                                                              \
    X(zebm_hashnode)                                                                               \
    X(cfg_hashtable)                                                                               \
    X(cfg_hashnode)                                                                                \
    X(tcpip_buffer)                                                                                \
    X(clock)                                                                                       \
    X(clock_hashtable)                                                                             \
    X(clock_hashnode)                                                                              \
    X(queueDW)                                                                                     \
    X(qsortDW_array)                                                                               \
    X(queueMSG)                                                                                    \
    X(layout_hashtable)                                                                            \
    X(layout_hashnode)                                                                             \
    X(alm_chnl)                                                                                    \
    X(alm_chnl_hashtable)                                                                          \
    X(alm_chnl_hashnode)                                                                           \
    X(alm_port)                                                                                    \
    X(alm_port_hashtable)                                                                          \
    X(alm_port_hashnode)                                                                           \
    X(queueCFGBUF)                                                                                 \
    X(queuePRMBUF)                                                                                 \
    X(queueEvent)                                                                                  \
    X(queueTally)                                                                                  \
    X(queueDD)                                                                                     \
    X(qsortDD_array)                                                                               \
    X(local_iname_0)                                                                               \
    X(local_iname_1)                                                                               \
    X(local_iname_2)                                                                               \
    X(local_iname_3)                                                                               \
    X(local_iname_4)                                                                               \
    X(local_iname_5)                                                                               \
    X(local_iname_6)                                                                               \
    X(local_iname_7)                                                                               \
    X(local_oname_0)                                                                               \
    X(local_oname_1)                                                                               \
    X(local_oname_2)                                                                               \
    X(local_oname_3)                                                                               \
    X(local_oname_4)                                                                               \
    X(local_oname_5)                                                                               \
    X(local_oname_6)                                                                               \
    X(local_oname_7)

enum pgm_row : WORD {
#define PGM_ROW_ENUM(name) PGM_ROW_##name,
    PGM_MEM_ROWS(PGM_ROW_ENUM)
#undef PGM_ROW_ENUM
        PGM_MEM_ROW_COUNT
};
static_assert(PGM_MEM_ROW_COUNT == 79);

// Each row's pool handle, the count it is to have and its element size.
#define ATP_DECLARE(name)                                                                          \
    extern MEMHDL atp_##name;                                                                      \
    extern WORD pct_##name;                                                                        \
    extern DWORD psz_##name;
PGM_MEM_ROWS(ATP_DECLARE)
#undef ATP_DECLARE

// Capacities read by the rest of the program.
#define MAX_ROUTER pct_router
#define MAX_TOTAL_INPUT pct_router_input
#define MAX_TOTAL_OUTPUT pct_router_output
#define MAX_SIGNAL pct_signal
#define MAX_STATUS_DEVICE pct_statdev
#define MAX_REFERENCE pct_reference
#define MAX_QSORT_ARRAY pct_qsort_array
#define MAX_VAS pct_var
#define MAX_VAA pct_var
#define MAX_VAP pct_var

constexpr WORD LOCALNAME_LENGTH = 81;

// The gates of the table's pools.
extern GATE gate_router, gate_status_device, gate_reference, gate_exp, gate_var, gate_tcpip_buffer,
    gate_alm, gate_hashtable, gate_queue;

// For each pool handle made from the table, its row; 0xFFFF for other pools.
extern WORD array_type_lookup[MAX_ARRAY_TYPES];
// The printed pool names in row order.
extern const char *const pgm_mem_names[PGM_MEM_ROW_COUNT];

// Sets the record size of a row whose element is one record of a later subsystem (router,
// ROUTER_INPUT, STATUS_DEVICE, ...), by its printed name. Until its owner registers it a row
// uses a placeholder size. Only before pgm_memory_init; FALSE (reported) for an unknown name,
// a row that holds no records, a size below 2, or a call after the pools exist.
BOOL pgm_mem_record_size_register(const char *name, DWORD size);

// Makes every pool of the table and registers the message store and the fatal-report dumps
// with the executive. FALSE when a pool cannot be made.
BOOL pgm_memory_init();
// Write-locks the pool's growth group, then the queue pool; unlock releases in reverse.
void pgm_mem_lock(WORD array_type);
void pgm_mem_unlock(WORD array_type);
// Grows the pool's group when the pool is full; a growth that would pass a limit is refused
// whole with a warning, changing nothing.
void pgm_mem_calc(WORD array_type, WORD current_count, DWORD current_size, const char *filename,
                  int line);
// Initialiser of the local-name pools: zeroes the new elements.
void pgm_mem_clear(void *memory, WORD old_count, DWORD old_size, WORD new_count, DWORD new_size);
// One page (at most 20 lines) of the usage report; TRUE while pages remain.
BOOL dump_pgm_memory_usage(BOOL start);
// The machine's memory sizes: into the information buffer (TRUE) or the log.
void dump_memory_size(BOOL use_dbi_printf);
// The available memory in bytes.
DWORD get_memory_size();
