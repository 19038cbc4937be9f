// The configuration record store: owns the store locks, the start-up events, the load of the
// record files at start (key indexes, slot pools, dispatch), the replay of a folder's file and
// the reads by key and by slot. Reads use a stream of their own, so a file that fast save
// keeps open in the buffer task is never closed by another thread.
#include "cfg/cfgstore.h"

#include <errno.h>

#include <algorithm>
#include <bitset>
#include <cstring>

// The key index header spells the key size the same way as the record files; keep theirs.
#include "hashtbl/hashcfg.h"

#include "cfg/cfgbuf.h"
#include "cfg/cfgconvert.h"
#include "cfg/cfgmaint.h"
#include "cfg/cfgsave.h"
#include "cfg/recrun.h"
#include "cfg/vocab.h"
#include "core/folders.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "port/win32.h"
#include "util/parse.h"
#include "util/snprintf.h"

RW_SEMAPHORE cfg_rws;
RW_SEMAPHORE cfg_hash_rws;
HANDLE cfg_setup_wait_ctrl[2];
DWORD cfg_setup_thid;
std::atomic<BOOL> cfg_file_startup{TRUE};
BOOL cfg_initializing = FALSE;
const char sub_dir_prefix_name[] = "cfg_";
const char sub_delete_file_msg[] = "FFFFFFFF";

namespace {

constexpr DWORD LOAD_PAUSE_MS = 250;
constexpr WORD LOAD_PAUSE_EVERY = 50;

const char *code_of(WORD mtype) {
    return cfg_message_type[mtype].name + 2;
}

// The pause of the load, measured on the program's tick so a test clock can shorten it.
void load_pause() {
    DWORD start = read_timer_tick();
    for (;;) {
        DWORD gone = read_timer_tick() - start;
        if (gone >= LOAD_PAUSE_MS)
            return;
        exec_task_delay(0, std::min<DWORD>(LOAD_PAUSE_MS - gone, 10));
    }
}

WORD key_version(WORD mtype) {
    WORD v = cfg_file_ctrl[mtype].version;
    return v ? v : cfg_message_type[mtype].version;
}

// Types the walks visit: not skipped, with a key length; a key length over 128 is the table's
// own fault.
BOOL walk_visits(WORD mtype) {
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    WORD key = row.index_length[key_version(mtype) % NUM_CFG_VERSION];
    if (key > 128) {
        report_error(ERR_FATAL, "cfg key length");
        return FALSE;
    }
    return !row.skip && key != 0;
}

// Calls fn for every type of walk w.
template <class F> void walk(BYTE w, F fn) {
    for (WORD m = first_message_type[w]; m != CFG_WALK_END; m = cfg_walk_next(w, m))
        fn(m);
}

// Redis holds the configuration: allowed and a configuration named there.
BOOL redis_mirrors() {
    return cfgbuf_hooks.redis_allowed && cfgbuf_hooks.redis_allowed() && jb2file[0];
}

// Types whose files the load leaves to Redis; the identity types, the web accounts and the
// private records keep their files (they are mirrored into Redis as they are read).
BOOL redis_holds(WORD mtype) {
    if (!redis_mirrors())
        return FALSE;
    return mtype != MSGTYPE_AI && mtype != MSGTYPE_DI && mtype != MSGTYPE_IP &&
           mtype != MSGTYPE_NP && mtype != MSGTYPE_PI;
}

// Enters every key of a used slot into the type's key index with the slot's data.
void keys_enter(WORD mtype, const char *text, WORD length, CFG_HEADER_BUFFER *hb, WORD slot) {
    if (hb->info)
        hb->info->record_no = slot;
    else
        hb->record_no = slot;
    rws_lockw(&cfg_hash_rws);
    for (int k = 0; k < cfg_key_count(mtype); k++) {
        char key[CFG_MESSAGE_BUFFER];
        if (cfg_key_build(mtype, k, text, length, key, MSRC_FILE) == 0)
            continue;
        if (!hash_cfg_insert(cfg_message_type[mtype].ht, key, 0, hb->data, nullptr))
            report_error(ERR_WARNING, "cfg key not kept");
    }
    rws_unlockw(&cfg_hash_rws);
}

// A record read at start-up, mirrored into Redis under its first key.
void flash_record(WORD mtype, const char *text, WORD length) {
    length = std::min<WORD>(length, static_cast<WORD>(cfg_message_length(mtype)));
    char key[CFG_MESSAGE_BUFFER];
    WORD n = cfg_key_build(mtype, 0, text, length, key, MSRC_FILE);
    if (n)
        cfgbuf_hooks.flash_to_redis(mtype, key, n, text, length);
}

// Hands a loaded record (code written just in front of its text) to its handler now.
void loaded_record_run(WORD mtype, char *buffer, BOOL reload) {
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    CFG_CREATE_HANDLER fnc =
        cfgbuf_hooks.create_handler ? cfgbuf_hooks.create_handler(mtype) : nullptr;
    if (!fnc)
        return;
    message_type_count1[mtype]++;
    char *record = buffer + 3 - row.prefix_length;
    memcpy(record, code_of(mtype), row.prefix_length);
    WORD length = static_cast<WORD>(row.prefix_length + cfg_message_length(mtype));
    cfg_door_scope door("file", row.filename);
    cfg_initializing = TRUE;
    if (reload)
        cfgbuf_message_execute(record, length, MSRC_FILE, waq_message_default_priority);
    else
        cfgbuf_message_queue(record, length, MSRC_FILE, waq_message_default_priority);
    cfg_initializing = FALSE;
}

// The type's slot pool with count free elements: its own pool emptied (and grown) when it has
// one, so a reload or a remade file does not use up pool handles.
MEMHDL pool_fresh(WORD mtype, WORD count) {
    MEMHDL pool = cfg_message_type[mtype].atp_stack;
    if (pool == NULL_ARRAY_TYPE) {
        pool = array_type_create(count, 0, 0, nullptr);
        cfg_message_type[mtype].atp_stack = pool;
        return pool;
    }
    WORD allocated = array_allocated(pool);
    for (WORD n = 0; n < allocated; n++)
        if (array_item_used(pool, n))
            array_element_delete(pool, n);
    if (count > allocated)
        array_realloc(pool, count, 0, nullptr, nullptr);
    array_stack_sort(pool);
    return pool;
}

// Step 9 of a load: a bad or missing file made anew, empty, with block_size free slots.
BOOL file_remake(WORD mtype, BOOL bad, int bad_code) {
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    if (bad) {
        dbg_printf("\nfile <%s> bad errcode=%d ", row.filename, bad_code);
        report_error(ERR_WARNING, "File read/write error");
    }
    pool_fresh(mtype, row.block_size);
    if (!cfg_file_create(mtype)) {
        dbg_printf("\nfile <%s> create error (1)", row.filename);
        if (bad)
            dbg_printf("\nfile <%s> bad ", row.filename);
        else
            dbg_printf("\nfile <%s> not found ", row.filename);
        return FALSE;
    }
    return TRUE;
}

} // namespace

// ---- Helpers shared with storing and deleting ----

void cfg_folder_file_name(BYTE sub_index, WORD mtype, char *name, size_t size) {
    const char *file = cfg_message_type[mtype].filename;
    if (sub_index >= CFG_MAIN_FOLDER)
        MySnprintf(name, size, "%s", file);
    else
        MySnprintf(name, size, "%s%d/%s", sub_dir_prefix_name, sub_index, file);
}

int cfg_key_count(WORD mtype) {
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    return row.msg_name[0] ? (row.msg_name[1] ? 2 : 1) : 0;
}

BOOL cfg_has_key(WORD mtype) {
    return mtype < NUM_MSGTYPE &&
           cfg_message_type[mtype].index_length[key_version(mtype) % NUM_CFG_VERSION] != 0;
}

BOOL cfg_text_secret(WORD mtype) {
    return mtype == MSGTYPE_NP;
}

namespace {

// The key and its length as its rule builds it, 0 when there is no rule; the caller judges it.
WORD key_rule_run(WORD mtype, int k, const char *message, WORD length, char *key, WORD source) {
    memset(key, 0, CFG_MESSAGE_BUFFER);
    MSG_NAME_PARAM fn = cfg_message_type[mtype].msg_name[k & 1];
    if (!fn)
        return 0;
    // Key rules read fixed offsets: give them a zeroed copy, never the caller's short body.
    char body[CFG_MESSAGE_BUFFER] = {};
    memcpy(body, message, std::min<WORD>(length, MAX_CFGBUF_LENGTH));
    return fn(key, CFG_MESSAGE_BUFFER, body, source);
}

} // namespace

WORD cfg_key_build(WORD mtype, int k, const char *message, WORD length, char *key, WORD source) {
    if (!cfg_message_type[mtype].msg_name[k & 1]) {
        memset(key, 0, CFG_MESSAGE_BUFFER);
        return 0;
    }
    WORD n = key_rule_run(mtype, k, message, length, key, source);
    if (n == 0 || n >= CFG_NAME_SIZE) {
        report_error(ERR_WARNING, n ? "Record key too long" : "Record without key");
        memset(key, 0, CFG_MESSAGE_BUFFER);
        return 0;
    }
    return n;
}

WORD cfg_key_build_quiet(WORD mtype, int k, const char *message, WORD length, char *key,
                         WORD source) {
    WORD n = key_rule_run(mtype, k, message, length, key, source);
    if (n >= CFG_NAME_SIZE) {
        memset(key, 0, CFG_MESSAGE_BUFFER);
        return 0;
    }
    return n;
}

// ---- Start-up events ----

BOOL cfg_init() {
    rws_init(&cfg_rws, "cfg_rws", 123);
    rws_init(&cfg_hash_rws, "cfg_rws", 124);
    cfg_setup_wait_ctrl[0] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait1");
    cfg_setup_wait_ctrl[1] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait2");
    for (auto &c : cfg_file_ctrl)
        c.version = 0;
    // Handlers not yet built keep their records as the real ones will.
    ZEBM_standin_store_register(cfg_store_request);
    return TRUE;
}

void _cfg_setup_wait(const char *cfile, int line) {
    std_printf_raw("\nWaiting for xover/config done: %s-%d ...", extract_filename(cfile), line);
    WaitForSingleObject(cfg_setup_wait_ctrl[0], INFINITE);
    WaitForSingleObject(cfg_setup_wait_ctrl[1], INFINITE);
    dbg_printf("\nSwitchover/config done ");
}

void _cfg_setup_wait_ex(const char *cfile, int line, int user) {
    if (user < 0 || user > 1) {
        report_error(ERR_FATAL, "");
        return;
    }
    dbg_printf("\nWaiting for xover/config done: %s-%d ...", extract_filename(cfile), line);
    WaitForSingleObject(cfg_setup_wait_ctrl[user], INFINITE);
    dbg_printf("\nSwitchover/config done ");
}

void cfg_setup_wait_start(int user) {
    if (user < 0 || user > 1) {
        report_error(ERR_FATAL, "");
        return;
    }
    ResetEvent(cfg_setup_wait_ctrl[user]);
}

void cfg_setup_wait_end(int user) {
    if (user < 0 || user > 1) {
        report_error(ERR_FATAL, "");
        return;
    }
    SetEvent(cfg_setup_wait_ctrl[user]);
}

// ---- The load ----

void cfg_setup() {
    cfg_file_startup = TRUE;
    cfg_setup_thid = GetCurrentThreadId_raw();
    for (WORD m = 0; m < NUM_MSGTYPE; m++) {
        cfg_file_ctrl_close(m);
        cfg_file_ctrl[m].pos = 0;
        cfg_file_ctrl[m].used = 0;
        cfg_file_ctrl[m].unused = 0;
    }
    // Working versions; a file whose header cannot be read is made anew.
    walk(0, [](WORD m) {
        if (!walk_visits(m))
            return;
        const MESSAGE_TYPE &row = cfg_message_type[m];
        cfg_file_ctrl[m].version = row.version;
        CFG_FHDL fd = cfg_file_open(0, row.filename, "rb+");
        if (!fd)
            return;
        WORD version = 0;
        int got = cfg_file_version(m, fd, &version);
        cfg_file_close(0, fd);
        if (got != 0)
            cfg_file_create(m);
        else if (version != row.version)
            cfg_file_convert(m); // still of another version afterwards: kept aside below
    });
    // Unsound or old files are kept aside as "<name>.bad"; the load then makes them anew.
    walk(0, [](WORD m) {
        if (!walk_visits(m))
            return;
        const MESSAGE_TYPE &row = cfg_message_type[m];
        CFG_FHDL fd = cfg_file_open(0, row.filename, "rb+");
        if (!fd)
            return;
        // Slots appended after the header was last written are counted, not thrown away.
        cfg_file_recount(m, fd);
        int check = cfg_file_check2(m, fd);
        if (check == 0) {
            CFG_FILE hdr;
            if (cfg_file_header_read(fd, &hdr)) {
                cfg_file_ctrl[m].used = static_cast<WORD>(hdr.used);
                cfg_file_ctrl[m].unused = static_cast<WORD>(hdr.unused);
            }
            cfg_file_close(0, fd);
            return;
        }
        if (check == 1)
            dbg_printf("\nOld version file %s deleted: Please reload configuration ", row.filename);
        cfg_file_close(0, fd);
        if (!cfg_file_keep_bad(row.filename))
            dbg_printf("(error deleting file) ");
    });
    bool indexes = true;
    walk(0, [&](WORD m) {
        if (!indexes || !cfg_has_key(m))
            return;
        cfg_message_type[m].ht = hash_cfg_setup(cfg_message_type[m].cfg_file);
        if (cfg_message_type[m].ht == 0xFFFF)
            indexes = false;
    });
    if (!indexes) {
        report_error(ERR_SYSTEM, "cfg key index");
        return;
    }
    for (BYTE w = 0; w < 2; w++)
        walk(w, [](WORD m) {
            if (walk_visits(m))
                cfg_setup_one_file(m, TRUE, CFG_MAIN_FOLDER, CFG_MAIN_FOLDER, nullptr, 0xFFFF);
        });
    if (cfgbuf_hooks.web_account_init)
        cfgbuf_hooks.web_account_init();
    cfg_file_startup = FALSE;
}

// Replay of one used slot (first 0).
static void replay_slot(WORD mtype, char *buffer, CFG_HEADER_BUFFER *hb, BYTE sub_index2,
                        WORD *total_record, WORD user_idx) {
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    char *text = buffer + 3;
    WORD length = std::min<WORD>(hb->record->length, static_cast<WORD>(cfg_message_length(mtype)));
    if (sub_index2 < CFG_MAIN_FOLDER) {
        _cfgbuf_message_store(sub_index2, mtype, text, length, MSRC_HTTP, CFGMSG_STORE, __FILE__,
                              __LINE__);
        return;
    }
    if (mtype != MSGTYPE_NP) {
        rws_lockw(&cfg_hash_rws);
        for (int k = 0; k < cfg_key_count(mtype); k++) {
            char key[CFG_MESSAGE_BUFFER];
            if (cfg_key_build(mtype, k, text, length, key, MSRC_HTTP) == 0)
                continue;
            if (hash_cfg_find(row.ht, key, 0xFFFF, hb->data))
                continue;
            if (hb->info)
                hb->info->record_no = 0xFFFF;
            else
                hb->record_no = 0xFFFF;
            hash_cfg_insert(row.ht, key, 0, hb->data, nullptr);
        }
        rws_unlockw(&cfg_hash_rws);
        char *record = buffer + 3 - row.prefix_length;
        memcpy(record, code_of(mtype), row.prefix_length);
        cfgbuf_message_queue_1(record,
                               static_cast<WORD>(row.prefix_length + cfg_message_length(mtype)),
                               MSRC_HTTP, waq_message_default_priority);
        if (total_record)
            (*total_record)++;
    } else if (cfgbuf_hooks.web_update_user) {
        cfgbuf_hooks.web_update_user(user_idx, text, length);
    }
}

BOOL cfg_setup_one_file(WORD mtype, BOOL first, BYTE sub_index1, BYTE sub_index2,
                        WORD *total_record, WORD user_idx) {
    if (mtype >= NUM_MSGTYPE || !cfg_has_key(mtype))
        return FALSE;
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    if (cfg_file_ctrl[mtype].version == 0)
        cfg_file_ctrl[mtype].version = row.version;
    CFG_HEADER_BUFFER hb;
    if (!cfg_header_prepare(mtype, &hb))
        return FALSE;
    if (!first && !row.cfg_file && mtype != MSGTYPE_NP)
        return TRUE;
    char filename[64];
    cfg_folder_file_name(first ? CFG_MAIN_FOLDER : sub_index1, mtype, filename, sizeof filename);
    cfg_file_ctrl_close(mtype);
    cfg_error_code = CFGERR_OK;
    // Redis holds these types' records: their files give only the key index and the free slots,
    // so that a change Redis cannot take is written where it belongs.
    BOOL run = !redis_holds(mtype);
    if (!run && !first)
        return TRUE;

    BOOL bad = FALSE;
    int bad_code = 0;
    CFG_FHDL fd = cfg_file_open(0, filename, "rb+");
    if (!fd && !first)
        return TRUE;
    // A folder's file that a store left uneven is counted first, as the main files are at the
    // start: its slots past the header's counts are records like the others, and a torn last
    // slot is kept beside it. The web user file keeps its own count, at the start.
    if (fd && !first && mtype != MSGTYPE_NP)
        cfg_file_recount(mtype, fd, filename);
    CFG_FILE hdr{};
    if (fd && !(first ? cfg_file_check_load(mtype, fd) : cfg_file_check(mtype, fd))) {
        bad = TRUE, bad_code = 5;
        report_error(ERR_WARNING, filename);
    } else if (fd && !cfg_file_header_read(fd, &hdr)) {
        bad = TRUE, bad_code = 4;
        report_error(ERR_WARNING, filename);
    }
    if (fd && bad) {
        cfg_file_close(0, fd);
        fd = nullptr;
    }
    if (!fd) {
        if (!first) {
            dbg_printf("\nfile <%s> bad errcode=%d ", filename, bad_code);
            report_error(ERR_WARNING, "File read/write error");
            return TRUE;
        }
        return file_remake(mtype, bad, bad_code);
    }

    WORD total = static_cast<WORD>(hdr.used + hdr.unused);
    MEMHDL pool = NULL_ARRAY_TYPE;
    if (first) {
        pool = pool_fresh(mtype, total);
        for (WORD n = 0; n < total; n++)
            array_element_assign(pool);
    }
    WORD used = 0, unused = 0;
    BOOL mirror = first && redis_mirrors();
    // Damaged slots are rewritten free only once the whole file has been read and is kept: a
    // file set aside stays as it was found.
    std::bitset<0x10000> damaged;
    for (WORD n = 0; n < total; n++) {
        char buffer[CFG_MESSAGE_BUFFER] = {};
        cfg_slot slot = cfg_record_read(mtype, fd, n, &hb, buffer + 3, MAX_CFGBUF_LENGTH);
        if (slot == cfg_slot::io_error)
            break;
        if (slot == cfg_slot::crc_error) {
            if (first) {
                report_error(ERR_SYSTEM, "file record crc error");
                dbg_printf("\ncrc error in %s", filename);
                damaged.set(n);
                if (!array_element_delete(pool, n))
                    report_error(ERR_FATAL, "");
            }
            unused++;
        } else if (slot == cfg_slot::free) {
            if (first)
                array_element_delete(pool, n);
            unused++;
        } else if (first) {
            keys_enter(mtype, buffer + 3, hb.record->length, &hb, n);
            if (run && mirror)
                flash_record(mtype, buffer + 3, hb.record->length);
            if (run)
                loaded_record_run(mtype, buffer, FALSE);
            used++;
        } else {
            replay_slot(mtype, buffer, &hb, sub_index2, total_record, user_idx);
            used++;
        }
        if (first && n % LOAD_PAUSE_EVERY == 0)
            load_pause();
    }
    if (!first) {
        cfg_file_close(0, fd);
        return TRUE;
    }
    array_stack_sort(pool);
    if (used + unused != total)
        report_error(ERR_SYSTEM, "used/unused error");
    for (WORD n = 0; n < total && cfg_error_code != CFGERR_FILE; n++)
        if (damaged.test(n))
            cfg_record_free_write(mtype, fd, n, CFG_FILL_CRC_ERROR);
    if (cfg_error_code == CFGERR_FILE) {
        bad = TRUE, bad_code = 3;
        report_error(ERR_WARNING, filename);
    } else if (!cfg_file_header_write(fd, static_cast<int16_t>(used), static_cast<int16_t>(unused),
                                      mtype)) {
        bad = TRUE, bad_code = 1;
    }
    cfg_file_close(0, fd);
    if (bad)
        return file_remake(mtype, TRUE, bad_code);
    return TRUE;
}

BOOL cfg_resetup() {
    if (GetCurrentThreadId_raw() != cfg_setup_thid) {
        report_error(ERR_FATAL, "cfg_resetup thread");
        return TRUE;
    }
    cfg_file_startup = TRUE;
    rws_lockw(&cfg_rws);
    walk(0, [](WORD m) {
        CFG_HEADER_BUFFER hb;
        if (!cfg_has_key(m) || !cfg_header_prepare(m, &hb))
            return;
        const MESSAGE_TYPE &row = cfg_message_type[m];
        cfg_file_ctrl_close(m);
        CFG_FHDL fd = cfg_file_open(0, row.filename, "rb+");
        if (!fd)
            return;
        CFG_FILE hdr;
        if (!cfg_file_check(m, fd) || !cfg_file_header_read(fd, &hdr)) {
            report_error(ERR_WARNING, row.filename);
            cfg_file_close(0, fd);
            return;
        }
        dbg_printf("\nfile %s records used %d unused %d ", row.filename, hdr.used, hdr.unused);
        WORD total = static_cast<WORD>(hdr.used + hdr.unused);
        for (WORD n = 0; n < total; n++) {
            char buffer[CFG_MESSAGE_BUFFER] = {};
            cfg_slot slot = cfg_record_read(m, fd, n, &hb, buffer + 3, MAX_CFGBUF_LENGTH);
            if (slot == cfg_slot::io_error)
                break;
            if (slot == cfg_slot::crc_error)
                report_error(ERR_SYSTEM, "file record crc error");
            if (slot != cfg_slot::used)
                continue;
            keys_enter(m, buffer + 3, hb.record->length, &hb, n);
            loaded_record_run(m, buffer, TRUE);
        }
        cfg_file_close(0, fd);
    });
    if (cfgbuf_hooks.web_account_init)
        cfgbuf_hooks.web_account_init();
    cfg_file_startup = FALSE;
    rws_unlockw(&cfg_rws);
    return TRUE;
}

// ---- Reads ----

// The checks common to both reads; FALSE when the type cannot be read.
static BOOL read_prepare(WORD mtype, WORD buffer_length, CFG_HEADER_BUFFER *hb) {
    if (mtype >= NUM_MSGTYPE)
        return FALSE;
    message_type_count2[mtype]++;
    if (buffer_length < cfg_message_length(mtype)) {
        report_error(ERR_FATAL, "cfg read buffer too short");
        return FALSE;
    }
    if (!cfg_has_key(mtype))
        return FALSE;
    cfg_error_code = CFGERR_OK;
    return cfg_header_prepare(mtype, hb);
}

// The reader's own stream of the type's main file; fast save's open file stays untouched.
static CFG_FHDL read_open(WORD mtype) {
    const char *filename = cfg_message_type[mtype].filename;
    CFG_FHDL fd = cfg_file_open(0, filename, "rb");
    if (!fd) {
        char text[81];
        MySnprintf(text, sizeof text, "File open error %s", filename);
        cfg_error_code = CFGERR_FILE;
        report_error(ERR_WARNING, strerror(errno));
        cfg_report_error(ERR_SYSTEM, text);
    }
    return fd;
}

WORD cfg_read(WORD mtype, const char *index_buffer, char *message, WORD message_buffer_length) {
    CFG_HEADER_BUFFER hb;
    if (!read_prepare(mtype, message_buffer_length, &hb))
        return FALSE;
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    rws_lockw(&cfg_rws);
    rws_lockw(&cfg_hash_rws);
    BOOL found = FALSE;
    for (int k = 0; k < std::max(cfg_key_count(mtype), 1) && !found; k++)
        found = hash_cfg_find(row.ht, index_buffer, 0xFFFF, hb.data);
    rws_unlockw(&cfg_hash_rws);
    WORD slot = hb.info ? hb.info->record_no : hb.record_no;
    BOOL result = FALSE;
    if (found && slot != 0xFFFF && !(hb.info && hb.info->display == 0xFFFF)) {
        if (CFG_FHDL fd = read_open(mtype)) {
            result = cfg_record_read(mtype, fd, slot, &hb, message, message_buffer_length) ==
                     cfg_slot::used;
            cfg_file_close(0, fd);
        }
    }
    rws_unlockw(&cfg_rws);
    return result;
}

BOOL cfg_read2(WORD mtype, WORD record_no, char *message, WORD message_buffer_length,
               WORD *message_length) {
    CFG_HEADER_BUFFER hb;
    if (!read_prepare(mtype, message_buffer_length, &hb))
        return FALSE;
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    rws_lockw(&cfg_rws);
    BOOL result = FALSE;
    if (CFG_FHDL fd = read_open(mtype)) {
        char text[MAX_CFGBUF_LENGTH];
        cfg_slot slot = cfg_record_read(mtype, fd, record_no, &hb, text, sizeof text);
        if (slot == cfg_slot::crc_error) {
            report_error(ERR_WARNING, row.filename);
            report_error(ERR_WARNING, "CRC Error");
        }
        if (slot == cfg_slot::used || slot == cfg_slot::free) {
            WORD prefix = std::min<WORD>(row.prefix_length, message_buffer_length);
            memcpy(message, code_of(mtype), prefix);
            size_t fit = std::min<size_t>(message_buffer_length - prefix,
                                          static_cast<size_t>(cfg_message_length(mtype)));
            memcpy(message + prefix, text, fit);
            if (message_length)
                *message_length = static_cast<WORD>(row.prefix_length + hb.record->length);
            result = TRUE;
        }
        cfg_file_close(0, fd);
    }
    rws_unlockw(&cfg_rws);
    return result;
}

// ---- Direct execution and locking ----

BOOL cfgsave_message_execute(WORD mtype, const char *message, WORD message_length,
                             WORD message_source) {
    if (mtype >= NUM_MSGTYPE || !cfgbuf_hooks.create_handler || !cfgbuf_hooks.create_handler(mtype))
        return FALSE;
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    char record[CFG_MESSAGE_BUFFER] = {};
    WORD length = std::min<WORD>(message_length, MAX_CFGBUF_LENGTH);
    memcpy(record, code_of(mtype), row.prefix_length);
    memcpy(record + row.prefix_length, message, length);
    cfgbuf_message_execute(record, static_cast<WORD>(length + row.prefix_length), message_source,
                           waq_message_default_priority);
    return TRUE;
}

BOOL cfgsave_message_remove_execute(WORD mtype, const char *name, WORD message_source) {
    if (mtype >= NUM_MSGTYPE || !cfgbuf_hooks.remove_handler)
        return FALSE;
    CFG_REMOVE_HANDLER rem = cfgbuf_hooks.remove_handler(mtype);
    if (!rem)
        return FALSE;
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    char record[CFG_MESSAGE_BUFFER] = {};
    memcpy(record, code_of(mtype), row.prefix_length);
    rem(name, record + row.prefix_length,
        static_cast<WORD>(CFG_MESSAGE_BUFFER - row.prefix_length));
    WORD body = static_cast<WORD>(std::min(cfg_message_length(mtype), int(MAX_CFGBUF_LENGTH)));
    cfgbuf_message_execute(record, static_cast<WORD>(row.prefix_length + body), message_source,
                           waq_message_default_priority);
    return TRUE;
}

void cfg_lock() {
    rws_lockw(&cfg_rws);
    rws_lockw(&cfg_hash_rws);
}

void cfg_unlock() {
    rws_unlockw(&cfg_hash_rws);
    rws_unlockw(&cfg_rws);
}
