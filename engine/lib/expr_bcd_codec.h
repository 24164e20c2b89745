// Allocation-free conversion between the 34-byte BCD record and currency for
// the expression evaluator's per-record arithmetic. Gives exactly the results
// of TryBCDToCurrValue and CurrToBCDValue (bcd.h), which go through text.
#pragma once

#include <cstdint>

#include "engine/lib/currency.h"

namespace vedrix {

// As TryBCDToCurrValue: false (and 0) for a damaged record or a value outside
// the currency range; more than four places round to four, ties to even.
bool ExpBCDToCurr(const std::uint8_t* buffer, Currency& value);

// As CurrToBCDValue: precision 32, `decimals` places (fewer than four round,
// ties to even); false with 34 zero bytes when the digits do not fit.
bool ExpCurrToBCD(std::uint8_t decimals, Currency value, std::uint8_t* buffer);

}  // namespace vedrix
