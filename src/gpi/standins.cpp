// Stand-ins for the GPI ports and boards: each logs "stand-in" and its name and answers "done".
#include "gpi/standins.h"

#include <mutex>

#include "exec/report.h"
#include "log/logger.h"
#include "queue/queuevalue.h"
#include "tally/tally.h"
#include "web/wapi_console.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

BOOL gpiport_init() {
    standin("gpiport_init");
    return TRUE;
}

void dio5910_init() {
    standin("dio5910_init");
}

void gpiport_setup() {
    standin("gpiport_setup");
}

// ---- GPI input channels for the tally engine ----

namespace {

struct gpi_channel {
    QUEUE_START tally_queue[2]; // [TQ_ITERATE], [TQ_UPDATE]
    BOOL tq_state;
    BOOL state;
};

// Made on first use, with every queue empty; guarded by one lock (queue nodes have their own).
std::recursive_mutex gpi_channels_lock;
gpi_channel *gpi_channels = nullptr;

gpi_channel *channel_of(WORD channel, WORD error_level, const char *text) {
    if (channel >= NUM_GPI_INPUT) {
        report_error(error_level, text);
        return nullptr;
    }
    if (!gpi_channels) {
        gpi_channels = new gpi_channel[NUM_GPI_INPUT];
        for (DWORD i = 0; i < NUM_GPI_INPUT; i++) {
            gpi_channel &c = gpi_channels[i];
            c.tally_queue[0] = c.tally_queue[1] = {NULL_QINDEX, NULL_QINDEX};
            c.tq_state = FALSE;
            c.state = FALSE;
        }
    }
    return &gpi_channels[channel];
}

BOOL gpi_next(WORD queue, WORD channel, MEMIDX qindex, MEMIDX *next, DWORD *tooindex,
              BYTE *tootype) {
    std::lock_guard<std::recursive_mutex> hold(gpi_channels_lock);
    gpi_channel *c = channel_of(channel, ERR_SOFTWARE, "GPI input value out of range");
    MEMIDX at = NULL_QINDEX;
    if (c)
        at = qindex == NULL_QINDEX ? c->tally_queue[queue].start : qindex;
    if (at == NULL_QINDEX) {
        if (next)
            *next = NULL_QINDEX;
        return FALSE;
    }
    TALLY_QUEUE entry = {};
    MEMIDX after = queueTally_forward(&entry, at);
    if (after == at) {
        report_error(ERR_FATAL, "");
        after = NULL_QINDEX;
    }
    if (next)
        *next = after;
    if (tooindex)
        *tooindex = entry.index;
    if (tootype)
        *tootype = entry.type;
    return TRUE;
}

} // namespace

BOOL gpi_channel_state_set(WORD channel, BOOL state) {
    {
        std::lock_guard<std::recursive_mutex> hold(gpi_channels_lock);
        gpi_channel *c = channel_of(channel, ERR_WARNING, "Value out of range");
        if (!c)
            return FALSE;
        if (!c->state == !state)
            return TRUE;
        c->state = state ? TRUE : FALSE;
    }
    tally_queue_change_list_update(channel, TIOBJ_GPI);
    return TRUE;
}

BOOL gpiport_input_read(WORD channel, DWORD tooidx, BYTE tootype) {
    BOOL state = FALSE;
    {
        std::lock_guard<std::recursive_mutex> hold(gpi_channels_lock);
        gpi_channel *c = channel_of(channel, ERR_WARNING, "Value out of range");
        if (!c)
            return FALSE;
        state = c->state;
    }
    tally_queue_object_insert(1, channel, TIOBJ_GPI, tooidx, tootype);
    return state;
}

MEMIDX gpiport_gpi_input_tally_queue(WORD channel, DWORD tooindex, BYTE tootype) {
    if (!tally_output_object_validate(tootype))
        return NULL_QINDEX;
    std::lock_guard<std::recursive_mutex> hold(gpi_channels_lock);
    gpi_channel *c = channel_of(channel, ERR_SOFTWARE, "GPI input value out of range");
    if (!c)
        return NULL_QINDEX;
    QUEUE_START &update = c->tally_queue[TQ_UPDATE];
    TALLY_QUEUE entry = {};
    entry.type = tootype;
    entry.index = tooindex;
    entry.memidx = NULL_MEMIDX;
    queueTally_after(&entry, update.end, &update.start, &update.end);
    return update.end;
}

BOOL gpiport_gpi_input_tally_object_queued(WORD channel, DWORD tooindex, BYTE tootype) {
    std::lock_guard<std::recursive_mutex> hold(gpi_channels_lock);
    gpi_channel *c = channel_of(channel, ERR_SOFTWARE, "GPI input value out of range");
    if (!c)
        return FALSE;
    TALLY_QUEUE entry = {};
    entry.type = tootype;
    entry.index = tooindex;
    return queueTally_search(&entry, c->tally_queue[TQ_UPDATE].start);
}

void gpiport_gpi_input_tally_queue_shift(WORD channel) {
    std::lock_guard<std::recursive_mutex> hold(gpi_channels_lock);
    gpi_channel *c = channel_of(channel, ERR_SOFTWARE, "GPI input value out of range");
    if (!c)
        return;
    queueTally_lockw();
    QUEUE_START &current = c->tally_queue[TQ_ITERATE];
    while (current.start != NULL_QINDEX)
        if (!unqueueTally(nullptr, current.start, &current.start, &current.end))
            break;
    current = c->tally_queue[TQ_UPDATE];
    c->tally_queue[TQ_UPDATE] = {NULL_QINDEX, NULL_QINDEX};
    c->tq_state = TRUE;
    queueTally_unlockw();
}

BOOL gpiport_gpi_input_tally_iterate_next(WORD channel, MEMIDX qindex, MEMIDX *next,
                                          DWORD *tooindex, BYTE *tootype) {
    return gpi_next(TQ_ITERATE, channel, qindex, next, tooindex, tootype);
}

BOOL gpiport_gpi_input_tally_update_next(WORD channel, MEMIDX qindex, MEMIDX *next, DWORD *tooindex,
                                         BYTE *tootype) {
    return gpi_next(TQ_UPDATE, channel, qindex, next, tooindex, tootype);
}

WORD gpiport_input_toggle_read(WORD, WORD, WORD, DWORD, BYTE) {
    return 0;
}

uint64_t gpiport_input_change_flag_read(WORD, WORD, WORD, WORD, DWORD, BYTE) {
    return 0;
}

void gpiport_input_status_reset(WORD, WORD, DWORD, BYTE) {}

WORD gpiport_input_select_group_read(char *dst, WORD size, WORD, WORD, WORD, WORD, WORD,
                                     const char *, DWORD, BYTE) {
    if (dst && size)
        dst[0] = 0;
    return 0;
}

WORD gpiport_input_mixer_group_read(char *dst, WORD size, WORD, WORD, WORD, WORD, const char *,
                                    DWORD, BYTE) {
    if (dst && size)
        dst[0] = 0;
    return 0;
}

void gpiport_tally_bind() {
    TALLY_GPI_HOOKS hooks = {};
    hooks.tally_queue = gpiport_gpi_input_tally_queue;
    hooks.tally_object_queued = gpiport_gpi_input_tally_object_queued;
    hooks.tally_queue_shift = gpiport_gpi_input_tally_queue_shift;
    hooks.tally_iterate_next = gpiport_gpi_input_tally_iterate_next;
    hooks.tally_update_next = gpiport_gpi_input_tally_update_next;
    hooks.input_read = gpiport_input_read;
    hooks.input_toggle_read = gpiport_input_toggle_read;
    hooks.input_change_flag_read = gpiport_input_change_flag_read;
    hooks.input_status_reset = gpiport_input_status_reset;
    hooks.input_select_group_read = gpiport_input_select_group_read;
    hooks.input_mixer_group_read = gpiport_input_mixer_group_read;
    tally_gpi_hooks_register(&hooks);
}

// ---- What the web API asks of the GPI inputs ----

BOOL gpiport_input_read2(WORD channel) {
    if (channel >= NUM_GPI_INPUT) {
        report_error(ERR_SOFTWARE, "Value out of range");
        return FALSE;
    }
    return FALSE;
}

WORD gpiport_input_channel(WORD, WORD address) {
    return address;
}

void wapi_gpi_input_name_transmit(BYTE slot, WORD mtype) {
    wapi_console_message_reply_queue_put(slot, mtype, 0, 0, nullptr, 0, FALSE);
}

void dio5910_shutdown() {
    standin("dio5910_shutdown");
}

void dio5910_restart() {
    standin("dio5910_restart");
}

void qrrpp_restart() {
    standin("qrrpp_restart");
}
