// The table structure a data-definition statement hands to the cursor: the
// 768-byte field and index definition records built from the parsed column
// and index clauses (TCreateField, TCreateIndex), for CREATE TABLE, CREATE
// INDEX and ALTER TABLE. The parsed query is only read; the results go into
// the prepared query's FFieldDefinitions, FIndexCount, FIndexDefinitions and
// FTableParams; errors are the verifier's prepare errors (11949 with the
// position of the offending clause).
#pragma once

#include <span>

#include "engine/cursor/cursor_interface.h"
#include "engine/sql/data_query.h"

namespace vedrix {

// One field definition from a column clause, with field number `FieldNum`.
TFieldDefinition FieldFromCreate(const TCreateField& Field, std::uint16_t FieldNum);

// One index definition from an index clause, its columns resolved by name
// (case-insensitive) among `Fields`; "RecordID" and "RecordHash" name the
// record's pseudo-fields. An unknown column is the verifier's error for a
// column name at that column.
TIndexDefinition IndexFromCreate(TExpressionVerifier& Verifier, const TCreateIndex& Index,
                                 std::span<const TFieldDefinition> Fields);

// CREATE TABLE: field n from the n-th column clause; the primary key clause
// in slot 0 (the automatic RecordID index without one), every other index
// clause in the next secondary slot, the TEXT INDEX clause in slot 31.
void BuildCreateTableStructure(const TParsedQuery& Parsed, TPreparedQuery& Prepared,
                               TExpressionVerifier& Verifier);

// The table options as the statement writes them (defaults where it writes
// none).
TTableParams WrittenTableParams(const TParsedQuery& Query);

// CREATE INDEX: the index clause resolved against the open table's fields,
// kept in slot 0 of FIndexDefinitions.
void BuildCreateIndexStructure(const TParsedQuery& Parsed, TPreparedQuery& Prepared,
                               TExpressionVerifier& Verifier, TCursorInterface& Table);

// ALTER TABLE: the open table's structure with the statement's clauses
// applied; FStructureAltered is set when anything is to change. The table
// options (FTableParams) not given take the table's values.
void BuildAlterTableStructure(const TParsedQuery& Parsed, TPreparedQuery& Prepared,
                              TExpressionVerifier& Verifier, TCursorInterface& Table);

}  // namespace vedrix
