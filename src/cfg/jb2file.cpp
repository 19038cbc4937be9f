// The blank console session and its selection. The session folder and root file are the
// layout's (core/folders.h); the node list comes from the unit network through a slot.
#include "cfg/jb2file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/fileuser.h"
#include "core/folders.h"
#include "exec/report.h"
#include "util/snprintf.h"

namespace {

WORD no_nodes(JB2_NODE *, WORD) {
    return 0;
}

constexpr const char *DEFAULT_EMPTY_JB2_FILE = "_Empty.jb2";
constexpr const char *files_to_delete[] = {"_Empty.md5", "_Empty.ext", "_Empty.exj", "_Empty.acl"};

void path_warning(const char *what, const std::string &path) {
    char text[MAX_PATH + 80];
    MySnprintf(text, sizeof text, "%s %s: %s", what, path.c_str(), strerror(errno));
    report_error(ERR_WARNING, text);
}

// Writes content as the whole file at path: a temporary beside it, flushed to the disk, then
// renamed over it, so the reader outside never sees half a file. FALSE after a warning.
bool file_write_whole(const std::string &path, const std::string &content) {
    std::string temp = path + ".tmp";
    FILE *fp = file_open_path(0, temp.c_str(), "wb");
    if (!fp) {
        path_warning("Session file not written:", temp);
        return false;
    }
    bool ok = fwrite(content.data(), 1, content.size(), fp) == content.size() && fflush(fp) == 0 &&
              fsync(fileno(fp)) == 0;
    int saved = errno;
    ok = file_close(0, fp) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0)
        return true;
    if (!ok)
        errno = saved;
    path_warning("Session file not written:", path);
    unlink(temp.c_str());
    return false;
}

std::string session_folder() {
    return fileuser_jb2_path;
}

} // namespace

jb2file_hook_table jb2file_hooks = {
    .node_list = no_nodes,
};

BOOL jb2file_blank_config_setup() {
    JB2_NODE nodes[JB2_MAX_NODES] = {};
    WORD count = jb2file_hooks.node_list ? jb2file_hooks.node_list(nodes, JB2_MAX_NODES) : 0;
    if (count == 0)
        return TRUE;
    if (count > JB2_MAX_NODES)
        count = JB2_MAX_NODES;
    std::string text = "<?xml version=\"1.0\"?>\r\n"
                       "<VexoApplication>\r\n"
                       "\t<version>1.1</version>\r\n"
                       "\t<session>\r\n"
                       "\t\t<zeb_systems>\r\n";
    BYTE seen[256] = {}; // entries written so far per unit ID
    for (WORD n = 0; n < count; n++) {
        const JB2_NODE &node = nodes[n];
        int id = node.id + 1;
        BYTE a = static_cast<BYTE>(node.ipa >> 24), b = static_cast<BYTE>(node.ipa >> 16),
             c = static_cast<BYTE>(node.ipa >> 8), d = static_cast<BYTE>(node.ipa);
        char element[400];
        MySnprintf(element, sizeof element,
                   "\t\t\t<system>\r\n"
                   "\t\t\t\t<active>true</active>\r\n"
                   "\t\t\t\t<backup_cfg />\r\n"
                   "\t\t\t\t<name>ZEB-ID%d#%d-%d</name>\r\n"
                   "\t\t\t\t<ip_address>%d.%d.%d.%d</ip_address>\r\n"
                   "\t\t\t\t<interface_id>%d</interface_id>\r\n"
                   "\t\t\t\t<network_name />\r\n"
                   "\t\t\t</system>\r\n",
                   id, ++seen[node.id], d, a, b, c, d, id);
        text += element;
    }
    text += "\t\t</zeb_systems>\r\n"
            "\t</session>\r\n"
            "</VexoApplication>\r\n";
    return file_write_whole(session_folder() + DEFAULT_EMPTY_JB2_FILE, text) ? TRUE : FALSE;
}

BOOL jb2file_blank_config_select() {
    for (const char *name : files_to_delete) {
        std::string path = session_folder() + name;
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            path_warning("Session file not deleted:", path);
    }
    std::string content = std::string(":reboot\r\n") + DEFAULT_EMPTY_JB2_FILE + "\r\n";
    return file_write_whole(fileuser_default_jb2_file[use_multi_partition ? 1 : 0], content)
               ? TRUE
               : FALSE;
}
