// The Avenue driver's picture of the hardware on one port: chassis holding modules in slots,
// each with up to five channels bound to status devices, the last known value of each channel's
// attributes, and three rotating queues of what is still to be found and what is read back in
// turn. The caller holds the port record's lock around every operation.
#include <cstring>

#include "exec/report.h"
#include "writers/displays/avenue.h"

BYTE avenue_device_status[MAX_CHASSIS][MAX_MODULE_PER_CHASSIS][MAX_CHANNEL_PER_MODULE];

namespace {

constexpr WORD MAX_DBG_CHASSIS = 20;
const char *const NOT_SET_TEXT = "~~!_!_!~~";
AVENUE_MODEL models[MAX_AVENUE_PORT];

DWORD chassis_key(WORD address) {
    return static_cast<DWORD>(address) * 65536 + 0xFFFF;
}
DWORD module_key(WORD address, BYTE slot) {
    return static_cast<DWORD>(address) * 65536 + slot * 256u + 0xFF;
}
DWORD channel_key(AVNUSELECT at) {
    return static_cast<DWORD>(at.address) * 65536 + at.slot * 256u + at.channel;
}

AVENUE_MODEL *model_of(WORD port_idx) {
    if (port_idx >= MAX_AVENUE_PORT) {
        report_error(ERR_FATAL, "Avenue port record beyond 3 ");
        return nullptr;
    }
    return &models[port_idx];
}

// The chassis record of an address on a port with a table; none otherwise.
CHASSIS *chassis_of(AVENUE_MODEL *m, WORD address) {
    if (!m || !m->chassis || address >= MAX_CHASSIS)
        return nullptr;
    return &m->chassis[address];
}

bool in_place(AVNUSELECT at) {
    return at.address < MAX_CHASSIS && at.slot < MAX_MODULE_PER_CHASSIS &&
           at.channel < MAX_CHANNEL_PER_MODULE;
}

CHANNEL *channel_of(WORD port_idx, AVNUSELECT at) {
    if (!in_place(at))
        return nullptr;
    CHASSIS *c = chassis_of(model_of(port_idx), at.address);
    return c ? &c->module[at.slot].channel[at.channel] : nullptr;
}

bool bit(const BYTE *map, unsigned n) {
    return (map[n / 8] >> (n % 8)) & 1;
}
void bit_set(BYTE *map, unsigned n, bool on) {
    if (on)
        map[n / 8] |= static_cast<BYTE>(1u << (n % 8));
    else
        map[n / 8] &= static_cast<BYTE>(~(1u << (n % 8)));
}

void channel_forget(CHANNEL &ch) {
    ch.tallyA_status = ch.tallyA_colour = ch.tallyB_status = ch.tallyB_colour = ch.text_colour =
        AVENUE_NOT_SET;
    strncpy(ch.text, NOT_SET_TEXT, sizeof ch.text - 1);
    ch.text[sizeof ch.text - 1] = '\0';
}

void debug_bits(AVNUSELECT at, BYTE set, BYTE clear) {
    if (at.address >= MAX_DBG_CHASSIS || !in_place(at))
        return;
    BYTE &b = avenue_device_status[at.address][at.slot][at.channel];
    b = static_cast<BYTE>((b & ~clear) | set);
}

// Takes every queued channel of a slot out of the rotation and forgets what it showed.
void slot_channels_offline(AVENUE_MODEL *m, WORD address, BYTE slot) {
    MODULE &mod = m->chassis[address].module[slot];
    for (BYTE c = 0; c < MAX_CHANNEL_PER_MODULE; c++) {
        CHANNEL &ch = mod.channel[c];
        if (ch.statdev_index == NULL_SDVIDX || ch.qloc == AVENUE_NO_ELEMENT)
            continue;
        m->channel_queue.remove(ch.qloc);
        ch.qloc = AVENUE_NO_ELEMENT;
        channel_forget(ch);
        AVNUSELECT at{address, slot, c};
        debug_bits(at, 0, 0x7F);
    }
}

} // namespace

template <WORD N> void AVENUE_QUEUE<N>::reset() {
    head = tail = AVENUE_NO_ELEMENT;
    count = 0;
    for (WORD i = 0; i < N; i++)
        next[i] = i + 1 < N ? static_cast<MEMIDX>(i + 1) : AVENUE_NO_ELEMENT;
    free = 0;
}
template <WORD N> MEMIDX AVENUE_QUEUE<N>::append(DWORD k) {
    if (free == AVENUE_NO_ELEMENT)
        return AVENUE_NO_ELEMENT;
    MEMIDX e = free;
    free = next[e];
    key[e] = k;
    prev[e] = tail;
    next[e] = AVENUE_NO_ELEMENT;
    if (tail != AVENUE_NO_ELEMENT)
        next[tail] = e;
    else
        head = e;
    tail = e;
    count++;
    return e;
}
template <WORD N> void AVENUE_QUEUE<N>::unlink(MEMIDX e) {
    if (prev[e] != AVENUE_NO_ELEMENT)
        next[prev[e]] = next[e];
    else
        head = next[e];
    if (next[e] != AVENUE_NO_ELEMENT)
        prev[next[e]] = prev[e];
    else
        tail = prev[e];
    count--;
}
template <WORD N> void AVENUE_QUEUE<N>::remove(MEMIDX e) {
    if (e >= N)
        return;
    unlink(e);
    next[e] = free;
    free = e;
}
template <WORD N> void AVENUE_QUEUE<N>::to_tail(MEMIDX e) {
    if (e == tail)
        return;
    unlink(e);
    count++;
    prev[e] = tail;
    next[e] = AVENUE_NO_ELEMENT;
    next[tail] = e;
    tail = e;
}
template <WORD N> void AVENUE_QUEUE<N>::to_head(MEMIDX e) {
    if (e == head)
        return;
    unlink(e);
    count++;
    next[e] = head;
    prev[e] = AVENUE_NO_ELEMENT;
    prev[head] = e;
    head = e;
}

AVENUE_MODEL *avenue_model(WORD port_idx) {
    return model_of(port_idx);
}

void avenue_model_reset(WORD port_idx) {
    AVENUE_MODEL *m = model_of(port_idx);
    if (!m)
        return;
    delete[] m->chassis;
    m->chassis = nullptr;
    memset(m->chassis_bitmap, 0, sizeof m->chassis_bitmap);
    memset(m->statdev_bitmap, 0, sizeof m->statdev_bitmap);
    m->chassis_queue.reset();
    m->module_queue.reset();
    m->channel_queue.reset();
}

BOOL avenue_channel_setup(WORD port_idx, SDVIDX statdev_index, AVNUSELECT at) {
    AVENUE_MODEL *m = model_of(port_idx);
    if (!m || !in_place(at))
        return FALSE;
    if (!m->chassis) {
        m->chassis = new CHASSIS[MAX_CHASSIS]();
        m->chassis_queue.reset();
        m->module_queue.reset();
        m->channel_queue.reset();
    }
    CHASSIS &c = m->chassis[at.address];
    if (!bit(m->chassis_bitmap, at.address)) {
        bit_set(m->chassis_bitmap, at.address, true);
        for (MODULE &mod : c.module) {
            for (CHANNEL &ch : mod.channel) {
                ch.statdev_index = NULL_SDVIDX;
                ch.qloc = AVENUE_NO_ELEMENT;
                channel_forget(ch);
            }
            mod.use_bitmap = 0;
            mod.qloc = AVENUE_NO_ELEMENT;
        }
        c.qloc = AVENUE_NO_ELEMENT;
        c.module_count = 0;
        c.use_bitmap = 0;
        c.commerr_count = 0;
    }
    c.module_count++;
    c.module[at.slot].channel[at.channel].statdev_index = statdev_index;
    return TRUE;
}

void avenue_channel_remove(WORD port_idx, AVNUSELECT at) {
    AVENUE_MODEL *m = model_of(port_idx);
    CHASSIS *c = in_place(at) ? chassis_of(m, at.address) : nullptr;
    if (!c || !bit(m->chassis_bitmap, at.address))
        return;
    c->module[at.slot].channel[at.channel].statdev_index = NULL_SDVIDX;
    if (c->module_count > 0)
        c->module_count--;
    if (c->module_count == 0)
        bit_set(m->chassis_bitmap, at.address, false);
    for (BYTE b : m->chassis_bitmap)
        if (b)
            return;
    // No chassis of the port holds a device any more.
    delete[] m->chassis;
    m->chassis = nullptr;
    m->chassis_queue.reset();
    m->module_queue.reset();
    m->channel_queue.reset();
}

void avenue_device_register(WORD port_idx, SDVIDX statdev_index, AVNUSELECT at) {
    AVENUE_MODEL *m = model_of(port_idx);
    CHASSIS *c = in_place(at) ? chassis_of(m, at.address) : nullptr;
    if (!c || bit(m->statdev_bitmap, statdev_index & 0xFFF))
        return;
    c->module[at.slot].channel[at.channel].statdev_index = statdev_index;
    c->use_bitmap |= 1u << at.slot;
    c->module[at.slot].use_bitmap |= 1u << at.channel;
    debug_bits(at, 0x80, 0);
    if (c->qloc == AVENUE_NO_ELEMENT)
        c->qloc = m->chassis_queue.append(chassis_key(at.address));
    bit_set(m->statdev_bitmap, statdev_index & 0xFFF, true);
}

void avenue_device_unregister(WORD port_idx, SDVIDX statdev_index, AVNUSELECT at) {
    AVENUE_MODEL *m = model_of(port_idx);
    CHASSIS *c = in_place(at) ? chassis_of(m, at.address) : nullptr;
    if (!c || !bit(m->statdev_bitmap, statdev_index & 0xFFF))
        return;
    MODULE &mod = c->module[at.slot];
    CHANNEL &ch = mod.channel[at.channel];
    if (ch.statdev_index != statdev_index)
        return;
    ch.statdev_index = NULL_SDVIDX;
    bit_set(m->statdev_bitmap, statdev_index & 0xFFF, false);
    mod.use_bitmap &= ~(1u << at.channel);
    debug_bits(at, 0, 0x80);
    if (ch.qloc != AVENUE_NO_ELEMENT) {
        m->channel_queue.remove(ch.qloc);
        ch.qloc = AVENUE_NO_ELEMENT;
    }
    if (mod.use_bitmap == 0) {
        c->use_bitmap &= ~(1u << at.slot);
        if (mod.qloc != AVENUE_NO_ELEMENT) {
            m->module_queue.remove(mod.qloc);
            mod.qloc = AVENUE_NO_ELEMENT;
        }
    }
    if (c->use_bitmap == 0 && c->qloc != AVENUE_NO_ELEMENT) {
        m->chassis_queue.remove(c->qloc);
        c->qloc = AVENUE_NO_ELEMENT;
    }
}

BOOL is_device_online(WORD port_idx, AVNUSELECT at) {
    CHANNEL *ch = channel_of(port_idx, at);
    return ch && ch->qloc != AVENUE_NO_ELEMENT;
}

void chassis_comm_ok(WORD port_idx, WORD address) {
    if (CHASSIS *c = chassis_of(model_of(port_idx), address))
        c->commerr_count = 0;
}

WORD avenue_chassis_errors(WORD port_idx, WORD address) {
    CHASSIS *c = chassis_of(model_of(port_idx), address);
    return c ? c->commerr_count : 0xFFFF;
}

void chassis_online(WORD port_idx, WORD address) {
    AVENUE_MODEL *m = model_of(port_idx);
    CHASSIS *c = chassis_of(m, address);
    if (!c)
        return;
    c->commerr_count = 0;
    if (c->qloc == AVENUE_NO_ELEMENT)
        return;
    m->chassis_queue.remove(c->qloc);
    c->qloc = AVENUE_NO_ELEMENT;
    for (BYTE s = 0; s < MAX_MODULE_PER_CHASSIS; s++)
        if ((c->use_bitmap >> s) & 1 && c->module[s].qloc == AVENUE_NO_ELEMENT)
            c->module[s].qloc = m->module_queue.append(module_key(address, s));
}

void chassis_offline(WORD port_idx, WORD address, WORD upcount) {
    AVENUE_MODEL *m = model_of(port_idx);
    CHASSIS *c = chassis_of(m, address);
    if (!c)
        return;
    c->commerr_count = static_cast<WORD>(c->commerr_count + upcount);
    if (c->commerr_count <= MAX_CHASSIS_COMERR)
        return;
    c->commerr_count = 0;
    if (c->qloc != AVENUE_NO_ELEMENT)
        return;
    c->qloc = m->chassis_queue.append(chassis_key(address));
    for (BYTE s = 0; s < MAX_MODULE_PER_CHASSIS; s++) {
        MODULE &mod = c->module[s];
        if (mod.qloc != AVENUE_NO_ELEMENT) {
            m->module_queue.remove(mod.qloc);
            mod.qloc = AVENUE_NO_ELEMENT;
        }
        slot_channels_offline(m, address, s);
    }
}

void module_online(WORD port_idx, WORD address, BYTE slot) {
    AVENUE_MODEL *m = model_of(port_idx);
    CHASSIS *c = chassis_of(m, address);
    if (!c || slot >= MAX_MODULE_PER_CHASSIS)
        return;
    MODULE &mod = c->module[slot];
    if (mod.qloc != AVENUE_NO_ELEMENT) {
        m->module_queue.remove(mod.qloc);
        mod.qloc = AVENUE_NO_ELEMENT;
    }
    for (BYTE ch = 0; ch < MAX_CHANNEL_PER_MODULE; ch++) {
        CHANNEL &chan = mod.channel[ch];
        if (chan.statdev_index == NULL_SDVIDX || (chan.statdev_index & 0xFFF) == 0xFFF ||
            chan.qloc != AVENUE_NO_ELEMENT)
            continue;
        AVNUSELECT at{address, slot, ch};
        chan.qloc = m->channel_queue.append(channel_key(at));
        debug_bits(at, 0x40, 0);
    }
}

void module_offline(WORD port_idx, WORD address, BYTE slot) {
    AVENUE_MODEL *m = model_of(port_idx);
    CHASSIS *c = chassis_of(m, address);
    if (!c || slot >= MAX_MODULE_PER_CHASSIS)
        return;
    MODULE &mod = c->module[slot];
    if (mod.qloc == AVENUE_NO_ELEMENT)
        mod.qloc = m->module_queue.append(module_key(address, slot));
    slot_channels_offline(m, address, slot);
}

BOOL get_next_chassis(WORD port_idx, WORD *address) {
    AVENUE_MODEL *m = model_of(port_idx);
    if (!m || m->chassis_queue.head == AVENUE_NO_ELEMENT)
        return FALSE;
    MEMIDX e = m->chassis_queue.head;
    m->chassis_queue.to_tail(e);
    *address = static_cast<WORD>(m->chassis_queue.key[e] >> 16);
    return TRUE;
}

BOOL get_next_module(WORD port_idx, WORD *address, BYTE *slot) {
    AVENUE_MODEL *m = model_of(port_idx);
    if (!m || m->module_queue.head == AVENUE_NO_ELEMENT)
        return FALSE;
    MEMIDX e = m->module_queue.head;
    m->module_queue.to_tail(e);
    *address = static_cast<WORD>(m->module_queue.key[e] >> 16);
    *slot = static_cast<BYTE>(m->module_queue.key[e] >> 8);
    return TRUE;
}

BOOL get_next_channel(WORD port_idx, SDVIDX *statdev_index) {
    AVENUE_MODEL *m = model_of(port_idx);
    if (!m || !m->chassis || m->channel_queue.head == AVENUE_NO_ELEMENT)
        return FALSE;
    MEMIDX e = m->channel_queue.head;
    m->channel_queue.to_tail(e);
    DWORD k = m->channel_queue.key[e];
    AVNUSELECT at{static_cast<WORD>(k >> 16), static_cast<BYTE>(k >> 8), static_cast<BYTE>(k)};
    CHANNEL *ch = channel_of(port_idx, at);
    if (!ch) {
        report_error(ERR_FATAL, "Avenue channel queue names no chassis ");
        *statdev_index = 0xFFFF;
        return FALSE;
    }
    *statdev_index = ch->statdev_index;
    return *statdev_index != 0xFFFF && *statdev_index != NULL_SDVIDX;
}

void requeue_channel(WORD port_idx, AVNUSELECT at) {
    CHANNEL *ch = channel_of(port_idx, at);
    if (ch && ch->qloc != AVENUE_NO_ELEMENT)
        model_of(port_idx)->channel_queue.to_head(ch->qloc);
}

namespace {
// Stores a value; reported when it was known and differs (or, with always, whenever it differs).
SDVIDX value_change(WORD port_idx, AVNUSELECT at, WORD CHANNEL::*field, WORD code, bool known) {
    CHANNEL *ch = channel_of(port_idx, at);
    if (!ch)
        return NULL_SDVIDX;
    WORD was = ch->*field;
    ch->*field = code;
    bool report = was != code && (!known || was != AVENUE_NOT_SET);
    return report ? ch->statdev_index : NULL_SDVIDX;
}
} // namespace

SDVIDX avenue_tally_change(WORD port_idx, AVNUSELECT at, BOOL tallyA, WORD code) {
    return value_change(port_idx, at, tallyA ? &CHANNEL::tallyA_status : &CHANNEL::tallyB_status,
                        code, true);
}
SDVIDX avenue_tally_colour_change(WORD port_idx, AVNUSELECT at, BOOL tallyA, WORD code) {
    return value_change(port_idx, at, tallyA ? &CHANNEL::tallyA_colour : &CHANNEL::tallyB_colour,
                        code, true);
}
SDVIDX avenue_text_colour_change(WORD port_idx, AVNUSELECT at, WORD code) {
    return value_change(port_idx, at, &CHANNEL::text_colour, code, false);
}

// Texts compare whole: the copy holds every text a channel is sent; one longer than that is
// never the same as anything sent.
SDVIDX avenue_text_change(WORD port_idx, AVNUSELECT at, const char *text) {
    CHANNEL *ch = channel_of(port_idx, at);
    if (!ch || !text)
        return NULL_SDVIDX;
    size_t n = strnlen(text, AVENUE_TEXT_SIZE);
    bool same = n < AVENUE_TEXT_SIZE && strcmp(ch->text, text) == 0;
    if (n >= AVENUE_TEXT_SIZE)
        n = AVENUE_TEXT_SIZE - 1;
    memcpy(ch->text, text, n);
    ch->text[n] = '\0';
    return same ? NULL_SDVIDX : ch->statdev_index;
}

void avenue_channel_forget(WORD port_idx, AVNUSELECT at) {
    if (CHANNEL *ch = channel_of(port_idx, at))
        channel_forget(*ch);
}

void avenue_device_debug_set(WORD, AVNUSELECT at, BYTE bits) {
    debug_bits(at, bits, 0);
}
void avenue_device_debug_clr(WORD, AVNUSELECT at, BYTE bits) {
    debug_bits(at, 0, bits);
}

template struct AVENUE_QUEUE<MAX_CHASSIS>;
template struct AVENUE_QUEUE<MAX_CHASSIS * MAX_MODULE_PER_CHASSIS>;
template struct AVENUE_QUEUE<MAX_CHASSIS * MAX_MODULE_PER_CHASSIS * MAX_CHANNEL_PER_MODULE>;
