// Standard input read as bytes: Windows' C run-time would otherwise turn CR LF into LF and
// stop at a Ctrl-Z, which breaks compressed input.
#pragma once

// Switches standard input to binary reads and returns its file descriptor.
int BinaryStandardInput();
