// The JSON report: the text report's figures as one document for other tools.
#include <cmath>

#include <nlohmann/json.hpp>

#include "record/record_time.h"
#include "report_output.h"

namespace {

using Json = nlohmann::ordered_json;

// Keeps three decimals, that is whole microseconds: 12.34567 ms becomes 12.346.
double rounded(double ms) {
    return std::round(ms * 1000) / 1000;
}

Json yield(int passed, int judged) {
    // The share is a fraction from 0 to 1, not a percent. It is null rather than 0 when no unit
    // was judged.
    return Json{{"passed", passed}, {"of", judged}, {"yield", judged > 0 ? Json(static_cast<double>(passed) / judged) : Json()}};
}

Json quantiles(const Quantiles& q) {
    return Json{{"median", rounded(q.median)}, {"p95", rounded(q.p95)}};
}

}  // namespace

std::string JsonReport(const ShiftFigures& figures, const ReportInputs& inputs) {
    // ordered_json keeps keys in insertion order, so the output lists them as they are set here.
    Json report;
    report["inputs"] = Json{{"files", inputs.files}, {"records", inputs.records}, {"left_out", inputs.filteredOut},
                            {"not_records", inputs.notRecords}};
    report["runs"] = figures.runCount();
    report["from"] = Rfc3339Utc(figures.from());
    report["to"] = Rfc3339Utc(figures.to());
    report["units_tested"] = figures.unitCount();
    report["steps"] = Json::array();
    for (const StepFigures& s : figures.steps()) {
        Json reasons = Json::array();
        for (const auto& [reason, count] : s.topReasons) reasons.push_back(Json{{"reason", reason}, {"count", count}});
        report["steps"].push_back(Json{{"step", s.name},
                                       {"runs", s.runs},
                                       {"units", s.units},
                                       {"first_pass", yield(s.firstPassed, s.judged)},
                                       {"final", yield(s.finalPassed, s.judged)},
                                       {"killed", s.killed},
                                       {"failure_reasons", reasons},
                                       {"machine_ms", quantiles(s.machineMs)},
                                       {"operator_ms", quantiles(s.operatorMs)}});
    }
    // The units one by one into the text: a line of stations has many.
    std::string text = report.dump(2, ' ', false, Json::error_handler_t::replace);
    text.pop_back();  // the closing brace
    while (text.back() == '\n' || text.back() == ' ') text.pop_back();
    text += ",\n  \"units_with_failures\": [";
    bool first = true;
    figures.forEachUnitWithFailures([&](const UnitFigures& unit) {
        Json steps = Json::array();
        for (const UnitFigures::FailedStep& step : unit.failedSteps)
            steps.push_back(Json{{"step", step.step},
                                 {"runs", step.figures.runs},
                                 {"failed_runs", step.figures.failedRuns},
                                 {"outcome", OutcomeName(OutcomeOf(step.figures))},
                                 {"reasons", step.reasons}});
        text += first ? "\n    " : ",\n    ";
        first = false;
        text += Json{{"unit", unit.name}, {"failed_steps", steps}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    });
    // With no unit, the list closes on its own line as "[]"; otherwise the bracket gets a line of
    // its own, indented by two.
    return text + (first ? "]\n}\n" : "\n  ]\n}\n");
}
