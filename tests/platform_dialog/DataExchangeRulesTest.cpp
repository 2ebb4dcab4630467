// The reading rule of unsigned number fields, apart from any window.

#include "platform/DataExchangeRules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

std::optional<uint32_t> Parse(std::u16string_view text) {
    uint32_t nValue = 123456; // a failure must leave it alone
    if (!ParseUIntField(text, nValue)) {
        EXPECT_EQ(nValue, 123456u);
        return std::nullopt;
    }
    return nValue;
}

TEST(UIntFieldRule, ReadsTheNumberAsTheFrameworkDoes) {
    struct CCase {
        std::u16string text;
        std::optional<uint32_t> result;
    };
    const std::u16string kSpaces29(29, u' ');
    const CCase cases[] = {
        {u"12", 12},
        {u" 12 ", 12},
        {u"\t5\t", 5},
        {u" \t 1440", 1440},
        {u"+7", 7},
        {u"007", 7},
        {u"0", 0}, // 0 reads when it is written as 0; the range check refuses it later
        {u"00", 0},
        {u"  0  ", 0},
        {u"4294967295", 4294967295u},
        {u"4294967296", 4294967295u}, // too large for 32 bits: the largest value
        {u"99999999999", 4294967295u},
        {u"", std::nullopt},
        {u"   ", std::nullopt},
        {u"-3", std::nullopt},
        {u"  -0", std::nullopt},
        {u"+", std::nullopt},
        {u"+0", std::nullopt}, // 0 without a leading digit 0
        {u"+ 5", std::nullopt},
        {u"12 minutes", std::nullopt},
        {u"12x", std::nullopt},
        {u"0x10", std::nullopt},
        {u"1 2", std::nullopt},
        {u"abc", std::nullopt},
        {u"\n12", std::nullopt}, // only blanks and tabs are skipped
        {u"12\n", std::nullopt},
        {u"\uff11\uff12", std::nullopt}, // full-width digits are not digits here
        // Only the first 31 characters count.
        {u"12" + kSpaces29 + u"x", 12},                          // x is the 32nd character
        {u"12" + std::u16string(28, u' ') + u"x", std::nullopt}, // x is the 31st
        {std::u16string(31, u' ') + u"5", std::nullopt},         // the digit lies beyond
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(std::string(test.text.begin(), test.text.end()));
        EXPECT_EQ(Parse(test.text), test.result);
    }
}

} // namespace
