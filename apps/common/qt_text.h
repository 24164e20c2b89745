// Conversions at the Qt boundary: UTF-8 text and the engine's Windows-1252
// text to and from UTF-16, and the platform's date-time numbers (days since
// 30 December 1899, the time as the fraction of a day) to and from Qt's date
// and time types.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <string>
#include <string_view>

namespace vedrix::qt {

// UTF-8 text (the programs' own messages) as Qt text.
QString Utf8(std::string_view text);
QString FromAnsi(std::string_view text);
// Characters that Windows-1252 cannot hold become "?".
std::string ToAnsi(const QString& text);

QDate DateFromDateTime(double value);
QTime TimeFromDateTime(double value);
double DateTimeFromQt(const QDate& date, const QTime& time);

}  // namespace vedrix::qt
