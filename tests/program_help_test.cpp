// --help and --version: answered only when they are the only argument; every other call
// keeps its old outcome, and neither writes a step record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "test_support.h"

namespace {

// Every program of the tool set checked here; the simulator has its own test below.
const char* const kPrograms[] = {"serial", "opquery", "opquery_multi", "opquery_multi_responses"};

// Steps would be recorded to `path`, notices go to standard error and popups to a terminal. The
// record file's absence then shows no step ran.
std::map<std::string, std::string> RecordingEnv(const std::string& path) {
    return {{"STEPTOOLS_RECORD", path}, {"STEPTOOLS_NOTICES", "stderr"}, {"STEPTOOLS_POPUP", "tty"}};
}

TEST(ProgramHelp, HelpAloneDescribesTheProgramAndRunsNoStep) {
    std::string path = MakeTempDir() + "/steps.jsonl";
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        RunResult r = RunProgram(program, {"--help"}, RecordingEnv(path));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // rfind at position 0 checks that the output begins with "usage: <program> <".
        EXPECT_EQ(r.out.rfind(std::string("usage: ") + program + " <", 0), 0u) << r.out;  // the synopsis first
        EXPECT_NE(r.out.find(std::string("Manual: ") + program + "(1), steptools(7)."), std::string::npos);
        for (const char* part : {"Output", "STEPTOOLS_RECORD", "STEPTOOLS_POPUP", "STEPTOOLS_DTR", "port"})
            EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
    // A help run never creates the record file.
    EXPECT_FALSE(std::ifstream(path).good()) << "a help text is not a step";
}

TEST(ProgramHelp, VersionAloneNamesTheProgramAndTheRelease) {
    for (const char* program : kPrograms) {
        RunResult r = RunProgram(program, {"--version"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(program) + " (steptools) 1.0.0\n");
    }
}

// With other arguments beside them, or in another spelling, the options are arguments like
// any other: the usage outcomes stay as they were.
TEST(ProgramHelp, AmongOtherArgumentsTheyAreArgumentsAsBefore) {
    std::string path = MakeTempDir() + "/steps.jsonl";
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    // The usage outcome differs by program: serial prints nothing and exits 1, the opquery
    // programs print -1 and exit 255.
    for (const Case& c : {Case{"serial", {"--help", "x"}, "", 1}, Case{"serial", {"-h"}, "", 1},
                          Case{"serial", {"--HELP"}, "", 1}, Case{"opquery_multi", {"--help", "--version"}, "-1\n", 255},
                          Case{"opquery", {"--version", "x"}, "-1\n", 255},
                          Case{"opquery_multi_responses", {"-?"}, "-1\n", 255}}) {
        SCOPED_TRACE(c.program + (" " + c.args[0]));
        RunResult r = RunProgram(c.program, c.args, RecordingEnv(path));
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        // "sage: " matches both "usage:" and "Usage:".
        EXPECT_NE(r.err.find("sage: "), std::string::npos) << r.err;  // "usage: serial ...", "Usage: opquery ..."
    }
    std::ifstream records(path);
    int lines = 0;
    for (std::string line; std::getline(records, line);) ++lines;
    // The folder is new, so the six lines are exactly one record from each case.
    EXPECT_EQ(lines, 6) << "each of them a step with its record";
}

TEST(ProgramHelp, SimulatorAnswersBoth) {
    if (UnderWine()) GTEST_SKIP() << "the simulator is a Linux program";
    // The simulator is run by its path in the build folder.
    RunResult help = RunProgram(BinDir() + "/devsim", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Manual: steptools-devsim(1)."), std::string::npos) << help.out;
    RunResult version = RunProgram(BinDir() + "/devsim", {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "devsim (steptools) 1.0.0\n");
}

}  // namespace
