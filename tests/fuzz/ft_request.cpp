// Text file transfer requests: the first byte chooses the sender (bit 0: the administrator's
// page, else a plain user's; bit 1: a peer unit, whose user name comes first in the input), the
// rest is the request's fields after its user name: flag, code, block, block size, file name,
// payload and id. The request runs on a small tree of files on the temporary root, beside a
// file outside the unit's folders and protected files; the target stops the run when one of
// those changed, when anything appeared outside the unit's folders, or when a reply is no
// whole frame. What a request made inside the folders is removed after it.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "cfg/cfgbuf.h"
#include "core/folders.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_ft.h"
#include "web/websocket.h"
#include "web/websocket_frame.h"

namespace zeb_fuzz {
void web_fixed_sessions();
}

namespace {

namespace fs = std::filesystem;

struct fixture_file {
    const char *path; // under the root
    const char *text;
};
const fixture_file fixture[] = {
    {"root/ZEBSYS/ft/a.txt", "line one\nline two\n"},
    {"root/ZEBSYS/ft/sub/b.map", "map"},
    {"root/ZEBSYS/ft/NP.ID", "identity"},
    {"root/ZEBSYS/ft/PI.CFG", "credentials"},
    {"outside/secret.txt", "secret"},
};

std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void put_fixture() {
    for (const fixture_file &f : fixture) {
        std::string path = zeb_fuzz::root_path(f.path);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << f.text;
    }
}

bool under_folders(const std::string &path) {
    for (const char *folder : {fileuser_system_path, fileuser_log_path, fileuser_cfg_path}) {
        std::string f = folder;
        while (f.size() > 1 && f.back() == '/')
            f.pop_back();
        if (!f.empty() && path.compare(0, f.size() + 1, f + "/") == 0)
            return true;
    }
    return false;
}

std::set<std::string> tree() {
    std::set<std::string> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(zeb_fuzz::start_runtime(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        paths.insert(it->path().string());
    return paths;
}

const std::set<std::string> &first_tree() {
    static const std::set<std::string> first = [] {
        put_fixture();
        std::error_code ec;
        fs::create_symlink(zeb_fuzz::root_path("outside"),
                           zeb_fuzz::root_path("root/ZEBSYS/ft/out"), ec);
        fs::create_symlink(zeb_fuzz::root_path("outside/secret.txt"),
                           zeb_fuzz::root_path("root/ZEBSYS/ft/link.txt"), ec);
        return tree();
    }();
    return first;
}

void stop(const std::string &why) {
    fprintf(stderr, "ft_request: %s\n", why.c_str());
    abort();
}

COMERR whole_frame(WORD slot, const BYTE *message, WORD length, WORD, BOOL, int) {
    if (slot >= MAX_WEBSOCKET || length > WEBSOCKET_PAYLOAD_MAX || length < 9 ||
        message[length - 1] != 0x03 || memcmp(message, "WE\0", 3) != 0)
        stop("a reply that is no whole frame");
    return 0;
}

// The fields of a peer's request, as the unit network passes them on.
void peer_request(const std::string &text) {
    size_t at = 0;
    auto str = [&](std::string *out) {
        size_t z = text.find('\0', at);
        if (z == std::string::npos)
            return false;
        *out = text.substr(at, z - at);
        at = z + 1;
        return true;
    };
    auto hex = [&](size_t digits) {
        unsigned v = 0;
        for (size_t i = 0;
             i < digits && at < text.size() && isxdigit(static_cast<unsigned char>(text[at]));
             i++, at++)
            v = v * 16 + static_cast<unsigned>(std::stoi(text.substr(at, 1), nullptr, 16));
        return v;
    };
    std::string user, name;
    if (!str(&user))
        return;
    BYTE flags = static_cast<BYTE>(hex(2));
    char code = at < text.size() ? text[at++] : 0;
    WORD block = static_cast<WORD>(hex(3));
    WORD block_size = static_cast<WORD>(hex(3));
    if (!str(&name))
        return;
    std::string payload = text.substr(at);
    wapi_Text_file_transfer_return(MSRC_ZEBNET, FT_PEER_SOCKET, user.c_str(), "FT", code, flags,
                                   block, block_size, name.c_str(), "", payload.data(),
                                   static_cast<WORD>(payload.size()), FALSE);
}

} // namespace

int fuzz_ft_request(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    zeb_fuzz::web_fixed_sessions();
    const std::set<std::string> &first = first_tree();
    zeb_fuzz::cursor in{data, size};
    BYTE how = in.byte();
    std::string fields(reinterpret_cast<const char *>(in.data), std::min<size_t>(in.size, 960));
    zeb_fuzz::input_begin();
    WebsocketClear();
    WEBPORT &w = WebsocketCtrl[0];
    const char *user = how & 1 ? "Admin" : "op";
    snprintf(w.proto, sizeof w.proto, "%s.%s", user,
             how & 1 ? "0123456789abcdef" : "fedcba9876543210");
    w.state = WS_OPEN;
    wapi_install(whole_frame);
    if (how & 2) {
        peer_request(fields);
    } else {
        std::string request = std::string("FT") + user + '\0' + fields + '\x03';
        wapi_event_receive(0, reinterpret_cast<const BYTE *>(request.data()),
                           static_cast<WORD>(request.size()), FALSE);
    }
    wapi_install(nullptr);
    WebsocketClear();

    for (const fixture_file &f : fixture)
        if (strstr(f.path, "a.txt") == nullptr && strstr(f.path, "b.map") == nullptr &&
            read_all(zeb_fuzz::root_path(f.path)) != f.text)
            stop(std::string("a protected or outside file changed: ") + f.path);
    for (const std::string &path : tree())
        if (!first.count(path)) {
            if (!under_folders(path))
                stop("a file appeared outside the unit's folders: " + path);
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    put_fixture();
    zeb_fuzz::input_end();
    return 0;
}
