// The operating system's side of a serial port: open it with its settings, send, receive,
// close. serial_port.cpp builds the logical ports and their reads on it;
// serial_device_posix.cpp and serial_device_win32.cpp implement it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "serial/modem_lines.h"

using DeviceHandle = std::intptr_t;
inline constexpr DeviceHandle kNoDevice = -1;

// Opens `path` raw at `baud` (8N1 and the like: parity 0 none, 1 odd, 2 even), with no
// flow control, exclusive, with its modem lines as `lines` asks, and discards the bytes that
// waited in it. Returns 0 and the handle, with what the lines hold in `held`, or a ComError
// (serial_error.h; its reason given to ComFail). A line request that the device cannot
// carry out (no modem lines) is named in held.notCarriedOut, and what else the open could
// not do (a lock file it could not write) in `warning`; the open goes on.
int OpenDevice(const std::string& path, long baud, int parity, int dataBits, int stopBits, const ModemLineRequest& lines,
               ModemLineState& held, std::string& warning, DeviceHandle& device);

// Waits until `deadline` for bytes and appends what came to `into`. Returns the count
// added, 0 when the deadline passed first, or a ComError when the device failed or vanished.
int ReceiveFromDevice(DeviceHandle device, std::string& into, const timespec& deadline);

// Writes all `count` bytes by `deadline`. Returns the count or a ComError.
int SendToDevice(DeviceHandle device, const char* data, int count, const timespec& deadline);

void CloseDevice(DeviceHandle device);

// The file that a port name stands for: a name with "/" is a path; otherwise
// $STEPTOOLS_PORT_DIR/<name> (default /dev), falling back to /dev/ttyS<n-1> for COM<n>.
std::string ResolveComDevice(const std::string& name);

// Where a port name is looked for first: $STEPTOOLS_PORT_DIR/<name>, and the same path as
// ResolveComDevice gives when it finds nothing else (or for a path).
std::string ComPortDirPath(const std::string& name);

// Whether a file or device of that path exists.
bool DeviceExists(const std::string& path);
