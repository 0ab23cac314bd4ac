// The part of ConnectSocket that is the same on both systems: resolve the host, then try
// its addresses in turn until one connects. Included by socket_posix.cpp and
// socket_win32.cpp after their system's socket headers.
#pragma once

#include <string>

#include "os/socket_layer.h"

// `connectWithin(address, deadline, &error)` is the system's own connect of one address:
// the connected socket, or kNoSocket with `error` set to a SocketError.
template <typename AddressInfo, typename ConnectWithin>
int ConnectFirstAddress(const char* host, unsigned short port, const timespec& deadline, Socket& socket,
                        ConnectWithin connectWithin) {
    AddressInfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddressInfo* addresses = nullptr;
    if (getaddrinfo(host, std::to_string(port).c_str(), &hints, &addresses) != 0 || addresses == nullptr)
        return kSocketUnknownHost;
    int error = kSocketConnectFailed;
    Socket connected = kNoSocket;
    for (AddressInfo* a = addresses; a != nullptr && connected == kNoSocket; a = a->ai_next)
        connected = connectWithin(a, deadline, &error);
    freeaddrinfo(addresses);
    if (connected == kNoSocket) return error;
    socket = connected;
    return 0;
}
