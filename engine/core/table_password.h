// TDataPassword: one table password as the engine holds it - the text, its
// MD5 digest and the cipher state keyed by that digest - and the cipher
// areas of an enciphered table.
//
// Every area (the field definitions, one record, one index page, one BLOB
// block, the index and BLOB headers) is enciphered on its own: the chain
// starts from a zero vector for each area and is reset afterwards, and a
// tail of fewer than 8 bytes stays plain. The data file header is never
// enciphered; it holds the password's digest enciphered with the cipher
// keyed by that digest, so a password can be checked without storing it.
//
// The cipher state is shared: a table's password object that took another
// object's state through Copy refers to it and keeps it alive, so destroying
// either object never leaves the other with a freed state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/engine_hooks.h"
#include "engine/lib/crypto/md5.h"

namespace vedrix {

class TDataSessionBase;

class TDataPassword {
 public:
  explicit TDataPassword(TDataSessionBase* data_session = nullptr);
  ~TDataPassword();
  TDataPassword(const TDataPassword&) = delete;
  TDataPassword& operator=(const TDataPassword&) = delete;

  // Stores the text, its digest (MD5 of its bytes) and a new cipher state of
  // the engine's CryptoInit keyed by the digest, owned by this object.
  void Initialize(const std::string& password);
  // True when deciphering `value` with this password's state gives this
  // password's digest: `value` is a stored header digest of its table.
  bool CompareDigest(const TMD5Digest& value) const;
  // Case-sensitive equality of the texts.
  bool ComparePassword(const std::string& value) const;
  // Takes the text, the digest and a reference to the cipher state of
  // `value`; DataSize stays as it was.
  void Copy(const TDataPassword& value);

  // The digest enciphered with this password's state: what the header of a
  // table enciphered with this password stores.
  TMD5Digest EncipheredDigest() const;

  // Enciphers or deciphers one area in place; EDatabaseError without a
  // cipher state.
  void Encrypt(void* buffer, std::size_t buffer_size) const;
  void Decrypt(void* buffer, std::size_t buffer_size) const;

  bool HasCipher() const { return data_ != nullptr; }
  TDataSessionBase* DataSession() const { return data_session_; }
  const std::string& Password() const { return password_; }
  const TMD5Digest& Digest() const { return digest_; }
  // The cipher state (nullptr before Initialize or Copy).
  TCipherState* Data() const { return data_.get(); }
  // Bytes of the state when this object made it, 0 when it only refers to
  // another object's state.
  std::int32_t DataSize() const { return data_size_; }

 private:
  TDataSessionBase* data_session_;
  std::string password_;
  TMD5Digest digest_{};
  std::shared_ptr<TCipherState> data_;
  std::int32_t data_size_ = 0;
};

}  // namespace vedrix
