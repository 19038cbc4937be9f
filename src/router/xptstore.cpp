// Stored crosspoints of non-volatile routers. Each such router has one object file,
// "<router name>.XPT", whose objects are named "<output>:<n>" and hold the name of the n-th
// input selected on that output. The configuration buffer task writes one output per message;
// at start-up, once the configuration is loaded, the records are applied to the model before
// the tally engine starts. File access never happens under the model's lock.
#include "router/xptstore.h"

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "comm/devsetup.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/objfile.h"
#include "memory/pgmmem.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "util/snprintf.h"

namespace {

constexpr WORD XPT_BLOCK_SIZE = 16;
constexpr WORD XPT_OBJECT_SIZE = 82; // an input name and its terminator, zero-filled
constexpr WORD XPT_NAME_SIZE = 85;   // "<output>:<n>" and its terminator
constexpr WORD XPT_OUTPUT_NAME_MAX = 81;
constexpr int DEBUG_FLAG_STORE_DISABLE = 0x88; // "8 - xpt store disable"
constexpr int DEBUG_FLAG_NV_DEBUG = 0x89;      // "9 - non-volatile xpt debug"

using input_name = std::array<char, XPT_OBJECT_SIZE>;
using record_text = std::array<char, XPT_NAME_SIZE>;
using xpt_record = std::pair<record_text, input_name>; // record name, input name

// Serialises the file work of the store (configuration buffer task) and of the read-back
// ("DR" handlers, start-up), which empties the object type before it reads the file again.
// Never held together with the model's lock.
std::mutex xpt_file_lock;

bool tracing() {
    return debug_flag[DEBUG_FLAG_NV_DEBUG] && (debug_output_verbosity & 1);
}

// What the store needs of a router; store FALSE when it keeps no crosspoints.
struct store_of {
    BOOL store = FALSE;
    OBTHDL handle = NULL_OBTHDL;
    char name[ROUTER_NAME_SIZE + 1] = {};
};

// The caller holds the lock.
store_of router_store(MEMIDX router) {
    store_of s;
    const ROUTER *r = router_record(router);
    if (!r || !(r->flags & RF_STORE_XPT))
        return s;
    get_router_name(s.name, ROUTER_NAME_SIZE, router);
    s.name[ROUTER_NAME_SIZE] = 0;
    s.handle = r->storage_hdl;
    s.store = s.name[0] && s.handle != NULL_OBTHDL;
    return s;
}

// The name of record n of an output; FALSE (reported) when it does not fit the name field,
// so that no record is ever stored under a name cut short.
BOOL record_name(char (&buffer)[XPT_NAME_SIZE], const char *output_name, WORD n) {
    char name[XPT_NAME_SIZE + 16];
    int length =
        MySnprintf(name, sizeof name, "%.*s:%u", XPT_OUTPUT_NAME_MAX, output_name, unsigned{n});
    if (length >= XPT_NAME_SIZE) {
        dbg_printf("\ncrosspoint record <%s> not stored ", name);
        report_error(ERR_WARNING, "Crosspoint record name too long");
        return FALSE;
    }
    memcpy(buffer, name, static_cast<size_t>(length) + 1);
    return TRUE;
}

// Reads every record of the router's file into its object type, which is emptied first so
// that each record lands in the slot of its position. The records with a name come back in
// file order; damaged ones arrive empty from the reader and are left out.
std::vector<xpt_record> file_read(OBTHDL handle) {
    std::vector<xpt_record> records;
    object_type_clear(handle);
    FILE *fp = nullptr;
    OBJIDX index = NULL_OBJIDX;
    record_text name;
    input_name object;
    OBTHDL h = handle;
    for (DWORD guard = 0; guard <= 0xFFFF; guard++) {
        if (!object_type_retrieve(&h, nullptr, &fp, &index, name.data(), XPT_NAME_SIZE,
                                  object.data(), XPT_OBJECT_SIZE))
            break;
        if (name[0])
            records.emplace_back(name, object);
    }
    return records;
}

// The output name of a record "<output>:<n>": the text before the last ':' (an output name
// may hold ':' itself), without leading spaces; FALSE when the record has no number.
BOOL record_output(const char *record, char *output, WORD size) {
    const char *colon = strrchr(record, ':');
    if (!colon || !colon[1])
        return FALSE;
    for (const char *p = colon + 1; *p; p++)
        if (*p < '0' || *p > '9')
            return FALSE;
    while (*record == ' ')
        record++;
    size_t length = static_cast<size_t>(colon - record);
    if (colon < record || length == 0 || length >= size || length >= IO_NAME_SIZE)
        return FALSE;
    memcpy(output, record, length);
    output[length] = 0;
    return TRUE;
}

} // namespace

void router_xpt_store_init() {}

char *router_xpt_filename(const char *router_name, char *filename, WORD size) {
    if (filename && size)
        MySnprintf(filename, size, "%s.XPT", router_name ? router_name : "");
    return filename;
}

OBTHDL router_xpt_storage_handle(MEMIDX router, OBTHDL storage_hdl, BOOL set) {
    router_lock lock;
    ROUTER *r = router_record(router);
    if (!r)
        return NULL_OBTHDL;
    if (set)
        r->storage_hdl = storage_hdl;
    return r->storage_hdl;
}

void router_xpt_store_setup(MEMIDX router) {
    char name[ROUTER_NAME_SIZE + 1] = {};
    {
        router_lock lock;
        const ROUTER *r = router_record(router);
        if (!r || !(r->flags & RF_STORE_XPT))
            return;
        get_router_name(name, ROUTER_NAME_SIZE, router);
        name[ROUTER_NAME_SIZE] = 0;
    }
    if (!name[0])
        return;
    char filename[OBJECT_FILENAME_SIZE];
    router_xpt_filename(name, filename, sizeof filename);
    // The registry refuses a name that is not a plain file name ('/', "..", control
    // characters) with its own warning: such a router stores nothing.
    OBTHDL handle = NULL_OBTHDL;
    if (!object_type_file_register(&handle, filename, XPT_BLOCK_SIZE, XPT_OBJECT_SIZE,
                                   XPT_NAME_SIZE)) {
        dbg_printf("\nrouter %s keeps no crosspoints: no file name ", name);
        return;
    }
    router_xpt_storage_handle(router, handle, TRUE);
    if (tracing())
        dbg_printf("\nxpt store setup %s hdl=%d ", filename, handle);
}

void router_xpt_store_execute(WORD output) {
    if (debug_flag[DEBUG_FLAG_STORE_DISABLE])
        return;
    char output_name[IO_NAME_SIZE] = {};
    std::vector<input_name> inputs;
    OBTHDL handle;
    {
        // The selection is copied under the lock; the file is written after it.
        router_lock lock;
        ROUTER_OUTPUT *o = router_output_record(output);
        if (!o)
            return;
        store_of s = router_store(o->router);
        if (!s.store || !router_output_ident_name(output, output_name, sizeof output_name))
            return;
        handle = s.handle;
        o = router_output_record(output);
        MEMIDX position = router_status_start(o);
        MEMIDX input = NULL_MEMIDX;
        while (router_status(o, &input, &position)) {
            input_name name = {};
            if (router_input_ident_name(input, name.data(), XPT_OBJECT_SIZE))
                inputs.push_back(name);
            o = router_output_record(output);
            if (!o)
                break;
        }
    }
    std::lock_guard<std::mutex> hold(xpt_file_lock);
    // A store before the records were read back would write over another output's record
    // at the same position.
    if (object_count(handle) == 0)
        file_read(handle);
    if (tracing())
        dbg_printf("\nxpt store opidx=%d %s inputs=%zu ", output, output_name, inputs.size());
    char record[XPT_NAME_SIZE];
    WORD n = 0;
    for (const input_name &name : inputs) {
        if (!record_name(record, output_name, n))
            return;
        if (!object_store(&handle, NULL_OBJIDX, nullptr, record, XPT_NAME_SIZE, name.data(),
                          XPT_OBJECT_SIZE, TRUE))
            return;
        n++;
    }
    // Records of an earlier, longer selection are emptied, up to the first that never was.
    static const input_name empty = {};
    for (; n < 0xFFFF; n++) {
        if (!record_name(record, output_name, n))
            return;
        if (!object_store(&handle, NULL_OBJIDX, nullptr, record, XPT_NAME_SIZE, empty.data(),
                          XPT_OBJECT_SIZE, FALSE))
            break;
    }
}

void router_xpt_retrieve(MEMIDX router) {
    OBTHDL handle;
    {
        router_lock lock;
        const ROUTER *r = router_record(router);
        if (!r || !(r->flags & RF_STORE_XPT) || r->storage_hdl == NULL_OBTHDL)
            return;
        handle = r->storage_hdl;
    }
    std::vector<xpt_record> records;
    {
        std::lock_guard<std::mutex> hold(xpt_file_lock);
        records = file_read(handle);
    }
    if (tracing())
        dbg_printf("\nxpt retrieve rtridx=%d records=%zu ", router, records.size());

    router_lock lock;
    // Each output is cleared at its first record met, so it ends with exactly its stored
    // inputs however its records are spread over the file.
    std::vector<bool> cleared(MAX_OUTPUT_INDEX, false);
    for (auto &[record, object] : records) {
        char output_name[IO_NAME_SIZE];
        if (!record_output(record.data(), output_name, sizeof output_name))
            continue;
        MEMIDX output = find_router_output(router, output_name, TRUE, FALSE);
        if (output == NULL_MEMIDX || output >= MAX_OUTPUT_INDEX)
            continue;
        if (!cleared[output]) {
            router_xpt_clear(output, nullptr, 0);
            cleared[output] = true;
        }
        // An input name fills at most IO_NAME_SIZE bytes with its terminator.
        if (!object[0] || !memchr(object.data(), 0, IO_NAME_SIZE))
            continue;
        MEMIDX input = find_router_input(router, object.data(), TRUE, FALSE);
        if (input == NULL_MEMIDX)
            continue;
        if (tracing())
            dbg_printf("\nxpt retrieve %s <- %s ", output_name, object.data());
        if (router_xpt_update(router, output, input, SX_MIXER, SX_ON, FALSE))
            comm_new_device(router, output, TRUE);
    }
}

// Runs once at start-up, before the tally engine exists: each router's file is read outside
// the model's lock and its records applied under it, router after router in pool order.
void router_xpt_refresh() {
    std_printf("\nreading in non-volatile crosspoints ...");
    std::vector<MEMIDX> routers;
    {
        router_lock lock;
        for (WORD i = 0; array_scan2(atp_router, &i); i++)
            routers.push_back(i);
    }
    for (MEMIDX router : routers)
        router_xpt_retrieve(router);
    std_printf("\nnon-volatile crosspoint read done ");
}
