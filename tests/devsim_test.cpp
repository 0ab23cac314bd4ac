// The device simulator as the demo and the station scripts use it: a greeting at each open
// of its pseudo-terminal, raw bytes that no rule takes, its end on SIGTERM, its help.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "test_support.h"

namespace {

// The simulator's port opened as a program opens it, raw; `flush` as our programs do.
int OpenPort(const DevSim& sim, bool flush) {
    int fd = open((sim.portDir() + "/COM7").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fd;
    termios tio;
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    if (flush) tcflush(fd, TCIFLUSH);
    return fd;
}

void Send(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A power-on banner: each open of the port gets it once, after the program's flush of its
// input (or without one), so the step's first read sees it.
TEST(DevSim, OpenRuleGreetsEachOpenOfThePort) {
    DevSim sim({"--pty", "COM7", "@open=>say:BOOT OK", "ID?=>say:DEV 7"});
    for (int i = 0; i < 2; ++i) {
        RunResult r = RunProgram("opquery_multi", {"!", "!", "BOOT OK", "!", "COM7,115200", "5"}, sim.env());
        EXPECT_EQ(r.out, "1\n") << r.err;
    }
    for (bool flush : {true, false}) {
        int fd = OpenPort(sim, flush);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ReadUntil(fd, "\r", 10), "BOOT OK\r") << "flush " << flush;
        Send(fd, "ID?\r");
        EXPECT_EQ(ReadUntil(fd, "\r", 10), "DEV 7\r") << "once per open";
        close(fd);
    }
}

// Raw bytes that match no rule must not spoil the next text command, whether it follows at
// once (dropped at its line end) or after a pause (dropped when the pause ends).
TEST(DevSim, RawBytesThatNoRuleTakesAreDropped) {
    DevSim sim({"--pty", "COM7", "ID?=>say:DEV 7", "hex:0102=>hex:0304"});
    int fd = OpenPort(sim, true);
    ASSERT_GE(fd, 0);
    Send(fd, std::string("\x05\x06ID?\r", 6));
    EXPECT_EQ(ReadUntil(fd, "\r", 10), "DEV 7\r");
    EXPECT_TRUE(sim.waitLog("pty dropped 2 bytes that no rule takes: \\x05\\x06"));
    for (const std::string& stray : {std::string("\x07\x08", 2), std::string("ZZ")}) {
        Send(fd, stray);
        EXPECT_TRUE(sim.waitLog("dropped 2 bytes that no rule takes: " + (stray == "ZZ" ? stray : "\\x07\\x08")));
        Send(fd, "ID?\r");
        EXPECT_EQ(ReadUntil(fd, "\r", 10), "DEV 7\r") << stray;
    }
    Send(fd, "\x01\x02");
    EXPECT_EQ(ReadUntil(fd, "\x04", 10), "\x03\x04") << "a raw command still works";
    close(fd);
}

// SIGTERM is an unplug: the reply under way stops, the device goes away at once and the
// link the simulator made is removed.
TEST(DevSim, SigtermEndsAtOnceAndRemovesItsLink) {
    DevSim sim({"--pty", "COM7", "SLOW?=>slow:5000;say:LATE LATE"});  // 55 s to play whole
    int fd = OpenPort(sim, true);
    ASSERT_GE(fd, 0);
    Send(fd, "SLOW?\r");
    ASSERT_TRUE(sim.waitLog("command SLOW?"));
    auto start = std::chrono::steady_clock::now();
    int status = sim.stop(SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "it played the reply on";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(access((sim.portDir() + "/COM7").c_str(), F_OK), 0) << "the link is left behind";
    char byte;
    EXPECT_LE(read(fd, &byte, 1), 0) << "the device is still there";
    close(fd);
}

// The help names the simulator as it was called: steptools-devsim when installed.
TEST(DevSim, HelpNamesItAsCalled) {
    std::string dir = MakeTempDir();
    ASSERT_EQ(symlink((BinDir() + "/devsim").c_str(), (dir + "/steptools-devsim").c_str()), 0);
    RunResult r = RunProgram(dir + "/steptools-devsim", {"--help"});
    EXPECT_EQ(r.out.rfind("usage: steptools-devsim [options] [RULE...]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("@open"), std::string::npos);
    r = RunProgram(dir + "/steptools-devsim", {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("usage: steptools-devsim ", 0), 0u) << r.err;
}

}  // namespace
