/*
 * Tests the Codec's three uses: `receive` splits incoming bytes into plain data plus replies to
 * the peer's option negotiation, `request` produces the codec's own negotiation requests, and
 * `escape` prepares outgoing data. Receive cases are table-driven, and each case is also fed one
 * byte per call to show that parser state carries across calls.
 */
#include <gtest/gtest.h>

#include <vector>

#include "telnet/telnet_codec.h"

namespace {

using namespace telnet;

// The client's options: the server's ECHO, and SUPPRESS-GO-AHEAD both ways.
Codec Client() {
    // As the other tests bear out, each entry reads as the option, whether this side will enable
    // it, and whether the peer may.
    return Codec({{kEcho, false, true}, {kSuppressGoAhead, true, true}});
}

// Builds raw bytes from ints, because values such as 255 do not fit a signed char literal; the
// cast keeps the byte value.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

TEST(TelnetCodec, ReceiveTable) {
    struct Case {
        std::string name, received, data, reply;
    };
    // Each case gives the received bytes, the expected data and the expected reply to the peer.
    for (const Case& c : {
             Case{"PlainData", "OK\r\n", "OK\r\n", ""},
             Case{"EscapedFF", Bytes({'A', kIac, kIac, 0, 'B'}), Bytes({'A', kIac, 0, 'B'}), ""},
             Case{"OtherCommandsDropped", Bytes({'A', kIac, 241, kIac, 249, 'B'}), "AB", ""},
             Case{"SubnegotiationDropped", Bytes({'A', kIac, kSb, kTerminalType, 1, kIac, kIac, 'x', kIac, kSe, 'B'}), "AB", ""},
             Case{"AcceptsServerEcho", Bytes({kIac, kWill, kEcho}), "", Bytes({kIac, kDo, kEcho})},
             Case{"RefusesToEcho", Bytes({kIac, kDo, kEcho}), "", Bytes({kIac, kWont, kEcho})},
             Case{"SuppressGoAheadBothWays", Bytes({kIac, kWill, kSuppressGoAhead, kIac, kDo, kSuppressGoAhead}), "",
                  Bytes({kIac, kDo, kSuppressGoAhead, kIac, kWill, kSuppressGoAhead})},
             Case{"RefusesOthers", Bytes({kIac, kDo, kTerminalType, kIac, kWill, 31}), "",
                  Bytes({kIac, kWont, kTerminalType, kIac, kDont, 31})},
             Case{"AskedTwiceAnswersOnce", Bytes({kIac, kWill, kEcho, kIac, kWill, kEcho}), "", Bytes({kIac, kDo, kEcho})},
             Case{"TurnedOffIsAcknowledged", Bytes({kIac, kWill, kEcho, kIac, kWont, kEcho, kIac, kWont, kEcho}), "",
                  Bytes({kIac, kDo, kEcho, kIac, kDont, kEcho})},
             Case{"OffWhenOffIsIgnored", Bytes({kIac, kDont, kEcho, kIac, kWont, 40}), "", ""},
         }) {
        Codec codec = Client();
        std::string data, reply;
        codec.receive(c.received, data, reply);
        EXPECT_EQ(data, c.data) << c.name;
        EXPECT_EQ(reply, c.reply) << c.name;
        // The same bytes one at a time: a command split across reads decodes alike.
        Codec split = Client();
        std::string data1, reply1;
        // Each one-byte view leaves a command unfinished between calls, so the codec must hold
        // partial state.
        for (char ch : c.received) split.receive(std::string_view(&ch, 1), data1, reply1);
        EXPECT_EQ(data1, c.data) << c.name << " split";
        EXPECT_EQ(reply1, c.reply) << c.name << " split";
    }
}

// A second identical request while the first is pending yields nothing. The peer's DO ECHO
// confirms the request and draws no reply, since answering would restart the exchange. Its WONT
// refuses SUPPRESS-GO-AHEAD, leaving that option off.
TEST(TelnetCodec, OwnRequestsAreSettledByTheAnswerWithoutAReply) {
    Codec server({{kEcho, true, false}, {kSuppressGoAhead, true, true}});
    EXPECT_EQ(server.request(kWill, kEcho), Bytes({kIac, kWill, kEcho}));
    EXPECT_EQ(server.request(kWill, kEcho), "");  // pending: not asked twice
    EXPECT_EQ(server.request(kDo, kSuppressGoAhead), Bytes({kIac, kDo, kSuppressGoAhead}));
    std::string data, reply;
    server.receive(Bytes({kIac, kDo, kEcho, kIac, kWont, kSuppressGoAhead}), data, reply);
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(server.enabled(kEcho, true));
    EXPECT_FALSE(server.enabled(kSuppressGoAhead, false));
}

// A subnegotiation reaches its callback whole and unescaped, even split across receives,
// and its bytes never reach the data.
TEST(TelnetCodec, SubnegotiationReachesItsCallback) {
    Codec codec = Client();
    std::string data, reply;
    std::vector<std::pair<int, std::string>> seen;
    auto take = [&](unsigned char option, std::string_view payload) { seen.emplace_back(option, std::string(payload)); };
    std::string wire = Bytes({'A', kIac, kSb, 44, 101, 0, 1, kIac, kIac, 0, kIac, kSe, 'B'});
    // Split points run from 0 to the full size, so one half may be empty. The same codec is
    // reused, so each full message must leave it back in its normal state.
    for (size_t split = 0; split <= wire.size(); ++split) {
        data.clear();
        seen.clear();
        codec.receive(wire.substr(0, split), data, reply, {}, take);
        codec.receive(wire.substr(split), data, reply, {}, take);
        EXPECT_EQ(data, "AB") << split;
        ASSERT_EQ(seen.size(), 1u) << split;
        EXPECT_EQ(seen[0].first, 44);
        // The payload's doubled 255 arrives as a single byte.
        EXPECT_EQ(seen[0].second, Bytes({101, 0, 1, kIac, 0}));
    }
}

TEST(TelnetCodec, EscapeDoublesFF) {
    // Only byte 255 is doubled; text without it comes back unchanged.
    EXPECT_EQ(Codec::escape(Bytes({kIac, 1, kIac})), Bytes({kIac, kIac, 1, kIac, kIac}));
    EXPECT_EQ(Codec::escape("ID?\r"), "ID?\r");
}

}  // namespace
