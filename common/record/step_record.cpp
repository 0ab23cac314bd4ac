#include "record/step_record.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <iterator>

#include <nlohmann/json.hpp>

#include "link_functions.h"
#include "os/environment.h"
#include "os/program_args.h"
#include "record/kill_watch.h"
#include "record/record_time.h"
#include "record/record_file.h"

namespace {

struct Record {
    bool active = false;
    bool written = false;
    std::string path;
    std::chrono::steady_clock::time_point start;
    std::string head;      // "time", "program", "args"
    std::string link = "null";
    std::string open = "null";
    std::string events;    // the event objects, comma separated
    std::string out;       // standard output as printed
    std::string outField;  // the same as the record's "stdout" field
    std::string showing;   // the popup on screen now, as an event without its answer
    double showingSince = 0;  // when that popup came on screen (ms)
    double operatorMs = 0;    // the answered popups' time on screen
    std::string fields;    // STEPTOOLS_RECORD_FIELDS as one line of JSON, or empty
    const char* verdict = "error";
};

// Every change to the record and its writing hold kills back (KillsHeldBack): a step
// killed at any moment writes a whole, consistent record, once.
Record record;
std::string programName;

double millisecondsSinceStart() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - record.start).count();
}

// Writes `value` in decimal into `text` (at least 21 bytes) and returns its length. With
// `decimals` 3, `value` is thousandths, written as "%.3f" writes them. No stdio: the kill's
// record is written in a signal handler.
size_t formatInteger(long long value, char* text, int decimals = 0) {
    char digits[24];
    size_t n = 0;
    bool negative = value < 0;
    unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        if (decimals > 0 && n == static_cast<size_t>(decimals)) digits[n++] = '.';
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 || (decimals > 0 && n <= static_cast<size_t>(decimals)));
    size_t length = 0;
    if (negative) text[length++] = '-';
    while (n > 0) text[length++] = digits[--n];
    return length;
}

// Milliseconds with three decimals, as every time in the record is written.
size_t formatMilliseconds(double ms, char* text) {
    return formatInteger(std::llround(ms * 1000), text, 3);
}

std::string number(double ms) {
    char text[32];
    return std::string(text, formatMilliseconds(ms, text));
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
size_t utf8Sequence(std::string_view s) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    auto continuation = [&](size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
    unsigned char b = byte(0);
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return continuation(1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        if (!continuation(1) || !continuation(2)) return 0;
        if (b == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
        if (b == 0xED && byte(1) >= 0xA0) return 0;  // a surrogate
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
        if (b == 0xF0 && byte(1) < 0x90) return 0;   // overlong
        if (b == 0xF4 && byte(1) >= 0x90) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

// Under KillsHeldBack.
void appendEvent(const std::string& fields) {
    if (!record.events.empty()) record.events += ',';
    record.events += '{';
    record.events += fields;
    record.events += '}';
}

void addEvent(const std::string& fields) {
    KillsHeldBack hold;
    appendEvent(fields);
}

// Link bytes: exactly, as hex, and for reading as text (U+FFFD where they are not UTF-8).
std::string bytesFields(std::string_view bytes) {
    return "\"hex\":\"" + hex(bytes) + "\",\"text\":" + JsonString(bytes);
}

// An event that began at `startMs` and took `tookMs`.
std::string eventTimes(double startMs, double tookMs) {
    return "\"at_ms\":" + number(startMs) + ",\"took_ms\":" + number(tookMs);
}

// A send or a read that began at `startMs` and ends now.
void addLinkEvent(const char* kind, double startMs, std::string_view bytes, int result, const std::string& error) {
    if (!record.active) return;
    addEvent(eventTimes(startMs, millisecondsSinceStart() - startMs) + ",\"kind\":\"" + kind + "\"," + bytesFields(bytes) +
             ",\"result\":" + std::to_string(result) + (error.empty() ? "" : "," + TextField("error", error)));
}

void writeKilled(const char* name, long long status);

std::string popupFields(const char* title, const char* text) {
    return ",\"kind\":\"popup\"," + TextField("title", title != nullptr ? title : "") + "," +
           TextField("text", text != nullptr ? text : "");
}

// The station's own context (unit, step, station...) as given, re-written on one line. An
// invalid value costs a warning; the record is written without it.
std::string stationFields() {
    const char* text = std::getenv("STEPTOOLS_RECORD_FIELDS");
    if (text == nullptr || *text == '\0') return {};
    nlohmann::ordered_json fields = nlohmann::ordered_json::parse(text, nullptr, false);
    if (fields.is_discarded() || !fields.is_object()) {
        std::fprintf(stderr, "steptools: STEPTOOLS_RECORD_FIELDS is not a JSON object; the record is written without it\n");
        return {};
    }
    return fields.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void start(int argc, char** argv) {
    const char* path = std::getenv("STEPTOOLS_RECORD");
    if (path == nullptr || *path == '\0') return;
    KillsHeldBack hold;  // a kill meanwhile writes the record once it has its head
    record.active = true;
    record.path = path;
    WatchForKill(writeKilled);
    record.start = std::chrono::steady_clock::now();
    record.head = "\"time\":" + JsonString(Rfc3339Utc(MillisecondsSinceEpoch())) + "," + TextField("program", ProgramName(argc > 0 ? ArgumentText(argv[0]).c_str() : nullptr));
    std::string args, argsHex;
    bool allUtf8 = true;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            args += ',';
            argsHex += ',';
        }
        std::string text = ArgumentText(argv[i]);  // as the caller wrote it, in UTF-8 where it was
        args += JsonString(text);
        argsHex.append("\"").append(hex(text)).append("\"");
        allUtf8 = allUtf8 && IsUtf8(text);
    }
    record.head += ",\"args\":[" + args + "]";
    if (!allUtf8) record.head += ",\"args_hex\":[" + argsHex + "]";
    if (!StepUnit().empty()) record.head += "," + TextField("unit", StepUnit());
    record.fields = stationFields();
    record.outField = TextField("stdout", "");
}

// Appends the line in one write under an exclusive lock, so that programs that run at once
// on one station never interleave or lose a line. A record that cannot be written costs a
// warning and nothing else. Every piece is JSON already and the numbers are formatted by
// hand, so that a step killed at any moment can write it from a signal handler (`killed`
// set): no allocation, no stdio there.
void write(long long status, const char* killed = nullptr) {
    if (!record.active || record.written) return;
    record.written = true;
    char exitText[24];
    size_t exitLength = formatInteger(killed != nullptr ? status : (status & 0xFF), exitText);
    double ms = millisecondsSinceStart();
    char msText[32];
    size_t msLength = formatMilliseconds(ms, msText);
    char operatorText[32];
    size_t operatorLength =
        formatMilliseconds(record.operatorMs + (record.showing.empty() ? 0 : ms - record.showingSince), operatorText);
    bool bothEvents = !record.events.empty() && !record.showing.empty();
    std::string_view pieces[] = {
        "{", record.head, ",\"link\":", record.link, ",\"open\":", record.open, ",\"events\":[", record.events,
        bothEvents ? "," : "", record.showing, "],", record.outField, ",\"verdict\":\"", record.verdict,
        "\",\"exit\":", std::string_view(exitText, exitLength), killed != nullptr ? ",\"killed\":\"" : "",
        killed != nullptr ? killed : "", killed != nullptr ? "\"" : "", record.fields.empty() ? "" : ",\"fields\":",
        record.fields, ",\"operator_ms\":", std::string_view(operatorText, operatorLength), ",\"ms\":",
        std::string_view(msText, msLength), "}\n"};
    if (killed != nullptr) {
        AppendWhole(record.path, pieces, std::size(pieces), nullptr);
        return;
    }
    std::string failure;
    if (!AppendWhole(record.path, pieces, std::size(pieces), &failure))
        std::fprintf(stderr, "steptools: cannot write the step record to %s: %s\n", record.path.c_str(), failure.c_str());
}

// A step ended by a signal or a console event: the record of what happened so far. Runs in
// the signal handler on Linux, never while a change to the record is under way.
void writeKilled(const char* name, long long status) {
    write(status, name);
}

}  // namespace

std::string JsonString(std::string_view bytes) {
    std::string out = "\"";
    for (size_t i = 0; i < bytes.size();) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        size_t length = utf8Sequence(bytes.substr(i));
        char escape[8];
        if (length == 0) {
            out += "\\uFFFD";  // the replacement character; the field's "_hex" twin has the byte
            i += 1;
            continue;
        }
        if (b == '"') out += "\\\"";
        else if (b == '\\') out += "\\\\";
        else if (b == '\n') out += "\\n";
        else if (b == '\r') out += "\\r";
        else if (b == '\t') out += "\\t";
        else if (b < 0x20 || b == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", b);
            out += escape;
        } else {
            out.append(bytes.substr(i, length));
        }
        i += length;
    }
    out += '"';
    return out;
}

bool IsUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        size_t length = utf8Sequence(bytes.substr(i));
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string TextField(const char* name, std::string_view bytes) {
    std::string field = std::string("\"") + name + "\":" + JsonString(bytes);
    if (!IsUtf8(bytes)) field += std::string(",\"") + name + "_hex\":\"" + hex(bytes) + "\"";
    return field;
}

int RunRecorded(int argc, char** argv, int (*body)(int, char**)) {
    TakeArguments(argc, argv);
    programName = ProgramName(argc > 0 ? argv[0] : nullptr);
    start(argc, argv);
    int status = body(argc, argv);
    std::fflush(stdout);
    KillsHeldBack hold;
    write(status);
    return status;
}

void RecordExit(int status) {
    std::fflush(stdout);
    KillsHeldBack hold;
    write(status);
}

bool Recording() {
    return record.active;
}

double RecordClock() {
    return record.active ? millisecondsSinceStart() : 0;
}

void RecordSerialLink(const std::string& port, const std::string& device, long baud, const std::string& lines) {
    if (!record.active) return;
    std::string link = "{\"kind\":\"serial\"," + TextField("port", port) + "," + TextField("device", device) +
                       ",\"baud\":" + std::to_string(baud) + (lines.empty() ? "" : ",\"lines\":" + lines) + "}";
    KillsHeldBack hold;
    record.link = link;
}

void RecordNetworkSerialLink(const char* kind, const std::string& name, const std::string& host, int port, long baud,
                             const std::vector<std::string>& unconfirmed, const std::string& lines) {
    if (!record.active) return;
    std::string link = "{\"kind\":\"" + std::string(kind) + "\"," + TextField("name", name) + "," + TextField("host", host) +
                       ",\"port\":" + std::to_string(port) + ",\"baud\":" + (baud > 0 ? std::to_string(baud) : "null");
    if (!unconfirmed.empty()) {
        link += ",\"unconfirmed\":[";
        for (size_t i = 0; i < unconfirmed.size(); ++i) {
            if (i > 0) link += ',';
            link += JsonString(unconfirmed[i]);
        }
        link += "]";
    }
    if (!lines.empty()) link += ",\"lines\":" + lines;
    KillsHeldBack hold;
    record.link = link + "}";
}

void RecordTelnetLink(const std::string& host, int port) {
    if (!record.active) return;
    KillsHeldBack hold;
    record.link = "{\"kind\":\"telnet\"," + TextField("host", host) + ",\"port\":" + std::to_string(port) + "}";
}

void RecordOpen(int result) {
    if (!record.active) return;
    KillsHeldBack hold;
    record.open = std::to_string(result);
}

void RecordSend(double startMs, std::string_view bytes, int result, const std::string& error) {
    addLinkEvent("send", startMs, bytes, result, error);
}

void RecordRead(double startMs, std::string_view bytes, int result, const std::string& error) {
    addLinkEvent("read", startMs, bytes, result, error);
}

void RecordVerdict(Verdict verdict) {
    static const char* const names[] = {"pass", "fail", "error", "output"};
    KillsHeldBack hold;
    record.verdict = names[static_cast<int>(verdict)];
}

const std::string& StepUnit() {
    static const std::string unit = [] {
        std::string text = EnvironmentText("STEPTOOLS_UNIT");
        for (size_t i = 0; i < text.size(); ++i) {
            unsigned char b = static_cast<unsigned char>(text[i]);
            if (b < 0x20 || b == 0x7F) text[i] = ' ';
            // U+0080..U+009F, the C1 controls (a terminal may take U+009B for an escape)
            if (b == 0xC2 && i + 1 < text.size()) {
                unsigned char next = static_cast<unsigned char>(text[i + 1]);
                if (next >= 0x80 && next <= 0x9F) text.replace(i, 2, " ");
            }
        }
        return text;
    }();
    return unit;
}

void ReportLinkFailure(const std::string& link, const std::string& reason) {
    std::fprintf(stderr, "%s: %s: %s\n", programName.c_str(), link.c_str(), reason.c_str());
}

void ReportNotice(const char* title, const char* text) {
    std::string heading = title;
    heading.erase(heading.find_last_not_of(' ') + 1);  // the failure title ends in blanks
    std::string line = programName;
    if (!StepUnit().empty()) line += ": " + StepUnit();
    if (heading != "Message") line += ": " + heading;
    std::fprintf(stderr, "%s: %s\n", line.c_str(), text);
    if (record.active)
        addEvent("\"at_ms\":" + number(millisecondsSinceStart()) + ",\"kind\":\"notice\"," + TextField("title", title) +
                 "," + TextField("text", text));
}

void RecordPopupShown(double startMs, const char* title, const char* text) {
    if (!record.active) return;
    std::string shown = "{\"at_ms\":" + number(startMs) + popupFields(title, text) + ",\"answer\":null}";
    KillsHeldBack hold;
    record.showing = shown;
    record.showingSince = startMs;
}

void RecordPopup(double startMs, const char* title, const char* text, int answer) {
    if (!record.active) return;
    double took = millisecondsSinceStart() - startMs;  // the operator's time, as the record sums it
    std::string event = eventTimes(startMs, took) + popupFields(title, text) + ",\"answer\":" + std::to_string(answer);
    KillsHeldBack hold;  // answered and no longer on screen at once
    record.showing.clear();
    record.operatorMs += took;
    appendEvent(event);
}

void RecordStdout(std::string_view text) {
    if (!record.active) return;
    KillsHeldBack hold;
    record.out.append(text);
    record.outField = TextField("stdout", record.out);
}
