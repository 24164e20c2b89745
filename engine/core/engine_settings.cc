// TEngineSettings: the table-size limits and the byte-range layout of the
// locking protocol, both derived from LargeFileSupport, and the signature
// check.
#include "engine/core/engine_settings.h"

#include <limits>

namespace vedrix {
namespace {

// Limits and lock tops by LargeFileSupport (index 0 off, 1 on).
constexpr std::int64_t kMaximumFileSize[2] = {4'000'000'000LL, 128'000'000'000LL};
constexpr std::int32_t kMaximumNumRecords[2] = {200'000'000, 1'000'000'000};
// Highest byte offset that a lock may reach: 2^32 - 1 for files addressed
// with 32 bits, 2^63 - 1 with large files.
constexpr std::int64_t kLockTop[2] = {0xFFFF'FFFFLL, std::numeric_limits<std::int64_t>::max()};

// Area lengths that do not depend on LargeFileSupport.
constexpr std::int64_t kFileLockRange = 65535;
constexpr std::int64_t kTransLockRange = 4096;  // one byte per table of a directory
constexpr std::int64_t kReadLockRange = 65535;
constexpr std::int64_t kWriteLockRange = 65535;
constexpr std::int64_t kSemaphoreLockRange = 1024;

}  // namespace

void TEngineSettings::SetLimitsAndLockLayout() {
  const int large = LargeFileSupport ? 1 : 0;
  MaximumFileSize = kMaximumFileSize[large];
  MaximumNumRecords = kMaximumNumRecords[large];
  FileLockByte = kLockTop[large];
  RecordLockByte = kLockTop[large];

  FileLockRange = kFileLockRange;
  TransLockRange = kTransLockRange;
  ReadLockRange = kReadLockRange;
  WriteLockRange = kWriteLockRange;
  TransWriteLockRange = kTransLockRange * WriteLockRange;  // a write range per table
  RecordLockRange = MaximumNumRecords;                     // a byte per record slot
  TransLockByte = FileLockByte - FileLockRange;
  ReadLockByte = TransLockByte - TransLockRange;
  WriteLockByte = TransLockByte - TransLockRange;
  TransWriteLockByte = TransLockByte - TransLockRange;
  SemaphoreLockByte = RecordLockByte - RecordLockRange;
  SemaphoreLockRange = kSemaphoreLockRange;
}

bool TEngineSettings::IsAcceptedSignatureDigest(const TMD5Digest& Digest) const {
  static const TMD5Digest always_accepted = [] {
    TMD5Digest digest{};
    MD5DigestString(kDefaultSignature, digest);
    return digest;
  }();
  return MD5DigestsEqual(Digest, SignatureDigest) || MD5DigestsEqual(Digest, always_accepted);
}

const TEngineSettings& DefaultEngineSettings() {
  static const TEngineSettings defaults = [] {
    TEngineSettings settings;
    settings.SetLimitsAndLockLayout();
    MD5DigestString(settings.Signature, settings.SignatureDigest);
    return settings;
  }();
  return defaults;
}

}  // namespace vedrix
