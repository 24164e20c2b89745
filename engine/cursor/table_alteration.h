// TTableAlteration: a new structure for a closed table (the cursor's
// AlterTable forwards here), by the cheapest of three roads: the full copy
// into a new table put in place as optimise puts its copy, the rebuild of
// the index file in place, or only the definitions and header written. It
// works through the cursor's face and, as the cursor's own maintenance
// code, its private steps (table_alteration.cc describes the roads).
// Lives for one call.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/cursor/table_definitions.h"

namespace vedrix {

struct TAlterTableOptions;
class TLocalDataCursor;

class TTableAlteration {
 public:
  // REQUIRES: Cursor outlives this object.
  explicit TTableAlteration(TLocalDataCursor& Cursor) : cursor_(Cursor) {}

  // AlterTable of the closed table (exclusive, writable cursor).
  void Run(const TTableParams& Params, std::span<TFieldDefinition> Fields, std::uint8_t IndexCount,
           TIndexSlots& Indexes, const TAlterTableOptions& Options);

 private:
  class TDataLossQuestions;
  // Whether a stored index and its new definition order or check keys
  // differently (also when a key field's definition changed); 9985 for a
  // key field none of Fields carries.
  bool IndexDefinitionChanged(const TIndexDefinition& Stored, const TIndexDefinition& New,
                              std::span<const TFieldDefinition> Fields);
  // The roads; false when the data-lost callback stopped the alter. The
  // full road builds the new table under TempName in the table's folder.
  bool ByCopy(const TTableParams& Params, std::span<TFieldDefinition> Fields, std::uint8_t IndexCount,
              TIndexSlots& Indexes, TDataLossQuestions& Questions, std::string& TempName);
  bool RebuildIndexes(const TTableParams& Params, std::uint8_t IndexCount, const TIndexSlots& Indexes,
                      bool SuppressBackups, TDataLossQuestions& Questions);
  // The new field and index definitions and data header written over the
  // stored ones (same layout).
  void WriteDefinitions(const TTableParams& Params, std::span<const TFieldDefinition> Fields,
                        std::uint8_t IndexCount, const TIndexSlots& Indexes);

  TLocalDataCursor& cursor_;
};

}  // namespace vedrix
