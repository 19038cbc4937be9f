// Dependency queues: which output objects read which input objects. An evaluation registers
// each pair into the input object's update queue; at the input's change the change list
// shifts the update queue into the iteration queue and walks that. The queues live with their
// owners (router inputs and outputs, GPI channels, variables); this file chooses the owner,
// checks the pair and names the objects.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "router/forms.h"
#include "router/router.h"
#include "router/take.h"
#include "router/tallyq.h"
#include "statdev/names.h"
#include "tally/outputread.h"
#include "tally/tally.h"
#include "tally/task.h"
#include "tally/trace.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"

namespace {

const char *const type_names[NUM_TALLY_OBJECT_TYPE] = {
    "TOBJ_NULL", "TLI:RIN", "TLI:ROP", "TLI:GPI", "TLI:VAR", "TLO:UMD",
    "TLO:GPO",   "TLO:ROC", "TLO:BTN", "TLI:TA",  "TLO:QEM",
};
constexpr size_t TYPE_PREFIX = 4; // "TLI:" and "TLO:"

constexpr DWORD SDV_MARKER = 0x10000000;
constexpr DWORD SDV_BAD_BITS = 0x0800F000;
constexpr DWORD ROC_BAD_BITS = 0xF7FF0000;

void insert_fail(int reason, WORD tio, BYTE tiotype, DWORD too, BYTE tootype, const char *file,
                 int line) {
    if (tally_debug() && (debug_output_verbosity & 0x20))
        dbg_printf("\nTQ_ObjectInsert fail (%d) %d,%d,%d,%d %s-%d", reason, tio, tiotype,
                   static_cast<int>(too), tootype, file, line);
}

void tell_web(DWORD too, BYTE tootype, WORD tio, BYTE tiotype) {
    tally_hooks.wapi_ir_tally_reference_update(too, tootype, tio, tiotype, 0, 0);
}

// Which output objects stand in each router input's and output's update queue, so that the
// test before a registration is one look-up instead of a walk of a queue that every display
// reading a busy mixer output stands in. It only ever claims what the queue really holds: a
// key enters it just before its entry is appended, the set of an input object is emptied when
// its queue is shifted and whenever its queue is found empty (the object was removed and made
// again meanwhile), so at worst an entry is missing here and a pair is appended twice, which
// costs one more evaluation at the next change and is gone after it.
struct RegistrationIndex {
    std::mutex lock;
    std::unordered_map<uint32_t, std::unordered_set<uint64_t>> queued;
};
// Never destroyed: the unit's tasks may still evaluate while the process exits.
RegistrationIndex &registrations = *new RegistrationIndex;

// Empties a hash set or map. clear() wipes the whole bucket array, which keeps the size the
// most entries ever held gave it: the update queue of a programme output every display reads
// held them all once, and is emptied at each of its changes with one or two entries in it.
template <class Table> void table_empty(Table &table) {
    if (table.empty())
        return;
    if (table.bucket_count() > 64)
        Table().swap(table);
    else
        table.clear();
}

uint32_t input_key(bool output, WORD tio) {
    return (output ? 0x10000u : 0u) | tio;
}

uint64_t output_key(DWORD too, BYTE tootype) {
    return static_cast<uint64_t>(tootype) << 32 | too;
}

bool update_queue_empty(bool output, WORD tio) {
    return output ? !router_output_tally_update_next(tio, NULL_MEMIDX, nullptr, nullptr, nullptr)
                  : !router_input_tally_update_next(tio, NULL_MEMIDX, nullptr, nullptr, nullptr);
}

// One registration into a router input's or output's update queue.
void router_pair(bool output, WORD tio, BYTE tiotype, DWORD too, BYTE tootype, BOOL search) {
    uint32_t in = input_key(output, tio);
    uint64_t out = output_key(too, tootype);
    if (search) {
        // Read before the index's lock: the router model's lock is never taken inside it.
        bool empty = update_queue_empty(output, tio);
        std::lock_guard<std::mutex> hold(registrations.lock);
        std::unordered_set<uint64_t> &queued = registrations.queued[in];
        if (empty)
            table_empty(queued);
        else if (queued.count(out))
            return;
        queued.insert(out);
    }
    MEMIDX appended = output ? router_output_tally_queue(tio, too, tootype)
                             : router_input_tally_queue(tio, too, tootype);
    if (appended == NULL_MEMIDX && search) {
        // No such input or output (any more): nothing was queued.
        std::lock_guard<std::mutex> hold(registrations.lock);
        registrations.queued[in].erase(out);
    }
    tell_web(too, tootype, tio, tiotype);
}

// What a shift left to free once the change it belongs to has asked its dependants: the old
// current lists and the registration sets that held the update lists' keys. After a start-up a
// programme output's lists and set hold one entry for every display that reads it, and freeing
// them first put that walk in front of the change. Only the tally task shifts for a change;
// kept per thread all the same, as tests execute from their own.
struct Retired {
    std::vector<QUEUE_START> lists;
    std::vector<std::unordered_set<uint64_t>> sets;
};
thread_local Retired retired;

// The queue of a router input or output was shifted: its update queue starts empty. A large
// set is moved out whole, for the caller to let go, or destroyed at once.
void router_shifted(bool output, WORD tio, bool keep) {
    std::unordered_set<uint64_t> old;
    {
        std::lock_guard<std::mutex> hold(registrations.lock);
        auto found = registrations.queued.find(input_key(output, tio));
        if (found == registrations.queued.end())
            return;
        if (found->second.bucket_count() > 64)
            old.swap(found->second);
        else
            found->second.clear();
    }
    if (keep && !old.empty())
        retired.sets.push_back(std::move(old));
}

// The pairs one evaluation of a status device registered so far: an expression that reads
// the same object several times (a lookup and the walk behind it, an input named in each of
// several SIDs) registers it once. Kept per thread, and only inside the evaluation that opened
// it, so that no later evaluation takes an old registration for its own.
struct EvaluationPairs {
    bool open = false;
    WORD count = 0;
    struct Pair {
        WORD tio;
        BYTE tiotype;
        BYTE tootype;
        DWORD too;
    } pairs[32];
};
thread_local EvaluationPairs evaluation_pairs;

// TRUE when this evaluation registered the pair already; otherwise notes it (while there is
// room) and answers FALSE.
bool registered_in_this_evaluation(WORD tio, BYTE tiotype, DWORD too, BYTE tootype) {
    EvaluationPairs &e = evaluation_pairs;
    if (!e.open)
        return false;
    for (WORD n = 0; n < e.count; n++) {
        const EvaluationPairs::Pair &p = e.pairs[n];
        if (p.tio == tio && p.tiotype == tiotype && p.too == too && p.tootype == tootype)
            return true;
    }
    if (e.count < std::size(e.pairs))
        e.pairs[e.count++] = {tio, tiotype, tootype, too};
    return false;
}

// What a status device's last finished evaluation took from router outputs it read only for
// whether one input is on them: per device, the output, the input and the answer. A crosspoint
// change of such an output needs that device again only where the answer moved, and at a
// facility every camera's display reads the same programme output so. Kept only by the
// evaluation that makes the device's shown result (it names the device), forgotten for the
// device when such an evaluation starts, and for a pair whenever any other evaluation
// registers it; so what is kept was always read by the result the device shows.
struct MemberRead {
    MEMIDX output;
    MEMIDX input;
    WORD number; // the input's number on the output's router
    bool on;
};
struct DeviceReads {
    DWORD opened = 0;  // evaluations started; only the last one started keeps its reads,
    DWORD running = 0; // and only when no other one ran beside it
    bool overlapped = false;
    std::vector<MemberRead> reads;
};
// The same reads indexed by output and input number, so that a change of an output finds the
// devices whose answer it moved without looking at the others. seen is the output's selection
// (the numbers of its inputs, sorted) as the last execution of one of its changes found it; a
// read whose answer agrees with seen stands under its input, and only a change that moves that
// input can move its answer. A read that disagrees with seen (it was made after a change not
// yet executed, or before any execution) waits in unsettled and is compared with the selection
// itself at the next execution. The selection comes as the output's bitmap, read a word at a
// time: a change costs a pass over the bitmap and the selected numbers, with no look-up, lock
// or sort, whatever the number of inputs selected; seen keeps only the numbers, two bytes an
// input selected, for every output that changed.
struct OutputReaders {
    std::unordered_map<WORD, std::unordered_map<uint64_t, bool>> by_input;
    std::unordered_map<uint64_t, MemberRead> unsettled;
    std::vector<WORD> seen; // sorted
    bool seen_valid = false;
    bool seen_refused = false; // a signal fed the selection when seen was to be taken
};

bool bit_of(const BYTE *map, WORD number) {
    return (map[number >> 3] & (1u << (number & 7))) != 0;
}

// The selected numbers, in order, from an output's bitmap.
void selection_numbers(const BYTE *selected, std::vector<WORD> *numbers) {
    numbers->clear();
    for (WORD word = 0; word < XPT_MAP_SIZE / 8; word++) {
        uint64_t bits = 0;
        memcpy(&bits, selected + word * 8, 8);
        for (; bits; bits &= bits - 1)
            numbers->push_back(static_cast<WORD>(word * 64 + __builtin_ctzll(bits)));
    }
}
struct MemberReads {
    std::mutex lock; // taken under the router model's lock, never around it
    std::unordered_map<uint64_t, DeviceReads> devices;
    std::unordered_map<MEMIDX, OutputReaders> outputs;
};
MemberReads &member_reads = *new MemberReads; // never destroyed, as registrations

// Takes the device's read of r.output out of the output's index; the caller holds the lock.
void index_remove(uint64_t device, const MemberRead &r) {
    auto o = member_reads.outputs.find(r.output);
    if (o == member_reads.outputs.end())
        return;
    o->second.unsettled.erase(device);
    auto in = o->second.by_input.find(r.number);
    if (in == o->second.by_input.end())
        return;
    in->second.erase(device);
    if (in->second.empty())
        o->second.by_input.erase(in);
}

// Puts the device's read into its output's index; the caller holds the lock.
void index_place(uint64_t device, const MemberRead &r) {
    OutputReaders &o = member_reads.outputs[r.output];
    if (o.seen_valid && std::binary_search(o.seen.begin(), o.seen.end(), r.number) == r.on)
        o.by_input[r.number][device] = r.on;
    else
        o.unsettled[device] = r;
}

// The device's kept reads become reads; the caller holds the lock.
void reads_replace(uint64_t device, DeviceReads &d, std::vector<MemberRead> reads) {
    for (const MemberRead &r : d.reads)
        index_remove(device, r);
    d.reads = std::move(reads);
    for (const MemberRead &r : d.reads)
        index_place(device, r);
}

// A thread's working room for the reads' upkeep, made at its first use: on the heap, as every
// thread carries its thread-local block at the top of a stack that may be 16 KB.
struct ReadsScratch {
    std::vector<MEMIDX> unseen;
    std::vector<BYTE> selected;
    std::vector<WORD> numbers;
    Retired later; // what a reader's pass left to free after the evaluations it asked
    bool later_asked = false;
};
thread_local std::unique_ptr<ReadsScratch> reads_scratch_of;

ReadsScratch &reads_scratch() {
    if (!reads_scratch_of)
        reads_scratch_of = std::make_unique<ReadsScratch>();
    return *reads_scratch_of;
}

// Gives each output of reads about to be kept that has no selection seen yet the one it has now.
// Without it every display's first read of an output waits unsettled, and the output's first
// change after the start-up settled them all in its own time: at thousands of displays reading
// a switcher's programme output, a millisecond and more on that one change. Any selection the
// output really held will do: a read stands under its input only while it agrees with seen, and
// the next execution asks the readers of every input that moved since seen was taken. Not where
// a signal feeds the selection (the execution asks every reader then). Takes the model's lock
// before the reads' lock, as the executions do, and holds neither when called.
void seen_take(const std::vector<MemberRead> &keep) {
    std::vector<MEMIDX> &unseen = reads_scratch().unseen;
    unseen.clear();
    {
        std::lock_guard<std::mutex> hold(member_reads.lock);
        for (const MemberRead &r : keep) {
            auto o = member_reads.outputs.find(r.output);
            bool none = o == member_reads.outputs.end() ||
                        (!o->second.seen_valid && !o->second.seen_refused);
            if (none && std::find(unseen.begin(), unseen.end(), r.output) == unseen.end())
                unseen.push_back(r.output);
        }
    }
    if (unseen.empty())
        return;
    std::vector<BYTE> &selected = reads_scratch().selected;
    std::vector<WORD> &numbers = reads_scratch().numbers;
    selected.resize(XPT_MAP_SIZE);
    for (MEMIDX output : unseen) {
        bool direct = trace_selection_direct(output, selected.data()) != FALSE;
        if (direct)
            selection_numbers(selected.data(), &numbers);
        std::lock_guard<std::mutex> hold(member_reads.lock);
        OutputReaders &o = member_reads.outputs[output];
        if (o.seen_valid)
            continue;
        if (!direct) {
            o.seen_refused = true;
            continue;
        }
        o.seen.assign(numbers.begin(), numbers.end());
        o.seen_valid = true;
        for (auto it = o.unsettled.begin(); it != o.unsettled.end();) {
            if (bit_of(selected.data(), it->second.number) == it->second.on) {
                o.by_input[it->second.number][it->first] = it->second.on;
                it = o.unsettled.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// The read the device keeps of output, or null; the caller holds the lock.
MemberRead *read_of(uint64_t device, MEMIDX output) {
    auto found = member_reads.devices.find(device);
    if (found == member_reads.devices.end())
        return nullptr;
    for (MemberRead &r : found->second.reads)
        if (r.output == output)
            return &r;
    return nullptr;
}

// Forgets the device's read of output (it is asked again; its evaluation keeps a new one).
void read_forget(uint64_t device, MEMIDX output) {
    auto found = member_reads.devices.find(device);
    if (found == member_reads.devices.end())
        return;
    std::vector<MemberRead> &reads = found->second.reads;
    reads.erase(std::remove_if(reads.begin(), reads.end(),
                               [output](const MemberRead &r) { return r.output == output; }),
                reads.end());
}

tally_output_object object_of(uint64_t device) {
    return {static_cast<BYTE>(device >> 32), static_cast<DWORD>(device & 0xFFFFFFFFu)};
}

bool member_kept(BYTE tootype) {
    return tootype == TOOBJ_UMD || tootype == TOOBJ_GPO;
}

// The reads of the evaluation this thread is in, kept when it ends.
struct EvaluationReads {
    bool owned = false;
    DWORD too = 0;
    BYTE tootype = TOOBJ_NULL;
    DWORD opened = 0;
    std::vector<MemberRead> pending;
    std::vector<MEMIDX> otherwise;    // outputs this evaluation also read for anything else
    std::vector<MEMIDX> walk_outputs; // outputs registered by the member walk in progress
};
thread_local EvaluationReads evaluation_reads;
thread_local tally_read_kind read_kind = tally_read_kind::anything;

bool owns(const EvaluationReads &e, DWORD too, BYTE tootype) {
    return e.owned && e.too == too && e.tootype == tootype;
}

void note_once(std::vector<MEMIDX> &list, MEMIDX output) {
    if (std::find(list.begin(), list.end(), output) == list.end())
        list.push_back(output);
}

// A registration of a router output for an output object: what it means for the reads kept.
void member_registration(MEMIDX output, DWORD too, BYTE tootype) {
    if (!member_kept(tootype))
        return;
    EvaluationReads &e = evaluation_reads;
    if (owns(e, too, tootype)) {
        if (read_kind == tally_read_kind::anything)
            note_once(e.otherwise, output);
        else if (read_kind == tally_read_kind::member)
            note_once(e.walk_outputs, output);
        return;
    }
    // Read by an evaluation that does not name its device (one that only registers, or a path
    // whose result may be shown all the same): what was kept of the pair no longer holds for
    // certain.
    std::lock_guard<std::mutex> hold(member_reads.lock);
    uint64_t device = output_key(too, tootype);
    if (const MemberRead *r = read_of(device, output)) {
        index_remove(device, *r);
        read_forget(device, output);
    }
}

} // namespace

tally_read_scope::tally_read_scope(tally_read_kind kind) : before(read_kind) {
    read_kind = kind;
    if (kind == tally_read_kind::member)
        evaluation_reads.walk_outputs.clear();
}

tally_read_scope::~tally_read_scope() {
    read_kind = before;
}

void tally_queue_member_read(MEMIDX output, MEMIDX input, BOOL on, BOOL direct, DWORD tooindex,
                             BYTE tootype) {
    EvaluationReads &e = evaluation_reads;
    if (!owns(e, tooindex, tootype))
        return;
    // Kept only when the walk met this output alone; any other output it passed, or a walk
    // that never reached the output, counts as read for anything. So does an input with no
    // number on the output's router: no bit of the output's selection stands for it.
    const ROUTER_OUTPUT *o = router_output_record(output);
    const ROUTER_INPUT *in = router_input_record(input);
    WORD number = o && in && in->router == o->router && in->input_no < MAX_ROUTER_INPUTS
                      ? in->input_no
                      : MAX_ROUTER_INPUTS;
    bool alone = direct && number < MAX_ROUTER_INPUTS && e.walk_outputs.size() == 1 &&
                 e.walk_outputs[0] == output;
    if (!alone) {
        note_once(e.otherwise, output);
        for (MEMIDX passed : e.walk_outputs)
            note_once(e.otherwise, passed);
    } else {
        e.pending.push_back({output, input, number, on != FALSE});
    }
    e.walk_outputs.clear();
}

BOOL tally_queue_member_indexed(MEMIDX output, DWORD tooindex, BYTE tootype) {
    if (!member_kept(tootype))
        return FALSE;
    std::lock_guard<std::mutex> hold(member_reads.lock);
    return read_of(output_key(tooindex, tootype), output) != nullptr;
}

void tally_queue_members_unindexed(MEMIDX output, const std::vector<TALLY_QUEUE> &entries,
                                   std::vector<tally_output_object> *ask) {
    std::lock_guard<std::mutex> hold(member_reads.lock);
    for (const TALLY_QUEUE &e : entries)
        if (!member_kept(e.type) || read_of(output_key(e.index, e.type), output) == nullptr)
            ask->push_back({e.type, e.index});
}

void tally_queue_member_changed(MEMIDX output, const BYTE *selected,
                                std::vector<tally_output_object> *ask) {
    thread_local std::vector<WORD> now;
    now.clear();
    if (selected)
        selection_numbers(selected, &now);
    std::lock_guard<std::mutex> hold(member_reads.lock);
    auto found = member_reads.outputs.find(output);
    if (found == member_reads.outputs.end()) {
        if (selected) {
            OutputReaders &o = member_reads.outputs[output];
            o.seen.assign(now.begin(), now.end());
            o.seen_valid = true;
        }
        return;
    }
    OutputReaders &o = found->second;
    if (!selected) {
        // More than the crosspoints changed, or a signal feeds the selection: every device
        // that read the output is asked, and evaluates and is kept again.
        for (auto &[number, devices] : o.by_input)
            for (auto &[device, on] : devices) {
                ask->push_back(object_of(device));
                read_forget(device, output);
            }
        for (auto &[device, r] : o.unsettled) {
            ask->push_back(object_of(device));
            read_forget(device, output);
        }
        member_reads.outputs.erase(found);
        return;
    }
    // The inputs that went on or off since the last execution: only their readers may have
    // another answer now.
    thread_local std::vector<WORD> moved;
    moved.clear();
    if (o.seen_valid && !o.by_input.empty())
        std::set_symmetric_difference(o.seen.begin(), o.seen.end(), now.begin(), now.end(),
                                      std::back_inserter(moved));
    for (WORD number : moved) {
        auto in = o.by_input.find(number);
        if (in == o.by_input.end())
            continue;
        bool on = bit_of(selected, number);
        for (auto it = in->second.begin(); it != in->second.end();) {
            if (it->second != on) {
                ask->push_back(object_of(it->first));
                read_forget(it->first, output);
                it = in->second.erase(it);
            } else {
                ++it;
            }
        }
        if (in->second.empty())
            o.by_input.erase(in);
    }
    for (auto &[device, r] : o.unsettled) {
        if (bit_of(selected, r.number) != r.on) {
            ask->push_back(object_of(device));
            read_forget(device, output);
        } else {
            o.by_input[r.number][device] = r.on;
        }
    }
    table_empty(o.unsettled);
    o.seen.assign(now.begin(), now.end());
    o.seen_valid = true;
}

WORD tally_queue_member_count(MEMIDX output) {
    std::lock_guard<std::mutex> hold(member_reads.lock);
    auto found = member_reads.outputs.find(output);
    if (found == member_reads.outputs.end())
        return 0;
    size_t n = found->second.unsettled.size();
    for (const auto &[input, devices] : found->second.by_input)
        n += devices.size();
    return static_cast<WORD>(std::min<size_t>(n, 0xFFFF));
}

WORD tally_queue_member_unsettled_count(MEMIDX output) {
    std::lock_guard<std::mutex> hold(member_reads.lock);
    auto found = member_reads.outputs.find(output);
    if (found == member_reads.outputs.end())
        return 0;
    return static_cast<WORD>(std::min<size_t>(found->second.unsettled.size(), 0xFFFF));
}

BYTE tally_queue_status_device_object_type(DWORD statdev_index) {
    return status_device_is_GPI(statdev_index) ? TOOBJ_GPO : TOOBJ_UMD;
}

BOOL tallyqueue_output_object_index_is_valid(DWORD too, BYTE tootype, BOOL fatal) {
    if (too == NULL_TOOBJ_INDEX || tootype == TOOBJ_NULL)
        return TRUE;
    BOOL valid = FALSE;
    switch (tootype) {
    case TOOBJ_UMD:
    case TOOBJ_GPO:
        valid = (too & SDV_MARKER) && !(too & SDV_BAD_BITS);
        break;
    case TOOBJ_ROC:
    case TOOBJ_BTN:
        valid = !(too & ROC_BAD_BITS);
        break;
    case TOOBJ_QEM:
        valid = TRUE;
        break;
    default:
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    if (!valid && fatal)
        report_error(ERR_FATAL, "");
    return valid;
}

BOOL _tally_output_object_validate(BYTE tootype, const char *file, int line) {
    switch (tootype) {
    case TOOBJ_UMD:
    case TOOBJ_GPO:
    case TOOBJ_ROC:
    case TOOBJ_BTN:
    case TOOBJ_QEM:
        return TRUE;
    default:
        _report_error(ERR_FATAL, "tally output object error", file, line, FALSE, FALSE);
        return FALSE;
    }
}

void (*tally_output_read_notice)(MEMIDX, DWORD, BYTE) = [](MEMIDX, DWORD, BYTE) {};

void _tally_queue_object_insert(WORD length, WORD tio, BYTE tiotype, DWORD too, BYTE tootype,
                                const char *file, int line) {
    if (tootype < NUM_TALLY_OBJECT_TYPE)
        tallyqueue_output_object_index_is_valid(too, tootype, TRUE);
    if (too == NULL_TOOBJ_INDEX || tio == NULL_TIOBJ_INDEX)
        return insert_fail(1, tio, tiotype, too, tootype, file, line);
    if (tiotype == TIOBJ_NULL)
        return insert_fail(2, tio, tiotype, too, tootype, file, line);
    if (tootype == TOOBJ_NULL)
        return insert_fail(3, tio, tiotype, too, tootype, file, line);
    if (tiotype >= NUM_TALLY_OBJECT_TYPE || tootype >= NUM_TALLY_OBJECT_TYPE) {
        _report_error(ERR_FATAL, "", file, line, FALSE, FALSE);
        return;
    }
    BOOL search = !debug_flag[DEBUG_NO_TALLY_SEARCH];
    switch (tiotype) {
    case TIOBJ_RIN:
    case TIOBJ_ROP:
        if (length != 1) {
            _report_error(ERR_FATAL, "", file, line, FALSE, FALSE);
            return;
        }
        if (tiotype == TIOBJ_ROP) {
            member_registration(tio, too, tootype);
            tally_output_read_notice(tio, too, tootype);
        }
        if (search && registered_in_this_evaluation(tio, tiotype, too, tootype))
            return;
        router_pair(tiotype == TIOBJ_ROP, tio, tiotype, too, tootype, search);
        return;
    case TIOBJ_GPI:
        for (DWORD channel = tio; channel < static_cast<DWORD>(tio) + length; channel++) {
            WORD c = static_cast<WORD>(channel);
            if (search && tally_gpi_hooks.tally_object_queued(c, too, tootype))
                continue;
            tally_gpi_hooks.tally_queue(c, too, tootype);
            tell_web(too, tootype, c, tiotype);
        }
        return;
    case TIOBJ_VAR:
        if (search && variable_tally_object_queued(tio, too, tootype))
            return;
        variable_tally_queue(tio, too, tootype, file, line);
        return;
    default:
        _report_error(ERR_FATAL, "", file, line, FALSE, FALSE);
        return;
    }
}

tally_evaluation_registrations::tally_evaluation_registrations() {
    evaluation_pairs.open = true;
    evaluation_pairs.count = 0;
}

tally_evaluation_registrations::tally_evaluation_registrations(DWORD device, BYTE tootype)
    : tally_evaluation_registrations() {
    EvaluationReads &e = evaluation_reads;
    if (e.owned || !member_kept(tootype))
        return;
    {
        std::lock_guard<std::mutex> hold(member_reads.lock);
        uint64_t key = output_key(device, tootype);
        DeviceReads &d = member_reads.devices[key];
        reads_replace(key, d, {});
        e.opened = ++d.opened;
        d.overlapped = d.running > 0;
        d.running++;
    }
    owned = true;
    e.owned = true;
    e.too = device;
    e.tootype = tootype;
    e.pending.clear();
    e.otherwise.clear();
    e.walk_outputs.clear();
}

tally_evaluation_registrations::~tally_evaluation_registrations() {
    evaluation_pairs.open = false;
    evaluation_pairs.count = 0;
    if (!owned)
        return;
    EvaluationReads &e = evaluation_reads;
    // An output read twice with different inputs or answers, or read for anything else too,
    // is not kept: the device's result took more of it than one answer.
    std::vector<MemberRead> keep;
    for (const MemberRead &r : e.pending) {
        if (std::find(e.otherwise.begin(), e.otherwise.end(), r.output) != e.otherwise.end())
            continue;
        auto same = std::find_if(keep.begin(), keep.end(),
                                 [&r](const MemberRead &k) { return k.output == r.output; });
        if (same == keep.end()) {
            keep.push_back(r);
        } else if (same->input != r.input || same->on != r.on) {
            keep.erase(same);
            e.otherwise.push_back(r.output);
        }
    }
    seen_take(keep);
    {
        std::lock_guard<std::mutex> hold(member_reads.lock);
        auto found = member_reads.devices.find(output_key(e.too, e.tootype));
        // Two evaluations of one device at once (on two threads): which result is shown is
        // not known here, so neither keeps anything.
        if (found != member_reads.devices.end()) {
            DeviceReads &d = found->second;
            if (d.opened == e.opened && d.running == 1 && !d.overlapped)
                reads_replace(found->first, d, std::move(keep));
            else
                reads_replace(found->first, d, {});
            d.running--;
        }
    }
    e.owned = false;
    e.pending.clear();
    e.otherwise.clear();
    e.walk_outputs.clear();
}

void _tally_queue_statdev_object_insert(WORD length, WORD tio, BYTE tiotype, DWORD statdev_index,
                                        const char *file, int line) {
    _tally_queue_object_insert(length, tio, tiotype, statdev_index,
                               tally_queue_status_device_object_type(statdev_index), file, line);
}

namespace {

// Makes the object's update queue its current one. A router input's or output's replaced list
// is handed back in *old for the caller to free, and its registration set kept among the
// retired ones when keep; a GPI channel or a variable frees its own at once.
void shift_object(WORD tio, BYTE tiotype, bool keep, QUEUE_START *old) {
    *old = {NULL_MEMIDX, NULL_MEMIDX};
    switch (tiotype) {
    case TIOBJ_RIN:
        router_input_tally_queue_shift_out(tio, old);
        router_shifted(false, tio, keep);
        break;
    case TIOBJ_ROP:
        router_output_tally_queue_shift_out(tio, old);
        router_shifted(true, tio, keep);
        break;
    case TIOBJ_GPI:
        tally_gpi_hooks.tally_queue_shift(tio);
        break;
    case TIOBJ_VAR:
        variable_tally_queue_shift(tio);
        break;
    default:
        break;
    }
}

} // namespace

void tally_queue_shift(WORD tio, BYTE tiotype) {
    QUEUE_START old;
    shift_object(tio, tiotype, false, &old);
    router_tally_list_release(&old);
}

void tally_queue_shift_retire(WORD tio, BYTE tiotype) {
    QUEUE_START old;
    shift_object(tio, tiotype, true, &old);
    if (old.start != NULL_MEMIDX)
        retired.lists.push_back(old);
}

namespace {

// Frees what a reader's pass left, on the pass's thread once the evaluations it asked were sent.
void retired_later_release(void *) {
    ReadsScratch &scratch = reads_scratch();
    scratch.later_asked = false;
    for (QUEUE_START &list : scratch.later.lists)
        router_tally_list_release(&list);
    scratch.later.lists.clear();
    scratch.later.sets.clear();
}

} // namespace

void tally_queue_retired_release() {
    if (retired.lists.empty() && retired.sets.empty())
        return;
    // Where a reader's thread runs the task's pass, the displays the change asked are evaluated
    // and sent on that thread once the pass is over: the old lists go after them. After a
    // start-up a programme output's first two changes each retire a list with an entry for every
    // display that reads it, and at thousands of displays freeing it took a millisecond in front
    // of the one display whose answer moved.
    ReadsScratch &scratch = reads_scratch();
    if (scratch.later_asked || tally_pass_then(retired_later_release, nullptr)) {
        scratch.later_asked = true;
        scratch.later.lists.insert(scratch.later.lists.end(), retired.lists.begin(),
                                   retired.lists.end());
        for (std::unordered_set<uint64_t> &set : retired.sets)
            scratch.later.sets.push_back(std::move(set));
        retired.lists.clear();
        retired.sets.clear();
        return;
    }
    for (QUEUE_START &list : retired.lists)
        router_tally_list_release(&list);
    retired.lists.clear();
    retired.sets.clear();
}

BOOL tally_queue_current_read(WORD tio, BYTE tiotype, std::vector<TALLY_QUEUE> *entries) {
    switch (tiotype) {
    case TIOBJ_RIN:
        return router_input_tally_current_read(tio, entries);
    case TIOBJ_ROP:
        return router_output_tally_current_read(tio, entries);
    default:
        entries->clear();
        return FALSE;
    }
}

namespace {

BOOL queue_next(WORD queue, WORD tio, BYTE tiotype, MEMIDX qindex, MEMIDX *next, DWORD *too,
                BYTE *tootype) {
    MEMIDX following = NULL_MEMIDX;
    DWORD object = NULL_TOOBJ_INDEX;
    BYTE type = TOOBJ_NULL;
    BOOL found = FALSE;
    switch (tiotype) {
    case TIOBJ_RIN:
        found = queue == TQ_ITERATE
                    ? router_input_tally_iterate_next(tio, qindex, &following, &object, &type)
                    : router_input_tally_update_next(tio, qindex, &following, &object, &type);
        break;
    case TIOBJ_ROP:
        found = queue == TQ_ITERATE
                    ? router_output_tally_iterate_next(tio, qindex, &following, &object, &type)
                    : router_output_tally_update_next(tio, qindex, &following, &object, &type);
        break;
    case TIOBJ_GPI:
        found = queue == TQ_ITERATE
                    ? tally_gpi_hooks.tally_iterate_next(tio, qindex, &following, &object, &type)
                    : tally_gpi_hooks.tally_update_next(tio, qindex, &following, &object, &type);
        break;
    case TIOBJ_VAR: {
        WORD var_type = TOOBJ_NULL;
        found = queue == TQ_ITERATE
                    ? variable_tally_iterate_next(tio, qindex, &following, &object, &var_type)
                    : variable_tally_update_next(tio, qindex, &following, &object, &var_type);
        type = static_cast<BYTE>(var_type);
        break;
    }
    default:
        break;
    }
    if (found && following == qindex && qindex != NULL_MEMIDX) {
        // An element that is its own successor: the walk would never end.
        report_error(ERR_FATAL, "");
        following = NULL_MEMIDX;
    }
    if (next)
        *next = found ? following : NULL_MEMIDX;
    if (too)
        *too = object;
    if (tootype)
        *tootype = type;
    return found;
}

} // namespace

BOOL tally_queue_iterate_next(WORD tio, BYTE tiotype, MEMIDX qindex, MEMIDX *next, DWORD *too,
                              BYTE *tootype) {
    return queue_next(TQ_ITERATE, tio, tiotype, qindex, next, too, tootype);
}

BOOL tally_queue_update_next(WORD tio, BYTE tiotype, MEMIDX qindex, MEMIDX *next, DWORD *too,
                             BYTE *tootype) {
    return queue_next(TQ_UPDATE, tio, tiotype, qindex, next, too, tootype);
}

// ---- Names ----

const char *tally_queue_type_name(int type) {
    if (type < 0 || type >= NUM_TALLY_OBJECT_TYPE)
        return "";
    return type_names[type];
}

WORD tally_queue_type_name2(int type, char *buffer, WORD buflen) {
    if (type < 0 || type >= NUM_TALLY_OBJECT_TYPE)
        return 0;
    const char *name = type == 0 ? "_NULL" : type_names[type] + TYPE_PREFIX;
    if (!buffer || buflen == 0)
        return 0;
    WORD copied = 0;
    while (name[copied] && copied + 1 < buflen) {
        buffer[copied] = name[copied];
        copied++;
    }
    buffer[copied] = 0;
    return static_cast<WORD>(copied + 1);
}

char *_tally_output_object_name(DWORD too, BYTE tootype, char *buffer, WORD size, const char *file,
                                int line) {
    if (!buffer || size == 0)
        return buffer;
    buffer[0] = 0;
    switch (tootype) {
    case TOOBJ_UMD:
    case TOOBJ_GPO:
        statdev_get_name(buffer, size, too);
        break;
    case TOOBJ_ROC:
        roc_get_name(buffer, size, static_cast<MEMIDX>(too & 0xFFFF));
        break;
    case TOOBJ_BTN:
        router_full_input_name2(static_cast<MEMIDX>(too), buffer, size, TRUE);
        break;
    case TOOBJ_QEM:
        tally_hooks.qem_get_name(buffer, size, static_cast<WORD>(too));
        break;
    default:
        _report_error(ERR_FATAL, "", file, line, FALSE, FALSE);
        break;
    }
    buffer[size - 1] = 0;
    return buffer;
}

char *_tally_input_object_name(WORD tio, BYTE tiotype, char *buffer, WORD size, const char *file,
                               int line) {
    if (!buffer || size == 0)
        return buffer;
    buffer[0] = 0;
    switch (tiotype) {
    case TIOBJ_RIN:
        router_full_input_name2(tio, buffer, size, TRUE);
        break;
    case TIOBJ_ROP:
        router_full_output_name2(tio, buffer, size, TRUE);
        break;
    case TIOBJ_GPI:
        MySnprintf(buffer, size, "%03d", tio);
        break;
    case TIOBJ_VAR:
        variable_get_name(variable_global_handle(), VARTYPE_STATIC, buffer, size, tio);
        break;
    default:
        _report_error(ERR_FATAL, "", file, line, FALSE, FALSE);
        break;
    }
    buffer[size - 1] = 0;
    return buffer;
}

WORD tally_input_object_name2(WORD tio, BYTE tiotype, char *buffer, WORD size, BOOL best) {
    if (!buffer || size == 0)
        return 0;
    switch (tiotype) {
    case TIOBJ_RIN:
        return router_full_input_name3(tio, buffer, size, best);
    case TIOBJ_ROP:
        return router_full_output_name3(tio, buffer, size, best);
    case TIOBJ_GPI:
    case TIOBJ_TA: {
        // Two fields, each with its NUL, the way a router object is named.
        WORD digits = tio >= 10000 ? 5 : tio >= 1000 ? 4 : 3;
        WORD needed = static_cast<WORD>((tiotype == TIOBJ_GPI ? 3 : 2) + 1 + digits + 1);
        if (needed >= size) {
            buffer[0] = 0;
            return 0;
        }
        return static_cast<WORD>(MySnprintf(
            buffer, size, tiotype == TIOBJ_GPI ? "GPI%c%03d%c" : "TA%c%03d%c", 0, tio, 0));
    }
    case TIOBJ_VAR:
        return 0;
    default:
        report_error(ERR_FATAL, "");
        return 0;
    }
}
