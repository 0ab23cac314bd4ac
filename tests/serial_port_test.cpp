/*
 * Tests a COM-port style API, addressed by port number and name, against a pseudo-terminal that
 * the test drives from the device side, plus the parsing of network port names and the lookup of
 * COM names. The fixture points STEPTOOLS_PORT_DIR at the pty's folder so that COM7 resolves to
 * it, then opens port 1 at 115200 with a 2 s timeout. Each test feeds bytes with device.send and
 * checks what the reads return. Tests that reopen the device close port 1 first, because a second
 * open of it is refused.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "serial/network_port.h"
#include "serial/serial_baud.h"
#include "serial/serial_device.h"
#include "serial/serial_port.h"
#include "test_support.h"

namespace {

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the open, which looks COM7 up in this folder.
        setenv("STEPTOOLS_PORT_DIR", device.portDir().c_str(), 1);
        ASSERT_EQ(OpenComConfig(1, "COM7", 115200, 0, 8, 1, 512, 512), 0) << ComLastErrorText();
        ASSERT_EQ(SetComTime(1, 2.0), 0);
    }
    void TearDown() override { CloseCom(1); }

    // Stops at a CR that the result leaves out. A negative count becomes "<error>", so a failure
    // shows as a mismatch. max must stay within the 512-byte buffer.
    std::string readTerm(int max = 64) {
        char buf[512] = {};
        int n = ComRdTerm(1, buf, max, '\r');
        return n < 0 ? "<error>" : std::string(buf, static_cast<size_t>(n));
    }

    PtyDevice device{"COM7"};
};

// Network port names as pyserial writes them; the kind in any case, IPv6 in brackets.
TEST(NetworkPortName, Table) {
    struct Case {
        std::string name;
        bool valid, rfc2217;
        std::string host;
        int port;
    };
    // The invalid rows lack the port, give 0, 65536 or an overflowing number, trail letters, lack
    // a host or mismatch the brackets. All of them still count as network names by their scheme,
    // and the parse gives a reason.
    for (const Case& c : {
             Case{"rfc2217://10.0.0.5:4001", true, true, "10.0.0.5", 4001},
             Case{"RFC2217://box.local:7000", true, true, "box.local", 7000},
             Case{"socket://127.0.0.1:1", true, false, "127.0.0.1", 1},
             Case{"rfc2217://[::1]:65535", true, true, "::1", 65535},
             Case{"rfc2217://[fe80::1%eth0]:4001", true, true, "fe80::1%eth0", 4001},
             Case{"rfc2217://10.0.0.5", false, true, "", 0},
             Case{"rfc2217://10.0.0.5:", false, true, "", 0},
             Case{"rfc2217://10.0.0.5:0", false, true, "", 0},
             Case{"rfc2217://10.0.0.5:65536", false, true, "", 0},
             Case{"rfc2217://10.0.0.5:99999999999999999999", false, true, "", 0},
             Case{"rfc2217://10.0.0.5:40x", false, true, "", 0},
             Case{"socket://:4001", false, false, "", 0},
             Case{"rfc2217://[::1:4001", false, true, "", 0},
             Case{"rfc2217://[::1]4001", false, true, "", 0},
         }) {
        EXPECT_TRUE(IsNetworkPortName(c.name)) << c.name;
        NetworkPortName parsed;
        std::string reason;
        ASSERT_EQ(ParseNetworkPortName(c.name, parsed, reason), c.valid) << c.name;
        if (!c.valid) {
            EXPECT_NE(reason, "") << c.name;
            continue;
        }
        EXPECT_EQ(parsed.rfc2217, c.rfc2217) << c.name;
        EXPECT_EQ(parsed.host, c.host) << c.name;
        EXPECT_EQ(parsed.port, c.port) << c.name;
    }
    for (const char* other : {"COM7", "/dev/ttyUSB0", "rfc2217:/x:1", "telnet://h:23", "socket:"})
        EXPECT_FALSE(IsNetworkPortName(other)) << other;
}

TEST_F(SerialPortTest, TerminatedReadStopsAtTheTerminatorAndKeepsTheRest) {
    device.send("FIRST\rSECOND\r");
    EXPECT_EQ(readTerm(), "FIRST");
    EXPECT_EQ(readTerm(), "SECOND");
}

TEST_F(SerialPortTest, LineFeedOfACrLfLineEndBelongsToThatLine) {
    device.send("ONE\r\nTWO\r\n");
    EXPECT_EQ(readTerm(), "ONE");
    EXPECT_EQ(readTerm(), "TWO");
    // Also when the line feed arrives only after the next read has begun.
    device.send("THREE\r");
    EXPECT_EQ(readTerm(), "THREE");
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        device.send("\nFOUR\r");
    });
    EXPECT_EQ(readTerm(), "FOUR");
    late.join();
}

TEST_F(SerialPortTest, ALineFeedThatStartsALineIsKeptAfterALineFeedLineEnd) {
    SetComTime(1, 0.2);
    device.send("A\n\rB\r");
    char buf[16] = {};
    // 1 is the byte A; the LF terminator is consumed but not counted.
    EXPECT_EQ(ComRdTerm(1, buf, 16, '\n'), 1);
    EXPECT_EQ(readTerm(), "");  // only a CR line end swallows the line feed that follows it
    EXPECT_EQ(readTerm(), "B");
}

TEST_F(SerialPortTest, CountLimitLeavesTheRestForTheNextRead) {
    device.send("ABCDEFG\r");
    EXPECT_EQ(readTerm(4), "ABCD");
    EXPECT_EQ(readTerm(), "EFG");
}

TEST_F(SerialPortTest, BlockReadKeepsZeroAndFFBytes) {
    // With no terminator, CR is data just like NUL and 0xFF, and the read returns all 4 bytes.
    SetComTime(1, 0.3);
    std::string bytes("\x00\xFF\r\x01", 4);
    device.send(bytes);
    char buf[256] = {};
    ASSERT_EQ(ComRd(1, buf, 256), 4);
    EXPECT_EQ(std::string(buf, 4), bytes);
}

TEST_F(SerialPortTest, InterByteTimeEndsABlockReadOnlyAfterABytePause) {
    // The 400 ms gap before CD is longer than 0.05 s, so the first read ends after AB.
    ASSERT_EQ(SetComInterByteTime(1, 0.05), 0);
    device.send("AB");
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        device.send("CD");
    });
    char buf[256];
    EXPECT_EQ(ComRd(1, buf, 256), 2);
    later.join();
    EXPECT_EQ(ComRd(1, buf, 256), 2);  // the rest stays for the next read
    EXPECT_EQ(std::string(buf, 2), "CD");
    // Terminated reads are not shortened.
    device.send("EF");
    // This 200 ms gap also exceeds the inter-byte time, yet the terminated read waits for the CR.
    std::thread rest([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        device.send("GH\r");
    });
    EXPECT_EQ(readTerm(), "EFGH");
    rest.join();
}

TEST_F(SerialPortTest, WriteSendsExactlyTheBytes) {
    std::string bytes("\x00\x0D\x0A\xFF", 4);
    EXPECT_EQ(ComWrt(1, bytes.data(), 4), 4);
    EXPECT_EQ(HexOf(device.receive(4)), "000D0AFF");
}

TEST_F(SerialPortTest, BytesWaitingBeforeTheOpenAreDiscarded) {
    // STALE arrives while the port is closed, and 50 ms lets it reach the pty. The reopened port
    // must drop it, so the read times out empty.
    CloseCom(1);
    device.send("STALE\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(OpenComConfig(1, "COM7", 9600, 0, 8, 1, 512, 512), 0);
    SetComTime(1, 0.2);
    EXPECT_EQ(readTerm(), "");
}

TEST_F(SerialPortTest, SilentDeviceTimesOutNeverEarly) {
    SetComTime(1, 0.3);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readTerm(), "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(SerialPortTest, PartialReplyAtTimeoutIsReturned) {
    SetComTime(1, 0.2);
    device.send("PART");
    EXPECT_EQ(readTerm(), "PART");
}

TEST_F(SerialPortTest, DeviceThatVanishesMidReadIsAnError) {
    device.send("PAR");
    std::thread unplug([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The device goes away 100 ms into a read that holds only PAR, and the read reports
        // kComIoError rather than the partial text.
        device.vanish();
    });
    char buf[64];
    EXPECT_EQ(ComRdTerm(1, buf, 64, '\r'), kComIoError);
    unplug.join();
}

TEST_F(SerialPortTest, PortIsExclusive) {
    // Port 1 from SetUp holds COM7, so port 2 is refused until port 1 closes.
    EXPECT_EQ(OpenComConfig(2, "COM7", 115200, 0, 8, 1, 512, 512), kComPortInUse);
    CloseCom(1);
    EXPECT_EQ(OpenComConfig(2, "COM7", 115200, 0, 8, 1, 512, 512), 0);
    CloseCom(2);
}

TEST_F(SerialPortTest, EveryRateTheDriverTakesIsSetExactly) {
    // Each rate is opened anew, and TerminalBaud reads back the rate the pty really got, odd ones
    // such as 12345 included.
    CloseCom(1);
    // Classic table rates, Windows' own standard rates, MIDI, DMX and odd console rates.
    for (long baud : {300L, 921600L, 4000000L, 14400L, 56000L, 128000L, 256000L, 31250L, 250000L, 12345L}) {
        ASSERT_EQ(OpenComConfig(1, "COM7", baud, 0, 8, 1, 512, 512), 0) << baud << ComLastErrorText();
        EXPECT_EQ(TerminalBaud(device.slaveFd()), baud);
        CloseCom(1);
    }
}

TEST_F(SerialPortTest, SettingsThatCannotBeTakenFailTheOpen) {
    CloseCom(1);
    // Each of these rates is refused with an error text naming the baud rate, and so is 9 in place
    // of the 8 used elsewhere.
    for (long baud : {0L, -9600L, kMaxBaudRate + 1, 2147483647L}) {
        EXPECT_EQ(OpenComConfig(1, "COM7", baud, 0, 8, 1, 512, 512), kComBadSettings) << baud;
        EXPECT_NE(ComLastErrorText().find("baud rate"), std::string::npos);
    }
    EXPECT_EQ(OpenComConfig(1, "COM7", 9600, 0, 9, 1, 512, 512), kComBadSettings);
}

TEST_F(SerialPortTest, MissingOrNonSerialDevicesAndBadPortNumbers) {
    // An existing non-terminal fails like a missing name. Number 0 is refused, port 3 is in range
    // but not open, and kMaxComPorts + 1 is out of range.
    EXPECT_EQ(OpenComConfig(2, "NOSUCH", 9600, 0, 8, 1, 512, 512), kComCannotOpen);
    EXPECT_EQ(OpenComConfig(2, "/dev/null", 9600, 0, 8, 1, 512, 512), kComCannotOpen);
    EXPECT_EQ(OpenComConfig(0, "COM7", 9600, 0, 8, 1, 512, 512), kComBadPortNumber);
    char buf[4];
    EXPECT_EQ(ComRd(3, buf, 4), kComNotOpen);
    EXPECT_EQ(ComWrt(3, "x", 1), kComNotOpen);
    EXPECT_EQ(ComRd(kMaxComPorts + 1, buf, 4), kComBadPortNumber);
}

// COM3 is in the folder; COM5 and COM1 are not, so they fall back to /dev/ttyS4 and /dev/ttyS0,
// one below the COM number. An absolute path is kept, other bare names go to the folder even when
// absent, and with the variable unset they go to /dev.
TEST(ResolveComDevice, NamesPathsAndComFallback) {
    std::string dir = MakeTempDir();
    setenv("STEPTOOLS_PORT_DIR", dir.c_str(), 1);
    ASSERT_EQ(symlink("/dev/null", (dir + "/COM3").c_str()), 0);
    EXPECT_EQ(ResolveComDevice("COM3"), dir + "/COM3");
    EXPECT_EQ(ResolveComDevice("COM5"), "/dev/ttyS4");
    EXPECT_EQ(ResolveComDevice("COM1"), "/dev/ttyS0");
    EXPECT_EQ(ResolveComDevice("/dev/ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(ResolveComDevice("ttyUSB0"), dir + "/ttyUSB0");
    EXPECT_EQ(ResolveComDevice("COMX"), dir + "/COMX");
    unsetenv("STEPTOOLS_PORT_DIR");
    EXPECT_EQ(ResolveComDevice("ttyACM0"), "/dev/ttyACM0");
}

}  // namespace
