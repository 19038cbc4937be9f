// Test surroundings of the status-device framework: the tally engine's surroundings (TallyEnv)
// with the status-device store sized for its record, the name and address indexes and the port
// registry made and the unit's own interface number 0. make_device puts a device straight into the
// store, named and keyed, without an SD record, so each area's tests start from devices in a known
// state.
#pragma once

#include <cstring>
#include <string>

#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "cfg/recrun.h"
#include "cfg/sdtypes.h"
#include "cfg/vocab.h"
#include "comm/devsetup.h"
#include "hashtbl/hashcfg.h"
#include "memory/sdvalloc.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "statdev/record.h"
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

    // Runs a record (its code and body) as a door does, through the record path and the handler
    // registered for its code; the outcome. The path names records by their keys: the records
    // with keys get the key indexes a stored record is entered in, as at start-up.
    CFG_OUTCOME record_path_run(const std::string &record) {
        EXPECT_TRUE(cfg_record_index_build());
        for (WORD m = 0; m < NUM_MSGTYPE; m++) {
            if (cfg_has_key(m) && cfg_message_type[m].ht == NULL_HASH_HDL)
                cfg_message_type[m].ht = hash_cfg_setup(cfg_message_type[m].cfg_file);
        }
        return cfg_record_run(record.data(), static_cast<WORD>(record.size()), MSRC_CONSOLE, 128);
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
        statdev_clear(index); // the initial values of a newly created record
        {
            statdev_lockw sdv(index);
            EXPECT_TRUE(sdv) << name;
            if (!sdv)
                return NULL_SDVIDX;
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
};

} // namespace zeb_test
