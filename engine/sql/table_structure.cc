// Field and index definitions from the parsed clauses of CREATE TABLE,
// CREATE INDEX and ALTER TABLE.
#include "engine/sql/table_structure.h"

#include <algorithm>

#include "engine/expr/verifier.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/text/collation.h"
#include "engine/sql/query_statement.h"

namespace vedrix {

namespace {

// Turns the parsed column, index and option clauses of data-definition statements into the
// definition records and table parameters of the prepared query. Fields are settled before
// indexes, because an index clause names its columns and is stored with their field numbers.
// CREATE TABLE starts from empty slots, while ALTER TABLE copies the open table's structure and
// applies the clauses to the copy in the order written. Faults in a clause are raised through the
// verifier at that clause's position, and FStructureAltered collects whether an ALTER changes
// anything.
std::string CutTo(const std::string& Text, std::size_t Length) {
  return Text.size() > Length ? Text.substr(0, Length) : Text;
}

bool HasLength(TEngineDataType Type) {
  return Type == dtSTRING || Type == dtBYTES || Type == dtVARBYTES;
}

// The data type, subtype, length and decimals of a column clause.
void CopyType(const TCreateField& Field, TFieldDefinition& Definition) {
  Definition.DataType = Field.FDataType;
  Definition.SubType = Field.FSubType;
  // A length or decimals count that does not belong to the type is stored as 0, so redefining a
  // STRING of 20 as an integer type also clears the old 20.
  Definition.Length = HasLength(Field.FDataType) ? Field.FLength : 0;
  Definition.Decimals = Field.FDataType == dtBCD ? Field.FDecimals : 0;
}

// The position (0-based) of the field of that name, or -1.
std::ptrdiff_t FindField(std::span<const TFieldDefinition> Fields, const std::string& Name) {
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    // The first match wins, and names are compared by SameNames rather than byte for byte. Callers
    // must test for -1 before they index with the result.
    if (SameNames(Fields[i].FieldName, Name)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// The clause's column node, for error positions.
TExpToken* ColumnNode(const TCreateField& Field) { return Field.FExpressionTokens.get(); }

// Must not return: callers go on to use the position FindField gave them, which is -1 when they
// get here.
[[noreturn]] void UnknownColumn(TExpressionVerifier& Verifier, const TExpToken* Node) {
  Verifier.ExpectedTokenTypesError(Node, {etFIELD});
}

// The full-text index of a TEXT INDEX clause.
TIndexDefinition TextIndexFromCreate(TExpressionVerifier& Verifier, const TCreateIndex& Index,
                                     std::span<const TFieldDefinition> Fields) {
  TIndexDefinition definition = IndexFromCreate(Verifier, Index, Fields);
  // Only the key columns of the clause survive from here on; the name, ordering, uniqueness,
  // compression and statistics settings are fixed for the text index whatever the clause says.
  definition.IndexName = kTextIndexName;
  definition.KeyUnique = false;
  definition.KeyDescending = false;
  definition.KeyDescendingFields = {};
  definition.KeyCaseInsensitive = false;
  definition.KeyCompressionType = 3;
  definition.NoKeyStatistics = true;
  return definition;
}

// Replaces a REDEFINE clause's attributes in `Definition`; true when the
// clause set any.
bool RedefineField(const TCreateField& Field, TFieldDefinition& Definition) {
  bool changed = false;
  // Counts an attribute as changed when the clause gives it, without comparing values: setting
  // Required to true on a column that already has it still returns true.
  auto take = [&changed](bool given, auto& attribute, const auto& value) {
    if (!given) return;
    attribute = value;
    changed = true;
  };
  // The type group is replaced as a whole, so a clause that gives a type also resets subtype,
  // length and decimals. dtUNKNOWN means that the clause names no type and the four stay as they
  // are.
  if (Field.FDataType != dtUNKNOWN) {
    CopyType(Field, Definition);
    changed = true;
  }
  take(!Field.FNewFieldName.empty(), Definition.FieldName, CutTo(Field.FNewFieldName, kMaxFieldNameLength));
  // These attributes have their own "Set" flags, so an empty text can be given on purpose to clear
  // the old one; for the new name above, empty simply means no renaming.
  take(Field.FDescriptionSet, Definition.Description, CutTo(Field.FDescription, kMaxDescriptionLength));
  take(Field.FCharCaseSet, Definition.CharCase, Field.FCharCase);
  take(Field.FRequiredSet, Definition.Required, Field.FRequired);
  take(Field.FDefaultValueSet, Definition.Default, CutTo(Field.FDefaultValue, kMaxDescriptionLength));
  take(Field.FMinimumValueSet, Definition.Minimum, CutTo(Field.FMinimumValue, kMaxDescriptionLength));
  take(Field.FMaximumValueSet, Definition.Maximum, CutTo(Field.FMaximumValue, kMaxDescriptionLength));
  take(Field.FCompressionSet, Definition.Compression, Field.FCompression);
  return changed;
}

// The column clauses of ALTER TABLE applied to `Fields` (the table's
// current fields); `HighestFieldNum` numbers the added ones.
void ApplyColumnClauses(const TParsedQuery& Parsed, TPreparedQuery& Prepared, TExpressionVerifier& Verifier,
                        std::vector<TFieldDefinition>& Fields,
                        std::uint16_t HighestFieldNum) {
  for (const auto& clause : Parsed.FCreateFields) {
    const TCreateField& field = *clause;
    // The search runs on the list as earlier clauses left it. A column dropped by one clause can
    // therefore be added again by a later one, and a renamed column is found under its new name.
    const std::ptrdiff_t found = FindField(Fields, field.FFieldName);
    if (field.FAddField) {
      if (found >= 0) {
        if (field.FOnlyIfNotExists) continue;
        Verifier.GeneralError(ColumnNode(field),
                                       "Duplicate " + field.FFieldName + " column not allowed");
      }
      // Numbers go on from the highest at the start and are not taken back by a drop: with fields
      // 1, 2 and 3, dropping the third and adding one gives the new column number 4.
      TFieldDefinition definition = FieldFromCreate(field, ++HighestFieldNum);
      const std::size_t count = Fields.size() + 1;
      // Positions are 1-based, and one past the end is still valid: with 3 columns, position 4
      // inserts at the end. Position 0 or anything above 4 appends as well.
      if (field.FAtPos >= 1 && field.FAtPos <= count) {
        Fields.insert(Fields.begin() + (field.FAtPos - 1), std::move(definition));
      } else {
        Fields.push_back(std::move(definition));
      }
      Prepared.FStructureAltered = true;
      continue;
    }
    if (found < 0) {
      if (field.FOnlyIfExists) continue;
      UnknownColumn(Verifier, ColumnNode(field));
    }
    if (field.FDropField) {
      Fields.erase(Fields.begin() + found);
      Prepared.FStructureAltered = true;
      continue;
    }
    // REDEFINE: the column keeps its field number wherever it moves.
    std::size_t position = static_cast<std::size_t>(found);
    if (field.FAtPos >= 1) {
      // The target is clamped to the last column and is the final index, since the column is taken
      // out before it is put back. With 4 columns, moving the first to position 3 gives target 2;
      // position 9 gives target 3.
      const std::size_t target = std::min<std::size_t>(field.FAtPos, Fields.size()) - 1;
      TFieldDefinition moved = std::move(Fields[position]);
      Fields.erase(Fields.begin() + static_cast<std::ptrdiff_t>(position));
      Fields.insert(Fields.begin() + static_cast<std::ptrdiff_t>(target), std::move(moved));
      position = target;
    }
    if (RedefineField(field, Fields[position])) Prepared.FStructureAltered = true;
  }
}

// The index clauses of ALTER TABLE applied to the copied slots.
void ApplyIndexClauses(const TParsedQuery& Parsed, TPreparedQuery& Prepared, TExpressionVerifier& Verifier,
                       bool TableHasOwnPrimary) {
  const std::span<const TFieldDefinition> fields(Prepared.FFieldDefinitions);
  TIndexSlots& slots = Prepared.FIndexDefinitions;
  bool dropped = false;
  for (const auto& clause : Parsed.FCreateIndexes) {
    const TCreateIndex& index = *clause;
    if (index.FPrimaryKey) {
      if (index.FDropIndex) {
        // Slot 0 is not left empty: dropping the primary key brings back the automatic index.
        slots[0] = TIndexDefinition::AutoPrimary();
        dropped = true;
      } else {
        // ADD is refused only while the table's own primary key still stands. A DROP earlier in
        // the same statement sets `dropped` and lets the ADD through, and a table with just the
        // automatic index accepts it at once.
        if (index.FAddIndex && TableHasOwnPrimary && !dropped) {
          Verifier.GeneralError(index.FLine, index.FColumn,
                                         "Cannot REDEFINE an existing primary index using the ADD keyword");
        }
        slots[0] = IndexFromCreate(Verifier, index, fields);
      }
      Prepared.FStructureAltered = true;
      continue;
    }
    // A UNIQUE column option: the unique index named after the column. ADD
    // puts it in the next secondary slot; REDEFINE replaces the secondary
    // index of that name, or adds it.
    std::uint8_t slot = 0;
    // Starts at 1 because slot 0 holds the primary index; that also leaves 0 free to mean "not
    // found".
    for (std::uint8_t i = 1; i <= Prepared.FIndexCount; ++i) {
      if (SameNames(slots[i].IndexName, index.FIndexName)) slot = i;
    }
    if (slot != 0 && index.FAddIndex) {
      GetEngineBase().RaiseError(VEDRIX_INDEXEXISTS, {.TableName = Parsed.FResultTableName,
                                                      .IndexName = index.FIndexName});
    }
    if (slot == 0) {
      // The limit is tested before the count grows, so the slot written below stays within the
      // secondary range. With 2 secondary indexes the new one goes into slot 3.
      if (Prepared.FIndexCount >= kMaxSecondaryIndexes)
        Verifier.GeneralError(index.FLine, index.FColumn, "Too many indexes");
      slot = ++Prepared.FIndexCount;
    }
    slots[slot] = IndexFromCreate(Verifier, index, fields);
    Prepared.FStructureAltered = true;
  }
}

}  // namespace

TFieldDefinition FieldFromCreate(const TCreateField& Field, std::uint16_t FieldNum) {
  TFieldDefinition definition;
  definition.FieldNum = FieldNum;
  // Names and texts beyond their limits are cut without an error, and the limits count bytes of
  // the string, not characters.
  definition.FieldName = CutTo(Field.FFieldName, kMaxFieldNameLength);
  definition.Description = CutTo(Field.FDescription, kMaxDescriptionLength);
  CopyType(Field, definition);
  definition.Required = Field.FRequired;
  definition.CharCase = Field.FCharCase;
  definition.Compression = Field.FCompression;
  definition.Default = CutTo(Field.FDefaultValue, kMaxDescriptionLength);
  definition.Minimum = CutTo(Field.FMinimumValue, kMaxDescriptionLength);
  definition.Maximum = CutTo(Field.FMaximumValue, kMaxDescriptionLength);
  definition.ExpressionField = false;
  return definition;
}

TIndexDefinition IndexFromCreate(TExpressionVerifier& Verifier, const TCreateIndex& Index,
                                 std::span<const TFieldDefinition> Fields) {
  TIndexDefinition definition;
  definition.IndexName = CutTo(Index.FIndexName, kMaxIndexNameLength);
  definition.KeyUnique = Index.FUnique;
  definition.KeyCaseInsensitive = Index.FCaseInsensitive;
  definition.KeyCompressionType = Index.FCompressionLevel;
  definition.NoKeyStatistics = Index.FNoKeyStats;
  std::size_t position = 0;
  for (const auto& column : Index.FFieldsList) {
    // Checked before the column is stored, because `position` indexes the fixed-size key arrays
    // below.
    if (position >= static_cast<std::size_t>(kMaxKeyFields))
      Verifier.GeneralError(column->FExpressionTokens.get(), "Too many index columns");
    std::uint16_t number = 0;
    // The two pseudo-field names are tried first, so they take precedence over a table column of
    // the same name.
    if (SameNames(column->FFieldName, "RecordID")) {
      number = kKeyFieldRecordID;
    } else if (SameNames(column->FFieldName, "RecordHash")) {
      number = kKeyFieldRecordHash;
    } else {
      const std::ptrdiff_t found = FindField(Fields, column->FFieldName);
      if (found < 0) UnknownColumn(Verifier, column->FExpressionTokens.get());
      number = Fields[static_cast<std::size_t>(found)].FieldNum;
    }
    // The key keeps the field number, not the place in the list: if the second field carries
    // number 4, then 4 is stored, and the index still refers to it after columns are reordered.
    definition.KeyFields[position] = number;
    if (column->FDescending) {
      definition.KeyDescendingFields[position] = true;
      // The flag for the whole index is set as soon as one column descends. For (A, B DESC) the
      // count is 2, KeyDescendingFields[1] is true and KeyDescending is true.
      definition.KeyDescending = true;
    }
    ++position;
  }
  definition.KeyFieldCount = static_cast<std::uint8_t>(position);
  return definition;
}

TTableParams WrittenTableParams(const TParsedQuery& Query) {
  TTableParams params;
  params.LocaleID = Query.FLocaleID;
  params.UserMajorVersion = Query.FUserMajorVersion;
  params.UserMinorVersion = Query.FUserMinorVersion;
  params.Encrypted = Query.FEncrypted;
  params.Password = Query.FEncryptionPassword;
  params.Description = Query.FDescription;
  params.IndexPageSize = Query.FIndexPageSize;
  params.BlobBlockSize = Query.FBlobBlockSize;
  // A negative value means that the statement gives none. It becomes 0 here, so the ALTER path has
  // to look at the parsed value again to tell "not given" from a written 0.
  params.LastAutoIncID = Query.FLastAutoInc < 0 ? 0 : Query.FLastAutoInc;
  // The full-text word rules only when the statement gives any; otherwise a
  // create takes the engine's defaults and an alter keeps the table's.
  if (Query.FStopWordsSet || Query.FSpaceCharsSet || Query.FIncludeCharsSet) {
    params.TextStopWords = Query.FStopWords;
    params.TextSpaceChars = Query.FSpaceChars;
    params.TextIncludeChars = Query.FIncludeChars;
  }
  return params;
}

void BuildCreateTableStructure(const TParsedQuery& Parsed, TPreparedQuery& Prepared,
                               TExpressionVerifier& Verifier) {
  Prepared.FTableParams = WrittenTableParams(Parsed);
  Prepared.FFieldDefinitions.clear();
  for (std::size_t i = 0; i < Parsed.FCreateFields.size(); ++i) {
    // Field numbers are 1-based and follow the clauses: the third column clause becomes field 3.
    Prepared.FFieldDefinitions.push_back(
        FieldFromCreate(*Parsed.FCreateFields[i], static_cast<std::uint16_t>(i + 1)));
  }
  // A view of the vector just filled; it must not grow while the index clauses below are resolved.
  const std::span<const TFieldDefinition> fields(Prepared.FFieldDefinitions);
  TIndexSlots& slots = Prepared.FIndexDefinitions;
  slots = {};
  // The default, which stays unless a primary key clause replaces it in the loop.
  slots[0] = TIndexDefinition::AutoPrimary();
  Prepared.FIndexCount = 0;
  for (const auto& clause : Parsed.FCreateIndexes) {
    if (clause->FPrimaryKey) {
      slots[0] = IndexFromCreate(Verifier, *clause, fields);
      continue;
    }
    if (Prepared.FIndexCount >= kMaxSecondaryIndexes)
      Verifier.GeneralError(clause->FLine, clause->FColumn, "Too many indexes");
    // Incrementing first puts the first secondary index into slot 1. FIndexCount counts neither
    // the primary nor the text index.
    slots[++Prepared.FIndexCount] = IndexFromCreate(Verifier, *clause, fields);
  }
  slots[kTextIndexSlot] = Parsed.FCreateTextIndex != nullptr
                              ? TextIndexFromCreate(Verifier, *Parsed.FCreateTextIndex, fields)
                              : EmptyTextIndex();
}

void BuildCreateIndexStructure(const TParsedQuery& Parsed, TPreparedQuery& Prepared,
                               TExpressionVerifier& Verifier, TCursorInterface& Table) {
  std::vector<TFieldDefinition> fields;
  // Copied because IndexFromCreate needs the definitions side by side, while the cursor hands out
  // pointers. Hidden fields are included here, unlike in ALTER TABLE.
  for (const TFieldDefinition* field : Table.StoredFieldDefinitions()) fields.push_back(*field);
  Prepared.FIndexCount = 0;
  Prepared.FIndexDefinitions = {};
  // Needs at least one index clause, and only the first is read. Slot 0 carries the new index
  // here, not a primary key, and the count stays 0.
  Prepared.FIndexDefinitions[0] = IndexFromCreate(Verifier, *Parsed.FCreateIndexes.front(), fields);
}

void BuildAlterTableStructure(const TParsedQuery& Parsed, TPreparedQuery& Prepared,
                              TExpressionVerifier& Verifier, TCursorInterface& Table) {
  // Every option given counts as a change; the others keep the table's.
  bool options_given = Parsed.FEncryptedSet || Parsed.FLocaleIDSet || Parsed.FIndexPageSizeSet ||
                       Parsed.FBlobBlockSizeSet || Parsed.FDescriptionSet ||
                       Parsed.FUserMajorVersionSet || Parsed.FUserMinorVersionSet ||
                       Parsed.FStopWordsSet || Parsed.FSpaceCharsSet || Parsed.FIncludeCharsSet ||
                       Parsed.FLastAutoInc >= 0;
  if (options_given) Prepared.FStructureAltered = true;
  TTableParams& params = Prepared.FTableParams;
  params = WrittenTableParams(Parsed);
  // The password has no flag of its own and goes with the encryption setting: both come from the
  // statement or both from the table.
  if (!Parsed.FEncryptedSet) {
    params.Encrypted = Table.Encrypted();
    params.Password = Table.Password();
  }
  if (!Parsed.FLocaleIDSet) params.LocaleID = Table.LocaleID();
  if (!Parsed.FIndexPageSizeSet) params.IndexPageSize = Table.IndexPageSize();
  if (!Parsed.FBlobBlockSizeSet) params.BlobBlockSize = Table.BlobBlockSize();
  if (!Parsed.FDescriptionSet) params.Description = Table.Description();
  if (!Parsed.FUserMajorVersionSet) params.UserMajorVersion = Table.UserMajorVersion();
  if (!Parsed.FUserMinorVersionSet) params.UserMinorVersion = Table.UserMinorVersion();
  if (Parsed.FLastAutoInc < 0) params.LastAutoIncID = Table.LastAutoIncID();

  // The visible fields in order; hidden ones stand behind them.
  std::vector<TFieldDefinition> fields;
  std::uint16_t highest = 0;
  for (const TFieldDefinition* field : Table.StoredFieldDefinitions()) {
    if (field->Hidden) break;
    fields.push_back(*field);
    highest = std::max(highest, field->FieldNum);
  }
  ApplyColumnClauses(Parsed, Prepared, Verifier, fields, highest);
  // Must happen before the index clauses are applied, as they resolve names in FFieldDefinitions:
  // an index can then name a column that this same statement adds or renames.
  Prepared.FFieldDefinitions = std::move(fields);

  TIndexSlots& slots = Prepared.FIndexDefinitions;
  slots = {};
  const std::uint8_t index_count = Table.IndexCount();
  // Runs through index_count inclusive, because slot 0 is the primary index and the secondary ones
  // fill 1 to index_count.
  for (std::uint8_t slot = 0; slot <= index_count; ++slot) slots[slot] = Table.GetIndexDefinition(slot);
  Prepared.FIndexCount = index_count;
  // The primary is automatic only when its key is RecordID alone. A key of (RecordID, Name) has a
  // non-zero second entry and counts as the table's own, as does any key starting with another
  // column.
  const bool own_primary = slots[0].KeyFields[0] != kKeyFieldRecordID || slots[0].KeyFields[1] != 0;
  ApplyIndexClauses(Parsed, Prepared, Verifier, own_primary);
  // The text index lies outside the counted slots, so the loop above does not bring it along; a
  // TEXT INDEX clause then replaces the copy.
  slots[kTextIndexSlot] = Table.GetIndexDefinition(kTextIndexSlot);
  if (Parsed.FCreateTextIndex != nullptr) {
    slots[kTextIndexSlot] = TextIndexFromCreate(Verifier, *Parsed.FCreateTextIndex, Prepared.FFieldDefinitions);
    Prepared.FStructureAltered = true;
  }
}

}  // namespace vedrix
