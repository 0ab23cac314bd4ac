// Logical serial ports on top of the operating system's devices (serial_device.h): port
// numbers, timeouts, the bytes received but not yet read, terminated and block reads, and
// their step records.
#include "serial/serial_port.h"

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "link_functions.h"
#include "os/deadline.h"
#include "serial/network_port.h"
#include "serial/serial_device.h"
#include "record/step_record.h"

namespace {

struct Port {
    DeviceHandle device = kNoDevice;
    std::unique_ptr<NetworkPort> network;  // a port behind a terminal server, in place of device
    double timeoutSeconds = 10.0;
    double interByteSeconds = 0;  // 0: a block read waits for its count or the timeout
    std::string pending;        // bytes received but not yet handed to a read
    bool lineFeedEndsLastLine = false;  // the last terminated read ended at a CR
    double secondsPerByte = 0;  // on the wire: start, data, parity and stop bits at the baud rate
};

// What a write may take beyond its bytes' time on the wire (a driver's latency, a busy
// adapter): the bound that keeps a stuck device from holding the step for ever.
constexpr double kWriteMarginSeconds = 1.0;

// Allocated at the open: a table of ports built at start-up would touch its pages at every
// start, for the one port a program opens.
std::array<std::unique_ptr<Port>, kMaxComPorts + 1> ports;
// The name each port number was last opened as, the open failed or not: what a failure on
// it is reported under.
std::map<int, std::string> portNames;

std::string portName(int port) {
    auto found = portNames.find(port);
    return found != portNames.end() ? found->second : "port " + std::to_string(port);
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", value);
    return text;
}

Port* openPort(int port, int* error) {
    if (port < 1 || port > kMaxComPorts) {
        *error = ComFail(kComBadPortNumber, "port number " + std::to_string(port) + " is out of range");
        return nullptr;
    }
    if (!ports[port]) {
        *error = ComFail(kComNotOpen, "the port is not open (its open failed or it was never opened)");
        return nullptr;
    }
    return ports[port].get();
}

// Shared body of the two reads; terminator < 0 means none. `consumedTerminator` tells
// whether the read ended at the terminator.
int readReply(int port, char* buffer, int maxCount, int terminator, bool& consumedTerminator) {
    int error = 0;
    Port* p = openPort(port, &error);
    if (p == nullptr) return error;
    if (maxCount < 0) maxCount = 0;
    timespec deadline = DeadlineAfter(p->timeoutSeconds);
    int stored = 0;
    size_t used = 0;  // bytes of p->pending consumed so far
    for (;;) {
        while (used < p->pending.size() && stored < maxCount) {
            unsigned char byte = static_cast<unsigned char>(p->pending[used++]);
            if (p->lineFeedEndsLastLine) {
                // A CR LF line end split across two reads: the LF belongs to the last line.
                p->lineFeedEndsLastLine = false;
                if (byte == '\n') continue;
            }
            if (terminator >= 0 && byte == static_cast<unsigned char>(terminator)) {
                p->pending.erase(0, used);
                p->lineFeedEndsLastLine = (terminator == '\r');
                consumedTerminator = true;
                return stored;
            }
            buffer[stored++] = static_cast<char>(byte);
        }
        p->pending.erase(0, used);
        used = 0;
        if (stored >= maxCount) return stored;
        timespec wait = deadline;
        if (terminator < 0 && stored > 0 && p->interByteSeconds > 0) wait = Earlier(deadline, DeadlineAfter(p->interByteSeconds));
        int got = p->network ? p->network->receive(p->pending, wait) : ReceiveFromDevice(p->device, p->pending, wait);
        if (got == 0) return stored;
        if (got < 0) return got;
    }
}

int writeAll(int port, const char* buffer, int count) {
    int error = 0;
    Port* p = openPort(port, &error);
    if (p == nullptr) return error;
    // A command goes out whole whatever the read timeout: a long command at a slow rate,
    // or a timeout of 0, must not be cut short.
    double wire = count * p->secondsPerByte + kWriteMarginSeconds;
    timespec deadline = DeadlineAfter(p->timeoutSeconds > wire ? p->timeoutSeconds : wire);
    return p->network ? p->network->send(buffer, count, deadline) : SendToDevice(p->device, buffer, count, deadline);
}

// A read, with its record: the bytes it returned and the terminator it consumed. A read
// that failed or got nothing says why on standard error and in the record.
int recordedRead(int port, char* buffer, int maxCount, int terminator) {
    double start = RecordClock();
    bool consumedTerminator = false;
    int r = readReply(port, buffer, maxCount, terminator, consumedTerminator);
    std::string error;
    if (r < 0) error = "read failed: " + ComLastErrorText();
    else if (r == 0 && !consumedTerminator && maxCount > 0)
        error = "read failed: nothing within " + seconds(ports[port]->timeoutSeconds);
    else if (r > 0 && r < maxCount && terminator >= 0 && !consumedTerminator) {
        // Most often a device that ends its lines otherwise (LF alone) than the read expects.
        char end[8];
        std::snprintf(end, sizeof end, "0x%02X", static_cast<unsigned>(terminator & 0xFF));
        error = "read timed out: " + std::to_string(r) + " bytes then silence, without the terminator " + end +
                ", within " + seconds(ports[port]->timeoutSeconds);
    }
    if (!error.empty()) ReportLinkFailure(portName(port), error);
    if (Recording()) {
        std::string bytes(buffer, static_cast<size_t>(r > 0 ? r : 0));
        if (consumedTerminator) bytes += static_cast<char>(terminator);
        RecordRead(start, bytes, r, error);
    }
    return r;
}

// The checks of an open that come before the device: 0 or a ComError. A port number that
// is open already is closed first.
int checkOpen(int port, long baudRate, int parity, int dataBits, int stopBits) {
    if (port < 1 || port > kMaxComPorts)
        return ComFail(kComBadPortNumber, "port number " + std::to_string(port) + " is out of range");
    if (ports[port]) CloseCom(port);
    if (baudRate < 1 || baudRate > kMaxBaudRate)
        return ComFail(kComBadSettings, "unsupported baud rate " + std::to_string(baudRate));
    if (dataBits < 5 || dataBits > 8) return ComFail(kComBadSettings, "unsupported data bits " + std::to_string(dataBits));
    if (parity < 0 || parity > 2 || (stopBits != 1 && stopBits != 2))
        return ComFail(kComBadSettings, "unsupported parity or stop bits");
    return 0;
}

Port& addPort(int port, int parity, int dataBits, int stopBits, long baudRate) {
    ports[port] = std::make_unique<Port>();
    ports[port]->secondsPerByte = (1.0 + dataBits + (parity != 0 ? 1 : 0) + stopBits) / static_cast<double>(baudRate);
    return *ports[port];
}

int openConfigured(int port, const std::string& path, long baudRate, int parity, int dataBits, int stopBits,
                   const ModemLineRequest& lines, ModemLineState& held) {
    int r = checkOpen(port, baudRate, parity, dataBits, stopBits);
    if (r < 0) return r;
    DeviceHandle device = kNoDevice;
    std::string warning;
    r = OpenDevice(path, baudRate, parity, dataBits, stopBits, lines, held, warning, device);
    if (r < 0) return r;
    if (!warning.empty()) ReportLinkFailure(path, warning);
    addPort(port, parity, dataBits, stopBits, baudRate).device = device;
    return 0;
}

// A port behind a terminal server, with its record: the link is recorded before the
// connect (a step killed in it says where to) and again with what the server confirmed.
int openNetworkPort(int port, const std::string& name, long baudRate, int parity, int dataBits, int stopBits,
                    const ModemLineRequest& lines) {
    NetworkPortName parsed;
    std::string reason;
    bool named = ParseNetworkPortName(name, parsed, reason);
    const char* kind = parsed.rfc2217 ? "rfc2217" : "socket";
    RecordNetworkSerialLink(kind, name, parsed.host, parsed.port, 0, {});
    int r = checkOpen(port, baudRate, parity, dataBits, stopBits);
    if (r == 0 && !named) r = ComFail(kComCannotOpen, reason);
    auto network = std::make_unique<NetworkPort>();
    if (r == 0) r = network->open(parsed, baudRate, parity, dataBits, stopBits, lines);
    const LineConfirmation& confirmed = network->confirmation();
    std::string linesJson = lines.any() ? ModemLinesJson(lines, confirmed.lines) : "";
    if (named)
        RecordNetworkSerialLink(kind, name, parsed.host, parsed.port, confirmed.baud, confirmed.unconfirmed, linesJson);
    if (r == 0) {
        addPort(port, parity, dataBits, stopBits, baudRate).network = std::move(network);
        if (!parsed.rfc2217 && baudRate != kDefaultBaudRate)
            ReportLinkFailure(name, "raw TCP cannot set the line: the baud rate is the server's (" + std::to_string(baudRate) +
                                        " not set)");
        if (!confirmed.lines.notCarriedOut.empty()) ReportLinkFailure(name, confirmed.lines.notCarriedOut);
    }
    RecordOpen(r);
    return r;
}

}  // namespace

int OpenComConfig(int port, const char* deviceName, long baudRate, int parity, int dataBits,
                  int stopBits, int /*inputQueueSize*/, int /*outputQueueSize*/) {
    std::string name = deviceName != nullptr ? deviceName : "";
    if (port >= 1 && port <= kMaxComPorts) portNames[port] = name;
    // The programs refuse values other than on and off before they open a port.
    ModemLineRequest lines;
    std::string refused;
    ReadModemLineRequest(lines, refused);
    if (IsNetworkPortName(name)) return openNetworkPort(port, name, baudRate, parity, dataBits, stopBits, lines);
    std::string path = ResolveComDevice(name);
    ModemLineState held;
    int r = openConfigured(port, path, baudRate, parity, dataBits, stopBits, lines, held);
    if (!held.notCarriedOut.empty()) ReportLinkFailure(name, held.notCarriedOut);
    std::string portDirPath = ComPortDirPath(name);
    // A COM name found in neither place: say both (the open's own text names the second).
    if (r == kComCannotOpen && path.find(portDirPath) == std::string::npos && !DeviceExists(path))
        ComFail(r, "no such port: neither " + portDirPath + " nor " + path + " exists");
    RecordSerialLink(deviceName != nullptr ? deviceName : "", path, baudRate, lines.any() ? ModemLinesJson(lines, held) : "");
    RecordOpen(r);
    return r;
}

int SetComTime(int port, double seconds) {
    int error = 0;
    Port* p = openPort(port, &error);
    if (p == nullptr) return error;
    p->timeoutSeconds = seconds > 0 ? seconds : 0;  // negative and NaN mean "do not wait"
    return 0;
}

int SetComInterByteTime(int port, double seconds) {
    int error = 0;
    Port* p = openPort(port, &error);
    if (p == nullptr) return error;
    p->interByteSeconds = seconds > 0 ? seconds : 0;
    return 0;
}

int ComWrt(int port, const char* buffer, int count) {
    double start = RecordClock();
    int r = writeAll(port, buffer, count);
    std::string error = r < 0 ? "write failed: " + ComLastErrorText() : std::string();
    if (r < 0) ReportLinkFailure(portName(port), error);
    RecordSend(start, std::string_view(buffer, static_cast<size_t>(count > 0 ? count : 0)), r, error);
    return r;
}

int ComRdTerm(int port, char* buffer, int maxCount, int terminationByte) {
    return recordedRead(port, buffer, maxCount, terminationByte & 0xFF);
}

int ComRd(int port, char* buffer, int maxCount) {
    return recordedRead(port, buffer, maxCount, -1);
}

int CloseCom(int port) {
    int error = 0;
    Port* p = openPort(port, &error);
    if (p == nullptr) return error;
    if (!p->network) CloseDevice(p->device);
    ports[port].reset();
    return 0;
}
