/*
 * Turns one JSON line of a step record into a StepRun, or says why it cannot. ReadStepRun parses
 * the line in place into two static buffers reused on every call, checks that it is an object with
 * time, program and verdict, applies the RunFilter, and only for kept lines derives the step name,
 * failure reason and the split of ms into operator and machine time. ParseTimestamp handles RFC
 * 3339 times: local ones through mktime, ones with an offset through civil-day arithmetic.
 * OneLineText escapes control bytes in every name that is shown.
 */
#include "step_run.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

namespace {

// Every value of a line lives in these buffers and nothing is kept between lines, so a line
// costs no allocation unless it is larger than they are. Numbers stay text: only two are used.
using Allocator = rapidjson::MemoryPoolAllocator<>;
using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, Allocator, Allocator>;
using Value = rapidjson::GenericValue<rapidjson::UTF8<>, Allocator>;
// In-situ parsing writes decoded strings back into the caller's line, which is why that line must
// be writable and NUL-terminated. Keeping numbers as text lets valueText compare a number with a
// --where VALUE exactly as written, so 1.50 stays "1.50".
constexpr unsigned kParseFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;

// Null both for a value that is not an object and for a missing member, so lookups on missing or
// wrongly typed parts of a record end quietly in null.
const Value* member(const Value& object, const char* name) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// A null or non-string value gives an empty view, so callers cannot tell it from an empty string.
std::string_view text(const Value* value) {
    return value != nullptr && value->IsString() ? std::string_view(value->GetString(), value->GetStringLength())
                                                 : std::string_view();
}

// A value as --where compares it: a string's text, a number as written, true, false, null.
std::string valueText(const Value* value) {
    if (value == nullptr) return {};
    if (value->IsString()) return std::string(text(value));
    if (value->IsTrue()) return "true";
    if (value->IsFalse()) return "false";
    if (value->IsNull()) return "null";
    return "\x01";  // an object or a list matches no value
}

// strtod reads the longest numeric prefix: "12.5x" gives 12.5. Text with no leading number, or one
// that yields inf or NaN, gives `otherwise`.
double number(const Value* value, double otherwise) {
    // Numbers are parsed as strings (kParseNumbersAsStringsFlag).
    if (value == nullptr || !value->IsString()) return otherwise;
    char* end = nullptr;
    double n = std::strtod(value->GetString(), &end);
    return end != value->GetString() && std::isfinite(n) ? n : otherwise;
}

// Unlike number(), the whole text must be numeric: "-3" passes, "-3x" does not.
bool isNumber(const Value* value) {
    if (value == nullptr || !value->IsString()) return false;
    char* end = nullptr;
    std::strtod(value->GetString(), &end);
    return end != value->GetString() && *end == '\0';
}

// The step as a sequencer names it, else the program and its arguments, each argument with
// blanks (or none) in quotes.
std::string stepName(const Value& record, const Value* fields) {
    const Value* step = fields != nullptr ? member(*fields, "step") : nullptr;
    if (step != nullptr && step->IsString()) return std::string(text(step));
    std::string name(text(member(record, "program")));
    const Value* args = member(record, "args");
    if (args != nullptr && args->IsArray()) {
        for (const Value& arg : args->GetArray()) {
            std::string_view a = text(&arg);
            // A non-string argument reads as empty and is quoted too. With args ["-p", "a b", ""]
            // the name is prog -p "a b" "". An argument say "hi" becomes "say \"hi\"".
            bool quote = a.empty() || a.find_first_of(" \t\"") != std::string_view::npos;
            name += ' ';
            if (quote) name += '"';
            for (char c : a) {
                if (quote && c == '"') name += '\\';
                name += c;
            }
            if (quote) name += '"';
        }
    }
    return name;
}

// The operator's time of a record without operator_ms: its popups' time on screen.
double popupMs(const Value* events, double ms) {
    double total = 0;
    if (events == nullptr || !events->IsArray()) return 0;
    for (const Value& e : events->GetArray()) {
        if (text(member(e, "kind")) != "popup") continue;
        const Value* took = member(e, "took_ms");
        // A popup without took_ms was still on screen when the run ended, so it counts from at_ms
        // to the run's ms: with ms 5000 and at_ms 3200 it adds 1800. A missing at_ms falls back to
        // ms and adds 0.
        total += took != nullptr ? number(took, 0) : ms - number(member(e, "at_ms"), ms);  // killed while shown
    }
    return total;
}

// Why a run did not pass: how it was ended, else the last error of a send or read, else the
// operator's No, else the last reply read, else the open's failure or the usage error.
std::string failureReason(const Value& record, std::string_view killed) {
    if (!killed.empty()) return "killed (" + std::string(killed) + ")";
    const Value* events = member(record, "events");
    const Value* lastError = nullptr;
    const Value* lastRead = nullptr;
    bool operatorNo = false;
    if (events != nullptr && events->IsArray()) {
        for (const Value& e : events->GetArray()) {
            // Any event carrying an error member counts, whatever its kind; a later one replaces
            // an earlier one.
            if (member(e, "error") != nullptr) lastError = &e;
            std::string_view kind = text(member(e, "kind"));
            if (kind == "read") lastRead = &e;
            if (kind == "popup" && text(member(e, "answer")) == "0") operatorNo = true;
        }
    }
    if (lastError != nullptr) return OneLineText(text(member(*lastError, "error")));
    if (operatorNo) return "the operator answered No";
    if (lastRead != nullptr) return "reply \"" + OneLineText(text(member(*lastRead, "text"))) + "\"";
    const Value* open = member(record, "open");
    // Only a fully numeric, negative open counts, and it is quoted as the record wrote it.
    if (isNumber(open) && number(open, 0) < 0) return "open failed (" + std::string(text(open)) + ")";
    const Value* link = member(record, "link");
    if (link == nullptr || link->IsNull()) return "usage error";
    return "no reason recorded";
}

int64_t daysFromCivil(int y, unsigned m, unsigned d) {
    using namespace std::chrono;
    // month is already checked to be 1 to 12, so a day past the month's end carries forward: the
    // 30th of February of a non-leap year counts as the 2nd of March.
    return sys_days(year_month_day(year(y), month(m), day(d))).time_since_epoch().count();
}

// Exactly `count` digits from `at`. The result is false when the text is too short or holds a
// non-digit, and `value` may then be partly written.
bool digits(std::string_view s, size_t at, size_t count, int& value) {
    if (at + count > s.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

bool parseDate(std::string_view s, int& y, int& m, int& d) {
    // The day is checked only against 31, not against the month's length.
    return s.size() >= 10 && digits(s, 0, 4, y) && s[4] == '-' && digits(s, 5, 2, m) && s[7] == '-' &&
           digits(s, 8, 2, d) && m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

int64_t localMs(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // -1 lets mktime decide whether daylight saving applies. It also normalises out-of-range
    // fields, which ParseTimeOption relies on.
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t)) * 1000;
}

}  // namespace

LineKind ReadStepRun(char* line, size_t length, const RunFilter& filter, StepRun& run, std::string& why) {
    size_t start = 0;
    while (start < length && (line[start] == ' ' || line[start] == '\t' || line[start] == '\r')) ++start;
    if (start == length) return LineKind::kBlank;
    // The pools start in these buffers and take heap chunks only for a larger line. Because they
    // are static, the values of one line are gone at the next call.
    static char valueBuffer[1 << 16];
    static char parseBuffer[1 << 12];
    Allocator values(valueBuffer, sizeof valueBuffer);
    Allocator parse(parseBuffer, sizeof parseBuffer);
    Document record(&values, 1024, &parse);
    record.ParseInsitu<kParseFlags>(line);
    if (record.HasParseError()) {
        // The offset is zero-based, hence the +1 in the message.
        why = "not JSON (at byte " + std::to_string(record.GetErrorOffset() + 1) + ": " +
              rapidjson::GetParseError_En(record.GetParseError()) + ")";
        return LineKind::kNotARecord;
    }
    const Value* time = member(record, "time");
    const Value* program = member(record, "program");
    const Value* verdict = member(record, "verdict");
    if (!record.IsObject() || time == nullptr || program == nullptr || verdict == nullptr || !program->IsString()) {
        why = "not a step record (it needs time, program and verdict)";
        return LineKind::kNotARecord;
    }
    // A numeric time is kept as text by the parse flags, so it reaches ParseTimestamp and is
    // refused as not RFC 3339.
    if (!ParseTimestamp(text(time), run.timeMs)) {
        why = "not a step record (time is not RFC 3339)";
        return LineKind::kNotARecord;
    }
    std::string_view verdictText = text(verdict);
    // Matching is case-sensitive: "Pass" is not a record.
    if (verdictText == "pass") run.verdict = RunVerdict::kPass;
    else if (verdictText == "fail") run.verdict = RunVerdict::kFail;
    else if (verdictText == "error") run.verdict = RunVerdict::kError;
    else if (verdictText == "output") run.verdict = RunVerdict::kOutput;
    else {
        why = "not a step record (verdict is not pass, fail, error or output)";
        return LineKind::kNotARecord;
    }

    const Value* fields = member(record, "fields");
    if (fields != nullptr && !fields->IsObject()) fields = nullptr;
    const Value* unit = member(record, "unit");
    // A top-level unit wins even when it is not a string: the run then has an empty unit and
    // fields.unit is not consulted.
    if (unit == nullptr && fields != nullptr) unit = member(*fields, "unit");
    run.unit = unit != nullptr && unit->IsString() ? std::string(text(unit)) : std::string();

    // The filter runs before the step name and reason are built, so dropped lines cost no more
    // work. since is included, until excluded.
    if (run.timeMs < filter.since || run.timeMs >= filter.until) return LineKind::kFilteredOut;
    for (const auto& [name, wanted] : filter.where) {
        std::string value;
        // unit is compared before OneLineText. program and verdict come from the top level and any
        // other name from fields. A missing field compares as empty, so FIELD= selects records
        // that lack it.
        if (name == "unit") value = run.unit;
        else if (name == "program" || name == "verdict") value = valueText(member(record, name.c_str()));
        else value = fields != nullptr ? valueText(member(*fields, name.c_str())) : std::string();
        if (value != wanted) return LineKind::kFilteredOut;
    }

    // Names as they read on one line: a control byte in an argument cannot steer a terminal.
    run.step = OneLineText(stepName(record, fields));
    run.unit = OneLineText(run.unit);
    run.killed = std::string(text(member(record, "killed")));
    run.reason = run.verdict == RunVerdict::kFail || run.verdict == RunVerdict::kError
                     ? failureReason(record, run.killed)
                     : std::string();
    double ms = number(member(record, "ms"), 0);
    const Value* operatorMs = member(record, "operator_ms");
    // A present operator_ms wins even when it is not a number (then 0); only an absent one falls
    // back to the popups.
    run.operatorMs = operatorMs != nullptr ? number(operatorMs, 0) : popupMs(member(record, "events"), ms);
    if (!(run.operatorMs > 0)) run.operatorMs = 0;  // a damaged record's times count as none (NaN included)
    if (!(ms > 0)) ms = 0;
    // With ms 5000 and operator time 1800, machine time is 3200; with operator time 6000 it is 0.
    run.machineMs = ms > run.operatorMs ? ms - run.operatorMs : 0;
    return LineKind::kRun;
}

bool ParseTimestamp(std::string_view s, int64_t& ms) {
    int y, mo, d, h, mi, sec;
    // The separator may be T, t or a space, and seconds may be 60.
    if (!parseDate(s, y, mo, d) || s.size() < 19 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
        !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec) ||
        h > 23 || mi > 59 || sec > 60)
        return false;
    size_t at = 19;
    int64_t fraction = 0;
    if (at < s.size() && s[at] == '.') {
        int scale = 100;
        size_t first = ++at;
        // The scale goes 100, 10, 1, then 0, so only three digits count: ".3367" gives 300+30+6+0
        // = 336 ms.
        for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, scale /= 10) fraction += (s[at] - '0') * scale;
        // A dot with no digits after it is refused.
        if (at == first) return false;
    }
    if (at == s.size()) {
        // Without an offset, the time is local.
        ms = localMs(y, mo, d, h, mi, sec) + fraction;
        return true;
    }
    int offset = 0;
    if (s[at] == 'Z' || s[at] == 'z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        int oh, om;
        // The offset must be exactly ±HH:MM.
        if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om)) return false;
        // "-05:30" gives -330 minutes. Subtracting it below turns 12:00-05:30 into 17:30 UTC.
        offset = (oh * 60 + om) * (s[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return false;
    }
    // Any text after the zone is refused.
    if (at != s.size()) return false;
    int64_t seconds = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 +
                      sec - offset * 60;
    ms = seconds * 1000 + fraction;
    return true;
}

bool ParseTimeOption(std::string_view text, bool until, int64_t& ms) {
    int y, m, d;
    // Only a bare date of exactly 10 characters; anything longer must be a full timestamp. For
    // --until, the next day's start makes the whole day included under the exclusive bound.
    if (text.size() == 10 && parseDate(text, y, m, d)) {
        ms = localMs(y, m, d + (until ? 1 : 0), 0, 0, 0);  // mktime carries the 32nd into the next month
        return true;
    }
    return ParseTimestamp(text, ms);
}

// \r, \n and \t get names and other bytes below 0x20, and 0x7F, become \xHH. Bytes from 0x80 up
// pass unchanged, so UTF-8 text survives.
std::string OneLineText(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
