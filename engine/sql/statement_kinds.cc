// Names and rights of the statement kinds.
#include "engine/sql/statement_kinds.h"

namespace vedrix {

namespace {

// Maps a statement kind code to its SQL name and to the database right it needs, through one
// constant table. Both public lookups use the same range-checked search, so an unknown code yields
// "UNKNOWN" and no right instead of a read past the table. The order of the table must follow the
// kind codes.
struct TKindEntry {
  const char* Name;
  std::optional<TDatabaseRight> Right;
};

// Indexed by kind code 1..22.
const TKindEntry kKinds[] = {
    {"SELECT", drRead},          {"INSERT", drInsert},         {"UPDATE", drUpdate},
    {"DELETE", drDelete},        {"CREATE TABLE", drCreate},   {"ALTER TABLE", drAlter},
    {"EMPTY TABLE", drDelete},   {"OPTIMIZE TABLE", drMaintain}, {"EXPORT TABLE", drRead},
    {"IMPORT TABLE", drInsert},  {"VERIFY TABLE", drMaintain}, {"REPAIR TABLE", drMaintain},
    {"UPGRADE TABLE", drMaintain}, {"DROP TABLE", drDrop},     {"RENAME TABLE", drRename},
    {"CREATE INDEX", drCreate},  {"DROP INDEX", drDrop},       {"START TRANSACTION", std::nullopt},
    {"ROLLBACK", std::nullopt},  {"COMMIT", std::nullopt},     {"BACKUP", drBackup},
    {"RESTORE", drRestore},
};

const TKindEntry* FindKind(std::uint8_t kind) {
  // Code 0 and codes above 22 find nothing; the others shift down by one, so code 5 reads
  // kKinds[4], "CREATE TABLE" with drCreate.
  if (kind < 1 || kind > std::size(kKinds)) return nullptr;
  return &kKinds[kind - 1];
}

}  // namespace

std::string StatementTypeName(std::uint8_t kind) {
  const TKindEntry* entry = FindKind(kind);
  return entry != nullptr ? entry->Name : "UNKNOWN";
}

std::optional<TDatabaseRight> StatementTypeRight(std::uint8_t kind) {
  const TKindEntry* entry = FindKind(kind);
  return entry != nullptr ? entry->Right : std::nullopt;
}

}  // namespace vedrix
