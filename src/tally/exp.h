// Tally expressions: the one-pass interpreter, its keyword trie and table, the evaluation
// frames, the per-object callback tables (unit tables), the workspace and auto-variable pools,
// the evaluation entries and the variable access functions the keywords use.
//
// Keyword handlers. Every keyword code (EC_LIN 0 .. EC_TMR 99) has one slot in a table of
// 100 handlers. A slot left empty runs exp_keyword_default, which evaluates and drops the
// call's arguments: the keyword behaves as "no value". A handler is registered with
// exp_keyword_register (at start-up, before any evaluation; the table is read-only after).
//
// A handler is called with the level's state (EXP_LEVEL) right behind the keyword's head
// (name, spaces, '('). It reads its arguments one after another with exp_arg, which evaluates
// the next argument one level deeper into a frame and adds what it consumed to the level; it
// appends its value with exp_append / exp_append_frame / exp_printf (the 299-character limit
// is kept there) and returns. The level's loop then consumes the closing ')' and drops any
// surplus arguments. A keyword with a variable number of arguments loops on exp_more_args and
// ends with exp_close, which consumes the ')' itself.
//
// Frames beyond the level's two (Exp1, Exp2) come from exp_wksp_alloc and go back with
// exp_wksp_free before the handler returns; a null answer (the pool is empty) means the
// keyword yields nothing: drop the arguments (exp_skip_args) and return.
#pragma once

#include <cstdint>

#include "comm/devmodel.h"
#include "exec/rws.h"
#include "hashtbl/hashtbl.h"
#include "log/logger.h"
#include "memory/array.h"
#include "memory/sdvalloc.h"
#include "port/wintypes.h"
#include "router/router.h"

// ---- limits ----------------------------------------------------------------------------------

constexpr int MAXRESULT = 299;     // characters of any frame's result
constexpr int EXP_TEXT_SIZE = 300; // a source text is shorter than this
constexpr int MAXLEVEL = 30;       // levels 0 .. 30 are evaluated
constexpr int NUM_EXP_CODES = 100; // keywords in the table
constexpr WORD EC_NONE = 255;      // no keyword
constexpr int MAX_EXP_USER = 512;  // workspace frames
constexpr int MAX_AUTO_VARIABLE_HANDLE = 256;
constexpr DWORD EXP_AVH_NONE = 0xFFFFFFFF; // an evaluation without an auto-variable space
constexpr int MAX_TRACELOG_USER = 8;       // trace logs; 8 stands for none
constexpr DWORD EXP_TRACE_LOG_SIZE = 1048576;
constexpr int EXP_LOG_ROW = 1024; // one row of the level log per level

// Settings of the interpreter (the deepest level, the stack per level, AG's highest group).
extern WORD expression_complexity;    // 30
extern WORD expression_handler_stack; // 6144
extern int NumGraphicGroup;           // 1

// ---- option bits of a frame (set by OPT) ----------------------------------------------------

constexpr DWORD EXPOP_NONE = 0;
constexpr DWORD EXPOP_MTLY = 1;
constexpr DWORD EXPOP_RENT = 2;
constexpr DWORD EXPOP_NSPD = 4; // a space does not end an argument
// Inside a styled name: names come from readers and peers, so the keywords that change state
// (SETX, SETI, SV, IVR) only evaluate their arguments there.
constexpr DWORD EXPOP_NAME = 8;

// ---- unit tables -----------------------------------------------------------------------------

constexpr WORD CMDVAR_OPEN = 0;
constexpr WORD CMDVAR_READ = 1;
constexpr WORD CMDVAR_WRITE = 2;
constexpr WORD CMDVAR_CLOSE = 3;
constexpr WORD TMR_IDLE = 0;
constexpr WORD TMR_OPEN = 1;
constexpr WORD TMR_FOUND = 2;
constexpr WORD TMR_CONFIRMED = 4;
constexpr WORD TMR_CLOSE = 8;

typedef WORD SDTYPE;

// A status device's table (32-bit index). get_pport and get_port_idx may be null.
struct UNIT_SDV {
    UNIT_TYPE type;
    WORD (*get_name)(char *name, WORD name_buffer_size, SDVIDX index);
    WORD (*get_size)(SDVIDX index);
    WORD (*get_id)(SDVIDX index);
    WORD (*get_section)(SDVIDX index);
    SDTYPE (*get_model)(SDVIDX index);
    WORD (*get_pport)(SDVIDX index);
    WORD (*get_port_idx)(SDVIDX index);
    HASH_HDL (*get_variable_handle)(SDVIDX index);
    void (*clock_assignment_setup)(SDVIDX index);
    void (*clock_assignment_check)(SDVIDX index);
    void (*cmdvar_event)(SDVIDX index, WORD event);
    void (*clocktimer_event)(SDVIDX index, WORD event);
};

// A controlled router output's table (16-bit index); no get_section.
struct UNIT_ROC {
    UNIT_TYPE type;
    WORD (*get_name)(char *name, WORD name_buffer_size, MEMIDX index);
    WORD (*get_size)(MEMIDX index);
    WORD (*get_id)(MEMIDX index);
    SDTYPE (*get_model)(MEMIDX index);
    WORD (*get_pport)(MEMIDX index);
    WORD (*get_port_idx)(MEMIDX index);
    HASH_HDL (*get_variable_handle)(MEMIDX index);
    void (*clock_assignment_setup)(MEMIDX index);
    void (*clock_assignment_check)(MEMIDX index);
    void (*cmdvar_event)(MEMIDX index, WORD event);
    void (*clocktimer_event)(MEMIDX index, WORD event);
};

// A switcher button's table: the same members as UNIT_ROC.
using UNIT_BTN = UNIT_ROC;

// ---- frames ----------------------------------------------------------------------------------

struct EXP_EVAL; // the state of one whole evaluation (exp.cpp)

// One frame: the object being evaluated (exactly one of the three tables is set), and one
// result of at most 299 characters.
struct EXP {
    const UNIT_SDV *unit_sdv;
    const UNIT_ROC *unit_roc;
    const UNIT_BTN *unit_btn;
    DEVIDX index;
    int length;
    int igs_level;
    DWORD option;
    char szResult[EXP_TEXT_SIZE];
    EXP_EVAL *eval; // shared by every frame of one evaluation
};

// The level of one recursive call, as a keyword handler sees it. Read the fields; change
// them only through the functions below (a handler of SETX/SETI may set `create`).
struct EXP_LEVEL {
    int nLevel;           // this level; arguments are evaluated at nLevel + 1
    EXP *calling_exp;     // the frame this level writes into (option, unit, index)
    const char *original; // the whole expression (trace log)
    const char *src;      // this level's source text; the read position is src + nsrc
    int16_t nsrc;         // source characters consumed so far
    int16_t nres;         // length of the result built so far
    char *result;         // this level's result (calling_exp->szResult)
    BOOL incode;          // a keyword's ')' is still open
    WORD code;            // the keyword being carried out
    BOOL parse_all;       // display tokens in the percent form
    BOOL create;          // lookups may create routers, inputs, outputs
    DWORD avh_index;      // auto-variable space; EXP_AVH_NONE when there is none
    SDVIDX tooindex;      // the output object whose dependencies lookups record
    TALLY_OBJECT_TYPE tootype;
    int tluser; // trace log (8 = none)
    const char *cfile;
    int line;
    EXP Exp1, Exp2; // the level's two argument frames
};

typedef void (*EXP_KEYWORD_HANDLER)(EXP_LEVEL *lv);

// Registers the handler of keyword `code` (0..99); null restores the default. FALSE for a
// code out of range.
BOOL exp_keyword_register(WORD code, EXP_KEYWORD_HANDLER handler);
// The empty handler: evaluates and drops every argument (the level's loop does it), no value.
void exp_keyword_default(EXP_LEVEL *lv);

// The current read position.
inline const char *exp_pos(const EXP_LEVEL *lv) {
    return lv->src + lv->nsrc;
}
// Sets up `frame` from this level's frame (unit table, index, option; empty result).
void exp_frame_init(EXP_LEVEL *lv, EXP *frame);
// Evaluates the next argument at nLevel + 1 into `frame` (set up by exp_frame_init first or
// here), adds the consumed count to the level, and returns the value's length. At the call's
// ')' or the end of the text it consumes nothing and yields the empty text (a missing argument).
int exp_arg(EXP_LEVEL *lv, EXP *frame);
// As exp_arg with another output object (S: tooindex 0, TOOBJ_NULL).
int exp_arg2(EXP_LEVEL *lv, EXP *frame, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
// TRUE when another argument follows (the read position is not at ')' or the end).
BOOL exp_more_args(const EXP_LEVEL *lv);
// Consumes the call's ')' when it is there and closes the call.
void exp_close(EXP_LEVEL *lv);
// Evaluates and drops every remaining argument, then exp_close.
void exp_skip_args(EXP_LEVEL *lv);

// Appends to the level's result, cut at 299 characters; returns the new length.
int exp_append(EXP_LEVEL *lv, const char *text);
int exp_append_n(EXP_LEVEL *lv, const char *text, int n);
int exp_append_frame(EXP_LEVEL *lv, const EXP *frame);
int exp_printf(EXP_LEVEL *lv, const char *format, ...) ZEB_PRINTF(2, 3);
// Appends frame 2's result to frame 1's at position nResult, up to position 298 (no NUL
// written at the limit); returns the new length.
int WriteResult(EXP *pExp1, const EXP *pExp2, int nResult);

// The object being evaluated: its unit type, its name and its variable name space, asked
// through whichever table the frame carries.
UNIT_TYPE exp_unit_type(const EXP *exp);
WORD exp_unit_get_name(const EXP *exp, char *name, WORD size);
WORD exp_unit_get_section(const EXP *exp); // 0 unless a status device
WORD exp_unit_get_id(const EXP *exp);
WORD exp_unit_get_size(const EXP *exp);
SDTYPE exp_unit_get_model(const EXP *exp);
HASH_HDL exp_unit_variable_handle(const EXP *exp);
void exp_unit_cmdvar_event(const EXP *exp, WORD event);
void exp_unit_clocktimer_event(const EXP *exp, WORD event);
// NULL when the table has no such member.
BOOL exp_unit_has_port(const EXP *exp);
WORD exp_unit_get_pport(const EXP *exp);
WORD exp_unit_get_port_idx(const EXP *exp);

// A decimal number as the keywords read it: leading spaces, optional sign, digits up to the
// first other character; no digits give 0.
int64_t exp_atoll(const char *text);

// Once per evaluation: reports `text` as a warning only the first time this evaluation asks
// (a pool that ran dry, an auto name without a space).
void exp_warn_once(EXP_LEVEL *lv, const char *text);

// ---- keyword table and trie -----------------------------------------------------------------

enum EXP_CODE : WORD {
    EC_LIN,
    EC_DUR,
    EC_AC,
    EC_AJ,
    EC_AF,
    EC_AG,
    EC_CH,
    EC_GC,
    EC_VAL,
    EC_ADD,
    EC_SUB,
    EC_MUL,
    EC_DIV,
    EC_MOD,
    EC_NOT,
    EC_AND,
    EC_OR,
    EC_XOR,
    EC_BN,
    EC_BA,
    EC_BO,
    EC_BX,
    EC_EQ,
    EC_LT,
    EC_LE,
    EC_GT,
    EC_GE,
    EC_LEN,
    EC_POS,
    EC_SS,
    EC_TR,
    EC_TL,
    EC_UC,
    EC_LC,
    EC_IF,
    EC_ON,
    EC_DO,
    EC_V,
    EC_SV,
    EC_NAME,
    EC_ID,
    EC_US,
    EC_TICK,
    EC_TIME,
    EC_DATE,
    EC_FN,
    EC_SPM,
    EC_GPV,
    EC_GPM,
    EC_AT,
    EC_SP,
    EC_S,
    EC_SRC,
    EC_SL,
    EC_TSD,
    EC_TSS,
    EC_TSX,
    EC_SLA,
    EC_TSDA,
    EC_TSSA,
    EC_TSXA,
    EC_TLYA,
    EC_I2N,
    EC_SID,
    EC_OD,
    EC_SINP,
    EC_SOUT,
    EC_XPT,
    EC_XPD,
    EC_INUM,
    EC_ONUM,
    EC_PGM,
    EC_PST,
    EC_IV,
    EC_IVT,
    EC_IVC,
    EC_IVR,
    EC_IGS,
    EC_IGM,
    EC_IC,
    EC_PGD,
    EC_PSD,
    EC_ALX,
    EC_ALN,
    EC_ALC,
    EC_HST,
    EC_CF,
    EC_CHR,
    EC_B2N,
    EC_N2B,
    EC_RGB,
    EC_HSB,
    EC_OPT,
    EC_HEX,
    EC_H2D,
    EC_D2H,
    EC_SETX,
    EC_SETI,
    EC_SEC,
    EC_TMR
};

extern const char *const pszCodes[NUM_EXP_CODES + 1];

struct EXPHDL {
    BYTE start;
    BYTE end;
    BYTE numchar;
};
constexpr int NUMCHAR = 'Z' - '0' + 1;

struct CODETREE {
    BYTE index;     // the keyword ending here, 255 none
    CODETREE *next; // NUMCHAR children, null none
};

extern EXPHDL expc_cfg;
extern CODETREE code_tree[NUMCHAR];

int make_codetree(EXPHDL *expc, CODETREE *tree, const char *const *nametable, const char *prefix,
                  int level);
int get_codetree_index(const EXPHDL *expc, BYTE chr);
WORD find_code(const EXPHDL *expc, const CODETREE *tree, const char *name, int *count, int level);
// Characters of a keyword call's head (name, spaces, '(') at `text`, 0 when none; *code is
// the keyword's code, 255 when none.
int GetCode(const char *text, WORD *code);

// ---- interpreter -----------------------------------------------------------------------------

// Once at start-up: locks, pools, trie, auto-variable handles, trace logs.
void ExpInit();

int16_t _EvaluateExpression(int nLevel, EXP *calling_exp, const char *pszOriginalTextSource,
                            const char *pszTextSource, BOOL parse_all, BOOL create, DWORD avh_index,
                            SDVIDX tooindex, TALLY_OBJECT_TYPE tootype, int tluser,
                            const char *cfile, int line);

long NormalizeTime(long lTime);

// The pause after a call refused for depth (50 ms, once per evaluation). Tests replace it.
extern void (*exp_pause_hook)(DWORD ms);

// ---- trace logs and the level log ------------------------------------------------------------

BOOL trace_log_active(const EXP *pExp);
void trace_log_reset(int tluser, const EXP *exp);
void trace_log_clear();
void dump_expression_trace();
// Prints "\nexp_level %d: %s" for each level below expression_level (the debug page).
void expression_log_print();

// ---- workspaces and auto-variable spaces -----------------------------------------------------

void exp_wksp_init();
// A frame from the pool; null when the pool is empty (the keyword yields nothing).
EXP *exp_wksp_alloc();
void exp_wksp_free(EXP *ptr);
// A frame for a keyword, set up from the level's frame; null (after one warning for the
// evaluation) when the pool is empty: the keyword then yields nothing.
EXP *exp_wksp_take(EXP_LEVEL *lv);
// Frames free now (tests).
int exp_wksp_free_count();

void exp_auto_variable_init();
// An empty auto-variable space; EXP_AVH_NONE when none is left (one warning).
DWORD exp_auto_variable_alloc();
void exp_auto_variable_free(DWORD avh_index);
WORD exp_auto_variable_get(DWORD avh_index, const char *pszName, char *pszDest, WORD nMaxLength,
                           SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
WORD exp_auto_variable_set(DWORD avh_index, const char *pszName, const char *pszSource,
                           SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
// The name space of an auto-variable number; NULL_HASH_HDL when it has none.
HASH_HDL exp_auto_variable_handle(DWORD avh_index);

// ---- variable access -------------------------------------------------------------------------

// Kind by the first character: '!' auto (the name whole), '*' the object's space (without '*'),
// else global. A missing tally-on-change global ("$...") is created empty first so that the
// read records the dependency. Returns the value's length.
WORD _GetVar(HASH_HDL handle, const char *pszName, char *pszDest, WORD nMaxLength, SDVIDX tooindex,
             TALLY_OBJECT_TYPE tootype, const char *cfile, int line);
#define GetVar(h, n, d, l, i, t) _GetVar(h, n, d, l, i, t, __FILE__, __LINE__)
WORD SetVar(HASH_HDL handle, const char *pszName, const char *pszSource, SDVIDX tooindex,
            TALLY_OBJECT_TYPE tootype);
// A changed global is sent to the partner units while this unit is the active one of its
// changeover pair (tally_hooks).
// Keeps a shadow ("~~..." / "!~~...") of a value; TRUE when it changed.
BOOL SetIntVar(HASH_HDL handle, const char *pszName, const char *pszSource, SDVIDX tooindex,
               TALLY_OBJECT_TYPE tootype);

// Variable reads and writes of a keyword: '!' names go to the evaluation's auto space (empty
// and dropped when it has none), '*' names to the object's own space, others global.
WORD exp_var_get(EXP_LEVEL *lv, const char *name, char *dest, WORD size);
WORD exp_var_set(EXP_LEVEL *lv, const char *name, const char *value);

// ---- entries ---------------------------------------------------------------------------------

int _GetResultTextSdv(char *pszResultText, WORD ResultTextLength, const char *pszSourceText,
                      SDVIDX index, const UNIT_SDV *unit, WORD *parsed, BOOL parse_all, BOOL create,
                      TALLY_OBJECT_TYPE tootype, const char *cfile, int line);
int _GetResultTextRoc(char *pszResultText, WORD ResultTextLength, const char *pszSourceText,
                      MEMIDX index, const UNIT_ROC *unit, WORD *parsed, BOOL parse_all, BOOL create,
                      TALLY_OBJECT_TYPE tootype, const char *cfile, int line);
int _GetResultTextBtn(char *pszResultText, WORD ResultTextLength, const char *pszSourceText,
                      MEMIDX index, const UNIT_BTN *unit, WORD *parsed, BOOL parse_all, BOOL create,
                      TALLY_OBJECT_TYPE tootype, const char *cfile, int line);
#define GetResultTextSdv(r, rl, s, i, u, p, pa, c, t)                                              \
    _GetResultTextSdv(r, rl, s, i, u, p, pa, c, t, __FILE__, __LINE__)
#define GetResultTextRoc(r, rl, s, i, u, p, pa, c, t)                                              \
    _GetResultTextRoc(r, rl, s, i, u, p, pa, c, t, __FILE__, __LINE__)
#define GetResultTextBtn(r, rl, s, i, u, p, pa, c, t)                                              \
    _GetResultTextBtn(r, rl, s, i, u, p, pa, c, t, __FILE__, __LINE__)

// The locks a caller holds around evaluations through _GetResultTextRoc (roc) and around
// status-device work (no prefix). With a tally-queue debug switch on: output control's write
// lock, the expression evaluation locks and the router model's gate, released in reverse.
// With both switches off only the expression evaluation locks, and only when expcode_lock is
// TRUE. Pairs nest; each unlock releases what its lock took.
void tally_queue_roc_debug_lock(BOOL expcode_lock);
void tally_queue_roc_debug_unlock(BOOL expcode_lock);
void tally_queue_debug_lock(BOOL expcode_lock);
void tally_queue_debug_unlock(BOOL expcode_lock);

// Read-write semaphore that excludes all evaluations when expression_evaluation_lock is set.
extern RW_SEMAPHORE expcode_rws;

// Registers the display-attribute keywords (LIN DUR AC AJ AF AG CH GC RGB HSB AT SP); ExpInit
// calls it.
void exp_display_keywords_register();
