/*
 * Handles --help and --version before a program runs its step. PrintedHelpOrVersion first has
 * TakeArguments split the command line. It then uses OnlyArgument to test whether the sole
 * argument is --version or --help, and prints either the version line or the caller's help
 * followed by the shared environment text. Any other command line returns false with nothing
 * printed, including one that has --help among other arguments.
 */
#include "program_help.h"

#include <cstdio>
#include <cstring>

#include "link_functions.h"
#include "os/program_args.h"

#ifndef STEPTOOLS_VERSION
// Builds that leave STEPTOOLS_VERSION undefined print "unknown" as the version.
#define STEPTOOLS_VERSION "unknown"
#endif

namespace {

// The end of each of the four programs' help texts.
const char* const kProgramEnvironmentHelp =
    "Environment (steptools(7)):\n"
    "  STEPTOOLS_PORT_DIR       folder in which port names are looked up (default /dev)\n"
    "  STEPTOOLS_POPUP          gui, tty or auto (default): how the operator is asked\n"
    "  STEPTOOLS_UNIT           the unit the step is about, shown in every popup\n"
    "  STEPTOOLS_NOTICES        popup (default) or stderr: where popups that ask nothing go\n"
    "  STEPTOOLS_RECORD         a file to which each run appends its step record (JSON Lines)\n"
    "  STEPTOOLS_RECORD_FIELDS  a JSON object written into the record as \"fields\"\n"
    "  STEPTOOLS_DTR, STEPTOOLS_RTS, STEPTOOLS_HANGUP\n"
    "                           on or off: the modem lines at the open and at the close\n"
    "  STEPTOOLS_LOCK_DIR       folder of the UUCP lock files (default /var/lock)\n";

}  // namespace

bool OnlyArgument(int argc, char** argv, const char* option) {
    // argc 2 means exactly one argument after the program name, so "--help x" gives argc 3 and
    // false.
    return argc == 2 && argv[1] != nullptr && std::strcmp(argv[1], option) == 0;
}

void PrintVersion(const char* argv0) {
    std::printf("%s (steptools) %s\n", ProgramName(argv0).c_str(), STEPTOOLS_VERSION);
    std::fflush(stdout);
}

bool PrintedHelpOrVersion(int& argc, char**& argv, const char* help) {
    TakeArguments(argc, argv);
    if (OnlyArgument(argc, argv, "--version")) {
        PrintVersion(argv[0]);
        return true;
    }
    if (!OnlyArgument(argc, argv, "--help")) return false;
    std::fputs(help, stdout);
    std::fputs(kProgramEnvironmentHelp, stdout);
    std::fflush(stdout);
    return true;
}
