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

std::string CutTo(const std::string& Text, std::size_t Length) {
  return Text.size() > Length ? Text.substr(0, Length) : Text;
}

TExpressionVerifier& VerifierOf(TDataQuery& Query) {
  return *Query.QueryStatement()->ExpressionVerifier();
}

bool HasLength(TEngineDataType Type) {
  return Type == dtSTRING || Type == dtBYTES || Type == dtVARBYTES;
}

// The data type, subtype, length and decimals of a column clause.
void CopyType(const TCreateField& Field, TFieldDefinition& Definition) {
  Definition.DataType = Field.FDataType;
  Definition.SubType = Field.FSubType;
  Definition.Length = HasLength(Field.FDataType) ? Field.FLength : 0;
  Definition.Decimals = Field.FDataType == dtBCD ? Field.FDecimals : 0;
}

// The position (0-based) of the field of that name, or -1.
std::ptrdiff_t FindField(std::span<const TFieldDefinition> Fields, const std::string& Name) {
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    if (SameNames(Fields[i].FieldName, Name)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// The clause's column node, for error positions.
TExpToken* ColumnNode(const TCreateField& Field) { return Field.FExpressionTokens.get(); }

[[noreturn]] void UnknownColumn(TDataQuery& Query, const TExpToken* Node) {
  VerifierOf(Query).ExpectedTokenTypesError(Node, {etFIELD});
}

// The full-text index of a TEXT INDEX clause.
TIndexDefinition TextIndexFromCreate(TDataQuery& Query, const TCreateIndex& Index,
                                     std::span<const TFieldDefinition> Fields) {
  TIndexDefinition definition = IndexFromCreate(Query, Index, Fields);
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
  auto take = [&changed](bool given, auto& attribute, const auto& value) {
    if (!given) return;
    attribute = value;
    changed = true;
  };
  if (Field.FDataType != dtUNKNOWN) {
    CopyType(Field, Definition);
    changed = true;
  }
  take(!Field.FNewFieldName.empty(), Definition.FieldName, CutTo(Field.FNewFieldName, kMaxFieldNameLength));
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
void ApplyColumnClauses(TDataQuery& Query, std::vector<TFieldDefinition>& Fields,
                        std::uint16_t HighestFieldNum) {
  for (const auto& clause : Query.FCreateFields) {
    const TCreateField& field = *clause;
    const std::ptrdiff_t found = FindField(Fields, field.FFieldName);
    if (field.FAddField) {
      if (found >= 0) {
        if (field.FOnlyIfNotExists) continue;
        VerifierOf(Query).GeneralError(ColumnNode(field),
                                       "Duplicate " + field.FFieldName + " column not allowed");
      }
      TFieldDefinition definition = FieldFromCreate(field, ++HighestFieldNum);
      const std::size_t count = Fields.size() + 1;
      if (field.FAtPos >= 1 && field.FAtPos <= count) {
        Fields.insert(Fields.begin() + (field.FAtPos - 1), std::move(definition));
      } else {
        Fields.push_back(std::move(definition));
      }
      Query.FStructureAltered = true;
      continue;
    }
    if (found < 0) {
      if (field.FOnlyIfExists) continue;
      UnknownColumn(Query, ColumnNode(field));
    }
    if (field.FDropField) {
      Fields.erase(Fields.begin() + found);
      Query.FStructureAltered = true;
      continue;
    }
    // REDEFINE: the column keeps its field number wherever it moves.
    std::size_t position = static_cast<std::size_t>(found);
    if (field.FAtPos >= 1) {
      const std::size_t target = std::min<std::size_t>(field.FAtPos, Fields.size()) - 1;
      TFieldDefinition moved = std::move(Fields[position]);
      Fields.erase(Fields.begin() + static_cast<std::ptrdiff_t>(position));
      Fields.insert(Fields.begin() + static_cast<std::ptrdiff_t>(target), std::move(moved));
      position = target;
    }
    if (RedefineField(field, Fields[position])) Query.FStructureAltered = true;
  }
}

// The index clauses of ALTER TABLE applied to the copied slots.
void ApplyIndexClauses(TDataQuery& Query, bool TableHasOwnPrimary) {
  const std::span<const TFieldDefinition> fields(Query.FFieldDefinitions);
  TIndexSlots& slots = Query.FIndexDefinitions;
  bool dropped = false;
  for (const auto& clause : Query.FCreateIndexes) {
    const TCreateIndex& index = *clause;
    if (index.FPrimaryKey) {
      if (index.FDropIndex) {
        slots[0] = TIndexDefinition::AutoPrimary();
        dropped = true;
      } else {
        if (index.FAddIndex && TableHasOwnPrimary && !dropped) {
          VerifierOf(Query).GeneralError(index.FLine, index.FColumn,
                                         "Cannot REDEFINE an existing primary index using the ADD keyword");
        }
        slots[0] = IndexFromCreate(Query, index, fields);
      }
      Query.FStructureAltered = true;
      continue;
    }
    // A UNIQUE column option: the unique index named after the column. ADD
    // puts it in the next secondary slot; REDEFINE replaces the secondary
    // index of that name, or adds it.
    std::uint8_t slot = 0;
    for (std::uint8_t i = 1; i <= Query.FIndexCount; ++i) {
      if (SameNames(slots[i].IndexName, index.FIndexName)) slot = i;
    }
    if (slot != 0 && index.FAddIndex) {
      GetEngineBase().RaiseError(VEDRIX_INDEXEXISTS, {.TableName = Query.FResultTableName,
                                                      .IndexName = index.FIndexName});
    }
    if (slot == 0) {
      if (Query.FIndexCount >= kMaxSecondaryIndexes)
        VerifierOf(Query).GeneralError(index.FLine, index.FColumn, "Too many indexes");
      slot = ++Query.FIndexCount;
    }
    slots[slot] = IndexFromCreate(Query, index, fields);
    Query.FStructureAltered = true;
  }
}

}  // namespace

TFieldDefinition FieldFromCreate(const TCreateField& Field, std::uint16_t FieldNum) {
  TFieldDefinition definition;
  definition.FieldNum = FieldNum;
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

TIndexDefinition IndexFromCreate(TDataQuery& Query, const TCreateIndex& Index,
                                 std::span<const TFieldDefinition> Fields) {
  TIndexDefinition definition;
  definition.IndexName = CutTo(Index.FIndexName, kMaxIndexNameLength);
  definition.KeyUnique = Index.FUnique;
  definition.KeyCaseInsensitive = Index.FCaseInsensitive;
  definition.KeyCompressionType = Index.FCompressionLevel;
  definition.NoKeyStatistics = Index.FNoKeyStats;
  std::size_t position = 0;
  for (const auto& column : Index.FFieldsList) {
    if (position >= static_cast<std::size_t>(kMaxKeyFields))
      VerifierOf(Query).GeneralError(column->FExpressionTokens.get(), "Too many index columns");
    std::uint16_t number = 0;
    if (SameNames(column->FFieldName, "RecordID")) {
      number = kKeyFieldRecordID;
    } else if (SameNames(column->FFieldName, "RecordHash")) {
      number = kKeyFieldRecordHash;
    } else {
      const std::ptrdiff_t found = FindField(Fields, column->FFieldName);
      if (found < 0) UnknownColumn(Query, column->FExpressionTokens.get());
      number = Fields[static_cast<std::size_t>(found)].FieldNum;
    }
    definition.KeyFields[position] = number;
    if (column->FDescending) {
      definition.KeyDescendingFields[position] = true;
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

void BuildCreateTableStructure(TDataQuery& Query) {
  Query.FTableParams = WrittenTableParams(Query);
  Query.FFieldDefinitions.clear();
  for (std::size_t i = 0; i < Query.FCreateFields.size(); ++i) {
    Query.FFieldDefinitions.push_back(
        FieldFromCreate(*Query.FCreateFields[i], static_cast<std::uint16_t>(i + 1)));
  }
  const std::span<const TFieldDefinition> fields(Query.FFieldDefinitions);
  TIndexSlots& slots = Query.FIndexDefinitions;
  slots = {};
  slots[0] = TIndexDefinition::AutoPrimary();
  Query.FIndexCount = 0;
  for (const auto& clause : Query.FCreateIndexes) {
    if (clause->FPrimaryKey) {
      slots[0] = IndexFromCreate(Query, *clause, fields);
      continue;
    }
    if (Query.FIndexCount >= kMaxSecondaryIndexes)
      VerifierOf(Query).GeneralError(clause->FLine, clause->FColumn, "Too many indexes");
    slots[++Query.FIndexCount] = IndexFromCreate(Query, *clause, fields);
  }
  slots[kTextIndexSlot] = Query.FCreateTextIndex != nullptr
                              ? TextIndexFromCreate(Query, *Query.FCreateTextIndex, fields)
                              : EmptyTextIndex();
}

void BuildCreateIndexStructure(TDataQuery& Query, TCursorInterface& Table) {
  std::vector<TFieldDefinition> fields;
  for (const TFieldDefinition* field : Table.StoredFieldDefinitions()) fields.push_back(*field);
  Query.FIndexCount = 0;
  Query.FIndexDefinitions = {};
  Query.FIndexDefinitions[0] = IndexFromCreate(Query, *Query.FCreateIndexes.front(), fields);
}

void BuildAlterTableStructure(TDataQuery& Query, TCursorInterface& Table) {
  // Every option given counts as a change; the others keep the table's.
  bool options_given = Query.FEncryptedSet || Query.FLocaleIDSet || Query.FIndexPageSizeSet ||
                       Query.FBlobBlockSizeSet || Query.FDescriptionSet ||
                       Query.FUserMajorVersionSet || Query.FUserMinorVersionSet ||
                       Query.FStopWordsSet || Query.FSpaceCharsSet || Query.FIncludeCharsSet ||
                       Query.FLastAutoInc >= 0;
  if (options_given) Query.FStructureAltered = true;
  TTableParams& params = Query.FTableParams;
  params = WrittenTableParams(Query);
  if (!Query.FEncryptedSet) {
    params.Encrypted = Table.Encrypted();
    params.Password = Table.Password();
  }
  if (!Query.FLocaleIDSet) params.LocaleID = Table.LocaleID();
  if (!Query.FIndexPageSizeSet) params.IndexPageSize = Table.IndexPageSize();
  if (!Query.FBlobBlockSizeSet) params.BlobBlockSize = Table.BlobBlockSize();
  if (!Query.FDescriptionSet) params.Description = Table.Description();
  if (!Query.FUserMajorVersionSet) params.UserMajorVersion = Table.UserMajorVersion();
  if (!Query.FUserMinorVersionSet) params.UserMinorVersion = Table.UserMinorVersion();
  if (Query.FLastAutoInc < 0) params.LastAutoIncID = Table.LastAutoIncID();

  // The visible fields in order; hidden ones stand behind them.
  std::vector<TFieldDefinition> fields;
  std::uint16_t highest = 0;
  for (const TFieldDefinition* field : Table.StoredFieldDefinitions()) {
    if (field->Hidden) break;
    fields.push_back(*field);
    highest = std::max(highest, field->FieldNum);
  }
  ApplyColumnClauses(Query, fields, highest);
  Query.FFieldDefinitions = std::move(fields);

  TIndexSlots& slots = Query.FIndexDefinitions;
  slots = {};
  const std::uint8_t index_count = Table.IndexCount();
  for (std::uint8_t slot = 0; slot <= index_count; ++slot) slots[slot] = Table.GetIndexDefinition(slot);
  Query.FIndexCount = index_count;
  const bool own_primary = slots[0].KeyFields[0] != kKeyFieldRecordID || slots[0].KeyFields[1] != 0;
  ApplyIndexClauses(Query, own_primary);
  slots[kTextIndexSlot] = Table.GetIndexDefinition(kTextIndexSlot);
  if (Query.FCreateTextIndex != nullptr) {
    slots[kTextIndexSlot] = TextIndexFromCreate(Query, *Query.FCreateTextIndex, Query.FFieldDefinitions);
    Query.FStructureAltered = true;
  }
}

}  // namespace vedrix
