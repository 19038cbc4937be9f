// A fake EVS S-Core REST server for tests: an HTTP/1.1 server on a loopback port with one
// v-router "VID" (id "vr-1"), senders IN7 and IN9 ("p-in7", "p-in9"), receiver OUT5
// ("p-out5") and flow "f1" feeding p-out5 from p-in7. It answers GET /system, /v-routers,
// /v-routers/vr-1/ports, /v-routers/vr-1/flows/ and one flow, takes a PUT of a flow (200 with
// the flow) and a POST of a new one (201 with a Location and no body); anything else is 404.
// Every answer carries status line, Content-Type, Content-Length, Connection, the empty line
// and the body.
//
//   zeb_fake_score [PORT]          (0 or none: any free port)
//
// The first line on standard output is "port N"; every request's bytes are printed as "rx" and
// hex, every answer as "tx". Lines on standard input: "set RECEIVER SENDER" (port ids such as
// "OUT5 IN9") makes the receiver's flow come from the sender and changes the /system timestamp;
// "clear" removes every flow (and changes the timestamp); "raw HEX..." queues exact bytes that
// answer the next request instead, and "raw HEX... | HEX..." the same written in parts 30 ms
// apart; "ports N" adds N more senders IN100... with a name each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "peers/fake_peer.h"

namespace {

struct Port {
    std::string id, port_id, type, names;
};
struct Flow {
    std::string id, receiver, source;
};

std::vector<Port> ports = {
    {"p-in7", "IN7", "VRouterPortSender",
     R"([{"id":"1","value":"CAM 7"},{"id":"2","value":"C7"}])"},
    {"p-in9", "IN9", "VRouterPortSender", R"([{"id":"1","value":"CAM 9"}])"},
    {"p-out5", "OUT5", "VRouterPortReceiver", R"([{"id":"1","value":"MON 5"}])"},
};
std::vector<Flow> flows = {{"f1", "p-out5", "p-in7"}};
int timestamp = 1, next_flow = 2;
std::deque<std::vector<std::string>> raw_answers; // each in its parts
int client = -1;

void write_all(const std::string &text) {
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

std::string answer(int code, const char *reason, const std::string &body,
                   const std::string &extra = "") {
    return "HTTP/1.1 " + std::to_string(code) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "Connection: keep-alive\r\n\r\n" + body;
}

std::string port_id_of(const std::string &port_id) {
    for (const Port &p : ports)
        if (p.port_id == port_id)
            return p.id;
    return "";
}

std::string flow_json(const Flow &f) {
    return R"({"id":")" + f.id + R"(","vReceiverId":")" + f.receiver + R"(","vSourceId":")" +
           f.source + R"("})";
}

std::string ports_json() {
    std::string s = R"({"_items":[)";
    for (size_t i = 0; i < ports.size(); i++) {
        const Port &p = ports[i];
        s +=
            (i ? "," : "") + std::string(R"({"id":")") + p.id + R"(","_type":")" + p.type +
            R"(","portId":")" + p.port_id +
            R"(","vRouterId":"vr-1","levels":{"video":{"_items":[{"levelId":"1","endpointId":"e1"}]}},"names":)" +
            p.names + "}";
    }
    return s + "]}";
}

std::string flows_json() {
    std::string s = R"({"_items":[)";
    for (size_t i = 0; i < flows.size(); i++)
        s += (i ? "," : "") + flow_json(flows[i]);
    return s + "]}";
}

// The value of "member" in a small JSON body, or "".
std::string member_of(const std::string &body, const std::string &member) {
    size_t at = body.find("\"" + member + "\"");
    if (at == std::string::npos)
        return "";
    at = body.find('"', body.find(':', at) + 1);
    size_t end = at == std::string::npos ? at : body.find('"', at + 1);
    return end == std::string::npos ? "" : body.substr(at + 1, end - at - 1);
}

Flow *flow_by_id(const std::string &id) {
    for (Flow &f : flows)
        if (f.id == id)
            return &f;
    return nullptr;
}

std::string respond(const std::string &method, const std::string &path, const std::string &body) {
    const std::string flows_path = "/v-routers/vr-1/flows/";
    if (method == "GET" && path == "/system")
        return answer(200, "OK", R"({"timestamp":"t)" + std::to_string(timestamp) + "\"}");
    if (method == "GET" && path == "/v-routers")
        return answer(200, "OK", R"({"_items":[{"id":"vr-1","name":"VID"}]})");
    if (method == "GET" && path == "/v-routers/vr-1/ports")
        return answer(200, "OK", ports_json());
    if (method == "GET" && path == flows_path)
        return answer(200, "OK", flows_json());
    if (path.compare(0, flows_path.size(), flows_path) == 0 && path.size() > flows_path.size() &&
        path.back() == '/') {
        std::string id = path.substr(flows_path.size(), path.size() - flows_path.size() - 1);
        Flow *f = flow_by_id(id);
        if (!f)
            return answer(404, "Not Found", "");
        if (method == "GET")
            return answer(200, "OK", flow_json(*f));
        if (method == "PUT") {
            f->source = member_of(body, "vSourceId");
            timestamp++;
            return answer(200, "OK", flow_json(*f));
        }
    }
    if (method == "POST" && path == flows_path) {
        Flow f{"f" + std::to_string(next_flow++), member_of(body, "vReceiverId"),
               member_of(body, "vSourceId")};
        flows.push_back(f);
        timestamp++;
        return answer(201, "Created", "", "Location: /api" + flows_path + f.id + "/\r\n");
    }
    return answer(404, "Not Found", "");
}

// Answers every whole request held in rx; the rest stays for the next read.
void requests(std::string &rx) {
    for (;;) {
        size_t head_end = rx.find("\r\n\r\n");
        if (head_end == std::string::npos)
            return;
        std::string head = rx.substr(0, head_end + 4);
        size_t length = 0;
        size_t cl = head.find("Content-Length:");
        if (cl != std::string::npos)
            length = strtoul(head.c_str() + cl + 15, nullptr, 10);
        if (rx.size() < head.size() + length)
            return;
        std::string body = rx.substr(head.size(), length);
        zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(rx.data()),
                              head.size() + length);
        rx.erase(0, head.size() + length);
        char method[16] = "", path[600] = "";
        sscanf(head.c_str(), "%15s %599s", method, path);
        if (!raw_answers.empty()) {
            std::vector<std::string> parts = raw_answers.front();
            raw_answers.pop_front();
            for (size_t i = 0; i < parts.size(); i++) {
                if (i)
                    usleep(30000);
                write_all(parts[i]);
            }
            continue;
        }
        write_all(respond(method, path, body));
    }
}

void command(const std::string &line) {
    char receiver[64] = "", sender[64] = "";
    int n = 0;
    if (sscanf(line.c_str(), "set %63s %63s", receiver, sender) == 2) {
        std::string r = port_id_of(receiver), s = port_id_of(sender);
        bool found = false;
        for (Flow &f : flows)
            if (f.receiver == r) {
                f.source = s;
                found = true;
            }
        if (!found)
            flows.push_back({"f" + std::to_string(next_flow++), r, s});
        timestamp++;
    } else if (line == "clear") {
        flows.clear();
        timestamp++;
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<std::string> parts;
        for (size_t at = 4; at <= line.size();) {
            size_t bar = line.find('|', at);
            std::string part = line.substr(at, bar == std::string::npos ? bar : bar - at);
            std::vector<unsigned char> b = zeb_peer::parse_hex(part.c_str());
            parts.emplace_back(b.begin(), b.end());
            at = bar == std::string::npos ? line.size() + 1 : bar + 1;
        }
        raw_answers.push_back(parts);
    } else if (sscanf(line.c_str(), "ports %d", &n) == 1) {
        for (int i = 0; i < n; i++) {
            std::string number = std::to_string(100 + ports.size());
            ports.push_back({"p-in" + number, "IN" + number, "VRouterPortSender",
                             R"([{"id":"1","value":"SRC )" + number + "\"}]"});
        }
        timestamp++;
    }
}

} // namespace

int main(int argc, char **argv) {
    int port = argc > 1 ? atoi(argv[1]) : 0;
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
            }
            continue;
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(line, command))
                return 0; // the test closed our input: end
        }
        if (client >= 0 && (p[2].revents & (POLLIN | POLLHUP))) {
            char buf[65536];
            ssize_t n = read(client, buf, sizeof buf);
            if (n <= 0) {
                close(client);
                client = -1;
                continue;
            }
            rx.append(buf, static_cast<size_t>(n));
            requests(rx);
        }
    }
}
