// What the unit sends to a panel: the messages appended to a panel's transmit frame (images,
// colours, filters, settings, detail requests, commands), the run coding of button images,
// sending a frame over the panel's TCP connection, and the invitation datagram.
#include <cstdio>
#include <cstring>

#include "comm/ip/tcpip.h"
#include "log/logger.h"
#include "panels/qem.h"

namespace {

constexpr int MAX_RUNS = 128;

struct run {
    int start;
    int length;
};

// Scans the image into runs; FALSE when the run list overflows (cannot happen for 256 bytes).
int scan_runs(const BYTE *image, run *runs) {
    int count = 0;
    int start = -1, length = 0, zeros = 0;
    for (int i = 0; i < QEM_IMAGE_BYTES; i++) {
        BYTE v = image[i];
        if (v != 0 || zeros <= 2) {
            if (length == 0)
                start = i;
            length++;
            zeros = v != 0 ? 0 : zeros + 1;
        } else if (length > 0) {
            if (count >= MAX_RUNS - 1)
                return -1;
            runs[count++] = {start, length};
            zeros = 0;
            length = 0;
        }
    }
    if (length > 0)
        runs[count++] = {start, length};
    return count;
}

size_t runs_size(const run *runs, int count) {
    size_t n = 1; // count byte
    for (int i = 0; i < count; i++)
        n += static_cast<size_t>(runs[i].length + (runs[i].length + 14) / 15 + 2);
    return n;
}

// Room left in a panel's frame.
size_t tx_room(const QEM_PORT *lp, int panel) {
    return QEM_TX_SIZE - lp->txlength[panel];
}

BYTE *tx_end(QEM_PORT *lp, int panel) {
    return lp->txbuffer[panel] + lp->txlength[panel];
}

WORD apply_time(const QEM_PORT *lp, int delay) {
    return static_cast<WORD>(lp->sync_timer + delay);
}

const char *port_name(const QEM_PORT *lp) {
    return lp->panel_root_node ? lp->panel_root_node->name : "";
}

BOOL tx_overflow(QEM_PORT *lp, int panel, size_t need) {
    if (qem_debug())
        dbg_printf("\nQEM[%d]: TX error %s %d/%d - buffer overflow %u", lp->port, port_name(lp),
                   panel + 1, lp->panels_per_port, static_cast<unsigned>(need));
    return FALSE;
}

} // namespace

void qem_color_bytes(DWORD rgb, BYTE depth, BYTE out[3]) {
    if (depth == 255) {
        out[0] = static_cast<BYTE>(rgb >> 16);
        out[1] = static_cast<BYTE>(rgb >> 8);
        out[2] = static_cast<BYTE>(rgb);
    } else {
        out[0] = static_cast<BYTE>((rgb >> 17) & 0x7F);
        out[1] = static_cast<BYTE>((rgb >> 9) & 0x7F);
        out[2] = static_cast<BYTE>((rgb >> 1) & 0x7F);
    }
}

size_t qem_encode_image(const BYTE *image, BYTE *out, size_t room) {
    run runs[MAX_RUNS];
    int count = scan_runs(image, runs);
    if (count < 0)
        return 0;
    size_t need = runs_size(runs, count);
    if (need > room)
        return 0;
    size_t o = 0;
    out[o++] = static_cast<BYTE>(0x80 + count);
    for (int r = 0; r < count; r++) {
        out[o++] = static_cast<BYTE>(runs[r].start);
        int at = runs[r].start;
        int left = runs[r].length;
        while (left > 0) {
            int n = left > 15 ? 15 : left;
            out[o++] = static_cast<BYTE>(n);
            memcpy(out + o, image + at, static_cast<size_t>(n));
            o += static_cast<size_t>(n);
            at += n;
            left -= n;
        }
        out[o++] = 0;
    }
    return o;
}

BOOL qem_msg_image(QEM_PORT *lp, int panel, int button, int delay, const BYTE *image) {
    run runs[MAX_RUNS];
    int count = scan_runs(image, runs);
    if (count < 0) {
        if (qem_debug())
            dbg_printf("\nQEM[%d]: image change count error panel %d", lp->port, panel);
        return FALSE;
    }
    // The exact size of the message, so that a nearly full frame is never written past.
    size_t need = 5 + runs_size(runs, count);
    if (need > tx_room(lp, panel))
        return tx_overflow(lp, panel, need);
    BYTE *p = tx_end(lp, panel);
    WORD t = apply_time(lp, delay);
    p[0] = 0x82;
    p[1] = static_cast<BYTE>(button);
    p[2] = static_cast<BYTE>(t);
    p[3] = static_cast<BYTE>(t >> 8);
    p[4] = 1;
    size_t n = qem_encode_image(image, p + 5, tx_room(lp, panel) - 5);
    lp->txlength[panel] = static_cast<WORD>(lp->txlength[panel] + 5 + n);
    return TRUE;
}

BOOL qem_msg_color(QEM_PORT *lp, int panel, int button, int delay, int duration, DWORD rgb) {
    if (tx_room(lp, panel) < 10)
        return tx_overflow(lp, panel, 10);
    BYTE *p = tx_end(lp, panel);
    WORD t = apply_time(lp, delay);
    p[0] = 0x83;
    p[1] = static_cast<BYTE>(button);
    p[2] = static_cast<BYTE>(t);
    p[3] = static_cast<BYTE>(t >> 8);
    p[4] = 1;
    p[5] = static_cast<BYTE>(duration);
    p[6] = static_cast<BYTE>(duration >> 8);
    qem_color_bytes(rgb, lp->button_color_depth[panel], p + 7);
    lp->txlength[panel] = static_cast<WORD>(lp->txlength[panel] + 10);
    return TRUE;
}

BOOL qem_msg_filter(QEM_PORT *lp, int panel, WORD button_mask, BYTE knob_mask) {
    if (tx_room(lp, panel) < 4)
        return tx_overflow(lp, panel, 4);
    BYTE *p = tx_end(lp, panel);
    p[0] = 0x93;
    p[1] = static_cast<BYTE>(button_mask);
    p[2] = static_cast<BYTE>(button_mask >> 8);
    p[3] = knob_mask;
    lp->txlength[panel] = static_cast<WORD>(lp->txlength[panel] + 4);
    lp->bm_button_filter[panel] = button_mask;
    lp->bm_rotary_filter[panel] = knob_mask;
    return TRUE;
}

BOOL qem_msg_settings(QEM_PORT *lp, int panel, DWORD rgb) {
    if (tx_room(lp, panel) < 8)
        return tx_overflow(lp, panel, 8);
    BYTE *p = tx_end(lp, panel);
    p[0] = 0xB1;
    p[1] = static_cast<BYTE>(lp->offline_period);
    p[2] = static_cast<BYTE>(lp->offline_period >> 8);
    p[3] = static_cast<BYTE>(lp->idle_period);
    p[4] = static_cast<BYTE>(lp->idle_period >> 8);
    qem_color_bytes(rgb, 0, p + 5); // always the 7-bit form
    lp->txlength[panel] = static_cast<WORD>(lp->txlength[panel] + 8);
    return TRUE;
}

BOOL qem_msg_request_details(QEM_PORT *lp, int panel) {
    if (tx_room(lp, panel) < 2)
        return tx_overflow(lp, panel, 2);
    BYTE *p = tx_end(lp, panel);
    p[0] = 0xA4;
    p[1] = 1;
    lp->txlength[panel] = static_cast<WORD>(lp->txlength[panel] + 2);
    return TRUE;
}

BOOL qem_msg_command(QEM_PORT *lp, int panel, int command) {
    if (tx_room(lp, panel) < 4)
        return tx_overflow(lp, panel, 4);
    BYTE *p = tx_end(lp, panel);
    p[0] = 0xB2;
    p[1] = static_cast<BYTE>(command);
    p[2] = static_cast<BYTE>(lp->setup_period);
    p[3] = static_cast<BYTE>(lp->setup_period >> 8);
    lp->txlength[panel] = static_cast<WORD>(lp->txlength[panel] + 4);
    return TRUE;
}

void qem_invalidate_panel(QEM_PORT *lp, int panel) {
    // The caches are kept per virtual button: those of this panel's buttons.
    for (int b = 0; b < BUTTONS_PER_PANEL; b++) {
        if (!lp->buttons_on_panel[panel * BUTTONS_PER_PANEL + b])
            continue;
        int v = getVirtualButton(lp, panel, b);
        memset(lp->button_image[v], 0xFF, sizeof lp->button_image[0]);
        lp->button_color[v] = 0xFFFFFFFF;
    }
    lp->bm_button_filter[panel] = 0xFFFF;
    lp->bm_rotary_filter[panel] = 0xFF;
    lp->qem_update |= static_cast<WORD>(1u << panel);
}

void qem_send(QEM_PORT *lp, int panel, BOOL flush) {
    WORD n = lp->txlength[panel];
    if (flush && n <= QEM_TX_HEADER) {
        lp->txlength[panel] = QEM_TX_HEADER;
        return;
    }
    if (!flush && n < QEM_TX_SEND_AT)
        return;
    BYTE *b = lp->txbuffer[panel];
    b[0] = static_cast<BYTE>(n - 2);
    b[1] = static_cast<BYTE>((n - 2) >> 8);
    b[2] = 0x81;
    b[3] = static_cast<BYTE>(lp->sync_timer);
    b[4] = static_cast<BYTE>(lp->sync_timer >> 8);
    WORD timeout = lp->panel_timer[panel].ms != 0 ? 250 : 0;
    WORD sent = 0;
    if (lp->sock[panel] != QEM_NO_SOCKET) {
        sent = n;
        TCPIPSendBuffer(lp->sock[panel], b, &sent, timeout); // sent: the bytes that went out
    }
    if (sent < n) {
        if (qem_debug())
            dbg_printf("\nQEM[%d]: TX error %s %d/%d - not sent=%d/%d timeout=%d", lp->port,
                       port_name(lp), panel + 1, lp->panels_per_port, n - sent, n, timeout);
        // The panel may now show part of what this frame carried: the next pass sends its
        // images and colours again instead of trusting the caches.
        qem_invalidate_panel(lp, panel);
    } else if (qem_debug(0x06)) {
        dbg_printf("\nQEM[%d]: TX %s %d/%d - sent=%d", lp->port, port_name(lp), panel + 1,
                   lp->panels_per_port, sent);
    }
    if (panel == 0)
        capture(b, n);
    if (qem_debug(0x04)) {
        for (int i = 0; i < n; i++)
            dbg_printf(i % 16 ? "%02X " : "\n%02X ", b[i]);
    }
    lp->txlength[panel] = QEM_TX_HEADER;
}

void dbg_qem_send(QEM_PORT *lp, int panel, char *text) {
    size_t len = strlen(text);
    if (len < 2 || lp->sock[panel] == QEM_NO_SOCKET)
        return;
    WORD n = static_cast<WORD>(len > QEM_TX_SIZE ? QEM_TX_SIZE : len);
    BYTE *b = lp->txbuffer[panel];
    b[0] = static_cast<BYTE>(n - 2);
    b[1] = static_cast<BYTE>((n - 2) >> 8);
    memcpy(b + 2, text, n - 2);
    WORD sent = n;
    TCPIPSendBuffer(lp->sock[panel], b, &sent, 250);
}

size_t qem_build_invitation(BYTE *out, size_t room, int button, DWORD ip, const BYTE *image) {
    if (room < 2 + 16 + 10 + 6)
        return 0;
    BYTE *p = out + 2;
    DWORD gateway = (ip & 0xFFFFFF00u) | 1;
    auto put_ip = [&](DWORD a) {
        *p++ = static_cast<BYTE>(a >> 24);
        *p++ = static_cast<BYTE>(a >> 16);
        *p++ = static_cast<BYTE>(a >> 8);
        *p++ = static_cast<BYTE>(a);
    };
    *p++ = 0xA2;
    *p++ = static_cast<BYTE>(button);
    *p++ = 0;
    *p++ = 0;
    put_ip(ip);
    put_ip(0xFFFFFF00u);
    put_ip(gateway);
    *p++ = 0x83;
    *p++ = static_cast<BYTE>(button);
    *p++ = 0;
    *p++ = 0;
    *p++ = 1;
    *p++ = 0;
    *p++ = 0;
    *p++ = 127;
    *p++ = 127;
    *p++ = 127;
    *p++ = 0x82;
    *p++ = static_cast<BYTE>(button);
    *p++ = 0;
    *p++ = 0;
    *p++ = 1;
    size_t used = static_cast<size_t>(p - out);
    size_t n = qem_encode_image(image, p, room - used);
    if (n == 0)
        return 0;
    used += n;
    out[0] = static_cast<BYTE>(used - 2);
    out[1] = static_cast<BYTE>((used - 2) >> 8);
    return used;
}
