/*
 * Reads a field's text as a number in one left-to-right pass, writing the result only once the
 * rest has been accepted.
 */
#include "platform/DataExchangeRules.h"

namespace {

constexpr bool IsBlank(char16_t c) noexcept {
    return c == u' ' || c == u'\t';
}

constexpr bool IsDigit(char16_t c) noexcept {
    return c >= u'0' && c <= u'9';
}

} // namespace

bool ParseUIntField(std::u16string_view text, uint32_t& nValue) noexcept {
    text = text.substr(0, kUIntFieldChars);
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    if (i < text.size() && text[i] == u'-')
        return false;
    // Noted before a plus sign is skipped, so "0" is accepted while "+0", like an empty field,
    // fails below.
    const bool bLeadingZero = i < text.size() && text[i] == u'0';

    if (i < text.size() && text[i] == u'+')
        ++i;
    uint64_t nNumber = 0;
    while (i < text.size() && IsDigit(text[i])) {
        nNumber = nNumber * 10 + static_cast<uint64_t>(text[i] - u'0');
        // Clamping each round keeps 64 bits enough however many digits follow: at most 4294967296
        // * 10 + 9.
        if (nNumber > UINT32_MAX)
            nNumber = uint64_t{UINT32_MAX} + 1; // saturates; stays above the limit
        ++i;
    }
    const uint32_t nResult = nNumber > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(nNumber);
    if (nResult == 0 && !bLeadingZero)
        return false;

    while (i < text.size()) {
        if (!IsBlank(text[i]))
            return false;
        ++i;
    }
    nValue = nResult;
    return true;
}
