// Field values: conversions of every field type to and from text under the
// German and a neutral format setting, nulls, refused values with their
// texts, old and current values, field events, display formats, BLOB
// streams, and calculated and lookup fields.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/db_stream.h"
#include "platform/db/memory_dataset.h"
#include "platform/db/typed_fields.h"
#include "platform/format_settings.h"

namespace vedrix::testing {
namespace {

// Writes and reads fields of small in-memory datasets as text, as typed values and through events,
// formats, streams and calculations. The table-driven test sends one text per case through a
// one-column dataset and compares either the value read back or the exact error message. Number
// and date texts depend on process-wide format settings, which the tests switch through
// SettingsGuard, starting from the German settings or from the neutral ones derived here. Data is
// written after Edit or Append, and Post or Cancel then decides whether it reaches the stored row.
TFormatSettings NeutralSettings() {
  TFormatSettings s = GermanFormatSettings();
  // Settings that are not replaced below keep their German values.
  s.DecimalSeparator = '.';
  s.ThousandSeparator = ',';
  s.DateSeparator = '-';
  s.ShortDateFormat = "yyyy-mm-dd";
  s.LongTimeFormat = "hh:mm:ss";
  s.CurrencyString = "$";
  s.CurrencyFormat = 0;
  // Negative amounts put the sign before the symbol without a blank, as in -$1,234,567.13 in the
  // table below.
  s.NegCurrFormat = 1;
  return s;
}

// Puts the process settings back when a test ends.
class SettingsGuard {
 public:
  // The copy is made in the initializer list, before the body replaces the settings. It has to be
  // a full copy, because the pointer leads to the live settings. The destructor also runs when a
  // test leaves early through FAIL or an exception, so one test's separators cannot leak into the
  // next.
  explicit SettingsGuard(const TFormatSettings& settings) : saved_(*GetFormatSettings()) { SetFormatSettings(settings); }
  ~SettingsGuard() { SetFormatSettings(saved_); }

 private:
  TFormatSettings saved_;
};

// Convert stands for text that cannot be read as the field's type and is refused with
// EConvertError. Database stands for text that is refused with EDatabaseError because the value is
// out of range or too long.
enum class Outcome { Ok, Convert, Database };

// One row of the table. The label becomes part of the test name, so it must be unique and made of
// letters, digits and underscores. The pointers refer to string literals and need no owner.
struct TextCase {
  const char* label;
  bool german;
  TFieldType type;
  // The greatest length for text types, the number of decimals for ftBCD, and 0 where a case needs
  // neither.
  int size;
  const char* input;
  Outcome outcome;
  const char* as_string;  // or the error text
  const char* display;    // DisplayText, nullptr: same as as_string
};

class FieldTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(FieldTextTest, TextRoundTrip) {
  const TextCase& c = GetParam();
  // Must come before the first conversion, since both writing and reading the field use the
  // settings in force at that moment.
  SettingsGuard guard(c.german ? GermanFormatSettings() : NeutralSettings());
  TMemoryDataSet data({{"F", c.type, c.size}});
  data.Open();
  // Gives a new record whose field is null, which the refused cases rely on when they check that
  // nothing was stored.
  data.Append();
  TField& field = data.FieldByName("F");
  switch (c.outcome) {
    case Outcome::Ok:
      field.SetAsString(c.input);
      EXPECT_FALSE(field.IsNull());
      EXPECT_EQ(field.AsString(), c.as_string);
      // Types such as currency and memo show something other than their plain text, so these cases
      // give a display text of their own.
      EXPECT_EQ(field.DisplayText(), c.display != nullptr ? c.display : c.as_string);
      // Stored and read back through the record.
      data.Post();
      EXPECT_EQ(field.AsString(), c.as_string);
      break;
    case Outcome::Convert:
      try {
        field.SetAsString(c.input);
        // FAIL records the failure and returns from the test body. It does not normally throw, so
        // the handler below cannot swallow it.
        FAIL() << "accepted " << c.input;
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), c.as_string);
      }
      // A refused text leaves the field as it was, here null.
      EXPECT_TRUE(field.IsNull());
      break;
    case Outcome::Database:
      try {
        field.SetAsString(c.input);
        FAIL() << "accepted " << c.input;
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), c.as_string);
      }
      EXPECT_TRUE(field.IsNull());
      break;
  }
}

using enum Outcome;
// Names for the german column, so that a table row does not start with a bare true or false.
constexpr bool kGerman = true;
constexpr bool kNeutral = false;

// Several rows sit on an edge. 9223372036854775808 is one above the 64-bit maximum and counts as a
// range error, not as unreadable text. 12,345 with two decimals is stored as 12,34, while
// 1234567.125 is only shown as .13 and keeps its third decimal in AsString. A date and time at
// midnight shows the date alone, and a time without seconds gains :00. Some literals are split
// because the next letter would otherwise be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Types, FieldTextTest,
    ::testing::Values(
        TextCase{"integer", kGerman, TFieldType::ftInteger, 0, " 42", Ok, "42", nullptr},
        TextCase{"integer_bad", kGerman, TFieldType::ftInteger, 0, "4x", Convert,
                 "'4x' ist kein g\xFCltiger Integerwert f\xFCr Feld 'F'", nullptr},
        TextCase{"smallint_range", kGerman, TFieldType::ftSmallint, 0, "40000", Database,
                 "40000 ist kein g\xFCltiger Wert f\xFCr Feld 'F'. Der erlaubte Bereich ist -32768 bis 32767", nullptr},
        TextCase{"word_negative", kNeutral, TFieldType::ftWord, 0, "-1", Database,
                 "-1 ist kein g\xFCltiger Wert f\xFCr Feld 'F'. Der erlaubte Bereich ist 0 bis 65535", nullptr},
        TextCase{"largeint_max", kGerman, TFieldType::ftLargeint, 0, "9223372036854775807", Ok,
                 "9223372036854775807", nullptr},
        TextCase{"largeint_over", kGerman, TFieldType::ftLargeint, 0, "9223372036854775808", Database,
                 "9223372036854775808 ist kein g\xFCltiger Wert f\xFCr Feld 'F'. Der erlaubte Bereich ist "
                 "-9223372036854775808 bis 9223372036854775807",
                 nullptr},
        TextCase{"autoinc", kGerman, TFieldType::ftAutoInc, 0, "7", Ok, "7", nullptr},
        TextCase{"float_german", kGerman, TFieldType::ftFloat, 0, "1,5", Ok, "1,5", nullptr},
        TextCase{"float_point_refused_in_german", kGerman, TFieldType::ftFloat, 0, "1.5", Convert,
                 "'1.5' ist kein g\xFCltiger Gleitkommawert f\xFCr Feld 'F'", nullptr},
        TextCase{"float_neutral", kNeutral, TFieldType::ftFloat, 0, "-0.25", Ok, "-0.25", nullptr},
        TextCase{"currency_german", kGerman, TFieldType::ftCurrency, 0, "1234,5", Ok, "1234,5", "1.234,50 \x80"},
        TextCase{"currency_neutral_negative", kNeutral, TFieldType::ftCurrency, 0, "-1234567.125", Ok,
                 "-1234567.125", "-$1,234,567.13"},
        TextCase{"bcd_rounds_to_its_decimals", kGerman, TFieldType::ftBCD, 2, "12,345", Ok, "12,34", nullptr},
        TextCase{"bcd_out_of_range", kNeutral, TFieldType::ftBCD, 4, "1e20", Database,
                 "1e20 ist kein g\xFCltiger Wert f\xFCr Feld 'F'. Der erlaubte Bereich ist -922337203685477,5808 bis "
                 "922337203685477,5807",
                 nullptr},
        TextCase{"boolean_german_word", kGerman, TFieldType::ftBoolean, 0, "wahr", Ok, "Wahr", nullptr},
        TextCase{"boolean_canonical_word", kNeutral, TFieldType::ftBoolean, 0, "FALSE", Ok, "Falsch", nullptr},
        TextCase{"boolean_bad", kGerman, TFieldType::ftBoolean, 0, "ja", Convert,
                 "'ja' ist kein g\xFCltiger boolescher Wert f\xFCr Feld 'F'", nullptr},
        TextCase{"date_german", kGerman, TFieldType::ftDate, 0, "24.12.2026", Ok, "24.12.2026", nullptr},
        TextCase{"date_neutral", kNeutral, TFieldType::ftDate, 0, "2026-12-24", Ok, "2026-12-24", nullptr},
        TextCase{"date_impossible", kGerman, TFieldType::ftDate, 0, "31.02.2026", Convert,
                 "'31.02.2026' ist kein g\xFCltiges Datum f\xFCr Feld 'F'", nullptr},
        TextCase{"time", kGerman, TFieldType::ftTime, 0, "13:45", Ok, "13:45:00", nullptr},
        TextCase{"time_bad", kGerman, TFieldType::ftTime, 0, "25:00", Convert,
                 "'25:00' ist keine g\xFCltige Zeit f\xFCr Feld 'F'", nullptr},
        TextCase{"datetime", kGerman, TFieldType::ftDateTime, 0, "24.12.2026 18:30", Ok, "24.12.2026 18:30:00",
                 nullptr},
        TextCase{"datetime_midnight_shows_the_date", kNeutral, TFieldType::ftDateTime, 0, "2026-01-02", Ok,
                 "2026-01-02", nullptr},
        TextCase{"string", kGerman, TFieldType::ftString, 5, "hello", Ok, "hello", nullptr},
        TextCase{"string_too_long", kGerman, TFieldType::ftString, 5, "hello!", Database,
                 "Der Text ist zu lang f\xFCr Feld 'F' (h\xF6" "chstens 5 Zeichen)", nullptr},
        TextCase{"fixed_string_drops_trailing_blanks", kGerman, TFieldType::ftFixedChar, 6, "ab  ", Ok, "ab",
                 nullptr},
        TextCase{"wide_string", kGerman, TFieldType::ftWideString, 10, "Gr\xFC\xDF" "e", Ok, "Gr\xFC\xDF" "e",
                 nullptr},
        TextCase{"guid", kGerman, TFieldType::ftGuid, 38, "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", Ok,
                 "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", nullptr},
        TextCase{"guid_bad", kGerman, TFieldType::ftGuid, 38, "{0A1B2C3D}", Convert,
                 "'{0A1B2C3D}' ist keine g\xFCltige GUID f\xFCr Feld 'F'", nullptr},
        TextCase{"varbytes", kGerman, TFieldType::ftVarBytes, 4, "ab", Ok, "ab", nullptr},
        TextCase{"memo", kGerman, TFieldType::ftMemo, 0, "long text", Ok, "long text", "(MEMO)"},
        TextCase{"graphic", kGerman, TFieldType::ftGraphic, 0, "\x89PNG", Ok, "\x89PNG", "(GRAPHIC)"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.label); });

TEST(FieldValueTest, NullsReadAsEmptyValues) {
  TMemoryDataSet data({{"I", TFieldType::ftInteger},
                       {"S", TFieldType::ftString, 10},
                       {"D", TFieldType::ftDate},
                       {"B", TFieldType::ftBoolean},
                       {"M", TFieldType::ftMemo}});
  // An empty variant stores null, and there is one for each column.
  data.AddRow({TVariant(), TVariant(), TVariant(), TVariant(), TVariant()});
  data.Open();
  for (int i = 0; i < data.Fields().Count(); ++i) {
    TField& f = data.Fields()[i];
    EXPECT_TRUE(f.IsNull()) << f.FieldName();
    EXPECT_TRUE(f.Value().IsNull()) << f.FieldName();
    EXPECT_EQ(f.AsString(), "") << f.FieldName();
  }
  // The typed getters of a null field return zero or false instead of throwing, so only IsNull
  // tells a null from a stored 0.
  EXPECT_EQ(data.FieldByName("I").AsInteger(), 0);
  EXPECT_EQ(data.FieldByName("D").AsDateTime(), 0.0);
  EXPECT_FALSE(data.FieldByName("B").AsBoolean());
  // A null memo shows "(Memo)", while a filled one shows "(MEMO)" as in the table above.
  EXPECT_EQ(data.FieldByName("M").DisplayText(), "(Memo)");
  // An emptied edit text of a non-text field stores null again.
  data.Edit();
  // Stores a value first, so that the empty text visibly turns it into null.
  data.FieldByName("I").SetAsInteger(3);
  data.FieldByName("I").SetText("");
  EXPECT_TRUE(data.FieldByName("I").IsNull());
  data.FieldByName("S").SetText("");
  // For a string field the empty text is a value of its own, so the null that was there is
  // replaced.
  EXPECT_FALSE(data.FieldByName("S").IsNull());
}

TEST(FieldValueTest, TypedAccessAcrossTypes) {
  SettingsGuard guard(GermanFormatSettings());
  TMemoryDataSet data({{"I", TFieldType::ftInteger}, {"S", TFieldType::ftString, 20}, {"F", TFieldType::ftFloat},
                       {"C", TFieldType::ftBCD, 4}, {"T", TFieldType::ftDateTime}, {"W", TFieldType::ftWord}});
  data.Open();
  data.Append();
  TField& i = data.FieldByName("I");
  TField& s = data.FieldByName("S");
  TField& f = data.FieldByName("F");
  TField& c = data.FieldByName("C");
  TField& t = data.FieldByName("T");
  i.SetAsFloat(2.5);  // rounded half away from zero
  EXPECT_EQ(i.AsInteger(), 3);
  // Currency values are integers counting ten-thousandths, so 3 reads as 30000. The same scale
  // turns 12345 into 1.2345 further down.
  EXPECT_EQ(i.AsCurrency(), 30000);
  s.SetAsInteger(-17);
  EXPECT_EQ(s.AsLargeInt(), -17);
  s.SetAsFloat(0.5);
  // The number is stored as text with the German decimal comma, and AsFloat reads it back under
  // the same settings. A change of settings in between would break the round trip.
  EXPECT_EQ(s.AsString(), "0,5");
  EXPECT_EQ(s.AsFloat(), 0.5);
  f.SetAsCurrency(12345);
  EXPECT_DOUBLE_EQ(f.AsFloat(), 1.2345);
  c.SetAsFloat(0.1);
  EXPECT_EQ(c.AsCurrency(), 1000);
  // The variant keeps the currency type with its scaled integer, so 0.1 compares equal to
  // Currency(1000) without rounding trouble.
  EXPECT_EQ(c.Value(), TVariant::Currency(1000));
  // The whole part counts days and the fraction is the part of the day, so .75 is 18 hours.
  t.SetAsDateTime(46000.75);  // 9 December 2025, 18:00
  EXPECT_EQ(t.AsString(), "09.12.2025 18:00:00");
  EXPECT_DOUBLE_EQ(t.AsDateTime(), 46000.75);
  EXPECT_THROW(t.SetAsDateTime(-700000.0), EConvertError);  // before year 1
  // NaN has no usable value and is refused as a conversion error. The 1e300 below is a number, but
  // far outside the range of a Word, so it is a database error.
  EXPECT_THROW(f.SetAsFloat(std::nan("")), EConvertError);
  EXPECT_THROW(data.FieldByName("W").SetAsFloat(1e300), EDatabaseError);
  try {
    // An integer field has no Boolean reading, not even for 0 and 1, and the message names the
    // type that was asked for.
    i.AsBoolean();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Feld 'I' kann nicht als Typ Boolean gelesen oder geschrieben werden");
  }
  i.SetValue(TVariant(static_cast<std::int64_t>(9)));
  EXPECT_EQ(i.AsInteger(), 9);
  // Assigning a null variant clears the field.
  i.SetValue(TVariant());
  EXPECT_TRUE(i.IsNull());
}

TEST(FieldValueTest, MinAndMaxValuesBoundTheField) {
  TMemoryDataSet data({{"I", TFieldType::ftInteger}, {"F", TFieldType::ftFloat}});
  data.Open();
  // The limits are set after Open because the default fields do not exist before it. The casts
  // rely on the column types declared above.
  static_cast<TIntegerField&>(data.FieldByName("I")).SetMinValue(1);
  static_cast<TIntegerField&>(data.FieldByName("I")).SetMaxValue(12);
  static_cast<TFloatField&>(data.FieldByName("F")).SetMaxValue(2.5);
  data.Append();
  // The limit itself is allowed. 13 is refused, and the field must then still hold 12.
  data.FieldByName("I").SetAsInteger(12);
  try {
    data.FieldByName("I").SetAsInteger(13);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "13 ist kein g\xFCltiger Wert f\xFCr Feld 'I'. Der erlaubte Bereich ist 1 bis 12");
  }
  EXPECT_EQ(data.FieldByName("I").AsInteger(), 12);
  // Only an upper limit is set for F, and 2.75 exceeds 2.5.
  EXPECT_THROW(data.FieldByName("F").SetAsFloat(2.75), EDatabaseError);
}

TEST(FieldValueTest, OldCurrentAndNewValues) {
  TMemoryDataSet data({{"N", TFieldType::ftInteger}});
  data.AddRow({5});
  data.Open();
  TField& n = data.FieldByName("N");
  EXPECT_TRUE(n.OldValue().IsNull());  // not editing
  data.Edit();
  n.SetAsInteger(6);
  // OldValue is the value from before the edit. Value and NewValue both read the changed buffer,
  // and CurValue reads the stored row, which holds 5 until something is posted.
  EXPECT_EQ(n.OldValue(), TVariant(5));
  EXPECT_EQ(n.CurValue(), TVariant(5));
  EXPECT_EQ(n.Value(), TVariant(6));
  EXPECT_EQ(n.NewValue(), TVariant(6));
  data.Rows()[0].Data[1] = 8;  // another writer changed the stored row
  // CurValue follows the stored row at once. N is the only column, yet its value sits at index 1
  // of Data.
  EXPECT_EQ(n.CurValue(), TVariant(8));
  data.Post();
  data.Append();
  // An appended record has no earlier version, so its old value is null.
  EXPECT_TRUE(n.OldValue().IsNull());
  data.Cancel();
}

TEST(FieldValueTest, ValidateChangeAndTextEvents) {
  TMemoryDataSet data({{"N", TFieldType::ftInteger}, {"S", TFieldType::ftString, 10}});
  data.AddRow({1, "a"});
  data.Open();
  TField& n = data.FieldByName("N");
  std::vector<std::string> log;
  // While this handler runs, the field already reads as the new value, and OldValue still gives
  // the one from before the edit. Throwing refuses the change: the field goes back to 4 and
  // OnChange does not fire.
  n.OnValidate = [&](TField& f) {
    log.push_back("validate " + f.AsString() + " was " + std::to_string(data.FieldByName("N").OldValue().Integer()));
    if (f.AsInteger() < 0) throw EDatabaseError("negative");
  };
  n.OnChange = [&](TField& f) { log.push_back("change " + f.AsString()); };
  data.Edit();
  n.SetAsInteger(4);
  EXPECT_THROW(n.SetAsInteger(-1), EDatabaseError);
  EXPECT_EQ(n.AsInteger(), 4);
  // The last entry says "was 1" and not "was 4", because OldValue belongs to the whole edit and
  // not to the previous assignment. There is no "change -1", since validation comes first.
  EXPECT_EQ(log, (std::vector<std::string>{"validate 4 was 1", "change 4", "validate -1 was 1"}));
  data.Post();

  TField& s = data.FieldByName("S");
  // DisplayText calls this with display true and Text with false. The handler has to read
  // AsString, which bypasses it, because DisplayText or Text would call it again.
  s.OnGetText = [](TField& f, std::string& text, bool display) { text = (display ? "<" : "[") + f.AsString() + (display ? ">" : "]"); };
  // Stores through SetAsString for the same reason, since SetText would come back here.
  s.OnSetText = [](TField& f, std::string_view text) { f.SetAsString(std::string(text) + "!"); };
  EXPECT_EQ(s.DisplayText(), "<a>");
  EXPECT_EQ(s.Text(), "[a]");
  data.Edit();
  s.SetText("b");
  EXPECT_EQ(s.AsString(), "b!");
  data.Cancel();
  // Cancel brings back the stored value, and AsString shows it without the brackets.
  EXPECT_EQ(s.AsString(), "a");
}

TEST(FieldValueTest, DisplayAndEditFormats) {
  SettingsGuard guard(GermanFormatSettings());
  TMemoryDataSet data({{"F", TFieldType::ftFloat}, {"I", TFieldType::ftInteger}, {"D", TFieldType::ftDate}});
  data.AddRow({-1234.5, 7, TVariant::DateTime(46000.0)});
  data.Open();
  TField& f = data.FieldByName("F");
  // In the pattern the comma always means grouping and the point means decimals, while the output
  // uses the German separators. The part after the semicolon formats negative numbers, so -1234.5
  // becomes (1.234,50) with no minus sign.
  f.SetDisplayFormat("#,##0.00;(#,##0.00)");
  f.SetEditFormat("0.0");
  EXPECT_EQ(f.DisplayText(), "(1.234,50)");
  // The edit format has no grouping and no part for negatives, so the minus sign returns and the
  // text can be typed back in.
  EXPECT_EQ(f.Text(), "-1234,5");
  // Text in single quotes is copied as it stands, and the three zeros pad 7 to 007.
  data.FieldByName("I").SetDisplayFormat("000 'Std.'");
  EXPECT_EQ(data.FieldByName("I").DisplayText(), "007 Std.");
  data.FieldByName("D").SetDisplayFormat("dddd, d. mmmm yyyy");
  EXPECT_EQ(data.FieldByName("D").DisplayText(), "Dienstag, 9. Dezember 2025");
  // The display format does not affect the edit text, which stays a short date.
  EXPECT_EQ(data.FieldByName("D").Text(), "09.12.2025");
  // Without a label of its own, a field shows its name.
  EXPECT_EQ(f.DisplayLabel(), "F");
  f.SetDisplayLabel("Betrag");
  EXPECT_EQ(f.DisplayLabel(), "Betrag");
  EXPECT_EQ(data.FieldByName("I").DisplayWidth(), 10);
}

TEST(FieldValueTest, BlobsAreReadAndWrittenThroughStreams) {
  TMemoryDataSet data({{"Id", TFieldType::ftInteger}, {"Pic", TFieldType::ftBlob}});
  data.AddRow({1, "abc"});
  data.Open();
  auto& pic = static_cast<TBlobField&>(data.FieldByName("Pic"));
  // Reading needs no edit state, whereas a write stream is refused until Edit has been called.
  EXPECT_EQ(data.CreateBlobStream(pic, TBlobStreamMode::bmRead)->ReadAll(), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_THROW(data.CreateBlobStream(pic, TBlobStreamMode::bmWrite), EDatabaseError);
  data.Edit();
  {
    auto stream = data.CreateBlobStream(pic, TBlobStreamMode::bmReadWrite);
    // The stream opens with the present content, so without this seek "de" would overwrite the
    // start instead of following "abc".
    stream->Seek(0, TSeekOrigin::soEnd);
    stream->Write("de", 2);
  }
  // Writing through the stream counts as a change to the record, just like a setter.
  EXPECT_TRUE(data.Modified());
  EXPECT_EQ(pic.AsString(), "abcde");
  data.Cancel();
  // The stream changed only the edited record, so Cancel drops its bytes too.
  EXPECT_EQ(pic.AsString(), "abc");
  data.Edit();
  TBytesStream source(std::vector<std::uint8_t>{'x', 'y'});
  // Replaces the whole content, so nothing of "abc" is left after Post.
  pic.LoadFromStream(source);
  data.Post();
  TBytesStream copy;
  pic.SaveToStream(copy);
  EXPECT_EQ(copy.Bytes(), (std::vector<std::uint8_t>{'x', 'y'}));
  data.Edit();
  // Clear makes the BLOB null, which IsNull still reports after Post, and its text reads as empty.
  pic.Clear();
  data.Post();
  EXPECT_TRUE(pic.IsNull());
  EXPECT_EQ(pic.AsString(), "");
  // A field that is not a BLOB has no stream, even for reading.
  EXPECT_THROW(data.CreateBlobStream(data.FieldByName("Id"), TBlobStreamMode::bmRead), EDatabaseError);
}

TEST(FieldValueTest, CalculatedAndLookupFieldsAreComputedPerFetch) {
  // Declared before staff, and therefore destroyed after it, because the lookup field keeps a
  // pointer to this dataset. It is opened before staff, whose first fetch already looks up a
  // title.
  TMemoryDataSet depts({{"DeptNo", TFieldType::ftInteger}, {"Title", TFieldType::ftString, 20}});
  depts.AddRow({1, "Einkauf"});
  depts.AddRow({2, "Verkauf"});
  depts.Open();

  TMemoryDataSet staff({{"Name", TFieldType::ftString, 20}, {"Dept", TFieldType::ftInteger}, {"Hours", TFieldType::ftFloat}});
  staff.AddRow({"Anna", 1, 8.0});
  staff.AddRow({"Ben", 2, 6.5});
  staff.AddRow({"Cem", TVariant(), 4.0});
  // Once a dataset has fields of its own, Open makes no default ones. The data columns must
  // therefore be added by hand beside the calculated and lookup fields.
  for (const TMemoryColumn& c : std::vector<TMemoryColumn>{{"Name", TFieldType::ftString, 20},
                                                          {"Dept", TFieldType::ftInteger},
                                                          {"Hours", TFieldType::ftFloat}}) {
    staff.AddField(CreateField(c.Type, c.Name, c.Size));
  }
  auto minutes = std::make_unique<TIntegerField>("Minutes");
  // Set before Open, because a plain data field without a matching column would be refused there.
  minutes->SetFieldKind(TFieldKind::fkCalculated);
  staff.AddField(std::move(minutes));
  auto title = std::make_unique<TStringField>("DeptTitle", 20);
  title->SetFieldKind(TFieldKind::fkLookup);
  title->SetLookupDataSet(&depts);
  // The Dept value of the staff record is searched in DeptNo, and the Title found there becomes
  // the value. For Anna, Dept 1 gives "Einkauf".
  title->SetKeyFields("Dept");
  title->SetLookupKeyFields("DeptNo");
  title->SetLookupResultField("Title");
  staff.AddField(std::move(title));
  int calc_calls = 0;
  staff.OnCalcFields = [&](TDataSet& d) {
    ++calc_calls;
    // Hours times 60, so 8.0 gives 480 and 6.5 gives 390.
    d.FieldByName("Minutes").SetAsInteger(static_cast<int>(d.FieldByName("Hours").AsFloat() * 60));
  };
  staff.Open();
  EXPECT_EQ(calc_calls, 1);  // one buffer, one fetch
  EXPECT_EQ(staff.FieldByName("Minutes").AsInteger(), 480);
  EXPECT_EQ(staff.FieldByName("DeptTitle").AsString(), "Einkauf");
  staff.Next();
  // The step to Ben fetches one record and adds exactly one call.
  EXPECT_EQ(calc_calls, 2);
  EXPECT_EQ(staff.FieldByName("Minutes").AsInteger(), 390);
  EXPECT_EQ(staff.FieldByName("DeptTitle").AsString(), "Verkauf");
  staff.Next();
  EXPECT_TRUE(staff.FieldByName("DeptTitle").IsNull());  // no key, no lookup
  // A changed lookup source shows after the next fetch.
  depts.Last();
  // The last department is number 2, which is Ben's. Staff stands on Cem meanwhile, so moving back
  // to Ben fetches him again and finds the new title.
  depts.Edit();
  depts.FieldByName("Title").SetAsString("Vertrieb");
  depts.Post();
  staff.Prior();
  EXPECT_EQ(staff.FieldByName("DeptTitle").AsString(), "Vertrieb");
  // Changing a data field while editing recomputes at once.
  staff.Edit();
  staff.FieldByName("Hours").SetAsFloat(1.5);
  // 1.5 hours give 90 at once, without a Post or another fetch.
  EXPECT_EQ(staff.FieldByName("Minutes").AsInteger(), 90);
  staff.FieldByName("Dept").SetAsInteger(1);
  EXPECT_EQ(staff.FieldByName("DeptTitle").AsString(), "Einkauf");
  staff.Cancel();
  // Cancel restores the 6.5 hours, and the calculated value must follow them back to 390.
  EXPECT_EQ(staff.FieldByName("Minutes").AsInteger(), 390);
  // A data field cannot be written while calculating.
  staff.OnCalcFields = [](TDataSet& d) { d.FieldByName("Hours").SetAsFloat(0); };
  // Refresh fetches the record again and so runs the handler, and the refused write comes out of
  // Refresh as an exception.
  EXPECT_THROW(staff.Refresh(), EDatabaseError);
}

TEST(FieldValueTest, IncompleteLookupIsRefusedAtOpen) {
  TMemoryDataSet data({{"K", TFieldType::ftInteger}});
  data.AddField(std::make_unique<TIntegerField>("K"));
  auto lookup = std::make_unique<TStringField>("L", 10);
  // Only the kind is set. Lookup dataset, keys and result field are missing, which AddField
  // accepts and Open refuses.
  lookup->SetFieldKind(TFieldKind::fkLookup);
  data.AddField(std::move(lookup));
  try {
    data.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Lookup-Information f\xFCr Feld 'L' ist unvollst\xE4ndig");
  }
  // The refusal must leave the dataset closed and not half open.
  EXPECT_FALSE(data.Active());
}

}  // namespace
}  // namespace vedrix::testing
