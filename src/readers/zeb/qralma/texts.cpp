// The alarm texts of the tally expressions: "ALX" lists or counts the conditions a selection of
// devices, channels, signals and conditions holds in the statuses of a mask, written in a
// style of fields; "ALN" turns a channel, signal or condition number into its name and a name
// into its number. Both read the alarm model under its lock.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "log/logger.h"
#include "readers/zeb/qralma/qralma.h"

namespace {

constexpr int MAX_MASK_LETTERS = 6;
constexpr int MAX_ITEMS = 40;
constexpr size_t MAX_PATTERN = 79;
constexpr size_t MAX_SEPARATOR = 39;
constexpr size_t MAX_LABEL = 19;
constexpr char BAD_MASK[] = "ALXbadMask";

struct MASK {
    int count;
    BYTE status[MAX_MASK_LETTERS];
    char label[MAX_MASK_LETTERS][MAX_LABEL + 1];
    char separator[MAX_SEPARATOR + 1];
};

int status_of_letter(char c) {
    switch (toupper(static_cast<unsigned char>(c))) {
    case 'O':
        return 0;
    case 'P':
        return 1;
    case 'A':
        return 2;
    case 'N':
        return 3;
    case 'D':
        return 4;
    default:
        return -1;
    }
}

BOOL alnum(char c) {
    return isalnum(static_cast<unsigned char>(c)) != 0;
}

// FALSE for a letter outside the mask's, more letters than the list keeps, or a separator too
// long.
BOOL mask_parse(const char *text, UNIT_TYPE type, MASK *m) {
    memset(m, 0, sizeof *m);
    const char *c = text;
    size_t run = 0;
    while (c[run] && !alnum(c[run]))
        run++;
    if (type == EXP_ROPC) {
        memcpy(m->separator, ",", 2);
    } else {
        if (run > MAX_SEPARATOR)
            return FALSE;
        memcpy(m->separator, c, run);
        m->separator[run] = 0;
    }
    c += run;
    if (!*c) {
        static const BYTE defaults[5] = {3, 1, 2, 4, 0};
        m->count = 5;
        memcpy(m->status, defaults, sizeof defaults);
        return TRUE;
    }
    while (*c) {
        int first = m->count;
        while (*c && *c != ':' && *c != ';') {
            int s = status_of_letter(*c);
            if (s < 0 || m->count >= MAX_MASK_LETTERS)
                return FALSE;
            m->status[m->count++] = static_cast<BYTE>(s);
            c++;
        }
        char label[MAX_LABEL + 1] = "";
        if (*c == ':') {
            c++;
            size_t n = 0;
            while (*c && *c != ';') {
                if (n < MAX_LABEL)
                    label[n++] = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
                c++;
            }
            label[n] = 0;
        }
        for (int i = first; i < m->count; i++)
            memcpy(m->label[i], label, sizeof label);
        if (*c == ';')
            c++;
    }
    return TRUE;
}

// The selected devices, in order: every device, the devices of a pattern list, or one.
struct SELECTION {
    WORD devices[MAXDEVICE * 2];
    WORD count;
    WORD order[MAXDEVICE];
    int level; // 0 none named, 1 device, 2 channel, 3 signal, 4 condition
    int channel, signal, condition;
};

// The number of "#n" (counting from 1), 0 for a name; -1 for a bad number.
int number_of(const char *text) {
    if (text[0] != '#' || text[1] == '#')
        return 0;
    if (!text[1])
        return -1;
    int n = 0;
    for (const char *c = text + 1; *c; c++) {
        if (*c < '0' || *c > '9')
            return -1;
        n = n * 10 + (*c - '0');
        if (n > 1000)
            return -1;
    }
    return n;
}

// The object of a store by "#n" or by padded name: its index, or -1.
template <typename T, size_t N>
int find_object(const T (&objects)[N], const char *text, size_t width, int *named_by_number) {
    int n = number_of(text);
    if (n < 0)
        return -1;
    if (n > 0) {
        *named_by_number = 1;
        return n <= static_cast<int>(N) && objects[n - 1].present ? n - 1 : -1;
    }
    *named_by_number = 0;
    char padded[CONDITIONNAMESIZE + 1];
    if (!qralma_pad(text[0] == '#' ? text + 1 : text, width, padded))
        return -1;
    for (size_t i = 0; i < N; i++)
        if (objects[i].present && memcmp(objects[i].name, padded, width) == 0)
            return static_cast<int>(i);
    return -1;
}

BOOL starts_with(const char *name, const char *pattern, size_t n) {
    return strncmp(name, pattern, n) == 0;
}

// Fills the selection; FALSE when it names nothing that exists.
BOOL select(const char *device, const char *channel, const char *signal, const char *condition,
            SELECTION *s, const WORD *order, WORD order_count) {
    s->count = 0;
    s->level = 0;
    s->channel = s->signal = s->condition = -1;
    if (!device[0]) {
        for (WORD i = 0; i < order_count; i++)
            s->devices[s->count++] = order[i];
        return TRUE;
    }
    if (strpbrk(device, ";*")) {
        const char *c = device;
        while (*c) {
            size_t n = strcspn(c, ";*");
            if (n > MAX_PATTERN)
                return FALSE;
            if (n > 0)
                for (WORD i = 0; i < order_count && s->count < MAXDEVICE * 2; i++)
                    if (starts_with(qralma_devctrl[order[i]].name, c, n))
                        s->devices[s->count++] = order[i];
            c += n;
            if (*c)
                c++;
        }
        return TRUE;
    }
    WORD d = qralma_device_find(device, strlen(device));
    if (d == QRALMA_NO_DEVICE)
        return FALSE;
    s->devices[s->count++] = d;
    s->level = 1;
    if (!channel[0])
        return TRUE;
    const QRALMA_DEVCTRL &dev = qralma_devctrl[d];
    if (!dev.store)
        return FALSE;
    int by_number = 0;
    s->channel = find_object(dev.chnl, channel, CHANNELNAMESIZE, &by_number);
    if (s->channel < 0)
        return FALSE;
    s->level = 2;
    if (!signal[0])
        return TRUE;
    const QRALMA_CHNL &c = dev.chnl[s->channel];
    s->signal = find_object(c.sign, signal, SIGNALNAMESIZE, &by_number);
    if (s->signal < 0)
        return FALSE;
    s->level = 3;
    if (!condition[0])
        return TRUE;
    s->condition = find_object(c.sign[s->signal].cond, condition, CONDITIONNAMESIZE, &by_number);
    if (s->condition < 0)
        return FALSE;
    s->level = 4;
    return TRUE;
}

// A writer of at most limit characters into out.
struct WRITER {
    char *out;
    size_t limit, length;
    void text(const char *t, size_t n) {
        while (n > 0 && t[n - 1] == ' ')
            n--;
        size_t room = limit - length;
        if (n > room)
            n = room;
        memcpy(out + length, t, n);
        length += n;
        out[length] = 0;
    }
    void str(const char *t) { text(t, strlen(t)); }
    void number(int n) {
        char t[16];
        int k = snprintf(t, sizeof t, "%d", n);
        if (k < 0 || static_cast<size_t>(k) > limit - length) {
            dbg_printf("\ndspnum endofbuf ");
            return;
        }
        text(t, static_cast<size_t>(k));
    }
};

struct ITEM {
    WORD device;
    int channel, signal, condition;
    BYTE status;
};

// One field of the style for an item at the selection's level.
void field(WRITER &w, char code, const ITEM &it, int level) {
    const QRALMA_DEVCTRL &d = qralma_devctrl[it.device];
    const QRALMA_CHNL *c = it.channel >= 0 ? &d.chnl[it.channel] : nullptr;
    const QRALMA_SIGN *s = c && it.signal >= 0 ? &c->sign[it.signal] : nullptr;
    const QRALMA_COND *k = s && it.condition >= 0 ? &s->cond[it.condition] : nullptr;
    switch (code) {
    case '4':
        w.number(it.status);
        return;
    case '5':
        w.str(qralma_status_name[it.status]);
        return;
    case 'A':
        w.str(d.name);
        return;
    case 'B':
        if (c)
            w.str(c->name);
        return;
    case 'C':
        if (s)
            w.str(s->name);
        return;
    case 'D':
        if (k)
            w.str(k->name);
        return;
    case 'E':
        w.str(d.long_name);
        return;
    case 'F':
        if (c)
            w.str(c->long_name);
        return;
    case 'G':
        if (s)
            w.str(s->long_name);
        return;
    case 'H':
        if (k)
            w.str(k->long_name);
        return;
    case 'b':
        if (c)
            w.number(c->id + 1);
        return;
    case 'c':
        if (s)
            w.number(s->id + 1);
        return;
    case 'd':
        if (k)
            w.number(k->id + 1);
        return;
    case 'e':
        w.str(d.short_name);
        return;
    case 'f':
        if (c)
            w.str(c->short_name);
        return;
    case 'g':
        if (s)
            w.str(s->short_name);
        return;
    case 'h':
        if (k)
            w.str(k->short_name);
        return;
    default:
        break;
    }
    if (level >= 4)
        return;
    // The object of the level: the device with nothing named, else the one below the deepest
    // named.
    const char *name = nullptr, *short_name = nullptr, *long_name = nullptr;
    int id = -1;
    switch (level) {
    case 0:
        name = d.name, short_name = d.short_name, long_name = d.long_name;
        break;
    case 1:
        if (c)
            name = c->name, short_name = c->short_name, long_name = c->long_name, id = c->id;
        break;
    case 2:
        if (s)
            name = s->name, short_name = s->short_name, long_name = s->long_name, id = s->id;
        break;
    default:
        if (k)
            name = k->name, short_name = k->short_name, long_name = k->long_name, id = k->id;
        break;
    }
    if (!name)
        return;
    switch (code) {
    case '0':
        if (level > 0)
            w.number(id + 1);
        return;
    case '1':
        w.str(name);
        return;
    case '2':
        w.str(short_name);
        return;
    case '3':
        w.str(long_name);
        return;
    default:
        return;
    }
}

void item_write(WRITER &w, const char *style, const ITEM &it, int level) {
    BOOL code_before = FALSE;
    for (const char *c = style; *c;) {
        if (alnum(*c)) {
            field(w, *c, it, level);
            code_before = TRUE;
            c++;
            continue;
        }
        size_t run = 0;
        while (c[run] && !alnum(c[run]))
            run++;
        if (code_before && c[run]) {
            size_t room = w.limit - w.length;
            size_t n = run < room ? run : room;
            memcpy(w.out + w.length, c, n);
            w.length += n;
            w.out[w.length] = 0;
        }
        c += run;
    }
}

// Calls f for every item of status idx under the selection, in walking order; f returns FALSE
// to stop.
template <typename F> BOOL walk(const SELECTION &sel, BYTE idx, F &&f) {
    for (WORD i = 0; i < sel.count; i++) {
        WORD di = sel.devices[i];
        const QRALMA_DEVCTRL &d = qralma_devctrl[di];
        if (!d.store)
            continue;
        if (sel.level == 4) {
            const QRALMA_COND &k = d.chnl[sel.channel].sign[sel.signal].cond[sel.condition];
            if (k.status == idx && !f(ITEM{di, sel.channel, sel.signal, sel.condition, idx}))
                return FALSE;
            continue;
        }
        auto signal_items = [&](int ch, int sg) {
            const QRALMA_SIGN &s = d.chnl[ch].sign[sg];
            for (WORD n = 0; n < s.status_length[idx]; n++)
                if (!f(ITEM{di, ch, sg, s.status_list[idx][n], idx}))
                    return FALSE;
            return TRUE;
        };
        auto channel_items = [&](int ch) {
            const QRALMA_CHNL &c = d.chnl[ch];
            for (WORD n = 0; n < c.status_length[idx]; n++)
                if (!signal_items(ch, c.status_list[idx][n]))
                    return FALSE;
            return TRUE;
        };
        if (sel.level == 3) {
            if (!signal_items(sel.channel, sel.signal))
                return FALSE;
        } else if (sel.level == 2) {
            if (!channel_items(sel.channel))
                return FALSE;
        } else {
            for (WORD n = 0; n < d.status_length[idx]; n++)
                if (!channel_items(d.status_list[idx][n]))
                    return FALSE;
        }
    }
    return TRUE;
}

int number(const char *text) {
    int n = 0;
    for (const char *c = text; *c >= '0' && *c <= '9'; c++) {
        n = n * 10 + (*c - '0');
        if (n > 100000)
            break;
    }
    return n;
}

void display_list(WRITER &w, const MASK &m, const SELECTION &sel, const char *style, int mode,
                  int quantity, int index) {
    int total = 0;
    for (int i = 0; i < m.count; i++)
        walk(sel, m.status[i], [&](const ITEM &) {
            total++;
            return TRUE;
        });
    if (total == 0)
        return;
    struct WRITTEN {
        size_t at, length;
    } written[MAX_ITEMS];
    int items = 0;
    int position = 0;
    for (int i = 0; i < m.count; i++) {
        BOOL more = walk(sel, m.status[i], [&](const ITEM &it) {
            int at = position++;
            BOOL keep = mode == 0 || (mode == 1 && at == index % total) ||
                        (mode == 2 && at < quantity) ||
                        (mode == 3 && at >= index && at < index + quantity);
            if (!keep)
                return TRUE;
            if (items >= MAX_ITEMS)
                return FALSE;
            size_t start = w.length;
            if (items > 0)
                w.str(m.separator);
            w.text(m.label[i], strlen(m.label[i]));
            size_t body = w.length;
            item_write(w, style, it, sel.level);
            size_t n = w.length - body;
            for (int j = 0; j < items; j++)
                if (written[j].length == n && memcmp(w.out + written[j].at, w.out + body, n) == 0) {
                    w.length = start;
                    w.out[start] = 0;
                    return TRUE;
                }
            written[items++] = {body, n};
            return TRUE;
        });
        if (!more)
            break;
    }
}

void display_summary(WRITER &w, const MASK &m, const SELECTION &sel) {
    int sum = 0;
    for (int i = 0; i < m.count; i++) {
        BYTE idx = m.status[i];
        for (WORD n = 0; n < sel.count; n++) {
            const QRALMA_DEVCTRL &d = qralma_devctrl[sel.devices[n]];
            if (!d.store)
                continue;
            auto channel_sum = [&](int ch) {
                const QRALMA_CHNL &c = d.chnl[ch];
                for (WORD k = 0; k < c.status_length[idx]; k++)
                    sum += c.sign[c.status_list[idx][k]].summary[idx];
            };
            if (sel.level <= 1) {
                for (WORD k = 0; k < d.status_length[idx]; k++)
                    channel_sum(d.status_list[idx][k]);
            } else if (sel.level == 2) {
                channel_sum(sel.channel);
            } else if (sel.level == 3) {
                sum += d.chnl[sel.channel].sign[sel.signal].summary[idx];
            } else if (d.chnl[sel.channel].sign[sel.signal].cond[sel.condition].status == idx) {
                sum++;
            }
        }
    }
    w.number(sum);
}

} // namespace

WORD qralma_get_alarm_status(char *buffer, WORD size, const char *device, const char *channel,
                             const char *signal, const char *condition, const char *mask,
                             const char *style, const char *length, const char *quantity,
                             const char *index, BOOL, UNIT_TYPE type) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    size_t effective = size;
    if (length && length[0]) {
        size_t n = static_cast<size_t>(number(length));
        effective = n < static_cast<size_t>(size - 1) ? n : static_cast<size_t>(size - 1);
    }
    if (effective == 0)
        return 0;
    int mode = (index && index[0] ? 1 : 0) + (quantity && quantity[0] ? 2 : 0);
    int idx = index ? number(index) : 0;
    int qty = quantity ? number(quantity) : 0;
    MASK m;
    WRITER w{buffer, effective - 1, 0};
    if (!mask_parse(mask ? mask : "", type, &m)) {
        w.str(BAD_MASK);
        return 0;
    }
    // The selection is too big for the stack of every task that evaluates expressions.
    SELECTION *sel = new SELECTION;
    rws_lock(&qralma_model_rws);
    WORD order_count = qralma_device_order(sel->order);
    if (select(device ? device : "", channel ? channel : "", signal ? signal : "",
               condition ? condition : "", sel, sel->order, order_count)) {
        if (style && style[0])
            display_list(w, m, *sel, style, mode, qty, idx);
        else
            display_summary(w, m, *sel);
    }
    rws_unlock(&qralma_model_rws);
    delete sel;
    return 0;
}

WORD qralma_get_alarm_name(char *buffer, WORD size, const char *device, const char *channel,
                           const char *signal, const char *condition, const char *style, BOOL,
                           UNIT_TYPE) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    if (!device || !channel || !channel[0])
        return 0;
    if (style && style[0] && number(style) > 1)
        return 0;
    WRITER w{buffer, static_cast<size_t>(size - 1), 0};
    rws_lock(&qralma_model_rws);
    WORD d = qralma_device_find(device, strlen(device));
    if (d != QRALMA_NO_DEVICE && qralma_devctrl[d].store) {
        const QRALMA_DEVCTRL &dev = qralma_devctrl[d];
        int by_number = 0;
        int ch = find_object(dev.chnl, channel, CHANNELNAMESIZE, &by_number);
        const char *name = ch >= 0 ? dev.chnl[ch].name : nullptr;
        int id = ch;
        if (ch >= 0 && signal && signal[0]) {
            int sg = find_object(dev.chnl[ch].sign, signal, SIGNALNAMESIZE, &by_number);
            name = sg >= 0 ? dev.chnl[ch].sign[sg].name : nullptr;
            id = sg;
            if (sg >= 0 && condition && condition[0]) {
                const QRALMA_SIGN &s = dev.chnl[ch].sign[sg];
                int cd = find_object(s.cond, condition, CONDITIONNAMESIZE, &by_number);
                name = cd >= 0 ? s.cond[cd].name : nullptr;
                id = cd;
            }
        }
        if (name && id >= 0) {
            if (by_number)
                w.str(name);
            else
                w.number(id + 1);
        }
    }
    rws_unlock(&qralma_model_rws);
    return 0;
}
