// The serial layer's error codes and the reason of the last failure, shared by the
// logical ports (serial_port.cpp), the local devices (serial_device_*.cpp) and the ports
// behind a terminal server (network_port.cpp).
#pragma once

#include <string>

enum ComError {
    kComBadPortNumber = -2,   // logical port number outside 1..kMaxComPorts
    kComNotOpen = -3,         // the logical port was never opened (or the open failed)
    kComCannotOpen = -4,      // the device is missing, not a terminal, or not accessible
    kComPortInUse = -5,       // another process holds the device
    kComBadSettings = -6,     // baud rate, parity, data or stop bits the driver refuses
    kComIoError = -7,         // the device failed or disappeared during a read or write
    kComWriteTimeout = -8,    // the device did not take the bytes within the timeout
};

// Keeps `text` as the reason of the last failure and returns `code`.
int ComFail(int code, const std::string& text);

// A readable account of the last failure on any port, for messages on standard error.
const std::string& ComLastErrorText();
