// The panel files read back: one input gives a port's state record (124 bytes), the edit text of
// the port's added profiles, the edit text of one profile's destinations and a colour register,
// each stored as the panels store them. The four record types are then emptied and read again
// from their files as the panel task reads them at its start, the state restored onto the first
// port of a fixed tree and the edits built into that tree. What comes back lies within the
// port's fields (positions small enough for a button number to be added) and the tree's names,
// and the tree's edits are written out again. The first byte picks a PIN table (bit 0), a port
// with backlight settings (bit 1) and the register the colours are stored as (bits 2-3).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/objfile.h"
#include "panels/qemfiles.h"
#include "panels/qemmenus.h"
#include "panels/qemusers.h"

namespace {

constexpr const char *files[] = {"QEMSTATE.BIN", "QEMPEDIT.BIN", "QEMPFILE.BIN", "QEMCOLOR.BIN"};
constexpr WORD sizes[] = {PANEL_STATE_RECORD_SIZE, PANEL_EDIT_RECORD_SIZE,
                          PANEL_PROFILE_RECORD_SIZE, sizeof colors[0]};

OBTHDL handle_of(int file) {
    OBTHDL h = NULL_OBTHDL;
    if (!object_type_file_register(&h, files[file], 4, sizes[file], QEM_NAME_SIZE))
        abort();
    return h;
}

void store(int file, const char *name, const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> record(sizes[file], 0);
    if (!bytes.empty())
        memcpy(record.data(), bytes.data(),
               bytes.size() < record.size() ? bytes.size() : record.size());
    OBTHDL h = handle_of(file);
    object_store(&h, NULL_OBJIDX, nullptr, name, QEM_NAME_SIZE, record.data(), sizes[file], TRUE);
}

// The text up to the next NUL (or the end), at most max bytes, and the NUL passed.
std::vector<uint8_t> text_of(zeb_fuzz::cursor &in, size_t max) {
    std::vector<uint8_t> text;
    while (in.size) {
        uint8_t c = in.byte();
        if (c == 0)
            break;
        if (text.size() < max)
            text.push_back(c);
    }
    return text;
}

void check_tree(const ITEM_TREE_NODE *node, int depth) {
    for (; node; node = node->sibling) {
        if (strnlen(node->name, QEM_NAME_SIZE) >= QEM_NAME_SIZE || depth > 64)
            abort();
        check_tree(node->child, depth + 1);
    }
}

bool position_ok(int position) {
    return position >= 0 && position <= 0xFFFF;
}

void check_port(const QEM_PORT &lp, int pin_count) {
    if (lp.panel_state < 0 || lp.panel_state >= PS_COUNT)
        abort();
    if (lp.option_state < OS_OFF || lp.option_state > OS_entry)
        abort();
    if (lp.option_group < OG_all || lp.option_group > OG_bl)
        abort();
    if (!memchr(lp.profile_current, 0, QEM_NAME_SIZE) ||
        !memchr(lp.assigned_current, 0, QEM_NAME_SIZE))
        abort();
    for (int position : {lp.profile_pos, lp.assigned_pos, lp.cd_pos, lp.assigned_edit_pos,
                         lp.rc.list_pos, lp.rc.search[0].pos})
        if (!position_ok(position))
            abort();
    if (lp.setcolor_item[SCI_REG] < 0 || lp.setcolor_item[SCI_REG] >= QEM_COLOR_REGISTERS)
        abort();
    if (lp.norm_level > 100 || lp.dim_level > 100)
        abort();
    if (lp.dim_period < -1 || lp.off_period < -1)
        abort();
    // A login comes back as a host account or as one of the PINs, never as something else.
    if (pin_count > 0 && lp.userid != -1) {
        bool listed = false;
        for (int i = 0; i < pin_count; i++)
            listed = listed || qem_pins[i] == lp.userid;
        if (!listed)
            abort();
    }
    if (lp.userid < -1)
        abort();
}

} // namespace

int fuzz_qem_files(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    static bool registered = false;
    if (!registered) {
        qemfiles_bind();
        registered = true;
    }
    zeb_fuzz::cursor in{data, size};
    uint8_t flags = in.byte();
    std::vector<uint8_t> state;
    for (int i = 0; i < PANEL_STATE_RECORD_SIZE && in.size; i++)
        state.push_back(in.byte());
    std::vector<uint8_t> edit = text_of(in, PANEL_EDIT_RECORD_SIZE - 1);
    std::vector<uint8_t> profile = text_of(in, PANEL_PROFILE_RECORD_SIZE - 1);
    std::vector<uint8_t> color(in.data,
                               in.data + (in.size < sizeof colors[0] ? in.size : sizeof colors[0]));

    zeb_fuzz::input_begin();
    qem_pin_count = 0;
    if (flags & 1) {
        qem_pins[0] = 42;
        qem_pins[1] = 7;
        qem_pin_count = 2;
    }
    store(0, "P1", state);
    store(1, "P1", edit);
    store(2, "PF1", profile);
    if (!color.empty())
        store(3, ColorRegisters[1 + (flags >> 2) % 3], color);
    for (int file = 0; file < 4; file++)
        object_type_clear(handle_of(file));
    qem_files_init();

    qem_tree_release();
    newnode_flags = NF_NEW;
    qem_root_node = newTreeNode();
    const char *config = flags & 2 ? "backlight=1,P1(ip=127.0.0.1,PF1(MON1,MON2),PF2(MON3))"
                                   : "P1(ip=127.0.0.1,PF1(MON1,MON2),PF2(MON3))";
    buildTreeLevel(qem_root_node, nullptr, config, 0);
    update_panel();
    update_profile();
    check_tree(qem_root_node, 0);

    static QEM_PORT *lp = new QEM_PORT;
    memset(lp, 0, sizeof *lp);
    lp->panel_root_node = qem_root_node->child;
    propagate_option(&lp->option, nullptr);
    propagate_option(&lp->option, qem_root_node->child);
    lp->userid = -1;
    lp->dim_period = lp->off_period = -1;
    restore_panel_state(lp);
    check_port(*lp, qem_pin_count);
    for (int reg = 0; reg < QEM_COLOR_REGISTERS; reg++)
        for (int entry = 0; entry < QEM_REGISTER_COLORS; entry++)
            (void)userColor(&colors[reg][BCI_USER1], colors[reg][entry], 0);

    // The edits read back are written out again as they would be on the next change.
    char text[PANEL_EDIT_RECORD_SIZE];
    for (const ITEM_TREE_NODE *port = qem_root_node->child; port; port = port->sibling) {
        int n = encodeTree(text, sizeof text, port, 0);
        if (n < 0 || static_cast<size_t>(n) >= sizeof text || text[n] != 0)
            abort();
        for (const ITEM_TREE_NODE *pf = port->child; pf; pf = pf->sibling) {
            n = encodeTree(text, sizeof text, pf, 1);
            if (n < 0 || static_cast<size_t>(n) >= sizeof text || text[n] != 0)
                abort();
        }
    }
    lp->panel_root_node = nullptr;
    qem_tree_release();
    qem_root_node = nullptr;
    // Nothing of this input is read by the next one.
    for (int file = 0; file < 4; file++) {
        object_type_clear(handle_of(file));
        remove(zeb_fuzz::unit_path(files[file]).c_str());
    }
    zeb_fuzz::input_end();
    return 0;
}
