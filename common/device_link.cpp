/*
 * Opens either serial port 1 or a Telnet connection, as the port name decides, and sends each
 * write and read to the matching library. The constructor picks the kind once through IsSerialLink
 * and keeps it in serial_. send, read and lost all branch on that flag. On Telnet, the open is
 * also recorded around the connect attempt.
 */
#include "device_link.h"

#include <cstdio>

#include "record/step_record.h"
#include "serial/network_port.h"
#include "serial/serial_port.h"
#include "telnet/inet.h"

namespace {

constexpr int kPort = 1;  // the query programs' one serial port

// A port number outside 1..65535 fails instead of wrapping to another port.
int openTelnet(const char* program, const std::string& host, int number) {
    bool inRange = number >= 1 && number <= 65535;
    RecordTelnetLink(host, number);  // before the connect: a step killed in it says where to
    // Out of range, the connect is never tried and c is kInetBadArgument, so RecordOpen and the
    // caller see a failure code like any other.
    int c = inRange ? InetTelnetOpen(host.c_str(), static_cast<unsigned short>(number), 0) : kInetBadArgument;
    RecordOpen(c);
    if (c < 0)
        std::fprintf(stderr, "%s: cannot open Telnet link to %s port %d: %s\n", program, host.c_str(), number,
                     inRange ? InetGetErrorMessage(c) : "port out of range");
    return c;
}

// 8N1 with queues of 512, as the query programs always opened it.
int openSerial(const char* program, const std::string& device, int baud, double timeout) {
    int r = OpenComConfig(kPort, device.c_str(), baud, 0, 8, 1, 512, 512);
    if (r < 0) std::fprintf(stderr, "%s: %s: %s\n", program, device.c_str(), ComLastErrorText().c_str());
    SetComTime(kPort, timeout);
    return r;
}

}  // namespace

bool IsSerialLink(const std::string& comport) {
    // Only the first character is tested: "COM3" and "/dev/ttyS0" are serial, while "com3" or a
    // bare host name goes to Telnet unless it is a network port name.
    return !comport.empty() && (comport[0] == 'C' || comport[0] == '/' || IsNetworkPortName(comport));
}

DeviceLink::DeviceLink(const char* program, const PortSpec& port, double timeout)
    : serial_(IsSerialLink(port.name)), timeout_(timeout) {
    if (serial_) {
        openResult_ = openSerial(program, port.name, port.number, timeout);
    } else {
        telnet_ = openTelnet(program, port.name, port.number);
        // A good Telnet open stores 0, not the handle, so openResult() is 0 on success for both
        // kinds of link.
        openResult_ = telnet_ < 0 ? telnet_ : 0;
    }
}

bool DeviceLink::send(const std::string& bytes, const char* terminator) {
    if (serial_) {
        // Serial joins the terminator into one buffer and succeeds only when ComWrt reports every
        // byte written; Telnet hands the terminator over separately and succeeds on 0.
        std::string line = bytes + terminator;
        return ComWrt(kPort, line.data(), static_cast<int>(line.size())) == static_cast<int>(line.size());
    }
    return InetTelnetWrite(telnet_, bytes.data(), terminator, static_cast<long>(bytes.size()), nullptr, timeout_) == 0;
}

int DeviceLink::read(char* buffer, const ReplyRead& how) {
    if (serial_) return ComRdTerm(kPort, buffer, how.serialMaxBytes, how.serialEnd);
    if (!how.telnetKeepsPartialReply)
        return InetTelnetReadUntil(telnet_, buffer, how.telnetMaxBytes, how.telnetEnd, timeout_);
    int r = InetTelnetRead(telnet_, buffer, how.telnetMaxBytes, how.telnetEnd, timeout_);
    // InetTelnetRead gives 0 on success, so the stored count comes from InetTelnetLastReadCount; a
    // failure code passes through unchanged.
    return r == 0 ? InetTelnetLastReadCount(telnet_) : r;
}

bool DeviceLink::lost(int readResult) const {
    // On serial any negative result is final; on Telnet kInetTimeout is not, so a later read may
    // still get a reply.
    return readResult < 0 && (serial_ || readResult != kInetTimeout);
}
