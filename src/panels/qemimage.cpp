// The button images of a port: the text renderer (parts of a text measured in every font, one
// line, two lines or many, cursors, hidden and flashing sections), single characters, boxes,
// and setButton, which compares a button's new image and colour with what its panel last
// received and queues only what changed.
#include <climits>
#include <cstring>

#include "panels/qemimage.h"

namespace {

constexpr int MAX_LINE = 20;
constexpr int WIDTH = 64;
constexpr int ROWS = 32;
constexpr int SCROLL_HOLD = 1600;    // ms a scrolled text rests at each end
constexpr int PAGE_BAR_SHOWN = 1600; // page_timer from which the paging bar shows on a lit button

// The layout of one part of a text (first part, second part, whole text).
struct WORD_METRIC {
    int start, end; // start -1: part unused
    int height[MAX_FONT][MAX_LINE];
    int width[MAX_FONT][MAX_LINE];
    int cursor_start[MAX_FONT][MAX_LINE];
    int cursor_end[MAX_FONT][MAX_LINE];
    int lines;
    int cursor_mode; // the style of the cursor span, 1 none
    int justify;     // 0 centred, 1 left, 2 right
    int fmin;        // smallest font allowed
    BOOL hex;
    BOOL hide, flash, newline;
};

BOOL in_font(const FONT *f, BYTE c) {
    return c >= f->start_char && c <= f->end_char;
}
const FONT_CHAR_INFO &info_of(const FONT *f, BYTE c) {
    return f->info[c - f->start_char];
}

BOOL hex_char(BYTE c) {
    return c == '.' || c == ':' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

int cursor_style(BYTE x) {
    return x >= 1 && x <= 5 ? x : 1;
}

// A cursor style change at the current width of one font's line: closes the old span, opens
// the new one. The width grows by the room the span's frame takes.
void cursor_change(WORD_METRIC &m, int f, int line, int from, int to) {
    int &w = m.width[f][line];
    switch (from) {
    case 3:
        m.cursor_end[f][line] = w - 1;
        break;
    case 4:
        w += 3;
        m.cursor_end[f][line] = w;
        break;
    case 5:
        w += 2;
        m.cursor_end[f][line] = w;
        break;
    default:
        break;
    }
    if (to == 1)
        return;
    m.cursor_start[f][line] = w;
    switch (to) {
    case 2:
        m.cursor_end[f][line] = w + 2;
        w += 3;
        break;
    case 4:
        w += 3;
        break;
    case 5:
        w += 2;
        break;
    default:
        break;
    }
}

// Measures the characters start to end - 1 of text in every font.
void measure(const char *text, WORD_METRIC &m) {
    int start = m.start, end = m.end;
    memset(&m, 0, sizeof m);
    m.start = start;
    m.end = end;
    m.hex = TRUE;
    m.cursor_mode = 1;
    m.fmin = 2;
    m.lines = 1;
    for (int f = 0; f < MAX_FONT; f++)
        for (int l = 0; l < MAX_LINE; l++) {
            m.width[f][l] = -1;
            m.cursor_start[f][l] = m.cursor_end[f][l] = -1;
        }
    if (start < 0)
        return;
    int line = 0, style = 1, pending = 1;
    int pos = start;
    while (pos < end) {
        BYTE c = getCh(text, &pos);
        if (c < 32) {
            switch (c) {
            case 1:
            case 2:
                m.justify = c;
                break;
            case 3:
                if (pos < end)
                    pending = cursor_style(getCh(text, &pos));
                break;
            case 4:
                if (pos < end) {
                    int x = getCh(text, &pos) - 1;
                    m.fmin = x < 0 ? 0 : x > QEM_FONT_HEX ? QEM_FONT_HEX : x;
                }
                break;
            case 5:
                m.hide = !m.hide;
                break;
            case 6:
                m.flash = !m.flash;
                break;
            case '\n':
                m.newline = TRUE;
                break;
            default:
                break;
            }
            continue;
        }
        if (!m.hide && m.newline) {
            if (line < MAX_LINE - 1)
                line++;
            m.newline = FALSE;
            m.lines = line + 1;
        }
        for (int f = 0; f < QEM_FONTS; f++) {
            int &w = m.width[f][line];
            if (!m.hide)
                w++;
            if (pending != style)
                cursor_change(m, f, line, style, pending);
            if (m.hide)
                continue;
            if (in_font(font[f], c)) {
                const FONT_CHAR_INFO &i = info_of(font[f], c);
                w += i.width;
                if (i.top + i.height > m.height[f][line])
                    m.height[f][line] = i.top + i.height;
            } else {
                w += font[f]->space_width;
            }
        }
        if (pending != style) {
            style = pending;
            if (style != 1)
                m.cursor_mode = style;
        }
        if (!m.hide && !hex_char(c))
            m.hex = FALSE;
    }
    // A cursor still open closes at the end of the last line; a block cursor asked for after
    // the last character stands after it.
    for (int f = 0; f < QEM_FONTS; f++) {
        int &w = m.width[f][line];
        int s = style;
        if (pending == 2 && s == 1) {
            m.cursor_start[f][line] = w + 1;
            w += 3;
            m.cursor_end[f][line] = w;
            s = 2;
        }
        if (s == 3)
            m.cursor_end[f][line] = w;
        else if (s == 4 || s == 5) {
            w += s == 4 ? 3 : 2;
            m.cursor_end[f][line] = w;
        }
        int &h = m.height[f][line];
        if (h != 0) {
            int e = qem_font_size(font[f]);
            if (h < e)
                h = e;
            int mode = pending == 2 && style == 1 ? 2 : m.cursor_mode;
            h += mode == 4 ? 4 : (mode == 2 || mode == 3 || mode == 5) ? 2 : 0;
        }
    }
    if (pending == 2 && style == 1)
        m.cursor_mode = 2;
}

// The font search over the candidates of the list; needed(i) the rows font i takes, -1 when
// the search need not test it; returns the font and its overflow beyond 64 columns.
template <typename Height, typename Width>
int choose_font(BOOL hex, int fmin, int max_font, int area, Height needed, Width width,
                int *overflow) {
    int last = hex ? QEM_FONT_HEX : QEM_FONT_HEX - 1;
    int best = last, best_over = INT_MAX;
    for (int i = 0; i <= last; i++) {
        if (i < fmin && i != last) {
            if (max_font != 0 && qem_font_size(font[i]) > max_font)
                continue;
            if (needed(i) > area)
                continue;
        }
        int w = width(i);
        if (w <= WIDTH) {
            *overflow = 0;
            return i;
        }
        if (w - WIDTH < best_over) {
            best = i;
            best_over = w - WIDTH;
        }
        if (i == fmin)
            break;
    }
    *overflow = best_over == INT_MAX ? 0 : best_over;
    return best;
}

int x_start(int justify, int width, int offset) {
    int x0 = justify == 1 ? 0 : justify == 2 ? WIDTH - width : (WIDTH - width) / 2;
    if (x0 < 0)
        x0 = 0;
    if (width > WIDTH)
        x0 -= offset;
    return x0;
}

struct AREA {
    int start, end;
};

void put_pixel(BYTE *img, int x, int y, BOOL ink, AREA a) {
    if (x < 0 || x >= WIDTH || y < a.start || y >= a.end || y < 0 || y >= ROWS)
        return;
    BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
    if (ink)
        img[y * 8 + x / 8] |= bit;
    else
        img[y * 8 + x / 8] &= static_cast<BYTE>(~bit);
}

// Paints the cursor span of a line in rows y0 to y0 + h - 1.
void paint_cursor(BYTE *img, int style, int x0, int cs, int ce, int y0, int h, AREA a) {
    if (cs < 0 || ce <= cs || h <= 0)
        return;
    int left = x0 + cs, right = x0 + ce; // columns left to right - 1
    for (int y = y0; y < y0 + h; y++)
        for (int x = left; x < right; x++) {
            BOOL on = FALSE;
            if (style == 2 || style == 5)
                on = TRUE;
            else if (style == 4)
                on = y == y0 || y == y0 + h - 1 || x < left + 2 || x >= right - 2;
            else if (style == 3)
                on = y == y0 + h - 1;
            if (on)
                put_pixel(img, x, y, TRUE, a);
        }
}

struct LINE_PLACE {
    int x0, y0;
    BOOL cursor;
};

// Draws the characters of a part in font f, each line at its place; hidden characters move the
// pen one column, flashing ones are left out while the flash phase is on.
void draw_part(BYTE *img, const char *text, const WORD_METRIC &m, int f, const LINE_PLACE *place,
               int voffset, AREA a, BOOL phase, BOOL *flash_met) {
    const FONT *fn = font[f];
    int shift = m.cursor_mode == 4 ? 2 : (m.cursor_mode == 2 || m.cursor_mode == 5) ? 1 : 0;
    int line = 0, style = 1, pending = 1;
    BOOL hide = FALSE, flash = FALSE, newline = FALSE;
    int pen = place[0].x0 - 1;
    int pos = m.start;
    while (pos < m.end) {
        BYTE c = getCh(text, &pos);
        if (c < 32) {
            if ((c == 3 || c == 4) && pos < m.end) {
                BYTE x = getCh(text, &pos);
                if (c == 3)
                    pending = cursor_style(x);
            } else if (c == 5) {
                hide = !hide;
            } else if (c == 6) {
                flash = !flash;
                if (flash_met)
                    *flash_met = TRUE;
            } else if (c == '\n') {
                newline = TRUE;
            }
            continue;
        }
        if (!hide && newline) {
            if (line < m.lines - 1)
                line++;
            newline = FALSE;
            pen = place[line].x0 - 1;
        }
        pen++;
        if (pending != style) {
            if (style == 4)
                pen += 3;
            else if (style == 5)
                pen += 2;
            if (pending == 2 || pending == 4)
                pen += 3;
            else if (pending == 5)
                pen += 2;
            style = pending;
        }
        if (hide)
            continue;
        if (!in_font(fn, c)) {
            pen += fn->space_width;
            continue;
        }
        const FONT_CHAR_INFO &i = info_of(fn, c);
        if (!(flash && phase)) {
            int row_bytes = (i.width + 7) / 8;
            int y0 = place[line].y0 + shift + i.top - voffset;
            for (int r = 0; r < i.height; r++)
                for (int x = 0; x < i.width; x++)
                    if (fn->data[i.offset + r * row_bytes + x / 8] & (0x80 >> (x % 8)))
                        put_pixel(img, pen + x, y0 + r, style != 5, a);
        }
        pen += i.width;
    }
}

// Rows the push flags add: above the area (returned) and below it (*below).
int push_rows(const BYTE *img, int start_line, int end_line, int push, int *below) {
    *below = 0;
    if (!img)
        return 0;
    if ((push & 2) && end_line < ROWS && getPixel(img, end_line * WIDTH, (end_line + 1) * WIDTH))
        *below = 1;
    return (push & 1) && start_line > 0 &&
           getPixel(img, (start_line - 1) * WIDTH, start_line * WIDTH);
}

// The split of a one-line text at the space nearest its middle: FALSE when it has no space.
BOOL split_text(const char *text, int length, WORD_METRIC &first, WORD_METRIC &second) {
    int split = -1, best = INT_MAX;
    for (int i = 0; i < length; i++) {
        int d = i - length / 2;
        if (d < 0)
            d = -d;
        if (text[i] == ' ' && d < best) {
            best = d;
            split = i;
        }
    }
    if (split < 0)
        return FALSE;
    first.start = 0;
    first.end = split;
    int s = split;
    while (s < length && text[s] == ' ')
        s++;
    second.start = s;
    second.end = length;
    return TRUE;
}

int multi_line(BYTE *img, int offset, int voffset, AREA a, int max_font, const char *text,
               const WORD_METRIC &m, BOOL phase, BOOL *flash_met) {
    auto total = [&](int i) {
        int h = 0;
        for (int l = 0; l < m.lines; l++)
            h += m.height[i][l] + 1;
        return h;
    };
    auto widest = [&](int i) {
        int w = 0;
        for (int l = 0; l < m.lines; l++)
            if (m.width[i][l] > w)
                w = m.width[i][l];
        return w;
    };
    int over = 0;
    int f = choose_font(m.hex, m.fmin, max_font, a.end - a.start, total, widest, &over);
    LINE_PLACE place[MAX_LINE] = {};
    int y = a.start + 1, result = 0;
    for (int l = 0; l < m.lines; l++) {
        int h = m.height[f][l];
        place[l].x0 = x_start(m.justify, m.width[f][l], offset);
        place[l].y0 = y;
        place[l].cursor = l == 0;
        int top = y - voffset;
        if (top + h > a.start && top < a.end && m.width[f][l] > result)
            result = m.width[f][l];
        y += h + 1;
    }
    if (!img)
        return widest(f);
    paint_cursor(img, m.cursor_mode, place[0].x0, m.cursor_start[f][0], m.cursor_end[f][0],
                 place[0].y0, m.height[f][0], a);
    draw_part(img, text, m, f, place, voffset, a, phase, flash_met);
    return result;
}

} // namespace

void setPixel(BYTE *img, int start, int end) {
    for (int p = start < 0 ? 0 : start; p < end && p < WIDTH * ROWS; p++)
        img[p / 8] |= static_cast<BYTE>(0x80 >> (p % 8));
}

void clrPixel(BYTE *img, int start, int end) {
    for (int p = start < 0 ? 0 : start; p < end && p < WIDTH * ROWS; p++)
        img[p / 8] &= static_cast<BYTE>(~(0x80 >> (p % 8)));
}

BOOL getPixel(const BYTE *img, int start, int end) {
    for (int p = start < 0 ? 0 : start; p < end && p < WIDTH * ROWS; p++)
        if (img[p / 8] & (0x80 >> (p % 8)))
            return TRUE;
    return FALSE;
}

BYTE getCh(const char *text, int *pos) {
    BYTE c = static_cast<BYTE>(text[*pos]);
    if (c == 0)
        return 0;
    (*pos)++;
    if (c != '\\')
        return c;
    BYTE n = static_cast<BYTE>(text[*pos]);
    if (n == 0)
        return 0;
    (*pos)++;
    return n >= '0' && n <= '9' ? static_cast<BYTE>(n - '0') : n;
}

int setButtonTextDirect(BYTE *img, int offset, int voffset, int start_line, int end_line,
                        int max_font, int push, BOOL, BOOL *flash, const char *text) {
    BOOL phase = flash ? *flash : FALSE;
    if (flash)
        *flash = FALSE;
    AREA a{start_line < 0      ? 0
           : start_line > ROWS ? ROWS
                               : start_line,
           end_line < 0      ? 0
           : end_line > ROWS ? ROWS
                             : end_line};
    if (a.end < a.start)
        a.end = a.start;
    if (img)
        clrPixel(img, a.start * WIDTH, a.end * WIDTH);
    if (!text || !*text)
        return 0;
    int length = static_cast<int>(strnlen(text, 4096));
    int area = a.end - a.start;

    WORD_METRIC metric[3];
    WORD_METRIC &whole = metric[2];
    whole.start = 0;
    whole.end = length;
    if (memchr(text, '\n', static_cast<size_t>(length))) {
        measure(text, whole);
        int w = multi_line(img, offset, voffset, a, max_font, text, whole, phase, flash);
        return w < 0 ? 0 : w;
    }
    metric[0].start = metric[1].start = -1;
    BOOL two = split_text(text, length, metric[0], metric[1]);
    for (WORD_METRIC &m : metric)
        measure(text, m);

    int below = 0;
    int above = push_rows(img, a.start, a.end, push, &below);
    int over1 = 0;
    int f1 = choose_font(
        whole.hex, whole.fmin, max_font, area,
        [&](int i) { return whole.height[i][0] + above + below; },
        [&](int i) { return whole.width[i][0]; }, &over1);

    BOOL use_two = FALSE;
    int f2 = f1;
    if (two) {
        const WORD_METRIC &p1 = metric[0], &p2 = metric[1];
        int over2 = 0;
        f2 = choose_font(
            p1.hex && p2.hex, p1.fmin < p2.fmin ? p1.fmin : p2.fmin, max_font, area,
            [&](int i) { return p1.height[i][0] + p2.height[i][0] + 1 + above + below; },
            [&](int i) {
                return p1.width[i][0] > p2.width[i][0] ? p1.width[i][0] : p2.width[i][0];
            },
            &over2);
        if (p1.height[f1][0] + p2.height[f1][0] + 1 <= area)
            use_two = over2 < over1 || (over2 == over1 && f2 < f1);
    }

    if (!use_two) {
        if (!img)
            return whole.width[f1][0] < 0 ? 0 : whole.width[f1][0];
        int h = whole.height[f1][0] < area ? whole.height[f1][0] : area;
        LINE_PLACE place{x_start(whole.justify, whole.width[f1][0], offset),
                         a.start + above + (area - above - h) / 2, TRUE};
        paint_cursor(img, whole.cursor_mode, place.x0, whole.cursor_start[f1][0],
                     whole.cursor_end[f1][0], place.y0, h, a);
        draw_part(img, text, whole, f1, &place, voffset, a, phase, flash);
        return whole.width[f1][0] < 0 ? 0 : whole.width[f1][0];
    }
    const WORD_METRIC &p1 = metric[0], &p2 = metric[1];
    int h1 = p1.height[f2][0], h2 = p2.height[f2][0];
    int w = p1.width[f2][0] > p2.width[f2][0] ? p1.width[f2][0] : p2.width[f2][0];
    if (!img)
        return w < 0 ? 0 : w;
    LINE_PLACE first{x_start(p1.justify, p1.width[f2][0], offset),
                     a.start + above + (area - above - (h1 + h2 + 1)) / 2, TRUE};
    LINE_PLACE second{x_start(p2.justify, p2.width[f2][0], offset),
                      a.start + above + h1 + 1 + (area - (h1 + h2 + 1)) / 2, TRUE};
    paint_cursor(img, p1.cursor_mode, first.x0, p1.cursor_start[f2][0], p1.cursor_end[f2][0],
                 first.y0, h1, a);
    paint_cursor(img, p2.cursor_mode, second.x0, p2.cursor_start[f2][0], p2.cursor_end[f2][0],
                 second.y0, h2, a);
    BOOL met1 = FALSE, met2 = FALSE;
    draw_part(img, text, p1, f2, &first, voffset, a, phase, &met1);
    draw_part(img, text, p2, f2, &second, voffset, a, phase, &met2);
    if (flash)
        *flash = met1 || met2;
    return w < 0 ? 0 : w;
}

int setButtonCharacterDirect(BYTE *img, int row, int column, int height, int width, int font_size,
                             BOOL, BOOL reverse, BYTE ch) {
    const FONT *f = nullptr;
    if (font_size == 0)
        f = font[0];
    else
        for (int i = 0; i < QEM_FONTS && !f; i++)
            if (qem_font_size(font[i]) <= font_size)
                f = font[i];
    if (!f || !in_font(f, ch))
        return 0;
    const FONT_CHAR_INFO &i = info_of(f, ch);
    int cell = i.top + i.height;
    int cx = column + (width > i.width ? (width - i.width) / 2 : 0);
    int cy = row + (height > cell ? (height - cell) / 2 : 0);
    int row_bytes = (i.width + 7) / 8;
    AREA all{0, ROWS};
    for (int y = row; y < row + height; y++)
        for (int x = column; x < column + width; x++) {
            int gx = x - cx, gy = y - cy - i.top;
            BOOL ink = gx >= 0 && gx < i.width && gy >= 0 && gy < i.height &&
                       (f->data[i.offset + gy * row_bytes + gx / 8] & (0x80 >> (gx % 8)));
            put_pixel(img, x, y, ink != reverse, all);
        }
    return i.width;
}

void setQEMDebugButtonText(int port, int button, int start_line, int end_line, const char *text) {
    int panel = button / BUTTONS_PER_PANEL, b = button % BUTTONS_PER_PANEL;
    if (port < 0 || port >= MAX_QEM_PORT || panel < 0 || panel >= PANELS_PER_PORT)
        return;
    if (start_line > ROWS)
        start_line = ROWS;
    char shown[19];
    memset(shown, ' ', sizeof shown);
    int n = 0;
    for (int pos = 0; text && text[pos] && n < 19;) {
        BYTE c = getCh(text, &pos);
        if (c >= 32)
            shown[n++] = c >= 128 ? '~' : static_cast<char>(c);
    }
    for (int line = 0; line < 4; line++) {
        int r = line * 8;
        if (r < start_line || r >= end_line)
            continue;
        char out[19];
        if (r < start_line + 8)
            memcpy(out, shown, sizeof out);
        else
            memset(out, ' ', sizeof out);
        char *stored = qem_debug_data_text_button[port][panel][b][line];
        if (memcmp(stored, out, sizeof out) != 0) {
            memcpy(stored, out, sizeof out);
            qem_debug_data_text_report[port][panel][b] |= static_cast<WORD>(1u << line);
            qem_debug_change |= 0x04;
        }
    }
}

void qem_draw_text(BYTE *image, const char *text, int top, int bottom, int push) {
    setButtonTextDirect(image, 0, 0, top, bottom, 0, push, FALSE, nullptr, text);
}

// ---- The drawing operations of a port ----------------------------------------------------------

namespace {

// The panel and button of a virtual button drawn in this pass.
BOOL drawn_now(const QEM_PORT *lp, int button, int *panel, int *b) {
    return button >= 0 && getRealButton(lp, button, panel, b) &&
           (lp->qem_update & ((1u << *panel) | QEM_UPDATE_MONITOR));
}

// The scroll offset of a long text while the port scrolls.
int scroll_offset(const QEM_PORT *lp, int button) {
    int width = lp->button_width[button];
    if (lp->more_range == 0 || width <= WIDTH)
        return 0;
    int t = lp->more_timer.ms, period = lp->more_period;
    if (t > period - SCROLL_HOLD)
        return 0;
    if (t <= SCROLL_HOLD || period <= 2 * SCROLL_HOLD)
        return width - WIDTH;
    int offset = (period - SCROLL_HOLD - t) * lp->more_range / (period - 2 * SCROLL_HOLD);
    return offset > width - WIDTH ? width - WIDTH : offset;
}

BOOL paging_button(const QEM_PORT *lp, int button, int b) {
    if (lp->buttons_per_port <= BUTTONS_PER_PANEL)
        return button == lp->buttons_per_port - 1;
    return b == BUTTONS_PER_PANEL - 1;
}

// The paging bar in rows 28 to 31: where the page stands in the list.
void paging_bar(QEM_PORT *lp) {
    int i = lp->page_current * WIDTH / lp->page_total;
    if (i > 62)
        i = 62;
    int span = lp->page_current + lp->page_window > lp->page_total
                   ? WIDTH
                   : lp->page_window * WIDTH / lp->page_total;
    if (span < 2)
        span = 2;
    int p = i + span;
    clrPixel(lp->bimg, 28 * WIDTH, 30 * WIDTH);
    clrPixel(lp->bimg, 31 * WIDTH, 32 * WIDTH);
    setPixel(lp->bimg, 30 * WIDTH, 31 * WIDTH);
    for (int row : {29, 31})
        setPixel(lp->bimg, row * WIDTH + i, row * WIDTH + (p < WIDTH ? p : WIDTH));
}

} // namespace

int setButtonText(QEM_PORT *lp, int button, int start_line, int end_line, int max_font, int push,
                  const char *text) {
    int panel, b;
    if (!drawn_now(lp, button, &panel, &b))
        return 0;
    setQEMDebugButtonText(lp->port, panel * BUTTONS_PER_PANEL + b, start_line, end_line, text);
    BOOL flash = lp->text_flash_active;
    int width = setButtonTextDirect(lp->bimg, scroll_offset(lp, button), lp->voffset, start_line,
                                    end_line, max_font, push, FALSE, &flash, text);
    if (flash)
        lp->text_flash_request = 1;
    else if (lp->text_flash_request < 0)
        lp->text_flash_request = 0;
    if (lp->more_range == 0 && width > lp->button_width[button])
        lp->button_width[button] = width;
    return width;
}

int setButtonCharacter(QEM_PORT *lp, int button, int row, int column, int height, int width,
                       int font_size, BOOL reverse, BYTE ch) {
    int panel, b;
    if (!drawn_now(lp, button, &panel, &b))
        return 0;
    return setButtonCharacterDirect(lp->bimg, row, column, height, width, font_size, FALSE, reverse,
                                    ch);
}

void setButtonBox(QEM_PORT *lp, int button, int left, int top, int right, int bottom, BOOL fill) {
    int panel, b;
    if (!drawn_now(lp, button, &panel, &b))
        return;
    auto clamp = [](int v, int high) { return v < 0 ? 0 : v > high ? high : v; };
    top = clamp(top, ROWS);
    bottom = clamp(bottom, ROWS);
    if (bottom < top)
        bottom = top;
    left = clamp(left, WIDTH);
    right = clamp(right, WIDTH);
    if (right < left)
        right = left;
    BYTE *img = lp->bimg;
    auto pixel = [img](int x, int y) { return (img[y * 8 + x / 8] & (0x80 >> (x % 8))) != 0; };
    if (fill) {
        for (int y = top; y < bottom; y++)
            for (int x = left; x < right; x++)
                img[y * 8 + x / 8] ^= static_cast<BYTE>(0x80 >> (x % 8));
        return;
    }
    for (int y : {top, bottom - 1})
        if (y >= 0 && y < ROWS)
            setPixel(img, y * WIDTH + left, y * WIDTH + right);
    if (right - left < 2)
        return;
    for (int y = top + 1; y < bottom - 1; y++) {
        if (!pixel(left, y) && !pixel(left + 1, y))
            setPixel(img, y * WIDTH + left, y * WIDTH + left + 2);
        if (!pixel(right - 2, y) && !pixel(right - 1, y))
            setPixel(img, y * WIDTH + right - 2, y * WIDTH + right);
    }
}

int setButton(QEM_PORT *lp, int button, int start_line, int end_line, int max_font, int push,
              const char *text, DWORD color, int start_time, int duration) {
    int panel, b;
    if (!drawn_now(lp, button, &panel, &b))
        return 0;
    if (lp->off_timer.ms == 0)
        color = 0;
    else
        color = low_color(color, lp->dim_timer.ms ? lp->norm_level : lp->dim_level);
    int width = setButtonText(lp, button, start_line, end_line, max_font, push, text);

    if (paging_button(lp, button, b) && lp->page_window < lp->page_total) {
        if (color == 0 || lp->page_timer.ms >= PAGE_BAR_SHOWN)
            paging_bar(lp);
        if (color == 0 && !lp->port_closing)
            color = qem_color(lp, BCI_DIM);
    }

    if (color != lp->button_color[button]) {
        // A message that does not fit leaves the cache unknown, so the next pass sends it.
        lp->button_color[button] =
            qem_msg_color(lp, panel, b, start_time, duration, color) ? color : 0xFFFFFFFF;
        DWORD &shown = qem_debug_data_color[lp->port % MAX_QEM_PORT][panel][b];
        if (lp->port < MAX_QEM_PORT && shown != color) {
            shown = color;
            qem_debug_data_text_report[lp->port][panel][b] |= 0x0F;
            qem_debug_change |= 0x04;
        }
    }
    if (memcmp(lp->button_image[button], lp->bimg, QEM_IMAGE_BYTES) != 0) {
        if (qem_msg_image(lp, panel, b, start_time, lp->bimg))
            memcpy(lp->button_image[button], lp->bimg, QEM_IMAGE_BYTES);
        else
            memset(lp->button_image[button], 0xFF, sizeof lp->button_image[0]);
    }
    qem_send(lp, panel, FALSE);
    return width;
}
