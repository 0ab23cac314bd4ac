// Environment variables whose values are texts for the operator or the record (a unit's
// name, say), in UTF-8: on Linux as they are, on Windows from the wide environment, so a
// name in any script survives the ANSI code page. environment_posix.cpp and
// environment_win32.cpp implement it.
#pragma once

#include <string>

// The value of `name` in UTF-8; empty when it is unset.
std::string EnvironmentText(const char* name);
