// A pass only on evidence: a 1 means that the command reached the device and that the bytes
// compared are bytes the device sent. Staged faults on every link kind: a command that cannot
// be written whole (a device or a TCP peer that takes no more bytes), a peer that hangs up
// right after the open, short replies compared as bytes, empty checks and lists without a
// complete entry; and the passes that stay (a zero-read step with a live, silent device; a
// binary reply that is the beginning of the expected bytes).
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "test_support.h"

namespace {

// The link kinds, each with a port argument that stalls the write, and a command longer than
// what the stalled link absorbs. The write's bound grows with the command's time on the line
// at the port's baud rate: the commands are no longer than they need to be.
struct StalledLink {
    std::string kind;
    std::string port;  // the program's port argument
    size_t commandSize = 30000;  // within a Windows command line's 32767 characters
};

// Each program's step that writes the big command and then reads nothing or one line that
// an empty expected reply would pass.
std::vector<std::pair<std::string, std::vector<std::string>>> StepsOn(const StalledLink& link) {
    const std::string& port = link.port;
    const std::string bigCommand(link.commandSize, 'A');
    std::vector<std::pair<std::string, std::vector<std::string>>> steps = {
        {"opquery_multi", {"!", "!", "", bigCommand, port, "1", "0"}},
        {"opquery_multi", {"!", "!", "", bigCommand, port, "1"}},
        {"opquery", {"!", "!", "!", bigCommand, port, "1"}},
        {"opquery_multi_responses", {"Boot", "!", "DEV 7_", bigCommand, port, "1", "0", "1"}},
    };
    if (link.kind != "Telnet") steps.push_back({"serial", {port, bigCommand, "!", "x", "1"}});
    return steps;
}

void ExpectNoPassOnAFailedWrite(const StalledLink& link, const std::map<std::string, std::string>& env = {}) {
    for (const auto& [program, args] : StepsOn(link)) {
        RunResult r = RunProgram(program, args, env);
        EXPECT_EQ(r.out, "-1\n") << program << " on " << link.kind << " (" << args.size() << " arguments): " << r.err;
        EXPECT_NE(r.err.find("write failed"), std::string::npos) << program << " on " << link.kind << ": " << r.err;
    }
}

TEST(Evidence, CommandThatCouldNotBeWrittenIsACommunicationErrorOnALocalPort) {
    PtyDevice device("COM8");  // its other side is never read; it takes about 18 KiB
    std::vector<StalledLink> links = {{"COMn", "COM8,921600"}};
    if (!UnderWine()) links.push_back({"device path", device.portDir() + "/COM8,921600"});  // Linux paths only
    for (const StalledLink& link : links) ExpectNoPassOnAFailedWrite(link, device.env());
}

// The network link kinds to a TCP peer on 127.0.0.1:port; the small buffers below take
// about 8 KiB of a command.
std::vector<StalledLink> NetworkLinks(int port) {
    std::string address = "127.0.0.1:" + std::to_string(port);
    return {{"Telnet", "127.0.0.1," + std::to_string(port), 20000},
            {"socket://", "socket://" + address + ",115200", 20000},
            {"rfc2217://", "rfc2217://" + address + ",115200", 20000}};
}

// Runs `check` in a child process with a loopback network of its own whose TCP send buffers
// hold 4 KiB, so that a peer that stops reading stalls a long command at once (the machine's
// own loopback absorbs megabytes). Skips when no network namespace can be made (not root).
void InSmallBufferNetwork(const std::function<void()>& check) {
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0) _exit(77);
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq lo{};
        std::snprintf(lo.ifr_name, sizeof lo.ifr_name, "lo");
        bool up = ioctl(s, SIOCGIFFLAGS, &lo) == 0;
        lo.ifr_flags |= IFF_UP;
        up = up && ioctl(s, SIOCSIFFLAGS, &lo) == 0;
        close(s);
        std::ofstream("/proc/sys/net/ipv4/tcp_wmem") << "4096 4096 4096\n";
        if (!up) _exit(77);
        check();
        std::fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace could be made (needs root)";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the checks in the private network failed (above)";
}

// A TCP peer that takes connections and, after the greeting an RFC 2217 client waits for,
// reads no more.
class PeerThatStopsReading {
public:
    PeerThatStopsReading() : listener_(BindLoopback(false, port_)) {
        int small = 2048;  // inherited by the connections it takes
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        listen(listener_, 16);
        thread_ = std::thread([this] {
            for (int c; (c = accept(listener_, nullptr, nullptr)) >= 0;) {
                taken_.push_back(c);
                // A client that offers the COM port option (IAC WILL 44) in its first 64 bytes
                // is answered; the rest of what it sends stays unread.
                if (offersComPort(c)) (void)!send(c, "\xFF\xFD\x2C", 3, MSG_NOSIGNAL);
            }
        });
    }
    ~PeerThatStopsReading() {
        shutdown(listener_, SHUT_RDWR);  // ends the accept
        thread_.join();
        close(listener_);
        for (int c : taken_) close(c);
    }
    int port() const { return port_; }

private:
    static bool offersComPort(int c) {
        std::string in;
        for (pollfd p{c, POLLIN, 0}; in.size() < 64 && poll(&p, 1, 2000) == 1;) {
            char b;
            if (recv(c, &b, 1, 0) != 1) break;
            in += b;
            if (in.find("\xFF\xFB\x2C") != std::string::npos) return true;
        }
        return false;
    }
    int port_ = 0;
    int listener_;
    std::vector<int> taken_;
    std::thread thread_;
};

TEST(Evidence, CommandThatCouldNotBeWrittenIsACommunicationErrorOnANetworkLink) {
    SKIP_UNDER_WINE("the Windows programs' sockets are made by the wineserver, outside the test's private network");
    InSmallBufferNetwork([] {
        PeerThatStopsReading peer;
        for (const StalledLink& link : NetworkLinks(peer.port())) ExpectNoPassOnAFailedWrite(link);
    });
}

// A TCP peer that takes each connection and hangs up at once, before the command comes.
class HangUpPeer {
public:
    HangUpPeer() : listener_(BindLoopback(false, port_)) {
        listen(listener_, 16);
        thread_ = std::thread([this] {
            for (int c; (c = accept(listener_, nullptr, nullptr)) >= 0;) close(c);
        });
    }
    ~HangUpPeer() {
        shutdown(listener_, SHUT_RDWR);  // ends the accept
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }

private:
    int port_ = 0;
    int listener_;
    std::thread thread_;
};

TEST(Evidence, PeerThatHangsUpAfterTheOpenIsNoPass) {
    HangUpPeer peer;
    for (const StalledLink& link : NetworkLinks(peer.port())) {
        std::vector<std::pair<std::string, std::vector<std::string>>> steps = {
            {"opquery_multi", {"!", "!", "", "LAMP ON", link.port, "1"}},
            {"opquery", {"!", "!", "H01", "H5A", link.port, "1"}},
            {"opquery_multi_responses", {"Boot", "!", "DEV 7_", "LAMP ON", link.port, "1"}},
        };
        if (link.kind != "Telnet") steps.push_back({"serial", {link.port, "LAMP ON", "!", "x", "1"}});
        for (const auto& [program, args] : steps) {
            RunResult r = RunProgram(program, args);
            EXPECT_EQ(r.out, "-1\n") << program << " on " << link.kind << ": " << r.err;
        }
    }
}

DevSim& Device() {
    static DevSim sim({"--pty", "COM7", "--telnet", "0", "--eol", "crlf",
                       "ID?=>say:DEV 7",
                       "ONE?=>hex:010D",
                       "SHORT?=>hex:01",
                       "hex:5A3F=>raw:Z",
                       "hex:4650434D44=>raw:FPC",
                       "SILENT?=>"});
    return sim;
}

// A table of single steps on the simulator, on its serial port and its Telnet port.
struct EvidenceCase {
    std::string name, program;
    std::vector<std::string> args;  // "LINK": the port argument
    std::string out;                // on the serial port
    std::string telnetOut;          // on the Telnet port; empty: not run there
};

class EvidenceStep : public ::testing::TestWithParam<EvidenceCase> {};

TEST_P(EvidenceStep, PassesOnlyOnTheDevicesBytes) {
    const EvidenceCase& c = GetParam();
    for (bool telnet : {false, true}) {
        if (telnet && c.telnetOut.empty()) continue;
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "LINK") a = Device().linkSpec(telnet);
        RunResult r = RunProgram(c.program, args, Device().env());
        EXPECT_EQ(r.out, telnet ? c.telnetOut : c.out) << (telnet ? "telnet: " : "serial: ") << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Evidence, EvidenceStep,
    ::testing::Values(
        // A list without its final "_" and no test count: one line is still read.
        EvidenceCase{"ListWithoutCompleteEntryReadsALine", "opquery_multi_responses",
                     {"Boot", "!", "DEV 7", "SILENT?", "LINK", "0.3"}, "-1\n", "-1\n"},
        EvidenceCase{"ListWithoutCompleteEntryPassesOnALine", "opquery_multi_responses",
                     {"Boot", "!", "DEV 7", "ID?", "LINK", "1"}, "1\n", "1\n"},
        // opquery's binary check: as many bytes as expected, all of them the device's (the
        // serial read stops at the carriage return; Telnet's keeps it).
        EvidenceCase{"BinaryReplyShorterThanExpected", "opquery", {"!", "!", "H0100", "ONE?", "LINK", "1"}, "0\n", "0\n"},
        EvidenceCase{"BinaryReplyOfOneByteAgainstFour", "opquery", {"!", "!", "H01000000", "SHORT?", "LINK", "0.5"}, "0\n",
                     "0\n"},
        EvidenceCase{"BinaryExpectedWithoutDigits", "opquery", {"!", "!", "H", "ONE?", "LINK", "1"}, "0\n", "0\n"},
        EvidenceCase{"BinaryReplyThatHoldsTheExpectedBytes", "opquery", {"!", "!", "H01", "ONE?", "LINK", "1"}, "1\n", "1\n"},
        EvidenceCase{"BinaryReplyWithItsLineEnd", "opquery", {"!", "!", "H010D", "ONE?", "LINK", "1"}, "0\n", "1\n"},
        // serial's binary mode: no expected bytes match nothing; a reply that is the
        // beginning of the expected bytes still passes.
        EvidenceCase{"SerialBinaryEmptyExpected", "serial", {"LINK", "5A3F", "", "binary", "0.5"}, "0\n", ""},
        EvidenceCase{"SerialBinaryReplyIsTheBeginning", "serial", {"LINK", "4650434D44", "4650434D44", "binary", "0.5"},
                     "1\n", ""},
        // A zero-read step with a live, silent device: the command went out, nothing to check.
        EvidenceCase{"ZeroReadsOnALiveSilentDevice", "opquery_multi", {"!", "!", "", "SILENT?", "LINK", "0.3", "0"}, "1\n",
                     "1\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
