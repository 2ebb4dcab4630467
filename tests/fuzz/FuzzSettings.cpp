// Fuzzes the settings reads: the fuzzer's bytes become the settings file, then the start-up reads
// and every single-value read run over it. Nothing may crash, and every result must be one the
// program can use: a directory of 1 to 260 characters without a zero byte (or the default one),
// an automatic shut-off of 1 to 1440 minutes, a buffer of 1 to 600 seconds. Each read is also
// held against the raw value the store hands over, by the rules the reads document.

#include "platform/SettingsStore.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QString>
#include <QtGlobal>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kUntouched = 0xDEADBEEF;
constexpr size_t kMaxTextChars = 260;
const char* const kNames[] = {kRegRecordingDirectory, kRegAutoShutoff, kRegWindowSecs};

std::string g_strConfDir;
std::string g_strConfFile;
std::string g_strDefaultDir;
// Each input gets its own modification time: QSettings keeps a parsed copy of the file and
// reads the file again only when its size or time changed.
int64_t g_nStamp = 1'000'000'000;

void Check(bool bOk, const char* pszWhat) {
    if (!bOk) {
        std::fprintf(stderr, "settings fuzz: %s\n", pszWhat);
        std::abort();
    }
}

void QuietHandler(QtMsgType type, const QMessageLogContext&, const QString& strMessage) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(strMessage));
        std::abort();
    }
}

void RemoveConfigHome() {
    std::error_code error;
    if (!g_strConfDir.empty())
        std::filesystem::remove_all(std::filesystem::path(g_strConfDir).parent_path(), error);
}

void WriteSettingsFile(const uint8_t* pData, size_t nSize) {
    const int fd = ::open(g_strConfFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0, "cannot create the settings file");
    size_t nDone = 0;
    while (nDone < nSize) {
        const ssize_t n = ::write(fd, pData + nDone, nSize - nDone);
        Check(n > 0, "cannot write the settings file");
        nDone += static_cast<size_t>(n);
    }
    ++g_nStamp;
    const struct timespec times[2] = {{g_nStamp, 0}, {g_nStamp, 0}};
    Check(::futimens(fd, times) == 0, "cannot stamp the settings file");
    ::close(fd);
}

// The characters of a UTF-8 text, counted by Qt's decoder.
size_t Chars(const std::string& str) {
    return static_cast<size_t>(QString::fromStdString(str).toUcs4().size());
}

// What RegReadString must make of a raw value: the text up to its first zero byte, when the
// value is 1 to 260 characters long and that text is not empty.
bool ExpectedString(bool bRaw, const std::string& strRaw, std::string& strExpected) {
    if (!bRaw || strRaw.empty() || Chars(strRaw) > kMaxTextChars)
        return false;
    strExpected = strRaw.substr(0, strRaw.find('\0'));
    return !strExpected.empty();
}

// What RegReadDword must make of a raw value: decimal digits only, at most 4294967295. Worked
// out digit by digit, leading zeros dropped, apart from the library's conversion.
bool ExpectedDword(bool bRaw, const std::string& strRaw, uint32_t& nExpected) {
    if (!bRaw || strRaw.empty())
        return false;
    for (const char c : strRaw)
        if (c < '0' || c > '9')
            return false;
    const size_t nFirst = strRaw.find_first_not_of('0');
    const std::string strDigits = nFirst == std::string::npos ? "0" : strRaw.substr(nFirst);
    if (strDigits.size() > 10 || (strDigits.size() == 10 && strDigits > "4294967295"))
        return false;
    uint64_t n = 0;
    for (const char c : strDigits)
        n = n * 10 + static_cast<uint64_t>(c - '0');
    nExpected = static_cast<uint32_t>(n);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* pArgc, char*** pArgv) {
    qInstallMessageHandler(QuietHandler);
    // A private configuration directory, set before Qt looks the location up.
    std::string strTemplate =
        (std::filesystem::temp_directory_path() / "vantorel-fuzz-XXXXXX").string();
    Check(::mkdtemp(strTemplate.data()) != nullptr, "cannot make a configuration directory");
    ::setenv("XDG_CONFIG_HOME", strTemplate.c_str(), 1);
    g_strConfDir = strTemplate + "/Quenbrook";
    g_strConfFile = g_strConfDir + "/Vantorel.conf";
    std::filesystem::create_directories(g_strConfDir);
    std::atexit(RemoveConfigHome);

    // Lives until the process ends and is never destroyed: destroyed at exit it would run after
    // Qt's own globals have gone.
    static QCoreApplication* const s_pApp = new QCoreApplication(*pArgc, *pArgv);
    (void)s_pApp;
    QCoreApplication::setOrganizationName("Quenbrook");
    QCoreApplication::setApplicationName("Vantorel");
    Check(StoreLocation() == g_strConfFile, "the store is not the private settings file");
    g_strDefaultDir = DefaultRecordingDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    WriteSettingsFile(pData, nSize);

    const CStartupSettings settings = ReadStartupSettings();
    Check(settings.nWindowSecs >= 1 && settings.nWindowSecs <= 600, "WindowSecs out of range");
    Check(settings.nAutoShutoff >= 1 && settings.nAutoShutoff <= 1440, "AutoShutoff out of range");
    Check(!settings.strRecordingDirectory.empty(), "empty recording directory");

    for (const char* pszName : kNames) {
        std::string strRaw;
        const bool bRaw = StoreReadValue(pszName, strRaw);

        std::string strText = "untouched";
        const bool bText = RegReadString(pszName, strText);
        std::string strExpected;
        Check(bText == ExpectedString(bRaw, strRaw, strExpected), "RegReadString result");
        if (bText) {
            Check(strText == strExpected, "RegReadString text");
            Check(!strText.empty() && Chars(strText) <= kMaxTextChars &&
                      strText.find('\0') == std::string::npos,
                  "RegReadString gave an unusable text");
        } else {
            Check(strText == "untouched", "a failed RegReadString changed its destination");
        }

        uint32_t nValue = kUntouched;
        const bool bDword = RegReadDword(pszName, nValue);
        uint32_t nExpected = 0;
        Check(bDword == ExpectedDword(bRaw, strRaw, nExpected), "RegReadDword result");
        Check(bDword ? nValue == nExpected : nValue == kUntouched, "RegReadDword value");

        // The start-up reads agree with the single reads of the same file.
        if (pszName == kRegRecordingDirectory) {
            Check(settings.strRecordingDirectory == (bText ? strText : g_strDefaultDir),
                  "start-up directory");
            if (bText)
                Check(Chars(settings.strRecordingDirectory) <= kMaxTextChars,
                      "start-up directory longer than 260 characters");
        } else if (pszName == kRegAutoShutoff) {
            const bool bUse = bDword && nValue >= 1 && nValue <= 1440;
            Check(settings.nAutoShutoff == (bUse ? nValue : 10), "start-up AutoShutoff");
        } else {
            const bool bUse = bDword && nValue >= 1 && nValue <= 600;
            Check(settings.nWindowSecs == (bUse ? nValue : 30), "start-up WindowSecs");
        }
    }
    return 0;
}
