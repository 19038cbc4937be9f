// A fake Grass Valley K-Frame switcher for tests: a TCP listener on 127.0.0.1 speaking the
// switcher's side of its Ethernet tally protocol, written out here on its own: XML elements in
// ETP envelopes, one element a line. It is a small scripted switcher: suite 1 "MAIN" with one ME
// engine "ME1" (re-entry "M1", inputs Bkgd and Key1, output PgmA), logical sources 1 to 16 on
// engineering sources of the same number with that BNC and the panel name "CAM<n>", and 128
// switcher outputs, each carrying the logical source the command line gives (0 none).
//
//   zeb_fake_kframe [PORT [OUT=LOGSRC,...]]     (PORT 0: any)
//
// Requests are answered: an authentication with the Authentication and TallySubscription
// elements, each map request with its map as a "Full" update (the output tally map followed by
// a SetComplete), a heartbeat request with a Heartbeat. The first line on standard output is
// "port N"; every request received is printed as "rx" and its lines in hex, every envelope sent
// as "tx". Lines on standard input: "set OUT LOGSRC" changes a switcher output and sends it with
// a SetComplete; "panel LOGSRC NAME" renames a source's panel name and sends it likewise;
// "raw TEXT" sends the text as it is; "mute" stops every answer, "unmute" starts them again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "peers/fake_peer.h"

namespace {

constexpr int SOURCES = 16;
constexpr int OUTPUTS = 128;

int output_source[OUTPUTS + 1];
std::map<int, std::string> panel_names;
int client = -1;
bool muted = false;

std::string panel(int n) {
    auto at = panel_names.find(n);
    return at == panel_names.end() ? "CAM" + std::to_string(n) : at->second;
}

void send_text(const std::string &text) {
    if (client < 0)
        return;
    zeb_peer::print_bytes("tx", reinterpret_cast<const unsigned char *>(text.data()), text.size());
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = write(client, text.data() + off, text.size() - off);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

std::string etp(const std::string &body) {
    return "<ETP>\n" + body + "</ETP>\n";
}

std::string logical_source(int n) {
    return "<LogSrc ID=\"" + std::to_string(n) + "\" Type=\"Def\">\n<VSrc SType=\"Eng\">" +
           std::to_string(n) + "</VSrc>\n<Name>Camera " + std::to_string(n) + "</Name>\n<Panel>" +
           panel(n) + "</Panel>\n<Menu>Camera " + std::to_string(n) + "</Menu>\n</LogSrc>\n";
}

std::string output_entry(int n) {
    return "<Output OutNum=\"" + std::to_string(n) + "\" Suite=\"1\" LogSrc=\"" +
           std::to_string(output_source[n]) + "\" Name=\"OUT" + std::to_string(n) + "\"/>\n";
}

std::string map_of(const std::string &request) {
    if (request == "Configuration-Request")
        return etp("<Configuration>\n<Type>Full</Type>\n<ConfigTypes>\n"
                   "<ME NumInputs=\"2\" NumOutputs=\"1\">\n<Input Num=\"1\">Bkgd</Input>\n"
                   "<Input Num=\"2\">Key1</Input>\n<Output Num=\"1\">PgmA</Output>\n</ME>\n"
                   "</ConfigTypes>\n<SuiteConfig Suite=\"1\" NumVPE=\"1\" Name=\"MAIN\">\n"
                   "<VPE Num=\"1\" Type=\"ME\">\n<Name>ME1</Name>\n<RName>M1</RName>\n</VPE>\n"
                   "</SuiteConfig>\n</Configuration>\n");
    if (request == "EngineeringSourceMap-Request") {
        std::string body = "<EngineeringSourceMap>\n<Type>Full</Type>\n";
        for (int n = 1; n <= SOURCES; n++)
            body += "<EngSrc ID=\"" + std::to_string(n) + "\" Type=\"Def\" Name=\"Eng " +
                    std::to_string(n) + "\">\n<BNC_V>" + std::to_string(n) +
                    "</BNC_V>\n</EngSrc>\n";
        return etp(body + "</EngineeringSourceMap>\n");
    }
    if (request == "LogicalSourceMap-Request") {
        std::string body = "<LogicalSourceMap Suite=\"1\">\n<Type>Full</Type>\n";
        for (int n = 1; n <= SOURCES; n++)
            body += logical_source(n);
        return etp(body + "</LogicalSourceMap>\n");
    }
    if (request == "VPEOutputMap-Request")
        return etp("<VPEOutputContribution Suite=\"1\">\n<Type>Full</Type>\n"
                   "<VPE Name=\"ME1\" Acquired=\"True\">\n<Output Name=\"PgmA\">\n"
                   "<Input>Bkgd</Input>\n<Input>Key1</Input>\n</Output>\n</VPE>\n"
                   "</VPEOutputContribution>\n");
    if (request == "VPEInputMap-Request")
        return etp("<VPEInputContribution Suite=\"1\">\n<Type>Full</Type>\n"
                   "<VPE Name=\"ME1\" Acquired=\"True\">\n<Input Name=\"Bkgd\">1</Input>\n"
                   "<Input Name=\"Key1\">2</Input>\n</VPE>\n</VPEInputContribution>\n");
    if (request == "OutputTallyMap-Request") {
        std::string body = "<OutputTally>\n<Type>Full</Type>\n";
        for (int n = 1; n <= OUTPUTS; n++)
            body += output_entry(n);
        return etp(body + "</OutputTally>\n") + etp("<SetComplete/>\n");
    }
    return "";
}

void answer(const std::string &request) {
    if (muted)
        return;
    if (request == "Authentication-Request") {
        send_text(etp("<Authentication>\n<Protocol>GV Ethernet Tally</Protocol>\n"
                      "<Version>2.0</Version>\n<Manufacturer>Fake</Manufacturer>\n"
                      "<Model>K-Frame</Model>\n</Authentication>\n") +
                  etp("<TallySubscription>\n<Suite ID=\"1\">Subscribed</Suite>\n"
                      "</TallySubscription>\n"));
    } else if (request == "Heartbeat-Request") {
        send_text(etp("<Heartbeat/>\n"));
    } else {
        std::string m = map_of(request);
        if (!m.empty())
            send_text(m);
    }
}

// One line of the unit's: an envelope's lines are gathered and answered at its end.
std::vector<std::string> envelope;
void received(const std::string &line) {
    envelope.push_back(line);
    if (line != "</ETP>" && line != "</ECP>")
        return;
    std::string all;
    for (const std::string &l : envelope)
        all += l + "\n";
    zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(all.data()), all.size());
    std::string request;
    if (envelope.size() >= 2 && envelope[0] == "<ETP>") {
        request = envelope[1];
        if (request.size() > 2 && request.compare(request.size() - 2, 2, "/>") == 0)
            request = request.substr(1, request.size() - 3);
        else if (request.size() > 2)
            request = request.substr(1, request.size() - 2);
    }
    envelope.clear();
    answer(request);
}

void command(const std::string &line) {
    int out = 0, src = 0;
    char name[64] = "";
    if (sscanf(line.c_str(), "set %d %d", &out, &src) == 2 && out >= 1 && out <= OUTPUTS) {
        output_source[out] = src;
        send_text(etp("<OutputTally>\n" + output_entry(out) + "</OutputTally>\n") +
                  etp("<SetComplete/>\n"));
    } else if (sscanf(line.c_str(), "panel %d %63s", &src, name) == 2 && src >= 1 &&
               src <= SOURCES) {
        panel_names[src] = name;
        send_text(etp("<LogicalSourceMap Suite=\"1\">\n" + logical_source(src) +
                      "</LogicalSourceMap>\n") +
                  etp("<SetComplete/>\n"));
    } else if (line.compare(0, 4, "raw ") == 0) {
        send_text(line.substr(4));
    } else if (line == "mute") {
        muted = true;
    } else if (line == "unmute") {
        muted = false;
    }
}

} // namespace

int main(int argc, char **argv) {
    int port = argc > 1 ? atoi(argv[1]) : 0;
    if (argc > 2)
        for (const char *p = argv[2]; *p;) {
            int o = 0, s = 0, n = 0;
            if (sscanf(p, "%d=%d%n", &o, &s, &n) != 2)
                break;
            if (o >= 1 && o <= OUTPUTS)
                output_source[o] = s;
            p += n;
            if (*p == ',')
                p++;
        }
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listener, 4) != 0) {
        perror("listen");
        return 1;
    }
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    printf("port %d\n", ntohs(a.sin_port));
    fflush(stdout);
    std::string line, rx;
    for (;;) {
        pollfd p[3] = {{0, POLLIN, 0}, {listener, POLLIN, 0}, {client, POLLIN, 0}};
        if (poll(p, client >= 0 ? 3 : 2, -1) < 0)
            return 1;
        if (p[1].revents & POLLIN) {
            int c = accept(listener, nullptr, nullptr);
            if (c >= 0) {
                if (client >= 0)
                    close(client);
                client = c;
                rx.clear();
                envelope.clear();
            }
            continue;
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(line, command))
                return 0; // the test closed our input: end
        }
        if (client >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[1024];
            ssize_t n = read(client, buf, sizeof buf);
            if (n <= 0) {
                close(client);
                client = -1;
                continue;
            }
            for (ssize_t i = 0; i < n; i++) {
                if (buf[i] == '\n') {
                    received(rx);
                    rx.clear();
                } else if (buf[i] != '\r') {
                    rx += buf[i];
                }
            }
        }
    }
}
