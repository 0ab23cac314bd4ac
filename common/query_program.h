// What the three operator-query programs share besides their link (device_link.h): the
// usage error, the communication-error ends and the verdict line.
#pragma once

#include <string>

#include "arguments.h"

inline constexpr const char* kUsageText =
    "Usage: opquery <yesnotext> [message text] [serial input] [serial command] [comport,baudrate]";

// Shows the usage popup (its text also on standard error), prints "-1\n" and returns -1:
// a usage error is never a pass.
int UsageError();

// The end of a run whose Telnet connection did not open: the "ETH Communication error"
// popup, "-1\n", and 0 as the exit status, as stations have always read it.
int TelnetOpenFailure();

// The end of a run whose read failed: the "Communication error" popup and the verdict -1.
int CommunicationError();

// Prints the verdict line with "%d\n" and returns it; the record's verdict is pass for 1,
// fail for 0 and error for anything else.
int PrintVerdict(int verdict);
