// Layout control over HTTP, the text and tree side: request texts, answer judging, the names a
// device's text selects, and discovery of monitors and layouts. The tree stays one pugixml
// document per port from the root answer to the last expanded link, so its size is bounded by
// the answers (each at most TMV_ANSWER_MAX) and the link count, never by a text buffer.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "exec/report.h"
#include "util/snprintf.h"
#include "writers/multiviewers/tmv.h"

// ---- Requests and answers ----

BOOL tmv_value_safe(const char *value) {
    if (value == nullptr || value[0] == '\0') {
        return FALSE;
    }
    for (const char *p = value; *p != '\0'; ++p) {
        BYTE c = static_cast<BYTE>(*p);
        if (c <= 0x20 || c == 0x7F) {
            return FALSE;
        }
    }
    return TRUE;
}

WORD tmv_get_request_format(const char *uri, char *dst, WORD size) {
    if (!tmv_value_safe(uri)) {
        report_error(ERR_WARNING, "TMVCTRL: unsafe uri not requested");
        return 0;
    }
    int n = snprintf(dst, size, "GET %s HTTP/1.1\r\n\r\n", uri);
    if (n < 0 || n >= size) {
        dst[0] = '\0';
        return 0;
    }
    return static_cast<WORD>(n);
}

COMERR tmv_post_request_format(const char *uri, const char *uid, char *dst, WORD size,
                               WORD *length) {
    *length = 0;
    if (!tmv_value_safe(uri) || !tmv_value_safe(uid)) {
        report_error(ERR_WARNING, "TMVCTRL: unsafe uri or uid not posted");
        return COMERR_GENERAL;
    }
    char entity[64];
    int e = snprintf(entity, sizeof entity, "ActiveLayout=%s", uid);
    if (e < 0 || e >= static_cast<int>(sizeof entity)) {
        return COMERR_BUFFER;
    }
    int n = snprintf(dst, size,
                     "POST %s HTTP/1.1\r\nContent-Length: %d\r\nContent-Type: "
                     "application/xml\r\n\r\n%s",
                     uri, e, entity);
    if (n < 0 || n >= TMV_POST_SIZE || n >= size) {
        dst[0] = '\0';
        return COMERR_BUFFER;
    }
    *length = static_cast<WORD>(n);
    return 0;
}

BOOL tmvctrl_gethttprespond(const char *buffer, int *code) {
    *code = 0;
    if (buffer == nullptr || strncmp(buffer, "HTTP/", 5) != 0) {
        return FALSE;
    }
    const char *p = buffer;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
        ++p;
    }
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    int value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 6) {
        value = value * 10 + (*p - '0');
        ++p;
        ++digits;
    }
    *code = value;
    return TRUE;
}

size_t tmv_answer_length(const char *text, size_t length) {
    static const char status[] = "HTTP/";
    if (memcmp(text, status, std::min(length, sizeof status - 1)) != 0) {
        return TMV_ANSWER_UNFRAMED;
    }
    if (length < sizeof status - 1) {
        return 0;
    }
    // The head ends at its first empty line, with or without CR.
    size_t head = 0;
    for (size_t i = 0; i + 1 < length && head == 0; ++i) {
        if (text[i] != '\n') {
            continue;
        }
        if (text[i + 1] == '\n') {
            head = i + 2;
        } else if (text[i + 1] == '\r' && i + 2 < length && text[i + 2] == '\n') {
            head = i + 3;
        }
    }
    if (head == 0) {
        return 0;
    }
    size_t body = TMV_ANSWER_UNFRAMED;
    // The header lines, after the status line.
    for (size_t at =
             static_cast<size_t>(static_cast<const char *>(memchr(text, '\n', head)) - text) + 1;
         at < head;) {
        const char *line = text + at;
        const char *end = static_cast<const char *>(memchr(line, '\n', head - at));
        size_t n = static_cast<size_t>(end - line);
        at += n + 1;
        const char *colon = static_cast<const char *>(memchr(line, ':', n));
        if (colon == nullptr) {
            continue;
        }
        size_t name = static_cast<size_t>(colon - line);
        if (name == 17 && strncasecmp(line, "Transfer-Encoding", name) == 0) {
            return TMV_ANSWER_UNFRAMED;
        }
        if (name != 14 || strncasecmp(line, "Content-Length", name) != 0) {
            continue;
        }
        const char *p = colon + 1;
        const char *stop = line + n;
        while (p < stop && (*p == ' ' || *p == '\t')) {
            ++p;
        }
        size_t value = 0;
        int digits = 0;
        for (; p < stop && *p >= '0' && *p <= '9'; ++p, ++digits) {
            // Past the longest answer taken the value only has to stay too long.
            value = std::min(value * 10 + static_cast<size_t>(*p - '0'), TMV_ANSWER_MAX + 1);
        }
        while (p < stop && (*p == ' ' || *p == '\t' || *p == '\r')) {
            ++p;
        }
        if (digits == 0 || p != stop || (body != TMV_ANSWER_UNFRAMED && body != value)) {
            return TMV_ANSWER_UNFRAMED;
        }
        body = value;
    }
    return body == TMV_ANSWER_UNFRAMED ? body : head + body;
}

BOOL tmv_answer_ok(const char *answer, size_t length) {
    if (answer == nullptr || length == 0 || answer[0] == '\0') {
        return FALSE;
    }
    int code = 0;
    if (tmvctrl_gethttprespond(answer, &code) && code != 200) {
        return FALSE;
    }
    return TRUE;
}

WORD tmvctrl_get_timestamp(const char *text, size_t *start) {
    *start = 0;
    const char *open = strstr(text, "<time_stamp>");
    const char *close = strstr(text, "</time_stamp>");
    if (open == nullptr || close == nullptr) {
        return 0;
    }
    const char *from = open + strlen("<time_stamp>");
    if (close < from) {
        return 0;
    }
    size_t length = static_cast<size_t>(close - from);
    *start = static_cast<size_t>(from - text);
    return static_cast<WORD>(length > TIMESTAMP_SIZE ? TIMESTAMP_SIZE : length);
}

BOOL tmvctrl_layout_names(const char *port_name, const char *text, char *variable,
                          WORD variable_size, char *entry, WORD entry_size) {
    char selected[512];
    int n = snprintf(selected, sizeof selected, "%s::%s", port_name, text != nullptr ? text : "");
    if (n < 0 || n >= static_cast<int>(sizeof selected)) {
        return FALSE;
    }
    char *equals = strchr(selected, '=');
    if (equals == nullptr) {
        return FALSE;
    }
    size_t head = static_cast<size_t>(equals - selected);
    // Names longer than the variable service keeps were never published: nothing matches.
    if (head + 4 > TMV_VARIABLE_NAME_MAX || head + 4 >= variable_size) {
        return FALSE;
    }
    memcpy(variable, selected, head);
    memcpy(variable + head, "-URI", 5);
    *equals = ':';
    if (static_cast<size_t>(n) >= LAYOUTOBJ_NAME_SIZE || static_cast<size_t>(n) >= entry_size) {
        return FALSE;
    }
    memcpy(entry, selected, static_cast<size_t>(n) + 1);
    return TRUE;
}

// ---- The element search ----

namespace {

pugi::xml_node element_parent(pugi::xml_node e) {
    pugi::xml_node p = e.parent();
    return p && p.type() == pugi::node_element ? p : pugi::xml_node();
}

pugi::xml_node first_element(pugi::xml_node n) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) {
            return c;
        }
    }
    return pugi::xml_node();
}

// The next element of the same name among the siblings.
pugi::xml_node same_name_next(pugi::xml_node e) {
    return e.next_sibling(e.name());
}

// For the first element of its name among its parent's children, the first element of the
// next name in the order names first occur; nothing for any other element.
pugi::xml_node name_group_next(pugi::xml_node e) {
    if (e.previous_sibling(e.name())) {
        return pugi::xml_node();
    }
    pugi::xml_node container = e.parent();
    if (!container) {
        return pugi::xml_node();
    }
    bool past = false;
    std::vector<const char *> seen;
    for (pugi::xml_node c = container.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) {
            continue;
        }
        bool known = false;
        for (const char *s : seen) {
            known |= strcmp(s, c.name()) == 0;
        }
        if (known) {
            continue;
        }
        seen.push_back(c.name());
        if (past) {
            return c;
        }
        past = c == e;
    }
    return pugi::xml_node();
}

std::string element_text(pugi::xml_node e) {
    return e ? std::string(e.child_value()) : "";
}

// The search from an entry runs on past its end into later lists; what it finds there belongs
// to another entry and is not this entry's uid or link.
pugi::xml_node find_within(pugi::xml_node entry, const char *tag) {
    pugi::xml_node found = tmvctrl_find(entry, tag, nullptr);
    for (pugi::xml_node up = found; up; up = up.parent()) {
        if (up == entry) {
            return found;
        }
    }
    return pugi::xml_node();
}

} // namespace

pugi::xml_node tmvctrl_find(pugi::xml_node start, const char *tag, const char *endtag) {
    if (!start || tag == nullptr) {
        return pugi::xml_node();
    }
    pugi::xml_node x = start;
    while (x && strcmp(x.name(), tag) != 0) {
        bool stop = endtag != nullptr && strcmp(x.name(), endtag) == 0;
        pugi::xml_node child = stop ? pugi::xml_node() : first_element(x);
        pugi::xml_node sideways = stop ? pugi::xml_node() : name_group_next(x);
        if (child) {
            x = child;
        } else if (sideways) {
            x = sideways;
        } else {
            pugi::xml_node found;
            for (pugi::xml_node up = element_parent(x); up; up = element_parent(up)) {
                pugi::xml_node next = same_name_next(up);
                if (next) {
                    found = next;
                    break;
                }
            }
            x = found;
        }
    }
    return x;
}

// ---- Discovery ----

void tmvctrl_clear_ez(TMV_MONITORS *tmv) {
    delete tmv->xml;
    tmv->xml = nullptr;
}

void tmvctrl_xmlinit(TMV_MONITORS *tmv) {
    tmvctrl_clear_ez(tmv);
    tmv->state = TVM_STATE::START;
    tmv->n = 0;
    tmv->links = 0;
}

namespace {

// Parses an answer from its first '<' (the headers go before it). FALSE for no named root.
bool answer_parse(const std::string &answer, pugi::xml_document *doc) {
    size_t open = answer.find('<');
    if (open == std::string::npos) {
        return false;
    }
    pugi::xml_parse_result r =
        doc->load_buffer(answer.data() + open, answer.size() - open, pugi::parse_default);
    return r && doc->document_element() && doc->document_element().name()[0] != '\0';
}

bool fetch_document(const TMV_FETCH *fetch, const char *uri, pugi::xml_document *doc) {
    if (!tmv_value_safe(uri)) {
        report_error(ERR_WARNING, "TMVCTRL: unsafe link uri not fetched");
        return false;
    }
    std::string answer;
    if (!fetch->get(fetch->context, uri, &answer) || answer.size() > TMV_ANSWER_MAX ||
        !tmv_answer_ok(answer.c_str(), answer.size())) {
        return false;
    }
    return answer_parse(answer, doc);
}

void timestamp_store(TMV_MONITORS *tmv, const char *text) {
    size_t start = 0;
    WORD length = tmvctrl_get_timestamp(text, &start);
    if (length > 0) {
        memcpy(tmv->time_stamp, text + start, length);
        tmv->time_stamp[length] = '\0';
    }
}

void step_start(TMV_MONITORS *tmv, const TMV_FETCH *fetch) {
    tmvctrl_clear_ez(tmv);
    tmv->n = 0;
    tmv->links = 0;
    char uri[64];
    snprintf(uri, sizeof uri, "http://%s/%s", tmv->ip, TMVROOT_URI);
    std::string answer;
    if (!fetch->get(fetch->context, uri, &answer) || answer.size() > TMV_ANSWER_MAX ||
        !tmv_answer_ok(answer.c_str(), answer.size())) {
        return;
    }
    auto *doc = new pugi::xml_document;
    if (!answer_parse(answer, doc)) {
        delete doc;
        return;
    }
    timestamp_store(tmv, answer.c_str());
    tmv->xml = doc;
    tmv->state = TVM_STATE::LOCATE;
}

void step_locate(TMV_MONITORS *tmv, const TMV_FETCH *fetch, LONG) {
    pugi::xml_node root = tmv->xml->document_element();
    pugi::xml_node link = tmvctrl_find(root, "link", "layouts");
    if (link) {
        if (tmv->links >= TMV_LINKS_MAX) {
            report_error(ERR_WARNING, "TMVCTRL: too many linked documents, discovery restarts");
            tmvctrl_clear_ez(tmv);
            tmv->state = TVM_STATE::START;
            return;
        }
        pugi::xml_document fetched;
        if (!fetch_document(fetch, link.first_attribute().value(), &fetched)) {
            return; // the same link is tried again at the next step
        }
        ++tmv->links;
        pugi::xml_node parent = element_parent(link);
        if (!parent) {
            // The root itself was a link: the fetched document takes its place.
            tmv->xml->reset(fetched);
            return;
        }
        parent.append_copy(fetched.document_element());
        parent.remove_child(link);
        return;
    }
    WORD found = tmvctrl_processmonitors(tmv, fetch);
    tmvctrl_clear_ez(tmv);
    if (found > 0) {
        tmv->state = TVM_STATE::IDLE;
        tmv->connect_timer = TMV_CONNECTION_TIMER;
    } else {
        tmv->state = TVM_STATE::START;
    }
}

void step_idle(TMV_MONITORS *tmv, const TMV_FETCH *fetch, LONG elapsed) {
    tmv->connect_timer -= elapsed;
    if (tmv->connect_timer > 0) {
        return;
    }
    tmv->connect_timer = TMV_CONNECTION_TIMER;
    std::string answer;
    if (fetch->check(fetch->context, &answer) != 0) {
        tmv->state = TVM_STATE::START;
        return;
    }
    size_t start = 0;
    WORD length = tmvctrl_get_timestamp(answer.c_str(), &start);
    if (length > 0 && memcmp(answer.c_str() + start, tmv->time_stamp, length) != 0) {
        tmv->state = TVM_STATE::START;
    }
}

// A monitor's variables and a layout's entry are published only when their names and values
// fit the services whole.
bool monitor_publishable(const TMV_MONITORS *tmv, WORD n, const std::string &path,
                         const std::string &uri) {
    char name[64];
    int length =
        snprintf(name, sizeof name, "%s::MONITOR%u-PTH", tmv->port_name, static_cast<unsigned>(n));
    if (length > TMV_VARIABLE_NAME_MAX) {
        report_error(ERR_WARNING, "TMVCTRL: monitor variable name too long, monitor skipped");
        return false;
    }
    if (path.size() > TMV_VARIABLE_VALUE_MAX || uri.size() > TMV_VARIABLE_VALUE_MAX) {
        report_error(ERR_WARNING, "TMVCTRL: monitor path or uri too long, monitor skipped");
        return false;
    }
    if (!tmv_value_safe(uri.c_str())) {
        report_error(ERR_WARNING, "TMVCTRL: unsafe monitor uri, monitor skipped");
        return false;
    }
    return true;
}

bool layout_publishable(const TMV_MONITORS *tmv, WORD n, WORD k, const std::string &name,
                        const std::string &uid) {
    char entry[LAYOUTOBJ_NAME_SIZE + 64];
    int entry_length = snprintf(entry, sizeof entry, "%s::MONITOR%u:%s", tmv->port_name,
                                static_cast<unsigned>(n), name.c_str());
    char variable[64];
    int variable_length = snprintf(variable, sizeof variable, "%s::MONITOR%u-LT%u", tmv->port_name,
                                   static_cast<unsigned>(n), static_cast<unsigned>(k));
    if (entry_length >= LAYOUTOBJ_NAME_SIZE || variable_length > TMV_VARIABLE_NAME_MAX ||
        name.size() > TMV_VARIABLE_VALUE_MAX) {
        report_error(ERR_WARNING, "TMVCTRL: layout name too long, layout skipped");
        return false;
    }
    if (uid.size() >= UID_SIZE || !tmv_value_safe(uid.c_str())) {
        report_error(ERR_WARNING, "TMVCTRL: unusable layout uid, layout skipped");
        return false;
    }
    return true;
}

} // namespace

WORD tmvctrl_processmonitors(TMV_MONITORS *tmv, const TMV_FETCH *fetch) {
    tmv->n = 0;
    if (tmv->xml == nullptr) {
        return 0;
    }
    for (;;) {
        pugi::xml_node root = tmv->xml->document_element();
        pugi::xml_node layouts = tmvctrl_find(root, "layouts", nullptr);
        if (!layouts) {
            break;
        }
        pugi::xml_node path = tmvctrl_find(layouts, "path", nullptr);
        std::string path_text = element_text(path);
        pugi::xml_node entry = path ? tmvctrl_find(path, "info", nullptr) : pugi::xml_node();
        std::string uid, name, uri;
        WORD k = 0;
        // Layouts belong to this list's monitor only: a list whose monitor was not published
        // publishes none, rather than filing them under another monitor's number.
        bool published = false;
        while (entry) {
            pugi::xml_node u = find_within(entry, "uid");
            if (u) {
                uid = element_text(u);
            }
            pugi::xml_node l = find_within(entry, "link");
            if (l) {
                name = element_text(l);
                if (uri.empty()) {
                    uri = l.first_attribute().value();
                    size_t cut = uri.find("/layout/");
                    if (cut != std::string::npos) {
                        uri.resize(cut);
                    }
                    if (!uri.empty() && !uid.empty() && !name.empty() &&
                        monitor_publishable(tmv, static_cast<WORD>(tmv->n + 1), path_text, uri)) {
                        ++tmv->n;
                        published = true;
                        fetch->monitor(fetch->context, tmv->n, path_text.c_str(), uri.c_str());
                    }
                }
            }
            entry = same_name_next(entry);
            if (published && !uid.empty() && !name.empty() &&
                layout_publishable(tmv, tmv->n, static_cast<WORD>(k + 1), name, uid)) {
                ++k;
                fetch->layout(fetch->context, tmv->n, k, name.c_str(), uid.c_str());
            }
        }
        pugi::xml_node container = layouts.parent();
        container.remove_child(layouts);
        if (tmv->n >= TMV_MONITORS_MAX) {
            break;
        }
    }
    return tmv->n;
}

void tmvctrl_xmlupdate(TMV_MONITORS *tmv, const TMV_FETCH *fetch, LONG elapsed) {
    switch (tmv->state) {
    case TVM_STATE::START:
        step_start(tmv, fetch);
        break;
    case TVM_STATE::LOCATE:
        if (tmv->xml == nullptr) {
            tmv->state = TVM_STATE::START;
            break;
        }
        step_locate(tmv, fetch, elapsed);
        break;
    case TVM_STATE::IDLE:
        step_idle(tmv, fetch, elapsed);
        break;
    }
}
