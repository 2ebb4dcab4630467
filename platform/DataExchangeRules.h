#pragma once

// The rules by which dialog data exchange reads a field, and its prompt texts, apart from any
// window so they can be checked directly.

#include <QtGlobal>

#include <cstdint>
#include <string_view>

// Prompts of failed checks, translated in the context "DataExchange"; %1 and %2 are the numbers
// of the check, %n a count with its plural form.
constexpr const char* kszPromptMaxChars =
    QT_TRANSLATE_N_NOOP("DataExchange", "Please enter no more than %n characters.");
constexpr const char* kszPromptUInt =
    QT_TRANSLATE_NOOP("DataExchange", "Please enter a positive integer.");
constexpr const char* kszPromptUIntRange =
    QT_TRANSLATE_NOOP("DataExchange", "Please enter an integer between %1 and %2.");

// How many characters of a field the unsigned number is read from.
constexpr size_t kUIntFieldChars = 31;

// Reads a field's text as an unsigned 32-bit number. Only its first 31 characters count (UTF-16
// code units). Leading blanks and tabs are skipped; a minus sign there fails; an optional plus
// sign and the decimal digits that follow make the number, and a number too large for 32 bits
// reads as 4294967295; a result of 0 fails unless the first character after the blanks and tabs
// is the digit 0; after the number only blanks and tabs may follow. On failure nValue is left
// unchanged and false is returned.
bool ParseUIntField(std::u16string_view text, uint32_t& nValue) noexcept;

// Whether a text of nLength characters passes a maximum of nMaxChars.
constexpr bool FitsMaxChars(size_t nLength, size_t nMaxChars) noexcept {
    return nLength <= nMaxChars;
}

// Whether nValue lies within nMin to nMax, compared unsigned.
constexpr bool InUIntRange(uint32_t nValue, uint32_t nMin, uint32_t nMax) noexcept {
    return nValue >= nMin && nValue <= nMax;
}
