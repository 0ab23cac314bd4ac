/*
 * Wraps one accepted TCP socket as a Link: socket bytes go through telnet::Codec, which splits
 * device data from Telnet commands and builds the answers. Answers go out first, data joins the
 * inbox, and ServeInbox runs only while the socket is still open. Writes go through WriteAll with
 * a 2000 ms stall limit. ListenOn binds loopback only, and AcceptConnection yields nonblocking
 * sockets with Nagle's delay off.
 */
#include "telnet_link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "device_rules.h"
#include "log_escape.h"

namespace {

// As telnetd and ser2net: this end echoes and suppresses go-ahead, and lets the client
// suppress go-ahead and send its terminal type.
const std::vector<telnet::AcceptedOption> kServerOptions = {
    {telnet::kEcho, true, false},
    {telnet::kSuppressGoAhead, true, true},
    {telnet::kTerminalType, false, true},
};

}  // namespace

TelnetLink::TelnetLink(int fd) : fd_(fd), telnet_(kServerOptions) {}

TelnetLink::~TelnetLink() {
    if (fd_ >= 0) close(fd_);
}

void TelnetLink::hangUp() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

// The linger option must be set before hangUp closes the descriptor, or the close is an ordinary
// one.
void TelnetLink::reset() {
    linger abort{1, 0};  // closing with a zero linger sends RST
    if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    hangUp();
}

void TelnetLink::negotiate() {
    // All four requests go out in a single write.
    sendRaw(telnet_.request(telnet::kWill, telnet::kEcho) + telnet_.request(telnet::kWill, telnet::kSuppressGoAhead) +
            telnet_.request(telnet::kDo, telnet::kSuppressGoAhead) + telnet_.request(telnet::kDo, telnet::kTerminalType));
}

void TelnetLink::receive(const char* data, size_t size) {
    static const char* kVerbs[] = {"WILL", "WONT", "DO", "DONT"};
    LogLine("telnet", "net " + LogEscaped(std::string(data, size)));
    std::string bytes, reply;
    // Indexing by verb minus kWill relies on WILL, WONT, DO and DONT being consecutive Telnet
    // codes (251 to 254).
    telnet_.receive(std::string_view(data, size), bytes, reply, [](unsigned char verb, unsigned char option) {
        LogLine("telnet", std::string("option ") + kVerbs[verb - telnet::kWill] + " " + std::to_string(option));
    });
    sendRaw(reply);
    if (!bytes.empty()) {
        LogLine("telnet", "rx " + LogEscaped(bytes));
        Link::receive(bytes);
    }
    // After a hang-up the received bytes stay in the inbox unserved.
    if (fd_ >= 0) ServeInbox(*this);
}

void TelnetLink::sendRaw(const std::string& wire) {
    if (fd_ >= 0 && !wire.empty()) WriteAll(fd_, wire.data(), wire.size(), 2000);
}

int ListenOn(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a restarted simulator bind the port while earlier connections sit in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Port 0 lets the kernel choose a port, which BoundPort reads back.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int BoundPort(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

std::unique_ptr<TelnetLink> AcceptConnection(int listener) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return nullptr;
    int one = 1;
    // Sends short replies at once instead of holding them to fill a segment.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::make_unique<TelnetLink>(fd);
}
