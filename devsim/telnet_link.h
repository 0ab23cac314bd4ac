// The device's network side: one Telnet connection, answered as telnetd and ser2net answer,
// and the listening socket that takes them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "sim_link.h"
#include "telnet/telnet_codec.h"

class TelnetLink : public Link {
public:
    explicit TelnetLink(int fd);
    ~TelnetLink() override;
    int fd() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    std::string name() const override { return "telnet"; }
    void send(const std::string& bytes) override { sendRaw(telnet::Codec::escape(bytes)); }
    void hangUp() override;
    void reset() override;  // closes with RST
    // Offers what telnetd and ser2net offer on connect (--negotiate).
    void negotiate();
    // Feeds received socket bytes through the protocol and answers the commands.
    void receive(const char* data, size_t size);

private:
    void sendRaw(const std::string& wire);
    int fd_;
    telnet::Codec telnet_;
};

// A socket listening on 127.0.0.1:port (0: any free port), or -1.
int ListenOn(int port);
// The port a listening socket took.
int BoundPort(int fd);
// Takes a waiting connection: a new link, or none.
std::unique_ptr<TelnetLink> AcceptConnection(int listener);
