// The grammar of the data-definition, maintenance and transaction
// statements: CREATE and ALTER TABLE with their column, index and table
// options, CREATE and DROP INDEX, DROP, RENAME, EMPTY, OPTIMIZE, VERIFY,
// REPAIR, UPGRADE, EXPORT and IMPORT TABLE, START TRANSACTION, ROLLBACK and
// COMMIT.
#include <limits>

#include "engine/expr/verifier.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_lexer.h"
#include "engine/sql/sql_parser.h"

namespace vedrix {

namespace {

// Reads one definition, maintenance or transaction statement token by token and records its
// clauses in the shared `parsed_`, which the preparation and the executors work from later.
// Statement methods call clause methods, and all of them advance the same parser, so each must
// leave it on the first token it did not use. Optional clauses are tested one after another, which
// makes their written order part of the grammar. `FQueryType` must be set beforehand, since the
// handling of primary keys and of EXPORT and IMPORT depends on it. Every statement method finishes
// with `ParseStatementEnd`.
constexpr std::int32_t kMaxWord = std::numeric_limits<std::uint16_t>::max();

}  // namespace

// Once IF has been read the clause is committed: EXISTS must follow. Without IF no token is
// consumed and the flag is left alone, so statement methods can call this unconditionally.
void TDefinitionGrammar::ParseIfExists() {
  TExpressionParser& p = Parser();
  if (!SkipSymbol(p, "IF")) return;
  RequireSymbol(p, "EXISTS");
  parsed_.FOnlyIfExists = true;
}

void TDefinitionGrammar::ParseIfNotExists() {
  TExpressionParser& p = Parser();
  if (!SkipSymbol(p, "IF")) return;
  RequireSymbol(p, "NOT");
  RequireSymbol(p, "EXISTS");
  parsed_.FOnlyIfNotExists = true;
}

// Can run twice on one `Field`. The first call stores the column's name and the second, made by
// REDEFINE for a renamed column, stores the new name. A data type found by either call goes into
// the same type members, so a type after the new name replaces one read before.
void TDefinitionGrammar::ParseColumnDefinition(TCreateField& Field, bool TypeRequired) {
  TExpressionParser& p = Parser();
  TExpressionVerifier& v = Verifier();
  // The mark fixes where `ExpressionAsString` starts. The text is fetched before the data type is
  // parsed, so the literal holds the column name alone.
  p.MarkExpression();
  TExpTokenPtr node = p.ParseExpression8(sql_places::kPlain);
  v.CheckFieldTokenType(node.get());
  std::string literal = p.ExpressionAsString();
  if (p.ParseDataTypeExpression(*node, sql_places::kPlain, !TypeRequired)) {
    v.VerifyDataTypeToken(node.get());
    Field.FDataType = node->FDataType;
    Field.FSubType = node->FSubType;
    if (node->FDataType == dtSTRING) {
      // For a string the data size is one more than the declared length, so a size of 21 gives a
      // length of 20. Byte types have no such extra byte and take the size as it is.
      Field.FLength = static_cast<std::uint16_t>(node->DataSize() - 1);
    } else if (node->FDataType == dtBYTES || node->FDataType == dtVARBYTES) {
      Field.FLength = static_cast<std::uint16_t>(node->DataSize());
    } else if (node->FDataType == dtBCD) {
      Field.FDecimals = node->FDataDecimals;
    }
  }
  // A token tree already present is what marks the second call. The name is copied out before the
  // tree is moved, because `node` is null afterwards.
  if (Field.FExpressionTokens == nullptr) {
    Field.FFieldName = node->FFieldName;
    Field.FExpressionLiteral = literal;
    Field.FExpressionTokens = std::move(node);
  } else {
    Field.FNewFieldName = node->FFieldName;
    Field.FNewExpressionLiteral = literal;
    Field.FNewExpressionTokens = std::move(node);
  }
}

// Takes the position from the current token, so call it before consuming the clause's first word
// if errors are to point there. The list owns the index through a pointer, so the returned
// reference stays valid when the list grows or `PlacePrimaryKey` reorders it.
TCreateIndex& TDefinitionGrammar::NewCreateIndex() {
  TExpressionParser& p = Parser();
  auto index = std::make_unique<TCreateIndex>(&query_);
  index->FLine = p.CurLine();
  index->FColumn = p.CurColumn();
  parsed_.FCreateIndexes.push_back(std::move(index));
  return *parsed_.FCreateIndexes.back();
}

// `Index` must already be in `FCreateIndexes`. Only CREATE TABLE checks for duplicates and
// reorders; for ALTER TABLE the flag is set and the clauses keep their written order. With a
// UNIQUE column a followed by a primary key on b, the list changes from a, b to b, a.
void TDefinitionGrammar::PlacePrimaryKey(TCreateIndex& Index) {
  Index.FPrimaryKey = true;
  if (parsed_.FQueryType != skCreateTable) return;
  // The primary key becomes the table's primary index whatever the order of
  // the clauses, so it goes first; a second one is refused.
  for (const auto& other : parsed_.FCreateIndexes) {
    // `Index` was flagged above and is itself in the list, so it has to be left out or every
    // primary key would count as its own duplicate.
    if (other.get() != &Index && other->FPrimaryKey)
      Verifier().GeneralError(Index.FLine, Index.FColumn, "Duplicate primary key not allowed");
  }
  for (std::size_t i = 0; i < parsed_.FCreateIndexes.size(); ++i) {
    if (parsed_.FCreateIndexes[i].get() != &Index) continue;
    // The pointer is moved out before its slot is erased, otherwise the erase would destroy the
    // index that `Index` refers to. The loop ends right after the insertion because the positions
    // have shifted.
    TParsedPtr<TCreateIndex> taken = std::move(parsed_.FCreateIndexes[i]);
    parsed_.FCreateIndexes.erase(parsed_.FCreateIndexes.begin() + static_cast<std::ptrdiff_t>(i));
    parsed_.FCreateIndexes.insert(parsed_.FCreateIndexes.begin(), std::move(taken));
    return;
  }
}

// The options are accepted only in the order tested here. Each value has a companion Set flag, so
// a clause that states the default can be told from an absent one: NULLABLE stores false in
// `FRequired` but still sets `FRequiredSet`. `AddIndex` and `RedefineIndex` affect only an index
// that the column itself asks for.
void TDefinitionGrammar::ParseColumnOptions(TCreateField& Field, bool AddIndex, bool RedefineIndex) {
  TExpressionParser& p = Parser();
  if (SkipSymbol(p, "DESCRIPTION")) {
    if (p.CheckToken(tkEnd)) p.ExpectedExpressionError("description", false);
    Field.FDescription = p.TokenAsString();
    Field.FDescriptionSet = true;
    p.NextToken();
  }
  if (SkipSymbol(p, "NOT")) {
    RequireSymbol(p, "NULL");
    Field.FRequired = true;
    Field.FRequiredSet = true;
  } else if (SkipSymbol(p, "NULLABLE")) {
    Field.FRequired = false;
    Field.FRequiredSet = true;
  }
  // The word is only looked at here, not consumed, so that `NewCreateIndex` records the position
  // of PRIMARY or UNIQUE.
  if (p.CheckTokenSymbol("PRIMARY") || p.CheckTokenSymbol("UNIQUE")) {
    TCreateIndex& index = NewCreateIndex();
    index.FAddIndex = AddIndex;
    index.FRedefineIndex = RedefineIndex;
    if (SkipSymbol(p, "PRIMARY")) {
      RequireSymbol(p, "KEY");
    } else {
      p.NextToken();
      index.FUnique = true;
      // A column's UNIQUE option has no place for an index name, so the column's name serves.
      // ALTER TABLE later watches for key violations under this name.
      index.FIndexName = Field.FFieldName;
    }
    auto column = std::make_unique<TCreateIndexField>(&query_);
    column->FFieldName = Field.FFieldName;
    column->FExpressionLiteral = Field.FExpressionLiteral;
    // The field keeps its own tree, so the index column needs a separate copy to own.
    column->FExpressionTokens = CopyExpTokenTree(Field.FExpressionTokens.get());
    index.FFieldsList.push_back(std::move(column));
    if (!index.FUnique) PlacePrimaryKey(index);
  }
  if (SkipSymbol(p, "DEFAULT")) {
    Field.FDefaultValue = ParseColumnLimit("default expression");
    Field.FDefaultValueSet = true;
  }
  if (SkipSymbol(p, "MIN") || SkipSymbol(p, "MINIMUM")) {
    Field.FMinimumValue = ParseColumnLimit("minimum expression");
    Field.FMinimumValueSet = true;
  }
  if (SkipSymbol(p, "MAX") || SkipSymbol(p, "MAXIMUM")) {
    Field.FMaximumValue = ParseColumnLimit("maximum expression");
    Field.FMaximumValueSet = true;
  }
  if (SkipSymbol(p, "CHARCASE")) {
    if (SkipSymbol(p, "UPPER")) {
      Field.FCharCase = 2;
    } else if (SkipSymbol(p, "LOWER")) {
      Field.FCharCase = 1;
    } else if (SkipSymbol(p, "NOCHANGE")) {
      Field.FCharCase = 0;
    } else {
      p.ExpectedExpressionError("UPPER, LOWER, or NOCHANGE", false);
    }
    Field.FCharCaseSet = true;
  }
  if (SkipSymbol(p, "COMPRESS")) {
    if (!p.CheckToken(tkInteger)) p.ExpectedExpressionError("Integer", false);
    // zlib levels; a larger number would wrap in the one-byte setting.
    Field.FCompression = static_cast<std::uint8_t>(ParseIntegerToken(p, "compression level from 0 to 9", 0, 9));
    Field.FCompressionSet = true;
  }
}

// Returns the value as text and evaluates nothing, so CURRENT_DATE is kept as a word. A sign and
// the token after it are joined without a blank: a minus, a space and 5 give -5.
std::string TDefinitionGrammar::ParseColumnLimit(const char* What) {
  TExpressionParser& p = Parser();
  std::string text;
  if (TokenIsOneOf(p, {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_GUID", "TRUE",
                       "FALSE"}) ||
      p.CheckToken(tkInteger) || p.CheckToken(tkFloat)) {
    text = p.TokenLiteralString();
  } else if (p.TokenIsString()) {
    text = p.TokenAsString();
  } else if (p.CheckToken('-') || p.CheckToken('+')) {
    text = p.TokenLiteralString();
    p.NextToken();
    if (p.CheckToken(tkEnd)) p.ExpectedExpressionError(What, false);
    text += p.TokenIsString() ? p.TokenAsString() : p.TokenLiteralString();
  } else {
    p.ExpectedExpressionError(What, false);
  }
  // Each accepted form leaves the parser on the last token of the value, so this single step moves
  // past it for all of them.
  p.NextToken();
  return text;
}

// Only ever switches attributes on, so values that `ParseCreateIndex` set beforehand survive.
// UNIQUE has to come before NOCASE.
void TDefinitionGrammar::ParseIndexAttributes(TCreateIndex& Index) {
  TExpressionParser& p = Parser();
  if (SkipSymbol(p, "UNIQUE")) Index.FUnique = true;
  if (SkipSymbol(p, "NOCASE")) Index.FCaseInsensitive = true;
}

// The literal is taken before the direction is read, so ASC or DESC is not part of it. With
// neither word `FDescending` keeps its initial value. The token type is checked before the field
// name is read from the tree.
void TDefinitionGrammar::ParseIndexField(TCreateIndexField& Field) {
  TExpressionParser& p = Parser();
  p.MarkExpression();
  Field.FExpressionTokens = p.ParseExpression8(sql_places::kPlain);
  Field.FExpressionLiteral = p.ExpressionAsString();
  if (SkipSymbol(p, "ASC") || SkipSymbol(p, "ASCENDING")) {
    Field.FDescending = false;
  } else if (SkipSymbol(p, "DESC") || SkipSymbol(p, "DESCENDING")) {
    Field.FDescending = true;
  }
  Verifier().CheckFieldTokenType(Field.FExpressionTokens.get());
  Field.FFieldName = Field.FExpressionTokens->FFieldName;
}

// Needs at least one column, as the loop parses before it looks for a comma. The order written is
// the order of the key's columns in the list.
void TDefinitionGrammar::ParseIndexColumns(TCreateIndex& Index) {
  TExpressionParser& p = Parser();
  p.ErrorIfNotSkipToken('(');
  do {
    Index.FFieldsList.push_back(std::make_unique<TCreateIndexField>(&query_));
    ParseIndexField(*Index.FFieldsList.back());
  } while (p.SkipToken(','));
  p.ErrorIfNotSkipToken(')');
}

// The stored level does not follow the order of the words in the error text: DUPBYTE is 1,
// TRAILBYTE 2 and FULL 3. NOKEYSTATS is looked for even when COMPRESS is absent.
void TDefinitionGrammar::ParseIndexCompression(TCreateIndex& Index) {
  TExpressionParser& p = Parser();
  if (SkipSymbol(p, "COMPRESS")) {
    if (SkipSymbol(p, "FULL")) {
      Index.FCompressionLevel = 3;
    } else if (SkipSymbol(p, "DUPBYTE")) {
      Index.FCompressionLevel = 1;
    } else if (SkipSymbol(p, "TRAILBYTE")) {
      Index.FCompressionLevel = 2;
    } else if (SkipSymbol(p, "NONE")) {
      Index.FCompressionLevel = 0;
    } else {
      p.ExpectedExpressionError("FULL, DUPBYTE, TRAILBYTE, or NONE", false);
    }
  }
  ParseNoKeyStats(Index);
}

void TDefinitionGrammar::ParseNoKeyStats(TCreateIndex& Index) {
  if (SkipSymbol(Parser(), "NOKEYSTATS")) Index.FNoKeyStats = true;
}

// UNIQUE and NOCASE are attributes in front of PRIMARY KEY here, so UNIQUE without PRIMARY KEY
// after it is an error in this clause. The caller passes an index obtained from `NewCreateIndex`,
// which is what `PlacePrimaryKey` needs to find it in the list.
void TDefinitionGrammar::ParsePrimaryKeyClause(TCreateIndex& Index) {
  TExpressionParser& p = Parser();
  if (SkipSymbol(p, "CONSTRAINT")) {
    // The constraint's name is not kept.
    if (p.CheckToken(tkEnd)) p.ExpectedExpressionError("constraint name", false);
    p.NextToken();
  }
  ParseIndexAttributes(Index);
  RequireSymbol(p, "PRIMARY");
  RequireSymbol(p, "KEY");
  ParseIndexColumns(Index);
  ParseIndexCompression(Index);
  PlacePrimaryKey(Index);
}

// The expression is evaluated during parsing, so `parsed_` receives finished text and no tree has
// to be kept.
std::string TDefinitionGrammar::ParseEvaluatedText() {
  TExpTokenPtr tree = Parser().ParseExpression5(sql_places::kPlain);
  return EvaluateConstantText(*tree);
}

// The text index goes to `FCreateTextIndex` and not to `FCreateIndexes`, so the primary key search
// and reordering never meet it. STOP WORDS, SPACE CHARS and INCLUDE CHARS are read only after a
// TEXT INDEX clause, because the method returns at once without TEXT.
void TDefinitionGrammar::ParseTextIndex() {
  TExpressionParser& p = Parser();
  if (!p.CheckTokenSymbol("TEXT")) return;
  auto index = std::make_unique<TCreateIndex>(&query_);
  index->FLine = p.CurLine();
  index->FColumn = p.CurColumn();
  index->FTextIndex = true;
  p.NextToken();
  RequireSymbol(p, "INDEX");
  p.ErrorIfNotSkipToken('(');
  // An empty pair of parentheses is allowed and yields a text index without fields, which differs
  // from having no clause at all.
  if (!p.CheckToken(')')) {
    do {
      index->FFieldsList.push_back(std::make_unique<TCreateIndexField>(&query_));
      ParseIndexField(*index->FFieldsList.back());
    } while (p.SkipToken(','));
  }
  p.ErrorIfNotSkipToken(')');
  parsed_.FCreateTextIndex = std::move(index);
  if (SkipSymbol(p, "STOP")) {
    RequireSymbol(p, "WORDS");
    std::string words = ParseEvaluatedText();
    parsed_.FStopWords.clear();
    std::size_t start = 0;
    // Splits at blanks and drops empty pieces. For "a  the" with two blanks, a is stored, the
    // piece at position 2 is empty and skipped, and the last piece runs from 3 to the end at 6;
    // start then becomes 7 and the loop ends. An empty text stores no words, yet the Set flag
    // below still records that the clause was given.
    while (start <= words.size()) {
      std::size_t blank = words.find(' ', start);
      if (blank == std::string::npos) blank = words.size();
      if (blank > start) parsed_.FStopWords.push_back(words.substr(start, blank - start));
      start = blank + 1;
    }
    parsed_.FStopWordsSet = true;
  }
  if (SkipSymbol(p, "SPACE")) {
    RequireSymbol(p, "CHARS");
    parsed_.FSpaceChars = TextToCharSet(ParseEvaluatedText());
    parsed_.FSpaceCharsSet = true;
  }
  if (SkipSymbol(p, "INCLUDE")) {
    RequireSymbol(p, "CHARS");
    parsed_.FIncludeChars = TextToCharSet(ParseEvaluatedText());
    parsed_.FIncludeCharsSet = true;
  }
}

// Reads at most one USER clause. `ParseTableOptions` calls it twice so that MAJOR and MINOR may
// come in either order or singly; if the same one is given twice, the later number stands.
void TDefinitionGrammar::ParseUserVersion() {
  TExpressionParser& p = Parser();
  if (!SkipSymbol(p, "USER")) return;
  bool major = false;
  if (SkipSymbol(p, "MAJOR")) {
    major = true;
  } else if (!SkipSymbol(p, "MINOR")) {
    p.ExpectedExpressionError("MAJOR or MINOR", false);
  }
  RequireSymbol(p, "VERSION");
  // The upper bound of 65535 keeps the cast from cutting the number; 65536 is out of range instead
  // of becoming 0.
  auto version = static_cast<std::uint16_t>(ParseIntegerToken(p, "Integer", 0, kMaxWord));
  if (major) {
    parsed_.FUserMajorVersion = version;
    parsed_.FUserMajorVersionSet = true;
  } else {
    parsed_.FUserMinorVersion = version;
    parsed_.FUserMinorVersionSet = true;
  }
}

void TDefinitionGrammar::ParseTableOptions(bool WithNoBackup) {
  TExpressionParser& p = Parser();
  ParseTextIndex();
  if (SkipSymbol(p, "DESCRIPTION")) {
    if (p.CheckToken(tkEnd)) p.ExpectedExpressionError("description", false);
    parsed_.FDescription = p.TokenAsString();
    parsed_.FDescriptionSet = true;
    p.NextToken();
  }
  if (SkipSymbol(p, "INDEX")) {
    RequireSymbol(p, "PAGE");
    RequireSymbol(p, "SIZE");
    parsed_.FIndexPageSize = ParseIntegerToken(p);
    parsed_.FIndexPageSizeSet = true;
  }
  if (SkipSymbol(p, "BLOB")) {
    RequireSymbol(p, "BLOCK");
    RequireSymbol(p, "SIZE");
    parsed_.FBlobBlockSize = ParseIntegerToken(p);
    parsed_.FBlobBlockSizeSet = true;
  }
  ParseLocale();
  ParseEncryption();
  ParseUserVersion();
  ParseUserVersion();
  if (SkipSymbol(p, "LAST")) {
    RequireSymbol(p, "AUTOINC");
    parsed_.FLastAutoInc = ParseIntegerToken(p);
  }
  // The flag is tested first, so for CREATE TABLE the word is not consumed and the closing
  // parenthesis expected next is reported as missing.
  if (WithNoBackup && SkipSymbol(p, "NOBACKUP")) parsed_.FNoBackups = true;
}

void TDefinitionGrammar::ParseCreateTable() {
  TExpressionParser& p = Parser();
  ParseIfNotExists();
  parsed_.FResultTableName = ParseTableName(p);
  p.ErrorIfNotSkipToken('(');
  // Tested again after each comma, to tell another column from the clauses that follow the
  // columns. In (a INTEGER, PRIMARY KEY (a)) the word PRIMARY ends the loop and is left for the
  // clause below.
  while (!p.CheckToken(')') &&
         !TokenIsOneOf(p, {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE", "TEXT", "DESCRIPTION",
                           "BLOB", "LOCALE", "ENCRYPTED", "USER"})) {
    parsed_.FCreateFields.push_back(std::make_unique<TCreateField>(&query_));
    TCreateField& field = *parsed_.FCreateFields.back();
    ParseColumnDefinition(field, true);
    if (!p.CheckToken(',')) ParseColumnOptions(field, false, false);
    if (!p.SkipToken(',')) break;
  }
  // One clause at most is read here, since a table has a single primary key. The index is created
  // before any word is consumed, so a duplicate is reported at the clause's start.
  if (TokenIsOneOf(p, {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"}))
    ParsePrimaryKeyClause(NewCreateIndex());
  ParseTableOptions(false);
  p.ErrorIfNotSkipToken(')');
  ParseStatementEnd(p);
}

// Every item adds an entry to `FCreateFields` or `FCreateIndexes`, with flags telling whether it
// is added, redefined or dropped.
void TDefinitionGrammar::ParseAlterTable() {
  TExpressionParser& p = Parser();
  ParseIfExists();
  parsed_.FResultTableName = ParseTableName(p);
  while (TokenIsOneOf(p, {"ADD", "REDEFINE", "DROP"})) {
    if (SkipSymbol(p, "DROP")) {
      if (p.CheckTokenSymbol("CONSTRAINT") || p.CheckTokenSymbol("PRIMARY")) {
        // Dropping the primary key is recorded as an index entry without columns. Any constraint
        // name is skipped, as there is only one primary key to drop.
        TCreateIndex& index = NewCreateIndex();
        index.FDropIndex = true;
        index.FPrimaryKey = true;
        if (SkipSymbol(p, "CONSTRAINT")) {
          if (p.CheckToken(tkEnd)) p.ExpectedExpressionError("constraint name", false);
          p.NextToken();
        }
        RequireSymbol(p, "PRIMARY");
        RequireSymbol(p, "KEY");
      } else {
        SkipSymbol(p, "COLUMN");
        parsed_.FCreateFields.push_back(std::make_unique<TCreateField>(&query_));
        TCreateField& field = *parsed_.FCreateFields.back();
        field.FDropField = true;
        if (SkipSymbol(p, "IF")) {
          RequireSymbol(p, "EXISTS");
          field.FOnlyIfExists = true;
        }
        ParseColumnDefinition(field, false);
      }
    } else {
      // DROP was handled above and the loop admits just three words, so anything that is not ADD
      // is REDEFINE.
      const bool add = p.CheckTokenSymbol("ADD");
      p.NextToken();
      if (TokenIsOneOf(p, {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"})) {
        TCreateIndex& index = NewCreateIndex();
        index.FAddIndex = add;
        index.FRedefineIndex = !add;
        ParsePrimaryKeyClause(index);
      } else {
        SkipSymbol(p, "COLUMN");
        parsed_.FCreateFields.push_back(std::make_unique<TCreateField>(&query_));
        TCreateField& field = *parsed_.FCreateFields.back();
        field.FAddField = add;
        field.FRedefineField = !add;
        if (SkipSymbol(p, "IF")) {
          if (add) {
            RequireSymbol(p, "NOT");
            field.FOnlyIfNotExists = true;
          } else {
            field.FOnlyIfExists = true;
          }
          RequireSymbol(p, "EXISTS");
        }
        ParseColumnDefinition(field, add);
        // Recognises a rename. In REDEFINE a b VARCHAR(20) the first call reads a and, as the type
        // is optional, stops there; b is not among the listed words, so the second call stores it
        // as the new name together with the type. A word that can begin an option must be in this
        // list, or it would be taken for a column name.
        if (!add && !p.CheckToken(';') && !p.CheckToken(',') && !p.CheckToken(tkEnd) &&
            !TokenIsOneOf(p, {"AT", "DESCRIPTION", "NOT", "NULLABLE", "DEFAULT", "MIN", "MINIMUM",
                              "MAX", "MAXIMUM", "CHARCASE", "COMPRESS", "TEXT", "STOP", "SPACE",
                              "INCLUDE", "INDEX", "BLOB", "LOCALE", "ENCRYPTED", "USER", "LAST",
                              "NOBACKUP"})) {
          ParseColumnDefinition(field, false);
        }
        // With a comma next the item is complete, so neither AT nor the options are tried. AT has
        // to precede every other option.
        if (!p.CheckToken(',')) {
          if (SkipSymbol(p, "AT"))
            field.FAtPos = static_cast<std::uint16_t>(ParseIntegerToken(p, "Integer", 0, kMaxWord));
          // A PRIMARY KEY or UNIQUE option adds (or redefines) the index the
          // column asks for, as the item does with the column.
          ParseColumnOptions(field, add, !add);
        }
      }
    }
    // After a comma that no further item follows, the loop condition fails and the table options
    // are read, so they may stand after the last item with or without a comma.
    if (!p.SkipToken(',')) break;
  }
  ParseTableOptions(true);
  ParseStatementEnd(p);
}

void TDefinitionGrammar::ParseCreateIndex() {
  TExpressionParser& p = Parser();
  TCreateIndex& index = NewCreateIndex();
  // Attributes already noted in `parsed_` are carried over first; the call below can add more but
  // not remove them.
  index.FUnique = parsed_.FUniqueIndex;
  index.FCaseInsensitive = parsed_.FNoCaseIndex;
  ParseIndexAttributes(index);
  // With an attribute present INDEX still has to be read. Without one it must have been consumed
  // before this method was called, and the next token is IF or the index name.
  if (index.FUnique || index.FCaseInsensitive) RequireSymbol(p, "INDEX");
  ParseIfNotExists();
  index.FIndexName = ParseName(p, "index name");
  RequireSymbol(p, "ON");
  parsed_.FResultTableName = ParseTableName(p);
  ParseIndexColumns(index);
  ParseIndexCompression(index);
  ParseStatementEnd(p);
}

void TDefinitionGrammar::ParseDropIndex() {
  TExpressionParser& p = Parser();
  // IF EXISTS covers both parts of the name: the executor does nothing when the table is missing,
  // and equally when the table is there but the index is not.
  ParseIfExists();
  parsed_.FResultTableName = ParseTableName(p);
  // The index is named as table.index (table.PRIMARY for the primary
  // index); without a name the statement would not say which index to drop.
  if (!p.SkipToken('.')) p.ExpectedExpressionError("index name", false);
  parsed_.FResultIndexName = ParseName(p, "index name");
  ParseStatementEnd(p);
}

// Serves statements that need no more than a table name; what is done with the table depends on
// `FQueryType` at execution.
void TDefinitionGrammar::ParseSimpleTableStatement() {
  TExpressionParser& p = Parser();
  ParseIfExists();
  parsed_.FResultTableName = ParseTableName(p);
  ParseStatementEnd(p);
}

void TDefinitionGrammar::ParseRepairTable() {
  TExpressionParser& p = Parser();
  ParseIfExists();
  parsed_.FResultTableName = ParseTableName(p);
  // The executor passes this flag on only when it repairs; for VERIFY TABLE it is ignored.
  if (SkipSymbol(p, "FORCEINDEXREBUILD")) parsed_.FForceIndexRebuild = true;
  ParseStatementEnd(p);
}

void TDefinitionGrammar::ParseOptimizeTable() {
  TExpressionParser& p = Parser();
  ParseIfExists();
  parsed_.FResultTableName = ParseTableName(p);
  // Without ON the name stays empty, and the executor hands it to the cursor's `OptimizeTable` in
  // that form.
  parsed_.FResultIndexName.clear();
  if (SkipSymbol(p, "ON")) parsed_.FResultIndexName = ParseName(p, "index name");
  if (SkipSymbol(p, "NOBACKUP")) parsed_.FNoBackups = true;
  ParseStatementEnd(p);
}

void TDefinitionGrammar::ParseRenameTable() {
  TExpressionParser& p = Parser();
  ParseIfExists();
  parsed_.FResultTableName = ParseTableName(p);
  RequireSymbol(p, "TO");
  // A new name with a folder is not rejected here; `ExecuteRenameTable` refuses it when the
  // statement runs.
  parsed_.FNewResultTableName = ParseTableName(p);
  ParseStatementEnd(p);
}

// Accepts a constant string expression and keeps just its first character, so ';|' gives a
// semicolon. Both type checks come before the value is read, as only a string constant has a first
// character to take.
char TDefinitionGrammar::ParseDelimiterChar() {
  TExpressionParser& p = Parser();
  TExpressionVerifier& v = Verifier();
  TExpTokenPtr node = p.ParseExpression8(sql_places::kPlain);
  v.CheckConstantTokenType(node.get());
  v.CheckStringTypes(node.get(), false);
  // An empty text names no character.
  if (node->FIsNull || node->Value()[0] == 0) v.ExpectedExpressionError(node.get(), "character");
  return static_cast<char>(node->Value()[0]);
}

void TDefinitionGrammar::ParseExportImportTable() {
  TExpressionParser& p = Parser();
  ParseIfExists();
  parsed_.FResultTableName = ParseTableName(p);
  if (SkipSymbol(p, "EXCLUSIVE")) parsed_.FResultExclusive = true;
  // The direction word has to match the statement: EXPORT takes TO and IMPORT takes FROM.
  RequireSymbol(p, parsed_.FQueryType == skExportTable ? "TO" : "FROM");
  parsed_.FResultFile = ParseName(p, "file name");
  parsed_.FDelimiter = ',';
  if (SkipSymbol(p, "DELIMITER")) parsed_.FDelimiter = ParseDelimiterChar();
  if (SkipSymbol(p, "WITH")) {
    RequireSymbol(p, "HEADERS");
    parsed_.FHeaders = true;
  }
  if (SkipSymbol(p, "COLUMNS")) {
    p.ErrorIfNotSkipToken('(');
    // The list stays null without COLUMNS, which `BuildTransferFieldList` takes to mean all
    // columns. Names are kept in the order written, and that is the order in which columns are
    // exchanged; whether they exist is found out at execution.
    if (parsed_.FFields == nullptr) parsed_.FFields = std::make_unique<std::vector<std::string>>();
    do {
      parsed_.FFields->push_back(ParseName(p, "column name"));
    } while (p.SkipToken(','));
    p.ErrorIfNotSkipToken(')');
  }
  if (SkipSymbol(p, "DATE")) {
    // Must be a string token, not an expression. Without the clause `FDateFormat` keeps the value
    // it had, and the same holds for the time format below.
    if (!p.TokenIsString()) p.ExpectedExpressionError("date format string", false);
    parsed_.FDateFormat = p.TokenAsString();
    p.NextToken();
  }
  if (SkipSymbol(p, "TIME")) {
    if (!p.TokenIsString()) p.ExpectedExpressionError("time format string", false);
    parsed_.FTimeFormat = p.TokenAsString();
    p.NextToken();
  }
  if (SkipSymbol(p, "DECIMAL")) parsed_.FDecSeparator = ParseDelimiterChar();
  ParseStatementEnd(p);
}

void TDefinitionGrammar::ParseStartTransaction() {
  TExpressionParser& p = Parser();
  if (SkipSymbol(p, "WITH")) {
    // Created only for WITH, so a null list tells a transaction without named tables from one that
    // lists them. After WITH at least one table is required.
    parsed_.FTransactionTables = std::make_unique<std::vector<std::string>>();
    do {
      parsed_.FTransactionTables->push_back(ParseTableName(p));
    } while (p.SkipToken(','));
  }
  ParseStatementEnd(p);
}

void TDefinitionGrammar::ParseRollback() {
  TExpressionParser& p = Parser();
  // WORK has no effect, so the result is ignored on purpose: the statement means the same with or
  // without it.
  SkipSymbol(p, "WORK");
  ParseStatementEnd(p);
}

void TDefinitionGrammar::ParseCommit() {
  TExpressionParser& p = Parser();
  SkipSymbol(p, "WORK");
  // FLUSH is looked for after the optional WORK, so COMMIT FLUSH and COMMIT WORK FLUSH are both
  // accepted, but not FLUSH before WORK.
  if (SkipSymbol(p, "FLUSH")) parsed_.FCommitFlush = true;
  ParseStatementEnd(p);
}

}  // namespace vedrix
