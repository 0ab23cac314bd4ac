/*
 * Keeps the latest failure's text in one shared string: ComFail overwrites it, ComLastErrorText
 * reads it.
 */
#include "serial/serial_error.h"

namespace {

std::string lastErrorText;

}  // namespace

int ComFail(int code, const std::string& text) {
    lastErrorText = text;
    return code;
}

const std::string& ComLastErrorText() {
    return lastErrorText;
}
