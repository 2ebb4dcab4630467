#pragma once

// The temporary-file service: a new, empty file with a name of its own in a given directory.

#include <string>

// The prefix of every temporary file the program creates: recordings and the copies of a save.
inline constexpr char kTempFilePrefix[] = "kvt";

// Creates an empty file named <pszPrefix><4 hex digits>.tmp in `strDir` ("kvt1A2F.tmp"), a
// name that no entry of the directory has, and returns its full path in `strPath`. The file is
// created exclusively (O_CREAT | O_EXCL | O_NOFOLLOW): an existing file, directory or symbolic
// link, dangling or not, is never opened, followed or truncated, so a link planted under a
// likely name cannot redirect the recording. The numbers are tried from a random start, all
// 65536 of them if need be. Mode 0644 before the umask: the file becomes the user's recording
// when it is moved to its chosen name, and a recording is an ordinary document that the user's
// player, media server or backup may need to read.
// False, with `strPath` untouched, when the directory is missing, is not a directory, cannot be
// written, or holds every one of the names; errno then says which: EEXIST when every name is
// taken, otherwise the creation's own reason (ENOENT, ENOTDIR, EACCES, ENOSPC, EDQUOT, EROFS...;
// EINVAL for an empty directory or a prefix with a separator).
bool GetTempFileName(const std::string& strDir, const char* pszPrefix, std::string& strPath);

// Whether `pszName` (a name, without its directory) is one that GetTempFileName makes for
// pszPrefix: the prefix, four upper-case hex digits, ".tmp".
bool IsTempFileName(const char* pszName, const char* pszPrefix) noexcept;
