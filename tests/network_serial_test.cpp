// Serial ports behind a terminal server (rfc2217:// and socket://) in all four programs:
// against ser2net from Debian in front of the simulator's pseudo-terminal, and against a
// small scripted RFC 2217 server for what ser2net never does (a refused rate, a setting
// never answered, stale bytes sent before the purge's answer).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "serial/serial_baud.h"
#include "step_records.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool HaveSer2net() {
    return fs::exists("/usr/sbin/ser2net");
}

// ser2net in front of a device's port, with an RFC 2217 accepter and a raw TCP one. A new
// connection takes the device over at once (kickolduser), so that one still closing (a
// probe's, the previous step's) is never met with "Port's device already in use".
class Ser2net {
public:
    explicit Ser2net(const std::string& portDir) : rfc2217_(FreePort()), raw_(FreePort()) {
        std::string config = portDir + "/ser2net.yaml";
        {
            std::ofstream out(config);
            out << "connection: &rfc2217\n  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217_
                << "\n  connector: serialdev," << portDir << "/COM7,9600n81,local\n  options:\n    kickolduser: true\n"
                << "connection: &raw\n  accepter: tcp,127.0.0.1," << raw_ << "\n  connector: serialdev," << portDir
                << "/COM7,9600n81,local\n  options:\n    kickolduser: true\n";
        }
        server_ = std::make_unique<BackgroundServer>(
            std::vector<std::string>{"/usr/sbin/ser2net", "-n", "-c", config, "-P", portDir + "/ser2net.pid"});
        ready_ = server_->waitPort(rfc2217_) && server_->waitPort(raw_);
        usleep(100000);  // ser2net lets go of the device after the probing connections close
    }
    bool ready() const { return ready_; }
    std::string url(bool rfc2217) const {
        return (rfc2217 ? "rfc2217://127.0.0.1:" + std::to_string(rfc2217_) : "socket://127.0.0.1:" + std::to_string(raw_));
    }
    void kill() { server_->kill(); }

private:
    int rfc2217_, raw_;
    std::unique_ptr<BackgroundServer> server_;
    bool ready_ = false;
};

// The baud rate set through RFC 2217 is the one the device's own side runs at, while the
// step holds the port (ser2net puts the line back as it found it when the connection ends).
TEST(NetworkSerial, BaudRateSetThroughRfc2217ReachesTheDevice) {
    if (!HaveSer2net()) GTEST_SKIP() << "needs ser2net";
    PtyDevice device;
    Ser2net ser2net(device.portDir());
    ASSERT_TRUE(ser2net.ready());
    for (long baud : {9600L, 115200L, 1800L}) {
        std::string records = MakeTempDir() + "/steps.jsonl";
        auto env = device.env();
        env["STEPTOOLS_RECORD"] = records;
        ProgramRun run("serial", {ser2net.url(true) + "," + std::to_string(baud), "ID?", "!", "x", "30"}, env);
        EXPECT_EQ(device.receiveUntil("ID?\r", WaitBound(10)), "ID?\r");
        EXPECT_EQ(TerminalBaud(device.slaveFd()), baud);
        device.send("DEV 7\r\n");
        RunResult r = run.finish(WaitBound(20));
        EXPECT_EQ(r.out, "1\n") << baud << r.err;
        std::vector<json> rec = ReadRecords(records);
        ASSERT_EQ(rec.size(), 1u);
        EXPECT_EQ(rec[0]["link"]["kind"], "rfc2217");
        EXPECT_EQ(rec[0]["link"]["baud"], baud);
        usleep(100000);  // ser2net lets go of the device after the connection closes
    }
}

// ser2net takes SET-CONTROL for DTR and RTS: the step goes on and the record says what it
// confirmed (on a pseudo-terminal, which has no modem lines, it confirms nothing).
TEST(NetworkSerial, ModemLinesThroughSer2net) {
    if (!HaveSer2net()) GTEST_SKIP() << "needs ser2net";
    PtyDevice device;
    Ser2net ser2net(device.portDir());
    ASSERT_TRUE(ser2net.ready());
    std::string records = MakeTempDir() + "/steps.jsonl";
    auto env = device.env();
    env["STEPTOOLS_RECORD"] = records;
    env["STEPTOOLS_DTR"] = "off";
    env["STEPTOOLS_RTS"] = "off";
    ProgramRun run("serial", {ser2net.url(true) + ",115200", "ID?", "!", "x", "30"}, env);
    EXPECT_EQ(device.receiveUntil("ID?\r", WaitBound(10)), "ID?\r");
    device.send("DEV 7\r\n");
    RunResult r = run.finish(WaitBound(20));
    EXPECT_EQ(r.out, "1\n") << r.err;
    std::vector<json> rec = ReadRecords(records);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0]["link"]["lines"]["asked"]["dtr"], "off");
    EXPECT_EQ(rec[0]["link"]["lines"]["asked"]["rts"], "off");
    EXPECT_NE(rec[0]["link"]["lines"]["set"]["dtr"], "on");  // off as confirmed, or null: not confirmed
    EXPECT_NE(rec[0]["link"]["lines"]["set"]["rts"], "on");
    // The lines' requests hold up nothing: the purge is still answered within its bound.
    EXPECT_FALSE(rec[0]["link"].contains("unconfirmed") &&
                 rec[0]["link"]["unconfirmed"].dump().find("purge") != std::string::npos)
        << rec[0]["link"];
}

// The main station cases of every program over both kinds of URL. The device ends its
// lines with CR LF, except CR? (CR alone, which the serial read semantics answer).
struct StationCase {
    std::string name, program;
    std::vector<std::string> args;  // "PORT": the URL (with ",115200" over RFC 2217)
    std::string out;
};

class NetworkStation : public ::testing::TestWithParam<std::tuple<StationCase, bool>> {};

TEST_P(NetworkStation, PassesAsOnALocalPort) {
    if (!HaveSer2net()) GTEST_SKIP() << "needs ser2net";
    const auto& [c, rfc2217] = GetParam();
    DevSim device({"--pty", "COM7", "--eol", "crlf", "ID?=>say:DEV 7", "CR?=>raw:CRONLY\\r", "TWO?=>say:ONE;say:TWO",
                   "hex:01FF02=>hex:03FF040D"});
    Ser2net ser2net(device.portDir());
    ASSERT_TRUE(ser2net.ready());
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
        if (a == "PORT") a = ser2net.url(rfc2217) + (rfc2217 ? ",115200" : "");
    RunResult r = RunProgram(c.program, args, device.env());
    EXPECT_EQ(r.out, c.out) << r.err;
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    BothKinds, NetworkStation,
    ::testing::Combine(
        ::testing::Values(StationCase{"QueryMatch", "opquery_multi", {"!q", "!m", "DEV 7", "ID?", "PORT"}, "1\n"},
                          StationCase{"QueryMismatch", "opquery_multi", {"!q", "!m", "DEV 8", "ID?", "PORT"}, "0\n"},
                          StationCase{"LineEndedByCarriageReturnAlone", "opquery_multi",
                                      {"!q", "!m", "CRONLY", "CR?", "PORT"}, "1\n"},
                          StationCase{"HexWithFFBothWays", "opquery", {"!q", "!m", "H03FF04", "H01FF02", "PORT"}, "1\n"},
                          StationCase{"MultiResponses", "opquery_multi_responses",
                                      {"T", "!m", "ONE_TWO_", "TWO?", "PORT", "2", "2"}, "1\n"},
                          StationCase{"SerialText", "serial", {"PORT", "ID?", "dev", "x", "0.5"}, "1\n"},
                          StationCase{"SerialBinary", "serial", {"PORT", "01FF02", "03FF04", "binary", "0.5"}, "1\n"}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::get<0>(info.param).name + (std::get<1>(info.param) ? "_Rfc2217" : "_Socket");
    });

// A raw TCP server cannot set the line: a rate given is said to be the server's.
TEST(NetworkSerial, SocketSaysItCannotSetTheBaudRate) {
    if (!HaveSer2net()) GTEST_SKIP() << "needs ser2net";
    DevSim device({"--pty", "COM7", "--eol", "crlf", "ID?=>say:DEV 7"});
    Ser2net ser2net(device.portDir());
    ASSERT_TRUE(ser2net.ready());
    RunResult r = RunProgram("opquery_multi", {"!q", "!m", "DEV 7", "ID?", ser2net.url(false) + ",115200"}, device.env());
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.err, "opquery_multi: " + ser2net.url(false) +
                         ": raw TCP cannot set the line: the baud rate is the server's (115200 not set)\n");
}

// No server on the port, or no valid port in the name: an open failure with its reason,
// never a pass.
TEST(NetworkSerial, PortWithoutAServerIsAnOpenFailure) {
    int closed = FreePort();
    struct Case {
        std::string url, reason;
    };
    for (const Case& c : {Case{"rfc2217://127.0.0.1:" + std::to_string(closed),
                               "connection to 127.0.0.1 port " + std::to_string(closed) + " refused or unreachable"},
                          Case{"socket://127.0.0.1:" + std::to_string(closed),
                               "connection to 127.0.0.1 port " + std::to_string(closed) + " refused or unreachable"},
                          Case{"rfc2217://127.0.0.1", "no TCP port from 1 to 65535 after the host (HOST:PORT)"},
                          Case{"socket://:4001", "no host in the port name (rfc2217://HOST:PORT or socket://HOST:PORT)"}}) {
        std::string records = MakeTempDir() + "/steps.jsonl";
        RunResult q = RunProgram("opquery_multi", {"!q", "!m", "", "ID?", c.url + ",9600"}, {{"STEPTOOLS_RECORD", records}});
        EXPECT_EQ(q.out, "-1\n") << c.url;
        EXPECT_NE(q.err.find("opquery_multi: " + c.url + ": " + c.reason + "\n"), std::string::npos) << q.err;
        RunResult s = RunProgram("serial", {c.url, "ID?", "DEV", "x", "0.2"});
        EXPECT_EQ(s.out, "-1\n") << c.url;
        std::vector<json> rec = ReadRecords(records);
        ASSERT_EQ(rec.size(), 1u);
        EXPECT_EQ(rec[0]["open"], -4);
        EXPECT_EQ(rec[0]["verdict"], "error");
    }
}

// A server that goes away while the program waits for the reply: a failed read, no pass.
TEST(NetworkSerial, ServerKilledMidReadIsNoPass) {
    if (!HaveSer2net()) GTEST_SKIP() << "needs ser2net";
    for (bool rfc2217 : {true, false}) {
        DevSim device({"--pty", "COM7", "SLOW?=>wait:20000;say:LATE"});
        Ser2net ser2net(device.portDir());
        ASSERT_TRUE(ser2net.ready());
        ProgramRun run("opquery_multi", {"!q", "!m", "", "SLOW?", ser2net.url(rfc2217), "30"}, device.env());
        ASSERT_TRUE(device.waitLog("command SLOW?"));
        ser2net.kill();
        RunResult r = run.finish(WaitBound(20));
        EXPECT_EQ(r.out, "-1\n") << rfc2217;
        EXPECT_NE(r.err.find("read failed: the server closed or reset the connection"), std::string::npos) << r.err;
    }
}

// A scripted RFC 2217 server on 127.0.0.1 (or ::1) for one connection: it answers the
// client's settings as `answer` says and then plays a device that answers ID? with DEV 7.
class ScriptedRfc2217Server {
public:
    struct Script {
        bool acceptComPort = true;
        std::function<std::string(unsigned char command, const std::string& value)> answer;  // empty: none
        std::string beforePurgeAnswer;  // data sent just before the purge's answer
    };

    ScriptedRfc2217Server(Script script, bool ipv6 = false) : script_(std::move(script)) {
        listener_ = BindLoopback(ipv6, port_);
        listen(listener_, 1);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedRfc2217Server() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    void send(int fd, const std::string& bytes) { (void)!write(fd, bytes.data(), bytes.size()); }
    void serve() {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        const std::string iac = "\xFF";
        std::string in;
        char buf[512];
        bool greeted = false;
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            in.append(buf, static_cast<size_t>(n));
            if (!greeted && in.find("\xFF\xFB\x2C") != std::string::npos) {
                send(fd, script_.acceptComPort ? "\xFF\xFD\x2C" : "\xFF\xFE\x2C");
                greeted = true;
            }
            for (size_t sb; (sb = in.find("\xFF\xFA\x2C")) != std::string::npos;) {
                size_t se = in.find("\xFF\xF0", sb);
                if (se == std::string::npos) break;
                unsigned char command = static_cast<unsigned char>(in[sb + 3]);
                std::string value = in.substr(sb + 4, se - sb - 4);
                in.erase(0, se + 2);
                if (command == 12) send(fd, script_.beforePurgeAnswer);
                std::string answer = script_.answer ? script_.answer(command, value) : value;
                if (!answer.empty() && answer != "-")
                    send(fd, iac + "\xFA\x2C" + std::string(1, static_cast<char>(command + 100)) + answer + iac + "\xF0");
            }
            if (in.find("ID?\r") != std::string::npos) {
                send(fd, "DEV 7\r\n");
                in.clear();
            }
        }
        close(fd);
    }

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

std::string Url(const ScriptedRfc2217Server& server, bool ipv6 = false) {
    return std::string("rfc2217://") + (ipv6 ? "[::1]" : "127.0.0.1") + ":" + std::to_string(server.port()) + ",115200";
}

// What came from the device before the purge was answered waited there before the open.
TEST(NetworkSerial, BytesBeforeThePurgeAnswerAreDropped) {
    ScriptedRfc2217Server server({true, nullptr, "STALE\r\n"});
    RunResult r = RunProgram("serial", {Url(server), "ID?", "?", "x", "0.5"});
    EXPECT_EQ(r.out, "DEV 7\r\n") << r.err;
}

// A rate the server changes, or 8N1 it refuses, or a server without RFC 2217: an open
// failure with the reason. A setting never answered: the step goes on, and its record says
// what was not confirmed.
TEST(NetworkSerial, ServerAnswersDecideTheOpen) {
    struct Case {
        std::string name;
        ScriptedRfc2217Server::Script script;
        std::string out, reason;
        json unconfirmed;
    };
    auto changeRate = [](unsigned char command, const std::string& value) {
        return command == 1 ? std::string("\x00\x00\x25\x80", 4) : value;  // always 9600
    };
    auto sevenBits = [](unsigned char command, const std::string& value) { return command == 2 ? "\x07" : value; };
    auto neverControl = [](unsigned char command, const std::string& value) {
        return command == 5 ? std::string("-") : value;
    };
    auto lateParity = [](unsigned char command, const std::string& value) {
        if (command == 3) usleep(300000);
        return command == 5 ? std::string("-") : value;
    };
    for (const Case& c : {
             Case{"RateChanged", {true, changeRate, ""}, "-1\n", "the server refused 115200 baud: it set 9600", nullptr},
             Case{"FormatRefused", {true, sevenBits, ""}, "-1\n", "the server refused the data bits, parity or stop bits",
                  nullptr},
             Case{"NoRfc2217", {false, nullptr, ""}, "-1\n",
                  "the server refused RFC 2217 (COM-PORT-OPTION): it cannot set the line", nullptr},
             Case{"ControlNeverAnswered", {true, neverControl, ""}, "1\n", "", json::array({"flow control"})},
             Case{"ParityAnsweredLate", {true, lateParity, ""}, "1\n", "", json::array({"flow control"})},
         }) {
        ScriptedRfc2217Server server(c.script);
        std::string records = MakeTempDir() + "/steps.jsonl";
        RunResult r = RunProgram("opquery_multi", {"!q", "!m", "DEV 7", "ID?", Url(server)}, {{"STEPTOOLS_RECORD", records}});
        EXPECT_EQ(r.out, c.out) << c.name << r.err;
        if (!c.reason.empty()) {
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << r.err;
        }
        std::vector<json> rec = ReadRecords(records);
        ASSERT_EQ(rec.size(), 1u);
        if (c.unconfirmed.is_null()) {
            EXPECT_EQ(rec[0]["open"], -6) << c.name;
        } else {
            EXPECT_EQ(rec[0]["link"]["unconfirmed"], c.unconfirmed) << c.name;
            EXPECT_EQ(rec[0]["link"]["baud"], 115200) << c.name;
        }
    }
}

// STEPTOOLS_DTR and STEPTOOLS_RTS go to the server as SET-CONTROL at the open (DTR on 8,
// off 9; RTS on 11, off 12), after the flow control; the record says what it confirmed.
// Raw TCP cannot set them: one line on standard error, and the step goes on.
TEST(NetworkSerial, ModemLinesAreSetThroughRfc2217) {
    struct Case {
        std::string value;
        std::vector<int> controls;  // the SET-CONTROL values the server receives, in order
    };
    for (const Case& c : {Case{"off", {1, 9, 12}}, Case{"on", {1, 8, 11}}}) {
        std::mutex lock;
        std::vector<int> controls;
        ScriptedRfc2217Server server({true, [&](unsigned char command, const std::string& value) {
                                          std::lock_guard<std::mutex> hold(lock);
                                          if (command == 5 && value.size() == 1) controls.push_back(static_cast<unsigned char>(value[0]));
                                          return value;
                                      },
                                      ""});
        std::string records = MakeTempDir() + "/steps.jsonl";
        RunResult r = RunProgram("opquery_multi", {"!q", "!m", "DEV 7", "ID?", Url(server)},
                                 {{"STEPTOOLS_RECORD", records}, {"STEPTOOLS_DTR", c.value}, {"STEPTOOLS_RTS", c.value}});
        EXPECT_EQ(r.out, "1\n") << c.value << r.err;
        {
            std::lock_guard<std::mutex> hold(lock);
            EXPECT_EQ(controls, c.controls) << c.value;
        }
        std::vector<json> rec = ReadRecords(records);
        ASSERT_EQ(rec.size(), 1u);
        json lines = rec[0]["link"]["lines"];
        EXPECT_EQ(lines["asked"]["dtr"], c.value);
        EXPECT_EQ(lines["set"]["dtr"], c.value);  // as the server confirmed it
        EXPECT_EQ(lines["set"]["rts"], c.value);
        EXPECT_FALSE(rec[0]["link"].contains("unconfirmed")) << rec[0]["link"];
    }

    int port = 0;
    int listener = BindLoopback(false, port);
    listen(listener, 4);
    RunResult r = RunProgram("opquery_multi", {"!q", "!m", "", "ID?", "socket://127.0.0.1:" + std::to_string(port), "0.1", "0"},
                             {{"STEPTOOLS_DTR", "off"}});
    close(listener);
    EXPECT_EQ(r.out, "1\n") << r.err;
    EXPECT_NE(r.err.find("STEPTOOLS_DTR=off not carried out: raw TCP cannot set the modem lines"), std::string::npos) << r.err;
}

// An IPv6 server, its address in brackets.
TEST(NetworkSerial, Ipv6AddressInBrackets) {
    ScriptedRfc2217Server server({true, nullptr, ""}, true);
    RunResult r = RunProgram("opquery_multi", {"!q", "!m", "DEV 7", "ID?", Url(server, true)});
    EXPECT_EQ(r.out, "1\n") << r.err;
}

}  // namespace
