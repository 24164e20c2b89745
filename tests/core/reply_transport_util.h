// The reply side of a remote session for the file tests: hands out prepared
// items in order, each as it would come out of the transport. Reading past
// the last item, or an item larger than the caller's buffer, raises 15002.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "engine/core/session_transport.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"

namespace vedrix::format_testing {

class TReplyTransport : public TSessionTransport {
 public:
  std::deque<std::vector<std::uint8_t>> items;  // still to be read
  std::size_t taken = 0;                         // items read so far

  void StartRemoteRequest() override {}
  void EndRemoteRequest() override {}
  void CheckForConnection(bool) override {}
  void HandleReconnect() override {}
  void SetRequestCode(std::uint16_t) override {}
  std::uint16_t GetRequestCode() const override { return 0; }
  void BeginPack() override {}
  void Pack(const void*, std::int32_t) override {}
  void PackString(const std::string&) override {}
  void EndPack() override {}
  void Send() override {}
  void Receive(std::uint16_t&) override {}
  void SendReceive() override {}
  std::uint16_t GetResultCode() const override { return 0; }
  void CheckForException() override {}
  void UnpackException() override {}
  std::int32_t Unpack(void* buffer, std::int32_t buffer_size) override {
    if (!items.empty() && items.front().size() > static_cast<std::size_t>(buffer_size)) {
      GetEngineBase().RaiseError(VEDRIX_UNCOMPRESS);
    }
    const std::vector<std::uint8_t> item = Take();
    if (!item.empty()) std::memcpy(buffer, item.data(), item.size());
    return static_cast<std::int32_t>(item.size());
  }
  std::int32_t UnpackString(std::string& text) override {
    const std::vector<std::uint8_t> item = Take();
    text.assign(item.begin(), item.end());
    return static_cast<std::int32_t>(text.size());
  }
  std::span<const std::uint8_t> GetReceiveBuffer() const override { return {}; }
  std::string GetRemoteLocation() const override { return "server"; }
  void SetSessionParams() override {}
  void Disconnect() override {}

 private:
  std::vector<std::uint8_t> Take() {
    if (items.empty()) GetEngineBase().RaiseError(VEDRIX_UNCOMPRESS);
    std::vector<std::uint8_t> item = std::move(items.front());
    items.pop_front();
    ++taken;
    return item;
  }
};

}  // namespace vedrix::format_testing
