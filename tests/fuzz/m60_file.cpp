// The M60 preset file loader on a file of the input's bytes ("FZF.M60" in the system folder):
// group counts, 16-byte records and the CRC-16 trailer, refused whole when damaged. A file that
// loads is saved again and loaded back, which must give the same store.
#include <cstdio>
#include <cstring>
#include <memory>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "port/files.h"
#include "readers/zeb/qrm60.h"
#include "router/router.h"

namespace {

bool same_store(const QRM60_PORT &a, const QRM60_PORT &b) {
    for (WORD g = 0; g < QRM60_MAXGRP; g++) {
        const QRM60_GROUP &x = a.preset_list[g], &y = b.preset_list[g];
        if (x.put != y.put)
            return false;
        for (WORD i = 0; i < x.put; i++) {
            const QRM60_PRESET &p = a.preset_pool[x.list[i]], &q = b.preset_pool[y.list[i]];
            if (p.bus != q.bus || memcmp(p.input, q.input, sizeof p.input) != 0)
                return false;
        }
    }
    return true;
}

} // namespace

int fuzz_m60_file(const uint8_t *data, size_t size) {
    static MEMIDX router = [] {
        zeb_fuzz::start_unit();
        MEMIDX r = NULL_MEMIDX;
        if (get_router_index("FZF", &r) == RETVAL_FAIL)
            abort();
        return r;
    }();
    static std::unique_ptr<QRM60_PORT> p = std::make_unique<QRM60_PORT>();
    static std::unique_ptr<QRM60_PORT> back = std::make_unique<QRM60_PORT>();
    char path[256];
    fileuser_path_translate(path, sizeof path, "FZF.M60");
    FILE *fp = fopen(path, "wb");
    if (!fp)
        abort();
    fwrite(data, 1, size, fp);
    fclose(fp);
    p->logical_port = back->logical_port = 0xFFFF;
    p->device_index = back->device_index = router;
    zeb_fuzz::input_begin();
    if (qrm60_preset_retrieve(p.get())) {
        if (!qrm60_preset_store(p.get()) || !qrm60_preset_retrieve(back.get()) ||
            !same_store(*p, *back))
            abort();
    }
    zeb_fuzz::input_end();
    return 0;
}
