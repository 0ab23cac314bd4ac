#include "serial/network_port.h"

#include <cctype>
#include <cstdlib>
#include <initializer_list>

#include "os/deadline.h"
#include "serial/serial_error.h"

namespace {

constexpr double kConnectSeconds = 5.0;
// How long the open waits for the server's answers to its settings. A server that never
// answers one costs at most this; the step goes on and its record says what was not confirmed.
constexpr double kAnswerSeconds = 2.0;

constexpr unsigned char kBinary = 0;
constexpr unsigned char kComPortOption = 44;
// RFC 2217 commands; the server answers each with the same code plus 100.
enum Command : unsigned char {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kPurgeData = 12,
};
constexpr unsigned char kServerOffset = 100;
// SET-PARITY's values begin with none at 1 (then odd, even); SET-STOPSIZE's 1 and 2 are themselves.
constexpr unsigned char kParityNone = 1, kNoFlowControl = 1, kPurgeBoth = 3;
// SET-CONTROL values for the modem lines.
constexpr unsigned char kDtrOn = 8, kDtrOff = 9, kRtsOn = 11, kRtsOff = 12;

const char* commandName(int command) {
    switch (command) {
        case kSetBaudRate: return "baud";
        case kSetDataSize: return "data bits";
        case kSetParity: return "parity";
        case kSetStopSize: return "stop bits";
        case kSetControl: return "flow control";
        case kPurgeData: return "purge";
        default: return "?";
    }
}

std::string subnegotiation(unsigned char command, std::string_view value) {
    std::string payload(1, static_cast<char>(command));
    payload += value;
    std::string out = {static_cast<char>(telnet::kIac), static_cast<char>(telnet::kSb), static_cast<char>(kComPortOption)};
    out += telnet::Codec::escape(payload);
    out += {static_cast<char>(telnet::kIac), static_cast<char>(telnet::kSe)};
    return out;
}

std::string oneByte(unsigned char value) {
    return std::string(1, static_cast<char>(value));
}

std::string bigEndian32(unsigned long value) {
    return {static_cast<char>(value >> 24 & 0xFF), static_cast<char>(value >> 16 & 0xFF),
            static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF)};
}

unsigned long fromBigEndian(std::string_view bytes) {
    unsigned long value = 0;
    for (char b : bytes) value = value << 8 | static_cast<unsigned char>(b);
    return value;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The failure of a socket call on an open port as a ComError.
int linkFailure(int socketError, const char* what) {
    if (socketError == kSocketTimeout) return ComFail(kComWriteTimeout, "the server took no more bytes within the timeout");
    if (socketError == kSocketClosed) return ComFail(kComIoError, "the server closed or reset the connection");
    return ComFail(kComIoError, std::string("network error while ") + what);
}

}  // namespace

bool IsNetworkPortName(std::string_view name) {
    return startsWithNoCase(name, "rfc2217://") || startsWithNoCase(name, "socket://");
}

bool ParseNetworkPortName(std::string_view name, NetworkPortName& parsed, std::string& reason) {
    parsed.rfc2217 = startsWithNoCase(name, "rfc2217://");
    std::string_view rest = name.substr(name.find("://") + 3);
    size_t colon;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            reason = "no ']' after the IPv6 address";
            return false;
        }
        parsed.host = std::string(rest.substr(1, close - 1));
        colon = close + 1;
        if (colon >= rest.size() || rest[colon] != ':') colon = std::string_view::npos;
    } else {
        colon = rest.rfind(':');
        parsed.host = std::string(rest.substr(0, colon == std::string_view::npos ? rest.size() : colon));
    }
    if (parsed.host.empty()) {
        reason = "no host in the port name (rfc2217://HOST:PORT or socket://HOST:PORT)";
        return false;
    }
    std::string_view number = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    parsed.port = 0;
    for (char d : number) {
        if (d < '0' || d > '9' || parsed.port > 65535) {
            parsed.port = 0;
            break;
        }
        parsed.port = parsed.port * 10 + (d - '0');
    }
    if (parsed.port < 1 || parsed.port > 65535) {
        reason = "no TCP port from 1 to 65535 after the host (HOST:PORT)";
        return false;
    }
    return true;
}

NetworkPort::~NetworkPort() {
    if (socket_ != kNoSocket) CloseSocket(socket_);
}

int NetworkPort::open(const NetworkPortName& name, long baud, int parity, int dataBits, int stopBits,
                      const ModemLineRequest& lines) {
    rfc2217_ = name.rfc2217;
    std::string where = name.host + " port " + std::to_string(name.port);
    int r = ConnectSocket(name.host.c_str(), static_cast<unsigned short>(name.port), DeadlineAfter(kConnectSeconds), socket_);
    if (r == kSocketUnknownHost) return ComFail(kComCannotOpen, "unknown host " + name.host);
    if (r == kSocketTimeout) return ComFail(kComCannotOpen, "no answer from " + where + " within 5 s");
    if (r == kSocketConnectFailed) return ComFail(kComCannotOpen, "connection to " + where + " refused or unreachable");
    if (r < 0) return ComFail(kComCannotOpen, "cannot connect to " + where);
    if (!rfc2217_) {
        confirmation_.lines.notCarriedOut = NotCarriedOut(lines, "raw TCP cannot set the modem lines");
        return 0;
    }
    confirmation_.lines.notCarriedOut = NotCarriedOut(HangupOnly(lines), "RFC 2217 has no setting for the lines at close");
    return setLine(baud, parity, dataBits, stopBits, lines);
}

// Offers binary data both ways and the COM port option, then sets the line and purges the
// server's buffers. The data that comes before the purge's answer waited at the server
// before the open: it is dropped, as a local port's input is flushed at its open.
int NetworkPort::setLine(long baud, int parity, int dataBits, int stopBits, const ModemLineRequest& lines) {
    telnet_ = std::make_unique<telnet::Codec>(std::vector<telnet::AcceptedOption>{
        {kBinary, true, true},
        {telnet::kSuppressGoAhead, true, true},
        {telnet::kEcho, false, true},
        {kComPortOption, true, false},
    });
    timespec bound = DeadlineAfter(kAnswerSeconds);
    std::string offers = telnet_->request(telnet::kWill, kBinary) + telnet_->request(telnet::kDo, kBinary) +
                         telnet_->request(telnet::kWill, telnet::kSuppressGoAhead) +
                         telnet_->request(telnet::kDo, telnet::kSuppressGoAhead) +
                         telnet_->request(telnet::kWill, kComPortOption);
    int r = sendRaw(offers, bound);
    if (r < 0) return r;
    opening_ = true;
    std::string data;
    while (!comPortAnswered_) {
        r = receiveSome(data, bound);
        if (r < 0) return linkFailure(r, "opening the port");
        if (r == 0)
            return ComFail(kComBadSettings, "the server did not take up RFC 2217 within 2 s (is it an RFC 2217 port?)");
    }
    if (!telnet_->enabled(kComPortOption, true))
        return ComFail(kComBadSettings, "the server refused RFC 2217 (COM-PORT-OPTION): it cannot set the line");

    // Flow control first: a server that answers it has answered before the settings that
    // follow, and one that never does (ser2net on a pseudo-terminal) is not waited for.
    // DTR and RTS as asked go with them: the server answers every SET-CONTROL with the same
    // command, told apart by its value.
    std::string settings = subnegotiation(kSetControl, oneByte(kNoFlowControl)) +
                           (lines.dtr ? subnegotiation(kSetControl, oneByte(*lines.dtr ? kDtrOn : kDtrOff)) : "") +
                           (lines.rts ? subnegotiation(kSetControl, oneByte(*lines.rts ? kRtsOn : kRtsOff)) : "") +
                           subnegotiation(kSetBaudRate, bigEndian32(static_cast<unsigned long>(baud))) +
                           subnegotiation(kSetDataSize, oneByte(static_cast<unsigned char>(dataBits))) +
                           subnegotiation(kSetParity, oneByte(static_cast<unsigned char>(kParityNone + parity))) +
                           subnegotiation(kSetStopSize, oneByte(static_cast<unsigned char>(stopBits)));
    r = sendRaw(settings, bound);
    if (r < 0) return r;
    r = awaitAnswers({kSetBaudRate, kSetDataSize, kSetParity, kSetStopSize}, data, bound);
    if (r < 0) return r;
    // The purge goes out once the line is set: a server that opens the device only when
    // the connection comes (ser2net) answers an early purge before the device is open, and
    // the bytes that waited in the device would survive it.
    r = sendRaw(subnegotiation(kPurgeData, oneByte(kPurgeBoth)), bound);
    if (r < 0) return r;
    r = awaitAnswers({kPurgeData}, data, bound);
    if (r < 0) return r;
    opening_ = false;
    // After an answered purge `data` holds only what came after it; without one, all of it
    // may be stale.
    if (answers_[kPurgeData]) early_ = data;

    // The server's SET-CONTROL answers: the outbound flow control (0 to 3) or inbound (14 to
    // 19), and the lines' states.
    bool flowControlAnswered = false;
    for (unsigned char value : controlAnswers_) {
        flowControlAnswered = flowControlAnswered || value <= 3 || value >= 14;
        if (value == kDtrOn || value == kDtrOff) confirmation_.lines.dtr = value == kDtrOn;
        if (value == kRtsOn || value == kRtsOff) confirmation_.lines.rts = value == kRtsOn;
    }
    if (!flowControlAnswered) confirmation_.unconfirmed.push_back(commandName(kSetControl));
    for (int c : {kSetBaudRate, kSetDataSize, kSetParity, kSetStopSize, kPurgeData})
        if (!answers_[c]) confirmation_.unconfirmed.push_back(commandName(c));
    if (answers_[kSetBaudRate]) {
        confirmation_.baud = static_cast<long>(fromBigEndian(*answers_[kSetBaudRate]));
        if (confirmation_.baud != baud)
            return ComFail(kComBadSettings, "the server refused " + std::to_string(baud) + " baud: it set " +
                                                std::to_string(confirmation_.baud));
    }
    auto refused = [&](int command, unsigned char wanted) {
        const std::optional<std::string>& answer = answers_[static_cast<size_t>(command)];
        return answer && (answer->empty() || static_cast<unsigned char>((*answer)[0]) != wanted);
    };
    if (refused(kSetDataSize, static_cast<unsigned char>(dataBits)) ||
        refused(kSetParity, static_cast<unsigned char>(kParityNone + parity)) ||
        refused(kSetStopSize, static_cast<unsigned char>(stopBits)))
        return ComFail(kComBadSettings, "the server refused the data bits, parity or stop bits");
    return 0;
}

// Receives until the server has answered each of `commands`, or the bound passed. Returns 0
// or a ComError.
int NetworkPort::awaitAnswers(std::initializer_list<int> commands, std::string& data, const timespec& bound) {
    for (int c : commands)
        while (!answers_[static_cast<size_t>(c)]) {
            int r = receiveSome(data, bound);
            if (r < 0) return linkFailure(r, "setting the line");
            if (r == 0) return 0;
        }
    return 0;
}

// Receives one chunk from the socket: data to `data`, negotiation answered, the server's
// answers kept. Returns the socket bytes taken (which may hold no data), 0 at the deadline,
// or a SocketError.
int NetworkPort::receiveSome(std::string& data, const timespec& deadline) {
    char chunk[4096];
    int n = ReceiveSome(socket_, chunk, sizeof chunk, deadline);
    if (n <= 0 || !rfc2217_) {
        if (n > 0) data.append(chunk, static_cast<size_t>(n));
        return n;
    }
    std::string reply;
    telnet_->receive(
        std::string_view(chunk, static_cast<size_t>(n)), data, reply,
        [&](unsigned char verb, unsigned char option) {
            if (option == kComPortOption && (verb == telnet::kDo || verb == telnet::kDont)) comPortAnswered_ = true;
        },
        [&](unsigned char option, std::string_view payload) { takeSubnegotiation(option, payload, data); });
    if (!reply.empty()) {
        int r = SendAll(socket_, reply.data(), reply.size(), DeadlineAfter(kAnswerSeconds));
        if (r < 0) return r;
    }
    return n;
}

void NetworkPort::takeSubnegotiation(unsigned char option, std::string_view payload, std::string& data) {
    if (option != kComPortOption || payload.empty()) return;
    int command = static_cast<unsigned char>(payload[0]) - kServerOffset;
    if (command < 0 || command >= static_cast<int>(answers_.size())) return;  // notifications and the like
    answers_[static_cast<size_t>(command)] = std::string(payload.substr(1));
    if (command == kSetControl && payload.size() == 2) controlAnswers_.push_back(static_cast<unsigned char>(payload[1]));
    if (command == kPurgeData && opening_) data.clear();  // what came before the purge was stale
}

int NetworkPort::sendRaw(std::string_view bytes, const timespec& deadline) {
    int r = SendAll(socket_, bytes.data(), bytes.size(), deadline);
    return r < 0 ? linkFailure(r, "writing") : 0;
}

int NetworkPort::receive(std::string& into, const timespec& deadline) {
    if (!early_.empty()) {
        into += early_;
        int n = static_cast<int>(early_.size());
        early_.clear();
        return n;
    }
    for (;;) {
        size_t before = into.size();
        int r = receiveSome(into, deadline);
        if (r < 0) return linkFailure(r, "reading");
        if (r == 0) return 0;
        if (into.size() > before) return static_cast<int>(into.size() - before);
    }
}

int NetworkPort::send(const char* data, int count, const timespec& deadline) {
    std::string_view bytes(data, static_cast<size_t>(count > 0 ? count : 0));
    int r = rfc2217_ ? sendRaw(telnet::Codec::escape(bytes), deadline) : sendRaw(bytes, deadline);
    return r < 0 ? r : count;
}
