// Number and currency texts for field display: format masks of the form
// "#,##0.00" and the currency form of the format settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/format_settings.h"

namespace vedrix {

// Formats `value` by `format`: up to three sections separated by ";" for
// positive, negative and zero values (a negative value shown by its own
// section gets no "-"); in a section "0" is a digit always written, "#" a
// digit written when significant, the first "." places the decimal
// separator, a "," among the integer digits asks for thousands separators,
// and text in quotes or any other character is written as it stands. The
// value is rounded half away from zero to the number of decimal
// placeholders. Separators come from `settings`.
std::string FormatFloatText(std::string_view format, double value, const TFormatSettings& settings);

// A currency amount (ten-thousandths) with settings.CurrencyDecimals
// decimals, thousands separators and the currency symbol placed by
// CurrencyFormat / NegCurrFormat.
std::string FormatCurrencyText(std::int64_t value, const TFormatSettings& settings);

}  // namespace vedrix
