#pragma once

// The rules behind the Options dialog's fields, apart from any window: the memory figure of a
// buffer length, the reading and range of the seconds to buffer, and the probe that shows a
// directory takes new files.

#include "settings/Settings.h"

#include <cstdint>
#include <string>

// The name the probe file is created under when no file of that name exists.
inline constexpr char kProbeFileName[] = "test.txt";

// The memory label's text for a window of nSecs seconds: the memory its ring really takes
// (CCaptureRing::BlocksForSecs blocks of 44100 bytes), in megabytes of 1048576 bytes, in double
// precision, formatted "%.02f MB"; 30 gives "5.05 MB", 1 and 2 (a 12-block ring) "0.50 MB".
// A number the dialog would not accept (0, above 600, negative) shows kRamNeededUnknown.
inline constexpr char kRamNeededUnknown[] = "-";
std::string FormatRamNeeded(uint32_t nSecs);
// The memory of a ring of nSecs seconds in megabytes (2 to the power 20 bytes), as
// FormatRamNeeded states it.
double RamNeededMegabytes(uint32_t nSecs) noexcept;

// The C library's atoi, taken as unsigned 32-bit: leading white space, an optional sign, then
// decimal digits up to the first other character; 0 when there are none. A negative number
// wraps ("-1" reads 4294967295). A number beyond the range of int reads as INT_MAX or INT_MIN
// (as unsigned, 2147483648), so no typed number too long wraps round into the accepted range.
uint32_t AtoiUnsigned(const std::string& str) noexcept;

// Whether a window of nSecs seconds may be buffered: 1 to 600, compared unsigned, so every
// negative entry fails too.
constexpr bool BufferSecsValid(uint32_t nSecs) noexcept {
    return nSecs >= kMinWindowSecs && nSecs <= kMaxWindowSecs;
}

// The path of file strName in directory strDir: one separator between the two, none added when
// strDir already ends in one (the root "/"). An empty strDir gives "/" + strName.
std::string ProbePath(const std::string& strDir, const std::string& strName);

// Whether a new file can be created in strDir (a directory path without a trailing separator,
// in the file system's encoding). The probe file is created exclusively (never through a
// symbolic link, never over an existing entry) under the name "test.txt", or, when something
// of that name exists already, under another name no entry there has; it is then closed and
// deleted. Only the file the probe created is ever deleted: the user's files are neither
// opened, emptied, replaced nor deleted.
// An empty or relative strDir is no recording directory: false, without a probe.
bool ProbeDirectoryWritable(const std::string& strDir);
