// Checks and hour computation of a day row.
#include "apps/zazo/rules/day_rule.h"

#include "apps/zazo/rules/helpers.h"
#include "platform/ansi_text.h"

namespace zazo {

namespace {

constexpr TDayCheckFailure kIncompleteTimes{
    TDayCheck::BeginAndEnd, "Unvollständige Eingabe",
    "Geben Sie gültige Werte für Arbeitsbeginn und Ende ein.",
    "Oder setzen Sie die Eingabe zurück."};

constexpr TDayCheckFailure kEndBeforeBegin{TDayCheck::Order, "Unrichtige Eingabe",
                                           "Die Zazo für Arbeitsende liegt vor dem Arbeitsbeginn.",
                                           "Ändern oder die Eingabe zurücksetzen."};

constexpr TDayCheckFailure kAbsenceOutside{
    TDayCheck::Absence, "Unschlüssige Eingabe",
    "Die Angaben zur Abwesenheit sind unschlüssig. Geben Sie gültige Werte für Abwesendbeginn und "
    "Ende ein.",
    "Oder setzen Sie die Eingabe zurück."};

// The models page's own words for the same mistake.
constexpr TDayCheckFailure kPauseTooLong{TDayCheck::Pause, "Unrichtige Eingabe", "Pause länger als Arbeitszeit!",
                                         "Ändern oder die Eingabe zurücksetzen."};

constexpr std::int8_t kHourDecimals = 2;

TTimeOfDay Or0(const std::optional<TTimeOfDay>& time) { return time.value_or(TTimeOfDay{0}); }

bool SameWord(std::string_view text, std::string_view word) {
  return vedrix::AnsiSameText(text, word);
}

// Returns the first broken rule, or nothing when the row is consistent. Work times must be both
// given or both missing; missing ones count as 0, so an absence on a day without work times fails
// unless it is 0 too.
std::optional<TDayCheckFailure> FailedCheck(const TDayRecord& r) {
  if (r.Arbeitsbeginn.has_value() != r.Arbeitsende.has_value()) return kIncompleteTimes;
  const TTimeOfDay begin = Or0(r.Arbeitsbeginn);
  const TTimeOfDay end = Or0(r.Arbeitsende);
  if (end < begin) return kEndBeforeBegin;
  if (r.AbwesendBeginn || r.AbwesendEnde) {
    const TTimeOfDay away = Or0(r.AbwesendBeginn);
    const TTimeOfDay back = Or0(r.AbwesendEnde);
    // Touching the edges of the working time is allowed. If only one absence time is given, the
    // other counts as midnight: work from 08:00 to 16:00 with just an absence begin of 10:00
    // fails, as `back` 0 lies before `begin`.
    if (away < begin || away > end || back < begin || back > end || back < away) {
      return kAbsenceOutside;
    }
  }
  return std::nullopt;
}

}  // namespace

TDayRuleResult ApplyDayRecordRule(const TDayRecord& record, const TModelDayHours& model_hours,
                                  const TCreditFactors& factors) {
  if (std::optional<TDayCheckFailure> failure = FailedCheck(record)) return *failure;

  TDayHours hours;
  hours.SollArbeitszeit = record.SollArbeitszeit;
  hours.Pause1 = record.Pause1;
  hours.Pause2 = record.Pause2;
  // A target stored in the row wins over the model. An impossible date has no weekday to look up,
  // so the target then stays empty. iso_encoding() is 1 for Monday and 7 for Sunday, giving index
  // 0 to 6.
  if (!hours.SollArbeitszeit && record.Datum.ok()) {
    const unsigned weekday =
        std::chrono::weekday{std::chrono::sys_days{record.Datum}}.iso_encoding();
    hours.SollArbeitszeit = model_hours[weekday - 1];
  }

  // FailedCheck has refused rows with just one work time, so past this block both are set and can
  // be dereferenced.
  if (!record.Arbeitsbeginn && !record.Arbeitsende) {
    hours.Anrechnung = 100;
    if (SameWord(record.TagKategorie, "Sonderurlaub")) {
      hours.IstArbeitszeit = 0.0;
      // The target is kept here, so a target of 8 gives a balance of -8.
      hours.SaldoArbeitszeit = 0.0 - hours.SollArbeitszeit.value_or(0.0);  // never -0
    } else if (SameWord(record.TagKategorie, "Tarifurlaub") ||
               SameWord(record.TagArt, "Feiertag") || SameWord(record.TagArt, "Sondertag") ||
               SameWord(record.TagKategorie, "Krank")) {
      hours.IstArbeitszeit = 0.0;
      hours.SaldoArbeitszeit = 0.0;
      hours.SollArbeitszeit = 0.0;
    } else {
      hours.IstArbeitszeit.reset();
      hours.SollArbeitszeit.reset();
      hours.SaldoArbeitszeit = 0.0;
    }
    return hours;
  }

  std::int64_t absence_minutes = 0;
  if (!record.AbwesendArbeitszeit.value_or(false)) {
    absence_minutes = MinutesBetween(Or0(record.AbwesendBeginn), Or0(record.AbwesendEnde));
  }

  double factor = 100;
  // Later lines win: a row with WTNr 7 that is a "Feiertag" takes AnrFeiertag, and "Tarifurlaub"
  // beats them all.
  if (record.WTNr == 6) factor = factors.AnrSamstag;
  if (record.WTNr == 7) factor = factors.AnrSonntag;
  if (record.TagArt == "Feiertag") factor = factors.AnrFeiertag;
  if (record.TagArt == "Sondertag") factor = factors.AnrSondertag;
  if (record.TagKategorie == "Tarifurlaub") factor = factors.AnrUrlaub;
  hours.Anrechnung = factor;

  const std::int64_t net_minutes =
      MinutesBetween(*record.Arbeitsbeginn, *record.Arbeitsende) -
      (std::int64_t{record.Pause1.value_or(0)} + record.Pause2.value_or(0)) - absence_minutes;
  // Absence counts here like the pauses: 240 minutes of work less 260 of pauses gives -20 and
  // fails, while exactly 0 passes.
  if (net_minutes < 0) return kPauseTooLong;
  // The factor is applied before rounding: 480 net minutes at 150 give 8 * 1.5 = 12.0, and a
  // target of 8 leaves a balance of 4.0. 470 minutes at 100 give 7.83.
  const double actual =
      RoundDecimals(kHourDecimals, static_cast<double>(net_minutes) / 60.0 * (factor / 100.0));
  hours.IstArbeitszeit = actual;
  hours.SaldoArbeitszeit =
      RoundDecimals(kHourDecimals, actual - hours.SollArbeitszeit.value_or(0.0));
  if (hours.Pause1 == 0) hours.Pause1.reset();
  if (hours.Pause2 == 0) hours.Pause2.reset();
  return hours;
}

}  // namespace zazo
