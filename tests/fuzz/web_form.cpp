// Web forms: one query string or form body (up to its first NUL, at most the 1024 bytes a POST
// is read as) through the variable-list split and decoding, then every getter the pages use on
// it, with value buffers from one byte up, and the helpers applied to what they return.
#include <cstring>
#include <string>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "web/http.h"
#include "web/jsonp.h"

int fuzz_web_form(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    std::string text(reinterpret_cast<const char *>(data), size < 1024 ? size : 1024);
    text.resize(strnlen(text.c_str(), text.size()));
    zeb_fuzz::input_begin();
    int error = 0;
    FORM_VARIABLE *list = GetFormVariableList(text.data(), &error);
    char message[WEB_ERROR_TEXT_SIZE];
    MyFormError(error, message, sizeof message);

    static char values[WEB_PARAM_MAX][WEB_PARAM_SIZE];
    std::string names[] = {"au", "ap", "ap1", "_se", "callback", "query", "exit", ""};
    if (list && list->pVar)
        names[7] = list->pVar;
    for (const std::string &name : names) {
        for (size_t width : {size_t{1}, size_t{2}, size_t{17}, size_t{128}, size_t{256}}) {
            char value[256];
            web_get_request_param_one(list, name.c_str(), value, width);
            jsonp_callback_valid(value);
            char fields[2][24];
            seperate_string_array(value, &fields[0][0], '.', 2, 24);
            char grown[3 * 256 + 1];
            memcpy(grown, value, strlen(value) + 1);
            web_convert_speical_char(grown, width * 3 > sizeof grown ? sizeof grown : width * 3);
            web_cut_head_tail_space(grown, sizeof grown);
        }
        web_get_request_param(list, name.c_str(), values);
    }
    web_get_request_param_check_box(list, "row", names[7].c_str(), "0", values);
    DeleteFormVariableList(list);
    zeb_fuzz::input_end();
    return 0;
}
