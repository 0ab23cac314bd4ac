// The device a query step talks to, as its port argument names it: serial port 1 (a COM
// name, a device path, or a port behind a terminal server) or a Telnet connection. One
// open, one send, and the reads the programs use; each program keeps its own read sizes,
// line ends and verdict rules.
#pragma once

#include <string>

#include "link_functions.h"

// A port specification whose first character is "C" (upper case only) names a serial port;
// so does a device path ("/dev/ttyUSB0"), which can never be a host name, and a port behind
// a terminal server (rfc2217://HOST:PORT, socket://HOST:PORT), read as a serial port is.
bool IsSerialLink(const std::string& comport);

// How a program reads one reply on each kind of link.
struct ReplyRead {
    int serialMaxBytes;           // a serial read stores at most this many bytes...
    char serialEnd;               // ...and ends at this byte, taken but not stored
    long telnetMaxBytes;          // a Telnet read stores at most this many bytes...
    const char* telnetEnd;        // ...and ends after this text, stored with the reply
    bool telnetKeepsPartialReply; // at the timeout, what came without its end is the reply
};

class DeviceLink {
public:
    // Opens the link that `port` names, with `timeout` seconds for each send and read. A
    // failure is said on standard error under `program`'s name; the link stays usable, and
    // its sends and reads fail.
    DeviceLink(const char* program, const PortSpec& port, double timeout);
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    bool serial() const { return serial_; }
    bool opened() const { return openResult_ >= 0; }
    // 0 when the link opened, else the open's failure code: a ComError or an InetError.
    int openResult() const { return openResult_; }

    // Sends `bytes` and then `terminator`. True when they went out whole; a failure is said
    // on standard error and in the record, and the caller makes the step a communication
    // error at its verdict: a command that never reached the device is no pass, whatever
    // the operator and the reads say.
    bool send(const std::string& bytes, const char* terminator);

    // Reads one reply into `buffer` as `how` says. Returns the count stored, 0 when nothing
    // came on a serial port, or a failure code: a ComError, or an InetError (kInetTimeout
    // when the reply did not come in time on Telnet).
    int read(char* buffer, const ReplyRead& how);

    // Whether a read's failure is final, so that every later read fails too: any failure
    // but a Telnet timeout.
    bool lost(int readResult) const;

private:
    bool serial_;
    double timeout_;
    int openResult_ = 0;
    int telnet_ = -1;  // the Telnet handle, or the open's InetError
};
