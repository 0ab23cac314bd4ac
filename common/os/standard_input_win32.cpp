/*
 * Puts the C run-time's stdin in binary mode, then returns its descriptor.
 */
#include "os/standard_input.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

int BinaryStandardInput() {
    _setmode(_fileno(stdin), _O_BINARY);
    return _fileno(stdin);
}
