// Fuzzes the Options dialog's number rules: the unsigned read of a field (ParseUIntField), the
// seconds field's atoi (AtoiUnsigned) and the memory label (FormatRamNeeded). Each result is held
// against a plain reference worked out here a different way: the field read by collecting its
// digits as text, atoi by the C library's strtoll, the memory figure in exact integer arithmetic.

#include "platform/DataExchangeRules.h"
#include "settings/OptionChecks.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr uint32_t kUntouched = 0xA5A5A5A5;

void Check(bool bOk, const char* pszWhat, const std::string& strInput) {
    if (!bOk) {
        std::fprintf(stderr, "option numbers fuzz: %s (input \"%s\")\n", pszWhat, strInput.c_str());
        std::abort();
    }
}

std::string Printable(std::u16string_view text) {
    std::string str;
    for (const char16_t c : text)
        str += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return str;
}

// The field read: the first 31 characters; blanks and tabs, then no minus sign, an optional
// plus, the digits, and nothing but blanks and tabs after them. The digits are kept as text and
// compared with "4294967295", so the limit is found without any arithmetic that could overflow.
bool ReferenceUIntField(std::u16string_view text, uint32_t& nValue) {
    text = text.substr(0, 31);
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    const size_t nStart = i;
    if (i < text.size() && text[i] == u'-')
        return false;
    if (i < text.size() && text[i] == u'+')
        ++i;
    std::string strDigits;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
        strDigits += static_cast<char>(text[i++]);
    for (; i < text.size(); ++i)
        if (text[i] != u' ' && text[i] != u'\t')
            return false;
    const size_t nFirst = strDigits.find_first_not_of('0');
    strDigits = nFirst == std::string::npos ? "" : strDigits.substr(nFirst);
    uint32_t nResult = UINT32_MAX;
    if (strDigits.size() < 10 || (strDigits.size() == 10 && strDigits <= "4294967295"))
        nResult = static_cast<uint32_t>(std::strtoull(strDigits.c_str(), nullptr, 10));
    if (nResult == 0 && !(nStart < text.size() && text[nStart] == u'0'))
        return false;
    nValue = nResult;
    return true;
}

// atoi as unsigned: strtoll, clamped to the range of int, then taken as unsigned 32-bit.
uint32_t ReferenceAtoi(const std::string& str) {
    long long n = std::strtoll(str.c_str(), nullptr, 10);
    if (n > INT_MAX)
        n = INT_MAX;
    if (n < INT_MIN)
        n = INT_MIN;
    return static_cast<uint32_t>(static_cast<int32_t>(n));
}

// The ring's bytes (at least 12 blocks of 44100, else nSecs * 176400) / 2^20 to two decimals,
// rounded to nearest with ties to even (as printf rounds the exact binary value, which this is:
// the product has at most 50 bits); a dash for a number outside 1 to 600.
std::string ReferenceRamNeeded(uint32_t nSecs) {
    if (nSecs < 1 || nSecs > 600)
        return "-";
    const uint64_t nBlocks = std::max<uint64_t>(12, uint64_t{nSecs} * 4);
    const uint64_t nHundredths = nBlocks * 4410000;
    uint64_t q = nHundredths >> 20;
    const uint64_t r = nHundredths & ((uint64_t{1} << 20) - 1);
    const uint64_t kHalf = uint64_t{1} << 19;
    if (r > kHalf || (r == kHalf && (q & 1) != 0))
        ++q;
    const std::string strFraction = std::to_string(q % 100);
    return std::to_string(q / 100) + "." + (strFraction.size() == 1 ? "0" : "") + strFraction +
           " MB";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string strBytes(reinterpret_cast<const char*>(pData), nSize);

    // The field read, over the bytes taken one character each (typed text) and as UTF-16 code
    // units in pairs (any character a field can hold).
    std::u16string textNarrow(strBytes.begin(), strBytes.end());
    for (char16_t& c : textNarrow)
        c = static_cast<unsigned char>(c);
    std::u16string textWide(nSize / 2, u'\0');
    std::memcpy(textWide.data(), pData, textWide.size() * 2);
    for (const std::u16string& text : {textNarrow, textWide}) {
        uint32_t nValue = kUntouched;
        uint32_t nExpected = kUntouched;
        const bool bOk = ParseUIntField(text, nValue);
        const bool bExpected = ReferenceUIntField(text, nExpected);
        Check(bOk == bExpected, "ParseUIntField result", Printable(text));
        Check(nValue == nExpected, "ParseUIntField value", Printable(text));
        // Only a field starting with the digit 0 may read as 0.
        if (bOk && nValue == 0)
            Check(text.find_first_not_of(u" \t") != std::u16string::npos &&
                      text[text.find_first_not_of(u" \t")] == u'0',
                  "ParseUIntField read 0 from no 0", Printable(text));
    }

    // The seconds field: atoi, then the memory label of what it gives.
    const uint32_t nSecs = AtoiUnsigned(strBytes);
    Check(nSecs == ReferenceAtoi(strBytes), "AtoiUnsigned", strBytes);
    Check(FormatRamNeeded(nSecs) == ReferenceRamNeeded(nSecs), "FormatRamNeeded of atoi", strBytes);

    // The memory label of any 32-bit number.
    if (nSize >= 4) {
        uint32_t nAny = 0;
        std::memcpy(&nAny, pData, 4);
        Check(FormatRamNeeded(nAny) == ReferenceRamNeeded(nAny), "FormatRamNeeded",
              std::to_string(nAny));
    }
    return 0;
}
