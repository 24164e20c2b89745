// Altering the structure of a closed table.
//
// Three roads, the cheapest that the change allows:
// - full: a changed field layout, encryption, password, locale, page or
//   block size. Every live record is copied, value by value, into a new
//   table built under a temporary name in the table's folder; the new table
//   takes the old one's place as optimise puts its copy in place. A stopped
//   or failed copy deletes the new table and leaves the old one untouched.
// - index-only: only index definitions changed. The index file is backed up
//   and rebuilt in place from every live record; records whose key collides
//   in a unique index are only noted during the pass and dropped once it
//   went through, so a stopped pass brings back the index file and has
//   dropped nothing.
// - header: only names, descriptions and header values changed; nothing at
//   all is written when nothing differs.
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/btree/btree.h"
#include "engine/cursor/full_text.h"
#include "engine/cursor/index_management.h"
#include "engine/cursor/kept_keys_build.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/text_index.h"
#include "engine/cursor/table_alteration.h"
#include "engine/cursor/table_maintenance.h"
#include "engine/cursor/table_optimize.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/collation.h"
#include "engine/lib/text/field_conversion.h"
#include "engine/lib/engine_error.h"

namespace vedrix {

// The data-lost questions of one alter: Continue starts true and
// StopAsking false; once StopAsking is set nothing more is asked and every
// loss is accepted. Without a callback every loss is accepted.
class TTableAlteration::TDataLossQuestions {
 public:
  explicit TDataLossQuestions(const THook<TDataLostCallback>& Hook) : hook_(Hook) {}
  // False when the callback cleared Continue: the alter stops.
  bool Accept(TDataLossCause Cause, const std::string& Context) {
    if (stop_asking_ || hook_.Procedure == nullptr) return true;
    bool keep_going = true;
    hook_.Procedure(hook_.ClientData, Cause, Context, keep_going, stop_asking_);
    return keep_going;
  }

 private:
  THook<TDataLostCallback> hook_;
  bool stop_asking_ = false;
};

namespace {

bool IsPseudoKeyField(std::uint16_t Number) {
  return Number == kKeyFieldRecordID || Number == kKeyFieldRecordHash;
}

// The position (0-based) of the definition carrying Number; -1 for none.
std::ptrdiff_t FindByNumber(std::span<const TFieldDefinition> Fields, std::uint16_t Number) {
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    if (Fields[i].FieldNum == Number) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

template <typename TDefinition>
std::vector<std::uint8_t> Encoded(const TDefinition& Definition) {
  std::vector<std::uint8_t> bytes(TDefinition::kEncodedLength, 0);
  Definition.EncodeTo(bytes.data());
  return bytes;
}

// Whether two stop-word lists hold the same words under LocaleID (case
// and order do not count).
bool SameStopWords(const std::vector<std::string>& Left, const std::vector<std::string>& Right,
                   std::int32_t LocaleID) {
  TLocaleStringList left;
  TLocaleStringList right;
  left.SetLocaleID(LocaleID);
  right.SetLocaleID(LocaleID);
  for (const std::string& word : Left) left.Add(word);
  for (const std::string& word : Right) right.Add(word);
  return SameLocaleStringLists(LocaleID, &left.Texts(), &right.Texts());
}

// The cause a failed append reports, with its context.
TDataLossCause CauseOf(const EVEDRIXEngineError& Error, std::string& Context) {
  switch (Error.ErrorCode()) {
    case VEDRIX_KEYVIOL:
      Context = Error.ErrorIndexName();
      return dlKeyViolation;
    case VEDRIX_MINVALERR:
    case VEDRIX_MAXVALERR:
    case VEDRIX_REQDERR:
      Context = Error.ErrorFieldName();
      return dlValidityCheckFail;
    default:
      Context.clear();
      return dlUnknown;
  }
}

// Whether a stored field and its new definition differ in what the
// stored values depend on (number, type, size, decimals, required,
// character case, compression, becoming auto-increment, default, minimum,
// maximum); names and descriptions do not count.
bool FieldDefinitionChanged(const TFieldDefinition& Stored, const TFieldDefinition& New) {
  return Stored.FieldNum != New.FieldNum || Stored.DataType != New.DataType ||
         Stored.DataSize != New.DataSize || Stored.DataDecimals != New.DataDecimals ||
         Stored.Required != New.Required || Stored.CharCase != New.CharCase ||
         Stored.Compression != New.Compression ||
         (New.SubType == stAUTOINC && Stored.SubType == stNONE) ||
         !SameNames(Stored.Default, New.Default) || !SameNames(Stored.Minimum, New.Minimum) ||
         !SameNames(Stored.Maximum, New.Maximum);
}

}  // namespace

// ---------------------------------------------------------------------------
// Comparisons

// Whether a stored index and its new definition order or check keys
// differently (also when a key field's definition changed). Fields: the
// new field definitions; 9985 for a key field none of them carries.
bool TTableAlteration::IndexDefinitionChanged(const TIndexDefinition& Stored, const TIndexDefinition& New,
                                              std::span<const TFieldDefinition> Fields) {
  if (Stored.KeySize != New.KeySize || Stored.KeyFieldCount != New.KeyFieldCount ||
      Stored.KeyCaseInsensitive != New.KeyCaseInsensitive || Stored.KeyUnique != New.KeyUnique ||
      Stored.KeyCompressionType != New.KeyCompressionType ||
      Stored.NoKeyStatistics != New.NoKeyStatistics) {
    return true;
  }
  for (std::size_t k = 0; k < kMaxKeyFields && k < New.KeyFieldCount; ++k) {
    const std::uint16_t number = New.KeyFields[k];
    if (number != Stored.KeyFields[k] ||
        New.KeyDescendingFields[k] != Stored.KeyDescendingFields[k]) {
      return true;
    }
    if (IsPseudoKeyField(number)) continue;
    const std::ptrdiff_t pos = FindByNumber(Fields, number);
    if (pos < 0) cursor_.RaiseError(VEDRIX_OUTOFRANGE, {.FieldName = std::to_string(number)});
    const TFieldDefinition* stored = cursor_.FDataTable->Headers().GetFieldDefinitionByNumber(number);
    if (stored == nullptr || FieldDefinitionChanged(*stored, Fields[static_cast<std::size_t>(pos)])) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// AlterTable

// Gives the closed table (exclusive, writable cursor) a
// new structure. Each new field's FieldNum names the stored field whose values it takes
// over; a number no stored field has makes a new field (its default), and
// a stored field no new definition names is dropped. Index key fields name
// fields by those numbers. Params.LastAutoIncID -1, no stop-word list and
// empty character sets keep the current values.
// The road: a changed field layout, encryption, password, locale, page or
// block size copies every record into a new table put in place as
// optimise does (the stored fields renumbered 1..n afterwards); otherwise
// changed indexes are rebuilt in place; otherwise only the definitions and
// the header are written, and nothing at all when nothing differs.
// Records or values that cannot be carried over go to the data-lost
// callback (TDataLossCause); a Continue of false stops the alter and
// leaves the table as it was.
void TTableAlteration::Run(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                           std::uint8_t IndexCount, TIndexSlots& Indexes, const TAlterTableOptions& Options) {
  cursor_.CheckTransaction();
  cursor_.CheckNotOpen();
  cursor_.CheckExclusive();
  cursor_.CheckNotReadOnly();
  TTableParams params = Params;
  params.IndexPageSize = RoundUpTo8(params.IndexPageSize);
  params.BlobBlockSize = RoundUpTo8(params.BlobBlockSize);
  TTableDefinitionChecker(cursor_.ProperTableName(), cursor_.ProperDataDirectoryName())
      .ValidateTableParams(params, Fields, IndexCount, Indexes);
  if (params.Encrypted) params.Password = TrimControl(params.Password);

  // The hooks go with the close at the end; the questions keep their own.
  TDataLossQuestions questions(cursor_.FDataLost);
  std::string temp_name;
  bool replace = false;
  {
    const TCloseCursorOnExit close_cursor(cursor_);
    cursor_.OpenCursor();
    cursor_.SetIndexPos(kPhysicalOrder);
    TDataHeader header;
    const std::string current_password = cursor_.GetDataHeader(header);
    const TTableParams current = TTableOptimizer(cursor_).CurrentTableParams();
    if (params.LastAutoIncID == -1) params.LastAutoIncID = header.LastAutoIncID;
    if (!params.TextStopWords) params.TextStopWords = current.TextStopWords;
    if (params.TextSpaceChars.none()) params.TextSpaceChars = current.TextSpaceChars;
    if (params.TextIncludeChars.none()) params.TextIncludeChars = current.TextIncludeChars;

    const std::vector<const TFieldDefinition*> stored = cursor_.StoredFieldDefinitions();
    bool full = params.Encrypted != header.Encrypted ||
                (params.Encrypted && params.Password != current_password) ||
                params.IndexPageSize != header.IndexPageSize ||
                params.BlobBlockSize != header.BlobBlockSize || params.LocaleID != header.LocaleID ||
                stored.size() != Fields.size();
    for (std::size_t i = 0; !full && i < stored.size(); ++i) {
      full = FieldDefinitionChanged(*stored[i], Fields[i]);
    }
    if (full) {
      replace = ByCopy(params, Fields, IndexCount, Indexes, questions, temp_name);
    } else {
      TDataTable& table = *cursor_.FDataTable;
      bool indexes_changed = IndexCount != table.Headers().IndexCount() ||
                             params.TextSpaceChars != current.TextSpaceChars ||
                             params.TextIncludeChars != current.TextIncludeChars ||
                             !SameStopWords(*params.TextStopWords, *current.TextStopWords,
                                            params.LocaleID);
      for (std::uint8_t slot = 0; !indexes_changed && slot <= IndexCount; ++slot) {
        indexes_changed = IndexDefinitionChanged(table.Headers().GetIndexDefinition(slot), Indexes[slot], Fields);
      }
      if (!indexes_changed) {
        indexes_changed = IndexDefinitionChanged(table.Headers().GetIndexDefinition(kTextIndexSlot),
                                                 Indexes[kTextIndexSlot], Fields);
      }
      if (indexes_changed) {
        if (RebuildIndexes(params, IndexCount, Indexes, Options.SuppressBackups, questions)) {
          WriteDefinitions(params, Fields, IndexCount, Indexes);
        }
      } else {
        // Header road, unless nothing at all differs.
        bool differs = params.UserMajorVersion != header.UserMajorVersion ||
                       params.UserMinorVersion != header.UserMinorVersion ||
                       params.Description != header.Description ||
                       params.LastAutoIncID != header.LastAutoIncID;
        for (std::size_t i = 0; !differs && i < stored.size(); ++i) {
          // FieldPos is the stored field's place, filled in when read.
          TFieldDefinition current = *stored[i];
          TFieldDefinition wanted = Fields[i];
          current.FieldPos = wanted.FieldPos = 0;
          differs = Encoded(current) != Encoded(wanted);
        }
        for (std::uint8_t slot = 0; !differs && slot < kIndexSlotCount; ++slot) {
          if (slot > IndexCount && slot != kTextIndexSlot) continue;
          TIndexDefinition current = table.Headers().GetIndexDefinition(slot);
          TIndexDefinition wanted = Indexes[slot];
          current.IndexChanged = wanted.IndexChanged = false;
          differs = Encoded(current) != Encoded(wanted);
        }
        if (differs) WriteDefinitions(params, Fields, IndexCount, Indexes);
      }
    }
  }
  if (replace) {
    TTableOptimizer(cursor_).ReplaceTableFiles(temp_name, Options.SuppressBackups || cursor_.FDataDirectory->InMemory());
  }
}

void TTableAlteration::WriteDefinitions(const TTableParams& Params, std::span<const TFieldDefinition> Fields,
                                        std::uint8_t IndexCount, const TIndexSlots& Indexes) {
  TDataTable& table = *cursor_.FDataTable;
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    table.Headers().UpdateFieldDefinitionByPos(static_cast<std::int32_t>(i + 1), Fields[i]);
  }
  for (std::uint8_t slot = 0; slot <= IndexCount; ++slot) {
    table.Headers().UpdateIndexDefinition(slot, Indexes[slot]);
  }
  table.Headers().UpdateIndexDefinition(kTextIndexSlot, Indexes[kTextIndexSlot]);
  table.Headers().UpdateDataHeader(Params.LocaleID, Params.UserMajorVersion, Params.UserMinorVersion,
                         Params.Encrypted, Params.Password, Params.Description,
                         Params.IndexPageSize, Params.BlobBlockSize, Params.LastAutoIncID);
  table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = true});
  cursor_.SynchLastUpdateStamps();
}

// ---------------------------------------------------------------------------
// The full road

// The roads of AlterTable; false when the data-lost callback stopped it.
// The full road: the new table is built under TempName in the table's
// folder (deleted again when stopped or failed).
bool TTableAlteration::ByCopy(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                              std::uint8_t IndexCount, TIndexSlots& Indexes, TDataLossQuestions& Questions,
                              std::string& TempName) {
  TempName = UnusedTableName(*cursor_.FDataDirectory);
  // The target stays open from its create on, so no open checks its
  // headers while its fields still carry the numbers of the mapping; its
  // fields are reached by position throughout.
  std::vector<TFieldDefinition> fields(Fields.begin(), Fields.end());
  TIndexSlots indexes = Indexes;
  std::unique_ptr<TLocalDataCursor> target =
      TTableOptimizer(cursor_).CreateTargetTable(*cursor_.FDataDirectory, TempName, Params, fields, IndexCount,
                                               indexes);
  bool stopped = false;
  try {
    TDataTable& new_table = *target->FDataTable;

    // Stored field i goes to new field map[i] (-1: dropped).
    const std::vector<const TFieldDefinition*> stored = cursor_.StoredFieldDefinitions();
    std::vector<std::ptrdiff_t> map;
    for (const TFieldDefinition* field : stored) map.push_back(FindByNumber(fields, field->FieldNum));

    const std::int32_t used = cursor_.FDataTable->Headers().PhysicalRecordsUsed();
    TMaintenanceProgress progress(cursor_, used);
    std::vector<std::uint8_t> source;
    std::vector<std::uint8_t> record(target->Layout().RecordSize(), 0);
    std::vector<std::uint8_t> value;
    for (std::int32_t number = 1; number <= used && !stopped; ++number) {
      cursor_.ReadStoredRecord(number, source);
      if (TRecordLayout::GetRecordStatus(source.data()) != kRecordDeleted) {
        target->InitRecord(record.data());
        for (std::size_t i = 0; i < stored.size() && !stopped; ++i) {
          const TFieldDefinition& from = *stored[i];
          if (from.Hidden) continue;
          if (map[i] < 0) {
            stopped = !Questions.Accept(dlFieldDeletion, from.FieldName);
            continue;
          }
          const auto to_pos = static_cast<std::uint16_t>(map[i] + 1);
          const TFieldDefinition& to = *new_table.Headers().GetFieldDefinitionByPos(to_pos);
          std::uint8_t* slot = record.data() + to.Offset;
          if (source[from.Offset] == 0) {
            std::memset(slot, 0, static_cast<std::size_t>(to.DataSize) + 1);
          } else if (from.DataType == dtBLOB) {
            if (to.DataType != dtBLOB) {
              stopped = !Questions.Accept(dlFieldConversion, from.FieldName);
              continue;
            }
            const auto from_pos = static_cast<std::uint16_t>(i + 1);
            const std::int32_t size = cursor_.OpenBlob(from_pos, source.data(), 1, true);
            value.assign(static_cast<std::size_t>(std::max(size, 0)), 0);
            if (size > 0) cursor_.GetBlob(from_pos, source.data(), 0, value.data(), size, true);
            target->OpenBlob(to_pos, record.data(), 2);
            if (size > 0) target->PutBlob(to_pos, record.data(), 0, value.data(), size);
          } else {
            value.assign(std::max<std::size_t>({kConvertBufferSize, from.DataSize, to.DataSize}) + 8, 0);
            std::memcpy(value.data(), source.data() + from.Offset + 1, from.DataSize);
            if (ConvertFieldValue(from.DataType, from.DataSize, from.DataDecimals, to.DataType,
                                  to.DataSize, to.DataDecimals, value)) {
              slot[0] = 1;
              std::memcpy(slot + 1, value.data(), to.DataSize);
            } else {
              // The field keeps its default.
              stopped = !Questions.Accept(dlFieldConversion, from.FieldName);
            }
          }
        }
        if (!stopped) {
          EncodeInt32(record.data() + kRecordIDOffset, TRecordLayout::GetRecordID(source.data()));
          try {
            target->AppendRecord(record.data());
          } catch (const EVEDRIXEngineError& e) {
            target->FreeAllBlobs(true);
            std::string context;
            const TDataLossCause cause = CauseOf(e, context);
            stopped = !Questions.Accept(cause, context);
          }
        }
        target->FreeAllBlobs(true);
        cursor_.FreeAllBlobs(true);
      }
      progress.Report(number);
    }
    if (!stopped) {
      progress.Finish();
      // Stored tables number their fields by position: the numbers that
      // carried the mapping give way, in the fields and in the index keys.
      for (std::size_t j = 0; j < fields.size(); ++j) {
        TFieldDefinition field = *new_table.Headers().GetFieldDefinitionByPos(static_cast<std::int32_t>(j + 1));
        field.FieldNum = static_cast<std::uint16_t>(j + 1);
        new_table.Headers().UpdateFieldDefinitionByPos(static_cast<std::int32_t>(j + 1), field);
      }
      auto renumber = [&](std::uint8_t slot) {
        TIndexDefinition index = new_table.Headers().GetIndexDefinition(slot);
        for (std::size_t k = 0; k < kMaxKeyFields && index.KeyFields[k] != 0; ++k) {
          if (IsPseudoKeyField(index.KeyFields[k])) continue;
          index.KeyFields[k] = static_cast<std::uint16_t>(FindByNumber(fields, index.KeyFields[k]) + 1);
        }
        new_table.Headers().UpdateIndexDefinition(slot, index);
      };
      for (std::uint8_t slot = 0; slot <= IndexCount; ++slot) renumber(slot);
      renumber(kTextIndexSlot);
      if (Params.LastAutoIncID > new_table.Headers().GetLastAutoIncID()) {
        new_table.Headers().SetLastAutoIncID(Params.LastAutoIncID);
      }
      new_table.Headers().SetLastRecordID(std::max(new_table.Headers().GetLastRecordID(), cursor_.FDataTable->Headers().GetLastRecordID()));
      target->CloseCursor(false);
      return true;
    }
  } catch (...) {
    stopped = true;
    cursor_.FreeAllBlobs(true);
    try {
      target->CloseCursor(true);
      target->DeleteTable();
    } catch (const std::exception&) {
    }
    throw;
  }
  target->CloseCursor(true);
  target->DeleteTable();
  return false;
}

// ---------------------------------------------------------------------------
// The index-only road

bool TTableAlteration::RebuildIndexes(const TTableParams& Params, std::uint8_t IndexCount,
                                      const TIndexSlots& Indexes, bool SuppressBackups,
                                      TDataLossQuestions& Questions) {
  TDataTable& table = *cursor_.FDataTable;
  // Nothing unwritten may stay in the caches: a stopped pass drops them.
  cursor_.FlushBuffers(TCursorFlushOptions{.ForceFlush = true});
  TIndexManagement(cursor_).BackupIndexFile(*cursor_.FDataDirectory);
  auto restore = [&] {
    // The word rules come back with the index file.
    cursor_.text_.Reset();
    table.Blocks().FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
    TIndexManagement(cursor_).RestoreIndexFile(*cursor_.FDataDirectory, false, true);
    table.Blocks().FreeBuffers(TFreeBuffersOptions{.ReadHeaders = true, .ReadIndexes = true});
    cursor_.RebuildTree();
  };
  bool stopped = false;
  std::vector<std::int32_t> dropped;
  try {
    cursor_.position_.SetTree(nullptr);
    // Every index is rebuilt from the records into an emptied index file.
    table.EmptyIndex();
    table.Headers().SetIndexCount(IndexCount);
    for (std::uint8_t slot = 0; slot < kIndexSlotCount; ++slot) {
      if (slot <= IndexCount || slot == kTextIndexSlot) {
        table.Headers().SetIndexDefinition(slot, Indexes[slot]);
      } else {
        table.Headers().SetIndexDefinition(slot, TIndexDefinition{});
      }
      table.Headers().SetDataRootPageNumber(slot, 0);
    }
    // The word rules lived in the emptied file: the new ones are written.
    TFullText full_text(cursor_);
    full_text.SetRules(&*Params.TextStopWords, Params.TextSpaceChars, Params.TextIncludeChars);
    full_text.WriteRules();
    const bool text_index = TTextIndex(cursor_).HasFields();
    std::vector<std::unique_ptr<TIndexTree>> trees;
    for (std::uint8_t slot = 0; slot <= IndexCount; ++slot) {
      trees.push_back(std::make_unique<TIndexTree>(table, slot, &cursor_));
    }

    const std::int32_t used = table.Headers().PhysicalRecordsUsed();
    TMaintenanceProgress progress(cursor_, used);
    std::vector<std::uint8_t> record;
    if (TKeptKeysBuild::Fits(trees, used)) {
      // The keys of every live record are gathered per index and sorted;
      // the pass below then decides record by record, in record order as
      // the inserts did, which records keep their keys: a record whose key
      // equals one a kept record holds in some index is lost. Each tree is
      // then built bottom-up from the keys of the kept records.
      struct TFailedRecord {
        std::int32_t Number;
        TDataLossCause Cause;
        std::string Context;
      };
      TKeptKeysBuild build(trees, used);
      std::vector<TFailedRecord> failed;
      std::vector<std::vector<std::uint8_t>> keys(trees.size());
      for (std::int32_t number = 1; number <= used; ++number) {
        cursor_.ReadStoredRecord(number, record);
        if (TRecordLayout::GetRecordStatus(record.data()) == kRecordDeleted) continue;
        try {
          for (std::size_t pos = 0; pos < trees.size(); ++pos) {
            keys[pos] = cursor_.BuildKey(static_cast<std::uint8_t>(pos), record.data());
          }
        } catch (const EVEDRIXEngineError& e) {
          std::string context;
          const TDataLossCause cause = CauseOf(e, context);
          failed.push_back({number, cause, std::move(context)});
          continue;
        }
        build.Add(number, keys);
      }
      build.Sort();
      auto next_failed = failed.begin();
      for (std::int32_t number = 1; number <= used && !stopped; ++number) {
        bool lost = false;
        TDataLossCause cause = dlUnknown;
        std::string context;
        if (next_failed != failed.end() && next_failed->Number == number) {
          lost = true;
          cause = next_failed->Cause;
          context = next_failed->Context;
          ++next_failed;
        } else if (build.Gathered(number)) {
          for (std::size_t pos = 0; pos < trees.size() && !lost; ++pos) {
            if (!build.KeyTaken(number, pos)) continue;
            lost = true;
            cause = dlKeyViolation;
            context = table.Headers().GetIndexDefinition(static_cast<std::uint8_t>(pos)).IndexName;
          }
          if (!lost && text_index) {
            try {
              cursor_.ReadStoredRecord(number, record);
              TFullText(cursor_).AddStoredRecordWords(record.data(), number);
            } catch (const EVEDRIXEngineError& e) {
              lost = true;
              cause = CauseOf(e, context);
            }
          }
          if (!lost) build.Keep(number);
        }
        if (lost) {
          if (Questions.Accept(cause, context)) {
            dropped.push_back(number);
          } else {
            stopped = true;
          }
        }
        progress.Report(number);
      }
      if (!stopped) build.BuildTrees(table);
    } else {
      for (std::int32_t number = 1; number <= used && !stopped; ++number) {
        cursor_.ReadStoredRecord(number, record);
        if (TRecordLayout::GetRecordStatus(record.data()) != kRecordDeleted) {
          std::size_t added = 0;
          try {
            for (; added < trees.size(); ++added) {
              const std::vector<std::uint8_t> key = cursor_.BuildKey(static_cast<std::uint8_t>(added), record.data());
              trees[added]->AddIndexKey(key.data(), number);
            }
            if (text_index) TFullText(cursor_).AddStoredRecordWords(record.data(), number);
          } catch (const EVEDRIXEngineError& e) {
            // The record leaves the indexes that took it; it is dropped once
            // the pass went through.
            for (std::size_t pos = 0; pos < std::min(added, trees.size()); ++pos) {
              const std::vector<std::uint8_t> key = cursor_.BuildKey(static_cast<std::uint8_t>(pos), record.data());
              trees[pos]->RemoveIndexKey(key.data());
            }
            std::string context;
            const TDataLossCause cause = CauseOf(e, context);
            if (cause == dlKeyViolation && added < trees.size()) {
              context = table.Headers().GetIndexDefinition(static_cast<std::uint8_t>(added)).IndexName;
            }
            if (Questions.Accept(cause, context)) {
              dropped.push_back(number);
            } else {
              stopped = true;
            }
          }
        }
        progress.Report(number);
      }
    }
    if (!stopped) {
      progress.Finish();
      for (const std::int32_t number : dropped) {
        TRecordPin slot;
        while (!table.Blocks().GetRecord(&cursor_, number, TReadRequest{}, slot)) cursor_.RefreshIfChanged();
        table.Blocks().FreeRecordToChain(*slot);
        slot->SetIsDirty(true);
        slot.Release();
        table.Headers().DecRecordCount();
      }
      cursor_.FlushBuffers(TCursorFlushOptions{.ForceFlush = true,
                                       .ForceDataHeader = true,
                                       .ForceIndexHeader = true});
    }
  } catch (...) {
    try {
      restore();
    } catch (const std::exception&) {
    }
    throw;
  }
  if (stopped) {
    restore();
    return false;
  }
  TIndexManagement(cursor_).RestoreIndexFile(*cursor_.FDataDirectory, true, SuppressBackups);
  cursor_.dropped_by_last_build_ = static_cast<std::int32_t>(dropped.size());
  return true;
}

void TLocalDataCursor::AlterTable(const TTableParams& Params, std::span<TFieldDefinition> Fields,
                                  std::uint8_t IndexCount, TIndexSlots& Indexes,
                                  const TAlterTableOptions& Options) {
  TTableAlteration(*this).Run(Params, Fields, IndexCount, Indexes, Options);
}

}  // namespace vedrix
