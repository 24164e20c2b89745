#include "apps/zazo/data/day_record.h"

#include <optional>
#include <variant>

#include "apps/zazo/data/employees.h"
#include "apps/zazo/data/models.h"
#include "apps/zazo/rules/day_rule.h"
#include "platform/exceptions.h"

namespace zazo {

namespace {

std::optional<TTimeOfDay> OptionalTime(const vedrix::TField& field) {
  if (field.IsNull()) return std::nullopt;
  return TimeOfField(field);
}

std::optional<std::int32_t> OptionalInt(const vedrix::TField& field) {
  if (field.IsNull()) return std::nullopt;
  return field.AsInteger();
}

void SetOptional(vedrix::TField& field, const std::optional<double>& value) {
  if (value) {
    field.SetAsFloat(*value);
  } else {
    field.Clear();
  }
}

void SetOptional(vedrix::TField& field, const std::optional<std::int32_t>& value) {
  if (value) {
    field.SetAsInteger(*value);
  } else {
    field.Clear();
  }
}

TDayRecord ReadDayRecord(const TZazoTable& day) {
  TDayRecord record;
  const vedrix::TField& datum = day.FieldByName("Datum");
  if (!datum.IsNull()) record.Datum = DateOfNumber(datum.AsDateTime());
  record.WTNr = OptionalInt(day.FieldByName("WTNr")).value_or(0);
  record.TagArt = day.FieldByName("TagArt").AsString();
  record.TagKategorie = day.FieldByName("TagKategorie").AsString();
  record.Arbeitsbeginn = OptionalTime(day.FieldByName("Arbeitsbeginn"));
  record.Arbeitsende = OptionalTime(day.FieldByName("Arbeitsende"));
  record.Pause1 = OptionalInt(day.FieldByName("Pause1"));
  record.Pause2 = OptionalInt(day.FieldByName("Pause2"));
  record.AbwesendBeginn = OptionalTime(day.FieldByName("AbwesendBeginn"));
  record.AbwesendEnde = OptionalTime(day.FieldByName("AbwesendEnde"));
  const vedrix::TField& counts = day.FieldByName("AbwesendArbeitszeit");
  if (!counts.IsNull()) record.AbwesendArbeitszeit = counts.AsBoolean();
  const vedrix::TField& target = day.FieldByName("SollArbeitszeit");
  if (!target.IsNull()) record.SollArbeitszeit = target.AsFloat();
  return record;
}

// The credit factors of the employee's own model as stored now (the model
// table is moved to it); none when he has no model or his model is gone,
// so that another model's factors never count.
std::optional<TCreditFactors> CreditFactors(Tdm& dm) {
  if (!LocateStoredModel(dm)) return std::nullopt;
  TZazoTable& model = dm.tblModell;
  TCreditFactors factors;
  const auto read = [&model](const char* name, double& target) {
    const vedrix::TField& field = model.FieldByName(name);
    if (!field.IsNull()) target = field.AsFloat();
  };
  read("AnrSamstag", factors.AnrSamstag);
  read("AnrSonntag", factors.AnrSonntag);
  read("AnrFeiertag", factors.AnrFeiertag);
  read("AnrSondertag", factors.AnrSondertag);
  read("AnrUrlaub", factors.AnrUrlaub);
  return factors;
}

void DayBeforePost(Tdm& dm) {
  RefuseDaysOfDeletedEmployee(dm);
  TZazoTable& day = dm.tblCurr;
  // The employee's model as stored now: another program may have changed
  // it, or moved him to another, since the page read it.
  ModellzeitRead(dm);
  // Without his model (ModellzeitRead found none) the day has no model
  // hours: the target stays as entered and every factor is 100.
  bool without_model = dm.Defs().User.ModellId < 0;
  TModelDayHours hours{};
  if (!without_model) {
    for (std::size_t i = 0; i < hours.size(); ++i) hours[i] = dm.Defs().User.WDaysTemp[i].Hours;
  }
  const TDayRecord record = ReadDayRecord(day);
  // Only a day with times reads the model's factors (and moves the model
  // table to the employee's model).
  const bool with_times = record.Arbeitsbeginn || record.Arbeitsende;
  TCreditFactors factors;
  if (with_times && !without_model) {
    const std::optional<TCreditFactors> own = CreditFactors(dm);
    if (own) {
      factors = *own;
    } else {
      without_model = true;
      hours = {};
    }
  }
  const TDayRuleResult result = ApplyDayRecordRule(record, hours, factors);
  if (const auto* failure = std::get_if<TDayCheckFailure>(&result)) {
    dm.TaskDialog(vedrix::qt::TTaskDialogIcon::tdiError, vedrix::qt::cbOK, failure->Title, failure->Instruction,
                  failure->Content);
    throw vedrix::EAbort();
  }
  const TDayHours& computed = std::get<TDayHours>(result);
  if (without_model) {
    dm.Prompt().Message(vedrix::qt::TMessageKind::mkWarning,
                        QString::fromUtf8("Für diesen Mitarbeiter wurde kein Arbeitszeitmodell gefunden. Der Tag "
                                          "wird ohne Modell berechnet: Anrechnung 100 %, Sollzeit wie "
                                          "eingegeben."));
  }
  SetOptional(day.FieldByName("SollArbeitszeit"), without_model ? record.SollArbeitszeit : computed.SollArbeitszeit);
  SetOptional(day.FieldByName("IstArbeitszeit"), computed.IstArbeitszeit);
  day.FieldByName("SaldoArbeitszeit").SetAsFloat(computed.SaldoArbeitszeit);
  day.FieldByName("Anrechnung").SetAsFloat(computed.Anrechnung);
  SetOptional(day.FieldByName("Pause1"), computed.Pause1);
  SetOptional(day.FieldByName("Pause2"), computed.Pause2);
}

}  // namespace

void AttachDayRecordRule(Tdm& dm) {
  dm.tblCurr.BeforePost = [&dm](vedrix::TDataSet&) { DayBeforePost(dm); };
  // An employee another program deleted is told before he types anything.
  dm.tblCurr.BeforeEdit = [&dm](vedrix::TDataSet&) { RefuseDaysOfDeletedEmployee(dm); };
}

}  // namespace zazo
