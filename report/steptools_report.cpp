// steptools-report: reads step records (any number of stations' files, rotated and
// compressed ones included) and reports a shift: per step its yields, killed runs, most
// common failures and times, and per unit the steps it failed and why. Text on standard
// output, or JSON; and an HTML page.
//
//   steptools-report [--since TIME] [--until TIME] [--where FIELD=VALUE]... [--json]
//                    [--html FILE] [FILE | FOLDER | -]...
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link_functions.h"
#include "program_help.h"
#include "record_input.h"
#include "report_output.h"
#include "shift_figures.h"
#include "step_run.h"

namespace {

// The summary at the end names this count as literal text ("the first 20"), so changing one means
// changing the other.
constexpr long long kNamedBadLines = 20;  // named one by one on standard error; the rest counted

const char* const kHelp =
    "usage: steptools-report [options] [FILE | FOLDER | -]...\n"
    "Reads step records (STEPTOOLS_RECORD files, plain or .gz, several stations' at once) and\n"
    "reports per step: runs, units, first-pass and final yield, killed runs, the three most\n"
    "common failure reasons, and median and 95th percentile machine and operator time; then\n"
    "per unit the steps it failed and why. A folder is read with its subfolders (files whose\n"
    "names contain .jsonl); no file, or -, reads standard input.\n"
    "  --since TIME         only runs that started at TIME or later\n"
    "  --until TIME         only runs that started before TIME\n"
    "                       TIME: RFC 3339 (2026-12-12T06:00:00Z, 2026-12-12T07:00:00+01:00)\n"
    "                       or a local date (2026-12-12: from its start, or up to its end)\n"
    "  --where FIELD=VALUE  only records whose unit, program, verdict, or station field\n"
    "                       FIELD (from STEPTOOLS_RECORD_FIELDS) is VALUE; all must hold\n"
    "  --json               the figures as one JSON document instead of text\n"
    "  --html FILE          also write the report as one page that opens offline\n"
    "A step is the record's fields.step, else its program and arguments; a unit is its unit,\n"
    "else fields.unit. Machine time is ms minus operator_ms (a popup on screen).\n"
    "Lines that are not records are counted and named on standard error.\n"
    "Exit status: 0 report written, 1 no records in the input, 2 bad option or unreadable input.\n"
    "Manual: steptools-report(1).\n";

// Returns 2 so that main can return usage(...) directly, which gives the exit status for a bad
// option.
int usage(const char* message) {
    std::fprintf(stderr, "steptools-report: %s\nusage: steptools-report [--since TIME] [--until TIME] "
                         "[--where FIELD=VALUE]... [--json] [--html FILE] [FILE | FOLDER | -]...\n",
                 message);
    return 2;
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; null when `arg` is not it.
const char* optionValue(int argc, char** argv, int& i, const char* name) {
    // A prefix match is not enough: "--sinceX" yields null here and is then rejected as an unknown
    // option.
    size_t length = std::strlen(name);
    if (std::strncmp(argv[i], name, length) != 0) return nullptr;
    if (argv[i][length] == '=') return argv[i] + length + 1;
    if (argv[i][length] != '\0') return nullptr;
    // A value in the next argument advances i, so the caller's loop skips it. A missing value
    // gives "", which every caller rejects as a usage error.
    return i + 1 < argc ? argv[++i] : "";
}

}  // namespace

int main(int argc, char** argv) {
    if (OnlyArgument(argc, argv, "--help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (OnlyArgument(argc, argv, "--version")) {
        PrintVersion(argv[0]);
        return 0;
    }
    RunFilter filter;
    bool json = false;
    std::string htmlPath;
    std::vector<std::string> paths;
    // A repeated --since, --until or --html keeps the last value, while each --where adds a
    // condition.
    for (int i = 1; i < argc; ++i) {
        const char* value = nullptr;
        if ((value = optionValue(argc, argv, i, "--since")) != nullptr) {
            if (!ParseTimeOption(value, false, filter.since)) return usage("--since needs an RFC 3339 time or a date");
        } else if ((value = optionValue(argc, argv, i, "--until")) != nullptr) {
            if (!ParseTimeOption(value, true, filter.until)) return usage("--until needs an RFC 3339 time or a date");
        } else if ((value = optionValue(argc, argv, i, "--where")) != nullptr) {
            const char* equals = std::strchr(value, '=');
            // The split is at the first '=', so FIELD must not be empty but VALUE may be empty or
            // hold '=': "--where step=a=b" selects step "a=b".
            if (equals == nullptr || equals == value) return usage("--where needs FIELD=VALUE");
            filter.where.emplace_back(std::string(value, equals), std::string(equals + 1));
        } else if ((value = optionValue(argc, argv, i, "--html")) != nullptr) {
            if (*value == '\0') return usage("--html needs a file");
            htmlPath = value;
        } else if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[i], "--") == 0) {
            // After "--", every argument is a path, even one that starts with '-'.
            for (++i; i < argc; ++i) paths.push_back(argv[i]);
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return usage((std::string("unknown option ") + argv[i]).c_str());
        } else {
            paths.push_back(argv[i]);
        }
    }

    std::vector<std::string> files;
    std::string error;
    if (!ListInputs(paths, files, error)) {
        std::fprintf(stderr, "steptools-report: %s\n", error.c_str());
        return 2;
    }
    ShiftFigures figures;
    ReportInputs inputs;
    inputs.files = static_cast<int>(files.size());
    // One StepRun is reused for every line. A kRun result sets each of its fields, so nothing from
    // an earlier line reaches figures.add.
    StepRun run;
    std::string why;
    auto take = [&](const std::string& source, long long number, char* text, size_t length) {
        LineKind kind = text == nullptr ? LineKind::kNotARecord : ReadStepRun(text, length, filter, run, why);
        // A null text is a line too long to read. why is set after the call so that this message
        // is the one printed; >> 20 gives whole mebibytes, rounded down.
        if (text == nullptr) why = "longer than " + std::to_string(kMaxLineBytes >> 20) + " MB";
        if (kind == LineKind::kRun) {
            ++inputs.records;
            figures.add(run);
        } else if (kind == LineKind::kFilteredOut) {
            ++inputs.filteredOut;
        } else if (kind == LineKind::kNotARecord) {
            // Every bad line is counted, but only the first kNamedBadLines are printed, with their
            // source and line number.
            if (++inputs.notRecords <= kNamedBadLines)
                std::fprintf(stderr, "steptools-report: %s:%lld: %s\n", source.c_str(), number, why.c_str());
        }
    };
    if (!ReadInputs(files, take, error)) {
        std::fprintf(stderr, "steptools-report: %s\n", error.c_str());
        return 2;
    }
    if (inputs.notRecords > 0)
        std::fprintf(stderr, "steptools-report: %lld %s left out%s\n", inputs.notRecords,
                     inputs.notRecords == 1 ? "line is not a step record and is" : "lines are not step records and are",
                     inputs.notRecords > kNamedBadLines ? " (the first 20 named above)" : "");
    // Exit 1, not 2: the input was read but gave nothing to report. The message says whether the
    // filter dropped everything or there was nothing.
    if (inputs.records == 0) {
        std::fprintf(stderr, "steptools-report: no step records %s\n",
                     inputs.filteredOut > 0 ? "match --since, --until and --where" : "in the input");
        return 1;
    }

    if (!htmlPath.empty()) {  // the page first: a report goes out whole or not at all
        std::string page = HtmlReport(figures, inputs);
        FILE* out = std::fopen(htmlPath.c_str(), "wb");
        bool written = out != nullptr && std::fwrite(page.data(), 1, page.size(), out) == page.size();
        // A failing fclose also counts, since buffered bytes may be written only then. "wb"
        // replaces an existing file.
        if (out != nullptr && std::fclose(out) != 0) written = false;
        if (!written) {
            // errno still holds the cause from the fopen, fwrite or fclose that failed.
            std::fprintf(stderr, "steptools-report: cannot write %s: %s\n", htmlPath.c_str(), std::strerror(errno));
            return 2;
        }
    }
    std::string report = json ? JsonReport(figures, inputs) : TextReport(figures, inputs);
    std::fwrite(report.data(), 1, report.size(), stdout);
    // A flush that fails turns an already written report into exit 2.
    return std::fflush(stdout) == 0 ? 0 : 2;
}
