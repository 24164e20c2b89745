// TEngineSettings: the engine's settings as one fixed value. The engine
// object keeps the value in force and makes a new one for every change
// (TDataEngine::ChangeSettings); a database directory takes the value in
// force when it opens, a table object whenever it opens its files, and each
// keeps its value while it stays open. A pass over a table therefore reads
// one unchanging set of extensions, buffer budgets, limits, lock offsets and
// waits, however the engine's settings change meanwhile.
//
// Two exceptions follow a change on open objects: the filter optimiser's
// FilterIndexThreshhold and the read pass's MaxReadLockCount are taken from
// the value in force at the top of every read step and every read pass (an
// open cursor's next pass follows a change, never the middle of one), and
// the table-size limits MaximumFileSize and MaximumNumRecords are checked
// against the value in force at every block append.
//
// Immutable once published: thread-safe to read from every thread that
// holds a pointer to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/lib/crypto/md5.h"

namespace vedrix {

// The signature every engine accepts besides its configured one.
inline constexpr std::string_view kDefaultSignature = "VEDRIX_SIG";

struct TEngineSettings {
  // ---- settings (defaults of a new engine) --------------------------------
  bool LargeFileSupport = false;
  std::string LockFileName = "vedrix.lck";  // lock file of every directory

  // The engine signature and its MD5 digest, which heads every table file,
  // stream, backup and wire message. ChangeSettings recomputes the digest
  // from the text.
  std::string Signature{kDefaultSignature};
  TMD5Digest SignatureDigest{};

  std::string DataExtension = ".dat";
  std::string IndexExtension = ".idx";
  std::string BlobExtension = ".blb";
  std::string DataBackupExtension = ".dbk";
  std::string IndexBackupExtension = ".ibk";
  std::string BlobBackupExtension = ".bbk";
  std::string DataUpgradeExtension = ".dup";
  std::string IndexUpgradeExtension = ".iup";
  std::string BlobUpgradeExtension = ".bup";
  std::string DataTempExtension = ".dat";
  std::string IndexTempExtension = ".idx";
  std::string BlobTempExtension = ".blb";
  bool TempTablesInDataDirectory = false;  // where maintenance puts temporary tables

  // Bounds of the block caches of the three table files.
  std::int32_t MaxDataBufferSize = 32768;
  std::int32_t MaxDataBufferCount = 8192;
  std::int32_t MaxIndexBufferSize = 65536;
  std::int32_t MaxIndexBufferCount = 8192;
  std::int32_t MaxBlobBufferSize = 32768;
  std::int32_t MaxBlobBufferCount = 8192;

  std::uint8_t FilterIndexThreshhold = 1;  // percent, filter optimiser
  std::uint16_t ReadLockWaitTime = 3;      // milliseconds
  std::uint16_t ReadLockRetries = 32768;
  std::uint16_t WriteLockWaitTime = 3;
  std::uint16_t WriteLockRetries = 32768;
  std::uint16_t TransLockWaitTime = 3;
  std::uint16_t TransLockRetries = 32768;
  // A read pass over N records lets go of the table read lock after every
  // max(1, N / MaxReadLockCount) records.
  std::uint16_t MaxReadLockCount = 100;

  // ---- limits and lock layout (SetLimitsAndLockLayout) --------------------
  // A top is the highest byte offset of an area; the area extends downward.
  std::int64_t MaximumFileSize = 0;
  std::int32_t MaximumNumRecords = 0;
  std::int64_t FileLockByte = 0;
  std::int64_t RecordLockByte = 0;
  std::int64_t FileLockRange = 0;
  std::int64_t TransLockRange = 0;
  std::int64_t ReadLockRange = 0;
  std::int64_t WriteLockRange = 0;
  std::int64_t TransWriteLockRange = 0;
  std::int64_t RecordLockRange = 0;
  std::int64_t TransLockByte = 0;
  std::int64_t ReadLockByte = 0;
  std::int64_t WriteLockByte = 0;
  std::int64_t TransWriteLockByte = 0;
  std::int64_t SemaphoreLockByte = 0;
  std::int64_t SemaphoreLockRange = 0;

  // Sets the limits by LargeFileSupport, then the lock ranges and the
  // derived tops. The engine runs it when it initialises.
  void SetLimitsAndLockLayout();
  // True for the digest of Signature or of "VEDRIX_SIG".
  bool IsAcceptedSignatureDigest(const TMD5Digest& Digest) const;
};

// The value directories and tables hold; never changed after it is made.
using TEngineSettingsPtr = std::shared_ptr<const TEngineSettings>;

// The settings of a new, initialised engine without large files: what a
// table file outside a table object (tools, tests) works with.
const TEngineSettings& DefaultEngineSettings();

}  // namespace vedrix
