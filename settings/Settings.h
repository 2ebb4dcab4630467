#pragma once

// The three settings that outlive a run, in the per-user settings store (platform/SettingsStore.h):
// "RecordingDirectory" (text), "AutoShutoff" (minutes) and "WindowSecs" (seconds to buffer).
// Every operation opens the store, reads or writes one value and closes it again; nothing is
// kept between calls. A read reports false when the value cannot be used, and the destination
// is then left as it was; the caller applies its default. A failed write leaves the new value in
// force in memory and the old one in the store; the Options command tells the user.
//
// What reads as absent: a missing value, an empty text, a text of more than 260 characters, and for
// a number anything but a whole number from 0 to 4294967295 in decimal digits ("abc", "-1",
// "1.5", a list, a number that does not fit 32 bits).

#include <cstdint>
#include <string>

inline constexpr char kRegRecordingDirectory[] = "RecordingDirectory";
inline constexpr char kRegAutoShutoff[] = "AutoShutoff";
inline constexpr char kRegWindowSecs[] = "WindowSecs";
// The input to capture: missing or empty for the default input, "@DEFAULT_MONITOR@" for the
// sound this computer plays, anything else a source's name (never its index, which changes
// between starts). Read as it stands: a value that names no source is a source that is not
// there, waited for like one that was unplugged.
inline constexpr char kRegInput[] = "Input";
inline constexpr char kInputDefaultMonitor[] = "@DEFAULT_MONITOR@";

enum class EInputKind { Default, Monitor, Named };
EInputKind InputKindOf(const std::string& strInput);
// The stored Input, empty when missing or unreadable.
std::string ReadInputSetting();
// The file type of the last successful save, offered first in the next save dialog: its file
// name extension ("wav", "flac", "opus", "ogg", "mp3"). Absent, unknown or no longer writable
// reads as the default, WAV. Written only after a save succeeded; not in the Options dialog.
inline constexpr char kRegSaveFormat[] = "SaveFormat";
inline constexpr char kDefaultSaveFormat[] = "wav";
// The folder of the last save (where its part file lay beside the target): each start removes
// the part files of ours that a save ended by a kill or a power cut left there, and in the
// recording directory. Not in the Options dialog.
inline constexpr char kRegLastSaveFolder[] = "LastSaveFolder";

// The ranges a stored value must lie in to be used, and that the Options dialog admits.
inline constexpr uint32_t kMinAutoShutoffMinutes = 1;
inline constexpr uint32_t kMaxAutoShutoffMinutes = 1440;
inline constexpr uint32_t kMinWindowSecs = 1;
inline constexpr uint32_t kMaxWindowSecs = 600;

// UTF-8 text; strDest is set only when true. A directory keeps a trailing separator it was
// stored with.
bool RegReadString(const char* pszName, std::string& strDest);
// Any whole number from 0 to 4294967295; nDest is set only when true.
bool RegReadDword(const char* pszName, uint32_t& nDest);
// True when the value was stored. An empty text is stored, and reads back as absent.
bool RegWriteString(const char* pszName, const char* pszText);
bool RegWriteDword(const char* pszName, uint32_t nValue);

// Removes one trailing separator: a backslash or a slash. The root directory "/" stays as it
// is, and so does an empty text.
void StripTrailingBackslash(std::string& str);

// The recording directory when none is stored: the user's Music directory (XDG_MUSIC_DIR of
// user-dirs.dirs, else ~/Music), created when missing; failing that the home directory. Never
// the program's own directory.
std::string DefaultRecordingDirectory();

// Where the settings are kept (the settings file's path), for messages.
std::string SettingsLocation();

struct CStartupSettings {
    std::string strRecordingDirectory;
    uint32_t nAutoShutoff = 10;
    uint32_t nWindowSecs = 30;
    // False when the settings file is no regular file (platform/SettingsStore.h): the values
    // are the defaults, and the user is to be told.
    bool bStoreUsable = true;
};

// The three start-up reads, in this order: the directory (the default when it cannot be read),
// the automatic shut-off (10 unless a stored 1 to 1440) and the seconds to buffer (30 unless a
// stored 1 to 600). A stored value outside its range is taken as absent, so a ring is never
// sized for 0 or for more seconds than its byte count can hold. Writes nothing. A settings file
// that is no regular file is not opened at all.
CStartupSettings ReadStartupSettings();
