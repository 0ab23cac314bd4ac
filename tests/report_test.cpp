// steptools-report end to end: a generated shift of records with known yields, reasons and
// times, spread over two stations' files (one rotated and compressed), with a killed step and
// lines that are not records; every figure of the text and JSON reports, the HTML page in a
// real browser, and the empty and bad inputs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "test_support.h"

using nlohmann::json;

namespace {

// One record as the programs write it. `unitField`: where the unit stands ("unit" at the top,
// as STEPTOOLS_UNIT puts it, or "fields" for STEPTOOLS_RECORD_FIELDS). `operatorMs` < 0: an
// older record without operator_ms, whose popup's took_ms says the operator's time.
std::string Record(const std::string& time, const std::string& unit, const std::string& step, const std::string& verdict,
                   double ms, double operatorMs, const std::string& events, bool unitOnTop,
                   const std::string& station, const std::string& extra = "") {
    std::string fields = "{\"step\":\"" + step + "\",\"station\":\"" + station + "\"" +
                         (unitOnTop ? "" : ",\"unit\":\"" + unit + "\"") + "}";
    std::string line = "{\"time\":\"" + time + "\",\"program\":\"opquery_multi\",\"args\":[\"!\",\"!\",\"DEV\",\"ID?\",\"COM7\"]";
    if (unitOnTop) line += ",\"unit\":\"" + unit + "\"";
    line += ",\"link\":{\"kind\":\"serial\",\"port\":\"COM7\",\"device\":\"/dev/ttyUSB0\",\"baud\":9600},\"open\":0";
    line += ",\"events\":[" + events + "],\"stdout\":\"1\\n\",\"verdict\":\"" + verdict + "\",\"exit\":1" + extra;
    line += ",\"fields\":" + fields;
    if (operatorMs >= 0) line += ",\"operator_ms\":" + std::to_string(operatorMs);
    return line + ",\"ms\":" + std::to_string(ms) + "}\n";
}

const std::string kReadOk = R"({"at_ms":0.1,"took_ms":1,"kind":"read","hex":"444556","text":"DEV\r","result":4})";
const std::string kReadLampOff =
    R"({"at_ms":0.1,"took_ms":1,"kind":"read","hex":"4c414d50204f46460d","text":"LAMP OFF\r","result":9})";
const std::string kReadSilent =
    R"({"at_ms":0.1,"took_ms":1000,"kind":"read","hex":"","text":"","result":0,"error":"read failed: nothing within 1 s"})";
const std::string kPopupNo = R"({"at_ms":0.2,"took_ms":5000,"kind":"popup","title":"Question","text":"Lamp lit?","answer":0})";
const std::string kPopupOnScreen = R"({"at_ms":0.2,"kind":"popup","title":"Question","text":"Lamp lit?","answer":null})";

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void WriteGzip(const std::string& path, const std::string& text) {
    gzFile out = gzopen(path.c_str(), "wb");
    gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
    gzclose(out);
}

// The shift: five units through S01, S02 and S03 on two stations, 12 December 2026.
//   S01: every unit passes at once; ms 1..5.
//   S02: SN2 fails (reply LAMP OFF) then passes; SN4 fails twice (silence) and is left;
//        7 runs, ms 10..70.
//   S03: SN3 killed (SIGTERM) with its question on screen; SN5 answered No (an older record,
//        no operator_ms); machine ms 10..50, operator ms 1000..5000.
// Station A (SN1, SN2) has the unit in its fields; station B (SN3..SN5) sets STEPTOOLS_UNIT,
// and its older runs are in the rotated, compressed file.
std::string MakeShift() {
    std::string dir = MakeTempDir();
    mkdir((dir + "/ICT-1").c_str(), 0755);
    mkdir((dir + "/ICT-2").c_str(), 0755);
    std::string a;
    a += Record("2026-12-12T08:00:01.000Z", "SN1", "S01", "pass", 1, 0, kReadOk, false, "ICT-1");
    a += "this line is not JSON {\n";
    a += Record("2026-12-12T08:00:02.000Z", "SN2", "S01", "pass", 2, 0, kReadOk, false, "ICT-1");
    a += Record("2026-12-12T08:01:01.000Z", "SN1", "S02", "pass", 10, 0, kReadOk, false, "ICT-1");
    a += Record("2026-12-12T08:01:02.000Z", "SN2", "S02", "fail", 20, 0, kReadLampOff, false, "ICT-1");
    a += "\n";  // a blank line is nothing
    a += Record("2026-12-12T08:01:03.000Z", "SN2", "S02", "pass", 30, 0, kReadOk, false, "ICT-1");
    a += "{\"hello\":\"world\"}\n";
    a += Record("2026-12-12T08:02:01.000Z", "SN1", "S03", "pass", 1010, 1000, kReadOk, false, "ICT-1");
    a += Record("2026-12-12T08:02:02.000Z", "SN2", "S03", "pass", 2020, 2000, kReadOk, false, "ICT-1");
    WriteFile(dir + "/ICT-1/steps.jsonl", a);

    std::string older;  // rotated and compressed by logrotate
    older += Record("2026-12-12T08:00:03.000Z", "SN3", "S01", "pass", 3, 0, kReadOk, true, "ICT-2");
    older += Record("2026-12-12T08:00:04.000Z", "SN4", "S01", "pass", 4, 0, kReadOk, true, "ICT-2");
    older += Record("2026-12-12T08:01:04.000Z", "SN3", "S02", "pass", 40, 0, kReadOk, true, "ICT-2");
    older += Record("2026-12-12T08:01:05.000Z", "SN4", "S02", "error", 50, 0, kReadSilent, true, "ICT-2");
    WriteGzip(dir + "/ICT-2/steps.jsonl.1.gz", older);
    std::string b;
    b += Record("2026-12-12T08:00:05.000Z", "SN5", "S01", "pass", 5, 0, kReadOk, true, "ICT-2");
    b += Record("2026-12-12T08:01:06.000Z", "SN4", "S02", "error", 60, 0, kReadSilent, true, "ICT-2");
    b += Record("2026-12-12T08:01:07.000Z", "SN5", "S02", "pass", 70, 0, kReadOk, true, "ICT-2");
    b += Record("2026-12-12T08:02:03.000Z", "SN3", "S03", "error", 3030, 3000, kPopupOnScreen, true, "ICT-2",
                ",\"killed\":\"SIGTERM\"");
    b += Record("2026-12-12T08:02:04.000Z", "SN4", "S03", "pass", 4040, 4000, kReadOk, true, "ICT-2");
    b += Record("2026-12-12T08:02:05.000Z", "SN5", "S03", "fail", 5050, -1, kReadOk + "," + kPopupNo, true, "ICT-2");
    b += "{\"time\":\"2026-12-12T08:03:00.000Z\",\"program\":\"opquery_multi\",\"ver";  // cut off mid-write
    WriteFile(dir + "/ICT-2/steps.jsonl", b);
    return dir;
}

const std::string& Shift() {
    static const std::string dir = MakeShift();
    return dir;
}

RunResult Report(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    env.emplace("TZ", "UTC");
    return RunProgram("steptools-report", args, env);
}

TEST(Report, TextGivesEveryFigureOfTheShift) {
    RunResult r = Report({Shift()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "steptools-report: 17 runs of 3 steps on 5 units, 2026-12-12T08:00:01.000Z to 2026-12-12T08:02:05.000Z\n"
              "read 3 inputs: 17 records, 3 lines that are not records\n"
              "\n"
              "step  runs  units    first-pass         final  killed  machine ms        operator ms        \n"
              "                          yield         yield              median   p95       median     p95\n"
              "S01      5      5  5/5  100.0 %  5/5  100.0 %       0         3.0   5.0          0.0     0.0\n"
              "S02      7      5  3/5   60.0 %  4/5   80.0 %       0        40.0  70.0          0.0     0.0\n"
              "      failures:     2  read failed: nothing within 1 s\n"
              "                    1  reply \"LAMP OFF\\r\"\n"
              "S03      5      5  3/5   60.0 %  3/5   60.0 %       1        30.0  50.0       3000.0  5000.0\n"
              "      failures:     1  killed (SIGTERM)\n"
              "                    1  the operator answered No\n"
              "\n"
              "units that failed a step:\n"
              "SN2\n"
              "  S02: failed 1 of 2 runs, passed on retry\n"
              "    reply \"LAMP OFF\\r\"\n"
              "SN3\n"
              "  S03: failed 1 of 1 run, killed\n"
              "    killed (SIGTERM)\n"
              "SN4\n"
              "  S02: failed 2 of 2 runs, failed\n"
              "    read failed: nothing within 1 s\n"
              "SN5\n"
              "  S03: failed 1 of 1 run, failed\n"
              "    the operator answered No\n");
    // Each line that is not a record is named with its file and line (on Windows, the folder's
    // files are joined to it with its own separator).
    std::string err = r.err;
    if (UnderWine()) std::replace(err.begin(), err.end(), '\\', '/');
    std::string a = Shift() + "/ICT-1/steps.jsonl", b = Shift() + "/ICT-2/steps.jsonl";
    for (const std::string& place : {a + ":2: not JSON", a + ":8: not a step record", b + ":7: not JSON"})
        EXPECT_NE(err.find("steptools-report: " + place), std::string::npos) << place << "\n" << r.err;
    EXPECT_NE(r.err.find("3 lines are not step records and are left out"), std::string::npos) << r.err;
}

TEST(Report, JsonGivesTheSameFigures) {
    RunResult r = Report({"--json", Shift()});
    ASSERT_EQ(r.status, 0) << r.err;
    json report = json::parse(r.out);
    EXPECT_EQ(report["inputs"], json::parse(R"J({"files":3,"records":17,"left_out":0,"not_records":3})J"));
    EXPECT_EQ(report["runs"], 17);
    EXPECT_EQ(report["units_tested"], 5);
    EXPECT_EQ(report["from"], "2026-12-12T08:00:01.000Z");
    EXPECT_EQ(report["to"], "2026-12-12T08:02:05.000Z");
    ASSERT_EQ(report["steps"].size(), 3u);
    EXPECT_EQ(report["steps"][0], json::parse(R"J({"step":"S01","runs":5,"units":5,
        "first_pass":{"passed":5,"of":5,"yield":1.0},"final":{"passed":5,"of":5,"yield":1.0},"killed":0,
        "failure_reasons":[],"machine_ms":{"median":3.0,"p95":5.0},"operator_ms":{"median":0.0,"p95":0.0}})J"));
    EXPECT_EQ(report["steps"][1], json::parse(R"J({"step":"S02","runs":7,"units":5,
        "first_pass":{"passed":3,"of":5,"yield":0.6},"final":{"passed":4,"of":5,"yield":0.8},"killed":0,
        "failure_reasons":[{"reason":"read failed: nothing within 1 s","count":2},{"reason":"reply \"LAMP OFF\\r\"","count":1}],
        "machine_ms":{"median":40.0,"p95":70.0},"operator_ms":{"median":0.0,"p95":0.0}})J"));
    EXPECT_EQ(report["steps"][2], json::parse(R"J({"step":"S03","runs":5,"units":5,
        "first_pass":{"passed":3,"of":5,"yield":0.6},"final":{"passed":3,"of":5,"yield":0.6},"killed":1,
        "failure_reasons":[{"reason":"killed (SIGTERM)","count":1},{"reason":"the operator answered No","count":1}],
        "machine_ms":{"median":30.0,"p95":50.0},"operator_ms":{"median":3000.0,"p95":5000.0}})J"));
    EXPECT_EQ(report["units_with_failures"], json::parse(R"J([
        {"unit":"SN2","failed_steps":[{"step":"S02","runs":2,"failed_runs":1,"outcome":"passed on retry","reasons":["reply \"LAMP OFF\\r\""]}]},
        {"unit":"SN3","failed_steps":[{"step":"S03","runs":1,"failed_runs":1,"outcome":"killed","reasons":["killed (SIGTERM)"]}]},
        {"unit":"SN4","failed_steps":[{"step":"S02","runs":2,"failed_runs":2,"outcome":"failed","reasons":["read failed: nothing within 1 s"]}]},
        {"unit":"SN5","failed_steps":[{"step":"S03","runs":1,"failed_runs":1,"outcome":"failed","reasons":["the operator answered No"]}]}])J"));
}

// The selection: by time (RFC 3339 or a day), by a station's field, by unit, program or
// verdict; standard input; a step named by its program and arguments.
TEST(Report, SelectsRecordsAndReadsStandardInput) {
    struct Case {
        std::vector<std::string> args;
        int runs;
        std::vector<std::string> steps;
    };
    for (const Case& c : {Case{{"--since", "2026-12-12T08:01:00Z"}, 12, {"S02", "S03"}},
                          Case{{"--until=2026-12-12T09:01:00+01:00"}, 5, {"S01"}},
                          Case{{"--since", "2026-12-12", "--until", "2026-12-12"}, 17, {"S01", "S02", "S03"}},
                          Case{{"--where", "station=ICT-1"}, 7, {"S01", "S02", "S03"}},
                          Case{{"--where", "unit=SN4", "--where", "step=S02"}, 2, {"S02"}},
                          Case{{"--where", "verdict=error"}, 3, {"S02", "S03"}},
                          Case{{"--where", "program=opquery_multi", "--since", "2026-12-12T08:02:05Z"}, 1, {"S03"}}}) {
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        args.push_back(Shift());
        RunResult r = Report(args);
        ASSERT_EQ(r.status, 0) << c.args[0] << r.err;
        json report = json::parse(r.out);
        EXPECT_EQ(report["runs"], c.runs) << c.args[0];
        std::vector<std::string> steps;
        for (const json& s : report["steps"]) steps.push_back(s["step"]);
        EXPECT_EQ(steps, c.steps) << c.args[0];
        EXPECT_EQ(report["inputs"]["left_out"], 17 - c.runs);
    }

    // Standard input, compressed or not; without fields.step the step is the program and its
    // arguments, with a control byte shown, never sent to the terminal.
    std::string dir = MakeTempDir();
    std::string line = R"({"time":"2026-12-12T10:00:00Z","program":"serial","args":["COM7,115200","ID?","Dev 7","x\u001b[2J"],)"
                       R"("events":[],"verdict":"pass","exit":0,"ms":12.5})";
    WriteGzip(dir + "/in.gz", line + "\n");
    for (const std::string& input : {dir + "/in.gz", std::string("-")}) {
        if (input == "-") WriteFile(dir + "/in.gz", line);  // plain, without its last line feed
        std::string program = UnderWine() ? "wine " + WindowsProgramsDir() + "/steptools-report.exe" : BinDir() + "/steptools-report";
        RunResult r = RunProgram("/bin/sh", {"-c", "exec " + program + " --json < \"$0\"", dir + "/in.gz"});
        ASSERT_EQ(r.status, 0) << r.err;
        json report = json::parse(r.out);
        EXPECT_EQ(report["steps"][0]["step"], "serial COM7,115200 ID? \"Dev 7\" x\\x1b[2J");
        EXPECT_EQ(report["steps"][0]["machine_ms"]["median"], 12.5);
        EXPECT_EQ(report["units_tested"], 1);
    }
}

TEST(Report, EmptyAndBadInputsSaySo) {
    std::string dir = MakeTempDir();
    WriteFile(dir + "/empty.jsonl", "");
    WriteFile(dir + "/junk.jsonl", "junk\n[1,2]\n{\"time\":\"yesterday\",\"program\":\"serial\",\"verdict\":\"pass\"}\n");
    WriteGzip(dir + "/cut.gz", Record("2026-12-12T08:00:01.000Z", "SN1", "S01", "pass", 1, 0, kReadOk, false, "X"));
    {  // a compressed file cut short
        std::ifstream in(dir + "/cut.gz", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        WriteFile(dir + "/cut.gz", bytes.substr(0, bytes.size() / 2));
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    for (const Case& c : {Case{{dir + "/empty.jsonl"}, 1, "steptools-report: no step records in the input\n"},
                          Case{{dir + "/junk.jsonl"}, 1, dir + "/junk.jsonl:3: not a step record (time is not RFC 3339)"},
                          Case{{Shift(), "--where", "unit=SN9"}, 1, "no step records match --since, --until and --where"},
                          Case{{dir + "/missing.jsonl"}, 2, dir + "/missing.jsonl: "},
                          Case{{dir + "/cut.gz"}, 2, dir + "/cut.gz: cannot read: "},
                          Case{{"--since", "last week", Shift()}, 2, "--since needs an RFC 3339 time or a date"},
                          Case{{"--where", "station", Shift()}, 2, "--where needs FIELD=VALUE"},
                          Case{{"--html"}, 2, "--html needs a file"},
                          Case{{"--color", Shift()}, 2, "unknown option --color"},
                          Case{{"--html", dir + "/no/such/folder/report.html", Shift()}, 2, "cannot write"}}) {
        RunResult r = Report(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args[0] << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.args[0];  // no report, not even half of one
    }
    RunResult junk = Report({dir + "/junk.jsonl"});
    EXPECT_NE(junk.err.find(":1: not JSON"), std::string::npos) << junk.err;
    EXPECT_NE(junk.err.find(":2: not a step record"), std::string::npos) << junk.err;
}

// A long step name in another script is shortened on the page between its characters.
TEST(Report, HtmlShortensNamesBetweenCharacters) {
    std::string dir = MakeTempDir();
    std::string name;
    for (int i = 0; i < 20; ++i) name += "\u00c4";  // two bytes each
    WriteFile(dir + "/steps.jsonl", Record("2026-12-12T08:00:01.000Z", "SN1", name, "pass", 1, 0, kReadOk, false, "X"));
    RunResult r = Report({"--html", dir + "/shift.html", dir + "/steps.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(dir + "/shift.html");
    std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string fifteen;
    for (int i = 0; i < 15; ++i) fifteen += "\u00c4";
    EXPECT_NE(html.find(">" + fifteen + "\u2026<"), std::string::npos) << "the chart's label, cut after the 15th letter";
}

TEST(Report, HelpAndVersion) {
    RunResult help = Report({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: steptools-report [options]", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("Manual: steptools-report(1)."), std::string::npos);
    EXPECT_EQ(Report({"--version"}).out, "steptools-report (steptools) 1.0.0\n");
}

// The page in a real browser: it opens from the file with no network, and its text holds the
// figures. Its screenshot is kept for the README.
TEST(Report, HtmlPageShowsTheFiguresInABrowser) {
    std::string dir = MakeTempDir();
    std::string page = dir + "/shift.html";
    RunResult r = Report({"--html", page, Shift()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(page);
    std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* outside : {"http:", "https:", "<script", "@import", "url("})
        EXPECT_EQ(html.find(outside), std::string::npos) << "the page must open offline: " << outside;

    std::string chromium = "/usr/bin/chromium";
    if (access(chromium.c_str(), X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    // A first start makes the browser's profile: give it the time a cold start needs.
    std::vector<std::string> browser = {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                        "--user-data-dir=" + dir + "/profile", "--window-size=1200,1300"};
    std::vector<std::string> dump = browser;
    dump.insert(dump.end(), {"--dump-dom", "file://" + page});
    ProgramRun dumping(chromium, dump);
    RunResult dom = dumping.finish(120);
    ASSERT_EQ(dom.status, 0) << dom.err;
    // Text as the page shows it, tags dropped.
    std::string text;
    bool inTag = false;
    for (char c : dom.out) {
        if (c == '<') inTag = true;
        else if (c == '>') inTag = false, text += ' ';
        else if (!inTag) text += c;
    }
    for (const char* figure : {"17 runs of 3 steps on 5 units", "3/5 (60.0 %)", "4/5 (80.0 %)", "5/5 (100.0 %)",
                               "2 \u00d7 read failed: nothing within 1 s", "1 \u00d7 killed (SIGTERM)", "3000.0",
                               "5000.0", "passed on retry", "reply \"LAMP OFF\\r\"", "the operator answered No"})
        EXPECT_NE(text.find(figure), std::string::npos) << figure;
    // The matrix: a row per unit and a cell per step, each failed cell with its reason.
    EXPECT_NE(dom.out.find("<tr><th>SN4</th><td class=\"pass\"><b>passed</b></td><td class=\"fail\"><b>failed</b> (2 runs)"
                           "<div class=\"why\">read failed: nothing within 1 s</div></td>"),
              std::string::npos);

    std::string shots = STEPTOOLS_SCREENSHOT_DIR;
    mkdir(shots.c_str(), 0755);
    std::vector<std::string> shoot = browser;
    shoot.insert(shoot.end(), {"--screenshot=" + shots + "/report.png", "file://" + page});
    ProgramRun shooting(chromium, shoot);
    EXPECT_EQ(shooting.finish(120).status, 0);
    struct stat s{};
    EXPECT_EQ(stat((shots + "/report.png").c_str(), &s), 0);
    EXPECT_GT(s.st_size, 10000);
}

}  // namespace
