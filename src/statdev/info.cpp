// Small locked accessors on a status device: the driver's info words, the command variable "DE"
// through which command texts reach a device, the unit callbacks the evaluator calls around an
// evaluation, and the variable write of the "VS" record.
#include "statdev/info.h"

#include <cstring>

#include "cfg/recrun.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "statdev/address.h"
#include "statdev/clock.h"
#include "statdev/names.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"
#include "var/varhooks.h"

namespace {

constexpr int DEBUG_AUXVAR = 43; // "B - Debug Auxvar"
constexpr char CMDVAR_NAME[] = "DE";

BOOL word_index_valid(WORD word, int count) {
    if (word < count)
        return TRUE;
    report_error(ERR_SOFTWARE, "");
    return FALSE;
}

// The device a "VS" record names: by address and public name, by name, or by address.
BOOL variable_device_find(const char *name, const char *address, SDVIDX *found) {
    if (name && address) {
        SDVIDX by_address = NULL_SDVIDX;
        if (strnlen(address, 2) == 2) {
            char key[STATDEV_ADDR_SIZE + 8];
            by_address = statdev_find(key, sizeof key, address[0], address[1], address + 2);
        }
        if (by_address != NULL_SDVIDX) {
            char public_name[STATDEV_NAME_SIZE + 1] = "";
            statdev_get_name3(public_name, sizeof public_name, by_address);
            if (statdev_vipnet_section_allowed(by_address) ||
                strcmp_d(public_name, name, 0, sizeof public_name, STATDEV_NAME_SIZE + 1) == 0) {
                *found = by_address;
                return TRUE;
            }
        }
        if (sname_get_index(name, found)) {
            report_error(ERR_INFO, "Unaddressed dev varibl:found by device name");
            return TRUE;
        }
        char text[80];
        MySnprintf(text, sizeof text, "no status device %.20s at %.20s", name, address);
        return cfg_record_refuse(text);
    }
    if (name)
        return sname_get_index(name, found);
    return saddr_get_index(address, found);
}

} // namespace

void statdev_info_set(SDVIDX statdev_index, WORD word, WORD value) {
    if (!word_index_valid(word, STATDEV_INFO_WORDS))
        return;
    statdev_lockw rec(statdev_index);
    if (rec)
        rec->device_info.w[word] = value;
}

WORD statdev_info_get(SDVIDX statdev_index, WORD word, WORD *value) {
    WORD v = 0;
    if (word_index_valid(word, STATDEV_INFO_WORDS)) {
        statdev_lockr rec(statdev_index);
        if (rec)
            v = rec->device_info.w[word];
    }
    if (value)
        *value = v;
    return v;
}

void statdev_info_get_pair(SDVIDX statdev_index, WORD first, WORD second, WORD *first_value,
                           WORD *second_value) {
    WORD a = 0, b = 0;
    bool first_valid = word_index_valid(first, STATDEV_INFO_WORDS);
    bool second_valid = word_index_valid(second, STATDEV_INFO_WORDS);
    if (first_valid || second_valid) {
        statdev_lockr rec(statdev_index);
        if (rec) {
            a = first_valid ? rec->device_info.w[first] : 0;
            b = second_valid ? rec->device_info.w[second] : 0;
        }
    }
    *first_value = a;
    *second_value = b;
}

void statdev_info_dw_set(SDVIDX statdev_index, WORD word, DWORD value) {
    if (!word_index_valid(word, STATDEV_INFO_DWORDS))
        return;
    statdev_lockw rec(statdev_index);
    if (rec)
        rec->device_info.dw[word] = value;
}

DWORD statdev_info_dw_get(SDVIDX statdev_index, WORD word, DWORD *value) {
    DWORD v = 0;
    if (word_index_valid(word, STATDEV_INFO_DWORDS)) {
        statdev_lockr rec(statdev_index);
        if (rec)
            v = rec->device_info.dw[word];
    }
    if (value)
        *value = v;
    return v;
}

BOOL statdev_command_variable(SDVIDX statdev_index, WORD user_bit) {
    statdev_lockw rec(statdev_index);
    if (!rec || rec->variable_handle == NULL_HASH_HDL)
        return FALSE;
    if (rec->cmdvar_index == NULL_MEMIDX) {
        MEMIDX index = NULL_MEMIDX;
        RETVAL got = get_variable_index(rec->variable_handle, VARTYPE_STATIC, CMDVAR_NAME, &index);
        if (got == RETVAL_FAIL || index == NULL_MEMIDX) {
            report_error(ERR_WARNING, "Command variable not made");
            return FALSE;
        }
        rec->cmdvar_index = index;
        if (got == RETVAL_CREATED) {
            // A new command variable counts as changed once for this reader.
            variable_change(index, user_bit);
            return TRUE;
        }
    }
    return variable_change(rec->cmdvar_index, user_bit);
}

WORD statdev_cmdvar_copy(SDVIDX statdev_index, char *buffer, WORD size) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    statdev_lockw rec(statdev_index);
    if (!rec || rec->variable_handle == NULL_HASH_HDL)
        return 0;
    return get_variable(rec->variable_handle, VARTYPE_STATIC, CMDVAR_NAME, buffer, size);
}

void statdev_cmdvar_event(SDVIDX statdev_index, WORD event) {
    statdev_lockw rec(statdev_index);
    if (!rec)
        return;
    switch (event) {
    case CMDVAR_OPEN:
        rec->cmdvar_reference = CMV_IDLE;
        break;
    case CMDVAR_READ:
        rec->cmdvar_reference = static_cast<CMV_REFERENCE>(rec->cmdvar_reference | CMV_READ);
        break;
    case CMDVAR_WRITE:
        rec->cmdvar_reference = static_cast<CMV_REFERENCE>(rec->cmdvar_reference | CMV_WRITE);
        break;
    default:
        break;
    }
}

CMV_REFERENCE statdev_cmdvar_status(SDVIDX statdev_index) {
    statdev_lockr rec(statdev_index);
    return rec ? rec->cmdvar_reference : CMV_IDLE;
}

void statdev_clocktimer_event(SDVIDX, WORD) {}

void statdev_auxvar_refresh(SDVIDX) {}

void statdev_clock_assignment_setup(SDVIDX statdev_index) {
    clock_assignment_setup(statdev_index);
}

void statdev_clock_assignment_check(SDVIDX statdev_index) {
    clock_assignment_check(statdev_index);
}

WORD statdev_get_pport(SDVIDX statdev_index) {
    statdev_lockr rec(statdev_index);
    return rec ? rec->physical_port : 0;
}

WORD statdev_get_port_idx(SDVIDX statdev_index) {
    statdev_lockr rec(statdev_index);
    return rec ? rec->port_idx : 0xFFFF;
}

BOOL statdev_variable_write(const char *device_name, const char *device_address,
                            const char *variable_name, const char *variable_text) {
    const char *name = device_name && device_name[0] ? device_name : nullptr;
    const char *address = device_address && device_address[0] ? device_address : nullptr;
    const char *text = variable_text ? variable_text : "";
    if (debug_flag[DEBUG_AUXVAR])
        dbg_printf("\nstatdev_variable_write: name=%.20s addr=%.20s var %.20s=%.20s ",
                   name ? name : "", address ? address : "", variable_name ? variable_name : "",
                   text);
    // A record naming no device at all is bad input, not a fault of the program.
    if (!name && !address)
        return cfg_record_refuse("it names no status device");
    if (!variable_name || !variable_name[0] ||
        strnlen(variable_name, VAR_NAME_MAX + 1) > VAR_NAME_MAX)
        return cfg_record_refuse("its variable name is empty or too long");
    SDVIDX statdev_index = NULL_SDVIDX;
    if (!variable_device_find(name, address, &statdev_index))
        return cfg_record_refuse("no such status device");
    if (SDVIDX_IS_NULL_DEVICE(statdev_index)) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }

    BYTE tootype = tally_queue_status_device_object_type(statdev_index);
    BOOL changed = FALSE;
    MEMIDX index = NULL_MEMIDX;
    {
        statdev_lockw rec(statdev_index);
        if (!rec)
            return FALSE;
        HASH_HDL handle = rec->variable_handle;
        if (handle == NULL_HASH_HDL) {
            report_error(ERR_WARNING, "Device has no variables ");
            return FALSE;
        }
        if (find_variable_index(handle, VARTYPE_STATIC, variable_name, &index) == RETVAL_FOUND) {
            char old[VARLENGTH + 1];
            get_variable_by_index(index, old, sizeof old);
            changed = strncmp(old, text, VARLENGTH) != 0;
            set_variable_by_index(index, text, VARTYPE_STATIC);
        } else if (text[0]) {
            // A full variable pool is reported where it is found; nothing is recorded then.
            set_variable(handle, VARTYPE_STATIC, variable_name, text);
            if (find_variable_index(handle, VARTYPE_STATIC, variable_name, &index) != RETVAL_FOUND)
                return FALSE;
            changed = TRUE;
        } else {
            return FALSE;
        }
        _tally_queue_object_insert(1, index, TIOBJ_VAR, statdev_index, tootype, __FILE__, __LINE__);
    }
    if (debug_flag[DEBUG_AUXVAR])
        dbg_printf("%s ", changed ? "changed" : "unchanged");
    if (changed)
        _tally_queue_change_list_update2(index, TIOBJ_VAR, __FILE__, __LINE__);
    return changed;
}

void statdev_info_bind() {
    var_hooks.statdev_variable_write = statdev_variable_write;
}
