// The text report: a head with what was read, a table of the steps with their most common
// failure reasons under each, then the units that failed a step and why.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "record/record_time.h"
#include "report_output.h"

namespace {

// The first column is as wide as the longest step name, up to this many bytes.
constexpr size_t kWidestStepColumn = 40;  // a longer step name stands on a line of its own

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 512-byte stack buffer; vsnprintf cuts a longer result there. The attribute lets
// the compiler check the arguments against the pattern.
std::string format(const char* pattern, ...) {
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// The word is chosen by n alone, so 0 takes the plural: "0 runs".
std::string plural(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "4/5  80.0 %": the units that passed of those with a verdict, and their share.
std::string fraction(int part, int whole) {
    // The share is right-aligned in 9 characters so it lines up across rows: "4/5" then "   80.0
    // %".
    return std::to_string(part) + "/" + std::to_string(whole) + format("%9s", Percent(part, whole).c_str());
}

}  // namespace

std::string Percent(int part, int whole) {
    if (whole == 0) return "-";
    // "%%" prints the percent sign; 4 of 5 gives "80.0 %".
    return format("%.1f %%", 100.0 * part / whole);
}

std::string Milliseconds(double ms) {
    return format("%.1f", ms);
}

std::string TextReport(const ShiftFigures& figures, const ReportInputs& inputs) {
    std::vector<StepFigures> steps = figures.steps();
    std::string out = "steptools-report: " + plural(figures.runCount(), "run", "runs") + " of " +
                      plural(static_cast<long long>(steps.size()), "step", "steps") + " on " +
                      plural(static_cast<long long>(figures.unitCount()), "unit", "units") + ", " +
                      Rfc3339Utc(figures.from()) + " to " + Rfc3339Utc(figures.to()) + "\n";
    out += "read " + plural(inputs.files, "input", "inputs") + ": " + plural(inputs.records, "record", "records");
    if (inputs.filteredOut > 0) out += ", " + std::to_string(inputs.filteredOut) + " left out by the selection";
    if (inputs.notRecords > 0) out += ", " + plural(inputs.notRecords, "line that is not a record", "lines that are not records");
    out += "\n\n";

    // The steps' table: the step's name left, the figures right-aligned under two-line heads.
    std::vector<std::vector<std::string>> rows = {
        {"step", "runs", "units", "first-pass", "final", "killed", "machine ms", "", "operator ms", ""},
        {"", "", "", "yield", "yield", "", "median", "p95", "median", "p95"}};
    // The two head rows take rows 0 and 1, so step i is row i + 2, the offset used below.
    for (const StepFigures& s : steps)
        rows.push_back({s.name, std::to_string(s.runs), std::to_string(s.units), fraction(s.firstPassed, s.judged),
                        fraction(s.finalPassed, s.judged), std::to_string(s.killed), Milliseconds(s.machineMs.median),
                        Milliseconds(s.machineMs.p95), Milliseconds(s.operatorMs.median), Milliseconds(s.operatorMs.p95)});
    // Each column is as wide as its widest cell; column 0 is capped at kWidestStepColumn.
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], c == 0 ? std::min(row[c].size(), kWidestStepColumn) : row[c].size());
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string name = rows[r][0];
        // Only a name past the cap can be wider than column 0. It prints alone, and its figures
        // follow under a blank name.
        if (name.size() > widths[0]) {  // a long name on a line of its own
            out += name + "\n";
            name.clear();
        }
        std::string line = name + std::string(widths[0] - name.size(), ' ');
        // Figures are right-aligned with two spaces between columns.
        for (size_t c = 1; c < rows[r].size(); ++c) line += "  " + std::string(widths[c] - rows[r][c].size(), ' ') + rows[r][c];
        out += line + "\n";
        // The head rows have no reasons under them.
        if (r < 2) continue;
        const StepFigures& s = steps[r - 2];
        // Up to three reasons, indented past the name column. The first is prefixed "failures:",
        // and counts take 5 characters.
        for (size_t i = 0; i < s.topReasons.size(); ++i)
            out += std::string(widths[0], ' ') + (i == 0 ? "  failures: " : "            ") +
                   format("%5d  ", s.topReasons[i].second) + s.topReasons[i].first + "\n";
    }

    bool anyFailed = false;
    out += "\n";
    // Only units with a failed run reach this callback, so the title prints before the first one.
    // The closing line prints only when none came.
    figures.forEachUnitWithFailures([&](const UnitFigures& unit) {
        if (!anyFailed) out += "units that failed a step:\n";
        anyFailed = true;
        out += unit.name.empty() ? "(no unit)" : unit.name;
        out += "\n";
        for (const UnitFigures::FailedStep& step : unit.failedSteps) {
            out += "  " + step.step + ": failed " + std::to_string(step.figures.failedRuns) + " of " +
                   plural(step.figures.runs, "run", "runs") + ", " + OutcomeName(OutcomeOf(step.figures)) + "\n";
            for (const std::string& reason : step.reasons) out += "    " + reason + "\n";
        }
    });
    if (!anyFailed) out += "no unit failed a step\n";
    return out;
}
