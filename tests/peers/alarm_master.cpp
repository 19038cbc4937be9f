// A fake bus master of the maker's alarm-controller bus, with alarm controllers behind it, on a
// pty linked at the unit's device path. It speaks from the bus's byte layout (tests/peers/
// alarm_master.h): name polls until the unit names itself, name answers, polls, and the
// controllers' replies.
//
//   zeb_alarm_master pty LINK [echo] NAME@LINE.ADDR...   each NAME a controller with channels
//                                                        VIDEO (SIG1: LOSS, FREEZE active) and
//                                                        AUDIO (AUD1: SILENCE normal)
//
// Standard output: "pty PATH" first, then "heard KIND HEX..." for every frame of the unit's.
// Commands on standard input: "status NAME CH SG CD CODE" sets a condition's status; "polls on|off"
// starts or stops the polls; "chnlsts hold|answer" leaves the channel status requests unanswered
// or answers them again.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstring>
#include <iostream>
#include <sstream>

#include "peers/alarm_master.h"

int main(int argc, char **argv) {
    if (argc < 3 || strcmp(argv[1], "pty") != 0) {
        fprintf(stderr, "usage: %s pty LINK [echo] NAME@LINE.ADDR...\n", argv[0]);
        return 2;
    }
    int fd = -1, slave = -1;
    char name[128] = "";
    if (openpty(&fd, &slave, name, nullptr, nullptr) != 0) {
        perror("openpty");
        return 1;
    }
    // The slave stays open here, raw, so the line never hangs up between the unit's opens.
    termios t = {};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string path = argv[2];
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    unlink(argv[2]);
    if (symlink(name, argv[2]) != 0) {
        perror("symlink");
        return 1;
    }
    zeb_alarm::Master master(fd);
    master.print = true;
    for (int i = 3; i < argc; i++) {
        if (strcmp(argv[i], "echo") == 0) {
            master.echo = true;
            continue;
        }
        unsigned line = 0, addr = 0;
        const char *at = strchr(argv[i], '@');
        if (!at || sscanf(at + 1, "%u.%u", &line, &addr) != 2) {
            fprintf(stderr, "bad controller %s\n", argv[i]);
            return 2;
        }
        zeb_alarm::Controller c = zeb_alarm::two_channel_controller(
            std::string(argv[i], static_cast<size_t>(at - argv[i])),
            {static_cast<uint8_t>(line), static_cast<uint8_t>(addr)});
        master.add(c);
    }
    printf("pty %s\n", name);
    fflush(stdout);
    master.start();
    std::string command;
    while (std::getline(std::cin, command)) {
        std::istringstream in(command);
        std::string verb;
        in >> verb;
        if (verb == "status") {
            std::string dev;
            unsigned ch = 0, sg = 0, cd = 0, code = 0;
            if (in >> dev >> ch >> sg >> cd >> code)
                master.set_status(dev, ch, sg, cd, static_cast<uint8_t>(code));
        } else if (verb == "polls") {
            std::string on;
            in >> on;
            master.polling = on == "on";
        } else if (verb == "chnlsts") {
            std::string how;
            in >> how;
            master.channel_status_held = how == "hold";
        }
        printf("ok %s\n", command.c_str());
        fflush(stdout);
    }
    master.stop();
    return 0;
}
