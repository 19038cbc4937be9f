// The documents the TMV multiviewer fake (tests/peers/fake_tmv.py) serves in the writer roads.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace zeb_test {

// The TMV fake's documents, as the fake takes them (TARGET=FILE): the root and a configuration
// whose monitor 1 has a layout per camera, uid n for VID::CAMn.
inline std::vector<std::string> tmv_documents(const std::string &root) {
    std::ofstream(root + "/tmv_root.xml")
        << "<multiviewer><path>/</path><info><time_stamp>2026-12-19 10:00</time_stamp>"
           "<link uri=\"http://127.0.0.1/mv/configuration\">configuration</link></info>"
           "</multiviewer>";
    std::string layouts;
    for (char uid : {'6', '7', '8', '9'})
        layouts += std::string("<info><uid>") + uid +
                   "</uid><link uri=\"http://127.0.0.1/mv/monitors/1/layout/" + uid +
                   "\">VID::CAM" + uid + "</link></info>";
    std::ofstream(root + "/tmv_conf.xml")
        << "<configuration><path>/configuration</path><info><monitors><path>m</path><info>"
           "<layouts><path>/walls/1/monitors/1</path>"
        << layouts << "</layouts></info></monitors></info></configuration>";
    return {"/multiviewer=" + root + "/tmv_root.xml",
            "/mv/configuration=" + root + "/tmv_conf.xml"};
}

// The bytes of text as the TMV fake prints a request: " HH" each.
inline std::string spaced_hex(const std::string &text) {
    std::string s;
    char b[4];
    for (unsigned char c : text) {
        snprintf(b, sizeof b, " %02X", c);
        s += b;
    }
    return s;
}

} // namespace zeb_test
