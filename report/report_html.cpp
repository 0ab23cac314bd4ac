// The HTML report: one page that opens offline, with nothing to fetch and no script. Its
// charts are SVG drawn here: bars of yield, machine time and operator time per step, and a unit x step matrix
// coloured by how each unit ended each step, with the reason in every failed cell.
#include <algorithm>

#include "record/record_time.h"
#include "report_output.h"

namespace {

// Only the first kMatrixUnits units, in unitNames order, get matrix rows; matrix() adds a line
// with the count of the rest.
constexpr size_t kMatrixUnits = 2000;  // more rows than anyone reads; the rest are counted
// Pixel layout: step labels end at kLabelWidth, bars span kBarWidth after that, and each step
// takes kRowHeight.
constexpr int kLabelWidth = 220, kBarWidth = 460, kRowHeight = 26;
// chartStart makes every chart 220 + 460 + 260 = 940 px wide.
constexpr int kLabelRoom = 260;  // right of the bars, for their labels
// The matrix cells' colours (kStyle), in the order of StepOutcome.
constexpr const char* kOutcomeClasses[] = {"pass", "retry", "fail", "killed", "output"};

// Escapes the four characters that matter in text and double-quoted attributes. An apostrophe
// stays as it is, so the output belongs only inside double quotes.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// At most `most` bytes and an ellipsis, cut between characters: a name in any script stays
// valid UTF-8.
std::string shortened(const std::string& text, size_t most) {
    // Example with most 32 and a 40-byte name: cut starts at 31 and steps back over continuation
    // bytes (10xxxxxx) to a character's start. The result keeps at most 31 bytes, then the
    // ellipsis. Callers pass 24 or 32.
    if (text.size() <= most) return text;
    size_t cut = most - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "\u2026";
}

// One horizontal bar from 0 to `value` of `scale`, with its label after it (and after `mark`,
// a tick drawn beside the bar).
std::string bar(int y, double value, double scale, const char* cssClass, const std::string& label, double mark = 0) {
    // Maps a value to 0..kBarWidth px, clamped at the scale; a scale of 0 draws nothing. Example:
    // 40 on a scale of 100 gives 460 * 0.4 = 184 px.
    auto length = [&](double v) { return scale > 0 ? static_cast<int>(kBarWidth * std::min(v / scale, 1.0)) : 0; };
    int width = length(value);
    return "<rect class=\"" + std::string(cssClass) + "\" x=\"" + std::to_string(kLabelWidth) + "\" y=\"" +
           std::to_string(y) + "\" width=\"" + std::to_string(width) + "\" height=\"10\"/><text x=\"" +
           std::to_string(kLabelWidth + std::max(width, length(mark)) + 5) + "\" y=\"" + std::to_string(y + 9) + "\">" + escaped(label) +
           "</text>";
}

// One row per step plus 30 px below for a legend or note; 5 steps give 160 px. The title goes in
// unescaped, and callers pass literals.
std::string chartStart(size_t rows, const char* title) {
    int height = static_cast<int>(rows) * kRowHeight + 30;
    return "<svg role=\"img\" aria-label=\"" + std::string(title) + "\" width=\"" +
           std::to_string(kLabelWidth + kBarWidth + kLabelRoom) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
           std::to_string(kLabelWidth + kBarWidth + kLabelRoom) + " " + std::to_string(height) + "\">";
}

// Right-aligned, ending 6 px before the bars. The full name sits in <title> as a tooltip, while
// the drawn text is cut to 32 bytes.
std::string stepLabel(int y, const std::string& name) {
    return "<text class=\"step\" x=\"" + std::to_string(kLabelWidth - 6) + "\" y=\"" + std::to_string(y + 13) +
           "\" text-anchor=\"end\"><title>" + escaped(name) + "</title>" + escaped(shortened(name, 32)) + "</text>";
}

// Entries start under the bars, 170 px apart; their labels go in unescaped.
std::string legend(int y, std::initializer_list<std::pair<const char*, const char*>> items) {
    std::string out;
    int x = kLabelWidth;
    for (const auto& [cssClass, label] : items) {
        out += "<rect class=\"" + std::string(cssClass) + "\" x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
               "\" width=\"10\" height=\"10\"/><text x=\"" + std::to_string(x + 14) + "\" y=\"" + std::to_string(y + 9) +
               "\">" + label + "</text>";
        x += 170;
    }
    return out;
}

// Two bars per step on a fixed scale of 100: first-pass yield at y + 1 and final yield at y + 12
// within the 26 px row. A step with no judged units draws empty bars labelled "-".
std::string yieldChart(const std::vector<StepFigures>& steps) {
    std::string out = chartStart(steps.size(), "Yield per step");
    int y = 0;
    for (const StepFigures& s : steps) {
        out += stepLabel(y, s.name);
        double first = s.judged > 0 ? 100.0 * s.firstPassed / s.judged : 0;
        double final = s.judged > 0 ? 100.0 * s.finalPassed / s.judged : 0;
        out += bar(y + 1, first, 100, "first", Percent(s.firstPassed, s.judged));
        out += bar(y + 12, final, 100, "final", Percent(s.finalPassed, s.judged));
        y += kRowHeight;
    }
    // The legend sits just below the last row, in the 30 px chartStart adds.
    return out + legend(y + 8, {{"first", "first-pass yield"}, {"final", "final yield"}}) + "</svg>";
}

// One bar per step: the median, with a tick at the 95th percentile, on a scale of its own
// (the operator's seconds would flatten the machine's milliseconds).
std::string timeChart(const std::vector<StepFigures>& steps, Quantiles StepFigures::*times, const char* cssClass,
                      const char* title) {
    // The scale is the largest p95 of all steps, so the slowest step's tick spans the full bar
    // width.
    double scale = 0;
    for (const StepFigures& s : steps) scale = std::max(scale, (s.*times).p95);
    std::string out = chartStart(steps.size(), title);
    int y = 0;
    for (const StepFigures& s : steps) {
        const Quantiles& q = s.*times;
        out += stepLabel(y, s.name);
        out += bar(y + 5, q.median, scale, cssClass,
                   "median " + Milliseconds(q.median) + " ms, p95 " + Milliseconds(q.p95) + " ms", q.p95);
        // The tick's x is computed like bar's length but without the clamp, since no p95 exceeds
        // the scale.
        int x = kLabelWidth + (scale > 0 ? static_cast<int>(kBarWidth * q.p95 / scale) : 0);
        out += "<line class=\"p95\" x1=\"" + std::to_string(x) + "\" x2=\"" + std::to_string(x) + "\" y1=\"" +
               std::to_string(y + 2) + "\" y2=\"" + std::to_string(y + 18) + "\"/>";
        y += kRowHeight;
    }
    return out + "<text x=\"" + std::to_string(kLabelWidth) + "\" y=\"" + std::to_string(y + 17) +
           "\">bar: median; | 95th percentile</text></svg>";
}

// One row per step in the order given. Each yield cell shows passed/judged and the share, and the
// last cell lists topReasons with their counts.
std::string stepTable(const std::vector<StepFigures>& steps) {
    std::string out =
        "<table class=\"figures\"><thead><tr><th>step</th><th>runs</th><th>units</th><th>first-pass yield</th>"
        "<th>final yield</th><th>killed</th><th>machine ms<br>median</th><th>machine ms<br>p95</th>"
        "<th>operator ms<br>median</th><th>operator ms<br>p95</th><th>most common failures</th></tr></thead><tbody>";
    for (const StepFigures& s : steps) {
        std::string reasons;
        for (const auto& [reason, count] : s.topReasons)
            reasons += "<div>" + std::to_string(count) + " \u00d7 " + escaped(reason) + "</div>";
        // Step names and reasons are escaped; every other cell is a number from to_string, Percent
        // or Milliseconds.
        out += "<tr><th>" + escaped(s.name) + "</th><td>" + std::to_string(s.runs) + "</td><td>" +
               std::to_string(s.units) + "</td><td>" + std::to_string(s.firstPassed) + "/" +
               std::to_string(s.judged) + " (" + Percent(s.firstPassed, s.judged) + ")</td><td>" +
               std::to_string(s.finalPassed) + "/" + std::to_string(s.judged) + " (" +
               Percent(s.finalPassed, s.judged) + ")</td><td>" + std::to_string(s.killed) + "</td><td>" +
               Milliseconds(s.machineMs.median) + "</td><td>" + Milliseconds(s.machineMs.p95) + "</td><td>" +
               Milliseconds(s.operatorMs.median) + "</td><td>" + Milliseconds(s.operatorMs.p95) + "</td><td class=\"reasons\">" +
               reasons + "</td></tr>";
    }
    return out + "</tbody></table>";
}

// Rows follow unitNames, in first-run order, and columns follow steps. Each cell is looked up by
// unit and step name.
std::string matrix(const ShiftFigures& figures, const std::vector<StepFigures>& steps) {
    std::vector<std::string> units = figures.unitNames();
    std::string out = "<table class=\"matrix\"><thead><tr><th>unit</th>";
    for (const StepFigures& s : steps) out += "<th title=\"" + escaped(s.name) + "\">" + escaped(shortened(s.name, 24)) + "</th>";
    out += "</tr></thead><tbody>";
    for (size_t u = 0; u < units.size() && u < kMatrixUnits; ++u) {
        // An empty unit name gets a placeholder label, but the cell lookups still use the empty
        // name.
        out += "<tr><th>" + escaped(units[u].empty() ? "(no unit)" : units[u]) + "</th>";
        for (const StepFigures& s : steps) {
            const UnitStep* cell = figures.unitStep(units[u], s.name);
            // A unit that never ran the step gets an empty cell in the "none" colour.
            if (cell == nullptr) {
                out += "<td class=\"none\"></td>";
                continue;
            }
            StepOutcome outcome = OutcomeOf(*cell);
            // kOutcomeClasses is indexed by the StepOutcome value, so it must list outcomes in the
            // enum's order, as OutcomeName does.
            out += "<td class=\"" + std::string(kOutcomeClasses[static_cast<int>(outcome)]) + "\"><b>" +
                   OutcomeName(outcome) + "</b>";
            if (cell->runs > 1) out += " (" + std::to_string(cell->runs) + " runs)";
            // lastReason is negative while no run failed; otherwise it is the reason of the latest
            // failed run by time.
            if (cell->lastReason >= 0) out += "<div class=\"why\">" + escaped(figures.reason(cell->lastReason)) + "</div>";
            out += "</td>";
        }
        out += "</tr>";
    }
    out += "</tbody></table>";
    // Counts the units left out of the matrix rows.
    if (units.size() > kMatrixUnits)
        out += "<p>" + std::to_string(units.size() - kMatrixUnits) + " more units are not shown; the text and JSON reports name every unit that failed a step.</p>";
    return out;
}

// The class names here are those the charts and matrix use: first/final, machine/operator, p95,
// each of kOutcomeClasses and "none".
const char* const kStyle = R"(
body { font: 14px/1.4 "Noto Sans", "DejaVu Sans", Arial, sans-serif; margin: 24px; color: #222; }
h1 { font-size: 22px; margin: 0 0 4px; } h2 { font-size: 17px; margin: 28px 0 8px; }
.head { color: #555; }
svg text { font-size: 11px; fill: #222; } svg text.step { font-weight: bold; }
rect.first { fill: #7aa6d8; } rect.final { fill: #2f6db5; }
rect.machine { fill: #5b8c5a; } rect.operator { fill: #d59b2d; }
line.p95 { stroke: #222; stroke-width: 2; }
table { border-collapse: collapse; } th, td { border: 1px solid #ccc; padding: 3px 6px; vertical-align: top; }
table.figures td { text-align: right; white-space: nowrap; } table.figures td.reasons { text-align: left; }
table.matrix td { min-width: 90px; font-size: 12px; }
td.pass { background: #cdeccd; } td.retry { background: #fbe7a8; } td.fail { background: #f4b4b4; }
td.killed { background: #d8c3ea; } td.output { background: #e4e4e4; } td.none { background: #fafafa; }
.why { font-size: 11px; color: #333; }
)";

}  // namespace

// Builds the page as one string from a single steps() call, so the charts, the table and the
// matrix list the steps in the same order. The style is inlined, and nothing is fetched.
std::string HtmlReport(const ShiftFigures& figures, const ReportInputs& inputs) {
    std::vector<StepFigures> steps = figures.steps();
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Shift report</title><style>";
    out += kStyle;
    out += "</style></head><body><h1>Shift report</h1><p class=\"head\">" + std::to_string(figures.runCount()) +
           " runs of " + std::to_string(steps.size()) + " steps on " + std::to_string(figures.unitCount()) +
           " units, " + Rfc3339Utc(figures.from()) + " to " + Rfc3339Utc(figures.to()) + "; " +
           std::to_string(inputs.files) + (inputs.files == 1 ? " input, " : " inputs, ") +
           std::to_string(inputs.records) + " records";
    // The optional counts appear only when nonzero, as in the text report's head.
    if (inputs.filteredOut > 0) out += ", " + std::to_string(inputs.filteredOut) + " left out by the selection";
    if (inputs.notRecords > 0) out += ", " + std::to_string(inputs.notRecords) + " lines that are not records";
    out += "</p>";
    out += "<h2>Yield per step</h2>" + yieldChart(steps);
    out += "<h2>Machine time per step</h2>" +
           timeChart(steps, &StepFigures::machineMs, "machine", "Machine time per step");
    out += "<h2>Operator time per step</h2>" +
           timeChart(steps, &StepFigures::operatorMs, "operator", "Operator time per step");
    out += "<h2>Steps</h2>" + stepTable(steps);
    out += "<h2>Units \u00d7 steps</h2><p class=\"head\">How each unit ended each step: "
           "passed, passed on retry, failed, killed; a cell with a failed run shows the "
           "last failure's reason.</p>" +
           matrix(figures, steps);
    return out + "</body></html>\n";
}
