// Step records. With STEPTOOLS_RECORD=<path> set, every run appends one JSON object on one
// line to that file: the arguments, the unit (STEPTOOLS_UNIT), the link and its open, what was sent and read, the
// popups and their answers, the output, the verdict and the exit status, and the
// station's own fields from STEPTOOLS_RECORD_FIELDS (a JSON object). Unset, every call
// here returns at once and nothing is written.
//
// Texts are JSON strings. A text that is not valid UTF-8 has each offending byte shown as
// U+FFFD in its string, and its exact bytes in a companion field named after it with
// "_hex" (lower-case hex), so that every JSON parser reads the record and no byte is lost:
// "text" and "text_hex", "stdout" and "stdout_hex", "args" and "args_hex" (a list). Bytes
// sent and read are in "hex", and for reading also in "text".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Runs a program's body under a record: takes the arguments (os/program_args.h),
// starts the record, runs `body`, and writes it with the status that `body` returns
// (which it passes on).
int RunRecorded(int argc, char** argv, int (*body)(int, char**));

// Writes the record of a run that ends through exit() with `status` (the usage path).
void RecordExit(int status);

// Whether this run keeps a record.
bool Recording();

// Milliseconds since the run's start (0 when not recording): the start of an event.
double RecordClock();

// A local serial port. `lines`: the modem lines asked and set, as a JSON object (empty when
// none was asked).
void RecordSerialLink(const std::string& port, const std::string& device, long baud, const std::string& lines = "");
void RecordTelnetLink(const std::string& host, int port);
// A serial port behind a terminal server: `kind` rfc2217 or socket, the name as given, the
// server, and the baud rate it confirmed (0: none) with the settings it did not confirm.
void RecordNetworkSerialLink(const char* kind, const std::string& name, const std::string& host, int port, long baud,
                             const std::vector<std::string>& unconfirmed, const std::string& lines = "");
void RecordOpen(int result);

// An event that began at `startMs` (from RecordClock) and ends now. A failed one has
// `error`, the reason in words (as ReportLinkFailure gave it on standard error).
void RecordSend(double startMs, std::string_view bytes, int result, const std::string& error = {});
void RecordRead(double startMs, std::string_view bytes, int result, const std::string& error = {});
void RecordPopup(double startMs, const char* title, const char* text, int answer);
// A popup now on screen: a step killed before it is answered records it with answer null.
void RecordPopupShown(double startMs, const char* title, const char* text);

// The step's outcome as the program decided it: "verdict" in the record. A record whose
// program decided none (a killed step) says "error".
enum class Verdict { kPass, kFail, kError, kOutput };
void RecordVerdict(Verdict verdict);

// STEPTOOLS_UNIT: the unit this step is about, as the operator reads it ("Slot 2 · SN0002"),
// with control characters shown as blanks so that it cannot steer a terminal; empty when
// unset. Every popup of the step shows it, and the record has it as "unit".
const std::string& StepUnit();

// A notice that goes to standard error instead of a popup (STEPTOOLS_NOTICES=stderr): one
// line "<program>: <unit>: <title>: <text>" (no unit when none is named, no title when it
// is the plain "Message"), and a "notice" event in the record.
void ReportNotice(const char* title, const char* text);

// One line on standard error for a failed read or write: "<program>: <link>: <reason>", with
// the program's name as RunRecorded took it (without directory or ".exe").
void ReportLinkFailure(const std::string& link, const std::string& reason);

// What the program printed on standard output.
void RecordStdout(std::string_view text);

// The JSON string for `bytes` (quotes included); bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view bytes);

// Whether `bytes` is valid UTF-8 throughout.
bool IsUtf8(std::string_view bytes);

// `"name":"..."` for a text, followed by `,"name_hex":"..."` when it is not valid UTF-8.
std::string TextField(const char* name, std::string_view bytes);
