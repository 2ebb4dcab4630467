#pragma once

// Every text the main dialog's status line (IDC_STATUS) can show, in one place. The line is one
// row of a fixed width, so each text must fit it whole in its longest form; the main dialog
// makes room for every entry of StatusTextsInLongestForm() (CRecorderDlg::OtherTextsOf), and
// the app tests measure each against the real control, in every language. A new status text
// goes here, and into that list.
//
// The texts are English source texts, translated in the context "StatusTexts": the constants
// through StatusText() (CRecorderDlg::SetStatusText takes them so), the others whole, with
// their numbers as placeholders. The first is also the main dialog's template text (context
// "CRecorderDlg"); the tests hold the two translations equal.

#include "settings/Settings.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>

// The capture runs and no recording does.
inline constexpr char kIdleStatusText[] =
    QT_TRANSLATE_NOOP("StatusTexts", "Press 'Record' to start recording");
// A recording stopped by the automatic shut-off, once its save dialog has closed.
inline constexpr char kShutOffText[] =
    QT_TRANSLATE_NOOP("StatusTexts", "Recording automatically shut off.");
// A recording stopped because its next block would pass what a WAV file can state.
inline constexpr char kSizeLimitText[] =
    QT_TRANSLATE_NOOP("StatusTexts", "Recording stopped at the WAV file size limit.");
// The device stopped by itself; the capture starts again once the device is back, and a
// recording that runs stays open (its music on disk) and goes on then.
inline constexpr char kDeviceStoppedText[] =
    QT_TRANSLATE_NOOP("StatusTexts", "Device stopped.  Capture resumes when back.");

// One of the constant status texts above as the status line shows it: translated.
inline QString StatusText(const char* pszText) {
    return QCoreApplication::translate("StatusTexts", pszText);
}

// A take whose blocks wait for a disk that is behind (stalled or slow): nSecs of music are in
// memory only, safe as long as the ring has room for them.
inline QString DiskSlowStatusText(uint32_t nSecs) {
    return QCoreApplication::translate("StatusTexts", "Disk slow: %n s waiting to be written",
                                       nullptr, int(nSecs));
}
// Stop was pressed while the disk is behind: the take ends once the disk has taken the rest.
inline QString StoppingStatusText(uint32_t nSecs) {
    return QCoreApplication::translate("StatusTexts", "Stopping: %n s still to be written", nullptr,
                                       int(nSecs));
}
// The take's directory was deleted or renamed during the take: the take goes on in its open
// file, and Stop saves it to the name the user picks. Shown in turn with the elapsed time.
inline constexpr char kTakeFolderDeletedText[] =
    QT_TRANSLATE_NOOP("StatusTexts", "Recording folder deleted.  Stop saves the take.");
inline constexpr char kTakeFolderMovedText[] =
    QT_TRANSLATE_NOOP("StatusTexts", "Recording folder moved.  Stop saves the take.");

// A chosen input that is not there (or went away): the capture waits for it. The dialog cuts
// the name (InputNameShown, then to the line's width), so the text stays whole.
inline QString WaitingForInputText(const QString& strName) {
    return QCoreApplication::translate("StatusTexts", "Waiting for \u201c%1\u201d to come back.")
        .arg(strName);
}

// An input's name or description as a line shows it: control characters replaced, and cut to
// kMaxInputNameShown characters with an ellipsis.
inline constexpr int kMaxInputNameShown = 64;
inline QString InputNameShown(const QString& strName) {
    QString str = strName;
    for (QChar& c : str) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    if (str.size() > kMaxInputNameShown)
        str = str.left(kMaxInputNameShown - 1) + QChar(0x2026);
    return str;
}

// The main window's input line: what is recorded and the whole seconds of it buffered now.
inline QString InputLineText(const QString& strInput, uint32_t nSecs) {
    return QCoreApplication::translate("StatusTexts", "%1 \u00b7 %n s buffered", nullptr,
                                       int(nSecs))
        .arg(strInput);
}

// The input line while the input has delivered only digital silence for ten seconds: two rows,
// the input's name in the first, so that the advice is never cut for a long name.
inline QString InputSilentText(const QString& strInput) {
    return QCoreApplication::translate("StatusTexts", "%1 is silent.\nChange it in Options.")
        .arg(strInput);
}

// Lost input is shown in whole milliseconds up to this, then in whole seconds, at most
// kMaxLostSecsShown (longer than the longest recording the shut-off allows), so the longest
// text is bounded.
inline constexpr uint64_t kMaxLostMsShown = 9999;
inline constexpr uint64_t kMaxLostSecsShown = 99999;

// "mm:ss of music recorded..." every 5 seconds of a recording; when the device lost input
// during this recording, "  Lost: n ms" (or "n s") follows. Each form is one whole text.
inline QString ElapsedStatusText(uint32_t nMinutes, uint32_t nSeconds, uint64_t nLostMs) {
    const QString strMinutes = QString::number(nMinutes).rightJustified(2, u'0');
    const QString strSeconds = QString::number(nSeconds).rightJustified(2, u'0');
    if (nLostMs == 0)
        return QCoreApplication::translate("StatusTexts", "%1:%2 of music recorded...")
            .arg(strMinutes, strSeconds);
    if (nLostMs <= kMaxLostMsShown)
        return QCoreApplication::translate("StatusTexts", "%1:%2 of music recorded...  Lost: %3 ms")
            .arg(strMinutes, strSeconds, QString::number(nLostMs));
    return QCoreApplication::translate("StatusTexts", "%1:%2 of music recorded...  Lost: %3 s")
        .arg(strMinutes, strSeconds, QString::number(std::min(nLostMs / 1000, kMaxLostSecsShown)));
}

// Each status text as shown, as long as it can get: the elapsed time at the most minutes a
// recording can reach (nMaxMinutes) with the most lost input that is printed; the disk's backlog
// at most the whole ring of the longest window.
inline QStringList StatusTextsInLongestForm(uint32_t nMaxMinutes) {
    return {
        // At most the whole ring of the longest window waits for the disk.
        DiskSlowStatusText(kMaxWindowSecs),
        StoppingStatusText(kMaxWindowSecs),
        StatusText(kIdleStatusText),
        StatusText(kShutOffText),
        StatusText(kSizeLimitText),
        StatusText(kDeviceStoppedText),
        QCoreApplication::translate("StatusTexts", kTakeFolderDeletedText),
        QCoreApplication::translate("StatusTexts", kTakeFolderMovedText),
        WaitingForInputText(QStringLiteral("W\u2026")),
        ElapsedStatusText(nMaxMinutes, 59, 0),
        ElapsedStatusText(nMaxMinutes, 59, kMaxLostMsShown),
        ElapsedStatusText(nMaxMinutes, 59, kMaxLostSecsShown * 1000),
    };
}
