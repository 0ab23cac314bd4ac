/*
 * Returns standard input's descriptor unchanged; POSIX reads never translate bytes.
 */
#include "os/standard_input.h"

#include <unistd.h>

int BinaryStandardInput() {
    return STDIN_FILENO;  // always bytes
}
