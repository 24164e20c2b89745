#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

#include "apps/zazo/service/launcher.h"

namespace zazo::service {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlCloser {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

size_t AppendToString(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

size_t AppendToFile(char* data, size_t size, size_t count, void* target) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(target)) * size;
}

// Runs a transfer of `address` into `write` with `target`; the result's
// Body stays empty (the caller's target gets the data).
THttpResult Transfer(const std::string& address, std::chrono::milliseconds timeout, curl_write_callback write,
                     void* target) {
  THttpResult result;
  if (!IsHttpAddress(address)) {
    result.Error = "not an http or https address";
    return result;
  }
  GlobalInit();
  std::unique_ptr<CURL, TCurlCloser> curl(curl_easy_init());
  if (!curl) {
    result.Error = "libcurl not available";
    return result;
  }
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "WebData");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, target);
  const CURLcode code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.Status);
  if (code != CURLE_OK) {
    result.Error = curl_easy_strerror(code);
  } else if (result.Status < 200 || result.Status >= 300) {
    result.Error = "HTTP status " + std::to_string(result.Status);
  } else {
    result.Ok = true;
  }
  return result;
}

}  // namespace

bool IsHttpAddress(std::string_view address) {
  auto starts = [&](std::string_view scheme) {
    return address.size() > scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), address.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  };
  return starts("http://") || starts("https://");
}

THttpResult TCurlHttp::Get(const std::string& address, std::chrono::milliseconds timeout) {
  std::string body;
  THttpResult result = Transfer(address, timeout, AppendToString, &body);
  if (result.Ok) result.Body = std::move(body);
  return result;
}

bool TCurlHttp::DownloadToFile(const std::string& address, const std::string& path,
                               std::chrono::milliseconds timeout) {
  if (!IsHttpAddress(address)) return false;
  const std::string temporary = path + ".part";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) return false;
  const THttpResult result = Transfer(address, timeout, AppendToFile, out);
  const bool closed = std::fclose(out) == 0;
  if (!result.Ok || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace zazo::service
