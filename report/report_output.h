// The report's three forms: text for the terminal, JSON for other tools, and one HTML page.
#pragma once

#include <string>

#include "shift_figures.h"

// What was read, for the report's head.
struct ReportInputs {
    int files = 0;
    long long records = 0;      // step records counted in the figures
    long long filteredOut = 0;  // records that --since, --until or --where left out
    long long notRecords = 0;   // lines that are not step records
};

std::string TextReport(const ShiftFigures& figures, const ReportInputs& inputs);
std::string JsonReport(const ShiftFigures& figures, const ReportInputs& inputs);
std::string HtmlReport(const ShiftFigures& figures, const ReportInputs& inputs);

// A share as the reports print it: "80.0 %", or "-" when nothing was judged.
std::string Percent(int part, int whole);
// Milliseconds with one decimal.
std::string Milliseconds(double ms);
