// Sockets on POSIX (Linux).
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/deadline.h"
#include "os/socket_connect.h"
#include "os/socket_layer.h"

namespace {

// Acknowledges received segments at once: a server that sent a small segment (a
// negotiation answer) holds its next one under Nagle until that ACK arrives. The kernel
// clears the flag again by itself, so it is set after every receive.
void acknowledgeAtOnce(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

Socket connectWithin(const addrinfo* address, const timespec& deadline, int* error) {
    // The socket is non-blocking, so connect returns at once with EINPROGRESS and the wait below
    // can be bounded by the deadline.
    int fd = socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    address->ai_protocol);
    if (fd < 0) {
        *error = kSocketOutOfResources;
        return kNoSocket;
    }
    if (connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            close(fd);
            *error = kSocketConnectFailed;
            return kNoSocket;
        }
        int revents = WaitFor(fd, POLLOUT, deadline);
        int soError = 0;
        socklen_t length = sizeof soError;
        // A result of 0 from WaitFor means the deadline passed (kSocketTimeout). A negative
        // result, a failed getsockopt or a pending SO_ERROR such as a refusal gives
        // kSocketConnectFailed.
        if (revents <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0 || soError != 0) {
            close(fd);
            *error = revents == 0 ? kSocketTimeout : kSocketConnectFailed;
            return kNoSocket;
        }
    }
    int one = 1;
    // No Nagle delay, so each short command goes out at once.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    acknowledgeAtOnce(fd);
    return fd;
}

}  // namespace

int ConnectSocket(const char* host, unsigned short port, const timespec& deadline, Socket& socket) {
    // ConnectFirstAddress reports the error of the last address it tried when none connects.
    return ConnectFirstAddress<addrinfo>(host, port, deadline, socket, connectWithin);
}

int SendAll(Socket socket, const char* data, size_t size, const timespec& deadline) {
    int fd = static_cast<int>(socket);
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);  // a reset peer must not raise SIGPIPE
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        // A full send buffer or an interrupted call waits for room. The deadline is absolute, so
        // every round of the loop shares one time budget.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            int revents = WaitFor(fd, POLLOUT, deadline);
            if (revents == 0) return kSocketTimeout;
            if (revents < 0 || (revents & (POLLERR | POLLHUP | POLLNVAL))) return kSocketClosed;
            continue;
        }
        return (errno == EPIPE || errno == ECONNRESET) ? kSocketClosed : kSocketNetworkError;
    }
    return 0;
}

int ReceiveSome(Socket socket, char* buffer, size_t size, const timespec& deadline) {
    int fd = static_cast<int>(socket);
    for (;;) {
        int revents = WaitFor(fd, POLLIN, deadline);
        // A deadline that passes is a count of 0, not an error, so the caller can tell silence
        // from a lost link.
        if (revents == 0) return 0;
        if (revents < 0) return kSocketNetworkError;
        ssize_t n = recv(fd, buffer, size, 0);
        acknowledgeAtOnce(fd);
        if (n > 0) return static_cast<int>(n);
        // A recv of 0 is an orderly close by the peer.
        if (n == 0) return kSocketClosed;
        if (errno == EAGAIN || errno == EINTR) continue;  // a spurious wake-up: look again
        return errno == ECONNRESET ? kSocketClosed : kSocketNetworkError;
    }
}

void CloseSocket(Socket socket) {
    close(static_cast<int>(socket));
}
