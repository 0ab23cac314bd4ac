/*
 * Returns the variable's bytes as the environment holds them, else empty.
 */
#include "os/environment.h"

#include <cstdlib>

std::string EnvironmentText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}
