// Five facts about an open device that the D2XX calls don't give: when a
// byte came off the port, how many bytes the port lost, how many have come
// in by now, whether the port went away for good, and which port it is. Our
// own additions beside ftd2xx.h, for the index, the summary, the end and the
// record of an unattended run. The Linux driver layer answers them from its
// reader thread and its ports; with the vendor's driver (Windows) the time is
// taken when the call is made and the loss is not known.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ftd2xx/ftd2xx.h"

// The time at which the byte that FT_Read delivered last came off the port,
// as nanoseconds since 1970-01-01 00:00 UTC, into *utc_ns. Before any byte
// was delivered: the time of the call. The Linux layer takes it from when
// the read that brought the byte returned, less the wire time of the bytes
// that read brought after it (byte_times_linux.h); the vendor's driver
// can't tell, and the time is the call's.
FT_STATUS port_byte_time(FT_HANDLE handle, std::int64_t *utc_ns);

// Bytes the port is known to have dropped since the device was opened
// (overruns its driver counted), into *count. FT_NOT_SUPPORTED where the
// port keeps no such count.
FT_STATUS port_bytes_lost(FT_HANDLE handle, std::uint64_t *count);

// Whether the port went away and can't come back, and every byte it
// delivered has been taken, into *gone: the Linux layer never reopens a port
// that is no USB adapter (a pseudo-terminal, a built-in port), since nothing
// tells it from another that takes its path. A USB adapter that was pulled
// may come back: false. Always false with the vendor's driver.
FT_STATUS port_gone_for_good(FT_HANDLE handle, bool *gone);

// Bytes that have come off the port and that FT_Read has not delivered yet,
// into *count, at once (FT_GetStatus may wait for a fuller batch first).
// The Linux driver layer first has its reader take what the port holds, so
// the count covers every byte received up to the call; with the vendor's
// driver it is FT_GetStatus's count.
FT_STATUS port_bytes_arrived(FT_HANDLE handle, std::uint64_t *count);

// The port an open device is and its USB serial number, for the facts a
// run records of its device, into *port and *serial (empty when not known).
// The Linux driver layer answers with the path the device was opened by and
// the serial number of the USB adapter behind it; with the vendor's driver
// the port is the device's number in FT_CreateDeviceInfoList's list
// ("device 1") and the serial number FT_GetDeviceInfoDetail's.
FT_STATUS port_description(FT_HANDLE handle, std::string *port, std::string *serial);
