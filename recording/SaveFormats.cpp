/*
 * Turns the list of writable audio formats into what a save needs: dialog filters, the format for
 * a chosen name, tags and a remembered choice. The list comes from a trial run once on its own
 * thread, and its result is shared by later callers. The other functions take the list as a
 * parameter, so one save should pass the same list throughout: filter indexes are positions in it.
 */
#include "recording/SaveFormats.h"

#include "res/Version.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <future>
#include <mutex>

namespace {

struct CFormatText {
    EAudioFormat eFormat;
    const char* pszFilter; // the filter's description
    const char* pszName;   // the format's name
    const char* pszPattern;
};

// The first row must stay WAV, because TextOf falls back to it. Lookup is by format, so the order
// of the rows does not set the dialog's order.
const CFormatText kFormatTexts[] = {
    {EAudioFormat::Wav, QT_TRANSLATE_NOOP("SaveFormats", "Wave Files"),
     QT_TRANSLATE_NOOP("SaveFormats", "WAV"), "*.wav"},
    {EAudioFormat::Flac, QT_TRANSLATE_NOOP("SaveFormats", "FLAC Files"),
     QT_TRANSLATE_NOOP("SaveFormats", "FLAC"), "*.flac"},
    {EAudioFormat::Opus, QT_TRANSLATE_NOOP("SaveFormats", "Opus Files"),
     QT_TRANSLATE_NOOP("SaveFormats", "Opus"), "*.opus"},
    {EAudioFormat::Vorbis, QT_TRANSLATE_NOOP("SaveFormats", "Ogg Vorbis Files"),
     QT_TRANSLATE_NOOP("SaveFormats", "Ogg Vorbis"), "*.ogg"},
    {EAudioFormat::Mp3, QT_TRANSLATE_NOOP("SaveFormats", "MP3 Files"),
     QT_TRANSLATE_NOOP("SaveFormats", "MP3"), "*.mp3"},
};
constexpr char kAllFilesFilter[] = QT_TRANSLATE_NOOP("SaveFormats", "All files");

const CFormatText& TextOf(EAudioFormat eFormat) {
    for (const CFormatText& text : kFormatTexts) {
        if (text.eFormat == eFormat)
            return text;
    }
    return kFormatTexts[0];
}

// The context must match the one in the QT_TRANSLATE_NOOP marks, which only tag the literals for
// lupdate; the translation happens here, at each call.
QString Tr(const char* pszText) {
    return QCoreApplication::translate("SaveFormats", pszText);
}

std::mutex g_trialMutex;
// Keeps the result alive for the references handed out. As the future comes from std::async,
// destroying it at exit waits for a trial still running.
std::shared_future<std::vector<EAudioFormat>> g_trial;
std::vector<EAudioFormat> g_testFormats;

} // namespace

void StartSaveFormatTrial() {
    const std::lock_guard<std::mutex> lock(g_trialMutex);
    // A future without shared state means that no trial was started; the lock keeps two callers
    // from both starting one.
    if (!g_trial.valid())
        g_trial = std::async(std::launch::async, [] { return TrialWritableFormats(); }).share();
}

const std::vector<EAudioFormat>& OfferedSaveFormats() {
    if (!g_testFormats.empty())
        return g_testFormats;
    // Must come before the lock below: it takes the same mutex, which is not recursive.
    StartSaveFormatTrial();
    const std::lock_guard<std::mutex> lock(g_trialMutex);
    return g_trial.get();
}

void SetOfferedSaveFormatsForTest(const std::vector<EAudioFormat>& formats) {
    g_testFormats = formats;
}

QList<QPair<QString, QString>> SaveDialogFilters(const std::vector<EAudioFormat>& offered) {
    QList<QPair<QString, QString>> filters;
    for (EAudioFormat eFormat : offered) {
        const CFormatText& text = TextOf(eFormat);
        filters.append({Tr(text.pszFilter), QString::fromLatin1(text.pszPattern)});
    }
    // Stays last, so that its index is one past the formats, as ChooseSaveFormat expects.
    filters.append({Tr(kAllFilesFilter), QStringLiteral("*.*")});
    return filters;
}

int SaveFilterIndex(EAudioFormat eFormat, const std::vector<EAudioFormat>& offered) {
    for (size_t i = 0; i < offered.size(); ++i) {
        if (offered[i] == eFormat)
            return int(i) + 1;
    }
    return 1;
}

ESaveTypeChoice ChooseSaveFormat(const QString& strPath, int nFilterIndex, EAudioFormat eOpenedWith,
                                 const std::vector<EAudioFormat>& offered, EAudioFormat& eFormat) {
    const QString strSuffix = QFileInfo(strPath).suffix();
    EAudioFormat eTyped = EAudioFormat::Wav;
    if (!strSuffix.isEmpty() && AudioFormatFromExtension(strSuffix.toStdString(), eTyped)) {
        eFormat = eTyped;
        const bool bOffered = std::find(offered.begin(), offered.end(), eTyped) != offered.end();
        return bOffered ? ESaveTypeChoice::Chosen : ESaveTypeChoice::NotWritable;
    }
    // 1-based; 0 reads as the first filter, past the formats is "All files".
    const size_t nIndex = nFilterIndex <= 1 ? 0 : size_t(nFilterIndex - 1);
    // With three formats offered, index 2 gives offered[1], while index 4 gives position 3, past
    // the end, and so eOpenedWith.
    eFormat = nIndex < offered.size() ? offered[nIndex] : eOpenedWith;
    return ESaveTypeChoice::Chosen;
}

QString SaveFormatName(EAudioFormat eFormat) {
    return Tr(TextOf(eFormat).pszName);
}

CAudioTags SaveTags(const QString& strPath, std::chrono::system_clock::time_point tFirstFrame) {
    CAudioTags tags;
    // Only the last extension is dropped: "live.set.flac" gives "live.set".
    tags.strTitle = QFileInfo(strPath).completeBaseName().toStdString();
    const auto nMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(tFirstFrame.time_since_epoch());
    tags.strDate = QDateTime::fromMSecsSinceEpoch(nMs.count())
                       .toLocalTime()
                       .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                       .toStdString();
    tags.strEncoder = std::string(kszInternalName) + " " + std::to_string(kVersionMajor) + "." +
                      std::to_string(kVersionMinor);
    return tags;
}

EAudioFormat RememberedSaveFormat(const std::vector<EAudioFormat>& offered) {
    std::string strName;
    EAudioFormat eFormat = EAudioFormat::Wav;
    // The lookup may already have set eFormat to a format that is not offered, so the default
    // overwrites it.
    if (!RegReadString(kRegSaveFormat, strName) || !AudioFormatFromExtension(strName, eFormat) ||
        std::find(offered.begin(), offered.end(), eFormat) == offered.end())
        AudioFormatFromExtension(kDefaultSaveFormat, eFormat);
    return eFormat;
}

void RememberSaveFormat(EAudioFormat eFormat) {
    // Stored as the extension, which RememberedSaveFormat parses back.
    RegWriteString(kRegSaveFormat, AudioFormatExtension(eFormat));
}
