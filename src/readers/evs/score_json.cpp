// The S-Core reader's REST side: the object types with their paths, the schedule of a full read
// (v-routers, the ports of the v-router named like the router, its flows), the /system poll,
// and the JSON bodies parsed in place into the slot's node pool and turned into the router's
// I/Os, labels and crosspoints, with the slot's lookups between S-Core ids and router I/Os.
// RapidJSON's stacks start without memory, and their first push adds to the null pointer to
// find out that memory is needed (harmless, but clang's sanitizer stops there): its functions
// are left out of that one check.
#ifdef __clang__
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#ifdef __clang__
#pragma clang attribute pop
#endif

#include <cstring>

#include "exec/report.h"
#include "log/logger.h"
#include "readers/evs/score.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "util/snprintf.h"

namespace {

using Pool = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
using Doc = rapidjson::GenericDocument<rapidjson::UTF8<>, Pool, rapidjson::CrtAllocator>;
using Value = rapidjson::GenericValue<rapidjson::UTF8<>, Pool>;

struct OBJECT_TYPE_ROW {
    const char *path;
    const char *description;
    BOOL debug_show_message; // dumps at verbosity 0x02 when set, 0x04 when clear
};

const OBJECT_TYPE_ROW object_types[EVS_SCORE_OBJECT_COUNT] = {
    {"/system", "system rec'd", FALSE},
    {"/nameset", "nameset rec'd", TRUE},
    {"/v-routers", "all_vrouters rec'd", TRUE},
    {"/v-routers/{vRouterId}/ports", "all_vrouters_ports rec'd", FALSE},
    {"/v-routers/{vRouterId}/ports/{portId}/names", "all_vrouter_ports_names rec'd", TRUE},
    {"/v-routers/{vRouterId}/ports/{portId}/levels", "all_vrouter_ports_levels rec'd", TRUE},
    {"/v-routers/{vRouterId}/ports/{portId}/levels/{levelType}",
     "all_vrouter_ports_levels_specific rec'd", TRUE},
    {"/v-routers/{vRouterId}/flows/", "all_vrouter_flows rec'd", FALSE},
    {"/v-routers/{vRouterId}/flows/{flowId}/levels", "all_virtual_flows_breakaways rec'd", TRUE},
    {"/v-routers/{vRouterId}/flows/{flowId}/levels/{levelType}",
     "all_virtual_flows_breakaways_specific rec'd", TRUE},
    {"/v-routers/{vRouterId}/ports/{portId}/names/{nameSetId}", "a_ports_name rec'd", TRUE},
    {"/v-routers/{vRouterId}/ports/{portId}/levels/{levelType}/{position}", "a_ports_level rec'd",
     TRUE},
    {"/v-routers/{vRouterId}/flows/{flowId}", "a_vrouters_flow rec'd", TRUE},
    {"/v-routers/{vRouterId}/flows/{flowId}/levels/{levelType}/{position}",
     "a_virtual_flows_breakaway rec'd", TRUE},
    {"/v-routers/{vRouterId}/flows", "create_a_new_virtual_flow rec'd", TRUE},
    {"/v-routers/{vRouterId}/flows/{flowId}/levels/{levelType}",
     "create_a_virtual_flows_breakaway rec'd", TRUE},
};

const WORD request_schedule[EVS_REQUEST_STATES] = {
    GET_ALL_VROUTERS,       GET_ALL_VROUTERS_PORTS, GET_ALL_VROUTER_FLOWS,
    EVS_SCORE_OBJECT_COUNT, GET_ALL_VROUTER_FLOWS,  EVS_SCORE_OBJECT_COUNT,
};

constexpr WORD SCHEDULE_DONE = 16;

#define EVSS_FAIL(step)                                                                            \
    do {                                                                                           \
        dbg_printf("\nEVSS Error: %s-%d ", step, __LINE__);                                        \
        return FALSE;                                                                              \
    } while (0)

// Counts the values and keys of a body in front of the document, so that the pool the slot
// holds is never outgrown: the parser's allocator would take more memory from the heap rather
// than stop.
struct NodeCounter {
    Doc &doc;
    DWORD count, limit;
    bool node() { return ++count <= limit; }
    bool Null() { return node() && doc.Null(); }
    bool Bool(bool b) { return node() && doc.Bool(b); }
    bool Int(int i) { return node() && doc.Int(i); }
    bool Uint(unsigned i) { return node() && doc.Uint(i); }
    bool Int64(int64_t i) { return node() && doc.Int64(i); }
    bool Uint64(uint64_t i) { return node() && doc.Uint64(i); }
    bool Double(double d) { return node() && doc.Double(d); }
    bool RawNumber(const char *t, rapidjson::SizeType n, bool copy) {
        return node() && doc.RawNumber(t, n, copy);
    }
    bool String(const char *t, rapidjson::SizeType n, bool copy) {
        return node() && doc.String(t, n, copy);
    }
    bool StartObject() { return node() && doc.StartObject(); }
    bool Key(const char *t, rapidjson::SizeType n, bool copy) {
        return node() && doc.Key(t, n, copy);
    }
    bool EndObject(rapidjson::SizeType members) { return doc.EndObject(members); }
    bool StartArray() { return node() && doc.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) { return doc.EndArray(elements); }
};

// Parses body (NUL at length) in place into the slot's pool and hands the root object to use.
// Fails on no pool, invalid JSON, a root that is not an object, more nodes than the slot's
// limit, or a NUL inside the body.
template <typename F>
BOOL parse_body(EVS_SCORE *s, char *body, DWORD length, const char *step, F &&use) {
    DWORD limit =
        s->json_object_limit < s->json_object_held ? s->json_object_limit : s->json_object_held;
    if (!s->json_object || !body || limit == 0)
        EVSS_FAIL(step);
    size_t bytes = static_cast<size_t>(s->json_object_held) * EVS_SCORE_NODE_BYTES + 64;
    Pool pool(s->json_object, bytes, bytes, nullptr);
    Doc doc(&pool);
    NodeCounter counter{doc, 0, limit};
    rapidjson::InsituStringStream stream(body);
    bool parsed = false;
    auto generate = [&](Doc &) {
        rapidjson::Reader reader;
        constexpr unsigned flags = rapidjson::kParseInsituFlag |
                                   rapidjson::kParseNumbersAsStringsFlag |
                                   rapidjson::kParseIterativeFlag;
        reader.Parse<flags>(stream, counter);
        parsed = !reader.HasParseError();
        return parsed;
    };
    doc.Populate(generate);
    s->pool_bytes_used = static_cast<DWORD>(pool.Size());
    if (counter.count > limit && evs_score_debug())
        dbg_printf("\n%s: %u JSON nodes or more, limit %u ", step,
                   static_cast<unsigned>(counter.count), static_cast<unsigned>(limit));
    if (!parsed || stream.Tell() != length || !doc.IsObject())
        EVSS_FAIL(step);
    return use(static_cast<const Value &>(doc));
}

const Value *member(const Value &object, const char *name) {
    if (!object.IsObject())
        return nullptr;
    auto m = object.FindMember(name);
    return m == object.MemberEnd() ? nullptr : &m->value;
}

// A value as text: strings and numbers as written, the literals by their names.
BOOL text_of(const Value *v, std::string_view *text) {
    if (!v)
        return FALSE;
    if (v->IsString())
        *text = std::string_view(v->GetString(), v->GetStringLength());
    else if (v->IsBool())
        *text = v->GetBool() ? "true" : "false";
    else if (v->IsNull())
        *text = "null";
    else
        return FALSE;
    return TRUE;
}

BOOL member_text(const Value &object, const char *name, std::string_view *text) {
    return text_of(member(object, name), text);
}

const Value *member_array(const Value &object, const char *name) {
    const Value *v = member(object, name);
    return v && v->IsArray() ? v : nullptr;
}

// A decimal of at most five digits, whole; FALSE otherwise.
BOOL decimal(std::string_view text, DWORD *value) {
    if (text.empty() || text.size() > 5)
        return FALSE;
    DWORD v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return FALSE;
        v = v * 10 + static_cast<DWORD>(c - '0');
    }
    *value = v;
    return TRUE;
}

// The number in a port id from its third character on ("IN7", "OUT12"); FALSE when there is
// none there.
BOOL port_number(std::string_view port_id, DWORD *value) {
    if (port_id.size() < 3)
        return FALSE;
    size_t at = 2;
    while (at < port_id.size() && (port_id[at] < '0' || port_id[at] > '9'))
        at++;
    size_t end = at;
    while (end < port_id.size() && port_id[end] >= '0' && port_id[end] <= '9')
        end++;
    return decimal(port_id.substr(at, end - at), value);
}

DWORD io_key(DWORD type, MEMIDX index) {
    return type << 16 | index;
}

// The server's id is outside text: its control bytes (a CR LF would forge a log line) and
// non-ASCII bytes are shown as \xHH escapes.
void refuse_id(EVS_SCORE *s, const char *what, std::string_view id) {
    std::string shown;
    for (unsigned char c : id.substr(0, 40)) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char escape[8];
            MySnprintf(escape, sizeof escape, "\\x%02x", c);
            shown += escape;
        }
    }
    char text[220];
    MySnprintf(text, sizeof text, "S-Core[%d] %s id \"%s\" refused", s->link.port, what,
               shown.c_str());
    report_error(ERR_WARNING, text);
}

// ---- /system ----

DWORD text_hash(std::string_view text) {
    DWORD h = 2166136261u;
    for (char c : text)
        h = (h ^ static_cast<BYTE>(c)) * 16777619u;
    return h;
}

BOOL process_the_system(EVS_SCORE *s, char *body, DWORD length, BOOL *changed) {
    *changed = FALSE;
    return parse_body(s, body, length, "process_the_system", [&](const Value &root) {
        std::string_view ts;
        if (!member_text(root, "timestamp", &ts))
            EVSS_FAIL("process_the_system");
        // Two timestamps are equal only when they are whole: length, start and a hash of all.
        DWORD hash = text_hash(ts);
        size_t kept = ts.size() < EVS_TIMESTAMP_KEPT - 1 ? ts.size() : EVS_TIMESTAMP_KEPT - 1;
        if (ts.size() == s->timestamp_length && hash == s->timestamp_hash &&
            memcmp(s->timestamp, ts.data(), kept) == 0)
            return TRUE;
        memcpy(s->timestamp, ts.data(), kept);
        s->timestamp[kept] = 0;
        s->timestamp_length = static_cast<DWORD>(ts.size());
        s->timestamp_hash = hash;
        *changed = TRUE;
        if (evs_score_debug())
            dbg_printf("\nEVS S-Core SYSTEM TIMESTAMP HAS CHANGED ");
        return TRUE;
    });
}

// ---- v-routers ----

BOOL process_all_vrouters(EVS_SCORE *s, char *body, DWORD length) {
    return parse_body(s, body, length, "process_all_vrouters", [&](const Value &root) {
        const Value *items = member_array(root, "_items");
        if (!items)
            EVSS_FAIL("process_all_vrouters");
        s->vrouter_id[0] = 0; // a v-router renamed away is no longer this router's
        for (const Value &v : items->GetArray()) {
            std::string_view id, name;
            if (!member_text(v, "id", &id) || !member_text(v, "name", &name))
                EVSS_FAIL("process_all_vrouters");
            if (name == s->router_name) {
                if (!evs_score_id_safe(id)) {
                    refuse_id(s, "v-router", id);
                    continue;
                }
                memcpy(s->vrouter_id, id.data(), id.size());
                s->vrouter_id[id.size()] = 0;
                continue;
            }
            if (!evs_score_debug())
                continue;
            char other[64];
            MEMIDX router = NULL_MEMIDX;
            if (name.size() < sizeof other) {
                memcpy(other, name.data(), name.size());
                other[name.size()] = 0;
                if (find_router_index(other, &router) && router != NULL_MEMIDX)
                    dbg_printf("\nEVS S-Core router index %d,%d does not match port router "
                               "index %d,%d ",
                               router, MEMTYPE_ROUTER, s->link.router_index, MEMTYPE_ROUTER);
                else
                    dbg_printf("\nEVS S-Core router %s not defined in tally configuration ", other);
            }
        }
        return TRUE;
    });
}

// ---- Ports ----

// The router I/O named name, made when the options say so; NULL_MEMIDX when there is none.
MEMIDX find_io(EVS_SCORE *s, const char *name, BOOL input) {
    MEMIDX router = s->link.router_index;
    MEMIDX io = NULL_MEMIDX;
    if (input) {
        if (s->create_all_inputs)
            return find_router_input(router, name, TRUE, FALSE);
        io = get_router_input_index(router, name, NT_SECONDARY);
        if (io == NULL_MEMIDX)
            io = get_router_input_index(router, name, NT_PRIMARY);
        return io;
    }
    io = get_router_output_index(router, name, NT_SECONDARY);
    if (io == NULL_MEMIDX)
        io = get_router_output_index(router, name, NT_PRIMARY);
    if (io == NULL_MEMIDX && s->create_all_outputs)
        io = find_router_output(router, name, TRUE, TRUE);
    return io;
}

// The same kept as the record found, read in the hold that found it, for the labels written to it
// after: one destroyed meanwhile gives its index to the next record made.
ROUTER_KEPT find_io_kept(EVS_SCORE *s, const char *name, BOOL input) {
    router_lock lock;
    MEMIDX io = find_io(s, name, input);
    return input ? router_input_kept(io) : router_output_kept(io);
}

// The name of a port's router I/O: the port id and level as the server has them with native
// names on, else the number in the port id and the level, "%03d[%d]". Crosspoints and labels
// both go to this one I/O. FALSE when the port has no such name.
BOOL io_name(EVS_SCORE *s, std::string_view port_id, DWORD level, char *name, size_t size) {
    if (s->use_native_io_names) {
        int n = snprintf(name, size, "%.*s[%u]", static_cast<int>(port_id.size()), port_id.data(),
                         static_cast<unsigned>(level));
        return n > 0 && static_cast<size_t>(n) < size;
    }
    DWORD number = 0;
    if (!port_number(port_id, &number) || number == 0 || level == 0)
        return FALSE;
    MySnprintf(name, size, "%03u[%u]", static_cast<unsigned>(number), static_cast<unsigned>(level));
    return TRUE;
}

void assign_port_names(EVS_SCORE *s, ROUTER_KEPT io, BOOL input, std::string_view name_set,
                       std::string_view value) {
    DWORD set = 0;
    BOOL known = decimal(name_set, &set);
    BOOL as_short = known && set == s->short_name_assignment;
    BOOL as_long = known && set == s->long_name_assignment;
    if (!as_short && !as_long) {
        if (evs_score_debug())
            dbg_printf("\n%s-%d PORT NAMES NOT ASSIGNED nameId=%.*s sna=%d lna=%d ", __FILE__,
                       __LINE__, static_cast<int>(name_set.size()), name_set.data(),
                       s->short_name_assignment, s->long_name_assignment);
        return;
    }
    WORD n = static_cast<WORD>(value.size() < IO_NAME_SIZE * 4 ? value.size() : IO_NAME_SIZE * 4);
    const char *text = value.data();
    if (input)
        set_router_input_label_kept(io, as_short ? text : nullptr, as_short ? n : 0,
                                    as_long ? text : nullptr, as_long ? n : 0);
    else
        set_router_output_label_kept(io, as_short ? text : nullptr, as_short ? n : 0,
                                     as_long ? text : nullptr, as_long ? n : 0);
}

BOOL process_all_vrouters_ports(EVS_SCORE *s, char *body, DWORD length) {
    return parse_body(s, body, length, "process_all_vrouters_ports", [&](const Value &root) {
        const Value *items = member_array(root, "_items");
        if (!items)
            EVSS_FAIL("process_all_vrouters_ports");
        // A port that vanished from the server must not be addressed by a take any more.
        clear_all_port_lookups(s);
        for (const Value &port : items->GetArray()) {
            std::string_view id, type, port_id, level_id, endpoint, vrouter;
            if (!member_text(port, "id", &id) || !member_text(port, "_type", &type) ||
                !member_text(port, "portId", &port_id))
                EVSS_FAIL("process_all_vrouters_ports");
            BOOL input = type == "VRouterPortSender";
            if (!input && type != "VRouterPortReceiver" && evs_score_debug())
                dbg_printf("\n%s-%d unrecognized vport type  %.*s ", __FILE__, __LINE__,
                           static_cast<int>(type.size() < 40 ? type.size() : 40), type.data());
            const Value *levels = member(port, "levels");
            const Value *video = levels ? member(*levels, "video") : nullptr;
            const Value *video_items = video ? member_array(*video, "_items") : nullptr;
            if (!member_text(port, "vRouterId", &vrouter) || !video_items)
                EVSS_FAIL("process_all_vrouters_ports");
            if (video_items->Empty()) {
                if (evs_score_debug())
                    dbg_printf("\n%s-%d port %.40s has no video level, skipped ", __FILE__,
                               __LINE__, std::string(port_id.substr(0, 40)).c_str());
                continue;
            }
            const Value &first = (*video_items)[0];
            if (!member_text(first, "levelId", &level_id) ||
                !member_text(first, "endpointId", &endpoint))
                EVSS_FAIL("process_all_vrouters_ports");
            const Value *names = member_array(port, "names");
            if (!names)
                EVSS_FAIL("process_all_vrouters_ports");
            for (const Value &entry : names->GetArray()) {
                std::string_view set, value;
                if (!member_text(entry, "id", &set) || !member_text(entry, "value", &value))
                    EVSS_FAIL("process_all_vrouters_ports");
            }
            if (!evs_score_id_safe(id)) {
                refuse_id(s, "port", id);
                continue;
            }
            DWORD level = 0;
            char name[IO_NAME_SIZE];
            if (port_id.size() >= EVS_PORTID_LENGTH || !decimal(level_id, &level)) {
                if (evs_score_debug())
                    dbg_printf("\n%s-%d unrecognized I/O level ID %.20s ", __FILE__, __LINE__,
                               std::string(level_id.substr(0, 20)).c_str());
                continue;
            }
            if (!io_name(s, port_id, level, name, sizeof name)) {
                if (evs_score_debug())
                    dbg_printf("\n%s-%d port %.40s has no I/O name, skipped ", __FILE__, __LINE__,
                               std::string(port_id.substr(0, 40)).c_str());
                continue;
            }
            const ROUTER_KEPT kept = find_io_kept(s, name, input);
            const MEMIDX io = kept.index;
            if (io == NULL_MEMIDX) {
                if (evs_score_debug())
                    dbg_printf("\n%s %s does not exist ", input ? "input" : "output", name);
                continue;
            }
            EVS_MEMIDX m = {io, input ? MEMTYPE_INPUT : MEMTYPE_OUTPUT, ""};
            MySnprintf(m.name, sizeof m.name, "%s", name);
            (*s->io_of_port)[std::string(id)] = m;
            (*s->port_of_io)[io_key(m.type, io)] = std::string(id);
            if (evs_score_debug())
                dbg_printf("\n%s-%d %s (%d) %d:%s assigned with %.40s obt=%d,%d ", __FILE__,
                           __LINE__, input ? "input" : "output", io, m.type, name,
                           std::string(id).c_str(), GET_ALL_VROUTERS_PORTS, 0);
            for (const Value &entry : names->GetArray()) {
                std::string_view set, value;
                member_text(entry, "id", &set);
                member_text(entry, "value", &value);
                assign_port_names(s, kept, input, set, value);
            }
        }
        return TRUE;
    });
}

// ---- Flows ----

enum class FlowResult { applied, skipped, failed };

FlowResult apply_flow(EVS_SCORE *s, const Value &flow) {
    std::string_view id, receiver, source;
    if (!member_text(flow, "id", &id)) {
        dbg_printf("\nEVSS Error: %s-%d ", "_process_a_vrouters_flow", __LINE__);
        return FlowResult::failed;
    }
    if (!member_text(flow, "vReceiverId", &receiver) || !member_text(flow, "vSourceId", &source)) {
        if (evs_score_debug() && (debug_output_verbosity & 0x800))
            dbg_printf("\nEVSS normal null return: %s-%d ", __FILE__, __LINE__);
        return FlowResult::skipped;
    }
    if (!evs_score_id_safe(id)) {
        refuse_id(s, "flow", id);
        return FlowResult::skipped;
    }
    EVS_MEMIDX out = evs_score_io_of_port(s, receiver);
    EVS_MEMIDX in = evs_score_io_of_port(s, source);
    if (out.index == NULL_MEMIDX || out.type != MEMTYPE_OUTPUT || in.index == NULL_MEMIDX ||
        in.type != MEMTYPE_INPUT) {
        // A destination the tally configuration leaves out: this flow only is passed over.
        if (evs_score_debug())
            dbg_printf("\n%s-%d vReceiverId=%.40s vSourceId=%.40s NOT FOUND ", __FILE__, __LINE__,
                       std::string(receiver.substr(0, 40)).c_str(),
                       std::string(source.substr(0, 40)).c_str());
        return FlowResult::skipped;
    }
    (*s->vflow_from_opidx)[out.index] = {std::string(id), out.serial};
    // Both were the port's records when their names were checked; the update writes only while
    // they still are.
    ROUTER_KEPT input = {in.index, in.serial};
    router_updateA(s->link.router_index, ROUTER_KEPT{out.index, out.serial}, 1, &input);
    if (evs_score_debug() && (debug_output_verbosity & 0x1000))
        dbg_printf("\nxpt changed: ip=%d op=%d ", in.index, out.index);
    return FlowResult::applied;
}

BOOL process_all_vrouter_flows(EVS_SCORE *s, char *body, DWORD length) {
    return parse_body(s, body, length, "process_all_vrouter_flows", [&](const Value &root) {
        const Value *items = member_array(root, "_items");
        if (!items)
            EVSS_FAIL("process_all_vrouter_flows");
        clear_all_vrouter_flows_lookup(s);
        for (const Value &flow : items->GetArray())
            if (apply_flow(s, flow) == FlowResult::failed)
                return FALSE;
        return TRUE;
    });
}

BOOL process_a_vrouters_flow(EVS_SCORE *s, char *body, DWORD length) {
    return parse_body(s, body, length, "process_a_vrouters_flow",
                      [&](const Value &root) { return apply_flow(s, root) != FlowResult::failed; });
}

// ---- Requests ----

BOOL request_all_vrouters(EVS_SCORE *s) {
    evs_score_httpsend(s, "/v-routers", 1000, 0);
    return TRUE;
}

BOOL request_all_vrouters_ports(EVS_SCORE *s) {
    if (!s->vrouter_id[0]) {
        dbg_printf("\nEVS S-core uuid not found for router index %d ", s->link.router_index);
        return FALSE;
    }
    char path[100];
    MySnprintf(path, sizeof path, "/v-routers/%s/ports", s->vrouter_id);
    evs_score_httpsend(s, path, 1000, 0);
    return TRUE;
}

BOOL request_all_vrouter_flows(EVS_SCORE *s) {
    if (!s->vrouter_id[0])
        return FALSE;
    char path[100];
    MySnprintf(path, sizeof path, "/v-routers/%s/flows/", s->vrouter_id);
    evs_score_httpsend(s, path, 1000, 0);
    return TRUE;
}

BOOL request_of(EVS_SCORE *s, WORD type) {
    switch (type) {
    case GET_ALL_VROUTERS:
        return request_all_vrouters(s);
    case GET_ALL_VROUTERS_PORTS:
        return request_all_vrouters_ports(s);
    case GET_ALL_VROUTER_FLOWS:
        return request_all_vrouter_flows(s);
    default:
        dbg_printf("\nEVS request function not specifed for object type %d ", type);
        return TRUE;
    }
}

} // namespace

BOOL evs_score_id_safe(std::string_view id) {
    if (id.empty() || id.size() > EVS_UUID_LENGTH - 1)
        return FALSE;
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '~' || c == '-'))
            return FALSE;
    return TRUE;
}

const char *object_desc(WORD type) {
    return type < EVS_SCORE_OBJECT_COUNT ? object_types[type].description : "";
}

void clear_all_vrouter_flows_lookup(EVS_SCORE *s) {
    s->vflow_from_opidx->clear();
}

void clear_all_port_lookups(EVS_SCORE *s) {
    s->io_of_port->clear();
    s->port_of_io->clear();
}

namespace {

// The kept I/O's serial while it still has its name (either type, as find_io looks it up) on the
// router, read in the same hold; 0 when it no longer has it.
DWORD io_current(const EVS_SCORE *s, const EVS_MEMIDX &m) {
    router_lock lock;
    MEMIDX router = s->link.router_index;
    for (WORD type : {NT_SECONDARY, NT_PRIMARY}) {
        if (m.type == MEMTYPE_INPUT && router_input_named_held(m.index, router, m.name, type))
            return router_input_serial(m.index);
        if (m.type != MEMTYPE_INPUT && router_output_named_held(m.index, router, m.name, type))
            return router_output_serial(m.index);
    }
    return 0;
}

} // namespace

EVS_MEMIDX evs_score_io_of_port(EVS_SCORE *s, std::string_view port_id) {
    auto it = s->io_of_port->find(std::string(port_id));
    if (it == s->io_of_port->end())
        return EVS_MEMIDX{NULL_MEMIDX, 0, ""};
    EVS_MEMIDX &m = it->second;
    if (m.index == NULL_MEMIDX || (m.serial = io_current(s, m)) != 0)
        return m;
    // Deleted meanwhile: the record of the name now, if there is one, is the port's.
    auto back = s->port_of_io->find(io_key(m.type, m.index));
    if (back != s->port_of_io->end() && back->second == it->first)
        s->port_of_io->erase(back);
    m.index = find_io(s, m.name, m.type == MEMTYPE_INPUT);
    m.serial = 0;
    if (m.index == NULL_MEMIDX)
        return m;
    (*s->port_of_io)[io_key(m.type, m.index)] = it->first;
    m.serial = io_current(s, m);
    if (m.serial != 0)
        return m;
    // Deleted again since the look-up: unknown for now, looked up once more at the next use.
    EVS_MEMIDX gone = m;
    gone.index = NULL_MEMIDX;
    return gone;
}

std::string evs_score_port_of_io(EVS_SCORE *s, DWORD type, MEMIDX index, DWORD *serial) {
    if (serial)
        *serial = 0;
    auto it = s->port_of_io->find(io_key(type, index));
    if (it == s->port_of_io->end())
        return std::string();
    std::string id = it->second;
    EVS_MEMIDX m = evs_score_io_of_port(s, id);
    if (m.index != index)
        return std::string();
    if (serial)
        *serial = m.serial;
    return id;
}

void evs_score_request_init() {
    for (EVS_SCORE &s : evs_score_ctrl) {
        InitializeCriticalSection(&s.cs_tx, 0);
        s.request_schedule_index = SCHEDULE_DONE;
        s.io_of_port = new std::unordered_map<std::string, EVS_MEMIDX>;
        s.port_of_io = new std::unordered_map<DWORD, std::string>;
        s.vflow_from_opidx = new std::unordered_map<MEMIDX, EVS_FLOW>;
    }
}

BOOL evs_score_process(EVS_SCORE *s, EVS_OBJECT_TYPE type, char *body, DWORD length) {
    BOOL changed = FALSE;
    switch (type) {
    case GET_THE_SYSTEM:
        return process_the_system(s, body, length, &changed) && changed;
    case GET_ALL_VROUTERS:
        return process_all_vrouters(s, body, length);
    case GET_ALL_VROUTERS_PORTS:
        return process_all_vrouters_ports(s, body, length);
    case GET_ALL_VROUTER_FLOWS:
        return process_all_vrouter_flows(s, body, length);
    case GET_A_VROUTERS_FLOW:
        return process_a_vrouters_flow(s, body, length);
    default:
        return FALSE;
    }
}

BOOL evs_score_request_system(EVS_SCORE *s) {
    char *body;
    DWORD length;
    if (!evs_score_httpget(s, "/system", &body, &length, 0x01))
        return FALSE;
    if (evs_score_dump_on() && (debug_output_verbosity & 0x08))
        evs_score_print_message(s, "RS", object_desc(GET_THE_SYSTEM), body, length, 0x01);
    else if (evs_score_dump_on() && (debug_output_verbosity & 0x01))
        dbg_printf("\nSCORE[%d] len=%04u %s ", s->link.port, static_cast<unsigned>(length),
                   object_desc(GET_THE_SYSTEM));
    BOOL changed = FALSE;
    return process_the_system(s, body, length, &changed) && changed;
}

EVS_SCORE_REQUEST_RESULT evs_score_request_status(EVS_SCORE *s, BOOL reset) {
    if (reset)
        s->request_schedule_index = 0;
    WORD &at = s->request_schedule_index;
    if (at >= EVS_REQUEST_STATES || request_schedule[at] >= EVS_SCORE_OBJECT_COUNT)
        return EVS_RQR_IDLE;
    WORD type = request_schedule[at];
    if (evs_score_debug())
        dbg_printf("\n%s-%d schedidx=%d objtype=%d ", __FILE__, __LINE__, at, type);
    if (!request_of(s, type)) {
        dbg_printf("\nEVS request TX failed on object type %d ", type);
        at = 0;
        return EVS_RQR_FAIL;
    }
    DWORD held = 0, length = 0;
    char *body = nullptr;
    if (evs_score_httpreceive(s, &held, &body, &length, nullptr, 0, nullptr,
                              EVS_SCORE_HTTP_RECV_TIMEOUT) != COMERR_OK) {
        dbg_printf("\nno reply or invalid reply from S-Core server");
        at = 0;
        return EVS_RQR_FAIL;
    }
    if (evs_score_debug())
        dbg_printf("\nRX during %s %u bytes (object type=%d) ", object_desc(type),
                   static_cast<unsigned>(length), type);
    evs_score_print_message(s, "RQ", object_desc(type), body, length,
                            object_types[type].debug_show_message ? 0x02 : 0x04);
    if (!evs_score_process(s, static_cast<EVS_OBJECT_TYPE>(type), body, length)) {
        dbg_printf("\nEVS process error on object type %d ", type);
        at = 0;
        return EVS_RQR_FAIL;
    }
    if (evs_score_debug())
        dbg_printf("\nEVS reply process successful on object type %d ", type);
    at++;
    if (at >= EVS_REQUEST_STATES || request_schedule[at] >= EVS_SCORE_OBJECT_COUNT) {
        if (evs_score_debug())
            dbg_printf("\nEVS request cycle complete ");
        return EVS_RQR_SUCCESS;
    }
    return EVS_RQR_RUNNING;
}

BOOL request_and_process_vflow(EVS_SCORE *s, const char *path, const char *vrouter_id,
                               const char *flow_id) {
    char own[120];
    if (!path) {
        MySnprintf(own, sizeof own, "/v-routers/%s/flows/%s/", vrouter_id, flow_id);
        path = own;
    }
    char *body;
    DWORD length;
    if (!evs_score_httpget(s, path, &body, &length, 0))
        return FALSE;
    if (evs_score_debug())
        dbg_printf("\nRX during %s %u bytes ", object_desc(GET_A_VROUTERS_FLOW),
                   static_cast<unsigned>(length));
    evs_score_print_message(s, "RT", "a_vrouters_flow rec'd", body, length, 0);
    process_a_vrouters_flow(s, body, length);
    return TRUE;
}
