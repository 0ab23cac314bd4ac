// Step records end to end: each run appends one JSON line that says what the program really
// did, compared with its output, its status and the device simulator's log of the bytes.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "log_escape.h"
#include "record/step_record.h"
#include "step_records.h"
#include "test_support.h"

using nlohmann::json;

namespace {

// One simulator serves every test in this file; it starts on first use and is kept for the
// process. It answers the commands listed as COMMAND=>action. SILENT? is not listed and gets no
// reply, which the timeout and kill tests rely on. HALF? sends two bytes and no line end, and
// GONE? and RESET? end the link in the ways LinkFailures names. The Telnet port is read back with
// telnetPort() rather than fixed here.
DevSim& Device() {
    static DevSim sim({"--pty", "COM7", "--telnet", "0", "--negotiate", "--eol", "crlf",
                       "ID?=>say:DEV 7",
                       "LETTERS=>raw:ABCDEwxyzQR",
                       "GETSN=>say:SN WXYZ",
                       "getmac=>say:MAC 00-1A-2B-3C-4D-5E",
                       "hex:0102=>hex:0304",
                       "HALF?=>raw:AB",
                       "GONE?=>drop",
                       "RESET?=>reset"});
    return sim;
}

// Takes two hex digits per byte, so "0d" gives a CR. A trailing odd digit is dropped, and stoi
// throws on a character that is not hex.
std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Whether the simulator's log shows `bytes` going `direction` ("rx" or "tx") on `link`,
// joining the chunks in which they crossed.
bool DeviceLogShows(const std::string& link, const std::string& direction, const std::string& bytes) {
    // Each log line holds one chunk: the link and direction, e.g. "pty rx ", then the escaped
    // bytes. A reply may cross in several chunks, so the rest of every matching line is joined
    // before the escaped bytes are searched for. The log may lag the program, so it is read again
    // every 10 ms for up to about 5 s.
    std::string prefix = link + " " + direction + " ";
    for (int i = 0; i < 500; ++i) {
        std::string all, log = Device().log();
        // Only matches at a line start count, so the prefix inside a payload is not taken for a
        // new chunk. The last line has no line feed and runs to the end of the log, because substr
        // clamps the length.
        for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1))
            if (at == 0 || log[at - 1] == '\n') all += log.substr(at + prefix.size(), log.find('\n', at) - at - prefix.size());
        if (all.find(LogEscaped(bytes)) != std::string::npos) return true;
        usleep(10000);
    }
    return false;
}

// One table row: the program run against the simulator, the prompts to answer, and the events and
// verdict its record must show.
struct RecordCase {
    std::string name, program;
    std::vector<std::string> args;   // "LINK": the simulator's serial port or Telnet port
    bool telnet;
    std::vector<std::pair<std::string, std::string>> operatorSteps;  // prompt, keys
    std::vector<std::string> kinds;  // the events, in order
    std::string verdict;
};

class StepRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(StepRecords, SayWhatTheProgramDid) {
    const RecordCase& c = GetParam();
    // Answering prompts needs the program on a terminal, which the tests cannot give under Wine.
    if (!c.operatorSteps.empty()) SKIP_UNDER_WINE(kWineConsole);
    std::string path = MakeTempDir() + "/steps.jsonl";
    std::vector<std::string> args = c.args;
    // LINK becomes the serial or Telnet spec of the shared simulator, and the record's args must
    // show the replaced value.
    for (std::string& a : args)
        if (a == "LINK") a = Device().linkSpec(c.telnet);
    auto env = Device().env();
    env["STEPTOOLS_RECORD"] = path;
    // The last argument gives the run a terminal when there are prompts; waitTerminal and
    // typeTerminal need it. Prompts are answered in table order, each only after it shows.
    ProgramRun run(c.program, args, env, !c.operatorSteps.empty());
    for (const auto& [prompt, keys] : c.operatorSteps) {
        ASSERT_TRUE(run.waitTerminal(prompt)) << run.terminalText();
        run.typeTerminal(keys);
    }
    RunResult r = run.finish();

    // A run appends exactly one line, whether it passed, failed or never opened its link.
    std::vector<json> records = ReadRecords(path);
    ASSERT_EQ(records.size(), 1u);
    const json& rec = records[0];
    EXPECT_EQ(rec["program"], c.program);
    EXPECT_EQ(rec["args"].get<std::vector<std::string>>(), args);
    EXPECT_EQ(rec["stdout"], r.out);
    EXPECT_EQ(rec["exit"], r.status);
    EXPECT_GT(rec["ms"].get<double>(), 0);
    EXPECT_EQ(rec["time"].get<std::string>().size(), 24u) << rec["time"];  // 2026-12-10T06:30:00.123Z

    // The FailedOpen row: the record still names COM9 and gives open -4, with no events.
    if (c.program == "opquery_multi_responses" && args[4] == "COM9") {
        // On Windows COM9 is a reserved name in every folder: the device is shown as looked up.
        if (!UnderWine()) {
            EXPECT_EQ(rec["link"], json::parse(R"({"kind":"serial","port":"COM9","device":"/dev/ttyS8","baud":9600})"));
        }
        EXPECT_EQ(rec["link"]["port"], "COM9");
        EXPECT_EQ(rec["open"], -4);
    } else if (args.size() < 3 || (c.program != "serial" && args.size() < 5)) {
        EXPECT_TRUE(rec["link"].is_null());  // a usage error opens nothing
    } else if (c.telnet) {
        EXPECT_EQ(rec["link"]["kind"], "telnet");
        EXPECT_EQ(rec["link"]["port"], Device().telnetPort());
        EXPECT_EQ(rec["open"], 0);
    } else {
        EXPECT_EQ(rec["link"]["kind"], "serial");
        std::string device = Device().portDir() + "/COM7";
        if (UnderWine()) {
            // The same pty, as the Windows program opened it: through Wine's drive Z:.
            for (char& ch : device)
                if (ch == '/') ch = '\\';
            // For example, /tmp/d/COM7 becomes \\?\Z:\tmp\d\COM7.
            device = "\\\\?\\Z:" + device;
        }
        EXPECT_EQ(rec["link"]["device"], device);
        EXPECT_EQ(rec["open"], 0);
    }

    std::vector<std::string> kinds;
    // Event times must not go backwards. Each send must appear in what the device received, and
    // each read with bytes in what it sent, on the pty or Telnet link. Reads with a result of 0 or
    // below carried nothing to check.
    double last = 0;
    for (const json& e : rec["events"]) {
        kinds.push_back(e["kind"]);
        EXPECT_GE(e["at_ms"].get<double>(), last) << "events out of order";
        last = e["at_ms"].get<double>();
        std::string link = c.telnet ? "telnet" : "pty";
        if (e["kind"] == "send") {
            EXPECT_TRUE(DeviceLogShows(link, "rx", Unhex(e["hex"]))) << "not what the device got: " << e;
        } else if (e["kind"] == "read" && e["result"].get<int>() > 0) {
            EXPECT_TRUE(DeviceLogShows(link, "tx", Unhex(e["hex"]))) << "not what the device sent: " << e;
        } else if (e["kind"] == "popup") {
            EXPECT_TRUE(e.contains("title") && e.contains("text") && e.contains("answer")) << e;
        }
    }
    EXPECT_EQ(kinds, c.kinds) << rec.dump();
    EXPECT_EQ(rec["verdict"], c.verdict) << rec.dump();
    // The operator's time is the sum of the popups' took_ms, within 0.002 ms per event plus 0.001.
    // It can never exceed the step's whole ms.
    double popupMs = 0;
    for (const json& e : rec["events"])
        if (e["kind"] == "popup") popupMs += e["took_ms"].get<double>();
    EXPECT_NEAR(rec["operator_ms"].get<double>(), popupMs, 0.002 * kinds.size() + 0.001) << rec.dump();
    EXPECT_LE(rec["operator_ms"].get<double>(), rec["ms"].get<double>());
}

// The answer to a question: wait for the y/n prompt, then type n and Enter.
const std::pair<std::string, std::string> kNo = {"Answer y", "n\n"};

// Each row's name becomes the test's name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, StepRecords,
    ::testing::Values(
        RecordCase{"Pass", "opquery_multi", {"!q", "!m", "DEV", "ID?", "LINK"}, false, {}, {"send", "read"}, "pass"},
        RecordCase{"Mismatch", "opquery_multi", {"!q", "!m", "XYZ", "ID?", "LINK"}, false, {}, {"send", "read"}, "fail"},
        RecordCase{"OperatorSaysNo", "opquery_multi", {"Lamp lit?", "!m", "DEV", "ID?", "LINK"}, false, {kNo},
                   {"send", "popup", "read"}, "fail"},
        RecordCase{"FailedOpen", "opquery_multi_responses", {"Boot", "!m", "OK_", "INIT", "COM9"}, false, {}, {}, "error"},
        RecordCase{"UsageError", "opquery", {"q", "m"}, false, {}, {"popup"}, "error"},
        RecordCase{"TelnetStep", "opquery_multi", {"!q", "!m", "DEV", "ID?", "LINK"}, true, {}, {"send", "read"}, "pass"},
        RecordCase{"TelnetHexBlockRead", "opquery", {"!q", "!m", "DEV", "ID?", "LINK"}, true, {}, {"send", "read"}, "pass"},
        RecordCase{"SerialBang", "serial", {"LINK", "ID?", "!"}, false, {}, {"send", "read"}, "pass"},
        RecordCase{"SerialQuestion", "serial", {"LINK", "ID?", "?", "x", "0.2"}, false, {}, {"send", "read"}, "output"},
        RecordCase{"SerialLowerC", "serial", {"LINK", "LETTERS", "c", "x", "0.2"}, false, {}, {"send", "read"}, "output"},
        RecordCase{"SerialBinary", "serial", {"LINK", "0102", "0304", "binary", "0.2"}, false, {}, {"send", "read"}, "pass"},
        RecordCase{"SerialText", "serial", {"LINK", "ID?", "dev", "x", "0.2"}, false, {}, {"send", "read"}, "pass"},
        RecordCase{"SerialResultSize", "serial", {"LINK", "GETSN", "SN", "x", "0.2", "4"}, false, {}, {"send", "read"}, "output"},
        RecordCase{"SerialMode2Mismatch", "serial", {"LINK", "ID?", "XYZ", "2", "0.2"}, false, {}, {"send", "read"}, "fail"},
        RecordCase{"SerialMac", "serial", {"LINK", "getmac", "MAC 00:1a:2b:3c:4d:5e", "x", "0.2"}, false, {},
                   {"send", "read"}, "pass"},
        RecordCase{"SerialMacMismatch", "serial", {"LINK", "getmac", "MAC 00:1a:2b:3c:4d:5f", "x", "0.2"}, false, {},
                   {"send", "read"}, "fail"},
        RecordCase{"SerialUsage", "serial", {"LINK"}, false, {}, {}, "error"}),
    [](const auto& info) { return info.param.name; });

TEST(StepRecord, ReadKeepsTheTerminatorItConsumedAndPopupsTheirAnswers) {
    SKIP_UNDER_WINE(kWineConsole);
    std::string path = MakeTempDir() + "/steps.jsonl";
    auto env = Device().env();
    env["STEPTOOLS_RECORD"] = path;
    ProgramRun run("opquery_multi", {"Lamp lit?", "Look at the lamp", "DEV", "ID?", "COM7,115200"}, env, true);
    // The message popup first asks for Enter, then the question asks for y.
    ASSERT_TRUE(run.waitTerminal("Press Enter"));
    run.typeTerminal("\n");
    ASSERT_TRUE(run.waitTerminal("Answer y"));
    // This pause before the y is what makes the operator's time at least 300 ms.
    usleep(300000);  // the operator thinks
    run.typeTerminal("y\n");
    EXPECT_EQ(run.finish().out, "1\n");
    json rec = ReadRecords(path).at(0);
    // The operator's time is the popups' time on screen; the machine's is the rest.
    double operatorMs = rec["operator_ms"];
    EXPECT_GE(operatorMs, 300);
    EXPECT_NEAR(operatorMs, rec["events"][1]["took_ms"].get<double>() + rec["events"][2]["took_ms"].get<double>(), 0.005);
    EXPECT_LT(operatorMs, rec["ms"].get<double>());
    const json& events = rec["events"];
    // The events, in order: the send, the message popup, the question, the read.
    ASSERT_EQ(events.size(), 4u) << rec;
    EXPECT_EQ(events[0]["hex"], "49443f0d");  // ID? CR, as written
    // 4 is the count of bytes written, the CR included.
    EXPECT_EQ(events[0]["result"], 4);
    EXPECT_EQ(events[1]["title"], "Message");
    EXPECT_EQ(events[1]["text"], "Look at the lamp");
    EXPECT_EQ(events[1]["answer"], 1);  // OK
    EXPECT_EQ(events[2]["title"], "Question");
    EXPECT_EQ(events[2]["answer"], 1);  // Yes
    EXPECT_EQ(events[3]["hex"], "44455620370d");  // DEV 7 and the CR that ended the read
    EXPECT_EQ(events[3]["text"], "DEV 7\r");
    // The read keeps its CR in hex and text (6 bytes), yet its result of 5 counts only the reply
    // before the terminator.
    EXPECT_EQ(events[3]["result"], 5);
}

TEST(StepRecord, TextsInAnyScriptAreKept) {
    std::string path = MakeTempDir() + "/steps.jsonl";
    RunProgram("opquery_multi", {"Czy lampka świeci?", "ż 中 Горит"}, {{"STEPTOOLS_RECORD", path}});
    json rec = ReadRecords(path).at(0);
    EXPECT_EQ(rec["args"][0], "Czy lampka świeci?");
    EXPECT_EQ(rec["args"][1], "ż 中 Горит");
    // Valid UTF-8 in any script is recorded as given, so no args_hex appears.
    EXPECT_FALSE(rec.contains("args_hex"));
}

TEST(StepRecord, TextsThatAreNotUtf8StayValidJsonAndLossless) {
    SKIP_UNDER_WINE(kWineUtf8Arguments);
    std::string path = MakeTempDir() + "/steps.jsonl";
    std::string bad = "caf\xE9 \xFF\xFE";
    RunProgram("opquery_multi", {bad, "ż 中"}, {{"STEPTOOLS_RECORD", path}});
    json rec = ReadRecords(path).at(0);  // parses: valid JSON
    // Each byte that is not valid UTF-8 becomes one U+FFFD (EF BF BD) in args, three of them here.
    // args_hex keeps the raw bytes of every argument, the valid second one as well, so nothing is
    // lost.
    EXPECT_EQ(rec["args"][0], "caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(rec["args"][1], "ż 中");
    EXPECT_EQ(Unhex(rec["args_hex"][0]), bad);
    EXPECT_EQ(Unhex(rec["args_hex"][1]), "ż 中");
}

TEST(StepRecord, JsonStringEscapes) {
    struct Case {
        std::string bytes, json;
    };
    for (const Case& c : {Case{"plain", "\"plain\""}, Case{"a\"b\\c", "\"a\\\"b\\\\c\""},
                          Case{"\r\n\t", "\"\\r\\n\\t\""}, Case{std::string("\x01\x00\x7F", 3), "\"\\u0001\\u0000\\u007f\""},
                          Case{"żółw 中文 ✓", "\"żółw 中文 ✓\""},
                          Case{"\xFF", "\"\\uFFFD\""},                  // never UTF-8
                          Case{"\xE4\xB8", "\"\\uFFFD\\uFFFD\""},       // cut short
                          Case{"\xC0\xAF", "\"\\uFFFD\\uFFFD\""},       // overlong
                          Case{"\xED\xA0\x80", "\"\\uFFFD\\uFFFD\\uFFFD\""}}) {  // a surrogate
        EXPECT_EQ(JsonString(c.bytes), c.json) << c.json;
        EXPECT_NO_THROW(json::parse(JsonString(c.bytes)));
    }
    EXPECT_EQ(TextField("text", "ok"), "\"text\":\"ok\"");
    // TextField adds a lowercase NAME_hex companion only when the text had to be replaced.
    EXPECT_EQ(TextField("text", "\xFF"), "\"text\":\"\\uFFFD\",\"text_hex\":\"ff\"");
}

TEST(StepRecord, ProgramsRunningAtOnceNeverInterleaveOrLoseALine) {
    std::string path = MakeTempDir() + "/steps.jsonl";
    auto env = Device().env();
    env["STEPTOOLS_RECORD"] = path;
    // Records larger than a pipe's atomic write, so that only the lock keeps them whole.
    std::string message = "!" + std::string(20000, 'm');
    // 32 runs in 4 rounds of 8 at once, all on Telnet, each with a 20001-byte message. Every line
    // must parse, there must be 32 lines, and each tag from !q0 to !q31 must appear, so no record
    // is torn, merged or lost.
    constexpr int kPrograms = 8, kRounds = 4;
    std::set<std::string> expected;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<ProgramRun>> runs;
        for (int i = 0; i < kPrograms; ++i) {
            std::string tag = "!q" + std::to_string(round * kPrograms + i);
            expected.insert(tag);
            runs.push_back(std::make_unique<ProgramRun>(
                "opquery_multi", std::vector<std::string>{tag, message, "DEV", "ID?", Device().telnetSpec()}, env));
        }
        // Each round finishes before the next one starts.
        for (auto& run : runs) EXPECT_EQ(run->finish().out, "1\n");
    }
    std::vector<json> records = ReadRecords(path);  // every line parses
    std::set<std::string> tags;
    for (const json& rec : records) tags.insert(rec["args"][0]);
    EXPECT_EQ(records.size(), static_cast<size_t>(kPrograms * kRounds));
    EXPECT_EQ(tags, expected);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Counts overlapping matches too, since the search resumes one character after each match.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// How many connections to 127.0.0.1:`port` wait for their answer (SYN_SENT in /proc/net/tcp).
size_t PendingConnects(unsigned short port) {
    char remote[32];
    std::snprintf(remote, sizeof remote, "0100007F:%04X 02", port);
    std::ifstream tcp("/proc/net/tcp");
    std::string all((std::istreambuf_iterator<char>(tcp)), std::istreambuf_iterator<char>());
    return Count(all, remote);
}

// A step that a sequencer ends still leaves its record: what happened so far, the popup on
// screen, and the signal; and the process ends as that signal ends it.
TEST(StepRecord, KilledStepLeavesItsRecord) {
    SKIP_UNDER_WINE("Wine does not turn a Linux signal into a console control event");
    std::string path = MakeTempDir() + "/steps.jsonl";
    auto env = Device().env();
    env["STEPTOOLS_RECORD"] = path;

    // SILENT? gets no reply, and the 60 s timeout keeps the read going. Waiting for the command in
    // the log makes sure the send is in the record before the kill.
    ProgramRun reading("opquery_multi", {"!q", "!m", "DEV", "SILENT?", "COM7,115200", "60"}, env);
    ASSERT_TRUE(Device().waitLog("SILENT?"));
    reading.sendSignal(SIGTERM);
    EXPECT_EQ(reading.finish().signal, SIGTERM);

    // Runs on a terminal so that the question stays on screen until SIGINT arrives.
    ProgramRun asking("opquery_multi", {"Lamp lit?", "!m", "", "!", "COM7,115200", "0.1", "0"}, env, true);
    ASSERT_TRUE(asking.waitTerminal("Answer y"));
    asking.sendSignal(SIGINT);
    EXPECT_EQ(asking.finish().signal, SIGINT);

    // A Telnet connect that is never answered: the listener's queue is full.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener, 0);
    socklen_t length = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        connect(queued.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    usleep(100000);
    // The connects already pending before the program starts, so that one more shows the program's
    // own.
    size_t ours = PendingConnects(ntohs(addr.sin_port));
    ProgramRun connecting("opquery_multi", {"!q", "!m", "DEV", "ID?", "127.0.0.1," + std::to_string(ntohs(addr.sin_port))},
                          env);
    // Waits up to about 30 s for the program's connect to appear.
    for (int i = 0; i < 3000 && PendingConnects(ntohs(addr.sin_port)) <= ours; ++i) usleep(10000);
    ASSERT_GT(PendingConnects(ntohs(addr.sin_port)), ours) << "the program's connect never began";
    connecting.sendSignal(SIGHUP);
    EXPECT_EQ(connecting.finish().signal, SIGHUP);
    // Closed only after the program ended, so the queue stayed full while it connected.
    for (int s : queued) close(s);
    close(listener);

    // One record per run, in run order, because each run finished before the next began.
    std::vector<json> records = ReadRecords(path);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["killed"], "SIGTERM");
    // The recorded exit is 128 plus the signal, so 143 for SIGTERM on Linux.
    EXPECT_EQ(records[0]["exit"], 128 + SIGTERM);
    EXPECT_EQ(records[0]["events"].back()["kind"], "send");  // the read was under way
    EXPECT_EQ(records[1]["killed"], "SIGINT");
    EXPECT_EQ(records[1]["events"].back()["kind"], "popup");
    EXPECT_EQ(records[1]["events"].back()["text"], "Lamp lit?");
    EXPECT_TRUE(records[1]["events"].back()["answer"].is_null());  // shown, never answered
    // on screen from its start to the kill
    EXPECT_GT(records[1]["operator_ms"].get<double>(), 0);
    // The unanswered question counts from the moment it was shown to the end of the record.
    EXPECT_NEAR(records[1]["operator_ms"].get<double>(),
                records[1]["ms"].get<double>() - records[1]["events"].back()["at_ms"].get<double>(), 0.002);
    EXPECT_EQ(records[0]["operator_ms"], 0);
    EXPECT_EQ(records[0]["verdict"], "error");  // killed before it decided
    EXPECT_EQ(records[2]["killed"], "SIGHUP");
    EXPECT_EQ(records[2]["link"]["kind"], "telnet");
}

TEST(StepRecord, ProgramsKilledAtOnceNeverTearALine) {
    SKIP_UNDER_WINE("Wine does not turn a Linux signal into a console control event");
    std::string path = MakeTempDir() + "/steps.jsonl";
    auto env = Device().env();
    env["STEPTOOLS_RECORD"] = path;
    // Eight programs on Telnet, all waiting on SILENT? with 20001-byte messages, are killed
    // together.
    std::string message = "!" + std::string(20000, 'm');  // larger than a pipe's atomic write
    std::vector<std::unique_ptr<ProgramRun>> runs;
    for (int i = 0; i < 8; ++i)
        runs.push_back(std::make_unique<ProgramRun>(
            "opquery_multi", std::vector<std::string>{"!q" + std::to_string(i), message, "DEV", "SILENT?", Device().telnetSpec(), "60"},
            env));
    // Waits up to about 30 s for all eight commands to reach the simulator, so every program is in
    // the middle of a read.
    for (int i = 0; i < 3000 && Count(Device().log(), "telnet command SILENT?") < 8; ++i) usleep(10000);
    ASSERT_EQ(Count(Device().log(), "telnet command SILENT?"), 8u) << "not all of them reading";
    for (auto& run : runs) run->sendSignal(SIGTERM);
    for (auto& run : runs) EXPECT_EQ(run->finish().signal, SIGTERM);
    std::vector<json> records = ReadRecords(path);  // every line parses
    EXPECT_EQ(records.size(), 8u);
    for (const json& rec : records) EXPECT_EQ(rec["killed"], "SIGTERM");
}

// A kill that lands at any moment of a busy step (its record changing with every line
// read) still leaves one whole record marked killed, and the step ends by the signal.
TEST(StepRecord, KillAmidABusyStepLeavesOneWholeRecord) {
    SKIP_UNDER_WINE("Wine does not turn a Linux signal into a console control event");
    std::string lines;
    // One command answered by 3000 lines, L0 to L2999, so the record keeps changing while the step
    // reads.
    for (int i = 0; i < 3000; ++i) lines += "say:L" + std::to_string(i) + ";";
    // A second simulator on COM9, apart from the shared one.
    DevSim busy({"--pty", "COM9", "MANY?=>" + lines});
    std::string path = MakeTempDir() + "/steps.jsonl";
    auto env = busy.env();
    env["STEPTOOLS_RECORD"] = path;
    const int kSteps = 20;
    for (int i = 0; i < kSteps; ++i) {
        ProgramRun run("opquery_multi", {"!q", "!m", "L", "MANY?", "COM9,115200", "5", "100000"}, env);
        // The log keeps every step's command, so more than i of them means step i's command has
        // arrived.
        for (int wait = 0; wait < 3000 && Count(busy.log(), "command MANY?") <= static_cast<size_t>(i); ++wait) usleep(10000);
        // Delays of 0, 2 and so on up to 18 ms, repeating every 10 steps.
        usleep(static_cast<useconds_t>(i % 10) * 2000);  // at a different moment of the reads each time
        run.sendSignal(SIGTERM);
        EXPECT_EQ(run.finish().signal, SIGTERM) << "step " << i;
    }
    std::vector<json> records = ReadRecords(path);  // every line parses
    ASSERT_EQ(records.size(), static_cast<size_t>(kSteps));
    for (const json& rec : records) {
        EXPECT_EQ(rec["killed"], "SIGTERM");
        // What happened so far: the send (unless the kill came before it was noted), then reads.
        const json& events = rec["events"];
        // Only the first event may be a send; an empty list passes.
        for (size_t e = 0; e < events.size(); ++e) EXPECT_EQ(events[e]["kind"], e == 0 ? "send" : "read") << e;
    }
}

TEST(StepRecord, RecordThatCannotBeWrittenChangesNothingButAWarning) {
    // Three places where no record can be written: a missing folder, /dev/full, which refuses
    // writes for lack of space, and a directory.
    for (const std::string& path : std::vector<std::string>{"/nonexistent-dir/steps.jsonl", "/dev/full", MakeTempDir()}) {
        auto env = Device().env();
        env["STEPTOOLS_RECORD"] = path;
        RunResult r = RunProgram("opquery_multi", {"!q", "!m", "DEV", "ID?", "COM7,115200"}, env);
        // Output and status stay as they would be without recording.
        EXPECT_EQ(r.out, "1\n") << path;
        EXPECT_EQ(r.status, 1);
        // The reason is picked by path: /dev/full, then a path whose second character is n,
        // otherwise the directory.
        std::string reason = path == "/dev/full" ? "No space left on device"
                             : path[1] == 'n'      ? "No such file or directory"
                                                   : "Is a directory";
        std::string warning = "steptools: cannot write the step record to " + path + ": ";
        if (UnderWine()) {
            EXPECT_EQ(r.err.substr(0, warning.size()), warning) << r.err;  // Windows words the reason
        } else {
            EXPECT_EQ(r.err, warning + reason + "\n");
        }
    }
}

// A failed read or write says on standard error which program, which link and why, and the
// record's event carries the same reason; the verdict line stays what it was.
struct LinkFailureCase {
    std::string name, program;
    std::vector<std::string> args;  // "LINK": the simulator's serial port or Telnet port
    bool telnet;
    std::string out, reason;        // the verdict line; the reason as the record gives it
    std::string verdict = "error";  // a read that timed out with part of a line is a plain fail
    // When set, the reason the case is skipped under Wine.
    const char* wineCannotShow = nullptr;
};

class LinkFailures : public ::testing::TestWithParam<LinkFailureCase> {};

TEST_P(LinkFailures, NameTheLinkAndTheReason) {
    const LinkFailureCase& c = GetParam();
    if (c.wineCannotShow != nullptr) SKIP_UNDER_WINE(c.wineCannotShow);
    std::string path = MakeTempDir() + "/steps.jsonl";
    std::vector<std::string> args = c.args;
    std::string link;
    for (std::string& a : args)
        if (a == "LINK") {
            a = Device().linkSpec(c.telnet);
            link = c.telnet ? "127.0.0.1 port " + std::to_string(Device().telnetPort()) : a.substr(0, a.find(','));
        }
    auto env = Device().env();
    env["STEPTOOLS_RECORD"] = path;
    RunResult r = RunProgram(c.program, args, env);
    EXPECT_EQ(r.out, c.out);
    // The program name, the link and the reason appear together as one line on standard error.
    EXPECT_NE(r.err.find(c.program + ": " + link + ": " + c.reason + "\n"), std::string::npos) << r.err;
    std::vector<json> records = ReadRecords(path);
    ASSERT_EQ(records.size(), 1u);
    json failed;  // the last link event (a "Communication error" popup may follow it)
    for (const json& e : records[0]["events"])
        if (e["kind"] != "popup") failed = e;
    ASSERT_FALSE(failed.is_null()) << records[0];
    // An error verdict needs a failed event with a result of 0 or below. The fail case,
    // SerialPartialLine, is left out of this check.
    if (c.verdict == "error") {
        EXPECT_LT(failed["result"].get<int>(), 1) << failed;
    }
    EXPECT_EQ(failed["error"], c.reason) << failed;
    EXPECT_EQ(records[0]["verdict"], c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkFailures,
    ::testing::Values(
        LinkFailureCase{"SerialSilence", "serial", {"LINK", "SILENT?", "DEV", "x", "0.3"}, false, "-1\n",
                        "read failed: nothing within 0.3 s"},
        LinkFailureCase{"SerialDeviceGone", "opquery_multi", {"!q", "!m", "DEV", "GONE?", "LINK", "5"}, false, "-1\n",
                        "read failed: the device is gone (unplugged or closed)", "error", kWineVanish},
        LinkFailureCase{"SerialPartialLine", "opquery_multi", {"!q", "!m", "DEV", "HALF?", "LINK", "0.3"}, false, "0\n",
                        "read timed out: 2 bytes then silence, without the terminator 0x0D, within 0.3 s", "fail"},
        LinkFailureCase{"TelnetPartialReply", "opquery_multi", {"!q", "!m", "DEV", "HALF?", "LINK", "0.3"}, true, "-1\n",
                        "read failed: 2 bytes then silence, without the reply's end, within 0.3 s"},
        LinkFailureCase{"TelnetReset", "opquery_multi_responses", {"T", "!m", "OK_", "RESET?", "LINK", "5"}, true, "-1\n",
                        "read failed: the connection was closed or reset by the peer"}),
    [](const auto& info) { return info.param.name; });

// A port found in neither place names both.
TEST(StepRecord, MissingComPortNamesBothPlacesLookedIn) {
    SKIP_UNDER_WINE("COM9 is the Windows device namespace's name there");
    RunResult r = RunProgram("serial", {"COM9", "ID?", "DEV", "x", "0.2"}, Device().env());
    // COM9 exists neither in the simulator's folder nor as /dev/ttyS8, so the message names both.
    EXPECT_NE(r.err.find("serial: COM9: no such port: neither " + Device().portDir() + "/COM9 nor /dev/ttyS8 exists\n"),
              std::string::npos)
        << r.err;
}

// The station's own fields go into each record as they were given; an invalid value costs
// one warning and the record is written without them.
TEST(StepRecord, StationFieldsJoinTheRecord) {
    // A valid object, a cut-off document and an array; only the object is recorded.
    const std::vector<std::pair<std::string, bool>> values = {
        {R"({"unit":"SN1234","step":"S05","station":"ICT-3","n":[1,2]})", true}, {R"({"unit":)", false}, {"[1,2]", false}};
    for (const auto& [fields, valid] : values) {
        std::string path = MakeTempDir() + "/steps.jsonl";
        auto env = Device().env();
        env["STEPTOOLS_RECORD"] = path;
        env["STEPTOOLS_RECORD_FIELDS"] = fields;
        RunResult r = RunProgram("serial", {"COM7,115200", "ID?", "!"}, env);
        EXPECT_EQ(r.out, "1\n");
        std::vector<json> records = ReadRecords(path);
        ASSERT_EQ(records.size(), 1u);
        if (valid) {
            EXPECT_EQ(records[0]["fields"], json::parse(fields));
            // Comparing the dumps also catches a number that changes type, e.g. 1 turned into 1.0,
            // which == on nlohmann::json treats as equal.
            EXPECT_EQ(records[0]["fields"].dump(), json::parse(fields).dump());
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_FALSE(records[0].contains("fields")) << fields;
            // One warning, and the record is still written.
            EXPECT_EQ(r.err, "steptools: STEPTOOLS_RECORD_FIELDS is not a JSON object; the record is written without it\n");
        }
    }
}

}  // namespace

// STEPTOOLS_UNIT names the unit in the record of every program, a popup's or not; control
// characters in it are blanked (they could steer the operator's terminal).
TEST(StepRecord, UnitJoinsTheRecordOfEveryProgram) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
    };
    // Each of the programs, whether or not it shows a popup.
    for (const Case& c : {Case{"opquery_multi", {"!q", "!m", "DEV", "ID?", "COM7,115200"}},
                          Case{"opquery", {"!q", "!m", "!", "ID?", "COM7,115200"}},
                          Case{"opquery_multi_responses", {"Boot", "!m", "DEV 7_", "ID?", "COM7,115200"}},
                          Case{"serial", {"COM7,115200", "ID?", "!"}}}) {
        for (const auto& [given, recorded] :
             std::vector<std::pair<std::string, std::string>>{{"Slot 2 · SN0002", "Slot 2 · SN0002"},
                                                              {"Slot\t3\x1b[31m", "Slot 3 [31m"}}) {
            std::string path = MakeTempDir() + "/steps.jsonl";
            auto env = Device().env();
            env["STEPTOOLS_RECORD"] = path;
            env["STEPTOOLS_UNIT"] = given;
            RunResult r = RunProgram(c.program, c.args, env);
            EXPECT_EQ(r.out, "1\n") << c.program << r.err;
            std::vector<json> records = ReadRecords(path);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0]["unit"], recorded) << c.program;
        }
    }
    std::string path = MakeTempDir() + "/steps.jsonl";
    // An environment with no STEPTOOLS_UNIT at all, only the port folder and the record path.
    RunProgram("serial", {"COM7,115200", "ID?", "!"}, {{"STEPTOOLS_PORT_DIR", Device().portDir()}, {"STEPTOOLS_RECORD", path}});
    EXPECT_FALSE(ReadRecords(path)[0].contains("unit")) << "no unit named, none recorded";
}

// STEPTOOLS_NOTICES=stderr: the popups that only tell go to standard error and the record
// and wait for nobody, on a terminal where a prompt would wait (under Wine, whose console is
// not the test's terminal, the line and the record alone); questions still ask.
TEST(StepRecord, NoticesOnStandardErrorWaitForNobody) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string out, err;
    };
    // One case for each kind of notice: a failed test, a silent serial device, a Telnet connect to
    // port 1 that fails, and a usage error. Each line names the program and then the unit.
    const std::vector<Case> cases = {
        {"opquery_multi_responses", {"Boot", "!m", "X_", "ID?", "COM7,115200"}, "0\n",
         "opquery_multi_responses: Slot 2: The following Test failed: Boot 1\n"},
        {"opquery", {"!q", "!m", "X", "SILENT?", "COM7,115200", "0.2"}, "-1\n", "opquery: Slot 2: Communication error\n"},
        {"opquery_multi", {"!q", "!m", "DEV", "ID?", "127.0.0.1,1", "1"}, "-1\n",
         "opquery_multi: Slot 2: ETH Communication error\n"},
        {"opquery", {"q", "m"}, "-1\n", "opquery: Slot 2: Usage: opquery <yesnotext> [message text]"},
    };
    for (const Case& c : cases) {
        std::string path = MakeTempDir() + "/steps.jsonl";
        auto env = Device().env();
        env["STEPTOOLS_RECORD"] = path;
        env["STEPTOOLS_UNIT"] = "Slot 2";
        env["STEPTOOLS_NOTICES"] = "stderr";
        // Outside Wine the run gets a terminal, so a notice that waited for Enter would show its
        // prompt there.
        ProgramRun run(c.program, c.args, env, !UnderWine());
        RunResult r = run.finish();
        EXPECT_EQ(r.out, c.out) << c.program << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(run.terminalText().find("Press Enter"), std::string::npos) << "a notice waited on the terminal";
        std::vector<json> records = ReadRecords(path);
        ASSERT_EQ(records.size(), 1u);
        // The notice is the record's last event, in place of a popup.
        EXPECT_EQ(records[0]["events"].back()["kind"], "notice") << records[0].dump();
    }
}

// By default, and with a value it does not know, a notice is a popup that waits.
TEST(StepRecord, NoticesArePopupsByDefault) {
    SKIP_UNDER_WINE(kWineConsole);
    // An empty value, popup and the unknown value screen all show the popup; only screen draws a
    // warning.
    for (const std::string value : {"", "popup", "screen"}) {
        auto env = Device().env();
        env["STEPTOOLS_NOTICES"] = value;
        ProgramRun run("opquery", {"!q", "!m", "X", "SILENT?", "COM7,115200", "0.2"}, env, true);
        ASSERT_TRUE(run.waitTerminal("Communication error")) << value;
        run.typeTerminal("\n");
        RunResult r = run.finish();
        EXPECT_EQ(r.out, "-1\n");
        EXPECT_EQ(r.err.find("unknown STEPTOOLS_NOTICES") != std::string::npos, value == "screen") << r.err;
    }
}
