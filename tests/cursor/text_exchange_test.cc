// Delimited text import and export through the cursor: a round trip of
// every field type, the tokenizer's quoting rules, line ends, chunk
// boundaries, and errors that name their line and column.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "platform/bcd.h"
#include "platform/date_utils.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::Numbered;
using Record = std::vector<std::uint8_t>;

// Binary mode keeps "\r\n" as two bytes on every platform, which the exact comparisons of exported
// text rely on.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Truncation drops what an earlier call left in the file. The stream closes on return, so the
// import that follows sees all the bytes.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Every field type the cursor reads and writes today (BYTES and VARBYTES
// are exchanged as raw text and are left out).
std::vector<TFieldDefinition> AllTypes() {
  // The tests address these fields by position: 3 is the BLOB, 8 the BCD amount, 13 the autoinc
  // serial and 14 the wide string. A field inserted in between would shift the PutField calls, the
  // skipped BLOB and the expected CSV lines.
  auto fields = Numbered({Field("Name", dtSTRING, 40), Field("Born", dtDATE),
                          Field("Notes", dtBLOB, 0, stMEMO), Field("Active", dtBOOLEAN),
                          Field("Small", dtSMALLINT), Field("Count", dtINTEGER),
                          Field("Ratio", dtFLOAT), Field("Amount", dtBCD), Field("Start", dtTIME),
                          Field("Stamp", dtTIMESTAMP), Field("Word", dtWORD),
                          Field("Big", dtLARGEINT), Field("Serial", dtINTEGER, 0, stAUTOINC),
                          Field("Wide", dtSTRING, 20, stWIDE)});
  // Index 7 counts from zero, so this is Amount, field 8. The two decimals match the 2 given to
  // CurrToBCDValue when the round trip fills it.
  fields[7].Decimals = 2;
  return fields;
}

// Fixture for tests that exchange text through the scratch folder: Import writes its text to
// in.txt and reads that into the cursor, while exports go to out.csv and are checked with
// ReadFile. Rows turns the stored records into strings that can be compared in one expression.
class TextExchangeTest : public CursorTest {
 protected:
  // Creates the table and hands back an open cursor that the caller owns.
  std::unique_ptr<TCursorInterface> Open(const std::string& name,
                                         std::vector<TFieldDefinition> fields) {
    CreateTable(name, std::move(fields));
    std::unique_ptr<TCursorInterface> cursor(NewCursor(name));
    cursor->OpenCursor();
    return cursor;
  }
  // The name a cursor gives for a text file of the scratch folder: its
  // path locally; a server takes names inside its database folder only.
  std::string ExchangePath(const std::string& file) const { return Remote() ? file : FilePath(file); }
  // Every field of the cursor, in order.
  static std::vector<const TFieldDefinition*> FieldList(TCursorInterface& cursor) {
    std::vector<const TFieldDefinition*> list;
    for (std::int32_t i = 1; i <= cursor.Layout().FieldCount(); ++i) {
      list.push_back(cursor.Layout().GetFieldDefinitionByPos(i));
    }
    return list;
  }
  // Returns what ImportTable returns, which the tests compare with the number of records. Dates,
  // times and the decimal point have fixed formats here, so a test that needs others calls
  // ImportTable itself.
  std::int32_t Import(TCursorInterface& cursor, const std::string& text, char delimiter = ',',
                      bool headers = false, std::vector<const TFieldDefinition*> list = {}) {
    WriteFile(FilePath("in.txt"), text);
    // Without headers an empty list means all fields in table order. With headers the list stays
    // empty and a count of 0 is passed, which leaves the choice of fields to the first line of the
    // text.
    if (list.empty() && !headers) list = FieldList(cursor);
    return cursor.ImportTable(ExchangePath("in.txt"), delimiter,
                              static_cast<std::uint16_t>(list.size()), list.data(), "dd.mm.yyyy",
                              "hh:nn:ss.zzz", '.', headers, false);
  }
  // The records in physical order as the texts of their fields.
  static std::vector<std::vector<std::string>> Rows(TCursorInterface& cursor) {
    // Moves the cursor: it starts at the beginning and reads until GetNextRecord returns something
    // other than 0, so the position from before the call is lost.
    std::vector<std::vector<std::string>> rows;
    Record r(cursor.Layout().RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(r.data()) == 0) {
      std::vector<std::string> row;
      for (std::int32_t i = 1; i <= cursor.Layout().FieldCount(); ++i) {
        char value[600] = {};
        bool blank = true;
        cursor.Layout().GetField(i, r.data(), value, blank);
        const TFieldDefinition& field = *cursor.Layout().GetFieldDefinitionByPos(i);
        // Tested before the type, so that a null shows as "<null>" and stays distinct from an
        // empty string or a zero.
        if (blank) {
          row.push_back("<null>");
        } else if (field.DataType == dtSTRING) {
          row.push_back(value);
        } else if (field.DataType == dtINTEGER) {
          std::int32_t number = 0;
          std::memcpy(&number, value, sizeof number);
          row.push_back(std::to_string(number));
        } else {
          std::string hex;
          // Other types become the hex of their DataSize raw bytes in memory order, so the
          // smallint -32768 gives "0080" on a little-endian machine. The cast to unsigned matters:
          // a negative char shifted right would give a negative index.
          for (std::uint16_t b = 0; b < field.DataSize; ++b) {
            hex += "0123456789abcdef"[static_cast<std::uint8_t>(value[b]) >> 4];
            hex += "0123456789abcdef"[static_cast<std::uint8_t>(value[b]) & 15];
          }
          row.push_back(hex);
        }
      }
      rows.push_back(row);
    }
    return rows;
  }
};

TEST_F(TextExchangeTest, CsvRoundTripOfEveryTypeWithGermanDecimals) {
  auto source = Open("Source", AllTypes());
  std::vector<Record> written;
  auto add = [&](const std::function<void(Record&)>& fill) {
    Record r(source->Layout().RecordSize());
    source->InitRecord(r.data());
    fill(r);
    source->AppendRecord(r.data());
    written.push_back(r);
  };
  // Passes the address of the value, so its type must be the one the field stores. That is why the
  // calls spell out std::uint16_t or std::int16_t instead of using plain int literals.
  auto put = [&](Record& r, std::int32_t field, const auto& value) {
    source->Layout().PutField(field, r.data(), &value);
  };
  // Builds a filler for one record. The values are captured by copy because the filler runs after
  // this call has returned; fields 3 and 13 are left alone, so Notes stays null and the serial
  // comes from the engine.
  auto full = [&](const std::string& name, std::int32_t year, double ratio, Currency amount,
                  std::int32_t ms, std::int64_t big) {
    return [=, &source, &put](Record& r) {
      source->Layout().PutField(1, r.data(), name.c_str());
      std::int32_t date = 0;
      // February 28 exists in every year, so the same day serves the years 1, 2024 and 9999. A
      // failed ASSERT leaves only this lambda; the record is still appended.
      ASSERT_TRUE(TryEncodeDate(year, 2, 28, date));
      put(r, 2, date);
      put(r, 4, std::uint16_t{1});
      put(r, 5, std::int16_t{-32768});
      put(r, 6, std::int32_t{-2000000000});
      put(r, 7, ratio);
      std::uint8_t bcd[34] = {};
      // Amounts count ten-thousandths: 123456700 stands for 12345.67 and is expected in the file
      // as 12345,67.
      ASSERT_TRUE(CurrToBCDValue(2, amount, bcd));
      source->Layout().PutField(8, r.data(), bcd);
      put(r, 9, ms);
      // Milliseconds: the day number times 86400000 per day, plus the time of day. For the first
      // record 45296789 is 12:34:56.789.
      put(r, 10, static_cast<double>(date) * 86400000.0 + ms);
      put(r, 11, std::uint16_t{65535});
      put(r, 12, big);
      // "Grüße" as UTF-16LE code units.
      const std::u16string wide = u"Gr\u00fc\u00dfe";
      source->Layout().PutField(14, r.data(), wide.c_str());
    };
  };
  add(full("plain", 2024, 1234.5, 123456700, 45296789, INT64_C(9000000000000000000)));
  // The text holds both the delimiter and quotes, so it survives only if it is quoted and its
  // quotes are doubled. Year 1 tests the zero padding of the year.
  add(full("with \"quotes\"; and, delimiters", 1, -0.000125, -5, 0, -1));
  // Line breaks of both kinds inside a value must not end the record. 86399999 is 23:59:59.999,
  // the last millisecond of a day.
  add(full("two\r\nlines and\nan LF", 9999, 1.5e20, 0, 86399999, 0));
  add([](Record&) {});  // every field null but the serial

  auto list = FieldList(*source);
  EXPECT_EQ(source->ExportTable(ExchangePath("out.csv"), ';', static_cast<std::uint16_t>(list.size()),
                                list.data(), "dd.mm.yyyy", "hh:nn:ss.zzz", ',', true, false),
            4);
  const std::string csv = ReadFile(FilePath("out.csv"));
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "Name;Born;Notes;Active;Small;Count;Ratio;Amount;Start;Stamp;Word;Big;Serial;Wide");
  // Strings alone are quoted, numbers carry the German separator.
  EXPECT_NE(csv.find("\"with \"\"quotes\"\"; and, delimiters\";28.02.0001"), std::string::npos)
      << csv;
  // A decimal comma needs no quotes here because the delimiter is a semicolon.
  EXPECT_NE(csv.find(";1234,5;12345,67;"), std::string::npos) << csv;
  // Twelve empty values come before the serial in field 13, hence twelve semicolons, then 4, then
  // one more semicolon before the empty Wide.
  EXPECT_NE(csv.find("\r\n;;;;;;;;;;;;4;\r\n"), std::string::npos) << "the null record: " << csv;
  // The literal is split after \xDF because a hex escape takes in every hex digit that follows,
  // and the "e" would become part of it.
  EXPECT_NE(csv.find(";\"Gr\xFC\xDF" "e\"\r\n"), std::string::npos) << "wide text as Windows-1252";

  auto target = Open("Target", AllTypes());
  // A count of 0 with a null list makes the header line written by the export select the fields.
  const std::int32_t imported =
      target->ImportTable(ExchangePath("out.csv"), ';', 0, nullptr, "dd.mm.yyyy", "hh:nn:ss.zzz", ',',
                          true, false);
  EXPECT_EQ(imported, 4);
  auto expected = Rows(*source);
  for (auto& row : expected) row[2] = "<null>";  // BLOB contents are not exchanged
  EXPECT_EQ(Rows(*target), expected);
  // Stored bytes agree field by field, floats and timestamps to the bit.
  Record a(source->Layout().RecordSize()), b(target->Layout().RecordSize());
  source->SetToBegin();
  target->SetToBegin();
  while (source->GetNextRecord(a.data()) == 0) {
    ASSERT_EQ(target->GetNextRecord(b.data()), 0);
    for (std::int32_t i = 1; i <= source->Layout().FieldCount(); ++i) {
      // Field 3 is the BLOB, which differs by design, as in the rows above.
      if (i == 3) continue;
      // Both buffers are zeroed for each field, so bytes that GetField leaves unwritten, as for a
      // null, compare equal.
      std::uint8_t va[600] = {}, vb[600] = {};
      bool na = true, nb = true;
      source->Layout().GetField(i, a.data(), va, na);
      target->Layout().GetField(i, b.data(), vb, nb);
      EXPECT_EQ(na, nb) << "field " << i;
      EXPECT_EQ(std::memcmp(va, vb, source->Layout().GetFieldDefinitionByPos(i)->DataSize), 0)
          << "field " << i;
    }
  }
}

TEST_F(TextExchangeTest, TokenizerQuotesBlanksAndEmptyValues) {
  auto fields = Numbered({Field("Num", dtINTEGER), Field("A", dtSTRING, 20),
                          Field("B", dtSTRING, 20), Field("C", dtSTRING, 20)});
  // Only B has a default, which lets the empty values of A and C show the other outcome, null.
  fields[2].Default = "dflt";
  auto cursor = Open("T", fields);
  // Line by line: an empty B takes its default; blanks around values are skipped, single quotes
  // work like double ones, and a doubled quote in an unquoted value becomes one; the empty line
  // yields no record, so the count is 4; the last line needs no line end.
  EXPECT_EQ(Import(*cursor,
                   "1,\"a,b\",,\"say \"\"hi\"\"\"\r\n"
                   "  2,'it''s' ,x,y\"\"z\r\n"
                   "3,,,\r\n"
                   "\r\n"
                   "4,last,line,no end"),
            4);
  const auto rows = Rows(*cursor);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "a,b", "dflt", "say \"hi\""}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "it's", "x", "y\"z"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"3", "<null>", "dflt", "<null>"}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"4", "last", "line", "no end"}));
}

TEST_F(TextExchangeTest, LfOnlyFilesAndLineBreaksInsideQuotesImport) {
  auto cursor = Open("T", Numbered({Field("Num", dtINTEGER), Field("Text", dtSTRING, 30)}));
  // The LF inside the quotes belongs to the value, so four line feeds make three records.
  EXPECT_EQ(Import(*cursor, "1,one\n2,\"two\nlines\"\n3,three\n"), 3);
  const auto rows = Rows(*cursor);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][1], "two\nlines");
  EXPECT_EQ(rows[2][1], "three");
}

TEST_F(TextExchangeTest, RecordsAcrossManyChunksImport) {
  auto cursor = Open("T", Numbered({Field("Num", dtINTEGER), Field("Text", dtSTRING, 200)}));
  std::string text;
  const int count = 4000;
  // The length cycles through 97 values, so chunk ends fall on varying places in the records.
  // Record 2 is written as 2,"xx"" with a CRLF, then 2" and a CRLF, and reads back as xx", a CRLF
  // and 2. Repeating the number inside the value exposes text that ends up in the wrong record.
  for (int i = 1; i <= count; ++i) {
    // Quoted values with line breaks and doubled quotes land on chunk ends.
    text += std::to_string(i) + ",\"" + std::string(static_cast<std::size_t>(i % 97), 'x') +
            "\"\"\r\n" + std::to_string(i) + "\"\r\n";
  }
  EXPECT_GT(text.size(), 3u * 65536);
  EXPECT_EQ(Import(*cursor, text), count);
  const auto rows = Rows(*cursor);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i) {
    ASSERT_EQ(rows[static_cast<std::size_t>(i - 1)][1],
              std::string(static_cast<std::size_t>(i % 97), 'x') + "\"\r\n" + std::to_string(i))
        << i;
  }
}

TEST_F(TextExchangeTest, ErrorsNameLineAndColumnAndKeepEarlierRecords) {
  // Line and column count from 1. The column is that of the offending value or character: in
  // "abcde,x1" the value x1 starts at column 7, and an unterminated value is reported at its
  // opening quote.
  struct Case {
    const char* what;
    std::string text;
    std::int32_t line, column;
    std::string message;  // the part after the table name
    std::int32_t kept;    // records appended before the error
  };
  // The record holding the error is not appended, even when its first values were valid: "b,2,3"
  // fails at its third value and only the line before it is kept. The zero byte case gives the
  // length 10 explicitly, since a string built from the bare literal would end at the zero.
  const std::vector<Case> cases = {
      {"bad integer", "a,1\r\nb,2\r\nabcde,x1\r\nd,4\r\n", 3, 7,
       "Invalid expression x1 found  in import data", 2},
      {"unterminated quote at the end", "a,1\nb,\"2\n", 2, 3, "Missing \" in import data", 1},
      {"CR without LF", "a,1\rb,2\r\n", 1, 5, "Expected \n but instead found b in import data", 0},
      {"too many values", "a,1\r\nb,2,3\r\n", 2, 5, "Invalid number of fields in import data", 1},
      {"value without delimiter", "\"a\"b,1\r\n", 1, 4,
       "Expected , but instead found b in import data", 0},
      {"zero byte", std::string("a,1\r\nb,\0\r\n", 10), 2, 3,
       "Invalid character #0 in import data", 1},
  };
  for (const Case& c : cases) {
    auto cursor = Open("T", Numbered({Field("Name", dtSTRING, 20), Field("Number", dtINTEGER)}));
    // Caught by hand because the line, the column and the bare message are read from the exception
    // itself.
    try {
      Import(*cursor, c.text);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EVEDRIXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), VEDRIX_IMPORTERROR) << c.what;
      EXPECT_EQ(e.ErrorLine(), c.line) << c.what;
      EXPECT_EQ(e.ErrorColumn(), c.column) << c.what;
      EXPECT_EQ(e.ErrorMessage(), c.message) << c.what;
      EXPECT_NE(std::string(e.what()).find("import into the table 'T'"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(static_cast<std::int32_t>(Rows(*cursor).size()), c.kept) << c.what;
    // Each pass creates T anew, so the table has to be gone by the end of the pass. The cursor
    // that has it open is destroyed before the delete.
    cursor.reset();
    std::unique_ptr<TCursorInterface> remover(NewCursor("T", true));
    remover->DeleteTable();
  }
}

TEST_F(TextExchangeTest, LineLongerThanAChunkFailsCleanly) {
  auto cursor = Open("T", Numbered({Field("Name", dtSTRING, 20), Field("Number", dtINTEGER)}));
  // 70000 digits exceed both a 65536-byte chunk and the range of an integer field. The error comes
  // in the second line, so the first record stays and the third is not reached.
  const std::string text = "a,1\r\nb," + std::string(70000, '7') + "\r\nc,3\r\n";
  std::string message;
  EXPECT_EQ(CodeOf([&] { Import(*cursor, text); }, &message), VEDRIX_IMPORTERROR);
  EXPECT_NE(message.find("Invalid expression"), std::string::npos) << message;
  EXPECT_EQ(Rows(*cursor).size(), 1u);
}

TEST_F(TextExchangeTest, HeadersNameFieldsInAnyOrder) {
  auto cursor = Open("T", Numbered({Field("Name", dtSTRING, 20), Field("Number", dtINTEGER)}));
  // Names match regardless of case, and a column with an empty name has its values ignored. Rows
  // lists fields in table order, which is why "five" comes first.
  EXPECT_EQ(Import(*cursor, "NUMBER,,name\r\n5,ignored,five\r\n", ',', true), 1);
  EXPECT_EQ(Rows(*cursor)[0], (std::vector<std::string>{"five", "5"}));

  std::string message;
  EXPECT_EQ(CodeOf([&] { Import(*cursor, "Number,Nope\r\n6,x\r\n", ',', true); }, &message),
            VEDRIX_OUTOFRANGE);
  EXPECT_NE(message.find("Nope"), std::string::npos) << message;
  EXPECT_EQ(CodeOf([&] { Import(*cursor, "\r\n6,x\r\n", ',', true); }, &message),
            VEDRIX_IMPORTERROR);
  EXPECT_NE(message.find("No fields specified in import data"), std::string::npos) << message;
  // Calls ImportTable directly because Import would replace the empty list with all fields. It
  // reads the in.txt left by the call before; having neither a list nor headers is the error.
  EXPECT_EQ(CodeOf([&] {
              cursor->ImportTable(ExchangePath("in.txt"), ',', 0, nullptr, "", "", '.', false, false);
            }, &message),
            VEDRIX_IMPORTERROR);
  EXPECT_EQ(Rows(*cursor).size(), 1u) << "nothing appended by the failures";
}

TEST_F(TextExchangeTest, ExportQuotesStringsOnlyAndWritesCrLf) {
  auto cursor = Open("T", Numbered({Field("Name", dtSTRING, 20), Field("Number", dtINTEGER),
                                    Field("Price", dtFLOAT)}));
  auto list = FieldList(*cursor);
  auto export_to = [&](bool headers) {
    return cursor->ExportTable(ExchangePath("out.csv"), ',', 3, list.data(), "yyyy-mm-dd", "hh:nn",
                               '.', headers, false);
  };
  // An empty table still produces the file, with the header line alone.
  EXPECT_EQ(export_to(true), 0);
  EXPECT_EQ(ReadFile(FilePath("out.csv")), "Name,Number,Price\r\n");

  Import(*cursor, "say \"\"x\"\",7,2.5\nplain,8,\n");
  EXPECT_EQ(export_to(false), 2);
  // The three quotes at the end of the first value are a doubled quote and the closing one. The
  // null price is written as nothing after the comma, and the file holds only this export, without
  // the earlier header line.
  EXPECT_EQ(ReadFile(FilePath("out.csv")), "\"say \"\"x\"\"\",7,2.5\r\n\"plain\",8,\r\n");
  // The export walks the cursor itself and leaves it at the end.
  EXPECT_TRUE(cursor->Eof());

  std::string message;
  EXPECT_EQ(CodeOf([&] {
              cursor->ExportTable(ExchangePath("out.csv"), ',', 0, nullptr, "", "", '.', false, false);
            }, &message),
            VEDRIX_EXPORTERROR);
  EXPECT_NE(message.find("No fields specified for export data"), std::string::npos) << message;
}

TEST_F(TextExchangeTest, ProgressGrowsByTheStepAndEndsAt100) {
  auto cursor = Open("T", Numbered({Field("Text", dtSTRING, 60)}));
  std::vector<std::uint16_t> seen;
  // The lambda captures nothing and gets the vector through the data pointer, so seen has to exist
  // for as long as calls may report progress.
  cursor->SetProgressCallback(&seen, [](void* data, std::uint16_t percent) {
    static_cast<std::vector<std::uint16_t>*>(data)->push_back(percent);
  });
  std::string text;
  // About four chunks.
  for (int i = 0; i < 4000; ++i) text += std::to_string(i) + std::string(60, 'p') + "\r\n";
  Import(*cursor, text);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  // Strictly greater: a percentage that has not changed must not be reported again.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
  EXPECT_GE(seen.size(), 4u);

  // Cleared so that the checks below see the export's reports alone.
  seen.clear();
  auto list = FieldList(*cursor);
  cursor->ExportTable(ExchangePath("out.csv"), ',', 1, list.data(), "", "", '.', false, false);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  // Reaching 100 must be reported once, not again when the export finishes.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 100), 1);
}

}  // namespace
}  // namespace vedrix
