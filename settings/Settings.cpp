#include "settings/Settings.h"

#include "platform/SettingsStore.h"

#include <QDir>
#include <QStandardPaths>
#include <QString>

#include <charconv>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The longest text a read accepts, in characters: a path of up to 260 characters, however
// many bytes of UTF-8 its characters take (the Options dialog admits 250 characters).
constexpr size_t kMaxTextChars = 260;

size_t Utf8Chars(const std::string& str) {
    size_t nChars = 0;
    for (const char c : str)
        nChars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return nChars;
}

// A directory that exists and that this user may create files in.
bool IsWritableDirectory(const std::string& strDir) {
    struct stat st {};
    return !strDir.empty() && ::stat(strDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(strDir.c_str(), W_OK | X_OK) == 0;
}

} // namespace

bool RegReadString(const char* pszName, std::string& strDest) {
    std::string strValue;
    if (!StoreReadValue(pszName, strValue) || strValue.empty() ||
        Utf8Chars(strValue) > kMaxTextChars)
        return false;
    // The text ends at its first zero byte. One that starts with it is empty, and an empty
    // directory is no directory: it reads as absent, like an empty value.
    if (const size_t nZero = strValue.find('\0'); nZero != std::string::npos)
        strValue.resize(nZero);
    if (strValue.empty())
        return false;
    strDest = std::move(strValue);
    return true;
}

bool RegReadDword(const char* pszName, uint32_t& nDest) {
    std::string strValue;
    if (!StoreReadValue(pszName, strValue) || strValue.empty())
        return false;
    // Decimal digits only: for an unsigned type from_chars takes no sign, no space and no
    // prefix, stops at a fraction or an exponent (caught as text left over), and reports a
    // value beyond 32 bits as out of range.
    const char* const pBegin = strValue.data();
    const char* const pEnd = pBegin + strValue.size();
    uint32_t nValue = 0;
    const auto [pStop, error] = std::from_chars(pBegin, pEnd, nValue, 10);
    if (error != std::errc{} || pStop != pEnd)
        return false;
    nDest = nValue;
    return true;
}

bool RegWriteString(const char* pszName, const char* pszText) {
    return StoreWriteText(pszName, pszText != nullptr ? std::string(pszText) : std::string());
}

bool RegWriteDword(const char* pszName, uint32_t nValue) {
    return StoreWriteNumber(pszName, nValue);
}

void StripTrailingBackslash(std::string& str) {
    if (str.empty())
        return;
    const bool bSeparator = (str.back() == '\\' || str.back() == '/') && str != "/";
    if (bSeparator)
        str.pop_back();
}

std::string DefaultRecordingDirectory() {
    // Never the program's own directory: built from source that is the build tree, which the
    // next clean rebuild empties, recordings included.
    const QString strMusic = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (!strMusic.isEmpty() && QDir().mkpath(strMusic)) {
        std::string strMusicDir = QDir::toNativeSeparators(strMusic).toStdString();
        StripTrailingBackslash(strMusicDir);
        if (IsWritableDirectory(strMusicDir))
            return strMusicDir;
    }

    std::string strHome = QDir::toNativeSeparators(QDir::homePath()).toStdString();
    StripTrailingBackslash(strHome);
    return strHome;
}

std::string SettingsLocation() {
    return StoreLocation();
}

CStartupSettings ReadStartupSettings() {
    CStartupSettings settings;
    settings.bStoreUsable = StoreIsUsable();
    if (!RegReadString(kRegRecordingDirectory, settings.strRecordingDirectory))
        settings.strRecordingDirectory = DefaultRecordingDirectory();
    uint32_t nValue = 0;
    if (RegReadDword(kRegAutoShutoff, nValue) && nValue >= kMinAutoShutoffMinutes &&
        nValue <= kMaxAutoShutoffMinutes)
        settings.nAutoShutoff = nValue;
    if (RegReadDword(kRegWindowSecs, nValue) && nValue >= kMinWindowSecs &&
        nValue <= kMaxWindowSecs)
        settings.nWindowSecs = nValue;
    return settings;
}

EInputKind InputKindOf(const std::string& strInput) {
    if (strInput.empty())
        return EInputKind::Default;
    return strInput == kInputDefaultMonitor ? EInputKind::Monitor : EInputKind::Named;
}

std::string ReadInputSetting() {
    std::string strValue;
    if (!StoreReadValue(kRegInput, strValue))
        return {};
    return strValue;
}
