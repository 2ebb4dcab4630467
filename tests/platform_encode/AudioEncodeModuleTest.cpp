// The program's way to the encoders: the codec libraries come into the process only with the
// first call, from the module built beside the program; a module that is missing or broken
// leaves WAV alone on offer and makes every call fail with the loader's reason.
// Each case runs in a process of its own (the module is loaded once per process).

#include "platform/AudioEncode.h"

#include "capture/WaveFormat.h"
#include "platform/UniqueFd.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool CodecLibraryMapped() {
    std::ifstream maps("/proc/self/maps");
    const std::string strMaps((std::istreambuf_iterator<char>(maps)), {});
    return strMaps.find("libsndfile") != std::string::npos ||
           strMaps.find("libopusenc") != std::string::npos;
}

class CAudioEncodeModuleTest : public CPrivateEnvTest {
protected:
    // A second of a tone on each side, as a recording's samples from offset 0.
    CAudioSource Take() {
        m_take.Reset(::open((ScratchDir() + "/take.raw").c_str(),
                            O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        std::vector<int16_t> samples(size_t(kSampleRate) * 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t((i % 200) * 100 - 10000 + (i % 2) * 3000);
        const auto nBytes = ssize_t(samples.size() * sizeof(int16_t));
        EXPECT_EQ(::pwrite(m_take.Get(), samples.data(), size_t(nBytes), 0), nBytes);
        return CAudioSource{m_take.Get(), 0, kSampleRate};
    }
    CUniqueFd m_take;
};

} // namespace

TEST_F(CAudioEncodeModuleTest, TheCodecLibrariesComeWithTheFirstCallAndWriteEveryFormat) {
    SetAudioEncodeModuleDirForTest(VANTOREL_ENCODE_MODULE_DIR);
    const CAudioSource source = Take();
    EXPECT_FALSE(CodecLibraryMapped());
    EXPECT_EQ(TrialWritableFormats(),
              (std::vector<EAudioFormat>{EAudioFormat::Wav, EAudioFormat::Flac, EAudioFormat::Opus,
                                         EAudioFormat::Vorbis, EAudioFormat::Mp3}));
    EXPECT_TRUE(CodecLibraryMapped());

    CUniqueFd out(::open((ScratchDir() + "/take.flac").c_str(),
                         O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    CCodecError error;
    ASSERT_TRUE(EncodeRecording(source, EAudioFormat::Flac, out.Get(), CAudioTags{"t", "d", "e"},
                                CCodecControl{}, error))
        << error.strDetail;
    EXPECT_TRUE(VerifyEncoded(source, EAudioFormat::Flac, out.Get(), CCodecControl{}, error))
        << error.strDetail;
}

struct CBrokenModuleCase {
    const char* pszName;
    const char* pszModuleContent; // nullptr: no module file at all
    const char* pszReason;        // found in the error's detail
};

class CBrokenModuleTest : public CAudioEncodeModuleTest,
                          public ::testing::WithParamInterface<CBrokenModuleCase> {};

TEST_P(CBrokenModuleTest, OffersWavAloneAndEveryCallSaysWhy) {
    const CBrokenModuleCase& c = GetParam();
    const std::string strDir = ScratchDir() + "/modules";
    ASSERT_EQ(::mkdir(strDir.c_str(), 0700), 0);
    if (c.pszModuleContent != nullptr) {
        ASSERT_TRUE(filetest::WriteAll(strDir + "/vantorel-encode.so", c.pszModuleContent));
    }
    SetAudioEncodeModuleDirForTest(strDir);
    const CAudioSource source = Take();

    EXPECT_EQ(TrialWritableFormats(), std::vector<EAudioFormat>{EAudioFormat::Wav});
    CCodecError error;
    EXPECT_FALSE(EncodeRecording(source, EAudioFormat::Flac, m_take.Get(), CAudioTags{},
                                 CCodecControl{}, error));
    EXPECT_EQ(error.eStage, ECodecStage::Setup);
    EXPECT_NE(error.strDetail.find(c.pszReason), std::string::npos) << error.strDetail;
    EXPECT_FALSE(VerifyEncoded(source, EAudioFormat::Flac, m_take.Get(), CCodecControl{}, error));
    EXPECT_EQ(error.eStage, ECodecStage::Setup);
    EXPECT_NE(error.strDetail.find(c.pszReason), std::string::npos) << error.strDetail;
    EXPECT_FALSE(CodecLibraryMapped());
}

INSTANTIATE_TEST_SUITE_P(
    Modules, CBrokenModuleTest,
    ::testing::Values(CBrokenModuleCase{"missing", nullptr, "vantorel-encode.so was not found in"},
                      CBrokenModuleCase{"not_a_library", "not a library", "vantorel-encode.so"}),
    [](const ::testing::TestParamInfo<CBrokenModuleCase>& info) { return info.param.pszName; });
