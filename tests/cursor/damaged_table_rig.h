// The rig behind the damaged-table fuzzing: a small table with every kind
// of content the checks look at (unique and non-unique indexes, an
// auto-increment field, a memo in the full-text index, a compressed BLOB,
// deleted records on the free chain), whose files a round mutates before it
// opens the table, reads it through every index, verifies, repairs and
// verifies again.
//
// What a round demands: verify finds every damage a read meets (a read that
// raises means verify answers false); repair leaves a table that verify
// accepts and that reads without an error, or, when it cannot fix the
// table, leaves the files as they were; every BLOB value of a record that
// verify does not name, and whose slot in the record the round left alone,
// survives repair (byte for byte, or in its length when the round changed
// bytes of the BLOB blocks); and nothing raises anything but the engine's
// own errors. The deterministic test (tests/cursor) and the fuzz
// target (tests/fuzz) share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vedrix::fuzz_testing {

// The bytes one mutation is read from: file and kind, offset (4 bytes),
// value (4 bytes).
inline constexpr std::size_t kMutationSize = 9;

// What one round saw, step by step.
struct TDamagedRound {
  // Empty when every rule held, else what broke.
  std::string Failure;
  // The engine error the read of the damaged table raised (code 0: none).
  std::int32_t ReadErrorCode = 0;
  std::string ReadError;
  // Verify, repair and the verify after it: 1 true, 0 false, -1 raised or
  // not run; each with its log lines.
  int Verified = -1;
  int Repaired = -1;
  int VerifiedAgain = -1;
  std::string VerifyLog;
  std::string RepairLog;
  std::string AgainLog;
};

class TDamagedTableRig {
 public:
  TDamagedTableRig();
  ~TDamagedTableRig();
  TDamagedTableRig(const TDamagedTableRig&) = delete;
  TDamagedTableRig& operator=(const TDamagedTableRig&) = delete;

  // One round with the mutations `data` describes (kMutationSize bytes
  // each; a shorter rest is ignored). Empty when every rule held, else what
  // broke.
  std::string Round(const std::uint8_t* data, std::size_t size);
  // The same round with what each step answered and logged.
  TDamagedRound Run(const std::uint8_t* data, std::size_t size);

  // Mutations from a random source, as Round reads them: mostly aimed at
  // the headers and the first pages, where most structure lives.
  static std::vector<std::uint8_t> RandomMutations(std::mt19937& random);

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

}  // namespace vedrix::fuzz_testing
