// Shared vocabulary of the dataset framework: field types, dataset states,
// fetch modes and answers, bookmark flags, data events, error answers and
// the small value types that travel between datasets, fields and links.
#pragma once

#include <cstdint>
#include <vector>

namespace vedrix {

// The field types a field object or a field definition can have.
enum class TFieldType : std::uint8_t {
  ftUnknown,
  ftString,      // 8-bit text, Size characters
  ftFixedChar,   // 8-bit text padded to Size characters
  ftWideString,  // UTF-16 text, Size characters
  ftSmallint,
  ftInteger,
  ftWord,
  ftLargeint,
  ftAutoInc,
  ftFloat,
  ftCurrency,    // a float shown as money
  ftBCD,
  ftBoolean,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftGuid,
  ftArray,
};

enum class TDataSetState : std::uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

// Which record a fetch asks for, relative to the storage cursor.
enum class TGetMode : std::uint8_t { gmCurrent, gmNext, gmPrior };

// The answer of a fetch: a record, the beginning or the end of the data, or
// a failure (raised instead when the framework asked for checking).
enum class TGetResult : std::uint8_t { grOK, grBOF, grEOF, grError };

// Where a record buffer stands: on a stored record, before the first, after
// the last, or a new record not yet posted.
enum class TBookmarkFlag : std::uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

// Notifications a dataset sends to its data sources and their links.
enum class TDataEvent : std::uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
};

// What an OnPostError, OnEditError or OnDeleteError handler answers.
enum class TDataAction : std::uint8_t { daFail, daAbort, daRetry };

// The change a provider applies for one row of a delta, and what an
// update handler answers about it.
enum class TUpdateKind : std::uint8_t { ukModify, ukInsert, ukDelete };
enum class TUpdateAction : std::uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

enum class TFieldKind : std::uint8_t { fkData, fkCalculated, fkInternalCalc, fkLookup };

enum class TBlobStreamMode : std::uint8_t { bmRead, bmWrite, bmReadWrite };

enum class TLocateOption : std::uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = std::uint8_t;  // a set of TLocateOption bits

enum class TFilterOption : std::uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = std::uint8_t;  // a set of TFilterOption bits

// A position a dataset can return to; its bytes are the dataset's own. An
// empty bookmark stands for none.
using TBookmark = std::vector<std::uint8_t>;

// One record buffer of the ring; its layout belongs to the dataset that
// allocated it.
using TRecordBuffer = std::uint8_t*;

}  // namespace vedrix
