// A multi-up station on one terminal: one step per slot, started together from one station
// script, their prompts on the script's terminal, as the test types into it like an
// operator. And steps under the sequencer's timeout, from a script.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "step_records.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kPrompt = "Answer y (yes) or n (no): ";

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Until `what` has shown `n` times on the terminal, for up to `seconds`.
bool WaitShown(ProgramRun& run, const std::string& what, size_t n, double seconds = 30) {
    for (double waited = 0; Count(run.terminalText(), what) < n; waited += 0.05) {
        if (waited > seconds) return false;
        run.waitTerminal("\x01", 0.05);  // reads the terminal for 50 ms
    }
    return true;
}

// The process whose first argument is `program` and which has an argument that holds `part`.
pid_t PidOf(const std::string& program, const std::string& part) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::vector<std::string> args;
        for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
        if (args.empty() || args[0] != program) continue;
        for (const std::string& a : args)
            if (a.find(part) != std::string::npos) return std::stoi(entry.path().filename());
    }
    return -1;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Four slots, each with its own port, and a station script that starts one question step
// per slot at once (once the test says go) and waits for all of them.
class FourSlots : public ::testing::Test {
protected:
    void SetUp() override {
        for (int slot = 1; slot <= 4; ++slot) ports_.push_back(std::make_unique<PtyDevice>("COM" + std::to_string(slot)));
        dir_ = MakeTempDir();
        records_ = dir_ + "/steps.jsonl";
    }
    std::string script(const std::string& question) const {
        std::string s = "while [ ! -e " + dir_ + "/go ]; do sleep 0.02; done\n";
        for (int slot = 1; slot <= 4; ++slot)
            s += "STEPTOOLS_UNIT='Slot " + std::to_string(slot) + " · SN000" + std::to_string(slot) + "' " + BinDir() +
                 "/opquery_multi '" + question + "' '!m' '' '!' " + ports_[slot - 1]->portDir() + "/COM" +
                 std::to_string(slot) + " 0.1 0 > " + dir_ + "/out" + std::to_string(slot) + " &\n";
        return s + "wait\n";
    }
    void go() const { std::ofstream(dir_ + "/go"); }
    std::string out(int slot) const { return ReadFile(dir_ + "/out" + std::to_string(slot)); }

    std::vector<std::unique_ptr<PtyDevice>> ports_;
    std::string dir_;
    std::string records_;
};

// Each answer reaches the prompt it was typed under: one prompt shows at a time, a No stays
// with its unit, and neither type-ahead nor a second key typed on the heels of an answer
// answers the next prompt.
TEST_F(FourSlots, TerminalPromptsTakeTurnsAndKeepTheirAnswers) {
    const std::map<int, std::string> answers = {{1, "y"}, {2, "n"}, {3, "y"}, {4, "y"}};
    ProgramRun station("/bin/sh", {"-c", script("Is the LED of this unit green?")}, {{"STEPTOOLS_RECORD", records_}}, true);
    station.typeTerminal("y\ny\n");  // typed before any prompt: for nobody
    go();
    std::vector<int> asked;
    for (size_t k = 1; k <= 4; ++k) {
        ASSERT_TRUE(WaitShown(station, kPrompt, k)) << station.terminalText();
        std::string text = station.terminalText();
        size_t header = text.rfind("[Question] Slot ");
        ASSERT_NE(header, std::string::npos) << text;
        int slot = text[header + 16] - '0';
        asked.push_back(slot);
        EXPECT_NE(text.find("Slot " + std::to_string(slot) + " · SN000" + std::to_string(slot), header), std::string::npos);
        usleep(400000);  // the other three wait: nothing of theirs shows
        EXPECT_EQ(Count(station.terminalText(), "[Question]"), k) << station.terminalText();
        // The answer, and a stray opposite key right behind it.
        std::string answer = answers.at(slot);
        station.typeTerminal(answer + "\n" + (answer == "y" ? "n" : "y") + "\n");
    }
    RunResult r = station.finish(60);
    ASSERT_EQ(r.status, 0) << r.err;
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<int>{1, 2, 3, 4}));
    for (int slot = 1; slot <= 4; ++slot) EXPECT_EQ(out(slot), answers.at(slot) == "y" ? "1\n" : "0\n") << "slot " << slot;
    std::vector<json> records = ReadRecords(records_);
    ASSERT_EQ(records.size(), 4u);
    for (const json& record : records) {
        int slot = record["unit"].get<std::string>()[5] - '0';
        EXPECT_EQ(record["verdict"], answers.at(slot) == "y" ? "pass" : "fail") << record.dump();
        EXPECT_EQ(record["events"].back()["answer"], answers.at(slot) == "y" ? 1 : 0);
    }
}

// A killed step gives its turn up at once: the next prompt shows.
TEST_F(FourSlots, KilledStepGivesItsTurnUp) {
    ProgramRun station("/bin/sh", {"-c", script("Is the lamp lit?")}, {}, true);
    go();
    ASSERT_TRUE(WaitShown(station, kPrompt, 1)) << station.terminalText();
    std::string text = station.terminalText();
    int first = text[text.rfind("[Question] Slot ") + 16] - '0';
    pid_t asking = PidOf(BinDir() + "/opquery_multi", ports_[first - 1]->portDir());
    ASSERT_GT(asking, 0);
    kill(asking, SIGTERM);
    ASSERT_TRUE(WaitShown(station, kPrompt, 2)) << "the next prompt never got the terminal";
    for (size_t k = 3; k <= 5; ++k) {
        station.typeTerminal("y\n");
        if (k <= 4) {
            ASSERT_TRUE(WaitShown(station, kPrompt, k));
        }
    }
    EXPECT_EQ(station.finish(60).status, 0);
    for (int slot = 1; slot <= 4; ++slot) EXPECT_EQ(out(slot), slot == first ? "" : "1\n") << "slot " << slot;
}

// The sequencer's timeout, from a script, with records on. `timeout` alone runs the step in
// a process group of its own, outside the terminal's foreground: a prompt there fails at
// once and says what to do, instead of stopping the step for good. `timeout --foreground`
// lets it ask, and ends it at the timeout with its record marked killed.
TEST(StepTimeout, WrapperFromAScriptNeverLeavesAStoppedStep) {
    PtyDevice device("COM1");
    std::string records = MakeTempDir() + "/steps.jsonl";
    std::string step = BinDir() + "/opquery_multi 'Is the LED green?' '!' OK 'LED?' " + device.portDir() + "/COM1,115200";
    std::map<std::string, std::string> env = {{"STEPTOOLS_RECORD", records}};

    ProgramRun background("/bin/sh", {"-c", "timeout 30 " + step + " & wait $!; echo status $?"}, env, true);
    RunResult r = background.finish(60);
    EXPECT_EQ(r.out, "0\nstatus 0\n") << r.err;  // a question that could not be asked is no Yes
    EXPECT_NE(r.err.find("popups: the terminal belongs to another job"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("timeout --foreground"), std::string::npos) << r.err;
    EXPECT_EQ(background.terminalText().find("Is the LED green?"), std::string::npos) << "asked where no one can answer";

    ProgramRun foreground("/bin/sh", {"-c", "timeout --foreground 2 " + step + "; echo status $?"}, env, true);
    ASSERT_TRUE(foreground.waitTerminal(kPrompt, 30)) << foreground.terminalText();
    r = foreground.finish(60);
    EXPECT_EQ(r.out, "status 124\n") << r.err;

    std::vector<json> steps = ReadRecords(records);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_FALSE(steps[0].contains("killed"));
    json popup;
    for (const json& e : steps[0]["events"])
        if (e["kind"] == "popup") popup = e;
    EXPECT_EQ(popup["answer"], -1) << steps[0].dump();  // no terminal to ask on
    EXPECT_EQ(steps[1]["killed"], "SIGTERM");
    EXPECT_TRUE(steps[1]["events"].back()["answer"].is_null());
}

// Stopped (by Ctrl-Z, a debugger, a sequencer that pauses) and continued, in either order
// with the signal: the step ends on SIGTERM with its record.
TEST(StepTimeout, StoppedStepEndsOnItsSignal) {
    PtyDevice device("COM1");
    std::string records = MakeTempDir() + "/steps.jsonl";
    for (const std::vector<int>& signals :
         {std::vector<int>{SIGSTOP, SIGCONT, SIGTERM}, std::vector<int>{SIGSTOP, SIGTERM, SIGCONT}}) {
        ProgramRun step("opquery_multi", {"Is the LED green?", "!", "OK", "LED?", "COM1,115200"},
                        {{"STEPTOOLS_RECORD", records}, {"STEPTOOLS_PORT_DIR", device.portDir()}}, true);
        ASSERT_TRUE(step.waitTerminal(kPrompt));
        for (int s : signals) {
            step.sendSignal(s);
            usleep(200000);
        }
        RunResult r = step.finish(30);
        EXPECT_EQ(r.signal, SIGTERM) << r.err;
    }
    std::vector<json> steps = ReadRecords(records);
    ASSERT_EQ(steps.size(), 2u);
    for (const json& s : steps) EXPECT_EQ(s["killed"], "SIGTERM");
}

}  // namespace
