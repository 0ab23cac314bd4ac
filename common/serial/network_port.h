// Serial ports behind a terminal server, named as pyserial names them:
//   rfc2217://HOST:PORT  Telnet with RFC 2217: the line is set (baud rate, 8N1, no flow
//                        control) and the server's buffers purged at the open
//   socket://HOST:PORT   raw TCP: no Telnet at all, the line as the server has it
// HOST may be an IPv6 address in brackets. serial_port.cpp reaches them through the same
// logical ports, reads and results as a local device; failures are ComErrors with their
// reason given to ComFail.
#pragma once

#include <array>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/modem_lines.h"
#include "telnet/telnet_codec.h"
#include "os/socket_layer.h"

struct NetworkPortName {
    bool rfc2217 = false;  // else socket://
    std::string host;      // without the brackets of an IPv6 address
    int port = 0;
};

// Whether `name` begins with rfc2217:// or socket:// (in any case).
bool IsNetworkPortName(std::string_view name);

// Splits a network port name. False with the reason when it is malformed.
bool ParseNetworkPortName(std::string_view name, NetworkPortName& parsed, std::string& reason);

// What the open of an RFC 2217 port learnt from the server.
struct LineConfirmation {
    long baud = 0;                     // the rate the server confirmed; 0 when it did not answer
    std::vector<std::string> unconfirmed;  // settings it did not answer within the bound
    ModemLineState lines;              // DTR and RTS as the server confirmed them
};

class NetworkPort {
public:
    NetworkPort() = default;
    ~NetworkPort();
    NetworkPort(const NetworkPort&) = delete;
    NetworkPort& operator=(const NetworkPort&) = delete;

    // Connects within the connect bound and, for RFC 2217, sets the line (parity 0 none,
    // 1 odd, 2 even) without flow control and DTR and RTS as `lines` asks, and purges the
    // server's buffers. Returns 0 or a ComError. What raw TCP or RFC 2217 cannot carry out
    // of `lines` is named in confirmation().lines.notCarriedOut.
    int open(const NetworkPortName& name, long baud, int parity, int dataBits, int stopBits, const ModemLineRequest& lines);

    // As ReceiveFromDevice: appends the data bytes that came by `deadline` to `into`.
    // Returns the count added, 0 at the deadline, or a ComError.
    int receive(std::string& into, const timespec& deadline);

    // As SendToDevice: writes all `count` bytes by `deadline`. Returns the count or a ComError.
    int send(const char* data, int count, const timespec& deadline);

    const LineConfirmation& confirmation() const { return confirmation_; }

private:
    int setLine(long baud, int parity, int dataBits, int stopBits, const ModemLineRequest& lines);
    int awaitAnswers(std::initializer_list<int> commands, std::string& data, const timespec& bound);
    int receiveSome(std::string& data, const timespec& deadline);
    void takeSubnegotiation(unsigned char option, std::string_view payload, std::string& data);
    int sendRaw(std::string_view bytes, const timespec& deadline);

    bool rfc2217_ = false;
    Socket socket_ = kNoSocket;
    std::unique_ptr<telnet::Codec> telnet_;
    // The server's answer to each of our commands (SET-BAUDRATE ... PURGE-DATA), once it came.
    std::array<std::optional<std::string>, 16> answers_;
    std::vector<unsigned char> controlAnswers_;  // the values of every SET-CONTROL answer

    LineConfirmation confirmation_;
    bool opening_ = false;          // the purge's answer drops what came before it
    bool comPortAnswered_ = false;  // the server said DO or DONT to COM-PORT-OPTION
    std::string early_;             // data that came during the open after the purge
};
