// opquery_multi_responses: sends a command, shows a message, reads a number of reply lines
// and checks each against the next entry of a "_"-terminated list; a mismatch names the
// failing test in a popup.
//
//   opquery_multi_responses <test name> <message> <A_B_...> <command> <port,number>
//                           [timeout] [tests] [lines per test]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device_link.h"
#include "expected_list.h"
#include "link_functions.h"
#include "os/program_args.h"
#include "popup/popup.h"
#include "program_help.h"
#include "program_output.h"
#include "query_program.h"
#include "record/step_record.h"
#include "serial/modem_lines.h"

namespace {

// A serial line: up to a carriage return (a CR LF line end works too), at most 128 bytes.
// A Telnet line: up to and with a line feed, at most 2047 bytes.
constexpr ReplyRead kLineRead{128, '\r', 2047, "\n", false};

// The test that a reply line belongs to, counted from 1: with one line per test each line
// is a test, with two each pair is; any other count leaves it at 0.
class TestCounter {
public:
    explicit TestCounter(double linesPerTest) : linesPerTest_(linesPerTest) {}
    void countLine() {
        if (linesPerTest_ == 1) {
            ++x_;
        } else if (linesPerTest_ == 2) {
            if (!secondOfPair_) ++x_;
            secondOfPair_ = !secondOfPair_;
        }
    }
    int test() const { return x_; }

private:
    double linesPerTest_;
    int x_ = 0;
    bool secondOfPair_ = false;
};

// A reply line without its line ending ("\r\n" or "\n"), up to its first zero byte.
std::string replyLine(const char* buffer) {
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

static int runStep(int argc, char** argv) {
    if (argc < 6 || !ModemLineVariablesValid("steptools")) return UsageError();
    const char* testName = argv[1];
    const char* message = argv[2];
    std::vector<std::string> expected = ExpectedReplies(argv[3]);
    const char* command = argv[4];
    double time = NumberArgument(argc > 6 ? argv[6] : nullptr, 2.0);

    // Without a test count, one line per list entry and at least one: a step never passes
    // without a line from the device. Without lines per test, one.
    double linesPerTest = NumberArgument(argc > 8 ? argv[8] : nullptr, 1.0);
    int lineCount = argc > 7 ? TruncatedCount(NumberArgument(argv[7], 0) * linesPerTest)
                             : std::max(1, static_cast<int>(expected.size()));

    bool send = std::strcmp(command, "!") != 0;

    DeviceLink link("opquery_multi_responses", SplitPortSpec(argv[5]), time);
    if (!link.opened() && !link.serial()) return TelnetOpenFailure();
    if (!link.opened()) {
        RecordVerdict(Verdict::kError);
        PrintOutput("-1\n");
        return link.openResult();
    }
    bool sent = !send || link.send(command, "\r");

    int r = 0;
    if (message[0] != '!') r = MessagePopup("Message", message);
    if (r == 0) r = 1;

    TestCounter counter(linesPerTest);
    size_t next = 0;  // the list entry that the next line is compared with
    std::vector<char> retval(static_cast<size_t>(kLineRead.telnetMaxBytes) + 1);
    for (int i = 0; i < lineCount; ++i) {
        r = link.read(retval.data(), kLineRead);
        // A line that could not be read is never compared or passed over.
        if (r < 0 || !sent) return CommunicationError();
        if (r == 0) return PrintVerdict(-1);
        retval[static_cast<size_t>(r)] = '\0';
        counter.countLine();
        if (next < expected.size() && replyLine(retval.data()) != expected[next++]) {
            std::string failed = ArgumentText(testName) + " " + std::to_string(counter.test());
            NoticePopup("The following Test failed   ", failed.c_str());
            return PrintVerdict(0);
        }
    }
    // The command must have gone out whole: a read that got a line proves nothing of it.
    if (r > 0 && sent) return PrintVerdict(1);
    return CommunicationError();
}

static const char* const kHelp =
    "usage: opquery_multi_responses <test name> <message> <expected list> <command> <port,number>\n"
    "                               [timeout [tests [lines per test]]]\n"
    "Sends a command, reads several reply lines and checks each against a list.\n"
    "  test name      names the test in the failure popup\n"
    "  message        shown before the replies are read; beginning with ! : none\n"
    "  expected list  the expected lines in order, each followed by _ (OK_READY_)\n"
    "  command        sent with a carriage return; exactly ! : nothing is sent\n"
    "  port,number    COM3,115200, a device path, rfc2217://host:port, socket://host:port (a\n"
    "                 serial port), or host,port (Telnet)\n"
    "  timeout        seconds for each read (default 2.0)\n"
    "  tests          number of tests (default: one line per list entry, at least one)\n"
    "  lines per test 1 (default) or 2, for the test number in the failure popup\n"
    "Output and exit status: 1 every line matches, 0 a line differs (failure popup), -1 a\n"
    "communication or usage error (status 255, or 256 minus the serial open's code).\n"
    "Manual: opquery_multi_responses(1), steptools(7).\n";

int main(int argc, char** argv) {
    if (PrintedHelpOrVersion(argc, argv, kHelp)) return 0;
    return RunRecorded(argc, argv, runStep);
}
