// The transaction requests of a remote directory, each described once (see
// wire_fields.h): start (optionally restricted to tables), commit and roll
// back. Each names the directory by its id first.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "engine/server/wire/wire_fields.h"

namespace vedrix {

// The most tables one transaction may name.
inline constexpr std::int32_t kMaxTransactionTables = 4096;
// Peers from 4.06 on send the table list of a restricted transaction.
inline constexpr TEngineVersion kTransactionTablesVersion = 40600;

// The tables a restricted transaction locks; none for a transaction over
// the whole directory.
using TTransactionTables = TSince<TCounted<std::string, kMaxTransactionTables>, kTransactionTablesVersion>;

struct TStartTransactionRequest {
  std::int32_t Directory = 0;
  TTransactionTables Tables;
  bool operator==(const TStartTransactionRequest&) const = default;
  static constexpr auto kFields =
      std::tuple{&TStartTransactionRequest::Directory, &TStartTransactionRequest::Tables};
};

// Without ReleaseLocks the commit writes the changes and the transaction
// stays running with its locks.
struct TCommitTransactionRequest {
  std::int32_t Directory = 0;
  bool ReleaseLocks = true;
  bool ForceFlush = false;
  bool operator==(const TCommitTransactionRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TCommitTransactionRequest::Directory,
                                             &TCommitTransactionRequest::ReleaseLocks,
                                             &TCommitTransactionRequest::ForceFlush};
};

struct TRollbackTransactionRequest {
  std::int32_t Directory = 0;
  bool operator==(const TRollbackTransactionRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TRollbackTransactionRequest::Directory};
};

}  // namespace vedrix
