/*
 * Implements the Codec declared in the header. receive walks the bytes one at a time through the
 * parse_ state, which persists between calls, so a command or subnegotiation split across two
 * reads resumes where the last call stopped. negotiate (the peer's requests) and request (ours)
 * share the per-option local_ and remote_ arrays, so a peer's answer to our pending request
 * settles it without another reply. escape keeps no state.
 */
#include "telnet/telnet_codec.h"

#include <utility>

namespace telnet {

namespace {
// A peer's subnegotiation is kept up to this size; the rest of an endless one is dropped.
constexpr size_t kMaxSubnegotiation = 1024;
}  // namespace

Codec::Codec(std::vector<AcceptedOption> accepted) : accepted_(std::move(accepted)) {}

// The first entry for an option decides; a later duplicate entry for the same option is never
// consulted.
bool Codec::accepts(unsigned char option, bool local) const {
    for (const AcceptedOption& a : accepted_)
        if (a.option == option) return local ? a.local : a.remote;
    return false;
}

// WantYes still counts as off until the peer's answer arrives.
bool Codec::enabled(unsigned char option, bool local) const {
    return (local ? local_ : remote_)[option] == State::Yes;
}

// Example: "A\xFF" becomes "A\xFF\xFF"; the reserve covers only the input size, so each 0xFF grows
// the string further.
std::string Codec::escape(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (char ch : data) {
        out += ch;
        if (static_cast<unsigned char>(ch) == kIac) out += ch;
    }
    return out;
}

// The peer's WILL or WONT decides its side of the option, DO or DONT ours. A request of our
// own that is pending is answered by it without a further reply.
void Codec::negotiate(unsigned char verb, unsigned char option, std::string& reply) {
    // receive only passes verbs 251 to 254, so anything that is not DO or DONT is WILL or WONT and
    // concerns the peer's side.
    bool local = verb == kDo || verb == kDont;
    bool wantsOn = verb == kWill || verb == kDo;
    // The arrays hold one entry for each of the 256 option bytes and start zeroed, which is
    // State::No.
    State& state = (local ? local_ : remote_)[option];
    auto answer = [&](unsigned char v) {
        reply += static_cast<char>(kIac);
        reply += static_cast<char>(v);
        reply += static_cast<char>(option);
    };
    if (wantsOn) {
        switch (state) {
            // Example: DO ECHO (253 1) with ECHO accepted locally sets Yes and answers 255 251 1;
            // refused, the state stays No and a repeated DO is answered again.
            case State::No:
                if (accepts(option, local)) {
                    state = State::Yes;
                    answer(local ? kWill : kDo);
                } else {
                    answer(local ? kWont : kDont);
                }
                break;
            // The peer agreed to our request, whose bytes already went out, so nothing is sent.
            case State::WantYes: state = State::Yes; break;
            case State::WantNo: state = State::No; break;  // our refusal stands
            case State::Yes: break;                         // already on: no answer, no loop
        }
    } else {
        // Only an enabled option is answered; from WantYes this means the peer refused our
        // request, and from No or WantNo nothing is sent.
        if (state == State::Yes) answer(local ? kWont : kDont);
        state = State::No;
    }
}

void Codec::receive(std::string_view bytes, std::string& data, std::string& reply,
                    const std::function<void(unsigned char, unsigned char)>& onNegotiation,
                    const std::function<void(unsigned char, std::string_view)>& onSubnegotiation) {
    for (char ch : bytes) {
        unsigned char b = static_cast<unsigned char>(ch);
        switch (parse_) {
            case Parse::Data:
                // The 0xFF itself never reaches data.
                if (b == kIac) parse_ = Parse::Command;
                else data += ch;
                break;
            case Parse::Command:
                if (b == kIac) {
                    data += ch;  // an escaped 0xFF
                    parse_ = Parse::Data;
                } else if (b >= kWill && b <= kDont) {
                    verb_ = b;
                    parse_ = Parse::Option;
                } else {
                    // SB goes on to read its option byte; any other command, such as NOP or GA,
                    // ends with this byte and is dropped.
                    parse_ = b == kSb ? Parse::SubOption : Parse::Data;  // other commands carry no data
                }
                break;
            case Parse::Option:
                // The callback runs before negotiate, so enabled() called from it still sees the
                // state before this command.
                if (onNegotiation) onNegotiation(verb_, b);
                negotiate(verb_, b, reply);
                parse_ = Parse::Data;
                break;
            case Parse::SubOption:
                subOption_ = b;
                subPayload_.clear();
                parse_ = Parse::Sub;
                break;
            case Parse::Sub:
                if (b == kIac) parse_ = Parse::SubCommand;
                else if (subPayload_.size() < kMaxSubnegotiation) subPayload_ += ch;
                break;
            case Parse::SubCommand:
                if (b == kIac) {
                    if (subPayload_.size() < kMaxSubnegotiation) subPayload_ += ch;  // an escaped 0xFF
                    parse_ = Parse::Sub;
                } else if (b == kSe) {
                    // The payload view points into subPayload_, which the next subnegotiation
                    // clears; it is valid only during the callback.
                    if (onSubnegotiation) onSubnegotiation(subOption_, subPayload_);
                    parse_ = Parse::Data;
                } else {
                    // IAC followed by anything but IAC or SE inside a subnegotiation drops both
                    // bytes.
                    parse_ = Parse::Sub;
                }
                break;
        }
    }
}

std::string Codec::request(unsigned char verb, unsigned char option) {
    bool local = verb == kWill || verb == kWont;
    bool wantsOn = verb == kWill || verb == kDo;
    State& state = (local ? local_ : remote_)[option];
    // Example: request(kDo, kTerminalType) from No sets WantYes and returns 255 253 24; a second
    // call returns nothing until the peer answers.
    if (wantsOn ? state != State::No : state != State::Yes) return "";
    state = wantsOn ? State::WantYes : State::WantNo;
    return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

}  // namespace telnet
