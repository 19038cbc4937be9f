// Name migration: the names configured on a tie-line input are carried back through the
// crosspoints of the feeding output, across further tie lines, to the origin inputs, whose short
// and long labels then show them. Routers are listed for it by their migration styles; the tally
// task runs it every 15 s.
#include <vector>

#include "core/settings.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "queue/queue.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/signal.h"
#include "tally/trace.h"

namespace {

constexpr int DEBUG_NAME_MIGRATE = 0x3B; // "B - Debug N-migrate"
constexpr WORD NAME_SIZE = 81;           // 80 characters and the terminator
constexpr WORD NO_LIST_USER = 8;         // router_input_list_register: no slot free
// Migration style 0-4 to display style; style 0 takes no name.
constexpr STYLE migrate_style[5] = {0, 0, 1, 2, 3};

QUEUE_START migrate_list = {NULL_MEMIDX, NULL_MEMIDX};

bool debugging() {
    return debug_flag[DEBUG_NAME_MIGRATE];
}

void styled_name(MEMIDX router, MEMIDX input, WORD style, char *name) {
    name[0] = '\0';
    if (style != 0)
        get_router_styled_input_name2(router, input, name, NAME_SIZE, migrate_style[style]);
}

} // namespace

void trace_and_migrate_init() {
    router_lock lock;
    // At start-up the list holds nothing: its head is set, not walked.
    migrate_list.start = migrate_list.end = NULL_MEMIDX;
}

void trace_and_migrate_event(MEMIDX router_index, WORD action) {
    router_lock lock;
    if (action == 1) {
        if (debugging())
            dbg_printf("\nMigrate event (add) rtr=%d ", router_index);
        _queue_after(router_index, migrate_list.end, &migrate_list.start, &migrate_list.end,
                     __FILE__, __LINE__);
        return;
    }
    if (action != 2)
        return;
    if (debugging())
        dbg_printf("\nMigrate event (del) rtr=%d ", router_index);
    WORD node = migrate_list.start;
    while (node != NULL_MEMIDX) {
        WORD element = NULL_MEMIDX;
        WORD next = queue_forward(&element, node);
        if (element == router_index) {
            _unqueue(&element, node, &migrate_list.start, &migrate_list.end, __FILE__, __LINE__);
            if (debugging())
                dbg_printf("(removed) ");
            return;
        }
        node = next;
    }
}

WORD trace_and_migrate_routers(MEMIDX *routers, WORD capacity) {
    if (!routers)
        return 0;
    router_lock lock;
    WORD count = 0;
    WORD node = migrate_list.start;
    while (node != NULL_MEMIDX && count < capacity) {
        WORD element = NULL_MEMIDX;
        node = queue_forward(&element, node);
        routers[count++] = element;
    }
    return count;
}

void trace_and_migrate_names() {
    static TRACE_PATH path;
    router_lock lock;
    path.clear();
    if (migrate_list.start == NULL_MEMIDX)
        return;
    if (debugging())
        dbg_printf("\nMigrate router scan: ");
    // The list is copied first: a name change may reach hooks that list or unlist routers.
    std::vector<MEMIDX> routers(MAX_ROUTER ? MAX_ROUTER : 1);
    routers.resize(trace_and_migrate_routers(routers.data(), static_cast<WORD>(routers.size())));
    for (MEMIDX router : routers) {
        WORD short_style = 0, long_style = 0;
        if (!get_router_migration_style(router, &short_style, &long_style))
            continue;
        if ((short_style == 0 && long_style == 0) || short_style > 4 || long_style > 4)
            continue;
        if (debugging())
            dbg_printf("\nMigrate router %d style=%d,%d ", router, short_style, long_style);
        WORD user = router_input_list_register(router);
        if (user >= NO_LIST_USER)
            continue;
        for (MEMIDX input = router_input_list_scan(user, router, TRUE); input != NULL_MEMIDX;
             input = router_input_list_scan(user, router, FALSE)) {
            const ROUTER_INPUT *in = router_input_record(input);
            if (!in || in->source == NULL_MEMIDX)
                continue;
            WORD priority = in->priority;
            char short_name[NAME_SIZE], long_name[NAME_SIZE];
            styled_name(router, input, short_style, short_name);
            styled_name(router, input, long_style, long_name);
            MEMIDX output = trace_feeding_output(input);
            if (debugging())
                dbg_printf("\n\tMigrate input=%d names=%s,%s output=%d ", input, short_name,
                           long_name, output);
            trace_to_origin_name(output, output, short_name, long_name, priority, TRUE, TRUE, 0,
                                 &path);
        }
        router_input_list_unregister(user, router);
    }
}

WORD trace_to_origin_name(MEMIDX initial_output_index, MEMIDX output_index, const char *short_name,
                          const char *long_name, WORD priority, BOOL create, BOOL subscribe,
                          WORD trace_level, TRACE_PATH *outputs_traced) {
    if (output_index == NULL_MEMIDX || !outputs_traced || !short_name || !long_name)
        return 0;
    if (outputs_traced->test(output_index)) {
        trace_wrapped++;
        return 0;
    }
    if (trace_level >= trace_level_maximum) {
        trace_overflow++;
        return 0;
    }
    router_lock lock;
    outputs_traced->set(output_index);
    router_output_event_set(output_index);
    router_output_set_status_required(output_index, subscribe);
    const ROUTER_OUTPUT *initial = router_output_record(initial_output_index);
    MEMIDX initial_router = initial ? initial->router : NULL_MEMIDX;
    for (MEMIDX input : trace_selected_inputs(output_index)) {
        MEMIDX upstream = trace_feeding_output(input);
        const ROUTER_INPUT *in = router_input_record(input);
        if (!in)
            continue;
        if (in->source != NULL_MEMIDX) {
            if (upstream != NULL_MEMIDX)
                trace_to_origin_name(initial_output_index, upstream, short_name, long_name,
                                     priority, create, subscribe,
                                     static_cast<WORD>(trace_level + 1), outputs_traced);
            continue;
        }
        MEMIDX origin_router = in->router;
        // Each option set must let the origin have them: "NameMigrateToExtern" adds to the
        // default, and would do nothing if the virtual rule alone applied.
        int rule = 3;
        bool receives = true;
        if (trace_option_bitmap & TOBM_NM_VIRTUAL) {
            rule = 1;
            receives = router_is_virtual(origin_router);
        }
        if (trace_option_bitmap & TOBM_NM_EXTERN) {
            rule = 2;
            receives = receives && origin_router != initial_router;
        }
        if (!receives)
            continue;
        if (debugging())
            dbg_printf("\n\tMigration complete (%d) <%s> <%s> ", rule, short_name, long_name);
        set_router_input_name_conditionally3(input, short_name, long_name, priority, FALSE);
    }
    outputs_traced->reset(output_index);
    return 0;
}
