// One step record read as the report needs it: which step, which unit, when, how it ended,
// why it failed and whose time it took.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class RunVerdict { kPass, kFail, kError, kOutput };

struct StepRun {
    int64_t timeMs = 0;     // the run's start, milliseconds since 1970 UTC
    std::string step;       // fields.step, else the program and its arguments (OneLineText)
    std::string unit;       // the record's unit, else fields.unit (OneLineText); empty when neither
    RunVerdict verdict = RunVerdict::kError;
    std::string killed;     // the signal or console event that ended it, when one did
    std::string reason;     // why a run that did not pass failed; empty for a pass
    double machineMs = 0;   // ms minus the operator's time
    double operatorMs = 0;  // the time a popup was on screen
};

// What selects the records: --since, --until (milliseconds since 1970 UTC, bounds included
// for since, excluded for until) and --where FIELD=VALUE, all of which must hold.
struct RunFilter {
    int64_t since = INT64_MIN;
    int64_t until = INT64_MAX;
    std::vector<std::pair<std::string, std::string>> where;
};

enum class LineKind { kRun, kFilteredOut, kBlank, kNotARecord };

// Reads one line (changed in place: `line` must be `length` bytes followed by a NUL). For
// kNotARecord, `why` says what is wrong with it.
LineKind ReadStepRun(char* line, size_t length, const RunFilter& filter, StepRun& run, std::string& why);

// RFC 3339 ("2026-12-12T12:41:21.336Z", "2026-12-12 13:41:21+01:00") in milliseconds since
// 1970 UTC. A time without an offset is local time. False when `text` is not one.
bool ParseTimestamp(std::string_view text, int64_t& ms);

// A --since or --until value: RFC 3339, or a date (YYYY-MM-DD, the local day: its start for
// --since, the next day's start for --until so that the day is included).
bool ParseTimeOption(std::string_view text, bool until, int64_t& ms);

// A text as it reads on one line: control bytes as \r, \n, \t or \xHH.
std::string OneLineText(std::string_view text);
