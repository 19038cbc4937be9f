// TMV layout control: answer judging and discovery over a fake document set. The input is cut
// at NUL bytes into up to eight answers; the first byte picks which answer a GET gets first, and
// every later GET takes the next one. Discovery runs a bounded number of steps.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "writers/multiviewers/tmv.h"

namespace {

struct TmvFuzzSet {
    std::vector<std::string> answers;
    size_t next = 0;
};

BOOL tmv_fuzz_get(void *context, const char *uri, std::string *answer) {
    auto *set = static_cast<TmvFuzzSet *>(context);
    if (!tmv_value_safe(uri) || set->answers.empty())
        abort(); // discovery must never request an unsafe uri
    *answer = set->answers[set->next++ % set->answers.size()];
    return TRUE;
}

COMERR tmv_fuzz_check(void *context, std::string *answer) {
    tmv_fuzz_get(context, "http://check", answer);
    return tmv_answer_ok(answer->c_str(), answer->size()) ? 0 : COMERR_HOSTNOTFOUND;
}

void tmv_fuzz_monitor(void *, WORD n, const char *path, const char *uri) {
    if (n == 0 || n > TMV_MONITORS_MAX || strlen(path) > TMV_VARIABLE_VALUE_MAX ||
        !tmv_value_safe(uri))
        abort();
}

void tmv_fuzz_layout(void *, WORD, WORD k, const char *, const char *uid) {
    if (k == 0 || strlen(uid) >= UID_SIZE || !tmv_value_safe(uid))
        abort();
}

} // namespace

int fuzz_tmv_http(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    zeb_fuzz::start_unit();
    zeb_fuzz::input_begin();
    TmvFuzzSet set;
    zeb_fuzz::cursor in{data, size};
    BYTE first = in.byte();
    std::string current;
    for (size_t i = 0; i < in.size && set.answers.size() < 8; i++) {
        if (in.data[i] == 0) {
            set.answers.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(in.data[i]);
        }
    }
    if (set.answers.size() < 8)
        set.answers.push_back(current);
    set.next = first % set.answers.size();
    for (const std::string &a : set.answers) {
        int code = 0;
        tmvctrl_gethttprespond(a.c_str(), &code);
        tmv_answer_ok(a.c_str(), a.size());
        size_t start = 0;
        if (tmvctrl_get_timestamp(a.c_str(), &start) > TIMESTAMP_SIZE || start > a.size())
            abort();
        char variable[64], entry[128];
        tmvctrl_layout_names("TMVCTRL~", a.c_str(), variable, sizeof variable, entry, sizeof entry);
    }
    TMV_FETCH fetch = {&set, tmv_fuzz_get, tmv_fuzz_check, tmv_fuzz_monitor, tmv_fuzz_layout};
    TMV_MONITORS tmv = {};
    strcpy(tmv.port_name, "TMVCTRL~");
    strcpy(tmv.ip, "127.0.0.1");
    tmvctrl_xmlinit(&tmv);
    for (int step = 0; step < 64; step++)
        tmvctrl_xmlupdate(&tmv, &fetch, 30000);
    tmvctrl_clear_ez(&tmv);
    char post[TMV_POST_SIZE];
    WORD length = 0;
    if (!set.answers.empty())
        tmv_post_request_format(set.answers[0].c_str(), "9", post, sizeof post, &length);
    zeb_fuzz::input_end();
    return 0;
}
