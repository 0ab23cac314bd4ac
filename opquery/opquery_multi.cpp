// opquery_multi: sends a command, asks the operator, reads the reply a given number of
// times and passes only when the operator said Yes and the reply begins with the
// expected text.
//
//   opquery_multi <yesnotext> <message> <expected> <command> <port,number> [timeout] [reads]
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

// A serial reply: up to a carriage return, at most 64 bytes. A Telnet reply: up to and
// with a line feed, at most 2047 bytes.
constexpr ReplyRead kReplyRead{64, '\r', 2047, "\n", false};

}  // namespace

static int runStep(int argc, char** argv) {
    if (argc < 6 || !ModemLineVariablesValid("steptools")) return UsageError();
    QueryArguments a = ReadQueryArguments(argc, argv);
    int readCount = CountArgument(argc > 7 ? argv[7] : nullptr, 1);
    bool send = std::strcmp(a.command, "!") != 0;

    // A serial port that did not open shows at the reads, or at the end when no read follows.
    DeviceLink link("opquery_multi", a.port, a.timeout);
    if (!link.serial() && !link.opened()) return TelnetOpenFailure();
    bool sent = !send || link.send(a.command, "\r");

    int r = 0;
    int t = AskOperator(a.question, a.message, r);

    // Each read writes from the start and the reply ends at the count read, so a shorter
    // reply never shows the rest of a longer earlier one; a read that stores nothing leaves
    // the earlier reply. Once the link is gone for good every later read fails too, so the
    // loop ends there with the same verdict (a Telnet timeout is not final).
    std::vector<char> retval(static_cast<size_t>(kReplyRead.telnetMaxBytes) + 1, '\0');
    for (int i = 0; i < readCount; ++i) {
        r = link.read(retval.data(), kReplyRead);
        if (r > 0) retval[static_cast<size_t>(r)] = '\0';
        if (link.lost(r)) break;
    }

    // A port that never opened, or a command that never went out whole, is no pass, even
    // when no read was asked for or the read got what was expected.
    if (!sent || r < 0 || (readCount < 1 && !link.opened())) return CommunicationError();
    bool matches = std::strncmp(retval.data(), a.expected, std::strlen(a.expected)) == 0;
    return PrintVerdict(matches ? t : 0);
}

static const char* const kHelp =
    "usage: opquery_multi <yesnotext> <message> <expected> <command> <port,number> [timeout [reads]]\n"
    "Sends a command, shows a message, asks a yes/no question, reads the reply and prints one\n"
    "verdict line.\n"
    "  yesnotext    the question; beginning with ! : none\n"
    "  message      shown before the question; beginning with ! : none\n"
    "  expected     the reply must begin with it (\"\" matches any reply)\n"
    "  command      sent with a carriage return; exactly ! : nothing is sent\n"
    "  port,number  COM3,115200, a device path, rfc2217://host:port, socket://host:port (a\n"
    "               serial port), or host,port (Telnet)\n"
    "  timeout      seconds for each read (default 2.0)\n"
    "  reads        how many times the reply is read (default 1); the last one is compared\n"
    "Output and exit status: 1 pass (the reply matches and the operator said Yes or was not\n"
    "asked), 0 fail, -1 communication or usage error (status 255; 0 when Telnet did not open).\n"
    "Manual: opquery_multi(1), steptools(7).\n";

int main(int argc, char** argv) {
    if (PrintedHelpOrVersion(argc, argv, kHelp)) return 0;
    return RunRecorded(argc, argv, runStep);
}
