// --help and --version. Only when one of them is a program's only argument: every other call,
// "--help" among other arguments included, runs the step as it always has.
#pragma once

// Takes the program's arguments as the station's platform splits its command line
// (os/program_args.h). Then prints `help` and the environment variables the four programs
// read (or "<program> (steptools) <version>") on standard output and returns true when the
// only argument is --help (or --version); returns false otherwise, having printed nothing.
bool PrintedHelpOrVersion(int& argc, char**& argv, const char* help);

// Whether `option` is the only argument.
bool OnlyArgument(int argc, char** argv, const char* option);

// "<program> (steptools) <version>" on standard output.
void PrintVersion(const char* argv0);
