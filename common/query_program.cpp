#include "query_program.h"

#include <cstdio>

#include "popup/popup.h"
#include "program_output.h"
#include "record/step_record.h"

int UsageError() {
    std::fprintf(stderr, "%s\n", kUsageText);  // for the station's log; the popup says it to the operator
    RecordVerdict(Verdict::kError);
    NoticePopup("Message", kUsageText);
    PrintOutput("-1\n");
    return -1;
}

int TelnetOpenFailure() {
    RecordVerdict(Verdict::kError);
    NoticePopup("Message", "ETH Communication error");
    PrintOutput("-1\n");
    return 0;
}

int CommunicationError() {
    NoticePopup("Message", "Communication error");
    return PrintVerdict(-1);
}

int PrintVerdict(int verdict) {
    RecordVerdict(verdict == 1 ? Verdict::kPass : verdict == 0 ? Verdict::kFail : Verdict::kError);
    PrintOutput(std::to_string(verdict) + "\n");
    std::fflush(stdout);  // the line is out whatever happens at exit
    return verdict;
}
