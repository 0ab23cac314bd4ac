// opquery: the operator query with hex commands and binary replies. Sends a command (text,
// or "H" and hex digits sent as raw bytes), asks the operator, reads the reply once and
// checks it as text or, for an "H" expected reply, as bytes.
//
//   opquery <yesnotext> <message> <expected> <command> <port,number> [timeout]
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device_link.h"
#include "link_functions.h"
#include "program_help.h"
#include "operator_dialogue.h"
#include "query_program.h"
#include "record/step_record.h"
#include "serial/modem_lines.h"

namespace {

// A serial reply: up to a carriage return, at most 256 bytes. A Telnet reply: up to and
// with a carriage return, at most 255 bytes, or what came by the timeout.
constexpr ReplyRead kReplyRead{256, '\r', 255, "\r", true};
constexpr size_t kBinaryCompareSize = 4;

}  // namespace

static int runStep(int argc, char** argv) {
    if (argc < 6 || !ModemLineVariablesValid("steptools")) return UsageError();
    QueryArguments a = ReadQueryArguments(argc, argv);
    DeviceLink link("opquery", a.port, a.timeout);  // a failed open shows at the end

    bool sent = true;
    if (a.command[0] == 'H') {
        // A hex command goes out as its bytes alone, on either link.
        std::vector<unsigned char> bytes = DecodeHex(a.command + 1);
        sent = link.send(std::string(bytes.begin(), bytes.end()), "");
    } else if (a.command[0] != '!') {
        sent = link.send(a.command, "\r");
    }

    int r = link.serial() ? link.openResult() : 0;  // what the popups start from
    int t = AskOperator(a.question, a.message, r);

    if (a.expected[0] != '!') {
        // The reply always ends in a zero byte.
        std::vector<char> retval(static_cast<size_t>(kReplyRead.serialMaxBytes) + 1, '\0');
        r = link.read(retval.data(), kReplyRead);
        if (r < 1 || !sent) return CommunicationError();
        bool match;
        if (a.expected[0] == 'H') {
            // As many of the reply's first bytes as the expected reply decodes to, at most
            // four, and only bytes the device sent: a shorter reply, or an "H" without
            // digits, matches nothing.
            std::vector<unsigned char> bytes = DecodeHex(a.expected + 1);
            size_t compared = std::min(bytes.size(), kBinaryCompareSize);
            match = compared > 0 && r >= static_cast<int>(compared) &&
                    std::memcmp(retval.data(), bytes.data(), compared) == 0;
        } else {
            match = std::strncmp(retval.data(), a.expected, std::strlen(a.expected)) == 0;
        }
        r = match ? t : 0;
    } else if (!link.opened() && !link.serial()) {
        return CommunicationError();  // no read follows to reveal the dead link
    } else if (!link.opened()) {
        r = link.openResult();  // the open's code, whatever the popups said: never a pass
    } else if (!sent) {
        return CommunicationError();  // the command never reached the device
    }
    return PrintVerdict(r);
}

static const char* const kHelp =
    "usage: opquery <yesnotext> <message> <expected> <command> <port,number> [timeout]\n"
    "The dialogue of opquery_multi with hex commands and a binary check of the reply.\n"
    "  yesnotext    the question; beginning with ! : none\n"
    "  message      shown before the question; beginning with ! : none\n"
    "  expected     text the reply must begin with; H and hex digits (H01020304): the reply's\n"
    "               first bytes, at most four; beginning with ! : the reply is not read\n"
    "  command      text, sent with a carriage return; H and hex digits: bytes sent as they\n"
    "               are; beginning with ! : nothing is sent\n"
    "  port,number  COM3,115200, a device path, rfc2217://host:port, socket://host:port (a\n"
    "               serial port), or host,port (Telnet)\n"
    "  timeout      seconds for the read (default 2.0)\n"
    "Output and exit status: 1 pass, 0 fail, -1 communication or usage error (status 255);\n"
    "with ! as expected, the answer or the open's result (opquery(1) has the table).\n"
    "Manual: opquery(1), steptools(7).\n";

int main(int argc, char** argv) {
    if (PrintedHelpOrVersion(argc, argv, kHelp)) return 0;
    return RunRecorded(argc, argv, runStep);
}
