// What a station asks of a serial port's modem lines, from its environment:
//   STEPTOOLS_DTR, STEPTOOLS_RTS  on: asserted, as every open asserts them when unset;
//                                 off: deasserted at the open, before anything is sent
//   STEPTOOLS_HANGUP              on: the lines drop when the port closes (HUPCL set);
//                                 off: they stay as they are (HUPCL cleared), so the next
//                                 step's open makes no edge; unset: the device's own setting
// Boards whose reset or boot pins hang on DTR and RTS (USB serial adapters on the unit's
// own board) need them off.
#pragma once

#include <optional>
#include <string>

struct ModemLineRequest {
    std::optional<bool> dtr, rts, hangup;  // unset: not asked
    bool any() const { return dtr || rts || hangup; }
};

// What the port holds after the open, as far as it can tell (unset: it cannot), and what
// it could not carry out and why, for one warning (empty when it carried out all).
struct ModemLineState {
    std::optional<bool> dtr, rts, hangup;
    std::string notCarriedOut;
};

// Reads the request from the environment. False, with a message that names the variable
// and its value in `error`, when one holds anything but "on" or "off".
bool ReadModemLineRequest(ModemLineRequest& request, std::string& error);

// Whether the variables hold on or off where set: the programs check them before anything
// else, and another value is said on standard error under `speaker` ("<speaker>: ...") and
// makes a usage error.
bool ModemLineVariablesValid(const char* speaker);

// "STEPTOOLS_DTR=off, STEPTOOLS_HANGUP=on not carried out: <why>" for the requests in
// `request`, for the one warning; empty when it holds none.
std::string NotCarriedOut(const ModemLineRequest& request, const char* why);

// The same request with only its hangup: what has no counterpart where only the lines can
// be set.
ModemLineRequest HangupOnly(const ModemLineRequest& request);

// The record's "lines" object: what was asked and what the port holds (null: not asked,
// or not known).
std::string ModemLinesJson(const ModemLineRequest& asked, const ModemLineState& held);
