// The shift report on any bytes: each line read as a record (with a selection), gathered,
// and written in all three forms. A record's reason and names must come through whole.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "report_output.h"
#include "shift_figures.h"
#include "step_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    RunFilter filter;
    if (!input.empty() && input[0] == 'W') filter.where.emplace_back("station", "A");  // some inputs select
    ShiftFigures figures;
    ReportInputs inputs;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        std::string line = input.substr(start, end - start);  // with its NUL, changed in place
        StepRun run;
        std::string why;
        LineKind kind = ReadStepRun(line.data(), line.size(), filter, run, why);
        if (kind == LineKind::kRun) {
            if (run.machineMs < 0 || run.operatorMs < 0) std::abort();
            figures.add(run);
            ++inputs.records;
        } else if (kind == LineKind::kNotARecord && why.empty()) {
            std::abort();  // a line left out is always said why
        }
        start = end + 1;
    }
    if (inputs.records == 0) return 0;
    int64_t from = 0;
    std::string text = TextReport(figures, inputs) + JsonReport(figures, inputs) + HtmlReport(figures, inputs);
    ParseTimeOption(input.substr(0, 32), true, from);
    return text.empty() ? 1 : 0;
}
