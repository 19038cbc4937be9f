// The record permission database and its save queue: up to 256 bitmaps, named by user index,
// record type name, record type and kind, each in a work block of the permission files' pool.
// Bitmaps whose files are written give their blocks back when the pool runs low; rws_rpf
// guards the bitmaps, their names and the queue.
#include "web/api/wapi_rpdb.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "cfg/recrun.h"
#include "cfg/rectype.h"
#include "cfg/vocab.h"
#include "core/folders.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "hashtbl/hobject.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/atoms.h"
#include "memory/object.h"
#include "net/queues.h"
#include "port/locklevel.h"
#include "router/rdef.h"
#include "router/router.h"
#include "router/routerio.h"
#include "util/snprintf.h"
#include "web/api/wapi.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_pr.h"
#include "web/api/wapi_rpf.h"
#include "web/websocket.h"

namespace {

constexpr int DEBUG_WAPI = 0x59;
constexpr WORD RP_NAME_SIZE = 64;

// One bitmap: value bits from the start of its block, mask bits after them.
struct WAPI_RP_BITMAP {
    BYTE *bitmap; // the work block, null until first allocated
    BYTE *value;
    BYTE *mask;
    WORD start_index;
    WORD index_count;
    WORD bitmap_bytes_allocated;
    // Eviction: a bitmap may give its block back only when every change is in its file.
    DWORD changes;       // changes made since it was loaded
    DWORD written;       // changes the last finished file write held
    WORD writes_pending; // write jobs queued and not yet run
    DWORD used;          // when it was last used, for choosing the one to evict
};

// One queued save.
struct RPF_TASK_MESSAGE {
    BYTE web_socket_ctrl_index;
    BOOL admin;
    BOOL permission;
    WORD user_index;
    WORD message_type;
    WORD record_index;
    char record_type[WAPI_RECORD_TYPE_NAME_MAX + 1];
};

// A bitmap by its keys, for the file writes after a save.
struct RP_KEY {
    WORD user_index;
    WORD mtype;
    BOOL admin;
    char record_type[WAPI_RECORD_TYPE_NAME_MAX + 1];
};

RW_SEMAPHORE rws_rpf;
OBTHDL wapi_rp_list = NULL_OBTHDL;
WAPI_RP_BITMAP wapi_rp_bitmap_ctrl[WAPI_RP_MAX];
RPF_TASK_MESSAGE wapi_rpm_queue[WAPI_RPM_QUEUE_LENGTH];
WORD rpm_head, rpm_count;
DWORD use_clock;
WORD bitmaps_held;
WORD job_handler = 0xFFFF;
std::once_flag made;

struct Hold {
    Hold() { rws_lockw(&rws_rpf); }
    ~Hold() { rws_unlockw(&rws_rpf); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;
};

WORD half_bytes(DWORD count) {
    return static_cast<WORD>((count + 7) / 8);
}

WORD block_bytes(DWORD count) {
    return static_cast<WORD>((count / 64 + 1) * 16);
}

void rp_name(char *name, WORD user_index, const char *record_type_name, WORD mtype, BOOL admin) {
    MySnprintf(name, RP_NAME_SIZE, "%d:%s:%d:%d", user_index, record_type_name, mtype,
               admin ? 1 : 0);
}

bool valid_db(WORD db) {
    return db < WAPI_RP_MAX && object_valid(wapi_rp_list, db);
}

WORD find(WORD user_index, const char *record_type_name, WORD mtype, BOOL admin) {
    if (!wapi_record_type_name_valid(record_type_name))
        return WAPI_RP_NONE;
    char name[RP_NAME_SIZE];
    rp_name(name, user_index, record_type_name, mtype, admin);
    if (debug_flag[DEBUG_WAPI])
        dbg_printf("\nLocating persmission database %s ", name);
    OBJIDX db = object_find(wapi_rp_list, name);
    if (db == NULL_OBJIDX || db >= WAPI_RP_MAX) {
        if (debug_flag[DEBUG_WAPI])
            dbg_printf("\nWAPI:Record prm database %s not found ", name);
        return WAPI_RP_NONE;
    }
    wapi_rp_bitmap_ctrl[db].used = ++use_clock;
    return db;
}

void forget(WORD db) {
    WAPI_RP_BITMAP &c = wapi_rp_bitmap_ctrl[db];
    if (c.bitmap) {
        wapi_rpf_wksp_free(c.bitmap);
        bitmaps_held--;
    }
    c = WAPI_RP_BITMAP{};
    object_delete_by_index(wapi_rp_list, db);
}

// Gives back the block of the least recently used bitmap whose file holds all of it; keep is
// not chosen. FALSE when there is none.
bool evict_one(WORD keep) {
    WORD best = WAPI_RP_NONE;
    for (WORD db = 0; db < WAPI_RP_MAX; db++) {
        const WAPI_RP_BITMAP &c = wapi_rp_bitmap_ctrl[db];
        if (db == keep || !c.bitmap || c.writes_pending || c.changes != c.written)
            continue;
        if (best == WAPI_RP_NONE || c.used < wapi_rp_bitmap_ctrl[best].used)
            best = db;
    }
    if (best == WAPI_RP_NONE)
        return false;
    if (debug_flag[DEBUG_WAPI])
        dbg_printf("\nWAPI: permission bitmap %d evicted ", best);
    forget(best);
    return true;
}

// A block for a bitmap; bitmaps hold at most WAPI_RPF_BITMAP_BLOCKS of the pool.
BYTE *bitmap_block(WORD keep) {
    if (bitmaps_held >= WAPI_RPF_BITMAP_BLOCKS && !evict_one(keep)) {
        report_error(ERR_WARNING, "Permission database full: no bitmap written to file to free");
        return nullptr;
    }
    BYTE *block = wapi_rpf_wksp_alloc(WAPI_RPF_BLOCK_SIZE);
    if (block)
        bitmaps_held++;
    else
        report_error(ERR_WARNING, "Permission database full: no work block free");
    return block;
}

// The bitmap of that name, made when missing; WAPI_RP_NONE (reported) when there is no room.
WORD find_or_create(WORD user_index, const char *record_type_name, WORD mtype, BOOL admin,
                    bool *made_new) {
    char name[RP_NAME_SIZE];
    rp_name(name, user_index, record_type_name, mtype, admin);
    WORD fresh = 0;
    OBJIDX db = object_create_ext(wapi_rp_list, name, &fresh);
    if (db == NULL_OBJIDX && evict_one(WAPI_RP_NONE))
        db = object_create_ext(wapi_rp_list, name, &fresh);
    if (db == NULL_OBJIDX || db >= WAPI_RP_MAX) {
        if (db != NULL_OBJIDX)
            object_delete_by_index(wapi_rp_list, db);
        report_error(ERR_WARNING, "Permission database full");
        return WAPI_RP_NONE;
    }
    if (fresh)
        wapi_rp_bitmap_ctrl[db] = WAPI_RP_BITMAP{};
    wapi_rp_bitmap_ctrl[db].used = ++use_clock;
    *made_new = fresh != 0;
    return db;
}

bool bit(const BYTE *half, DWORD n) {
    return (half[n / 8] >> (n % 8)) & 1;
}

void set_bit(BYTE *half, DWORD n, bool on) {
    if (on)
        half[n / 8] = static_cast<BYTE>(half[n / 8] | (1 << (n % 8)));
    else
        half[n / 8] = static_cast<BYTE>(half[n / 8] & ~(1 << (n % 8)));
}

// Loads one file into a bitmap that is not in memory; under rws_rpf. FALSE when it could not
// be given room (reported); a missing or damaged file leaves an empty bitmap.
bool load_one(WORD user_index, const char *record_type_name, WORD mtype, BOOL admin,
              const char *path) {
    bool fresh = false;
    WORD db = find_or_create(user_index, record_type_name, mtype, admin, &fresh);
    if (db == WAPI_RP_NONE)
        return false;
    if (!fresh)
        return true;
    if (debug_flag[DEBUG_WAPI])
        dbg_printf("\nWAPI: Persmission load from file: %s user=%d ", path, user_index);
    if (!wapi_record_permission_database_bitmap_allocate(db, 0, 0)) {
        forget(db);
        return false;
    }
    WORD start = 0, count = 0;
    if (!wapi_record_permission_file_header_read(path, &start, &count)) {
        report_error(ERR_WARNING, "Permission file read error");
        return true;
    }
    if (count == 0)
        return true;
    if (!wapi_record_permission_database_bitmap_allocate(db, start, count))
        return true; // too large: reported, the bitmap stays empty
    WAPI_RP_BITMAP &c = wapi_rp_bitmap_ctrl[db];
    WORD got_start = 0, got_count = 0;
    if (wapi_record_permission_file_read(path, &got_start, &got_count, c.bitmap,
                                         c.bitmap_bytes_allocated) == 0) {
        report_error(ERR_WARNING, "Permission file read error");
        // The range stays as the header gave it, every record undefined.
        memset(c.bitmap, 0, c.bitmap_bytes_allocated);
    } else if (debug_flag[DEBUG_WAPI]) {
        dbg_printf("\nWAPI: Persmission load: file loaded start=%d count=%d ", got_start,
                   got_count);
    }
    return true;
}

void job_register() {
    if (job_handler == 0xFFFF)
        job_handler =
            cfgbuf_ringbuffer_handler_register(wapi_record_permission_file_write_execute3);
}

} // namespace

void wapi_rpf_init() {
    std::call_once(made, [] {
        rws_init(&rws_rpf, "rws_rpf", RLL_RWS_RPF);
        wapi_rpf_wksp_init();
        // The database index: names only, at most 256 of them.
        wapi_rp_list = object_type_create_ext(16, 0, WAPI_RP_MAX, RP_NAME_SIZE, TRUE);
        for (WAPI_RP_BITMAP &c : wapi_rp_bitmap_ctrl)
            c = WAPI_RP_BITMAP{};
        rpm_head = rpm_count = 0;
    });
}

BOOL wapi_record_type_name_valid(const char *name) {
    if (!name)
        return FALSE;
    size_t n = 0;
    for (; name[n]; n++) {
        unsigned char c = static_cast<unsigned char>(name[n]);
        if (n >= WAPI_RECORD_TYPE_NAME_MAX || !(isalnum(c) || c == '_' || c == '-'))
            return FALSE;
    }
    return n > 0;
}

// ---- Bitmaps ----

BOOL wapi_record_permission_database_bitmap_allocate(WORD db, WORD start_index, WORD count) {
    wapi_rpf_init();
    Hold hold;
    if (!valid_db(db))
        return FALSE;
    WAPI_RP_BITMAP &c = wapi_rp_bitmap_ctrl[db];
    if (!c.bitmap) {
        if (count > wapi_rpf_index_count_max()) {
            report_error(ERR_WARNING, "Permission bitmap too large, refused");
            return FALSE;
        }
        BYTE *block = bitmap_block(db);
        if (!block)
            return FALSE;
        c.bitmap = block;
        c.start_index = start_index;
        c.index_count = count;
        c.bitmap_bytes_allocated = block_bytes(count);
        c.value = c.bitmap;
        c.mask = c.bitmap + half_bytes(count);
        return TRUE;
    }
    if (count == 0)
        return TRUE; // nothing to widen to
    DWORD new_start = start_index, new_last = static_cast<DWORD>(start_index) + count - 1;
    DWORD old_start = c.start_index, old_count = c.index_count;
    if (old_count > 0) {
        new_start = std::min<DWORD>(new_start, old_start);
        new_last = std::max<DWORD>(new_last, old_start + old_count - 1);
    }
    DWORD new_count = new_last - new_start + 1;
    if (new_count > wapi_rpf_index_count_max()) {
        report_error(ERR_WARNING, "Permission bitmap too large, refused");
        return FALSE;
    }
    if (old_count == 0) {
        // (first non-zero): nothing to move.
        memset(c.bitmap, 0, WAPI_RPF_BLOCK_SIZE);
        c.start_index = static_cast<WORD>(new_start);
        c.index_count = static_cast<WORD>(new_count);
        c.bitmap_bytes_allocated = block_bytes(new_count);
        c.value = c.bitmap;
        c.mask = c.bitmap + half_bytes(new_count);
        return TRUE;
    }
    if (new_count == old_count)
        return TRUE;
    // (update): the old bits move to their places in the wider range, mask first (it moves
    // furthest), each from the highest position down, so none is overwritten before it moved.
    DWORD d = old_start - new_start;
    BYTE *old_mask = c.mask;
    BYTE *new_mask = c.bitmap + half_bytes(new_count);
    WORD old_bytes = c.bitmap_bytes_allocated;
    WORD new_bytes = block_bytes(new_count);
    if (new_bytes > old_bytes)
        memset(c.bitmap + old_bytes, 0, new_bytes - old_bytes);
    for (DWORD pass = 0; pass < 2; pass++) {
        BYTE *from = pass == 0 ? old_mask : c.value;
        BYTE *to = pass == 0 ? new_mask : c.value;
        for (DWORD i = old_count; i-- > 0;) {
            bool on = bit(from, i);
            if (on)
                set_bit(from, i, false);
            set_bit(to, i + d, on);
        }
        // Positions below d take no old bit: undefined.
        for (DWORD i = 0; i < d; i++)
            set_bit(to, i, false);
    }
    // Every byte past the two halves stays zero: the moves cleared the old places.
    c.start_index = static_cast<WORD>(new_start);
    c.index_count = static_cast<WORD>(new_count);
    c.mask = new_mask;
    c.bitmap_bytes_allocated = std::max(old_bytes, new_bytes);
    return TRUE;
}

void wapi_record_permission_database_bitmap_update(WORD db, WORD record_index, BOOL permission) {
    wapi_rpf_init();
    Hold hold;
    if (!valid_db(db) || !wapi_rp_bitmap_ctrl[db].bitmap) {
        report_error(ERR_FATAL, "permission bitmap without a block");
        return;
    }
    WAPI_RP_BITMAP &c = wapi_rp_bitmap_ctrl[db];
    if (record_index < c.start_index ||
        record_index >= static_cast<DWORD>(c.start_index) + c.index_count) {
        report_error(ERR_FATAL, "record outside its permission bitmap");
        return;
    }
    DWORD n = record_index - c.start_index;
    set_bit(c.mask, n, true);
    set_bit(c.value, n, permission != 0);
    c.changes++;
}

BOOL wapi_record_permssion_database_write_record(WORD user_index, const char *record_type_name,
                                                 WORD mtype, WORD record_index, BOOL admin,
                                                 BOOL permission) {
    wapi_rpf_init();
    if (!wapi_record_type_name_valid(record_type_name))
        return FALSE;
    Hold hold;
    bool fresh = false;
    WORD db = find_or_create(user_index, record_type_name, mtype, admin, &fresh);
    if (db == WAPI_RP_NONE)
        return FALSE;
    if (debug_flag[DEBUG_WAPI])
        dbg_printf("\nWAPI: write record to database: %d:%s:%d:%d ", user_index, record_type_name,
                   mtype, admin ? 1 : 0);
    if (!wapi_record_permission_database_bitmap_allocate(db, record_index, 1)) {
        if (fresh)
            forget(db);
        return FALSE;
    }
    wapi_record_permission_database_bitmap_update(db, record_index, permission);
    return TRUE;
}

WORD wapi_record_permission_database_count() {
    wapi_rpf_init();
    Hold hold;
    return object_count(wapi_rp_list);
}

// ---- Reading ----

WORD wapi_record_permission_database_handle(WORD user_index, const char *record_type_name,
                                            WORD mtype, BOOL admin) {
    wapi_rpf_init();
    Hold hold;
    return find(user_index, record_type_name, mtype, admin);
}

BOOL wapi_record_permission_database_status(WORD user_index, const char *record_type_name,
                                            WORD mtype, WORD record_index, BOOL admin,
                                            BYTE *permission) {
    wapi_rpf_init();
    if (permission)
        *permission = 0;
    Hold hold;
    WORD db = find(user_index, record_type_name, mtype, admin);
    if (db == WAPI_RP_NONE) {
        // Not in memory (never loaded, or given back to the pool): its file decides.
        char path[WAPI_RPF_PATH_MAX];
        if (!wapi_record_permission_file_path_and_name(path, sizeof path, user_index,
                                                       record_type_name, mtype, admin, FALSE, TRUE))
            return FALSE;
        if (!load_one(user_index, record_type_name, mtype, admin, path))
            return TRUE; // no room to read it: not permitted (reported), rather than open
        db = find(user_index, record_type_name, mtype, admin);
        if (db == WAPI_RP_NONE)
            return FALSE;
    }
    const WAPI_RP_BITMAP &c = wapi_rp_bitmap_ctrl[db];
    if (!c.bitmap || record_index < c.start_index ||
        record_index >= static_cast<DWORD>(c.start_index) + c.index_count)
        return FALSE;
    DWORD n = record_index - c.start_index;
    if (!bit(c.mask, n))
        return FALSE;
    if (permission)
        *permission = bit(c.value, n) ? 1 : 0;
    return TRUE;
}

namespace {

// The record type names under which the user may hold administrator bitmaps of the type: those
// in memory (a save not yet in its file among them), then those of its files.
std::set<std::string> administrator_names(WORD user_index, WORD mtype) {
    std::set<std::string> names;
    {
        Hold hold;
        char prefix[RP_NAME_SIZE];
        MySnprintf(prefix, sizeof prefix, "%d:", user_index);
        char suffix[RP_NAME_SIZE];
        MySnprintf(suffix, sizeof suffix, ":%d:1", mtype);
        for (WORD db = 0; db < WAPI_RP_MAX; db++) {
            char name[RP_NAME_SIZE] = {};
            if (!valid_db(db) || !object_name_get(wapi_rp_list, db, name, sizeof name))
                continue;
            size_t n = strnlen(name, sizeof name), p = strlen(prefix), q = strlen(suffix);
            if (n > p + q && strncmp(name, prefix, p) == 0 && strcmp(name + n - q, suffix) == 0)
                names.emplace(name + p, n - p - q);
        }
    }
    char folder[FOLDER_MAX];
    if (fileuser_permissions_path[0] && MySnprintf(folder, sizeof folder, "%s/User%02d",
                                                   fileuser_permissions_path, user_index) > 0) {
        if (DIR *d = opendir(folder)) {
            while (const dirent *e = readdir(d))
                if (wapi_record_type_name_valid(e->d_name))
                    names.emplace(e->d_name);
            closedir(d);
        }
    }
    return names;
}

bool user_and_type_valid(WORD user_index, WORD mtype) {
    return user_index != 0 && user_index < WAPI_MAX_USER && mtype < NUM_MSGTYPE;
}

} // namespace

BOOL wapi_record_permission_granted(WORD user_index, WORD mtype, WORD record_index) {
    wapi_rpf_init();
    if (!user_and_type_valid(user_index, mtype) || record_index == 0xFFFF)
        return FALSE;
    for (const std::string &name : administrator_names(user_index, mtype)) {
        BYTE permitted = 0;
        if (wapi_record_permission_database_status(user_index, name.c_str(), mtype, record_index,
                                                   TRUE, &permitted) &&
            permitted)
            return TRUE;
    }
    return FALSE;
}

BOOL wapi_record_permission_type_granted(WORD user_index, WORD mtype) {
    wapi_rpf_init();
    if (!user_and_type_valid(user_index, mtype))
        return FALSE;
    for (const std::string &name : administrator_names(user_index, mtype)) {
        Hold hold;
        WORD db = find(user_index, name.c_str(), mtype, TRUE);
        if (db == WAPI_RP_NONE) {
            // Not in memory: its file decides, read as a permission request reads it.
            char path[WAPI_RPF_PATH_MAX];
            if (!wapi_record_permission_file_path_and_name(
                    path, sizeof path, user_index, name.c_str(), mtype, TRUE, FALSE, TRUE) ||
                !load_one(user_index, name.c_str(), mtype, TRUE, path))
                continue;
            db = find(user_index, name.c_str(), mtype, TRUE);
            if (db == WAPI_RP_NONE)
                continue;
        }
        const WAPI_RP_BITMAP &c = wapi_rp_bitmap_ctrl[db];
        if (!c.bitmap)
            continue;
        for (DWORD n = 0; n < c.index_count; n++)
            if (bit(c.mask, n) && bit(c.value, n))
                return TRUE;
    }
    return FALSE;
}

void wapi_record_permission_user_remove(WORD user_index) {
    wapi_rpf_init();
    if (user_index == 0 || user_index >= WAPI_MAX_USER)
        return;
    {
        Hold hold;
        char prefix[RP_NAME_SIZE];
        MySnprintf(prefix, sizeof prefix, "%d:", user_index);
        for (WORD db = 0; db < WAPI_RP_MAX; db++) {
            char name[RP_NAME_SIZE] = {};
            if (valid_db(db) && object_name_get(wapi_rp_list, db, name, sizeof name) &&
                strncmp(name, prefix, strlen(prefix)) == 0)
                forget(db);
        }
        // The queue without that user's saves, in its order.
        WORD kept = 0;
        for (WORD i = 0; i < rpm_count; i++) {
            const RPF_TASK_MESSAGE &m = wapi_rpm_queue[(rpm_head + i) % WAPI_RPM_QUEUE_LENGTH];
            if (m.user_index != user_index)
                wapi_rpm_queue[(rpm_head + kept++) % WAPI_RPM_QUEUE_LENGTH] = m;
        }
        rpm_count = kept;
    }
    wapi_rpf_user_clear(user_index);
}

BOOL wapi_record_permission_database_status2(WORD user_index, WORD record_type_name_index,
                                             WORD mtype, WORD record_index, BOOL admin,
                                             BYTE *permission) {
    if (permission)
        *permission = 0;
    if (record_type_name_index == 0xFFFF)
        return FALSE;
    const char *name = name_retrieve2(0, record_type_name_index);
    char copy[WAPI_RECORD_TYPE_NAME_MAX + 1];
    if (!name || strlen(name) >= sizeof copy)
        return FALSE;
    memcpy(copy, name, strlen(name) + 1);
    return wapi_record_permission_database_status(user_index, copy, mtype, record_index, admin,
                                                  permission);
}

BOOL wapi_record_permission_database_scan(WORD db, WORD mtype, WORD *record_index, char *name,
                                          WORD size, BYTE *permission) {
    wapi_rpf_init();
    if (permission)
        *permission = 0;
    if (name && size)
        name[0] = 0;
    WORD found = WAPI_RP_NONE;
    BYTE permitted = 0;
    {
        Hold hold;
        if (!valid_db(db) || !wapi_rp_bitmap_ctrl[db].bitmap)
            return FALSE;
        const WAPI_RP_BITMAP &c = wapi_rp_bitmap_ctrl[db];
        DWORD from = 0;
        if (*record_index != WAPI_RP_NONE) {
            if (*record_index < c.start_index)
                from = 0;
            else
                from = static_cast<DWORD>(*record_index) - c.start_index + 1;
        }
        for (DWORD n = from; n < c.index_count; n++) {
            if (bit(c.mask, n)) {
                found = static_cast<WORD>(c.start_index + n);
                permitted = bit(c.value, n) ? 1 : 0;
                break;
            }
        }
    }
    if (found == WAPI_RP_NONE)
        return FALSE;
    *record_index = found;
    if (permission)
        *permission = permitted;
    // The key is read after the database is let go: the key index has a lock of its own.
    if (name && size > 1)
        wapi_record_permission_record_name(mtype, found, name, size);
    return TRUE;
}

WORD wapi_record_permission_record_name(WORD mtype, WORD record_index, char *name, WORD size) {
    if (!name || size < 2)
        return 0;
    name[0] = 0;
    // The key index stops the program for an entry it never had: asked only for one it has.
    if (mtype >= NUM_MSGTYPE || cfg_message_type[mtype].ht == 0xFFFF ||
        !hobject_valid(cfg_message_type[mtype].ht, record_index))
        return 0;
    cfgsave_get_record_name(mtype, record_index, name, static_cast<WORD>(size - 1), WAPI_RS);
    const void *rs = memchr(name, WAPI_RS, size);
    return rs ? static_cast<WORD>(static_cast<const char *>(rs) - name + 1) : 0;
}

WORD wapi_record_permission_database_usage(WORD db) {
    return static_cast<WORD>(wapi_record_permission_database_permission_count2(db, TRUE, FALSE) +
                             wapi_record_permission_database_permission_count2(db, FALSE, FALSE));
}

WORD wapi_record_permission_database_permission_count2(WORD db, BOOL set, BOOL undefined) {
    wapi_rpf_init();
    Hold hold;
    if (!valid_db(db) || !wapi_rp_bitmap_ctrl[db].bitmap)
        return 0;
    const WAPI_RP_BITMAP &c = wapi_rp_bitmap_ctrl[db];
    DWORD none = 0, yes = 0, no = 0;
    for (DWORD n = 0; n < c.index_count; n++) {
        if (!bit(c.mask, n))
            none++;
        else if (bit(c.value, n))
            yes++;
        else
            no++;
    }
    return static_cast<WORD>((undefined ? none : 0) + (set ? yes : no));
}

WORD wapi_record_permission_database_permission_count(WORD user_index, WORD record_type_name_index,
                                                      WORD mtype, BOOL set, BOOL undefined,
                                                      BOOL admin) {
    if (record_type_name_index == 0xFFFF)
        return 0;
    const char *name = name_retrieve2(0, record_type_name_index);
    char copy[WAPI_RECORD_TYPE_NAME_MAX + 1];
    if (!name || strlen(name) >= sizeof copy)
        return 0;
    memcpy(copy, name, strlen(name) + 1);
    WORD db = wapi_record_permission_database_handle(user_index, copy, mtype, admin);
    return db == WAPI_RP_NONE
               ? 0
               : wapi_record_permission_database_permission_count2(db, set, undefined);
}

WORD wapi_record_permssion_database_read_2(WORD db, WORD *start_index, WORD *index_count,
                                           BYTE *buffer, WORD size) {
    wapi_rpf_init();
    Hold hold;
    if (!valid_db(db) || !wapi_rp_bitmap_ctrl[db].bitmap)
        return 0;
    const WAPI_RP_BITMAP &c = wapi_rp_bitmap_ctrl[db];
    WORD half = half_bytes(c.index_count);
    if (static_cast<DWORD>(half) * 2 > size) {
        if (debug_flag[DEBUG_WAPI])
            dbg_printf("\nzero-length database ");
        return 0;
    }
    memcpy(buffer, c.value, half);
    memcpy(buffer + half, c.mask, half);
    *start_index = c.start_index;
    *index_count = c.index_count;
    return half;
}

WORD wapi_record_permssion_database_read(WORD user_index, const char *record_type_name, WORD mtype,
                                         BOOL admin, WORD *start_index, WORD *index_count,
                                         BYTE *buffer, WORD size) {
    WORD db = wapi_record_permission_database_handle(user_index, record_type_name, mtype, admin);
    return db == WAPI_RP_NONE
               ? 0
               : wapi_record_permssion_database_read_2(db, start_index, index_count, buffer, size);
}

// ---- Files ----

BOOL wapi_record_permission_database_load_from_file(const char *user, const char *record_type_name,
                                                    BOOL admin) {
    wapi_rpf_init();
    if (!wapi_record_type_name_valid(record_type_name)) {
        report_error(ERR_WARNING, "Permission load refused: bad record type name");
        return FALSE;
    }
    WORD user_index = wapi_user_index_retrieve(user);
    if (user_index == 0 || user_index >= WAPI_MAX_USER)
        return TRUE; // nothing to load
    BOOL all = TRUE;
    Hold hold;
    for (WORD mtype : wapi_message_type_list) {
        if (find(user_index, record_type_name, mtype, admin) != WAPI_RP_NONE)
            continue;
        char path[WAPI_RPF_PATH_MAX];
        if (!wapi_record_permission_file_path_and_name(path, sizeof path, user_index,
                                                       record_type_name, mtype, admin, FALSE, TRUE))
            continue;
        if (!load_one(user_index, record_type_name, mtype, admin, path))
            all = FALSE;
    }
    return all;
}

BOOL wapi_record_permission_file_write(const char *path, WORD user_index,
                                       const char *record_type_name, WORD mtype, BOOL admin) {
    wapi_rpf_init();
    size_t n = strnlen(path, WAPI_RPF_PATH_MAX);
    if (n >= WAPI_RPF_PATH_MAX) {
        report_error(ERR_WARNING, "Permission file path too long, not written");
        return FALSE;
    }
    WORD db;
    {
        Hold hold;
        db = find(user_index, record_type_name, mtype, admin);
        if (debug_flag[DEBUG_WAPI])
            dbg_printf("\nWAPI: rpm file write request (%s) user=%d ", path, user_index);
        if (db == WAPI_RP_NONE) {
            if (debug_flag[DEBUG_WAPI])
                dbg_printf("(rp object not found) ");
            return FALSE;
        }
        if (debug_flag[DEBUG_WAPI])
            dbg_printf("(rp object %d) ", db);
        // Held in memory until the job has run: the job names it by its index.
        wapi_rp_bitmap_ctrl[db].writes_pending++;
    }
    BYTE job[WAPI_RPF_PATH_MAX + 2];
    memcpy(job, path, n + 1);
    job[n + 1] = static_cast<BYTE>(db & 0xFF);
    job[n + 2] = static_cast<BYTE>(db >> 8);
    job_register();
    if (job_handler == 0xFFFF ||
        !cfgbuf_ringbuffer_entry_put(job_handler, job, static_cast<WORD>(n + 3))) {
        Hold hold;
        wapi_rp_bitmap_ctrl[db].writes_pending--;
        report_error(ERR_WARNING, "Permission file write not queued");
        return FALSE;
    }
    return TRUE;
}

void wapi_record_permission_file_write_execute3(const BYTE *ring, DWORD position, DWORD length) {
    wapi_rpf_init();
    char path[WAPI_RPF_PATH_MAX];
    size_t n = 0;
    for (; n < sizeof path; n++) {
        path[n] = static_cast<char>(ring[(position + n) % length]);
        if (!path[n])
            break;
    }
    if (n >= sizeof path) {
        report_error(ERR_WARNING, "Permission file write job without its path");
        return;
    }
    WORD db = static_cast<WORD>(ring[(position + n + 1) % length] |
                                ring[(position + n + 2) % length] << 8);
    if (db >= WAPI_RP_MAX) {
        report_error(ERR_WARNING, "Permission file write job for no bitmap");
        return;
    }
    // A copy of the bitmap taken under the lock; the file is written without it. The bitmap
    // stays in memory (pending) until the write has finished.
    BYTE copy[WAPI_RPF_BLOCK_SIZE / 8];
    WORD start = 0, count = 0;
    DWORD snapshot = 0;
    bool have = false;
    {
        Hold hold;
        const WAPI_RP_BITMAP &c = wapi_rp_bitmap_ctrl[db];
        WORD half = half_bytes(c.index_count);
        if (valid_db(db) && c.bitmap && static_cast<DWORD>(half) * 2 <= sizeof copy) {
            memcpy(copy, c.value, half);
            memcpy(copy + half, c.mask, half);
            start = c.start_index;
            count = c.index_count;
            snapshot = c.changes;
            have = true;
        }
    }
    BOOL ok = have && wapi_record_permission_file_write_execute2(path, start, count, copy);
    Hold hold;
    WAPI_RP_BITMAP &c = wapi_rp_bitmap_ctrl[db];
    if (c.writes_pending)
        c.writes_pending--;
    if (ok && static_cast<int32_t>(snapshot - c.written) > 0)
        c.written = snapshot;
}

// ---- Save queue ----

namespace {

// Router inputs and outputs are shown from the router model, a record stored for them or not. A
// permission of one that has no stored record stores its record as the router model holds it
// (its names as they are), so the permission has a record index that lasts, and a rename by the
// user permitted it finds it. name is router NUL input or output; 0xFFFF when the router model
// holds no such input or output or its record is refused.
WORD memory_record_index(WORD mtype, const char *name, WORD n) {
    if (mtype != MSGTYPE_DN && mtype != MSGTYPE_SN)
        return 0xFFFF;
    const char *z = static_cast<const char *>(memchr(name, 0, n));
    if (!z || z == name || z + 1 >= name + n || memchr(z + 1, 0, name + n - z - 1))
        return 0xFFFF;
    std::string router(name, z), io(z + 1, name + n);
    MEMIDX r = NULL_MEMIDX;
    if (!find_router_index(router.c_str(), &r))
        return 0xFFFF;
    MEMIDX e = mtype == MSGTYPE_DN ? find_router_output(r, io.c_str(), FALSE, FALSE)
                                   : find_router_input(r, io.c_str(), FALSE, FALSE);
    if (e == NULL_MEMIDX)
        return 0xFFFF;
    char record[CFG_MESSAGE_BUFFER + 1] = {};
    WORD length = mtype == MSGTYPE_DN ? build_router_output_report(e, record, CFG_MESSAGE_BUFFER)
                                      : build_router_input_report(e, record, CFG_MESSAGE_BUFFER);
    if (length <= 2)
        return 0xFFFF;
    ZEBM_CREATE fnc = nullptr;
    WORD prefix = 0;
    if (ZEBM_record_type(record, length, &prefix, &fnc) >= NUM_MSGTYPE || !fnc)
        return 0xFFFF;
    cfg_door_scope door("web", "a permission save");
    WORD whole = 0;
    CFG_OUTCOME outcome = cfg_record_run_buffer(record, length, MSRC_WEBSOCK, 255, &whole);
    if (outcome == CFG_OUTCOME::refused)
        return 0xFFFF;
    // The partner gets the stored record as any record a page saves, so that the permission
    // names a record it holds too, not only after the next full transfer.
    if (outcome != CFG_OUTCOME::kept)
        zebnet_cfg_update_request(record, whole ? whole : length, MSRC_WEBSOCK, fnc);
    char key[CFG_MESSAGE_BUFFER + 1] = {};
    memcpy(key, name, n);
    key[n + 1] = WAPI_RS;
    return cfgsave_record_index2(mtype, key);
}

} // namespace

BOOL wapi_record_permission_save_request(WORD slot, const char *user, const char *record_type_name,
                                         const char *record_code, const char *record_name,
                                         WORD record_name_length, BOOL admin, BOOL permission) {
    wapi_rpf_init();
    if (!wapi_record_type_name_valid(record_type_name)) {
        report_error(ERR_WARNING, "Permission save refused: bad record type name");
        return FALSE;
    }
    WORD user_index = wapi_user_index_retrieve(user);
    if (user_index == 0 || user_index >= WAPI_MAX_USER) {
        if (debug_flag[DEBUG_WAPI])
            dbg_printf("\nWAPI: PR message: unknown user %s ", user);
        return FALSE;
    }
    WORD mtype = cfgsave_mtype_get(record_code);
    if (mtype >= NUM_MSGTYPE) {
        if (debug_flag[DEBUG_WAPI])
            dbg_printf("\nWAPI: PR message: unknown message type %s ", record_code);
        return FALSE;
    }
    // The key as the store keeps it: the fields, NUL, the record separator, zeroes.
    char key[CFG_MESSAGE_BUFFER + 1] = {};
    WORD record_index = 0xFFFF;
    if (record_name_length + 2 <= CFG_MESSAGE_BUFFER) {
        memcpy(key, record_name, record_name_length);
        key[record_name_length] = 0;
        key[record_name_length + 1] = WAPI_RS;
        record_index = cfgsave_record_index2(mtype, key);
        // A type keyed by fixed places (a tally area by its unit, area and type) has no field
        // ends in its key: its key rule reads the name as it reads a record's first bytes.
        char built[CFG_MESSAGE_BUFFER + 1] = {};
        if (record_index == 0xFFFF &&
            cfg_key_build_quiet(mtype, 0, record_name, record_name_length, built, MSRC_WEBSOCK))
            record_index = cfgsave_record_index2(mtype, built);
        if (record_index == 0xFFFF && permission)
            record_index = memory_record_index(mtype, record_name, record_name_length);
    }
    if (record_index == 0xFFFF) {
        // The page named a record the store does not hold: said, as nothing is saved for it.
        char shown[CFG_MESSAGE_BUFFER * 4 + 1];
        char text[sizeof shown + 96];
        MySnprintf(text, sizeof text, "Web: permission of %s not saved: no %s record %s", user,
                   record_code,
                   log_outside_text(shown, sizeof shown, record_name,
                                    static_cast<size_t>(record_name_length)));
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    RPF_TASK_MESSAGE m{};
    m.web_socket_ctrl_index = static_cast<BYTE>(slot);
    m.admin = admin;
    m.permission = permission;
    m.user_index = user_index;
    m.message_type = mtype;
    m.record_index = record_index;
    memcpy(m.record_type, record_type_name, strlen(record_type_name) + 1);
    Hold hold;
    if (rpm_count >= WAPI_RPM_QUEUE_LENGTH) {
        report_error(ERR_WARNING, "Permission save queue full, save dropped");
        return FALSE;
    }
    wapi_rpm_queue[(rpm_head + rpm_count) % WAPI_RPM_QUEUE_LENGTH] = m;
    rpm_count++;
    return TRUE;
}

BOOL wapi_record_permission_save_execute() {
    wapi_rpf_init();
    {
        Hold hold;
        if (rpm_count == 0)
            return FALSE;
    }
    bool verbose = debug_flag[DEBUG_WAPI] && (debug_output_verbosity & 0x20);
    if (verbose)
        dbg_printf("\nRPSave: items found in queue");
    static RP_KEY changed[WAPI_RP_MAX];
    WORD changed_count = 0;
    for (;;) {
        // One group: the saves at the head that have the head's record type.
        RPF_TASK_MESSAGE group[64];
        BOOL applied[64] = {};
        WORD n = 0;
        {
            Hold hold;
            if (rpm_count == 0)
                break;
            WORD mtype = wapi_rpm_queue[rpm_head].message_type;
            while (rpm_count && n < 64 && wapi_rpm_queue[rpm_head].message_type == mtype) {
                const RPF_TASK_MESSAGE &m = group[n] = wapi_rpm_queue[rpm_head];
                rpm_head = static_cast<WORD>((rpm_head + 1) % WAPI_RPM_QUEUE_LENGTH);
                rpm_count--;
                if (verbose)
                    dbg_printf("\nRPSave: Message: socket=%d admin=%d permission=%d user_index=%d "
                               "message_type=%d record_index=%d record_type=%s ",
                               m.web_socket_ctrl_index, m.admin, m.permission, m.user_index,
                               m.message_type, m.record_index, m.record_type);
                // A bitmap not in memory is loaded first, so its file's other records stay.
                if (find(m.user_index, m.record_type, m.message_type, m.admin) == WAPI_RP_NONE) {
                    char path[WAPI_RPF_PATH_MAX];
                    if (wapi_record_permission_file_path_and_name(path, sizeof path, m.user_index,
                                                                  m.record_type, m.message_type,
                                                                  m.admin, FALSE, TRUE) &&
                        !load_one(m.user_index, m.record_type, m.message_type, m.admin, path)) {
                        n++;
                        continue; // no room: reported, not applied
                    }
                }
                applied[n] = wapi_record_permssion_database_write_record(
                    m.user_index, m.record_type, m.message_type, m.record_index, m.admin,
                    m.permission);
                if (applied[n]) {
                    bool known = false;
                    for (WORD i = 0; i < changed_count && !known; i++)
                        known = changed[i].user_index == m.user_index &&
                                changed[i].mtype == m.message_type && changed[i].admin == m.admin &&
                                strcmp(changed[i].record_type, m.record_type) == 0;
                    if (!known && changed_count < WAPI_RP_MAX) {
                        RP_KEY &k = changed[changed_count++];
                        k.user_index = m.user_index;
                        k.mtype = m.message_type;
                        k.admin = m.admin;
                        memcpy(k.record_type, m.record_type, sizeof k.record_type);
                    }
                }
                n++;
            }
        }
        // The connections hear of their saves once the database is let go.
        for (WORD i = 0; i < n; i++)
            if (applied[i])
                wapi_record_permission_client_update(group[i].web_socket_ctrl_index,
                                                     group[i].user_index, group[i].record_type,
                                                     group[i].message_type, group[i].record_index,
                                                     group[i].admin, group[i].permission, FALSE);
        Websocket_global_flush();
    }
    for (WORD i = 0; i < changed_count; i++) {
        const RP_KEY &k = changed[i];
        char path[WAPI_RPF_PATH_MAX];
        if (wapi_record_permission_file_path_and_name(path, sizeof path, k.user_index,
                                                      k.record_type, k.mtype, k.admin, TRUE, FALSE))
            wapi_record_permission_file_write(path, k.user_index, k.record_type, k.mtype, k.admin);
        else
            report_error(ERR_WARNING, "Permission file folder could not be made");
    }
    if (verbose)
        dbg_printf("\nRPSave: done ");
    return TRUE;
}
