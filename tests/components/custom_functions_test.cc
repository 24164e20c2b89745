/*
 * Exercises custom functions from declaration to stored answer. Declarations sit in the engine
 * instance as a result type, a name and a parameter list; the engine turns them into its own
 * definitions when it starts, so they have to be complete by then and cannot change until it
 * stops. A call then hands the arguments to one handler shared by all functions, and the handler's
 * variant is converted to the bytes of the declared type, or to NULL. The tests take these stages
 * in turn: the declarations, the conversion of an answer by itself, and whole calls from an UPDATE
 * and from filters.
 */
#include "engine/components/custom_functions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/lib/fixed_codec.h"
#include "engine_table_util.h"
#include "platform/bcd.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

using testing_components::ComponentTest;
using testing_components::ErrorText;
using testing_components::EngineTableTest;

// ---- declarations -------------------------------------------------------------------

TEST_F(ComponentTest, FunctionDeclarationsShareByNameAndRefuseChangesWhileTheEngineRuns) {
  TVEDRIXFunctions& functions = Instance().Functions();
  TVEDRIXFunction& first = functions.CreateFunction(TFieldType::ftInteger, "Twice");
  first.Params().CreateFunctionParam(TFieldType::ftInteger);
  // Equal names are one declaration: the type given with the second name
  // goes to the first function, and both read it.
  TVEDRIXFunction& second = functions.CreateFunction(TFieldType::ftString, "TWICE");
  // The second call asked for ftString, so the first function now reads ftString although it was
  // created with ftInteger.
  EXPECT_EQ(first.ResultType(), TFieldType::ftString);
  EXPECT_EQ(second.ResultType(), TFieldType::ftString);
  second.SetResultType(TFieldType::ftFloat);
  EXPECT_EQ(first.ResultType(), TFieldType::ftFloat);
  EXPECT_EQ(functions.FindFunction("twice"), &first);
  EXPECT_EQ(ErrorText([&] { functions.FunctionByName("Half"); }), "Function 'Half' not found");
  EXPECT_EQ(second.DisplayName(), "TWICE");

  // Assign makes an independent copy: the edits to its parameter and name below leave the
  // declarations of the instance as they were, which the later checks on the loaded definition
  // rely on.
  TVEDRIXFunctions copy;
  copy.Assign(functions);
  EXPECT_TRUE(copy.IsEqual(functions));
  EXPECT_TRUE(copy.Items(0).Params().IsEqual(first.Params()));
  copy.Items(0).Params().Items(0).SetDataType(TFieldType::ftString);
  EXPECT_TRUE(copy.IsEqual(functions));  // argument lists are not compared
  EXPECT_FALSE(copy.Items(0).Params().IsEqual(first.Params()));
  // A name does count in the comparison, unlike the parameter type changed just before.
  copy.Items(0).SetName("Other");
  EXPECT_FALSE(copy.IsEqual(functions));

  // From here on each change must raise the same error, because the running engine works from the
  // definitions it loaded at the start. The refusal covers the collection, a single function, its
  // parameter list and a single parameter.
  Instance().SetActive(true);
  const std::string active = "Cannot perform this operation when the engine is active";
  EXPECT_EQ(ErrorText([&] { functions.CreateFunction(TFieldType::ftInteger, "X"); }), active);
  EXPECT_EQ(ErrorText([&] { first.SetName("Thrice"); }), active);
  EXPECT_EQ(ErrorText([&] { first.SetResultType(TFieldType::ftBoolean); }), active);
  EXPECT_EQ(ErrorText([&] { first.Params().CreateFunctionParam(TFieldType::ftDate); }), active);
  EXPECT_EQ(ErrorText([&] { first.Params().Items(0).SetDataType(TFieldType::ftDate); }), active);
  EXPECT_EQ(ErrorText([&] { Instance().SetFunctions(copy); }), active);
  // Equal values are no change.
  first.SetName("Twice");
  // ftFloat is the type set through the second reference above, so this is the current value;
  // ftBoolean raised a few lines earlier.
  first.SetResultType(TFieldType::ftFloat);
  first.Params().Items(0).SetDataType(TFieldType::ftInteger);
  // The engine read the declarations when it started.
  const TFunctionDefinition* loaded = Core().GetFunctionDefinitionByName("twice");
  // An ASSERT, because the next lines dereference the pointer.
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->ResultDataType, dtFLOAT);
  EXPECT_EQ(loaded->ParamCount, 1);
  EXPECT_EQ(loaded->ParamDataTypes[0], dtINTEGER);

  // The instance is stopped before the reset, which empties the collection in place: the reference
  // taken at the top of the test still reads it.
  Instance().SetActive(false);
  Instance().ResetDefaults();
  EXPECT_EQ(functions.Count(), 0);
}

TEST_F(ComponentTest, FunctionsToEngineTypesNamesAndRefusals) {
  TVEDRIXFunctions functions;
  // The name is 130 bytes long, two more than a definition keeps, so the cut is exercised.
  TVEDRIXFunction& f = functions.CreateFunction(TFieldType::ftCurrency, std::string(130, '\xE9'));
  for (TFieldType t : {TFieldType::ftMemo, TFieldType::ftGraphic, TFieldType::ftBlob, TFieldType::ftAutoInc,
                       TFieldType::ftFixedChar, TFieldType::ftDateTime})
    f.Params().CreateFunctionParam(t);
  std::vector<TFunctionDefinition> defs = FunctionsToEngine(functions);
  ASSERT_EQ(defs.size(), 1u);
  // 128 Windows-1252 bytes of the name.
  EXPECT_EQ(defs[0].Name, std::string(128, '\xE9'));
  EXPECT_EQ(defs[0].ResultDataType, dtFLOAT);
  EXPECT_EQ(defs[0].ResultSubType, stMONEY);
  ASSERT_EQ(defs[0].ParamCount, 6);
  // Pairs of engine type and subtype in the order the parameters were created, from ftMemo to
  // ftDateTime. Memo, graphic and blob share type 3 and differ in the subtype alone, so a lost
  // subtype would make them indistinguishable.
  const std::pair<int, int> expected[] = {{3, 22}, {3, 26}, {3, 0}, {6, 29}, {1, 31}, {11, 0}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(defs[0].ParamDataTypes[i], expected[i].first) << i;
    EXPECT_EQ(defs[0].ParamSubTypes[i], expected[i].second) << i;
  }

  // Each refusal gets a collection of its own, so that a single fault can cause the error and the
  // message must name that function.
  TVEDRIXFunctions no_result;
  no_result.CreateFunction(TFieldType::ftUnknown, "Nothing");
  EXPECT_EQ(ErrorText([&] { FunctionsToEngine(no_result); }), "No function result type for function 'Nothing'");
  TVEDRIXFunctions no_param;
  no_param.CreateFunction(TFieldType::ftInteger, "Vague").Params().CreateFunctionParam(TFieldType::ftUnknown);
  EXPECT_EQ(ErrorText([&] { FunctionsToEngine(no_param); }),
            "Function parameter data type missing for function 'Vague'");
  TVEDRIXFunctions wide;
  TVEDRIXFunction& many = wide.CreateFunction(TFieldType::ftInteger, "Many");
  // One parameter more than the limit of 64.
  for (int i = 0; i < 65; ++i) many.Params().CreateFunctionParam(TFieldType::ftInteger);
  EXPECT_EQ(ErrorText([&] { FunctionsToEngine(wide); }), "Function 'Many' declares more than 64 parameters");
}

TEST_F(ComponentTest, ADeclarationWithoutTypeKeepsTheEngineFromStarting) {
  // The bad declaration is accepted here and found when the engine starts; the failed start must
  // leave the instance inactive.
  Instance().Functions().CreateFunction(TFieldType::ftUnknown, "Broken");
  EXPECT_EQ(ErrorText([&] { Instance().SetActive(true); }), "No function result type for function 'Broken'");
  EXPECT_FALSE(Instance().Active());
}

// ---- results -----------------------------------------------------------------------------

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> v;
  // The list holds ints so that characters and values such as 0xD0 can be mixed without narrowing
  // errors; the cast then makes each one a single byte.
  for (int b : values) v.push_back(static_cast<std::uint8_t>(b));
  return v;
}

// Strings and memos are expected with a closing zero byte. The binary BLOB case uses Bytes
// instead, because its answer carries no terminator.
std::vector<std::uint8_t> Text(const std::string& text) {
  std::vector<std::uint8_t> v(text.begin(), text.end());
  v.push_back(0);
  return v;
}

// Copies the bytes of the double as they lie in memory, so the expectation follows the byte order
// of the machine.
std::vector<std::uint8_t> Double(double d) {
  std::vector<std::uint8_t> v(8);
  std::memcpy(v.data(), &d, 8);
  return v;
}

TEST(CustomFunctionResult, ConvertsTheAnswerToTheDeclaredType) {
  struct Case {
    const char* what;
    TVariant answer;
    TEngineDataType type;
    TEngineSubType sub_type;
    // No value stands for NULL, which is the outcome both for a null answer and for one that
    // cannot be converted.
    std::optional<std::vector<std::uint8_t>> expected;
  };
  const std::string digits600(600, '7');
  // The last character differs from the rest, so an answer cut or shifted at the end does not
  // compare equal.
  const std::string long_text = std::string(599, 'x') + "y";
  TTimeStamp noon;
  // Day 738000 is 0x0B42D0, which gives the expected bytes D0 42 0B 00. The time, 43200000
  // milliseconds or twelve hours, must vanish in the conversion to a date.
  noon.Date = 738000;
  noon.Time = 43200000;
  // Integers are expected with the low byte first: 2 to the power 40 sets the lowest bit of the
  // sixth byte. The float 7.9 becomes 7, so the fraction is cut and not rounded.
  const Case cases[] = {
      {"null", TVariant(), dtINTEGER, stNONE, std::nullopt},
      {"integer", TVariant(42), dtINTEGER, stNONE, Bytes({42, 0, 0, 0})},
      {"text to integer", TVariant("42"), dtINTEGER, stNONE, Bytes({42, 0, 0, 0})},
      {"bad text to integer", TVariant("4x2"), dtINTEGER, stNONE, std::nullopt},
      // Longer than the 512-byte conversion buffer: NULL, never an overrun.
      {"600 digits to integer", TVariant(digits600), dtINTEGER, stNONE, std::nullopt},
      {"600 characters to a string", TVariant(long_text), dtSTRING, stNONE, Text(long_text)},
      {"integer to a string", TVariant(-5), dtSTRING, stNONE, Text("-5")},
      {"integer to float", TVariant(3), dtFLOAT, stNONE, Double(3.0)},
      {"float to smallint", TVariant(7.9), dtSMALLINT, stNONE, Bytes({7, 0})},
      {"large integer", TVariant(std::int64_t{1} << 40), dtLARGEINT, stNONE, Bytes({0, 0, 0, 0, 0, 1, 0, 0})},
      {"boolean", TVariant(true), dtBOOLEAN, stNONE, Bytes({1, 0})},
      {"memo", TVariant("abc"), dtBLOB, stMEMO, Text("abc")},
      {"binary BLOB", TVariant("abc"), dtBLOB, stNONE, Bytes({'a', 'b', 'c'})},
      {"number as BLOB", TVariant(5), dtBLOB, stMEMO, std::nullopt},
      {"date-time to date", TVariant::DateTime(TimeStampToDateTime(noon)), dtDATE, stNONE,
       Bytes({0xD0, 0x42, 0x0B, 0})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CustomFunctionResult(c.answer, c.type, c.sub_type), c.expected) << c.what;
  }
  const auto bcd = CustomFunctionResult(TVariant::Currency(123456), dtBCD, stNONE);
  ASSERT_TRUE(bcd.has_value());
  // The size is asserted before the conversion back, since BCDToCurrValue receives a bare pointer
  // and cannot check the length itself.
  ASSERT_EQ(bcd->size(), 34u);
  EXPECT_EQ(BCDToCurrValue(bcd->data()), 123456);
}

// ---- calls from SQL and filters -------------------------------------------------------------

class CustomFunctionCallTest : public EngineTableTest {
 protected:
  // Functions cannot be created while the engine is active, so they are declared in this hook and
  // not in the test bodies.
  void BeforeOpen() override {
    TVEDRIXFunctions& functions = Instance().Functions();
    TVEDRIXFunction& tag = functions.CreateFunction(TFieldType::ftString, "Tag");
    tag.Params().CreateFunctionParam(TFieldType::ftInteger);
    tag.Params().CreateFunctionParam(TFieldType::ftString);
    tag.Params().CreateFunctionParam(TFieldType::ftMemo);
    functions.CreateFunction(TFieldType::ftInteger, "Twice").Params().CreateFunctionParam(TFieldType::ftInteger);
    functions.CreateFunction(TFieldType::ftString, "Long").Params().CreateFunctionParam(TFieldType::ftInteger);
  }
  // The three records cover the null cases: record 2 has no name, record 3 has no notes, and
  // tagged starts out NULL in all of them. The byte C4 checks that text beyond ASCII survives the
  // trip.
  void Fill() {
    db_->Execute("CREATE TABLE t (id INTEGER, name VARCHAR(20), notes MEMO, tagged VARCHAR(200), "
                 "PRIMARY KEY (id))");
    db_->Execute("INSERT INTO t (id, name, notes) VALUES (1, 'Anna', 'first')");
    db_->Execute("INSERT INTO t (id, name, notes) VALUES (2, NULL, 'second')");
    db_->Execute("INSERT INTO t (id, name) VALUES (3, '\xC4rger')");
  }
};

TEST_F(CustomFunctionCallTest, SqlHandsTheArgumentsOverAndStoresTheAnswer) {
  Fill();
  std::vector<std::string> seen;
  Instance().SetOnCustomFunction([&](TVEDRIXEngineInstance& sender, const std::string& name,
                                     TVEDRIXParams& params, TVariant& result) {
    EXPECT_EQ(&sender, &Instance());
    // The result comes in as NULL, not as the answer left by the previous record.
    EXPECT_TRUE(result.IsNull());
    std::string line = name + ":";
    for (int i = 0; i < params.Count(); ++i) {
      const TVEDRIXParam& p = params[i];
      line += " " + p.Name() + "=" + std::to_string(static_cast<int>(p.DataType())) + "/" +
              (p.IsNull() ? std::string("null") : p.AsString());
    }
    seen.push_back(line);
    // A null argument reads as empty text, so record 2 gives "#2#second".
    result = TVariant(params[1].AsString() + "#" + std::to_string(params[0].AsInteger()) + "#" +
                      params[2].AsString());
  });
  EXPECT_EQ(db_->Execute("UPDATE t SET tagged = Tag(id, name, notes)"), 3);
  const std::string i = std::to_string(static_cast<int>(TFieldType::ftInteger));
  const std::string s = std::to_string(static_cast<int>(TFieldType::ftString));
  const std::string m = std::to_string(static_cast<int>(TFieldType::ftMemo));
  ASSERT_EQ(seen.size(), 3u);
  // The function name arrives in upper case although it was declared and called as Tag. Parameter
  // names are built from table, column and position, counted from 1: t_id_1, t_name_2, t_notes_3.
  EXPECT_EQ(seen[0], "TAG: t_id_1=" + i + "/1 t_name_2=" + s + "/Anna t_notes_3=" + m + "/first");
  EXPECT_EQ(seen[1], "TAG: t_id_1=" + i + "/2 t_name_2=" + s + "/null t_notes_3=" + m + "/second");
  EXPECT_EQ(seen[2], "TAG: t_id_1=" + i + "/3 t_name_2=" + s + "/\xC4rger t_notes_3=" + m + "/null");
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|Anna|BLOB|Anna#1#first", "2|NULL|BLOB|#2#second",
                                                 "3|\xC4rger|NULL|\xC4rger#3#"}));
}

TEST_F(CustomFunctionCallTest, FiltersCallTheHandlerPerRecordAndRaisingMeansNull) {
  Fill();
  int calls = 0;
  Instance().SetOnCustomFunction([&](TVEDRIXEngineInstance&, const std::string& name, TVEDRIXParams& params,
                                     TVariant& result) {
    ++calls;
    // One handler answers for all functions and tells them apart by the upper-case name.
    if (name == "LONG") {
      result = TVariant(std::string(600, 'z'));
      return;
    }
    // The exception must not reach the code that runs the filter; it turns into a NULL answer for
    // this record.
    if (params[0].AsInteger() == 2) throw EDatabaseError("no answer for 2");
    result = TVariant(params[0].AsInteger() * 2);
  });
  // Record 2 raises: NULL, which the comparison does not keep.
  EXPECT_EQ(FilteredRows("t", "Twice(id) > 1"),
            (std::vector<std::string>{"1|Anna|BLOB|NULL", "3|\xC4rger|NULL|NULL"}));
  // A lower bound: each of the three records needs a call, but the test does not fix how often the
  // filter evaluates a record.
  EXPECT_GE(calls, 3);
  EXPECT_EQ(FilteredRows("t", "Twice(id) = 6"), (std::vector<std::string>{"3|\xC4rger|NULL|NULL"}));
  // A string answer longer than 512 bytes arrives whole.
  EXPECT_EQ(FilteredRows("t", "LENGTH(Long(id)) = 600").size(), 3u);

  // Without a handler every call is NULL.
  Instance().SetOnCustomFunction(nullptr);
  // Cleared so that the final zero shows that the removed handler was not called again.
  calls = 0;
  EXPECT_TRUE(FilteredRows("t", "Twice(id) > 1").empty());
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vedrix
