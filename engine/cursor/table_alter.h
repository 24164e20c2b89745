// What an alter of a table's structure takes besides the new structure, and
// the causes it reports to the data-lost callback.
#pragma once

#include <cstdint>

namespace vedrix {

// Why a record or a value could not be carried over.
enum TDataLossCause : std::uint8_t {
  dlUnknown = 0,
  dlKeyViolation = 1,       // context: the index name
  dlValidityCheckFail = 2,  // context: the field name (required, minimum, maximum)
  dlFieldDeletion = 3,      // context: the dropped field's name
  dlFieldConversion = 4,    // context: the field whose value did not convert
};

struct TAlterTableOptions {
  // Delete the old files instead of keeping them as backups (full road), or
  // the index backup (index-only road).
  bool SuppressBackups = false;
  // Remote calls only: the server installs its progress and data-lost
  // callbacks.
  bool SendProgress = false;
  bool SendDataLoss = false;
};

}  // namespace vedrix
