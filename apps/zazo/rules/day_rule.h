// The rule every day row passes before it is stored: the checks of the
// entered times and the computation of target, actual and balance hours and
// of the credit factor. The week, month and year balances are sums of the
// balance hours computed here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "apps/zazo/rules/date_time.h"

namespace zazo {

// The fields of a day row that the rule reads; empty optionals are null
// fields. Texts are compared only with the ASCII words "Feiertag",
// "Sondertag", "Tarifurlaub", "Sonderurlaub" and "Krank", so they may be
// UTF-8 or Windows-1252.
struct TDayRecord {
  TDate Datum{};                             // the day
  std::int32_t WTNr = 0;                     // ISO weekday, Monday 1 .. Sunday 7 (0 when null)
  std::string TagArt;                        // "Feiertag", "Sondertag" or empty
  std::string TagKategorie;                  // "Tarifurlaub", "Sonderurlaub", "Krank", ...
  std::optional<TTimeOfDay> Arbeitsbeginn;   // begin of work
  std::optional<TTimeOfDay> Arbeitsende;     // end of work
  std::optional<std::int32_t> Pause1;        // minutes
  std::optional<std::int32_t> Pause2;        // minutes
  std::optional<TTimeOfDay> AbwesendBeginn;  // begin of an absence
  std::optional<TTimeOfDay> AbwesendEnde;    // end of the absence
  std::optional<bool> AbwesendArbeitszeit;   // the absence counts as working time
  std::optional<double> SollArbeitszeit;     // target hours, as entered
};

// The fields the rule writes, to be stored in the row as they are (empty
// optionals become null fields).
struct TDayHours {
  std::optional<double> SollArbeitszeit;  // target hours
  std::optional<double> IstArbeitszeit;   // actual hours
  double SaldoArbeitszeit = 0;            // balance hours
  double Anrechnung = 100;                // credit factor in percent
  std::optional<std::int32_t> Pause1;     // a pause of 0 minutes becomes null
  std::optional<std::int32_t> Pause2;
};

// The day hours of the employee's working-time model, Monday first.
using TModelDayHours = std::array<double, 7>;

// The credit factors of the employee's working-time model, in percent. The
// defaults credit every day at 100 %.
struct TCreditFactors {
  double AnrSamstag = 100;
  double AnrSonntag = 100;
  double AnrFeiertag = 100;
  double AnrSondertag = 100;
  double AnrUrlaub = 100;
};

// The checks, in the order they run.
enum class TDayCheck {
  BeginAndEnd,  // only one of begin and end of work is entered
  Order,        // the end of work lies before its begin
  Absence,      // the absence does not lie within the working time
  Pause,        // the pauses (and an absence that is no working time) outlast the working time
};

// A failed check with the texts of the error dialog (UTF-8). The row is not
// stored and keeps what the user entered.
struct TDayCheckFailure {
  TDayCheck Check;
  std::string_view Title;
  std::string_view Instruction;
  std::string_view Content;
};

using TDayRuleResult = std::variant<TDayHours, TDayCheckFailure>;

// Checks `record` and computes its hours. A null time reads as 00:00, a null
// pause as 0, a null AbwesendArbeitszeit as false. A null target becomes the
// model's hours of the record's weekday (it stays null when Datum is not a
// valid date).
//
// A day without begin and end gets no actual hours from times: special leave
// ("Sonderurlaub", any case) counts the target as missing; leave
// ("Tarifurlaub"), a holiday or special day and sickness ("Krank"), any case,
// count as a day without target; any other day has neither target nor actual
// hours and a balance of 0. A day with times gets
//   actual = round2((end - begin - pauses - absence) / 60 h x factor / 100)
//   balance = round2(actual - target)
// where the absence counts unless it is working time and the factor is 100 %
// overridden, in this order, by Saturday, Sunday, "Feiertag", "Sondertag" and
// "Tarifurlaub" (these compared exactly). A day whose pauses and absence
// leave less than no working time is refused (a negative actual time would
// count against the balance as if it were owed work).
TDayRuleResult ApplyDayRecordRule(const TDayRecord& record, const TModelDayHours& model_hours,
                                  const TCreditFactors& factors);

}  // namespace zazo
