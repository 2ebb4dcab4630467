#pragma once

// File operations of the save step: moving the finished temporary recording to the name the
// user chose without replacing, deleting it, and making the result durable. The copy where a
// move cannot go is the save job's (platform/SaveJob.h).
// All paths are plain file names; none of these calls follows a symbolic link in place of the
// file it creates.

#include <string>

#include <sys/types.h>

// Gives `strSrc` the name `strDst` on the same file system, atomically, never replacing: false
// when `strDst` exists (of any kind), when its directory is missing, or when the two lie on
// different file systems (the caller copies instead). Where the file system has no
// rename-without-replace, a hard link to `strDst` followed by removing `strSrc` does the same.
// The move is durable only after SyncFile(strDst).
bool MoveFileNoReplace(const std::string& strSrc, const std::string& strDst);

// Whether the two paths lead to one and the same file (the same device and inode, links
// followed), however differently they are written. False when either does not exist.
bool IsSameFile(const std::string& strA, const std::string& strB);

// Removes the file (or symbolic link) `strPath`. False when it does not exist or cannot go.
bool DeleteFile(const std::string& strPath);

// Flushes `strPath`'s data to the disk, then its directory, so a name it was just given (a
// rename, a move) survives a power failure too. False when either flush fails.
bool SyncFile(const std::string& strPath);

// Sets SIGXFSZ to ignored, once per process and only over its default disposition, so that a
// write past the process's file-size limit (RLIMIT_FSIZE) comes back short or fails with EFBIG,
// which the writer reports, instead of ending the program. mmioOpen and the save job call it
// before they write; a handler or disposition the program chose itself is left alone.
void IgnoreFileSizeSignal() noexcept;

// open(2) with O_CLOEXEC, tried again when a signal interrupts it: the descriptor, or -1 with
// errno set.
int OpenRetrying(const char* pszPath, int nFlags, mode_t nMode = 0) noexcept;

// The directory part of `strPath`: "." for a bare name, "/" for a name in the root.
std::string DirectoryOf(const std::string& strPath);

namespace fileops_detail {
// The link-then-unlink move used where rename-without-replace is unsupported; exposed so that
// it can be exercised on file systems that do support the rename.
bool MoveByLink(const std::string& strSrc, const std::string& strDst);
} // namespace fileops_detail
