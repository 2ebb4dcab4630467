#pragma once

// The save dialog's file types: which are offered (those the trial found writable),
// their filters, which type a chosen name is saved as, the tags a take gets, and the type
// remembered from the last successful save. No widgets.
//
// The rule for a chosen name: a known extension typed by the user wins over the selected
// filter; a name without one (the dialog adds the selected type's) or with one of no known
// type is saved as the selected type, "All files" standing for the type the dialog opened with.

#include "platform/AudioEncode.h"

#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <vector>

// The formats offered, in the dialog's order, WAV first. Waits for the trial (begun by
// StartSaveFormatTrial, else here) the first time.
const std::vector<EAudioFormat>& OfferedSaveFormats();
// Starts the trial on a thread of its own, once per process; later calls do nothing. The trial
// loads the encoders (platform/AudioEncode.h), so it starts with the first take, not before.
void StartSaveFormatTrial();
// Tests: the formats to offer in place of the trial's (empty: the trial's again).
void SetOfferedSaveFormatsForTest(const std::vector<EAudioFormat>& formats);

// The dialog's filters for `offered`: one per format ("FLAC Files", "*.flac"), then "All files"
// ("*.*"), the descriptions translated.
QList<QPair<QString, QString>> SaveDialogFilters(const std::vector<EAudioFormat>& offered);
// The 1-based filter index of `eFormat` among them (1 when it is not offered).
int SaveFilterIndex(EAudioFormat eFormat, const std::vector<EAudioFormat>& offered);

enum class ESaveTypeChoice { Chosen, NotWritable };
// The type `strPath` is saved as, after the rule above; NotWritable (eFormat set to the typed
// one) when its extension names a format that is not offered.
ESaveTypeChoice ChooseSaveFormat(const QString& strPath, int nFilterIndex, EAudioFormat eOpenedWith,
                                 const std::vector<EAudioFormat>& offered, EAudioFormat& eFormat);
// The format's name for the user ("FLAC", "Ogg Vorbis"...).
QString SaveFormatName(EAudioFormat eFormat);

// A take's tags: the title is the file's name without its extension, the date the local time
// of its first frame ("2026-12-24T21:05:33"), the encoder the program and its version.
CAudioTags SaveTags(const QString& strPath, std::chrono::system_clock::time_point tFirstFrame);

// The remembered type when it is offered, else WAV.
EAudioFormat RememberedSaveFormat(const std::vector<EAudioFormat>& offered);
void RememberSaveFormat(EAudioFormat eFormat);
