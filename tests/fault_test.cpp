// Misbehaving devices, held ports and hostile arguments, for every program, end to end:
// the outcome is always one of the defined verdict lines, never a crash, a hang or a pass.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

#include "serial/serial_port.h"
#include "test_support.h"

namespace {

// Builds one simulator for the whole file: a function-local static, made on the first call and
// kept until the process ends, with COM7 as a pseudo-terminal, a Telnet port, and CRLF line ends.
// Any command that no other rule names gets ECHO, which the hostile-argument test accepts as
// output.
DevSim& Device() {
    static DevSim sim({"--pty", "COM7", "--telnet", "0", "--eol", "crlf",
                       "SLOW=>slow:20;say:LAMP ON",
                       "FLOOD=>fill:100000",
                       "RST=>raw:PA;wait:100;reset",
                       "*=>say:ECHO"});
    return sim;
}

// Each program's command line with a given expected text, command, port and timeout.
std::vector<std::string> Args(const std::string& program, const std::string& expected, const std::string& command,
                              const std::string& port, const std::string& timeout = "1") {
    // serial takes its arguments in its own order (port, command, expected, mode "x", timeout),
    // unlike the other three programs.
    if (program == "serial") return {port, command, expected, "x", timeout};
    // The appended "_" completes the expected list's entry; without it a list counts as having no
    // complete entry.
    if (program == "opquery_multi_responses") return {"Test", "!m", expected + "_", command, port, timeout, "1", "1"};
    return {"!q", "!m", expected, command, port, timeout};
}

const std::vector<std::string> kPrograms = {"opquery_multi", "opquery", "opquery_multi_responses", "serial"};

class EveryProgram : public ::testing::TestWithParam<std::string> {
protected:
    // Passing the shared device's environment lets the programs find COM7 in the simulator's port
    // directory.
    RunResult run(const std::vector<std::string>& args) { return RunProgram(GetParam(), args, Device().env()); }
};

TEST_P(EveryProgram, DeviceThatTricklesBytesIsReadWhole) {
    for (bool telnet : {false, true}) {
        // serial has no Telnet link, so it runs on the serial port only.
        if (telnet && GetParam() == "serial") continue;
        RunResult r = run(Args(GetParam(), "LAMP ON", "SLOW", Device().linkSpec(telnet), "1"));
        EXPECT_EQ(r.out, "1\n") << telnet << r.err;
    }
}

TEST_P(EveryProgram, FloodOfBytesIsReadInBoundedPieces) {
    for (bool telnet : {false, true}) {
        if (telnet && GetParam() == "serial") continue;
        // The flood never holds LAMP, so the only right verdict is 0 within the 0.5 s bound, not a
        // hang or a communication error.
        RunResult r = run(Args(GetParam(), "LAMP", "FLOOD", Device().linkSpec(telnet), "0.5"));
        EXPECT_EQ(r.out, "0\n") << telnet << r.err;
        RunResult prefix = run(Args(GetParam(), "XXXX", "FLOOD", Device().linkSpec(telnet), "0.5"));
        // A line of 64 or 128 X compared whole with XXXX differs; a prefix check passes.
        EXPECT_EQ(prefix.out, GetParam() == "opquery_multi_responses" ? "0\n" : "1\n") << telnet;
    }
}

TEST_P(EveryProgram, DeviceThatVanishesMidReadIsNoPass) {
    SKIP_UNDER_WINE(kWineVanish);
    // A device of its own: the flood of another test may still be on the shared one's line.
    DevSim dying({"--pty", "COM7", "--eol", "crlf", "DIE=>raw:PA;wait:100;drop"});
    RunResult r = RunProgram(GetParam(), Args(GetParam(), "PA", "DIE", "COM7,115200"), dying.env());
    EXPECT_EQ(r.out, "-1\n") << r.err;
    // A -1 verdict exits with -1, which the exit status keeps as its low 8 bits: 255. serial ends
    // with 0 instead.
    EXPECT_EQ(r.status, GetParam() == "serial" ? 0 : 255);
}


TEST_P(EveryProgram, PortHeldByAnotherProgramIsAnOpenFailure) {
    SKIP_UNDER_WINE(kWineExclusive);
    PtyDevice device("COM8");
    // Setting this in the test's own process makes OpenComConfig below find COM8 in the device's
    // directory.
    setenv("STEPTOOLS_PORT_DIR", device.portDir().c_str(), 1);
    // Holding COM8 from this process makes the program's open of the same port fail as in use.
    ASSERT_EQ(OpenComConfig(1, "COM8", 9600, 0, 8, 1, 512, 512), 0);
    RunResult r = RunProgram(GetParam(), Args(GetParam(), "", "PING", "COM8,9600", "0.2"), device.env());
    CloseCom(1);
    EXPECT_EQ(r.out, "-1\n");
    EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
    // Nothing may reach the device within 0.2 s: the command must not have gone out on the held
    // port.
    EXPECT_EQ(device.receive(1, 0.2), "") << "bytes went to a port that another program holds";
}

TEST_P(EveryProgram, HostileArgumentsGetADefinedOutcome) {
    // Any output beginning with "-" is also accepted, so every negative error code counts as
    // defined.
    const std::set<std::string> verdicts = {"1\n", "0\n", "-1\n", "-5\n", "ECHO\r\n", ""};
    std::string huge(100000, 'A');
    // The cases cover format directives, 100000-character texts and port names, invalid hex,
    // non-UTF-8 bytes, baud rates that overflow or are negative, port -1, and nan, inf or
    // overflowing timeouts.
    std::vector<std::vector<std::string>> cases = {
        Args(GetParam(), "%s%n%x%p", "%s%n%x%p", "COM7,115200"),
        Args(GetParam(), huge, huge, "COM7,115200"),
        Args(GetParam(), "H123", "HZZ", "COM7,115200"),
        Args(GetParam(), "\xFF\xFE", "\xC3\xA9", "COM7,1e400"),
        Args(GetParam(), "E", "X", "COM7,99999999999999999999"),
        Args(GetParam(), "E", "X", "COM7,-9600"),
        Args(GetParam(), "E", "X", "COM7," + huge),
        Args(GetParam(), "E", "X", "127.0.0.1,-1"),
        Args(GetParam(), "E", "X", huge + ",23"),
        Args(GetParam(), "E", "X", "COM7,115200", "nan"),
        Args(GetParam(), "E", "X", "COM7,115200", "-1e400"),
        Args(GetParam(), "!", "X", "COM7,115200", "inf"),
    };
    // The arguments after the timeout differ by program, so each program gets its own extra cases
    // with bad trailing values.
    if (GetParam() != "serial") {
        cases.push_back({"%n%n%n", "%s%s%s", "E", "X", "COM7,115200", "0", "1e400", "nan"});
        cases.push_back({"q", "m", "E", "X", "COM7,115200", "0.2", "-99999999999999999999", "-3"});
    } else {
        cases.push_back({"COM7", "X", "E", "1x", "0.2", "1e400"});
        cases.push_back({"COM7", "X", "E", "x", "0.2", "-99999999999999999999"});
        cases.push_back({"COM7", "ABC", "ABC", "binary", "0.2", "2"});
    }
    for (const auto& args : cases) {
        RunResult r = run(args);
        // A status of -1 is what the check takes as a killed program, which would mean a crash.
        EXPECT_NE(r.status, -1) << "killed: " << args[0].substr(0, 20) << " " << r.err.substr(0, 300);
        EXPECT_TRUE(verdicts.count(r.out) || r.out.find("-") == 0) << "unexpected output \"" << r.out.substr(0, 80) << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, EveryProgram, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return info.param; });

// The programs that have a Telnet link.
class TelnetProgram : public EveryProgram {};

TEST_P(TelnetProgram, PeerThatResetsMidReadIsNoPass) {
    // RST sends PA and then resets the TCP connection. A reply that looked complete before the
    // reset must not pass.
    RunResult r = run(Args(GetParam(), "PA", "RST", Device().telnetSpec()));
    EXPECT_EQ(r.out, "-1\n") << r.err;
    EXPECT_EQ(r.status, 255);  // ended by itself: no SIGPIPE
}

INSTANTIATE_TEST_SUITE_P(Faults, TelnetProgram,
                         ::testing::Values("opquery_multi", "opquery", "opquery_multi_responses"),
                         [](const auto& info) { return info.param; });

// A link that never opened is no pass, whatever the popups, read counts or "!" arguments.
struct DeadLinkCase {
    std::string name, program;
    std::vector<std::string> args;
    // The prompts are awaited in order; each one must appear before its keys are typed.
    std::vector<std::pair<std::string, std::string>> operatorSteps;  // prompt to wait for, keys to type
    std::string out;
    // The expected exit status: 255 for -1 and 252 for -4, each the low 8 bits of the negative
    // verdict.
    int status;
};

class DeadLink : public ::testing::TestWithParam<DeadLinkCase> {};

TEST_P(DeadLink, IsNeverAPass) {
    const DeadLinkCase& c = GetParam();
    // Typing keys needs a terminal that a Wine console does not provide, so only cases with popups
    // are skipped.
    if (!c.operatorSteps.empty()) SKIP_UNDER_WINE(kWineConsole);
    ProgramRun run(c.program, c.args, Device().env(), true);
    for (const auto& [prompt, keys] : c.operatorSteps) {
        ASSERT_TRUE(run.waitTerminal(prompt)) << run.terminalText();
        run.typeTerminal(keys);
    }
    RunResult r = run.finish();
    EXPECT_EQ(r.out, c.out) << r.err;
    EXPECT_EQ(r.status, c.status);
}

// Each pair holds the screen text to wait for and the keys that answer it.
const std::pair<std::string, std::string> kDismiss = {"Press Enter", "\n"};
const std::pair<std::string, std::string> kYes = {"Answer y", "y\n"};
const std::pair<std::string, std::string> kDismissError = {"Communication error", "\n"};

INSTANTIATE_TEST_SUITE_P(
    Faults, DeadLink,
    ::testing::Values(
        DeadLinkCase{"OpqueryTelnetRefusedNoRead", "opquery", {"!", "!", "!", "RELAY ON", "127.0.0.1,1", "0.3"},
                     {kDismissError}, "-1\n", 255},
        DeadLinkCase{"OpqueryTelnetPortOutOfRangeNoRead", "opquery", {"!", "!", "!", "RELAY ON", "127.0.0.1,70000"},
                     {kDismissError}, "-1\n", 255},
        DeadLinkCase{"OpqueryTelnetRefusedAfterYes", "opquery", {"Relay on?", "msg", "!", "RELAY ON", "127.0.0.1,1"},
                     {kDismiss, kYes, kDismissError}, "-1\n", 255},
        DeadLinkCase{"OpquerySerialMissingNoPopups", "opquery", {"!", "!", "!", "RELAY ON", "COM9"}, {}, "-4\n", 252},
        DeadLinkCase{"OpquerySerialMissingAfterMessage", "opquery", {"!", "msg", "!", "RELAY ON", "COM9", "0.3"},
                     {kDismiss}, "-4\n", 252},
        DeadLinkCase{"OpquerySerialMissingAfterYes", "opquery", {"Relay on?", "!", "!", "RELAY ON", "COM9"},
                     {kYes}, "-4\n", 252},
        DeadLinkCase{"MultiSerialMissingNoRead", "opquery_multi", {"!", "!", "", "RELAY ON", "COM9", "0.3", "0"},
                     {kDismissError}, "-1\n", 255},
        DeadLinkCase{"MultiSerialMissingNoReadAfterYes", "opquery_multi",
                     {"Relay on?", "msg", "", "RELAY ON", "COM9", "0.3", "0"}, {kDismiss, kYes, kDismissError},
                     "-1\n", 255},
        DeadLinkCase{"MultiSerialMissingWithRead", "opquery_multi", {"!", "!", "", "RELAY ON", "COM9", "0.3"},
                     {kDismissError}, "-1\n", 255},
        DeadLinkCase{"MultiTelnetRefused", "opquery_multi", {"!", "!", "", "RELAY ON", "127.0.0.1,1", "0.3", "0"},
                     {{"ETH Communication error", "\n"}}, "-1\n", 0},
        DeadLinkCase{"ResponsesSerialMissingNoRead", "opquery_multi_responses",
                     {"Relay", "!", "", "RELAY ON", "COM9", "0.3", "0"}, {}, "-1\n", 252},
        DeadLinkCase{"SerialMissing", "serial", {"COM9", "RELAY ON", "!", "x", "0.3"}, {}, "-1\n", 0}),
    [](const auto& info) { return info.param.name; });

// A name beginning with "/" can never be a host: it is a serial device path.
TEST_P(TelnetProgram, DevicePathIsASerialPort) {
    SKIP_UNDER_WINE(kWinePaths);
    // A path that begins with "/" must be opened as a serial device and not resolved as a Telnet
    // host, so PING reaches COM7 and gets ECHO.
    RunResult r = run(Args(GetParam(), "ECHO", "PING", Device().portDir() + "/COM7,115200"));
    EXPECT_EQ(r.out, "1\n") << r.err;
    // A pass exits with status 1 here, matching the "1" verdict.
    EXPECT_EQ(r.status, 1);
}

TEST(Faults, FormatDirectivesInTheTestNameAreShownAsTheyAre) {
    SKIP_UNDER_WINE(kWineConsole);
    // The test name carries format directives. They must appear literally on the screen, and the
    // ECHO reply, compared against NOT ECHO, gives 0.
    ProgramRun run("opquery_multi_responses", {"%s%n%x", "!m", "NOT ECHO_", "PING", "COM7,115200", "1", "1", "1"},
                   Device().env(), true);
    ASSERT_TRUE(run.waitTerminal("Press Enter")) << run.terminalText();
    EXPECT_NE(run.terminalText().find("%s%n%x 1"), std::string::npos);
    run.typeTerminal("\n");
    EXPECT_EQ(run.finish().out, "0\n");
}

}  // namespace
