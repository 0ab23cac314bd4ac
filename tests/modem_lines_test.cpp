// The modem lines of a local port as the station asks (STEPTOOLS_DTR, STEPTOOLS_RTS,
// STEPTOOLS_HANGUP) on pseudo-terminals: what the device keeps for the close, what a device
// without modem lines says, and values that are usage errors.
#include <gtest/gtest.h>
#include <termios.h>

#include "test_support.h"

namespace {

bool Hangup(int fd) {
    termios tio;
    tcgetattr(fd, &tio);
    return (tio.c_cflag & HUPCL) != 0;
}

void SetHangup(int fd, bool on) {
    termios tio;
    tcgetattr(fd, &tio);
    tio.c_cflag = on ? (tio.c_cflag | HUPCL) : (tio.c_cflag & ~HUPCL);
    tcsetattr(fd, TCSANOW, &tio);
}

// A step that opens the port, sends and reads nothing.
RunResult Step(const PtyDevice& device, const std::map<std::string, std::string>& lines) {
    std::map<std::string, std::string> env = device.env();
    env.insert(lines.begin(), lines.end());
    return RunProgram("opquery_multi", {"!q", "!m", "", "ID?", "COM7,115200", "0.1", "0"}, env);
}

// off clears HUPCL so the lines stay up after the close, on sets it, unset leaves the
// device's own setting (a station's `stty -hupcl` stays).
TEST(ModemLines, HangupSettingStaysOnTheDevice) {
    SKIP_UNDER_WINE("Windows has no setting for what the lines do at close (the program says so)");
    PtyDevice device("COM7");
    struct Case {
        const char* value;  // nullptr: unset
        bool before, after;
    };
    for (const Case& c : {Case{"off", true, false}, Case{"on", false, true}, Case{nullptr, false, false},
                          Case{nullptr, true, true}}) {
        SetHangup(device.slaveFd(), c.before);
        std::map<std::string, std::string> lines;
        if (c.value != nullptr) lines["STEPTOOLS_HANGUP"] = c.value;
        RunResult r = Step(device, lines);
        EXPECT_EQ(r.out, "1\n") << r.err;
        EXPECT_EQ(Hangup(device.slaveFd()), c.after) << (c.value ? c.value : "unset") << ", before " << c.before;
    }
}

// A pseudo-terminal has no modem lines: the request is said once on standard error and the
// step goes on.
TEST(ModemLines, RequestOnADeviceWithoutModemLinesWarnsAndGoesOn) {
    SKIP_UNDER_WINE("Windows takes the lines in the port settings and reports them set, whatever the device has");
    PtyDevice device("COM7");
    RunResult r = Step(device, {{"STEPTOOLS_DTR", "off"}, {"STEPTOOLS_RTS", "off"}});
    EXPECT_EQ(r.out, "1\n") << r.err;
    EXPECT_NE(r.err.find("COM7: STEPTOOLS_DTR=off, STEPTOOLS_RTS=off not carried out: the device has no modem lines"),
              std::string::npos)
        << r.err;
}

// Any value but on and off is a usage error of every program, naming the variable.
TEST(ModemLines, OtherValuesAreUsageErrors) {
    PtyDevice device("COM7");
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    for (const char* variable : {"STEPTOOLS_DTR", "STEPTOOLS_RTS", "STEPTOOLS_HANGUP"}) {
        for (const Case& c : {Case{"opquery_multi", {"!q", "!m", "", "ID?", "COM7", "0.1", "0"}, "-1\n", 255},
                              Case{"opquery", {"!q", "!m", "!", "ID?", "COM7"}, "-1\n", 255},
                              Case{"opquery_multi_responses", {"T", "!m", "A_", "ID?", "COM7", "0.1", "0"}, "-1\n", 255},
                              Case{"serial", {"COM7", "ID?", "!", "x", "0.1"}, "", 1}}) {
            std::map<std::string, std::string> env = device.env();
            env[variable] = "yes";
            env["STEPTOOLS_NOTICES"] = "stderr";
            RunResult r = RunProgram(c.program, c.args, env);
            EXPECT_EQ(r.out, c.out) << c.program << " " << variable;
            EXPECT_EQ(r.status, c.status) << c.program << " " << variable;
            EXPECT_NE(r.err.find(std::string(variable) + " must be on or off, not \"yes\""), std::string::npos)
                << c.program << ": " << r.err;
        }
    }
}

}  // namespace
