// Test surroundings of the HTTP front: the web core loaded on a temporary ZEB_ROOT (web_env.h),
// requests routed in-process through GetURI and PostURI as the HTTP worker would, files placed
// in the unit's folders, and sessions made directly for the accounts the test wants.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/folders.h"
#include "web/api/wapi.h"
#include "web/http.h"
#include "web/web_env.h"

namespace zeb_test {

struct Reply {
    int status = 0;
    std::string type;
    std::string body;
    bool isfile = false;
    std::string location;  // a redirect's target
    bool no_store = false; // no cache may keep it
};

// ip: the address the request came to; remote: the one it came from.
inline Reply route(bool post, const std::string &path, const char *query, DWORD ip = 0,
                   DWORD remote = 0) {
    REQ_INPUTS rq = {};
    std::string q = query ? query : "";
    rq.pURI = path.c_str();
    rq.pPath = path.c_str();
    rq.pQuery = query ? q.c_str() : nullptr;
    rq.LocalIpAddr = ip;
    rq.RemoteIpAddr = remote;
    rq.fPostMethod = post;
    REQ_OUTPUTS out = {};
    if (post)
        PostURI(&rq, &out);
    else
        GetURI(&rq, &out);
    Reply r;
    r.status = atoi(out.StatusCode);
    r.type = out.ContentType;
    r.isfile = out.isfile;
    r.location = out.Location;
    r.no_store = out.no_store;
    if (out.ContentLength > 0)
        r.body.assign(out.pEntityBody, static_cast<size_t>(out.ContentLength));
    hpg_FreeOutput(&out);
    return r;
}

inline Reply get(const std::string &path, const char *query = nullptr) {
    return route(false, path, query);
}
inline Reply post(const std::string &path, const std::string &body) {
    return route(true, path, body.c_str());
}

// Writes a file at a path under the root ("root/ZEBSYS/x"), folders made.
inline void put_root_file(const std::string &relative, const std::string &bytes) {
    std::string path = std::string(getenv("ZEB_ROOT")) + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The web core loaded and the HTTP front's lock made; the output of the load.
inline std::string start_http() {
    std::string out = start_web();
    web_http_init();
    return out;
}

// A session of the account, as a login would make it.
inline std::string session_of(WORD account) {
    char id[WEB_SESSION_ID_SIZE] = {};
    EXPECT_TRUE(web_session_create(account, WAPI_NO_USER_INDEX, id, sizeof id));
    return id;
}

} // namespace zeb_test
