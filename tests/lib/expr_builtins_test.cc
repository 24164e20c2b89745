// Built-in functions end to end: text -> parse -> type check -> evaluate
// against an in-memory record read through a field callback. Tables of
// function cases (text -> rendered value or NULL) cover the edge rules of
// every family; further tests cover what a table cannot show: result sizes,
// lazy evaluation of conditional branches, the fixed clock, GUID text, RAND
// ranges, the full-text and table interfaces, errors, and that evaluation
// allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "engine/lib/bcd.h"
#include "engine/lib/date_utils.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/expr_builder.h"
#include "engine/lib/expr_builtins.h"
#include "engine/lib/expr_evaluator.h"
#include "engine/lib/float_text.h"
#include "engine/lib/text_formats.h"
#include "expr_tree_helper.h"

// ---- Allocation counting ------------------------------------------------------
// Every allocation of the process passes here; the counter runs only while a
// test arms it.

namespace {
// Stays off outside the measured loop, so allocations made while parsing, setting up records or
// reporting do not count. It is atomic because the replaced operators serve the whole process,
// whichever thread calls them.
std::atomic<bool> g_count_allocations{false};
std::atomic<long> g_allocations{0};
}  // namespace

// The replacements pair malloc with free themselves; the compiler cannot see
// that pairing through the inlined operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  // Counting happens before malloc runs, so a request that then fails is counted too. With the
  // flag off the counter is not touched.
  if (g_count_allocations.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  // malloc may answer a request for zero bytes with null, which would look like exhausted memory
  // here. Asking for one byte instead keeps the promise that operator new returns a usable pointer
  // or throws.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Forwarding to the scalar form counts an array allocation exactly once.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// free finds the block by its address alone, so the size passed by sized deletion can be ignored.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vedrix {
namespace {

using testing::CatchEngineError;
using testing::ColumnTable;
using testing::ColumnType;

// ---- The in-memory record and its field callback ------------------------------

// Stands in for a cursor: answers the full-text and auto-increment questions
// and records what it was asked.
class FakeCursor : public TExpContextObject, public TExpTableFunctionSource {
 public:
  // A plain, case-sensitive substring test stands in for a full-text search, so a test can predict
  // the answer from the text itself. Empty words are found in every value.
  bool ExpTextSearch(std::uint16_t field_number, const std::string& field_name, std::string_view words,
                     std::string_view value) override {
    ++calls;
    last_field_number = field_number;
    last_field_name = field_name;
    // Words and value arrive as views into buffers this class does not own, so they are copied to
    // stay readable after the evaluation ends.
    last_words = std::string(words);
    last_value = std::string(value);
    return value.find(words) != std::string_view::npos;
  }
  std::uint16_t ExpTextOccurs(std::uint16_t field_number, const std::string& field_name,
                              std::string_view words, std::string_view value) override {
    // Called for its records, not its answer: an occurrence count thereby adds one to calls and
    // fills the last_ members just as a search does.
    ExpTextSearch(field_number, field_name, words, value);
    std::uint16_t n = 0;
    // The search resumes one character after the last hit, so overlapping matches count as well:
    // "aa" in "aaaa" gives 3 here, whereas the OCCURS function gives 2. For "red" in "red fox and
    // red hen" the hits are at 0 and 12, so n ends at 2.
    for (auto at = value.find(words); at != std::string_view::npos; at = value.find(words, at + 1)) ++n;
    return n;
  }
  // An arbitrary non-zero answer, so a test can tell it from the 0 that comes back when no data
  // source is attached.
  std::int32_t ExpLastAutoIncID() override { return 4711; }

  int calls = 0;
  std::uint16_t last_field_number = 0;
  std::string last_field_name, last_words, last_value;
};

// One column's type and current value. As an empty vector means NULL, an empty string cannot be
// stored as a value of its own.
struct Column {
  ColumnType type;
  std::vector<std::uint8_t> value;  // stored form; empty = NULL
  // Borrowed, not owned: the cursor has to outlive every evaluation that reads this column.
  TExpContextObject* data_source = nullptr;
};

class Record {
 public:
  // Replaces the whole column, including its data source, which goes back to null. A test that
  // needs a cursor must therefore call SetDataSource after the value is set.
  void Set(const std::string& name, ColumnType type, std::vector<std::uint8_t> value) {
    columns_[name] = Column{type, std::move(value), nullptr};
  }
  void SetNull(const std::string& name, ColumnType type) { Set(name, type, {}); }
  void SetInt(const std::string& name, TEngineDataType type, std::int64_t v) {
    // Eight bytes for LARGEINT, two for SMALLINT, WORD and BOOLEAN, and four for the rest, which
    // is also how the fixture stores DATE and TIME.
    int width = type == dtLARGEINT ? 8 : (type == dtSMALLINT || type == dtWORD || type == dtBOOLEAN) ? 2 : 4;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width));
    // Bytes are written lowest first. Shifting the unsigned form keeps negative values well
    // defined: -5 as a SMALLINT becomes FB FF. Higher bytes that do not fit the width are dropped.
    for (int i = 0; i < width; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
    Set(name, {type, stNONE, width}, bytes);
  }
  void SetFloat(const std::string& name, double v) {
    std::vector<std::uint8_t> bytes(8);
    std::memcpy(bytes.data(), &v, 8);
    Set(name, {dtFLOAT, stNONE, 8}, bytes);
  }
  void SetTimeStamp(const std::string& name, double v) {
    SetFloat(name, v);
    // A timestamp has the same eight-byte double layout as a float, so changing the type tag after
    // SetFloat is enough.
    columns_[name].type.type = dtTIMESTAMP;
  }
  // The amount is given in ten-thousandths, so 10050 with 4 decimals is 1.0050, and 12345 with 2
  // decimals is stored as 1.23.
  void SetBcd(const std::string& name, Currency c, std::uint8_t decimals) {
    std::vector<std::uint8_t> bytes(kBcdSize);
    EXPECT_TRUE(CurrToBCDValue(decimals, c, bytes.data()));
    Set(name, {dtBCD, stNONE, static_cast<std::int32_t>(kBcdSize), decimals}, bytes);
  }
  // Empty text ends up as NULL. The declared length goes into the column type and is not compared
  // with the text; the memo tests pass 0 for it.
  void SetString(const std::string& name, const std::string& text, std::int32_t declared = 100,
                 TEngineDataType type = dtSTRING, TEngineSubType sub_type = stNONE) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (text.empty()) bytes.clear();
    Set(name, {type, sub_type, declared}, bytes);
  }
  // The index operator would create an untyped column for an unknown name, so the column has to be
  // set first.
  void SetDataSource(const std::string& name, TExpContextObject* source) { columns_[name].data_source = source; }

  // A snapshot of the types for the type checker. Values are not part of it, so a test may change
  // a value after parsing and evaluate the same tree again, as long as the type stays the same.
  ColumnTable Types() const {
    ColumnTable table;
    for (const auto& [name, column] : columns_) table[name] = column.type;
    return table;
  }
  // Uses find so that asking about a column that was never read gives 0 and adds no entry to the
  // map.
  int Reads(const std::string& name) const {
    auto it = reads_.find(name);
    return it == reads_.end() ? 0 : it->second;
  }
  void ClearReads() { reads_.clear(); }

  // The field callback: fills the column node as a cursor's field reader
  // does (zeros for NULL; strings and memos with DataSize = length + 1).
  static bool Read(void* client_data, const std::uint8_t*, TExpToken* field) {
    // The client data must be the Record itself; Context and Eval both pass the address of
    // record_.
    auto* self = static_cast<Record*>(client_data);
    auto it = self->columns_.find(field->FFieldName);
    if (it == self->columns_.end()) return false;
    ++self->reads_[it->first];
    const Column& c = it->second;
    bool text = c.type.type == dtSTRING || c.type.type == dtBLOB;
    // The size has to be set before the buffer is touched, because a long text may need a larger
    // buffer and the next lines ask the node for its address and length. The extra byte is for the
    // terminator.
    if (text) field->SetDataSize(static_cast<std::int32_t>(c.value.size() + 1));
    // Clearing the whole buffer first gives text its terminating zero, and leaves a NULL value as
    // all zeros with nothing left over from the previous record.
    std::memset(field->Value(), 0, static_cast<std::size_t>(field->ValueBufferSize()));
    if (!c.value.empty()) std::memcpy(field->Value(), c.value.data(), c.value.size());
    field->FIsNull = c.value.empty();
    // Set on each read, null included, so a full-text function finds the cursor of the column it
    // was given and a node does not keep an old one.
    field->FDataSource = c.data_source;
    return true;
  }

 private:
  std::map<std::string, Column> columns_;
  std::map<std::string, int, std::less<>> reads_;
};

// Renders a result as "TYPE:value", "'text'" or "NULL", and checks the
// invariants every result keeps: a NULL result is zero-filled, a boolean is 1
// or 0.
std::string Render(const TExpToken& node) {
  const std::uint8_t* v = node.Value();
  if (node.FIsNull) {
    // The whole buffer is checked, not just the width of the type, so a leftover byte from an
    // earlier value shows up in the text and fails the comparison.
    for (std::int32_t i = 0; i < node.ValueBufferSize(); ++i) {
      if (v[i] != 0) return "NULL with a non-zero byte at " + std::to_string(i);
    }
    return "NULL";
  }
  // Assembles the value byte by byte, lowest first, which mirrors how Record::SetInt stores it and
  // needs no aligned address.
  auto load = [v](int bytes) {
    std::uint64_t x = 0;
    for (int i = 0; i < bytes; ++i) x |= static_cast<std::uint64_t>(v[i]) << (8 * i);
    return x;
  };
  double d;
  // Eight bytes are loaded before the type is looked at, which relies on the node's buffer being
  // at least that long. The double is then used for FLOAT and TIMESTAMP alone.
  std::uint64_t bits = load(8);
  std::memcpy(&d, &bits, 8);
  switch (node.FDataType) {
    case dtSTRING:
    case dtBLOB:
      // strnlen stops at the end of the buffer, so a result without a terminator is still rendered
      // from its own bytes.
      return "'" + std::string(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), static_cast<std::size_t>(node.ValueBufferSize()))) + "'";
    case dtSMALLINT: return "SMALLINT:" + std::to_string(static_cast<std::int16_t>(load(2)));
    case dtWORD: return "WORD:" + std::to_string(static_cast<std::uint16_t>(load(2)));
    case dtINTEGER: return "INTEGER:" + std::to_string(static_cast<std::int32_t>(load(4)));
    case dtLARGEINT: return "LARGEINT:" + std::to_string(static_cast<std::int64_t>(load(8)));
    case dtFLOAT: return "FLOAT:" + FloatToGeneralText(d);
    case dtBOOLEAN: {
      std::uint16_t b = static_cast<std::uint16_t>(load(2));
      // Anything other than 0 or 1 is spelled out instead of being taken as true, so a stored
      // 0xFFFF would fail a case that expects TRUE.
      return b == 1 ? "TRUE" : b == 0 ? "FALSE" : "BOOLEAN not normalised: " + std::to_string(b);
    }
    case dtBCD: {
      Currency c = 0;
      if (!TryBCDToCurrValue(v, c)) return "BCD damaged";
      // The low six bits of the second byte give the number of decimals to print. That makes the
      // scale part of the comparison: "BCD:1.0100" and "BCD:1.01" are different results.
      return "BCD:" + CurrToFixedText(c, v[1] & 0x3F);
    }
    case dtDATE: return "DATE:" + DateToCanonical(static_cast<std::int32_t>(load(4)));
    case dtTIME: return "TIME:" + TimeToCanonical(static_cast<std::int32_t>(load(4)), true);
    case dtTIMESTAMP: return "TIMESTAMP:" + DateTimeToCanonical(d, true);
    default: return "type " + std::to_string(node.FDataType);
  }
}

// One expression and its rendering by Render. A NULL result is expected as the word NULL without
// quotes, which keeps it apart from the string 'NULL'.
struct Case {
  const char* text;
  const char* expected;
};

// GoogleTest builds a new fixture for each test, so a test may overwrite columns of record_
// without affecting the others.
class ExprBuiltinsTest : public ::testing::Test {
 protected:
  ExprBuiltinsTest() {
    record_.SetString("Name", "Hello World");
    record_.SetNull("NullName", {dtSTRING, stNONE, 21});
    record_.SetInt("I", dtINTEGER, 2);
    // Large enough that repeating even a three-character text this many times asks for 30,000,000
    // characters.
    record_.SetInt("Big", dtINTEGER, 10'000'000);
    record_.SetNull("NullInt", {dtINTEGER, stNONE, 4});
    record_.SetNull("NullBool", {dtBOOLEAN, stNONE, 2});
    // The lowest 16-bit value, which has no positive counterpart of the same width.
    record_.SetInt("S", dtSMALLINT, -32768);
    record_.SetInt("S5", dtSMALLINT, -5);
    record_.SetInt("W", dtWORD, 65535);
    record_.SetInt("L", dtLARGEINT, -5'000'000'000);
    record_.SetInt("MinInt", dtINTEGER, INT32_MIN);
    record_.SetFloat("F", -2.5);
    record_.SetBcd("B", 10050, 4);       // 1.0050
    record_.SetBcd("NegB", -10050, 4);   // -1.0050
    record_.SetBcd("B9", 19999, 4);      // 1.9999
    // The smallest negative step at 4 decimals; a sign test that first rounded to a whole number
    // would report 0 for it.
    record_.SetBcd("Tiny", -1, 4);       // -0.0001
    record_.SetBcd("B2", 12345, 2);      // 1.23 (written with 2 decimals)
    record_.SetString("X", "x");
    record_.SetString("Y", "y");
    std::int32_t date = 0;
    TryEncodeDate(2021, 1, 3, date);  // a Sunday
    record_.SetInt("D", dtDATE, date);
    record_.SetNull("NullDate", {dtDATE, stNONE, 4});
    // 13:45:10.250 as milliseconds since midnight, which is 49,510,250.
    record_.SetInt("T", dtTIME, ((13 * 60 + 45) * 60 + 10) * 1000 + 250);
    // The last millisecond of the same Sunday, 86,399,999 after midnight, so an unwanted rounding
    // up would show as a change of day.
    record_.SetTimeStamp("TS", EncodeTimeStampValue(date, ((23 * 60 + 59) * 60 + 59) * 1000 + 999));
  }

  // Parses and type-checks `text` against the record's columns.
  TExpTokenPtr Prepare(const std::string& text) {
    return testing::ParseAndVerify(text, record_.Types(), kFilterParseOptions, false);
  }

  // The context points at record_, so it must not be used beyond the fixture's life. It sees later
  // changes to the columns, because values are fetched through the callback at evaluation time.
  TEvalContext Context() {
    TEvalContext ctx;
    ctx.ClientData = &record_;
    ctx.FieldCallback = &Record::Read;
    return ctx;
  }

  // The rendered value of `text` for the current record, evaluated both on
  // the checked tree and on its evaluation copy (constant arguments folded);
  // the two must agree.
  std::string Eval(const std::string& text) {
    // An error from parsing or type checking leaves this function as an exception; ExpectCases
    // turns engine errors into text.
    TExpTokenPtr tree = Prepare(text);
    // The copy is made before the first evaluation, so folding starts from a tree that holds no
    // computed results yet.
    TExpTokenPtr built = BuildEvaluationTree(tree.get(), &record_, &Record::Read, 0, false, true);
    TEvalContext ctx = Context();
    EvaluateExpToken(*tree, ctx);
    std::string direct = Render(*tree);
    // The extra words make the comparison fail with a readable reason, instead of passing on the
    // direct evaluation alone.
    if (built == nullptr) return direct + " (no evaluation copy)";
    EvaluateExpToken(*built, ctx);
    std::string folded = Render(*built);
    // Since both trees run, an expression whose value changes from call to call cannot be tested
    // here, and each column or cursor access happens at least twice.
    return direct == folded ? direct : direct + " but folded " + folded;
  }

  // Errors are rendered as "error code: message" and compared like values, so one failing case
  // does not stop the rest of the table and a table may also expect an error.
  void ExpectCases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      std::string got;
      auto error = CatchEngineError([&] { got = Eval(c.text); });
      if (error) got = "error " + std::to_string(error->code) + ": " + error->message;
      EXPECT_EQ(got, c.expected) << c.text;
    }
  }

  // The engine error evaluating `text` raises (its code), 0 when none.
  int ErrorOf(const std::string& text) {
    // Parsing stays outside the guarded call, so an expression the type checker refuses is not
    // mistaken for an evaluation error.
    TExpTokenPtr tree = Prepare(text);
    TEvalContext ctx = Context();
    auto error = CatchEngineError([&] { EvaluateExpToken(*tree, ctx); });
    return error ? error->code : 0;
  }

  TDataEngineBase engine_;
  Record record_;
};

// ---- String functions ----------------------------------------------------------

TEST_F(ExprBuiltinsTest, SubstringLeftRightClampPositionsAndCounts) {
  // A start below 1 moves to 1 without using up the count, so FROM 0 FOR 2 gives 'ab' and not 'a'.
  // Counts past the end are cut, and an empty result is NULL. The cases near 2147483647 would
  // expose a 32-bit sum of start and count that wraps around.
  ExpectCases({
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", "'ab'"},
      {"SUBSTRING('abc' FROM 5)", "NULL"},
      {"SUBSTRING('abcdef' FROM 3)", "'cdef'"},
      {"SUBSTRING('abc' FROM 2 FOR -1)", "NULL"},
      {"SUBSTRING('abcdef', 2, 3)", "'bcd'"},
      {"SUBSTRING('abcdef' FROM 3 FOR 1000)", "'cdef'"},
      {"SUBSTRING('abc' FROM 2147483647)", "NULL"},
      {"SUBSTRING('abc' FROM -2147483647 FOR 2)", "'ab'"},
      {"SUBSTRING('abc' FROM NullInt FOR 2)", "'ab'"},  // NULL start counts as 1
      {"SUBSTRING('abc' FROM 1 FOR NullInt)", "NULL"},  // NULL length counts as 0
      {"SUBSTRING(NullName FROM 1)", "NULL"},
      {"SUBSTRING(Name FROM 7 FOR 5)", "'World'"},
      {"LEFT('abc' FOR 5)", "'abc'"},
      {"RIGHT('abc' FOR 5)", "'abc'"},
      {"LEFT('abc' FOR 0)", "NULL"},
      {"LEFT('abc' FOR -3)", "NULL"},
      {"RIGHT('abcdef', 2)", "'ef'"},
      {"RIGHT('abcdef' FOR -1)", "NULL"},
      {"LEFT('abc' FOR 2147483647)", "'abc'"},
      {"LEFT(NullName FOR 2)", "NULL"},
      {"LEFT('abc' FOR NullInt)", "NULL"},
      {"RIGHT(Name FOR 5)", "'World'"},
  });
}

TEST_F(ExprBuiltinsTest, SearchingAndReplacing) {
  // Positions count from 1, and 0 means not found, which also covers empty or NULL arguments.
  // Matches are taken left to right without overlap: 'aa' occurs once in 'aaa', and replacing it
  // with 'b' leaves 'ba'. Replacement text is not searched again, and a result with no characters
  // left is NULL.
  ExpectCases({
      {"POSITION('c' IN 'abc')", "INTEGER:3"},
      {"POS('x' IN 'abc')", "INTEGER:0"},
      {"POSITION('' IN 'abc')", "INTEGER:0"},
      {"POS('b' IN NullName)", "INTEGER:0"},
      {"POS(NullName IN 'abc')", "INTEGER:0"},
      {"POS('World', Name)", "INTEGER:7"},
      {"POS('\xE4' IN 'a\xE4')", "INTEGER:2"},
      {"OCCURS('aa' IN 'aaaa')", "INTEGER:2"},
      {"OCCURS('aa' IN 'aaa')", "INTEGER:1"},
      {"OCCURS('a' IN NullName)", "INTEGER:0"},
      {"OCCURS('' IN 'abc')", "INTEGER:0"},
      {"LENGTH(NULL)", "INTEGER:0"},
      {"LENGTH(NullName)", "INTEGER:0"},
      {"LENGTH(Name)", "INTEGER:11"},
      {"REPLACE('a' WITH 'b' IN 'banana')", "'bbnbnb'"},
      {"REPLACE('x' WITH 'x' IN 'box')", "'box'"},
      {"REPLACE('a' WITH '' IN 'aaa')", "NULL"},
      {"REPLACE('an' WITH 'AN' IN 'banana')", "'bANANa'"},
      {"REPLACE('aa' WITH 'b' IN 'aaa')", "'ba'"},
      {"REPLACE('' WITH 'x' IN 'abc')", "'abc'"},
      {"REPLACE('o' WITH '0', Name)", "'Hell0 W0rld'"},
      {"REPLACE('a' WITH 'b' IN NullName)", "NULL"},
  });
}

TEST_F(ExprBuiltinsTest, TrimCaseRepeatAndConcat) {
  // Trimming or repeating down to nothing gives NULL, as with the other string functions. CONCAT
  // is the exception to NULL spreading: a NULL side counts as empty text, and the result is NULL
  // when both sides are. In the UPPER case the byte FF becomes 9F, the capital's place in
  // Windows-1252.
  ExpectCases({
      {"TRIM(BOTH '*' FROM '**a*b**')", "'a*b'"},
      {"TRIM(LEADING '0' FROM '00120')", "'120'"},
      {"TRIM(TRAILING '0' FROM '00120')", "'0012'"},
      {"TRIM(BOTH 'xy' FROM 'xxayx')", "'ay'"},  // only the first character counts
      {"TRIM(BOTH '*' FROM '***')", "NULL"},
      {"TRIM(BOTH X FROM 'xxaxx')", "'a'"},  // a column names the character per record
      {"ALLTRIM('   ')", "NULL"},
      {"LTRIM('  a  ')", "'a  '"},
      {"RTRIM('  a  ')", "'  a'"},
      {"ALLTRIM(NullName)", "NULL"},
      {"UPPER('abc\xE4\xFF')", "'ABC\xC4\x9F'"},
      {"LOWER('AbC\xC4')", "'abc\xE4'"},
      {"UCASE(Name)", "'HELLO WORLD'"},
      {"LCASE(NullName)", "NULL"},
      {"REPEAT('ab' FOR 3)", "'ababab'"},
      {"REPEAT('ab' FOR 0)", "NULL"},
      {"REPEAT('ab' FOR -2)", "NULL"},
      {"REPEAT(NullName FOR 3)", "NULL"},
      {"REPEAT('ab' FOR NullInt)", "NULL"},
      {"CONCAT('ab' WITH 'cd')", "'abcd'"},
      {"CONCAT('ab', NullName)", "'ab'"},
      {"CONCAT(NullName, 'cd')", "'cd'"},
      {"CONCAT(NullName WITH NullName)", "NULL"},
      {"CONCAT('ab' WITH NULL)", "'ab'"},  // a text even beside an untyped NULL
      {"UPPER(NULL)", "NULL"},
      {"SUBSTRING(NULL FROM 2)", "NULL"},
      {"REPEAT(NULL FOR 2)", "NULL"},
      {"IF(I = 2 THEN NULL ELSE 'x')", "NULL"},
      {"COALESCE(NULL, Name)", "'Hello World'"},
      {"ABS(NULL)", "NULL"},
  });
}

// The letter after the sharp s is written as its own escape, \x65 or \x45, because a hex escape
// takes in all hex digits that follow: a plain e or E would become part of the character code.
TEST_F(ExprBuiltinsTest, CaseFunctionsFollowTheLocale) {
  // German maps each character simply: the sharp s has no one-character
  // capital and stays.
  for (const Case& c : {Case{"UPPER('stra\xDF\x65 \xE4')", "'STRA\xDF\x45 \xC4'"},
                        Case{"LOWER('\xC4RGER')", "'\xE4rger'"}}) {
    TExpTokenPtr tree = Prepare(c.text);
    TEvalContext ctx = Context();
    // 1031 is the Windows locale number for German. The tree is evaluated directly because Eval
    // always uses the default context.
    ctx.LocaleID = 1031;
    EvaluateExpToken(*tree, ctx);
    EXPECT_EQ(Render(*tree), c.expected) << c.text;
  }
}

// The data size counts the text plus one terminating byte. In 'banana' three letters become three
// characters each, so 3 + 9 = 12 characters give 13, and the 38-character GUID gives 39.
TEST_F(ExprBuiltinsTest, StringResultsSizeTheNode) {
  struct SizeCase {
    const char* text;
    std::int32_t size;
  };
  for (const SizeCase& c : {SizeCase{"SUBSTRING('abcdef' FROM 3)", 5}, {"SUBSTRING('abcdef' FROM 2 FOR 2)", 3},
                            {"LEFT('abc' FOR 5)", 4}, {"RIGHT('abcdef' FOR 2)", 3},
                            {"REPEAT('ab' FOR 3)", 7}, {"REPLACE('a' WITH 'xyz' IN 'banana')", 13},
                            {"CONCAT('ab' WITH 'cde')", 6}, {"CURRENT_GUID", 39}}) {
    TExpTokenPtr tree = Prepare(c.text);
    TEvalContext ctx = Context();
    EvaluateExpToken(*tree, ctx);
    EXPECT_EQ(tree->DataSize(), c.size) << c.text;
  }
}

TEST_F(ExprBuiltinsTest, ResultsBeyondTheInlineBufferGrowItAndStayWhole) {
  // 2,000 characters: more than the 1,024 bytes every node starts with.
  std::string ten = "0123456789";
  // The expected text is built independently of REPEAT, so a lost or doubled piece where the
  // buffer grows would show.
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += ten;
  EXPECT_EQ(Eval("REPEAT('0123456789' FOR 200)"), "'" + expected + "'");
  EXPECT_EQ(Eval("LENGTH(REPEAT('0123456789' FOR 200))"), "INTEGER:2000");
  EXPECT_EQ(Eval("RIGHT(REPEAT('0123456789' FOR 200) FOR 3)"), "'789'");
  // 500 characters hold 50 ones, each replaced by ten characters: 450 + 500 = 950. Both the
  // argument and the result here come from computed text, not from a column.
  EXPECT_EQ(Eval("LENGTH(REPLACE('1' WITH 'abcdefghij' IN REPEAT('0123456789' FOR 50)))"), "INTEGER:950");
  EXPECT_EQ(Eval("LENGTH(CONCAT(REPEAT('ab' FOR 600) WITH REPEAT('c' FOR 900)))"), "INTEGER:2100");
  EXPECT_EQ(Eval("LENGTH(UPPER(REPEAT('ab' FOR 600)))"), "INTEGER:1200");
}

TEST_F(ExprBuiltinsTest, RepeatAndReplaceRefuseResultsBeyondTheValueLimit) {
  // The count comes from a column, so the type checker cannot refuse it.
  record_.SetString("Memo", std::string(4096, 'a'), 0, dtBLOB, stMEMO);
  // Three characters times 10,000,000 would be 30,000,000. The next case gets there by growth:
  // 4,096 letters replaced by 300 each would be 1,228,800.
  EXPECT_EQ(ErrorOf("REPEAT('abc' FOR Big)"), VEDRIX_SQLEXEC);
  EXPECT_EQ(ErrorOf("REPLACE('a' WITH REPEAT('b' FOR 300) IN Memo)"), VEDRIX_SQLEXEC);
  // Up to the limit it works, and a tree that raised evaluates again.
  TExpTokenPtr tree = Prepare("LENGTH(REPEAT('abc' FOR Big))");
  TEvalContext ctx = Context();
  EXPECT_TRUE(CatchEngineError([&] { EvaluateExpToken(*tree, ctx); }).has_value());
  // The same tree and context are used again. The smaller count is picked up because the column is
  // read anew, and 3 times 1000 characters fit.
  record_.SetInt("Big", dtINTEGER, 1000);
  EvaluateExpToken(*tree, ctx);
  EXPECT_EQ(Render(*tree), "INTEGER:3000");
  EXPECT_EQ(Eval("LENGTH(REPLACE('a' WITH 'bb' IN Memo))"), "INTEGER:8192");
}

// The memo is declared with length 0, so its real size has to come from the value: 14 characters
// of text and two spaces on either side make 18.
TEST_F(ExprBuiltinsTest, MemoArgumentsAreReadWithinTheirSize) {
  record_.SetString("Memo", "  some memo text  ", 0, dtBLOB, stMEMO);
  ExpectCases({
      {"UPPER(Memo)", "'  SOME MEMO TEXT  '"},
      {"ALLTRIM(Memo)", "'some memo text'"},
      {"SUBSTRING(Memo FROM 3 FOR 4)", "'some'"},
      {"LENGTH(Memo)", "INTEGER:18"},
      {"POS('memo' IN Memo)", "INTEGER:8"},
  });
  // Render shows strings and memos alike in quotes, so the type and the size need a look at the
  // node itself.
  TExpTokenPtr tree = Prepare("ALLTRIM(Memo)");
  TEvalContext ctx = Context();
  EvaluateExpToken(*tree, ctx);
  EXPECT_EQ(tree->FDataType, dtBLOB);
  EXPECT_EQ(tree->DataSize(), 15);  // a memo's size follows its text
}

// ---- Date and time functions -----------------------------------------------------

TEST_F(ExprBuiltinsTest, ExtractTakesThePartsTheTypeCarries) {
  // Weeks follow ISO 8601: Monday is day 1, and a week belongs to the year that holds its
  // Thursday. So 3 January 2021 is still in week 53, and 31 December 2024 is already in week 1. A
  // part the type does not carry, such as the year of a TIME, is 0, while a NULL argument stays
  // NULL.
  ExpectCases({
      {"EXTRACT(DAYOFWEEK FROM D)", "INTEGER:7"},  // Sunday 3 January 2021
      {"EXTRACT(WEEK FROM D)", "INTEGER:53"},
      {"EXTRACT(WEEK FROM '2021-01-01')", "INTEGER:53"},  // a Friday
      {"EXTRACT(WEEK FROM '2021-01-04')", "INTEGER:1"},
      {"EXTRACT(WEEK FROM '2024-12-31')", "INTEGER:1"},  // a Tuesday
      {"EXTRACT(WEEK FROM '2020-12-31')", "INTEGER:53"},
      {"EXTRACT(WEEK FROM '2026-01-01')", "INTEGER:1"},  // a Thursday
      {"EXTRACT(WEEK FROM '0001-01-01')", "INTEGER:1"},
      {"EXTRACT(WEEK FROM '9999-12-31')", "INTEGER:52"},
      {"EXTRACT(DAYOFWEEK FROM '2024-01-01')", "INTEGER:1"},
      {"EXTRACT(DAYOFYEAR FROM '2024-12-31')", "INTEGER:366"},
      {"EXTRACT(DAYOFYEAR FROM '2023-12-31')", "INTEGER:365"},
      {"EXTRACT(DAYOFYEAR FROM '2023-01-01')", "INTEGER:1"},
      {"EXTRACT(YEAR FROM D)", "INTEGER:2021"},
      {"EXTRACT(MONTH FROM D)", "INTEGER:1"},
      {"EXTRACT(DAY FROM D)", "INTEGER:3"},
      {"EXTRACT(HOUR FROM D)", "INTEGER:0"},
      {"EXTRACT(MSECOND FROM D)", "INTEGER:0"},
      {"EXTRACT(YEAR FROM T)", "INTEGER:0"},
      {"EXTRACT(WEEK FROM T)", "INTEGER:0"},
      {"EXTRACT(HOUR FROM T)", "INTEGER:13"},
      {"EXTRACT(MINUTE FROM T)", "INTEGER:45"},
      {"EXTRACT(SECOND FROM T)", "INTEGER:10"},
      {"EXTRACT(MSECOND FROM T)", "INTEGER:250"},
      {"EXTRACT(YEAR FROM TS)", "INTEGER:2021"},
      {"EXTRACT(DAYOFWEEK FROM TS)", "INTEGER:7"},
      {"EXTRACT(HOUR FROM TS)", "INTEGER:23"},
      {"EXTRACT(MSECOND FROM TS)", "INTEGER:999"},
      {"EXTRACT(DAY FROM NullDate)", "NULL"},
      {"EXTRACT(HOUR FROM NullDate)", "NULL"},
  });
}

TEST_F(ExprBuiltinsTest, ExtractRoundsATimestampToWholeMilliseconds) {
  std::int32_t date = 0;
  TryEncodeDate(2024, 2, 29, date);
  // 23:59:59.9996 rounds into the next day.
  record_.SetTimeStamp("TS", EncodeTimeStampValue(date, kMSecsPerDay - 1) + 0.6);
  // Rounding comes before the split into parts, so the carry runs through all of them:
  // 86,399,999.6 becomes 86,400,000, which is midnight of 1 March, as 2024 is a leap year.
  ExpectCases({{"EXTRACT(DAY FROM TS)", "INTEGER:1"},
               {"EXTRACT(MONTH FROM TS)", "INTEGER:3"},
               {"EXTRACT(HOUR FROM TS)", "INTEGER:0"}});
  // A timestamp outside years 1 to 9999 has no calendar parts.
  record_.SetTimeStamp("TS", -5.0);
  EXPECT_EQ(Eval("EXTRACT(YEAR FROM TS)"), "NULL");
  // Day number 0 lies before the first calendar day, so it gives NULL, not the 0 used for a part
  // the type lacks.
  record_.SetInt("D", dtDATE, 0);
  EXPECT_EQ(Eval("EXTRACT(YEAR FROM D)"), "NULL");
}

// The span includes more than 28 full years without a skipped leap day, so each weekday occurs as
// 1 January in both common and leap years. These are all the layouts a week number can depend on.
TEST_F(ExprBuiltinsTest, WeekAndDayOfWeekAgreeWithTheCalendarOverThirtyYears) {
  std::int32_t first = 0, last = 0;
  TryEncodeDate(1998, 12, 1, first);
  TryEncodeDate(2029, 1, 31, last);
  // Parsed once and evaluated for each day; changing the column's value is enough to move on.
  TExpTokenPtr week = Prepare("EXTRACT(WEEK FROM D)");
  TExpTokenPtr weekday = Prepare("EXTRACT(DAYOFWEEK FROM D)");
  TEvalContext ctx = Context();
  for (std::int32_t date = first; date <= last; ++date) {
    record_.SetInt("D", dtDATE, date);
    EvaluateExpToken(*week, ctx);
    EvaluateExpToken(*weekday, ctx);
    // The column holds the engine's day number, while the reference functions take a TDateTime,
    // whose day count starts kDateDelta days later.
    TDateTime dt = date - kDateDelta;
    // ASSERT ends the test at the first wrong date, which keeps a systematic error from printing
    // thousands of failures.
    ASSERT_EQ(Render(*week), "INTEGER:" + std::to_string(ISOWeekNumber(dt))) << DateToCanonical(date);
    ASSERT_EQ(Render(*weekday), "INTEGER:" + std::to_string(ISODayOfWeek(dt))) << DateToCanonical(date);
  }
}

TEST_F(ExprBuiltinsTest, MillisecondSplitsTruncateEachUnit) {
  // Each function returns what is left for its unit after the larger units are taken out.
  // 90,000,000 is one day and one hour; 31,536,000,000 is 365 days, so one year and 0 days.
  // Negative amounts truncate toward zero: -5,000,000,000 is about -57.9 days and gives -57.
  // Fractions of a millisecond are dropped.
  ExpectCases({
      {"DAYSFROMMSECS(90000000)", "INTEGER:1"},
      {"HOURSFROMMSECS(90000000)", "INTEGER:1"},
      {"YEARSFROMMSECS(31536000000)", "INTEGER:1"},
      {"DAYSFROMMSECS(31536000000)", "INTEGER:0"},
      {"MINSFROMMSECS(3723000)", "INTEGER:2"},
      {"SECSFROMMSECS(3723000)", "INTEGER:3"},
      {"SECSFROMMSECS(61500)", "INTEGER:1"},
      {"MSECSFROMMSECS(1234.9)", "INTEGER:234"},
      {"DAYSFROMMSECS(-90000000)", "INTEGER:-1"},
      {"HOURSFROMMSECS(-90000000)", "INTEGER:-1"},
      {"YEARSFROMMSECS(L)", "INTEGER:0"},
      {"DAYSFROMMSECS(L)", "INTEGER:-57"},
      {"DAYSFROMMSECS(NullInt)", "NULL"},
      {"YEARSFROMMSECS(1E30)", "error 11950: Invalid floating point operation"},
  });
}

TEST_F(ExprBuiltinsTest, CurrentFunctionsReadTheFixedClockWhenOneIsSet) {
  TEvalContext ctx = Context();
  ctx.FixedClock = true;
  TryEncodeDate(2024, 3, 1, ctx.Clock.Date);
  // Noon plus 5,034 milliseconds, that is 5 seconds and 34 milliseconds, which the canonical text
  // prints as 05.34.
  ctx.Clock.Time = 12 * 3600000 + 5034;
  for (const Case& c : {Case{"CURRENT_DATE", "DATE:2024-03-01"}, Case{"CURRENT_DATE()", "DATE:2024-03-01"},
                        Case{"CURRENT_TIME", "TIME:12:00:05.34"},
                        Case{"CURRENT_TIMESTAMP", "TIMESTAMP:2024-03-01 12:00:05.34"}}) {
    TExpTokenPtr tree = Prepare(c.text);
    EvaluateExpToken(*tree, ctx);
    EXPECT_EQ(Render(*tree), c.expected) << c.text;
  }
}

TEST_F(ExprBuiltinsTest, CurrentFunctionsReadTheLocalClock) {
  // The clock is read before and after the evaluation, and the result has to lie between the two
  // readings, so no tolerance has to be chosen.
  TTimeStamp before = CurrentLocalTimeStamp();
  TExpTokenPtr stamp = Prepare("CURRENT_TIMESTAMP");
  TExpTokenPtr date = Prepare("CURRENT_DATE");
  TEvalContext ctx = Context();
  EvaluateExpToken(*stamp, ctx);
  EvaluateExpToken(*date, ctx);
  TTimeStamp after = CurrentLocalTimeStamp();
  double value = 0;
  std::memcpy(&value, stamp->Value(), 8);
  EXPECT_GE(value, EncodeTimeStampValue(before.Date, before.Time));
  EXPECT_LE(value, EncodeTimeStampValue(after.Date, after.Time));
  std::int32_t day = 0;
  std::memcpy(&day, date->Value(), 4);
  // Midnight may pass between the readings, so either day is accepted.
  EXPECT_TRUE(day == before.Date || day == after.Date);
}

TEST_F(ExprBuiltinsTest, CurrentGuidIsANewUpperCaseVersionFourGuidEachTime) {
  TExpTokenPtr tree = Prepare("CURRENT_GUID()");
  TEvalContext ctx = Context();
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    EvaluateExpToken(*tree, ctx);
    std::string text(reinterpret_cast<const char*>(tree->Value()));
    // 32 hex digits, four dashes and two braces. The test stops here on a wrong length because the
    // checks below index into the text.
    ASSERT_EQ(text.size(), 38u);
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}');
    for (std::size_t k = 1; k < 37; ++k) {
      // The 8-4-4-4-12 grouping puts dashes after 8, 12, 16 and 20 digits; the opening brace
      // shifts each position by one.
      if (k == 9 || k == 14 || k == 19 || k == 24) {
        EXPECT_EQ(text[k], '-') << text;
      } else {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[k])) || (text[k] >= 'A' && text[k] <= 'F')) << text;
      }
    }
    // The first digit of the third group is the version. The first digit of the fourth group
    // carries the variant, whose top bits 10 allow just 8, 9, A or B.
    EXPECT_EQ(text[15], '4') << text;
    EXPECT_NE(std::string("89AB").find(text[20]), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 20u);
}

// ---- Numeric functions --------------------------------------------------------------

TEST_F(ExprBuiltinsTest, AbsKeepsTheArgumentsTypeAndWidth) {
  // The result keeps the argument's type, so the lowest SMALLINT and INTEGER values have no
  // positive form to move to and come back unchanged. BCD results keep their number of decimals as
  // well.
  ExpectCases({
      {"ABS(S)", "SMALLINT:-32768"},  // the most negative value stays
      {"ABS(S5)", "SMALLINT:5"},
      {"ABS(-7)", "INTEGER:7"},
      {"ABS(MinInt)", "INTEGER:-2147483648"},
      {"ABS(L)", "LARGEINT:5000000000"},
      {"ABS(W)", "WORD:65535"},
      {"ABS(F)", "FLOAT:2.5"},
      {"ABS(NegB)", "BCD:1.0050"},
      {"ABS(B2)", "BCD:1.23"},
      {"ABS(NullInt)", "NULL"},
  });
}

TEST_F(ExprBuiltinsTest, RoundAndTruncateForFloatBcdAndIntegers) {
  // Halves round away from zero, for floats and BCD alike. BCD keeps its stored scale: 1.0050 to 2
  // decimals is 1.0100, not 1.01. A NULL or negative count of decimals means 0, and integers pass
  // through with their type. Values such as 1.5E300, far beyond any integer, must come back
  // unchanged.
  ExpectCases({
      {"ROUND(2.5)", "FLOAT:3"},
      {"ROUND(-2.5)", "FLOAT:-3"},
      {"ROUND(2.4999)", "FLOAT:2"},
      {"ROUND(1.26 TO 1)", "FLOAT:1.3"},
      {"ROUND(PI TO 4)", "FLOAT:3.1416"},
      {"ROUND(0.0 TO 3)", "FLOAT:0"},
      {"ROUND(2.5 TO NullInt)", "FLOAT:3"},
      {"ROUND(1234.5 TO (-2))", "FLOAT:1235"},  // decimals below 0 count as 0
      {"TRUNCATE(B9 TO (-1))", "BCD:1.0000"},
      {"ROUND(1.5E300)", "FLOAT:1.5E300"},
      {"TRUNCATE(-1.99)", "FLOAT:-1"},
      {"TRUNC(2.789 TO 2)", "FLOAT:2.78"},
      {"TRUNCATE(-2.789, 1)", "FLOAT:-2.7"},
      {"TRUNCATE(1.5E300)", "FLOAT:1.5E300"},
      {"TRUNCATE(0.5 TO 25)", "FLOAT:0.5"},
      {"ROUND(B TO 2)", "BCD:1.0100"},  // 1.0050 with 4 decimals
      {"ROUND(NegB TO 2)", "BCD:-1.0100"},
      {"ROUND(B9 TO 9)", "BCD:1.9999"},
      {"ROUND(B9)", "BCD:2.0000"},
      {"TRUNCATE(B9 TO 2)", "BCD:1.9900"},
      {"TRUNCATE(NegB)", "BCD:-1.0000"},
      {"ROUND(5)", "INTEGER:5"},
      {"TRUNCATE(S5 TO 2)", "SMALLINT:-5"},
      {"ROUND(L)", "LARGEINT:-5000000000"},
      {"ROUND(NullInt)", "NULL"},
  });
}

TEST_F(ExprBuiltinsTest, DomainFaultsOfTheGuardedFunctionsGiveNull) {
  // For these functions an argument outside the domain, or a result too large for a double, is
  // NULL and not an error. The largest exponent EXP can return as a double is about 709.78, so 710
  // is just past it.
  ExpectCases({
      {"COT(0)", "NULL"},
      {"LOG(0)", "NULL"},
      {"LOG(-1)", "NULL"},
      {"LOG10(0)", "NULL"},
      {"ACOS(2)", "NULL"},
      {"ASIN(-2)", "NULL"},
      {"EXP(1000)", "NULL"},
      {"EXP(710)", "NULL"},  // finite in extended precision, too large for a double
      {"EXP(0)", "FLOAT:1"},
      {"LOG10(1000)", "FLOAT:3"},
      {"LOG(1)", "FLOAT:0"},
      {"ACOS(1)", "FLOAT:0"},
      {"ASIN(1)", "FLOAT:1.5707963267949"},
      {"COT(1)", "FLOAT:0.642092615934331"},
      {"ACOS(NullInt)", "NULL"},
  });
}

TEST_F(ExprBuiltinsTest, UnguardedFloatFunctions) {
  ExpectCases({
      {"SQRT(16)", "FLOAT:4"},
      {"SQRT(B)", "FLOAT:1.00249688278817"},
      {"POWER(2 TO 10)", "FLOAT:1024"},
      {"POWER(2, -1)", "FLOAT:0.5"},
      {"ATAN2(1, 1)", "FLOAT:0.785398163397448"},
      {"ATAN2(1, -1)", "FLOAT:2.35619449019234"},  // second quadrant: y first
      {"ATAN(1)", "FLOAT:0.785398163397448"},
      {"DEGREES(PI)", "FLOAT:180"},
      {"RADIANS(180)", "FLOAT:3.14159265358979"},
      {"SIN(0)", "FLOAT:0"},
      {"COS(0)", "FLOAT:1"},
      {"TAN(0)", "FLOAT:0"},
      {"POWER(NullInt TO 2)", "NULL"},
      {"ATAN2(1, NullInt)", "NULL"},
      {"SQRT(NullInt)", "NULL"},
  });
}

TEST_F(ExprBuiltinsTest, FloatingPointFaultsOfTheOtherFunctionsRaise) {
  // In contrast to the guarded functions, these raise an engine error. 9.3E18 is just above the
  // largest 64-bit integer, about 9.22E18, so the rounded value has no LARGEINT form; 1.7E308 is a
  // valid double, but its conversion to degrees overflows.
  for (const char* text : {"SQRT(-1)", "POWER(10 TO 400)", "POWER(0 TO -1)", "POWER(-8 TO 0.5)",
                           "CEILING(1E30)", "FLOOR(-1E30)", "CEIL(9.3E18)", "DEGREES(1.7E308)"}) {
    EXPECT_EQ(ErrorOf(text), VEDRIX_SQLEXEC) << text;
  }
}

TEST_F(ExprBuiltinsTest, CeilingFloorSignModAndPi) {
  // CEILING and FLOOR give LARGEINT whatever the argument's type. MOD takes the sign of the
  // dividend: -7 is -2 times 3 with -1 left, and -5,000,000,000 leaves -2 when divided by 7. A
  // divisor of 0 gives NULL.
  ExpectCases({
      {"CEILING(2.1)", "LARGEINT:3"},
      {"CEIL(-2.1)", "LARGEINT:-2"},
      {"FLOOR(-2.1)", "LARGEINT:-3"},
      {"FLOOR(3000000000.5)", "LARGEINT:3000000000"},  // wider than 32 bits
      {"CEILING(-3000000000.5)", "LARGEINT:-3000000000"},
      {"CEILING(B)", "LARGEINT:2"},
      {"FLOOR(NegB)", "LARGEINT:-2"},
      {"CEILING(7)", "LARGEINT:7"},
      {"FLOOR(NullInt)", "NULL"},
      {"SIGN(-3)", "INTEGER:-1"},
      {"SIGN(0)", "INTEGER:0"},
      {"SIGN(2.5)", "INTEGER:1"},
      {"SIGN(Tiny)", "INTEGER:-1"},
      {"SIGN(L)", "INTEGER:-1"},
      {"SIGN(NullInt)", "NULL"},
      {"MOD(7, 3)", "INTEGER:1"},
      {"MOD(-7, 3)", "INTEGER:-1"},
      {"MOD(7, 0)", "NULL"},
      {"MOD(NullInt, 3)", "NULL"},
      {"MOD(L, 7)", "LARGEINT:-2"},
      {"PI", "FLOAT:3.14159265358979"},
  });
  TExpTokenPtr pi = Prepare("PI()");
  TEvalContext ctx = Context();
  EvaluateExpToken(*pi, ctx);
  // The rendered text shows 15 digits, too few to tell neighbouring doubles apart, so the exact
  // bit pattern is compared.
  std::uint64_t bits = 0;
  std::memcpy(&bits, pi->Value(), 8);
  EXPECT_EQ(bits, 0x400921FB54442D18u);
}

TEST_F(ExprBuiltinsTest, RandGivesFractionsOrWholeNumbersBelowTheRange) {
  TEvalContext ctx = Context();
  // Collected over both spellings, 2,000 draws in all, which makes it practically impossible to
  // miss one of the ten values by chance.
  std::set<double> whole;
  for (const char* text : {"RAND(RANGE 10)", "RAND(10)"}) {
    TExpTokenPtr tree = Prepare(text);
    for (int i = 0; i < 1000; ++i) {
      EvaluateExpToken(*tree, ctx);
      double v = 0;
      std::memcpy(&v, tree->Value(), 8);
      ASSERT_TRUE(v >= 0 && v < 10 && v == std::floor(v)) << text << " gave " << v;
      whole.insert(v);
    }
  }
  EXPECT_EQ(whole.size(), 10u);
  // A NULL range behaves like no range at all and gives a fraction, not NULL.
  for (const char* text : {"RAND", "RAND()", "RAND(NullInt)"}) {
    TExpTokenPtr tree = Prepare(text);
    std::set<double> seen;
    for (int i = 0; i < 100; ++i) {
      EvaluateExpToken(*tree, ctx);
      double v = 0;
      std::memcpy(&v, tree->Value(), 8);
      ASSERT_TRUE(v >= 0 && v < 1) << text << " gave " << v;
      seen.insert(v);
    }
    // The bound leaves room for a few repeated fractions, yet a generator stuck on one value or a
    // short cycle fails.
    EXPECT_GT(seen.size(), 90u) << text;
  }
  // Eval can be used here because a range of 0 or less always gives 0, so both of its evaluations
  // agree.
  EXPECT_EQ(Eval("RAND(0)"), "FLOAT:0");
  EXPECT_EQ(Eval("RAND(-5)"), "FLOAT:0");
}

TEST_F(ExprBuiltinsTest, RandDrawsFromTheContextsGenerator) {
  // With every draw at 0.999 the results are exact: a range of 10 gives 9.99, cut down to 9, and a
  // range of 1 gives 0. Neither reaches the range itself.
  struct Fixed : TExpRandomSource {
    double Next() override { return 0.999; }
  } fixed;
  TEvalContext ctx = Context();
  ctx.Random = &fixed;
  for (const Case& c : {Case{"RAND", "FLOAT:0.999"}, Case{"RAND(RANGE 10)", "FLOAT:9"}, Case{"RAND(1)", "FLOAT:0"}}) {
    TExpTokenPtr tree = Prepare(c.text);
    EvaluateExpToken(*tree, ctx);
    EXPECT_EQ(Render(*tree), c.expected) << c.text;
  }
}

// ---- Conditional functions and CAST ----------------------------------------------

TEST_F(ExprBuiltinsTest, ConditionalFunctions) {
  // A NULL condition counts as not met, so the ELSE value is taken, and a CASE without a matching
  // branch or ELSE is NULL. The result type is settled over all branches before evaluation, which
  // is why a chosen 1 beside 2.5 comes back as a float.
  ExpectCases({
      {"CASE WHEN FALSE THEN 1 END", "NULL"},
      {"CASE WHEN 1 = 2 THEN 'a' WHEN 1 = 1 THEN 'b' ELSE 'c' END", "'b'"},
      {"CASE WHEN 1 = 2 THEN 'a' ELSE 'c' END", "'c'"},
      {"CASE I WHEN 1 THEN 'one' WHEN 2 THEN 'two' END", "'two'"},
      {"CASE I WHEN 5 THEN 'five' END", "NULL"},
      {"CASE WHEN NullBool THEN 1 ELSE 2 END", "INTEGER:2"},
      {"COALESCE(NullInt, NullInt)", "NULL"},
      {"COALESCE(NullInt, 5, I)", "INTEGER:5"},
      {"COALESCE(NullName, 'x')", "'x'"},
      {"IFNULL(NULL THEN 1 ELSE 2)", "INTEGER:1"},
      {"IFNULL(I THEN 1 ELSE 2)", "INTEGER:2"},
      {"IFNULL(NullName, 'was null', 'had a value')", "'was null'"},
      {"IF(I = 2 THEN 'yes' ELSE 'no')", "'yes'"},
      {"IF(NullBool THEN 'yes' ELSE 'no')", "'no'"},
      {"IF(I = 2 THEN 1 ELSE 2.5)", "FLOAT:1"},  // assigned in the wider result type
      {"NULLIF(3, 3)", "NULL"},
      {"NULLIF(NULL, 1)", "NULL"},
      {"NULLIF(3, 4)", "INTEGER:3"},
      {"NULLIF(Name, 'x')", "'Hello World'"},
      {"NULLIF(Name, 'Hello World')", "NULL"},
      {"NULLIF(NullInt, NullInt)", "NULL"},
      {"NULLIF(I, 2.5)", "FLOAT:2"},  // the first value in the checked, wider type
  });
}

TEST_F(ExprBuiltinsTest, ConditionalFunctionsEvaluateOnlyTheChosenBranch) {
  struct LazyCase {
    const char* text;
    const char* expected;
    const char* unread;  // a column that must not be read
  };
  for (const LazyCase& c : {
           LazyCase{"COALESCE(Name, X, Y)", "'Hello World'", "X"},
           LazyCase{"COALESCE(NullName, X, Y)", "'x'", "Y"},
           LazyCase{"IF(I = 2 THEN X ELSE Y)", "'x'", "Y"},
           LazyCase{"IF(I = 3 THEN X ELSE Y)", "'y'", "X"},
           LazyCase{"IFNULL(NullName THEN X ELSE Y)", "'x'", "Y"},
           LazyCase{"IFNULL(Name THEN X ELSE Y)", "'y'", "X"},
           LazyCase{"CASE WHEN I = 2 THEN X WHEN Y = 'y' THEN 'z' END", "'x'", "Y"},
           LazyCase{"CASE WHEN I = 1 THEN X ELSE Y END", "'y'", "X"},
       }) {
    // Read counts add up across evaluations, so they are cleared before each case.
    record_.ClearReads();
    EXPECT_EQ(Eval(c.text), c.expected) << c.text;
    // Eval builds a copy and evaluates two trees; a count of 0 shows that none of these steps
    // touched the unchosen column.
    EXPECT_EQ(record_.Reads(c.unread), 0) << c.text;
  }
  // An unchosen branch that would fail is never computed.
  EXPECT_EQ(Eval("IF(I = 2 THEN 1.0 ELSE SQRT(-I))"), "FLOAT:1");
  EXPECT_EQ(Eval("CASE WHEN I = 2 THEN 1.0 ELSE SQRT(-I) END"), "FLOAT:1");
  EXPECT_EQ(Eval("COALESCE(I, SQRT(-I))"), "FLOAT:2");
}

TEST_F(ExprBuiltinsTest, CaseOptionAndResultListsEvaluateEveryItem) {
  TExpTokenPtr tree = Prepare("CASE WHEN X = 'x' THEN 1 WHEN Y = 'y' THEN 2 END");
  TEvalContext ctx = Context();
  record_.ClearReads();
  // Evaluates the CASE node's list of conditions by itself. Stopping at the first match is the
  // CASE node's work: evaluated directly, the list computes each item, so Y is read although X
  // already matches.
  EvaluateExpToken(*tree->GetArgumentExpToken(0), ctx);
  EXPECT_EQ(record_.Reads("X"), 1);
  EXPECT_EQ(record_.Reads("Y"), 1);
  EXPECT_EQ(Render(*tree->GetArgumentExpToken(0)->GetArgumentExpToken(1)), "TRUE");
}

TEST_F(ExprBuiltinsTest, CastConvertsBetweenTheTypesByTheAssignRule) {
  // Integers that are too wide keep their low bits: 70000 - 65536 = 4464. Fractions are cut toward
  // zero, and text is cut to the declared length. Text that does not parse, including a date that
  // does not exist such as 30 February, gives NULL and no error.
  ExpectCases({
      {"CAST('12' AS INTEGER)", "INTEGER:12"},
      {"CAST('abc' AS INTEGER)", "NULL"},  // a failed conversion is NULL
      {"CAST('7' AS SMALLINT)", "SMALLINT:7"},
      {"CAST(70000 AS SMALLINT)", "SMALLINT:4464"},
      {"CAST(3.9 AS INTEGER)", "INTEGER:3"},
      {"CAST(-3.9 AS LARGEINT)", "LARGEINT:-3"},
      {"CAST(L AS FLOAT)", "FLOAT:-5000000000"},
      {"CAST(B AS FLOAT)", "FLOAT:1.005"},
      {"CAST(B AS INTEGER)", "INTEGER:1"},
      {"CAST(2.5 AS NUMERIC(10,2))", "BCD:2.50"},
      {"CAST('1.2345' AS DECIMAL(10,4))", "BCD:1.2345"},
      {"CAST(W AS INTEGER)", "INTEGER:65535"},
      {"CAST(I AS WORD)", "WORD:2"},
      {"CAST(1 AS BOOLEAN)", "TRUE"},  // numbers give 0xFFFF; the result is normalised
      {"CAST(0 AS BOOLEAN)", "FALSE"},
      {"CAST('true' AS BOOLEAN)", "TRUE"},
      {"CAST(I = 2 AS VARCHAR(10))", "'True'"},
      {"CAST(12 AS VARCHAR(5))", "'12'"},
      {"CAST(-2.5 AS VARCHAR(10))", "'-2.5'"},
      {"CAST('abcdef' AS CHAR(3))", "'abc'"},
      {"CAST('2024-03-01' AS DATE)", "DATE:2024-03-01"},
      {"CAST('2024-02-30' AS DATE)", "NULL"},
      {"CAST(D AS VARCHAR(20))", "'2021-01-03'"},
      {"CAST(D AS TIMESTAMP)", "TIMESTAMP:2021-01-03 00:00"},
      {"CAST(TS AS DATE)", "DATE:2021-01-03"},
      {"CAST('13:45:10' AS TIME)", "TIME:13:45:10"},
      {"CAST(T AS VARCHAR(20))", "'13:45:10.250'"},
      {"CAST('2024-03-01 10:30' AS TIMESTAMP)", "TIMESTAMP:2024-03-01 10:30"},
      {"CAST(NULL AS INTEGER)", "NULL"},
      {"CAST(NullName AS DATE)", "NULL"},
  });
}

TEST_F(ExprBuiltinsTest, CastOfALongStringConvertsItsFirst512Characters) {
  // The same length is tried as a memo and as a string column, whose declared 700 is wide enough
  // for all 600 characters. In both cases 88 characters fall away.
  record_.SetString("Memo", std::string(600, 'q'), 0, dtBLOB, stMEMO);
  record_.SetString("Long", std::string(600, 'r'), 700);
  EXPECT_EQ(Eval("LENGTH(CAST(Memo AS VARCHAR(512)))"), "INTEGER:512");
  EXPECT_EQ(Eval("CAST(Long AS VARCHAR(512))"), "'" + std::string(512, 'r') + "'");
}

// ---- Full-text and table functions ------------------------------------------------

TEST_F(ExprBuiltinsTest, TextSearchAndOccursAskTheColumnsCursor) {
  FakeCursor cursor;
  record_.SetString("Notes", "red fox and red hen");
  // Has to follow SetString, which resets the data source.
  record_.SetDataSource("Notes", &cursor);
  EXPECT_EQ(Eval("TEXTSEARCH('red' IN Notes)"), "TRUE");
  EXPECT_EQ(cursor.last_field_name, "Notes");
  EXPECT_EQ(cursor.last_words, "red");
  EXPECT_EQ(cursor.last_value, "red fox and red hen");
  EXPECT_NE(cursor.last_field_number, 0);
  EXPECT_EQ(Eval("TEXTSEARCH('blue' IN Notes)"), "FALSE");
  EXPECT_EQ(Eval("TEXTOCCURS('red' IN Notes)"), "INTEGER:2");
  // Three expressions, two evaluations each. TEXTOCCURS adds one call per evaluation, since the
  // fake cursor counts it through ExpTextSearch.
  EXPECT_EQ(cursor.calls, 6);  // each case runs on the checked tree and on its copy
  // Without a cursor behind the column: FALSE and 0.
  record_.SetString("Plain", "red");
  EXPECT_EQ(Eval("TEXTSEARCH('red' IN Plain)"), "FALSE");
  EXPECT_EQ(Eval("TEXTOCCURS('red', Plain)"), "INTEGER:0");
  // The count has not moved, so the column without a data source did not reach the cursor of the
  // other column.
  EXPECT_EQ(cursor.calls, 6);
}

TEST_F(ExprBuiltinsTest, LastAutoIncAsksTheNodesDataSource) {
  FakeCursor cursor;
  for (const char* text : {"LASTAUTOINC('Orders')", "IDENT_CURRENT('Orders')"}) {
    TExpTokenPtr tree = Prepare(text);
    TEvalContext ctx = Context();
    EvaluateExpToken(*tree, ctx);
    EXPECT_EQ(Render(*tree), "INTEGER:0") << text;
    // The function has no column to take a cursor from, so the source is set on its own node. The
    // tree has already been evaluated once without it, which shows that the source is looked up
    // anew each time.
    tree->FDataSource = &cursor;
    EvaluateExpToken(*tree, ctx);
    EXPECT_EQ(Render(*tree), "INTEGER:4711") << text;
  }
}

// ---- Allocation ------------------------------------------------------------------

TEST_F(ExprBuiltinsTest, EvaluationAllocatesNothingPerRecord) {
  FakeCursor cursor;
  // Kept short on purpose: FakeCursor copies words and value into strings during the measured
  // loop, and a text too long for the string's internal buffer would allocate and be counted
  // against the expression.
  record_.SetString("Notes", "red fox");
  record_.SetDataSource("Notes", &cursor);
  const char* texts[] = {
      "UPPER(SUBSTRING(Name FROM 2 FOR 3))", "REPLACE('o' WITH '00' IN Name)", "ALLTRIM(Name)",
      "CONCAT(LEFT(Name FOR 2) WITH RIGHT(Name FOR 2))", "REPEAT(Name FOR 3)", "POS('W' IN Name)",
      "EXTRACT(WEEK FROM D)", "EXTRACT(HOUR FROM TS)", "DAYSFROMMSECS(I)", "CURRENT_TIMESTAMP",
      "CURRENT_GUID", "ROUND(F TO 1)", "TRUNCATE(F TO 1)", "ABS(S5)", "SQRT(I)", "LOG(0)",
      "CEILING(F)", "RAND(RANGE 5)", "RAND", "MOD(I, 0)", "IF(I = 2 THEN Name ELSE 'x')",
      "COALESCE(NullName, Name)", "NULLIF(I, 2)", "CASE I WHEN 2 THEN 'two' END",
      "CAST(I AS VARCHAR(10))", "TEXTSEARCH('fox' IN Notes)"};
  std::vector<TExpTokenPtr> trees;
  // All parsing happens before counting starts, because building trees does allocate.
  for (const char* text : texts) trees.push_back(Prepare(text));
  TEvalContext ctx = Context();
  for (auto& tree : trees) EvaluateExpToken(*tree, ctx);  // first use sets up tables and generators
  for (std::size_t i = 0; i < trees.size(); ++i) {
    // Each expression is measured separately with a fresh counter, so a failure names the one that
    // allocates. The read counters in Record do not disturb this, as their map entries were
    // created by the first evaluation above.
    g_allocations = 0;
    g_count_allocations = true;
    for (int record = 0; record < 100; ++record) EvaluateExpToken(*trees[i], ctx);
    // Counting stops before the check, so allocations made by GoogleTest while reporting a failure
    // stay out of the figure.
    g_count_allocations = false;
    EXPECT_EQ(g_allocations.load(), 0) << texts[i];
  }
}

}  // namespace
}  // namespace vedrix
