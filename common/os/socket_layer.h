// TCP sockets, under the Telnet client and the network serial ports: connecting within a
// deadline, sending and receiving with deadlines, closing. socket_posix.cpp and
// socket_win32.cpp implement it; results are 0, counts or SocketErrors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

enum SocketError {
    kSocketUnknownHost = -1,     // the host name does not resolve
    kSocketConnectFailed = -2,   // refused or unreachable
    kSocketTimeout = -3,         // the deadline passed first
    kSocketClosed = -4,          // the peer closed or reset the connection
    kSocketOutOfResources = -5,  // no socket could be made
    kSocketNetworkError = -6,    // any other failure
};

// Resolves `host` and connects to its `port` by `deadline` (commands are short lines: no
// Nagle delay). Returns 0 and the socket, or a SocketError.
int ConnectSocket(const char* host, unsigned short port, const timespec& deadline, Socket& socket);

// Sends all of `data` by `deadline`. Returns 0 or a SocketError; a reset peer never raises
// a signal.
int SendAll(Socket socket, const char* data, size_t size, const timespec& deadline);

// Waits until `deadline` for bytes and receives what came into `buffer`. Returns the count,
// 0 when the deadline passed first, or a SocketError (kSocketClosed when the peer closed
// or reset).
int ReceiveSome(Socket socket, char* buffer, size_t size, const timespec& deadline);

void CloseSocket(Socket socket);
