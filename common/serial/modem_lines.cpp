/*
 * Turns the STEPTOOLS_DTR, STEPTOOLS_RTS and STEPTOOLS_HANGUP variables into a request of three
 * optional switches, stopping at the first bad value with its message. The same request then
 * yields the one-line warning for what a port could not do, its hangup-only part, and the record's
 * JSON object set beside what the port holds.
 */
#include "serial/modem_lines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One variable: unset or empty leaves `value` unset. False for any other text than on/off.
bool readSwitch(const char* name, std::optional<bool>& value, std::string& error) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return true;
    if (std::strcmp(text, "on") == 0 || std::strcmp(text, "off") == 0) {
        // Only the exact lower-case words match, so "ON" or "1" falls through to the error.
        value = std::strcmp(text, "on") == 0;
        return true;
    }
    error = std::string(name) + " must be on or off, not \"" + text + "\"";
    return false;
}

std::string onOff(const std::optional<bool>& value) {
    // Unset becomes JSON null, which keeps "not asked" or "not known" apart from off.
    return !value ? "null" : *value ? "\"on\"" : "\"off\"";
}

}  // namespace

bool ReadModemLineRequest(ModemLineRequest& request, std::string& error) {
    // The && stops at the first bad variable, so `error` names only that one, while switches read
    // before it stay set in `request`.
    return readSwitch("STEPTOOLS_DTR", request.dtr, error) && readSwitch("STEPTOOLS_RTS", request.rts, error) &&
           readSwitch("STEPTOOLS_HANGUP", request.hangup, error);
}

bool ModemLineVariablesValid(const char* speaker) {
    ModemLineRequest request;
    std::string error;
    if (ReadModemLineRequest(request, error)) return true;
    std::fprintf(stderr, "%s: %s\n", speaker, error.c_str());
    return false;
}

std::string NotCarriedOut(const ModemLineRequest& request, const char* why) {
    std::string list;
    auto add = [&](const char* name, const std::optional<bool>& value) {
        if (!value) return;
        if (!list.empty()) list += ", ";
        list += std::string(name) + (*value ? "=on" : "=off");
    };
    add("STEPTOOLS_DTR", request.dtr);
    add("STEPTOOLS_RTS", request.rts);
    add("STEPTOOLS_HANGUP", request.hangup);
    return list.empty() ? list : list + " not carried out: " + why;
}

ModemLineRequest HangupOnly(const ModemLineRequest& request) {
    ModemLineRequest hangup;
    hangup.hangup = request.hangup;
    return hangup;
}

std::string ModemLinesJson(const ModemLineRequest& asked, const ModemLineState& held) {
    return "{\"asked\":{\"dtr\":" + onOff(asked.dtr) + ",\"rts\":" + onOff(asked.rts) + ",\"hangup\":" +
           onOff(asked.hangup) + "},\"set\":{\"dtr\":" + onOff(held.dtr) + ",\"rts\":" + onOff(held.rts) +
           ",\"hangup\":" + onOff(held.hangup) + "}}";
}
