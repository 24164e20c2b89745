// Table passwords: digest, cipher state and the check of a stored digest.
#include "engine/core/table_password.h"

#include "engine/core/engine.h"
#include "platform/exceptions.h"

namespace vedrix {

TDataPassword::TDataPassword(TDataSessionBase* data_session) : data_session_(data_session) {}

TDataPassword::~TDataPassword() = default;

void TDataPassword::Initialize(const std::string& password) {
  password_ = password;
  // Must come before CryptoInit, which takes these digest bytes as its key.
  MD5DigestString(password_, digest_);
  auto state = std::make_shared<TCipherState>(
      GetDataEngine().CryptoInit(digest_.data(), static_cast<std::int32_t>(digest_.size())));
  // Read before the move below, which leaves state null.
  data_size_ = static_cast<std::int32_t>(state->Size());
  // Only this object's pointer changes: an object that took the earlier state through Copy keeps
  // using that one.
  data_ = std::move(state);
}

bool TDataPassword::CompareDigest(const TMD5Digest& value) const {
  // Without a state the answer is false, where Decrypt would throw EDatabaseError.
  if (data_ == nullptr) return false;
  TMD5Digest copy = value;
  Decrypt(copy.data(), copy.size());
  return MD5DigestsEqual(copy, digest_);
}

bool TDataPassword::ComparePassword(const std::string& value) const { return password_ == value; }

void TDataPassword::Copy(const TDataPassword& value) {
  password_ = value.password_;
  digest_ = value.digest_;
  // If value has no state yet, this object loses its own, and Encrypt and Decrypt throw from then
  // on.
  data_ = value.data_;
}

TMD5Digest TDataPassword::EncipheredDigest() const {
  TMD5Digest copy = digest_;
  // Works on the copy because CompareDigest needs digest_ plain. The 16 bytes of an MD5 digest
  // make two whole 8-byte blocks, so no tail stays plain.
  Encrypt(copy.data(), copy.size());
  return copy;
}

void TDataPassword::Encrypt(void* buffer, std::size_t buffer_size) const {
  if (data_ == nullptr) throw EDatabaseError("The password has no cipher state");
  GetDataEngine().Encrypt(*data_, buffer, buffer_size);
}

void TDataPassword::Decrypt(void* buffer, std::size_t buffer_size) const {
  if (data_ == nullptr) throw EDatabaseError("The password has no cipher state");
  GetDataEngine().Decrypt(*data_, buffer, buffer_size);
}

}  // namespace vedrix
