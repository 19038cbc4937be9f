// Takes from the panels to the routers (the unit's own routers directly, real routers through
// router output control) and the announce: a source that becomes active on a button while
// nobody acts on the port flashes that button a configured number of times.
#include <cstring>

#include "exec/mailbox.h"
#include "panels/qemroute.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "util/snprintf.h"

namespace {

// The panel and button of a virtual button of the port; FALSE when it is not on a panel.
BOOL real_button(const QEM_PORT *lp, int pos, int *panel, int *button) {
    return pos >= 0 && getRealButton(lp, pos, panel, button) && *panel < lp->panels_per_port;
}

void shorten_wait(QEM_PORT *lp, int ms) {
    if (ms > 0 && (lp->shortest_timer < 0 || lp->shortest_timer > ms))
        lp->shortest_timer = ms;
}

// Stops a button's flashing and has its normal colour sent again by the next pass.
void stop_flash(QEM_PORT *lp, int button) {
    lp->button_announce[button].cycle = 0;
    lp->button_color[button] = 0xFFFFFFFF;
    int panel, b;
    if (real_button(lp, button, &panel, &b))
        lp->qem_update |= static_cast<WORD>(1u << panel);
}

} // namespace

void qem_take(WORD port, BOOL multisource, WORD level_mask, const ITEM_TREE_NODE *dst,
              const ITEM_TREE_NODE *src) {
    if (!dst || !src || port >= MAX_QEM_PORT)
        return;
    int slots = dst->index_total > NODE_INDEXES ? NODE_INDEXES : dst->index_total;
    for (int p = 0; p < slots; p++) {
        if (level_mask && !(level_mask & (1u << p)))
            continue;
        int s = -1;
        for (int i = 0; i < src->index_total && i < NODE_INDEXES; i++)
            if (src->level[i] == p) {
                s = i;
                break;
            }
        if (s < 0 || dst->index[p] >= NULL_MEMIDX || src->index[s] >= NULL_MEMIDX)
            continue;
        MEMIDX output = static_cast<MEMIDX>(dst->index[p]);
        MEMIDX input = static_cast<MEMIDX>(src->index[s]);
        // The router model takes its own locks: never under the port lock.
        qem_unlock(port);
        if (qem_listed_output(dst, p) == QEM_NO_INDEX || qem_listed_input(src, s) == QEM_NO_INDEX) {
            qem_lock(port);
            continue;
        }
        BOOL routed = FALSE;
        if (multisource) {
            MEMIDX list[QEM_STATUS_INPUTS];
            WORD n = get_router_status5(output, list, QEM_STATUS_INPUTS);
            for (WORD i = 0; i < n && i < QEM_STATUS_INPUTS; i++)
                if (list[i] == input)
                    routed = TRUE;
        }
        MEMIDX router = router_output_host(output);
        if (router != NULL_MEMIDX) {
            if (router_is_virtual(router))
                router_update3(router, output, !routed, multisource, 1, &input);
            else
                router_control_nonvirtual_take(router, output, &input, 1);
        }
        qem_lock(port);
    }
}

void initAnnounce(QEM_PORT *lp, BOOL first) {
    lp->announce_timer.ms = 0;
    exec_elapsed_time(&lp->announce_timer.gtick);
    lp->announce_cycle = 0;
    for (int b = 0; b < BUTTONS_PER_PORT_MAX; b++) {
        BTN_ANNOUNCE &a = lp->button_announce[b];
        if (first)
            a.cycle = 0;
        else if (a.cycle)
            stop_flash(lp, b);
        a.active = FALSE;
        a.target_index = NULL_MEMIDX;
    }
}

void setAnnounce(QEM_PORT *lp, int button, const OPTION *option, BOOL active, MEMIDX index) {
    if (button < 0 || button >= BUTTONS_PER_PORT_MAX)
        return;
    BTN_ANNOUNCE &a = lp->button_announce[button];
    BOOL unchanged = a.active && a.target_index == index;
    if (a.target_index == NULL_MEMIDX || !active || unchanged) {
        if (!active && a.cycle)
            stop_flash(lp, button);
    } else {
        int announce = option ? option->announce : 0;
        a.cycle = announce > 1 ? announce - 1 : 0;
        if (a.cycle) {
            lp->announce_timer.ms = QEM_TICK;
            exec_elapsed_time(&lp->announce_timer.gtick);
            lp->announce_cycle = 0;
            shorten_wait(lp, QEM_TICK);
        }
    }
    a.active = active;
    a.target_index = index;
}

BOOL goAnnounce(QEM_PORT *lp) {
    if (lp->announce_timer.ms <= 0)
        return TRUE;
    // Counted down by the elapsed time; the step is due once nothing is left, and what it
    // overshot is taken from the next step so the flashing keeps its rhythm.
    lp->announce_timer.ms -= exec_elapsed_time(&lp->announce_timer.gtick);
    if (lp->announce_timer.ms > 0) {
        shorten_wait(lp, lp->announce_timer.ms);
        return TRUE;
    }
    lp->announce_cycle = (lp->announce_cycle + 1) % 3;
    BOOL sent = FALSE, flashing = FALSE;
    for (int b = 0; b < BUTTONS_PER_PORT_MAX; b++) {
        BTN_ANNOUNCE &a = lp->button_announce[b];
        if (!a.cycle)
            continue;
        if (lp->announce_cycle == 0 && a.cycle < QEM_ANNOUNCE_ENDLESS)
            a.cycle--;
        if (a.cycle > 0)
            flashing = TRUE;
        if (lp->announce_cycle == 1)
            continue;
        int panel, button;
        if (!real_button(lp, b, &panel, &button))
            continue;
        DWORD rgb = lp->announce_cycle == 0 ? lp->button_color[b] : 0;
        if (rgb == 0xFFFFFFFF)
            rgb = 0;
        if (qem_msg_color(lp, panel, button, 0, 0, rgb))
            sent = TRUE;
    }
    if (sent)
        for (int p = 0; p < lp->panels_per_port && p < PANELS_PER_PORT; p++)
            qem_send(lp, p, TRUE);
    if (flashing || lp->announce_cycle != 0) {
        lp->announce_timer.ms += QEM_TICK;
        if (lp->announce_timer.ms <= 0)
            lp->announce_timer.ms = 1;
        shorten_wait(lp, lp->announce_timer.ms);
    } else {
        lp->announce_timer.ms = 0;
    }
    return !sent;
}

int format_period(char *text, size_t size, int period) {
    if (period <= 0)
        return MySnprintf(text, size, "NONE");
    int seconds = period / 1000;
    if (seconds < 120)
        return MySnprintf(text, size, "%d sec", seconds);
    if (seconds >= 7200)
        return MySnprintf(text, size, "%d hr", seconds / 3600);
    return MySnprintf(text, size, "%d min", seconds / 60);
}

int bit2num(WORD value) {
    for (int i = 0; i < 16; i++)
        if (value & (1u << i))
            return i;
    return 0;
}
