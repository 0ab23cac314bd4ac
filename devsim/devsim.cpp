// devsim: plays the device under test on a pseudo-terminal and on a Telnet port, for the
// demo, the tests and the benchmarks. See --help. Its rules are in device_rules.cpp, its
// sides in pty_link.cpp and telnet_link.cpp; this file reads the options and runs the loop.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device_rules.h"
#include "link_functions.h"
#include "program_help.h"
#include "pty_link.h"
#include "serial/serial_device.h"
#include "telnet_link.h"

namespace {

// A printf format with two conversions, the program name (%s) and kDropAfterMs (%d), in that
// order; any literal percent sign added to the text must be doubled.
const char* kHelp =
    "usage: %s [options] [RULE...]\n"
    "  --pty NAME      make a pseudo-terminal reachable as NAME: a path, or a name in\n"
    "                  $STEPTOOLS_PORT_DIR (default /dev)\n"
    "  --telnet PORT   listen for Telnet on 127.0.0.1:PORT (0: any free port)\n"
    "  --negotiate     offer WILL ECHO, WILL and DO SUPPRESS-GO-AHEAD and DO TERMINAL-TYPE on\n"
    "                  connect, as telnetd and ser2net do\n"
    "  --eol EOL       line end of say: items: cr (default), lf, crlf or none\n"
    "  --rules FILE    read rules from FILE, one a line (# starts a comment)\n"
    "  --log FILE      append what the device receives and sends to FILE, one event a\n"
    "                  line (rx/tx: data, net: Telnet bytes as they came, command: a\n"
    "                  command taken, option: the client's negotiation)\n"
    "When ready it prints one line on standard output: ready pty=PATH telnet=PORT\n"
    "RULE is MATCH=>REPLY. MATCH is a command line without its line end, hex:HEX for raw\n"
    "bytes (no line end), * for any line, @connect for each new Telnet connection, or\n"
    "@open for each open of the pseudo-terminal (a power-on banner).\n"
    "Bytes that no rule takes are dropped at the next line end, or after %d ms without\n"
    "more, and logged. SIGTERM and SIGINT end it at once, as an unplug, and remove --pty.\n"
    "REPLY is items joined by ';':\n"
    "  say:TEXT  TEXT and the line end     raw:TEXT  TEXT alone\n"
    "  hex:HEX   bytes                     wait:MS   pause\n"
    "  slow:MS   pause MS before each later byte\n"
    "  fill:N    N bytes of X, no line end (a device that floods)\n"
    "  drop      hang up: close the pty (a new one takes its name) or the connection\n"
    "  reset     Telnet: reset the connection (RST); on the pty the same as drop\n"
    "TEXT takes the escapes \\r \\n \\t \\\\ \\; and \\xHH. An empty REPLY stays silent.\n"
    "Exit status: 0 when ended by a signal, 2 for a bad option or rule, 1 when it cannot start.\n"
    "Manual: steptools-devsim(1).\n";

// The help, naming the simulator as it was called: "devsim" in the build,
// "steptools-devsim" installed.
void printHelp(FILE* to, const char* argv0) {
    std::fprintf(to, kHelp, ProgramFileName(argv0).c_str(), kDropAfterMs);
}

// The --pty link to remove when a signal ends the simulator (a signal handler may only
// call unlink and _exit).
char linkToRemove[4096];

// Ends at once, as an unplug: the pty's master closes with the process.
void onSignal(int) {
    if (linkToRemove[0] != '\0') unlink(linkToRemove);
    // _exit skips stdio flushing and atexit handlers; the status is 0, as the help states for a
    // signal.
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string ptyName;
    int telnetPort = -1;
    bool negotiate = false;
    if (OnlyArgument(argc, argv, "--version")) {
        PrintVersion(argv[0]);
        return 0;
    }
    // Options and rules are taken in argument order, but --eol sets a global read only when a
    // reply plays, so its position does not matter.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option whose value is missing, such as a trailing --pty, falls through to AddRule
        // and, having no "=>", is reported as a bad argument.
        bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            printHelp(stdout, argv[0]);
            return 0;
        } else if (arg == "--pty" && hasValue) ptyName = argv[++i];
        else if (arg == "--telnet" && hasValue) telnetPort = std::atoi(argv[++i]);
        else if (arg == "--negotiate") negotiate = true;
        else if (arg == "--eol" && hasValue) SetLineEnd(argv[++i]);
        else if (arg == "--rules" && hasValue) {
            if (!LoadRules(argv[++i])) {
                std::fprintf(stderr, "devsim: cannot read rules from %s\n", argv[i]);
                return 2;
            }
        } else if (arg == "--log" && hasValue) {
            SetLogFile(std::fopen(argv[++i], "a"));
        } else if (!AddRule(arg)) {
            std::fprintf(stderr, "devsim: bad argument \"%s\"\n", arg.c_str());
            printHelp(stderr, argv[0]);
            return 2;
        }
    }
    // At least one side, --pty or --telnet, is required; otherwise the help goes to standard error
    // with status 2.
    if (ptyName.empty() && telnetPort < 0) {
        printHelp(stderr, argv[0]);
        return 2;
    }
    // With SIGPIPE ignored, a write to a closed client or pty returns an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<PtyLink> pty;
    if (!ptyName.empty()) {
        std::string path = ComPortDirPath(ptyName);  // where the programs look for it first
        pty = std::make_unique<PtyLink>(path);
        // The copy includes the terminating NUL.
        if (path.size() < sizeof linkToRemove) std::memcpy(linkToRemove, path.c_str(), path.size() + 1);
        if (!pty->create()) {
            std::fprintf(stderr, "devsim: cannot make the pseudo-terminal %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    // The handlers are installed only after the pty exists and its path has been copied for
    // removal.
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    int listener = -1;
    if (telnetPort >= 0) {
        listener = ListenOn(telnetPort);
        if (listener < 0) {
            std::fprintf(stderr, "devsim: cannot listen on port %d: %s\n", telnetPort, std::strerror(errno));
            return 1;
        }
    }
    // The line comes only once the pty and the listener are up, so a caller waiting for it can
    // connect at once; the flush matters because stdout may be a pipe and then fully buffered.
    std::printf("ready");
    if (pty) std::printf(" pty=%s", pty->linkPath().c_str());
    if (listener >= 0) std::printf(" telnet=%d", BoundPort(listener));
    std::printf("\n");
    std::fflush(stdout);

    std::vector<std::unique_ptr<TelnetLink>> clients;
    for (;;) {
        // The poll list is rebuilt on each pass because clients come and go; its order (pty
        // master, pty opens, listener, clients) is the order that the index `at` walks below.
        std::vector<pollfd> fds;
        if (pty) {
            fds.push_back({pty->fd(), POLLIN, 0});
            fds.push_back({pty->opensFd(), POLLIN, 0});
        }
        if (listener >= 0) fds.push_back({listener, POLLIN, 0});
        size_t polledClients = clients.size();  // a client accepted below has no entry in fds
        for (auto& c : clients) fds.push_back({c->fd(), POLLIN, 0});
        // The shorter 20 ms wait while a greeting is due lets greetWhenDue run close to its time;
        // otherwise the timers are checked every 200 ms.
        int ready = poll(fds.data(), fds.size(), pty && pty->awaitingGreeting() ? 20 : 200);
        // These timer checks run on every pass, before the early continue on a timeout or a poll
        // error.
        if (pty) {
            pty->greetWhenDue();
            pty->dropStale();
        }
        for (auto& c : clients) c->dropStale();
        if (ready <= 0) continue;
        size_t at = 0;
        if (pty) {
            if (fds[at + 1].revents & POLLIN) pty->takeOpens();
            if ((fds[at].revents & (POLLIN | POLLPRI)) && pty->readMaster()) ServeInbox(*pty);
            // After a hang-up a new pseudo-terminal takes the place of the old one; when it cannot
            // be made, the simulator exits with status 1.
            if (pty->takeHangUp() && !pty->create()) {
                std::fprintf(stderr, "devsim: cannot make a new pseudo-terminal\n");
                return 1;
            }
            at += 2;
        }
        if (listener >= 0) {
            std::unique_ptr<TelnetLink> client;
            // One connection is accepted per pass; its greeting's result is ignored, and a client
            // hung up by it is left to the sweep below.
            if ((fds[at].revents & POLLIN) && (client = AcceptConnection(listener))) {
                LogLine("telnet", "connect");
                if (negotiate) client->negotiate();
                GreetOnConnect(*client);
                clients.push_back(std::move(client));
            }
            ++at;
        }
        for (size_t i = 0; i < polledClients; ++i, ++at) {
            // POLLHUP and POLLERR also lead to a read, whose 0 or error result is how a closed
            // connection is seen.
            if (!(fds[at].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(clients[i]->fd(), buf, sizeof buf);
            if (n > 0) clients[i]->receive(buf, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) clients[i]->hangUp();
        }
        // Walking backwards keeps the indexes of the clients still to be checked valid across each
        // erase.
        for (size_t i = clients.size(); i-- > 0;)
            if (!clients[i]->open()) clients.erase(clients.begin() + static_cast<long>(i));
    }
}
