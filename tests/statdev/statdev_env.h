// Test surroundings of the status-device framework: the tally engine's surroundings (TallyEnv)
// with the status-device store sized for its record, the name and address indexes and the port
// registry made and the unit's own interface number 0. make_device puts a device straight into the
// store, named and keyed, without an SD record, so each area's tests start from devices in a known
// state.
#pragma once

#include <cstring>

#include "cfg/sdtypes.h"
#include "comm/devsetup.h"
#include "memory/sdvalloc.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "statdev/statdev.h"
#include "tally/tally_env.h"
#include "var/varhooks.h"

namespace zeb_test {

class SdvEnv : public TallyEnv {
protected:
    void SetUp() override {
        // The store's ports take the record size when they are created.
        sdvalloc_record_size_set(sizeof(STATUS_DEVICE));
        TallyEnv::SetUp();
        sdvalloc_init();
        statdev_names_init();
        statdev_port_register_init();
        my_interface_no = 0;
        var_hooks.my_interface_no = [] { return 0; };
    }

    // Records a new store port is made with (ports made earlier keep theirs).
    WORD records_per_port = 64;

    // A device in the store on the port its name and type give, with the initial values of a
    // new record, then the fields given here; its name and address key inserted. NULL_SDVIDX
    // (and a test failure) when the port, the record or an index entry cannot be made.
    SDVIDX make_device(const char *name, const char *address_key, WORD type,
                       PPORT physical_port = 0, WORD section = 1, DWORD ipaddress = 0,
                       WORD ipport = 0, WORD size = 16) {
        WORD model = type < SDTYPE_COUNT ? sdtype_models[type] : SDTYPE_NO_MODEL;
        SDVIDX port = sdvalloc_port_create(name, model, physical_port, records_per_port, TRUE);
        EXPECT_NE(port, NULL_SDVIDX) << name;
        if (port == NULL_SDVIDX)
            return NULL_SDVIDX;
        SDVIDX index = sdvalloc_device_create(port);
        EXPECT_NE(index, NULL_SDVIDX) << name;
        if (index == NULL_SDVIDX)
            return NULL_SDVIDX;
        {
            statdev_lockw sdv(index);
            EXPECT_TRUE(sdv) << name;
            if (!sdv)
                return NULL_SDVIDX;
            clear(sdv.get(), index);
            sdv->type = type;
            sdv->model = model;
            sdv->interface_no = 0;
            sdv->physical_port = physical_port;
            sdv->section = section;
            sdv->ipaddress = ipaddress;
            sdv->ipport = ipport;
            sdv->size = size;
        }
        EXPECT_TRUE(saddr_insert(address_key, index)) << address_key;
        EXPECT_TRUE(sname_insert(name, index)) << name;
        return index;
    }

    // A copy of a device's record, taken under its read lock.
    STATUS_DEVICE device(SDVIDX index) {
        STATUS_DEVICE copy{};
        statdev_lockr sdv(index);
        EXPECT_TRUE(sdv);
        if (sdv)
            copy = *sdv.get();
        return copy;
    }

    // The initial values of a newly created record.
    static void clear(STATUS_DEVICE *s, SDVIDX index) {
        memset(static_cast<void *>(s), 0, sizeof *s);
        for (WORD *w : {&s->interface_no, &s->physical_port, &s->port_idx, &s->id, &s->section,
                        &s->cmdvar_index, &s->name_loc, &s->addr_loc, &s->model, &s->layout_qindex,
                        &s->layout_index, &s->waqumd_qloc, &s->location.rack,
                        &s->location.rack_unit, &s->location.monitor_type})
            *w = 0xFFFF;
        s->variable_handle = NULL_HASH_HDL;
        for (int i = 0; i < 2; i++)
            s->anchor[i] = s->cursor[i] = 0xFFFF;
        for (WORD &w : s->sdrbuf)
            w = 0xFFFF;
        for (QUEUE_START *q : {&s->reference, &s->_tally_queue, &s->tally_queue})
            q->start = q->end = 0xFFFF;
        s->cmdvar_reference = CMV_IDLE;
        s->clocktimer_reference = TMR_IDLE;
        for (MEMIDX &q : s->clk.qindex)
            q = 0xFFFF;
        for (BYTE &v : s->clk.variable)
            v = 0xFF;
        for (BYTE &v : s->clk.variable_list)
            v = 4;
        for (int i = 0; i < MAX_CLOCK_PER_KOQ; i++)
            s->clk.clock_new.list[i] = s->clk.clock_old.list[i] = 0xFFFF;
        s->clk.variable_next = 1;
        s->clk.primary = 0xFFFF;
        s->statdev_index = index;
    }
};

} // namespace zeb_test
