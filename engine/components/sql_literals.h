// Conversions between values and the literal texts of the engine's SQL:
// quoted strings (control characters as +#n+ joins), ISO dates
// (yyyy-mm-dd), times on the 24- or 12-hour clock, Booleans, and numbers
// with "." as the decimal point whatever the current format settings say.
// Texts are Windows-1252 bytes. Invalid input raises EConvertError.
#pragma once

#include <string>

#include "platform/currency.h"
#include "platform/date_utils.h"

namespace vedrix {

std::string QuotedSQLStr(const std::string& value);
std::string DateToAnsiStr(TDateTime value);
// Seconds only when not 0, milliseconds only when seconds and they are not 0.
std::string TimeToAnsiStr(TDateTime value, bool military_time);
std::string DateTimeToAnsiStr(TDateTime value, bool military_time);
TDateTime AnsiStrToDate(const std::string& value);
TDateTime AnsiStrToTime(const std::string& value);
TDateTime AnsiStrToDateTime(const std::string& value);
std::string BooleanToAnsiStr(bool value);
bool AnsiStrToBoolean(const std::string& value);
std::string FloatToAnsiStr(double value);
double AnsiStrToFloat(const std::string& value);
std::string CurrToAnsiStr(Currency value);
Currency AnsiStrToCurr(const std::string& value);

}  // namespace vedrix
