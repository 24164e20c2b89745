// Data definition, maintenance and transaction statements: columns with
// their types and options, index definitions, table options in their fixed
// order, the comma rule of CREATE TABLE, file names as delimited names.
#include <gtest/gtest.h>

#include "sql/sql_test_util.h"

namespace vedrix::sql_testing {
namespace {

// Checks the parser for definition, maintenance and transaction statements with two tables of
// cases, one for accepted text and one for refused text. An accepted statement goes through
// Prepare, and Summary turns the resulting model into one line that is compared with the expected
// text. A refused statement goes through Fail, and its message and position are compared with the
// case. Both suites take their cases as parameters, so a new rule of the grammar is covered by
// adding an entry and no new test body is needed.
struct ParseCase {
  // Both members are bare pointers that own nothing. The corpus fills them with string literals,
  // which live as long as the program; text built at run time would have to be kept alive
  // elsewhere.
  const char* sql;
  // The whole line is compared, so an option the parser sets without being asked shows up as a
  // difference. Sections are divided by " | ", and one with nothing to say is left out, as in
  // "EMPTY TABLE | table=t". EXPORT and IMPORT differ: they print their delimiter, date, time and
  // decimal settings even where the statement gives none, so these cases also fix the defaults.
  const char* summary;
};

// The SQL fixture is already a test class, so the parameter comes in through WithParamInterface.
// TestWithParam would bring in a second testing::Test base and make the class ambiguous.
class DefinitionGrammarTest : public TSqlTest, public ::testing::WithParamInterface<ParseCase> {};

// The body stops at the prepared model and does not run the statement, so a case says how the text
// is read and not what it would do to a table.
TEST_P(DefinitionGrammarTest, ParsesIntoModel) {
  const ParseCase& c = GetParam();
  // The statement is added to the failure text because the generated test names carry only an
  // index into the corpus.
  EXPECT_EQ(Summary(Prepare(c.sql)), c.summary) << c.sql;
}

// A column is written as its name, a type number, a subtype after a slash and a length in
// parentheses: VARCHAR(20) gives 1(20), GUID gives 1/50(38). DECIMAL(10,2) gives 8dec2, which
// shows the decimals but not the 10. A comma decides whom an option belongs to: "a INTEGER
// DESCRIPTION 'tbl'" describes the column, while a comma before DESCRIPTION makes it the table's.
// Indexes list the primary key first even when a UNIQUE column is written before it, so "a INT
// UNIQUE, b INT PRIMARY KEY" gives pk:(b),unique:a(a).
INSTANTIATE_TEST_SUITE_P(
    Corpus, DefinitionGrammarTest,
    ::testing::Values(
        ParseCase{"CREATE TABLE t (a INTEGER, b VARCHAR(20) NOT NULL DEFAULT 'x', PRIMARY KEY (a))",
                  "CREATE TABLE | table=t | fields=a 6,b 1(20) notnull default'x' | indexes=pk:(a)"},
        ParseCase{"CREATE TABLE t (a INTEGER PRIMARY KEY)",
                  "CREATE TABLE | table=t | fields=a 6 | indexes=pk:(a)"},
        ParseCase{"CREATE TABLE t (a INTEGER DESCRIPTION 'tbl')",
                  "CREATE TABLE | table=t | fields=a 6 desc'tbl'"},
        ParseCase{"CREATE TABLE t (a INTEGER, DESCRIPTION 'tbl')",
                  "CREATE TABLE | table=t | fields=a 6 | description=tbl"},
        ParseCase{"CREATE TABLE t (a INTEGER INDEX PAGE SIZE 8192)",
                  "CREATE TABLE | table=t | fields=a 6 | pagesize=8192"},
        ParseCase{"CREATE TABLE IF NOT EXISTS db\\t (a CHAR(10) NULLABLE CHARCASE UPPER, b DECIMAL(10,2) "
                  "MIN -5 MAXIMUM +7.5, c MEMO COMPRESS 6, d AUTOINC, e INT IDENTITY, f GUID, g BYTES(16), "
                  "h WIDECHAR(5) DEFAULT CURRENT_DATE, i TIMESTAMP DEFAULT 'it''s')",
                  "CREATE TABLE | table=db\\t | ifnotexists | fields=a 1/31(10) nullable case2,b 8dec2 "
                  "min'-5' max'+7.5',c 3/22 compress6,d 6/29,e 6/29,f 1/50(38),g 9(16),h 1/32(5) "
                  "default'CURRENT_DATE',i 11 default'it's'"},
        ParseCase{"CREATE TABLE t (a INT, b INT, UNIQUE NOCASE PRIMARY KEY (a, b DESC) COMPRESS FULL "
                  "NOKEYSTATS TEXT INDEX (b) STOP WORDS 'and ' + 'or  the' SPACE CHARS ' -' INCLUDE "
                  "CHARS '@' DESCRIPTION [My table] INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 LOCALE "
                  "CODE 1031 ENCRYPTED WITH 'pw' USER MAJOR VERSION 3 USER MINOR VERSION 4 LAST AUTOINC "
                  "100)",
                  "CREATE TABLE | table=t | locale=1031 | encrypted='pw' | fields=a 6,b 6 | "
                  "indexes=pk:unique:nocase:(a,b desc)compress3nokeystats | text=(b) | "
                  "stopwords=and,or,the | space= - | include=@ | description=My table | pagesize=8192 | "
                  "blocksize=1024 | major=3 | minor=4 | lastautoinc=100"},
        ParseCase{"CREATE TABLE t (a INT, CONSTRAINT pk PRIMARY KEY (a) TEXT INDEX ())",
                  "CREATE TABLE | table=t | fields=a 6 | indexes=pk:(a) | text=()"},
        ParseCase{"CREATE TABLE t (a INT UNIQUE, b INT PRIMARY KEY)",
                  "CREATE TABLE | table=t | fields=a 6,b 6 | indexes=pk:(b),unique:a(a)"},
        ParseCase{"CREATE TABLE t (a INT UNIQUE, c INT UNIQUE, b INT, PRIMARY KEY (b))",
                  "CREATE TABLE | table=t | fields=a 6,c 6,b 6 | indexes=pk:(b),unique:a(a),unique:c(c)"},
        ParseCase{"ALTER TABLE t ADD c INTEGER AT 2, DROP d, REDEFINE e f VARCHAR(30)",
                  "ALTER TABLE | table=t | fields=add:c 6 at2,drop:d,redefine:e>f 1(30)"},
        ParseCase{"ALTER TABLE t REDEFINE e VARCHAR(30) NOT NULL",
                  "ALTER TABLE | table=t | fields=redefine:e 1(30) notnull"},
        ParseCase{"ALTER TABLE IF EXISTS t ADD COLUMN IF NOT EXISTS c INT, REDEFINE COLUMN IF EXISTS d "
                  "DESCRIPTION x, DROP COLUMN IF EXISTS e NOBACKUP",
                  "ALTER TABLE | table=t | ifexists | fields=add:ifnotexists:c 6,redefine:ifexists:d "
                  "desc'x',drop:ifexists:e | nobackup"},
        ParseCase{"ALTER TABLE t DROP PRIMARY KEY, ADD CONSTRAINT k PRIMARY KEY (a), REDEFINE UNIQUE "
                  "PRIMARY KEY (b) DESCRIPTION 'd'",
                  "ALTER TABLE | table=t | indexes=pk:drop:(),pk:add:(a),pk:redefine:unique:(b) | "
                  "description=d"},
        ParseCase{"ALTER TABLE t ADD c INT UNIQUE", "ALTER TABLE | table=t | fields=add:c 6 | "
                                                    "indexes=add:unique:c(c)"},
        ParseCase{"ALTER TABLE t ADD c INT PRIMARY KEY",
                  "ALTER TABLE | table=t | fields=add:c 6 | indexes=pk:add:(c)"},
        ParseCase{"ALTER TABLE t LAST AUTOINC 7", "ALTER TABLE | table=t | lastautoinc=7"},
        ParseCase{"CREATE UNIQUE NOCASE INDEX i ON t (a DESC) COMPRESS FULL",
                  "CREATE INDEX | table=t | indexes=unique:nocase:i(a desc)compress3"},
        ParseCase{"CREATE INDEX IF NOT EXISTS i ON t (a, b ASC) COMPRESS DUPBYTE NOKEYSTATS",
                  "CREATE INDEX | table=t | ifnotexists | indexes=i(a,b)compress1nokeystats"},
        ParseCase{"CREATE NOCASE INDEX i ON t (a)", "CREATE INDEX | table=t | indexes=nocase:i(a)"},
        ParseCase{"DROP INDEX t.i", "DROP INDEX | table=t | index=i"},
        ParseCase{"DROP INDEX IF EXISTS db\\t.PRIMARY", "DROP INDEX | table=db\\t | index=PRIMARY | ifexists"},
        ParseCase{"DROP TABLE IF EXISTS t", "DROP TABLE | table=t | ifexists"},
        ParseCase{"EMPTY TABLE t", "EMPTY TABLE | table=t"},
        ParseCase{"VERIFY TABLE [my table]", "VERIFY TABLE | table=my table"},
        ParseCase{"UPGRADE TABLE t;", "UPGRADE TABLE | table=t"},
        ParseCase{"REPAIR TABLE t FORCEINDEXREBUILD", "REPAIR TABLE | table=t | forceindexrebuild"},
        ParseCase{"OPTIMIZE TABLE t ON i NOBACKUP", "OPTIMIZE TABLE | table=t | index=i | nobackup"},
        ParseCase{"RENAME TABLE IF EXISTS t TO u", "RENAME TABLE | table=t | to=u | ifexists"},
        ParseCase{"EXPORT TABLE t TO \"/tmp/out file.csv\" DELIMITER ';' WITH HEADERS",
                  "EXPORT TABLE | table=t | file=/tmp/out file.csv delim=; headers date=yyyy-mm-dd "
                  "time=hh:mm:ss.zzz ampm dec=."},
        ParseCase{"IMPORT TABLE t EXCLUSIVE FROM [in.csv] COLUMNS (a, [b c]) DATE 'dd.mm.yyyy' TIME "
                  "'hh:mm' DECIMAL ','",
                  "IMPORT TABLE | table=t | file=in.csv exclusive delim=, columns=a,b c date=dd.mm.yyyy "
                  "time=hh:mm dec=,"},
        ParseCase{"START TRANSACTION WITH a, b, db\\c", "START TRANSACTION | with=a,b,db\\c"},
        ParseCase{"ROLLBACK WORK", "ROLLBACK"},
        ParseCase{"COMMIT WORK FLUSH", "COMMIT | flush"}));

// Kept apart from the fixture above because its parameter type differs: a case here holds a
// message with a line and column in place of a summary.
class DefinitionErrorTest : public TSqlTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(DefinitionErrorTest, RefusedWithMessageAndPosition) {
  const ErrorCase& c = GetParam();
  // Fail is the opposite of Prepare: the statement is expected to be refused, and what comes back
  // describes the refusal.
  TParseFailure f = Fail(c.sql);
  // The message and the position are both part of the case, so rewording an error or reporting it
  // at another token breaks the test.
  ExpectFailureAsStated(c, f);
}

// The last two numbers are line and column, counted from 1. A wrong token is reported where it
// starts: in "CREATE TABLE t a INT" the a is at 16. A missing one is reported just past the end:
// "CREATE TABLE t (a INT" has 21 characters and gives 22. The length error of CHAR(600) points to
// the column name at 17, not to the number. In the first case the comma makes INDEX a column name,
// so PAGE at 34 stands where a type is due. The message names the statement by its first words,
// hence "CREATE UNIQUE".
INSTANTIATE_TEST_SUITE_P(
    Corpus, DefinitionErrorTest,
    ::testing::Values(
        ErrorCase{"CREATE TABLE t (a INTEGER, INDEX PAGE SIZE 8192)",
                  "Expected SQL data type but instead found PAGE in CREATE TABLE SQL statement", 1, 34},
        ErrorCase{"CREATE TABLE t (a CHAR(600))",
                  "Length argument must be greater than 0 and less than or equal to 512 in CREATE "
                  "TABLE SQL statement",
                  1, 17},
        ErrorCase{"CREATE TABLE t (a INT DEFAULT NULL)",
                  "Expected default expression but instead found NULL in CREATE TABLE SQL statement",
                  1, 31},
        ErrorCase{"CREATE TABLE t (a INT MIN x)",
                  "Expected minimum expression but instead found x in CREATE TABLE SQL statement", 1,
                  27},
        ErrorCase{"CREATE TABLE t (a INT CHARCASE TITLE)",
                  "Expected UPPER, LOWER, or NOCHANGE but instead found TITLE in CREATE TABLE SQL "
                  "statement",
                  1, 32},
        ErrorCase{"CREATE TABLE t (a INT, PRIMARY KEY (a) COMPRESS SOME)",
                  "Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found SOME in CREATE TABLE "
                  "SQL statement",
                  1, 49},
        ErrorCase{"CREATE TABLE t (a INT PRIMARY KEY, b INT PRIMARY KEY)",
                  "Duplicate primary key not allowed in CREATE TABLE SQL statement", 1, 42},
        ErrorCase{"CREATE TABLE t (a INT USER PATCH VERSION 1)",
                  "Expected MAJOR or MINOR but instead found PATCH in CREATE TABLE SQL statement", 1,
                  28},
        ErrorCase{"CREATE TABLE t (a INT", "Missing ) in CREATE TABLE SQL statement", 1, 22},
        ErrorCase{"CREATE TABLE t a INT", "Expected ( but instead found a in CREATE TABLE SQL statement",
                  1, 16},
        ErrorCase{"CREATE TABLE t (a INT COMPRESS 10)",
                  "Expected compression level from 0 to 9 but instead found 10 in CREATE TABLE SQL "
                  "statement",
                  1, 32},
        ErrorCase{"ALTER TABLE t ADD c INT AT x",
                  "Expected Integer but instead found x in ALTER TABLE SQL statement", 1, 28},
        ErrorCase{"ALTER TABLE t ADD c", "Missing SQL data type in ALTER TABLE SQL statement", 1, 20},
        ErrorCase{"CREATE UNIQUE i ON t (a)",
                  "Expected INDEX but instead found i in CREATE UNIQUE SQL statement", 1, 15},
        ErrorCase{"CREATE INDEX 'i' ON t (a)",
                  "Expected index name but instead found 'i' in CREATE INDEX SQL statement", 1, 14},
        ErrorCase{"DROP INDEX t", "Missing index name in DROP INDEX SQL statement", 1, 13},
        ErrorCase{"DROP INDEX t i", "Expected index name but instead found i in DROP INDEX SQL statement",
                  1, 14},
        ErrorCase{"RENAME TABLE t u", "Expected TO but instead found u in RENAME TABLE SQL statement", 1,
                  16},
        ErrorCase{"EXPORT TABLE t TO '/tmp/out.csv'",
                  "Expected file name but instead found '/tmp/out.csv' in EXPORT TABLE SQL statement",
                  1, 19},
        ErrorCase{"EXPORT TABLE t TO f DELIMITER 9",
                  "Expected NULL, Memo expression but instead found 9 in EXPORT TABLE SQL statement",
                  1, 31},
        ErrorCase{"IMPORT TABLE t FROM f DATE yyyy",
                  "Expected date format string but instead found yyyy in IMPORT TABLE SQL statement",
                  1, 28},
        ErrorCase{"ROLLBACK FLUSH",
                  "Expected end of statement but instead found FLUSH in ROLLBACK SQL statement", 1, 10},
        ErrorCase{"START TRANSACTION WITH", "Missing table name in START TRANSACTION SQL statement", 1,
                  23}));

}  // namespace
}  // namespace vedrix::sql_testing
