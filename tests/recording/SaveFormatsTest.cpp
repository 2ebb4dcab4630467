// The save dialog's file types: a typed extension against the chosen filter, what is offered,
// the tags a take gets and the type remembered from the last save.

#include "recording/SaveFormats.h"

#include "settings/Settings.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <ctime>
#include <ostream>

namespace {

const std::vector<EAudioFormat> kAll{EAudioFormat::Wav, EAudioFormat::Flac, EAudioFormat::Opus,
                                     EAudioFormat::Vorbis, EAudioFormat::Mp3};
// As on a system whose libraries write no MP3 and no Opus.
const std::vector<EAudioFormat> kNoMp3{EAudioFormat::Wav, EAudioFormat::Flac, EAudioFormat::Vorbis};

struct CChoiceCase {
    const char* pszName;
    const char* pszPath;
    int nFilterIndex; // 1-based, in the filters of `offered`
    const std::vector<EAudioFormat>* pOffered;
    ESaveTypeChoice eChoice;
    EAudioFormat eFormat;
};

void PrintTo(const CChoiceCase& c, std::ostream* os) {
    *os << c.pszName;
}

class CSaveTypeChoiceTest : public ::testing::TestWithParam<CChoiceCase> {};

TEST_P(CSaveTypeChoiceTest, TypedExtensionWinsElseTheChosenType) {
    const CChoiceCase& c = GetParam();
    EAudioFormat eFormat = EAudioFormat::Wav;
    EXPECT_EQ(ChooseSaveFormat(QString::fromUtf8(c.pszPath), c.nFilterIndex, EAudioFormat::Opus,
                               *c.pOffered, eFormat),
              c.eChoice);
    EXPECT_EQ(eFormat, c.eFormat);
}

const CChoiceCase kChoices[] = {
    // The bug that started it: "Song One.flac" under the WAV filter is a FLAC file.
    {"flac_typed_under_wav", "/m/Song One.flac", 1, &kAll, ESaveTypeChoice::Chosen,
     EAudioFormat::Flac},
    {"wav_typed_under_mp3", "/m/Song.WAV", 5, &kAll, ESaveTypeChoice::Chosen, EAudioFormat::Wav},
    {"oga_typed", "/m/Song.oga", 1, &kAll, ESaveTypeChoice::Chosen, EAudioFormat::Vorbis},
    // A name without a known extension is the selected filter's type.
    {"no_extension_under_flac", "/m/Song One", 2, &kAll, ESaveTypeChoice::Chosen,
     EAudioFormat::Flac},
    {"unknown_extension_under_ogg", "/m/Take 1.5", 4, &kAll, ESaveTypeChoice::Chosen,
     EAudioFormat::Vorbis},
    {"dot_in_folder_only", "/m/v1.flac/Song", 1, &kAll, ESaveTypeChoice::Chosen, EAudioFormat::Wav},
    {"filter_index_zero_is_the_first", "/m/Song", 0, &kAll, ESaveTypeChoice::Chosen,
     EAudioFormat::Wav},
    // "All files" stands for the type the dialog opened with.
    {"all_files", "/m/Song", 6, &kAll, ESaveTypeChoice::Chosen, EAudioFormat::Opus},
    // The filter index counts the offered types only.
    {"ogg_is_third_without_opus", "/m/Song", 3, &kNoMp3, ESaveTypeChoice::Chosen,
     EAudioFormat::Vorbis},
    // A typed type that this system cannot write is refused, not saved as something else.
    {"mp3_typed_not_writable", "/m/Song.mp3", 1, &kNoMp3, ESaveTypeChoice::NotWritable,
     EAudioFormat::Mp3},
};

INSTANTIATE_TEST_SUITE_P(Names, CSaveTypeChoiceTest, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Only what the trial found writable is offered, WAV first and "All files" last.
TEST(SaveDialogFiltersTest, OnlyTheOfferedTypesThenAllFiles) {
    const auto filters = SaveDialogFilters(kNoMp3);
    ASSERT_EQ(filters.size(), 4);
    EXPECT_EQ(filters[0], (QPair<QString, QString>{"Wave Files", "*.wav"}));
    EXPECT_EQ(filters[1], (QPair<QString, QString>{"FLAC Files", "*.flac"}));
    EXPECT_EQ(filters[2], (QPair<QString, QString>{"Ogg Vorbis Files", "*.ogg"}));
    EXPECT_EQ(filters[3], (QPair<QString, QString>{"All files", "*.*"}));
    EXPECT_EQ(SaveFilterIndex(EAudioFormat::Vorbis, kNoMp3), 3);
    EXPECT_EQ(SaveFilterIndex(EAudioFormat::Mp3, kNoMp3), 1);
    EXPECT_EQ(SaveDialogFilters(kAll).size(), 6);
}

TEST(SaveTagsTest, TitleIsTheNameWithoutExtensionDateIsLocalTime) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 24;
    local.tm_hour = 21;
    local.tm_min = 5;
    local.tm_sec = 33;
    local.tm_isdst = -1;
    const auto t = std::chrono::system_clock::from_time_t(std::mktime(&local));
    const CAudioTags tags = SaveTags(QString::fromUtf8("/m/Café. Nuit – 2.flac"), t);
    EXPECT_EQ(tags.strTitle, "Café. Nuit – 2");
    EXPECT_EQ(tags.strDate, "2026-12-24T21:05:33");
    EXPECT_EQ(tags.strEncoder.rfind("Vantorel ", 0), 0U);
}

class CRememberedSaveFormatTest : public CPrivateEnvTest {};

// WAV until a save succeeded; then that type, as long as it is still offered; anything else in
// the store reads as WAV.
TEST_F(CRememberedSaveFormatTest, LastSavedTypeWhileOffered) {
    EXPECT_EQ(RememberedSaveFormat(kAll), EAudioFormat::Wav);
    RememberSaveFormat(EAudioFormat::Mp3);
    EXPECT_EQ(RememberedSaveFormat(kAll), EAudioFormat::Mp3);
    EXPECT_EQ(RememberedSaveFormat(kNoMp3), EAudioFormat::Wav);
    RegWriteString(kRegSaveFormat, "aiff");
    EXPECT_EQ(RememberedSaveFormat(kAll), EAudioFormat::Wav);
}

} // namespace
