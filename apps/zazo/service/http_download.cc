#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "apps/zazo/rules/file_helpers.h"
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

// A transfer of one easy handle in a multi handle of its own: the multi
// interface waits in short slices, so a progress callback is asked between
// them also while the server keeps silent. The easy handle leaves the multi
// handle before either is cleaned up.
class TMultiTransfer {
 public:
  explicit TMultiTransfer(CURL* easy) : easy_(easy), multi_(curl_multi_init()) {
    added_ = multi_ != nullptr && curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~TMultiTransfer() {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }
  TMultiTransfer(const TMultiTransfer&) = delete;
  TMultiTransfer& operator=(const TMultiTransfer&) = delete;

  // Runs the transfer to its end, or until `progress` answers false
  // (`cancelled` is then set and the result is CURLE_ABORTED_BY_CALLBACK).
  CURLcode Run(const TDownloadProgress& progress, bool& cancelled) {
    cancelled = false;
    if (!added_) return CURLE_OUT_OF_MEMORY;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) return CURLE_RECV_ERROR;
      if (running == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
          if (message->msg == CURLMSG_DONE) return message->data.result;
        }
        return CURLE_RECV_ERROR;
      }
      if (progress) {
        curl_off_t received = 0, total = -1;
        curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &received);
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        if (!progress(static_cast<std::int64_t>(received), static_cast<std::int64_t>(total))) {
          cancelled = true;
          return CURLE_ABORTED_BY_CALLBACK;
        }
      }
      if (curl_multi_poll(multi_, nullptr, 0, static_cast<int>(kProgressInterval.count()), nullptr) != CURLM_OK) {
        return CURLE_RECV_ERROR;
      }
    }
  }

 private:
  CURL* easy_;
  CURLM* multi_;
  bool added_ = false;
};

size_t AppendToString(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

size_t AppendToFile(char* data, size_t size, size_t count, void* target) {
  // Anything short of the whole chunk makes libcurl end with a write error.
  return static_cast<TFileReplacement*>(target)->Write(std::string_view(data, size * count)) ? size * count : 0;
}

// Runs a transfer of `address` into `write` with `target`; the result's
// Body stays empty (the caller's target gets the data).
THttpResult Transfer(const std::string& address, std::chrono::milliseconds timeout, curl_write_callback write,
                     void* target, const TDownloadProgress& progress = {}) {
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
  bool cancelled = false;
  const CURLcode code = TMultiTransfer(c).Run(progress, cancelled);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.Status);
  if (cancelled) {
    result.Error = "cancelled";
  } else if (code != CURLE_OK) {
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

bool TCurlHttp::DownloadToFile(const std::string& address, const std::string& path, std::chrono::milliseconds timeout,
                               const TDownloadProgress& progress) {
  if (!IsHttpAddress(address)) return false;
  // Written beside `path` and renamed into place only once whole; the
  // temporary file goes on any failure or cancel.
  TFileReplacement file(path);
  if (!file.Ok()) return false;
  const THttpResult result = Transfer(address, timeout, AppendToFile, &file, progress);
  return result.Ok && file.Commit();
}

}  // namespace zazo::service
