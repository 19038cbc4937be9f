// The "ALX" and "ALN" texts' arguments as configuration gives them: device patterns, channel,
// signal and condition selectors ("#n", "##", names), masks with separators, letters and labels,
// styles of fields and literals, length, quantity and index, over controller CAM1 configured
// with two channels and three conditions. The input is the nine arguments separated by line
// ends; the first of them also serves "ALN".
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "readers/zeb/qralma/qralma.h"

namespace {

void reply(QRALMA_COMCTRL *p, std::vector<BYTE> m) {
    qralma_frame_apply(p, {131, 7}, m.data(), static_cast<WORD>(m.size()));
}

std::vector<BYTE> sub(BYTE type, std::vector<BYTE> data) {
    data.insert(data.begin(), {static_cast<BYTE>(data.size() + 2), type});
    return data;
}

void model_make() {
    qralma_init();
    QRALMA_COMCTRL *p = &qralma_comctrl[0];
    p->in_use = TRUE;
    p->logical_port = 0xFFFF;
    EnterCriticalSection(&p->link_cs);
    rws_lockw(&qralma_model_rws);
    p->local_device_index = qralma_device_setup(p, "ALMU");
    WORD cam1 = qralma_device_setup(p, "CAM1");
    qralma_device_setup(p, "CAM2");
    qralma_devctrl[cam1].addr = {131, 7};
    rws_unlockw(&qralma_model_rws);
    std::vector<BYTE> dev(12, 0);
    dev[11] = 2;
    reply(p, sub(QRAMSG_DEVSTSREP, dev));
    for (BYTE ch = 0; ch < 2; ch++) {
        std::vector<BYTE> c(34, ' ');
        c[0] = ch;
        memcpy(&c[12], ch ? "AUDIO      " : "VIDEO      ", 11);
        c[31] = 6;
        c[32] = 2;
        c[33] = ch ? 1 : 2;
        reply(p, sub(QRAMSG_CHNLCFGREP, c));
        for (BYTE sg = 0; sg < 6; sg++) {
            std::vector<BYTE> s = {ch,
                                   sg,
                                   'S',
                                   static_cast<BYTE>('1' + sg),
                                   ' ',
                                   ' ',
                                   0,
                                   2,
                                   static_cast<BYTE>(sg == 0 ? 2 - ch : 0)};
            reply(p, sub(QRAMSG_SIGCFGREP, s));
        }
        for (BYTE k = 0; k < 2 - ch; k++) {
            std::vector<BYTE> s(21, ' ');
            s[0] = ch;
            s[1] = 0;
            s[2] = k;
            memcpy(&s[3], k ? "FREEZE          " : "LOSS            ", 16);
            s[19] = 2;
            s[20] = k + 1 == 2 - ch ? 2 : 0;
            reply(p, sub(QRAMSG_SIGSTSREP, s));
        }
    }
    reply(p, sub(QRAMSG_CHNLSTSREP, {0, 0x32, 0, 0, 0, 0, 0, 0}));
    LeaveCriticalSection(&p->link_cs);
}

} // namespace

int fuzz_alx_args(const uint8_t *data, size_t size) {
    static bool made = [] {
        zeb_fuzz::start_unit();
        model_make();
        return true;
    }();
    (void)made;
    std::vector<std::string> a(9);
    size_t n = 0;
    for (size_t i = 0; i < size && n < a.size(); i++) {
        if (data[i] == '\n')
            n++;
        else if (data[i] != 0 && a[n].size() < 300)
            a[n] += static_cast<char>(data[i]);
    }
    zeb_fuzz::input_begin();
    char text[300];
    qralma_get_alarm_status(text, sizeof text, a[0].c_str(), a[1].c_str(), a[2].c_str(),
                            a[3].c_str(), a[4].c_str(), a[5].c_str(), a[6].c_str(), a[7].c_str(),
                            a[8].c_str(), FALSE, data[0] & 1 ? EXP_ROPC : EXP_STATDEV);
    if (strlen(text) >= sizeof text)
        abort();
    qralma_get_alarm_name(text, sizeof text, a[0].c_str(), a[1].c_str(), a[2].c_str(), a[3].c_str(),
                          a[5].c_str(), FALSE, EXP_STATDEV);
    zeb_fuzz::input_end();
    return 0;
}
