// The M60 preset store: per port, 600 presets in 128 groups of up to 250 buses, loaded, cleared
// and taken by the bus master's items, saved whole to "<router>.M60" (group counts and 16-byte
// records, then a CRC-16) through a temporary file, loaded again when the port task starts, and
// shown line by line on the debug page.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "core/fileuser.h"
#include "core/settings.h"
#include "exec/report.h"
#include "log/logger.h"
#include "port/dos.h"
#include "port/files.h"
#include "readers/zeb/qrm60.h"
#include "router/router.h"
#include "util/crc.h"
#include "util/freelist.h"
#include "util/snprintf.h"

namespace {

constexpr WORD RECORD_BYTES = 16;

// Bit 7 set: not a group the store has.
BOOL group_ok(BYTE group) {
    if (group < QRM60_MAXGRP)
        return TRUE;
    report_error(ERR_WARNING, "QRM60: received group out of range ");
    return FALSE;
}

// A group's lookup covers buses 0-249; an item or file record can carry up to 16383.
BOOL bus_ok(WORD bus) {
    if (bus < QRM60_MAXBUS)
        return TRUE;
    char text[64];
    MySnprintf(text, sizeof text, "QRM60: received bus %u out of range ", bus);
    report_error(ERR_WARNING, text);
    return FALSE;
}

// Stores or replaces the preset of (group, bus) in a store already checked; FALSE when no
// preset could be had.
BOOL preset_put(QRM60_PORT *p, BYTE group, WORD bus, const WORD input_list[QRM60_MAXCHN]) {
    QRM60_GROUP &g = p->preset_list[group];
    WORD index = QRM60_MAXPST;
    WORD position = g.lookup[bus];
    if (position == QRM60_MAXBUS) {
        if (g.put >= QRM60_MAXBUS) {
            report_error(ERR_WARNING, "QRM60: Too many presets loaded");
        } else if (p->presettop > 0) {
            index = p->presetfreelist[--p->presettop];
            g.list[g.put] = index;
            g.lookup[bus] = g.put;
            g.put++;
        }
    } else if (position > QRM60_MAXBUS) {
        report_error(ERR_WARNING, "QRM60: bad preset list index found for a bus ");
    } else {
        index = g.list[position];
    }
    if (index >= QRM60_MAXPST) {
        report_error(ERR_WARNING, "QRM60: preset load failed ");
        return FALSE;
    }
    QRM60_PRESET &r = p->preset_pool[index];
    r.group = group;
    r.fill = 0;
    r.bus = bus;
    memcpy(r.input, input_list, sizeof r.input);
    return TRUE;
}

// The router's name for the preset file into name (21 bytes); FALSE, reported, when there is
// none or it would not stay one file in the system folder.
BOOL file_name_of(const QRM60_PORT *p, char *file, size_t size) {
    char name[21] = "";
    if (p->device_index == NULL_MEMIDX ||
        get_router_name(name, sizeof name, p->device_index) == 0) {
        report_error(ERR_SOFTWARE, "QRM60 router name not found");
        return FALSE;
    }
    if (!qrm60_file_name_usable(name)) {
        char text[80];
        MySnprintf(text, sizeof text, "QRM60: router name %s not usable as a preset file name",
                   name);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    MySnprintf(file, size, "%s.M60", name);
    return TRUE;
}

void put16(std::vector<BYTE> &out, WORD v) {
    out.push_back(static_cast<BYTE>(v & 0xFF));
    out.push_back(static_cast<BYTE>(v >> 8));
}
WORD get16(const BYTE *b) {
    return static_cast<WORD>(b[0] | (b[1] << 8));
}

// Writes bytes whole to path through path + ".tmp" and a rename; FALSE when any step fails.
BOOL file_replace(const char *path, const std::vector<BYTE> &bytes) {
    char temp[FILE_OPEN_PATH_LIMIT + 8];
    if (MySnprintf(temp, sizeof temp, "%s.tmp", path) <= 0)
        return FALSE;
    FILE *fp = fopen(temp, "wb");
    if (!fp)
        return FALSE;
    BOOL ok = fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    ok = fflush(fp) == 0 && ok;
    ok = fsync(fileno(fp)) == 0 && ok;
    ok = fclose(fp) == 0 && ok;
    if (ok)
        ok = rename(temp, path) == 0;
    if (!ok)
        remove(temp);
    return ok;
}

} // namespace

BOOL qrm60_file_name_usable(const char *name) {
    if (!name || !name[0] || strstr(name, "..") || strchr(name, '/'))
        return FALSE;
    for (const char *c = name; *c; c++)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
            return FALSE;
    return TRUE;
}

void qrm60_preset_init(QRM60_PORT *p) {
    free_list_reset(p->presetfreelist, p->presettop);
    memset(p->preset_pool, 0, sizeof p->preset_pool);
    for (QRM60_GROUP &g : p->preset_list) {
        for (WORD &l : g.list)
            l = QRM60_MAXPST;
        for (WORD &l : g.lookup)
            l = QRM60_MAXBUS;
        g.put = 0;
    }
}

void qrm60_preset_load(QRM60_PORT *p, BYTE group, WORD bus, const WORD input_list[QRM60_MAXCHN]) {
    if (debug_channel_now() == p->logical_port)
        dbg_printf("\nQRM60[0] PL: grp=%d bus=%d ip=%d,%d,%d,%d,%d,%d", group, bus, input_list[0],
                   input_list[1], input_list[2], input_list[3], input_list[4], input_list[5]);
    if (!group_ok(group) || !bus_ok(bus))
        return;
    preset_put(p, group, bus, input_list);
}

void qrm60_preset_clear(QRM60_PORT *p, BYTE group, WORD bus) {
    if (!group_ok(group) || !bus_ok(bus))
        return;
    QRM60_GROUP &g = p->preset_list[group];
    WORD position = g.lookup[bus];
    if (g.put == 0 || position >= QRM60_MAXBUS || position >= g.put)
        return;
    WORD index = g.list[position];
    if (index >= QRM60_MAXPST)
        return;
    g.lookup[bus] = QRM60_MAXBUS;
    if (p->presettop < QRM60_MAXPST)
        p->presetfreelist[p->presettop++] = index;
    // The later presets close the gap, keeping their load order.
    for (WORD j = static_cast<WORD>(position + 1); j < g.put; j++) {
        g.list[j - 1] = g.list[j];
        WORD moved = p->preset_pool[g.list[j]].bus;
        if (moved < QRM60_MAXBUS)
            g.lookup[moved] = static_cast<WORD>(j - 1);
    }
    g.list[g.put - 1] = QRM60_MAXPST;
    g.put--;
}

void qrm60_preset_clear_group(QRM60_PORT *p, BYTE group) {
    if (!group_ok(group))
        return;
    for (WORD bus = 0; bus < QRM60_MAXBUS; bus++)
        qrm60_preset_clear(p, group, bus);
}

void qrm60_preset_clear_all(QRM60_PORT *p) {
    for (WORD group = 0; group < QRM60_MAXGRP; group++)
        qrm60_preset_clear_group(p, static_cast<BYTE>(group));
}

void qrm60_preset_take(QRM60_PORT *p, BYTE group) {
    if (!group_ok(group))
        return;
    const QRM60_GROUP &g = p->preset_list[group];
    for (WORD position = 0; position < g.put; position++) {
        WORD index = g.list[position];
        if (index >= QRM60_MAXPST)
            continue;
        const QRM60_PRESET r = p->preset_pool[index];
        for (WORD c = 0; c < QRM60_MAXCHN; c++)
            if (r.input[c] < QRM60_MAXINP)
                qrm60_status_update(p, r.bus, r.input[c], static_cast<WORD>(c + 1));
    }
}

BOOL qrm60_preset_store(QRM60_PORT *p) {
    char file[32];
    if (!file_name_of(p, file, sizeof file))
        return FALSE;
    std::vector<BYTE> bytes;
    int presets = 0, groups = 0;
    for (const QRM60_GROUP &g : p->preset_list) {
        put16(bytes, g.put);
        groups += g.put > 0;
        for (WORD position = 0; position < g.put; position++) {
            const QRM60_PRESET &r = p->preset_pool[g.list[position] % QRM60_MAXPST];
            bytes.push_back(r.group);
            bytes.push_back(r.fill);
            put16(bytes, r.bus);
            for (WORD input : r.input)
                put16(bytes, input);
            presets++;
        }
    }
    put16(bytes, calculate_array_CRC2(bytes.data(), static_cast<int32_t>(bytes.size()), 0));
    char path[FILE_OPEN_PATH_LIMIT];
    fileuser_path_translate(path, sizeof path, file);
    if (!path[0] || !file_replace(path, bytes)) {
        char text[96];
        MySnprintf(text, sizeof text, "QRM60: preset file %s cannot be written", file);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    dbg_printf("\nQRM60: %d presets in %d groups saved to disk ", presets, groups);
    return TRUE;
}

BOOL qrm60_preset_retrieve(QRM60_PORT *p) {
    qrm60_preset_init(p);
    char file[32];
    if (!file_name_of(p, file, sizeof file))
        return FALSE;
    char path[FILE_OPEN_PATH_LIMIT];
    fileuser_path_translate(path, sizeof path, file);
    FILE *fp = path[0] ? fopen(path, "rb") : nullptr;
    if (!fp) {
        report_error(ERR_WARNING, "QRM60: Preset file not found");
        return FALSE;
    }
    // The largest file a store can write, and one byte more to see that it is larger.
    constexpr size_t LIMIT = 2 * QRM60_MAXGRP + RECORD_BYTES * QRM60_MAXPST + 2;
    std::vector<BYTE> bytes(LIMIT + 1);
    size_t size = fread(bytes.data(), 1, bytes.size(), fp);
    fclose(fp);
    // The counts and records are checked against the CRC where it stands, after the last
    // group: only a whole, untouched file is loaded, and into the store all at once.
    size_t at = 0;
    WORD crc = 0;
    int presets = 0, groups = 0;
    BOOL whole = TRUE;
    for (WORD group = 0; whole && group < QRM60_MAXGRP; group++) {
        if (at + 2 > size) {
            whole = FALSE;
            break;
        }
        WORD n = get16(&bytes[at]);
        crc = calculate_array_CRC2(&bytes[at], 2, crc);
        at += 2;
        if (n > QRM60_MAXBUS) {
            report_error(ERR_WARNING, "QRM60: invalid preset file record");
            continue;
        }
        if (at + static_cast<size_t>(n) * RECORD_BYTES > size) {
            whole = FALSE;
            break;
        }
        crc = calculate_array_CRC2(&bytes[at], n * RECORD_BYTES, crc);
        groups += n > 0;
        presets += n;
        at += static_cast<size_t>(n) * RECORD_BYTES;
    }
    if (!whole || at + 2 > size || get16(&bytes[at]) != crc || presets > QRM60_MAXPST) {
        report_error(ERR_WARNING, "QRM60: preset file crc error - presets no loaded");
        return FALSE;
    }
    at = 0;
    for (WORD group = 0; group < QRM60_MAXGRP; group++) {
        WORD n = get16(&bytes[at]);
        at += 2;
        if (n > QRM60_MAXBUS)
            continue;
        for (WORD i = 0; i < n; i++, at += RECORD_BYTES) {
            const BYTE *r = &bytes[at];
            WORD bus = get16(r + 2);
            WORD inputs[QRM60_MAXCHN];
            for (WORD c = 0; c < QRM60_MAXCHN; c++)
                inputs[c] = get16(r + 4 + 2 * c);
            if (!bus_ok(bus)) {
                presets--;
                continue;
            }
            preset_put(p, static_cast<BYTE>(group), bus, inputs);
        }
    }
    dbg_printf("\nQRM60: preset file OK - %d presets in %d groups loaded ", presets, groups);
    return TRUE;
}

void qrm60_files_delete() {
    for (const QRM60_PORT &p : qrm60_port_ctrl) {
        char name[21] = "";
        if (p.device_index == NULL_MEMIDX ||
            get_router_name(name, sizeof name, p.device_index) == 0 ||
            !qrm60_file_name_usable(name))
            continue;
        char file[32];
        MySnprintf(file, sizeof file, "%s.M60", name);
        dbg_printf("\nDeleting %s ", file);
        DeleteFile(file);
    }
}

void qrm60_dump_preset(char *dst, int dst_length, WORD port, WORD group, WORD index, WORD mode) {
    if (!dst || dst_length <= 0)
        return;
    dst[0] = 0;
    if (group >= QRM60_MAXGRP || port >= MAX_QRM60_PORT || mode > 2)
        return;
    const QRM60_PORT &p = qrm60_port_ctrl[port];
    if (__atomic_load_n(&p.main_task_no, __ATOMIC_ACQUIRE) == NULL_TASK)
        return;
    WORD limit = mode == 0 ? QRM60_MAXPST : QRM60_MAXBUS;
    if (index >= limit) {
        MySnprintf(dst, static_cast<size_t>(dst_length), "%*.*s", 80, 80, "");
        return;
    }
    const QRM60_GROUP &g = p.preset_list[group];
    auto preset = [&](WORD i) { return p.preset_pool[i % QRM60_MAXPST]; };
    if (mode == 0) {
        QRM60_PRESET r = preset(index);
        MySnprintf(dst, static_cast<size_t>(dst_length),
                   "Port %d pstidx %d Grp %d Bus %d Input %d,%d,%d,%d,%d,%d                ", port,
                   index, r.group, r.bus, r.input[0], r.input[1], r.input[2], r.input[3],
                   r.input[4], r.input[5]);
    } else if (mode == 1) {
        WORD i = g.list[index];
        if (i >= QRM60_MAXPST) {
            MySnprintf(
                dst, static_cast<size_t>(dst_length),
                "Port %d Group %d listidx %d                                                  ",
                port, group, index);
        } else {
            QRM60_PRESET r = preset(i);
            MySnprintf(dst, static_cast<size_t>(dst_length),
                       "Port %d Group %d listidx %d pstidx %d Grp %d Bus %d Input "
                       "%d,%d,%d,%d,%d,%d  ",
                       port, group, index, i, r.group, r.bus, r.input[0], r.input[1], r.input[2],
                       r.input[3], r.input[4], r.input[5]);
        }
    } else {
        WORD position = g.lookup[index];
        if (position >= QRM60_MAXBUS) {
            MySnprintf(dst, static_cast<size_t>(dst_length),
                       "Port %d Group %d Bus %d                                                   ",
                       port, group, index);
        } else if (g.list[position] >= QRM60_MAXPST) {
            MySnprintf(
                dst, static_cast<size_t>(dst_length),
                "Port %d Group %d Bus %d lstidx %d                                           ",
                port, group, index, position);
        } else {
            WORD i = g.list[position];
            QRM60_PRESET r = preset(i);
            MySnprintf(dst, static_cast<size_t>(dst_length),
                       "Port %d Group %d Bus %d lstidx %d pstidx %d Grp %d Bus %d Input "
                       "%d,%d,%d,%d,%d,%d       ",
                       port, group, index, position, i, r.group, r.bus, r.input[0], r.input[1],
                       r.input[2], r.input[3], r.input[4], r.input[5]);
        }
    }
}
