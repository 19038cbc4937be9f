// Recording request handlers for the dispatcher's tests: each records its name and slot and
// does nothing more, so the tests see which handler a request reached and no handler's work
// gets in the way. install() puts them into the dispatcher's table, restore() the real ones.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "web/api/wapi_handlers.h"

namespace zeb_test {

class WapiRecorder {
public:
    static void install() {
        std::lock_guard<std::mutex> hold(lock());
        calls_held().clear();
        WAPI_REQUEST_HANDLERS &h = wapi_request_handlers;
        Saved &was = saved();
        was = {h.ft, h.dbc, h.ht, h.qr, h.cr, h.private_records, h.pr, h.ir, h.port_definition};
        h.ft = [](WORD s, const char *, const BYTE *, WORD) { record("FT", s); };
        h.dbc = [](WORD s, const char *, const BYTE *, WORD) { record("DBC", s); };
        h.ht = [](WORD s, const char *, const BYTE *, WORD) { record("HT", s); };
        h.qr = [](WORD s, const char *, const BYTE *, WORD) { record("QR", s); };
        h.cr = [](WORD s, const char *, BOOL, BOOL, const BYTE *, WORD, WORD served) {
            record("CR" + std::to_string(served), s);
        };
        h.private_records = [](WORD s, const char *, const BYTE *request, WORD) {
            record(std::string(reinterpret_cast<const char *>(request), 2), s);
        };
        h.pr = [](WORD s, const char *, BOOL, const BYTE *, WORD) { record("PR", s); };
        h.ir = [](WORD s, const BYTE *, WORD) { record("IR", s); };
        h.port_definition = [](WORD s, WORD index) -> BOOL {
            if (index == 0)
                record("PORTS", s);
            return FALSE;
        };
    }
    static void restore() {
        std::lock_guard<std::mutex> hold(lock());
        WAPI_REQUEST_HANDLERS &h = wapi_request_handlers;
        const Saved &was = saved();
        h.ft = was.ft;
        h.dbc = was.dbc;
        h.ht = was.ht;
        h.qr = was.qr;
        h.cr = was.cr;
        h.private_records = was.private_records;
        h.pr = was.pr;
        h.ir = was.ir;
        h.port_definition = was.port_definition;
    }
    static void clear() {
        std::lock_guard<std::mutex> hold(lock());
        calls_held().clear();
    }
    // The names recorded since the last clear, oldest first (the websocket task records while
    // the tests read).
    static std::vector<std::string> calls() {
        std::lock_guard<std::mutex> hold(lock());
        return calls_held();
    }
    static size_t count() { return calls().size(); }

private:
    struct Saved {
        WAPI_REQUEST_FNC ft, dbc, ht, qr;
        WAPI_CR_FNC cr;
        WAPI_REQUEST_FNC private_records;
        WAPI_PR_FNC pr;
        WAPI_IR_FNC ir;
        WAPI_PORT_FNC port_definition;
    };
    static void record(const std::string &name, WORD) {
        std::lock_guard<std::mutex> hold(lock());
        calls_held().push_back(name);
    }
    static std::mutex &lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string> &calls_held() {
        static std::vector<std::string> v;
        return v;
    }
    static Saved &saved() {
        static Saved h;
        return h;
    }
};

} // namespace zeb_test
