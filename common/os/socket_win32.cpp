// Sockets on Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "os/deadline.h"
#include "os/socket_connect.h"
#include "os/socket_layer.h"

namespace {

// Starts Winsock 2.2 when it is built and remembers whether that worked.
struct Winsock {
    Winsock() {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    bool ok = false;
};

bool started() {
    // A function-local static, so WSAStartup runs only on the first connect of the process.
    static Winsock winsock;
    return winsock.ok;
}

// Waits for `events` until the deadline: the revents, 0 when it passed, -1 on an error.
int waitFor(SOCKET s, short events, const timespec& deadline) {
    for (;;) {
        long ms = MillisecondsLeft(deadline);
        WSAPOLLFD p{s, events, 0};
        int r = WSAPoll(&p, 1, static_cast<INT>(ms));
        if (r > 0) return p.revents;
        if (r < 0) return -1;
        // WSAPoll returning 0 before the deadline loops and waits again for the time left.
        if (MillisecondsLeft(deadline) <= 0) return 0;
    }
}

// Waits for a connect in progress until the deadline: 1 connected, 0 when the deadline
// passed, -1 refused or failed. With select, whose except set reports a failed connect on
// every Windows version (WSAPoll reports none before Windows 10 2004, so a refused port
// would take the whole connect timeout there).
int waitForConnect(SOCKET s, const timespec& deadline) {
    for (;;) {
        long ms = MillisecondsLeft(deadline);
        // Clamped so that select never gets a negative timeval.
        if (ms < 0) ms = 0;
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        // For example, 1500 ms becomes 1 second and 500000 microseconds.
        timeval wait{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
        // Winsock ignores select's first argument.
        int r = select(0, nullptr, &writable, &failed, &wait);
        if (r < 0) return -1;
        // The failed set is checked before the writable set: a refused connect reports -1 at once
        // rather than waiting out the deadline.
        if (FD_ISSET(s, &failed)) return -1;
        int soError = 0;
        int length = sizeof soError;
        // A pending socket error also counts as a failed connect, even when select marked the
        // socket writable.
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length) != 0 || soError != 0)
            return -1;
        if (FD_ISSET(s, &writable)) return 1;
        if (MillisecondsLeft(deadline) <= 0) return 0;
    }
}

Socket connectWithin(const addrinfo* address, const timespec& deadline, int* error) {
    SOCKET s = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (s == INVALID_SOCKET) {
        *error = kSocketOutOfResources;
        return kNoSocket;
    }
    u_long nonBlocking = 1;
    // Non-blocking, so connect returns WSAEWOULDBLOCK and waitForConnect can hold it to the
    // deadline.
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            closesocket(s);
            *error = kSocketConnectFailed;
            return kNoSocket;
        }
        int connected = waitForConnect(s, deadline);
        if (connected <= 0) {
            closesocket(s);
            *error = connected == 0 ? kSocketTimeout : kSocketConnectFailed;
            return kNoSocket;
        }
    }
    BOOL one = TRUE;
    // No Nagle delay, so short commands are sent at once.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return static_cast<Socket>(s);
}

}  // namespace

int ConnectSocket(const char* host, unsigned short port, const timespec& deadline, Socket& socket) {
    // Without Winsock there is nothing to resolve with, so the connect fails before getaddrinfo.
    if (!started()) return kSocketNetworkError;
    return ConnectFirstAddress<addrinfo>(host, port, deadline, socket, connectWithin);
}

int SendAll(Socket socket, const char* data, size_t size, const timespec& deadline) {
    SOCKET s = static_cast<SOCKET>(socket);
    while (size > 0) {
        int n = send(s, data, static_cast<int>(size), 0);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        int error = WSAGetLastError();
        // A full send buffer waits for room until the shared absolute deadline.
        if (error == WSAEWOULDBLOCK) {
            int revents = waitFor(s, POLLOUT, deadline);
            if (revents == 0) return kSocketTimeout;
            if (revents < 0 || (revents & (POLLERR | POLLHUP | POLLNVAL))) return kSocketClosed;
            continue;
        }
        // Reset, abort and shutdown all mean the peer side is gone: kSocketClosed.
        return (error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN) ? kSocketClosed
                                                                                           : kSocketNetworkError;
    }
    return 0;
}

int ReceiveSome(Socket socket, char* buffer, size_t size, const timespec& deadline) {
    SOCKET s = static_cast<SOCKET>(socket);
    for (;;) {
        int revents = waitFor(s, POLLIN, deadline);
        // A deadline that passes is a count of 0, not an error.
        if (revents == 0) return 0;
        if (revents < 0) return kSocketNetworkError;
        int n = recv(s, buffer, static_cast<int>(size), 0);
        if (n > 0) return n;
        // A recv of 0 is an orderly close by the peer.
        if (n == 0) return kSocketClosed;
        int error = WSAGetLastError();
        // Nothing to read after all: wait again within the same deadline.
        if (error == WSAEWOULDBLOCK) continue;
        return (error == WSAECONNRESET || error == WSAECONNABORTED) ? kSocketClosed : kSocketNetworkError;
    }
}

void CloseSocket(Socket socket) {
    closesocket(static_cast<SOCKET>(socket));
}
