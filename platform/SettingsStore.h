#pragma once

// The per-user settings store: QSettings in its native format for the organisation "Quenbrook"
// and the application "Vantorel" ($XDG_CONFIG_HOME/Quenbrook/Vantorel.conf on Linux, the
// registry key HKEY_CURRENT_USER\Software\Quenbrook\Vantorel on Windows).
//
// What callers rely on:
// - Every call opens the store anew, reads or writes one value and, for a write, syncs before it
//   returns. Nothing is kept between calls, so a change of the store's location (a test's
//   private configuration directory) takes effect at the next call.
// - A read sees each value in its text form (UTF-8): a text as it stands, a number that the
//   store keeps as a number (Windows' REG_DWORD, or one written earlier in this run) as its
//   decimal digits. A value that is missing, of another kind (a list, bytes, an encoded object),
//   or in a file that cannot be read, is not there: the read returns false. Of a file that is
//   partly garbage, the values in readable lines are read; nothing in it makes a read crash.
// - A write returns true only when the value reached the store: false when the store is not
//   writable (a configuration directory that cannot be created, a read-only file system) or
//   the sync fails (no space). After a failed write the store, and later reads in this run,
//   still hold the old value.
// - The value names are plain names, without "/" or "\".
//
// All calls are made from the user-interface thread.

#include <cstdint>
#include <string>

// The value pszName in its text form into strValue; strValue is set only when true.
bool StoreReadValue(const char* pszName, std::string& strValue);
// Stores pszName as the text strText (UTF-8).
bool StoreWriteText(const char* pszName, const std::string& strText);
// Stores pszName as the number nValue.
bool StoreWriteNumber(const char* pszName, uint32_t nValue);
// Where the store lies: the settings file's path, or the registry key's name.
std::string StoreLocation();
// False when the settings file exists and is no regular file (a FIFO, a device, a socket, a
// directory): the store then opens nothing, every read finds no value and every write fails, so
// that nothing ever waits on such a file. A link to a regular file is fine.
bool StoreIsUsable();
