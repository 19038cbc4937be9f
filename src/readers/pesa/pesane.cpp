// The PESA PERC2000 Numeric reader (row 67): UD1 change polls, UD2 status of one output, IS1
// takes, KQSRC source names and KCM mode queries, with outputs and inputs named from the
// controller's numbers, on the shared PERC2000 link.
#include <cctype>
#include <cstring>

#include "exec/report.h"
#include "readers/handlers.h"
#include "readers/pesa/pesae.h"
#include "readers/readtake.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/strings.h"

PESAE_PORT pesane_port_ctrl[PESAE_MAX_PORT];

namespace {

CRITICAL_SECTION cs_pesa;
WORD pesanefreelist[PESAE_MAX_PORT];
WORD pesanetop = 0;

// The controller's number: the leading digits of its text (0 without any).
DWORD number_of(const char *text) {
    DWORD n = 0;
    for (; isdigit(static_cast<unsigned char>(*text)); text++) {
        n = n * 10 + static_cast<DWORD>(*text - '0');
        if (n > 0xFFFF)
            n = 0x10000;
    }
    return n;
}

struct walk {
    PESAE_PORT *p;
    char text[5][PESAE_FIELD_MAX + 1];
    int level;
    BOOL last_field1_empty, last_field0_empty;
};

void group(void *context) {
    static_cast<walk *>(context)->level = 1;
}

void status_field(void *context, int f, const char *text) {
    walk *w = static_cast<walk *>(context);
    int slot = f < 2 ? f : 2 + f % 2;
    MySnprintf(w->text[slot], sizeof w->text[slot], "%s", text);
    if (f == 1)
        w->last_field1_empty = text[0] == 0;
    if (f < 2)
        return;
    if (f % 2 == 1) {
        w->level++;
        return;
    }
    if (!text[0])
        return;
    MEMIDX router = w->p->link.router_index;
    char output_name[32], input_name[32];
    MySnprintf(output_name, sizeof output_name, "%03u[%d]",
               static_cast<unsigned>(number_of(w->text[0])), w->level);
    ROUTER_KEPT output = reader_output_kept(router, output_name, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return;
    MySnprintf(input_name, sizeof input_name, "%03u[%d]", static_cast<unsigned>(number_of(text)),
               w->level);
    create_router_input(router, input_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    router_control_output_update(w->p->link.port, router, output, 1, input_name, ROCC_RETAKE,
                                 PESAE_TAKE_TIMEOUT, pesane_take_event);
    pesaelink_new_bus_forget(w->p, output);
}

void name_field(void *context, int f, const char *text) {
    walk *w = static_cast<walk *>(context);
    int slot = f < 4 ? f : 4;
    MySnprintf(w->text[slot], sizeof w->text[slot], "%s", text);
    if (f == 0)
        w->last_field0_empty = text[0] == 0;
    if (f < 4 || strcmp(w->text[0], "SRC") != 0 || !text[0])
        return;
    MEMIDX router = w->p->link.router_index;
    char input_name[32];
    MySnprintf(input_name, sizeof input_name, "%03u[%d]",
               static_cast<unsigned>(number_of(w->text[3])), f - 3);
    const ROUTER_KEPT input = reader_input_kept(router, input_name, NT_SECONDARY);
    if (input.index != NULL_MEMIDX)
        pesaelink_label(router, FALSE, input, w->text[1], w->text[2]);
}

BOOL output_number(PESAE_PORT *p, MEMIDX output, WORD *number, WORD *level) {
    char full[IO_NAME_SIZE] = "", name[IO_NAME_SIZE] = "", level_text[IO_NAME_SIZE] = "";
    if (!get_router_output_name(p->link.router_index, full, sizeof full, NT_SECONDARY, output))
        return FALSE;
    extract_levelname(name, sizeof name, level_text, sizeof level_text, full);
    if (!str_numeric(name))
        return FALSE;
    *number = static_cast<WORD>(number_of(name));
    *level = str_numeric(level_text) ? static_cast<WORD>(number_of(level_text)) : 0;
    return TRUE;
}

BOOL one_body(PESAE_PORT *p, MEMIDX output, char *body, WORD size) {
    WORD number = 0, level = 0;
    if (!output_number(p, output, &number, &level))
        return FALSE;
    MySnprintf(body, size, "(%d)", number);
    return TRUE;
}

BOOL take_body(PESAE_PORT *p, MEMIDX output, MEMIDX input, char *body, WORD size) {
    WORD number = 0, level = 0;
    if (!output_number(p, output, &number, &level) || level < 1 || level > 32)
        return FALSE;
    char full[IO_NAME_SIZE] = "", name[IO_NAME_SIZE] = "", level_text[IO_NAME_SIZE] = "";
    if (!get_router_input_name(p->link.router_index, full, sizeof full, NT_SECONDARY, input))
        return FALSE;
    extract_levelname(name, sizeof name, level_text, sizeof level_text, full);
    if (!str_numeric(name))
        return FALSE;
    size_t at = MySnprintf(body, size, "(%d", number);
    for (int i = 0; i < level; i++)
        body[at++] = ',';
    MySnprintf(body + at, size - at, "%u)", static_cast<unsigned>(number_of(name)));
    return TRUE;
}

} // namespace

const PESAE_DIALECT pesane_dialect = {
    "PESANE",
    RM_PESANE,
    TRUE,
    "UD1",
    "UD2",
    "IS1",
    "No dest defined on PESA Numeric port",
    "pesane:",
    "\nPESA Numeric output %d created ",
    pesane_port_ctrl,
    pesanefreelist,
    &pesanetop,
    &cs_pesa,
    pesane_task,
    pesane_take_event,
    pesane_status_message_process,
    pesane_name_message_process,
    one_body,
    take_body,
};

WORD pesane_status_message_process(PESAE_PORT *p, const char *data, WORD length) {
    if (length == 0 || data[0] != '(')
        return MSR_NONE;
    walk w;
    memset(&w, 0, sizeof w);
    w.p = p;
    w.level = 1;
    w.last_field1_empty = TRUE;
    if (!pesaelink_fields(data, length, status_field, group, &w))
        return MSR_MERR;
    return w.last_field1_empty ? MSR_OK : MSR_RERR;
}

WORD pesane_name_message_process(PESAE_PORT *p, const char *data, WORD length) {
    if (length == 0 || data[0] != '(')
        return MSR_NONE;
    walk w;
    memset(&w, 0, sizeof w);
    w.p = p;
    w.last_field0_empty = TRUE;
    if (!pesaelink_fields(data, length, name_field, group, &w))
        return MSR_MERR;
    return w.last_field0_empty ? MSR_RERR : MSR_OK;
}

void pesane_take_event(WORD, WORD, MEMIDX router, MEMIDX output, WORD count, const MEMIDX *inputs,
                       const char *, int) {
    pesaelink_take(&pesane_dialect, router, output, count, inputs);
}

BOOL pesane_init() {
    return pesaelink_init(&pesane_dialect);
}

BOOL pesane_setup(LPORT, DWORD address1, DWORD address2, WORD, WORD, const char *, WORD,
                  DEVIDX router, BOOL) {
    return pesaelink_setup(&pesane_dialect, address1, address2, static_cast<MEMIDX>(router));
}

BOOL pesane_remove(LPORT, DEVIDX router, BOOL) {
    return pesaelink_remove(&pesane_dialect, static_cast<MEMIDX>(router));
}

BOOL pesane_init_fnc(PPORT, MEMIDX router, MEMIDX index, WORD event) {
    return pesaelink_init_fnc(&pesane_dialect, router, index, event);
}

DWORD pesane_task(USER_PTR arg) {
    return pesaelink_task(&pesane_dialect, arg);
}

BOOL pesane_register() {
    COMM_HANDLERS h = reader_handlers(pesane_init, pesane_setup, pesane_remove, pesane_init_fnc);
    return comm_model_driver_register(RM_PESANE, h);
}
