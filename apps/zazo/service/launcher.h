// The seams of the service side to the world outside the program: the
// launcher that hands a file, folder or address to the desktop, and HTTP
// downloads. The program installs the real ones (the desktop launcher lives
// with the windows, TCurlHttp here); tests a recorder and a server of their
// own on 127.0.0.1.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zazo::service {

// Told when the desktop refused to open something.
inline constexpr std::string_view SNoDesktop =
    "Auf diesem Rechner ist kein Programm eingerichtet, das es anzeigen kann (keine Desktop-Umgebung).";

class ILauncher {
 public:
  virtual ~ILauncher() = default;
  // Opens a file or folder (a path) or an address with the desktop's
  // default program; false when the desktop refused. Never runs the target
  // itself as a program.
  virtual bool Open(const std::string& target) = 0;
};

// Records what would have been opened.
class TRecordingLauncher : public ILauncher {
 public:
  bool Open(const std::string& target) override {
    Opened.push_back(target);
    return Answer;
  }
  std::vector<std::string> Opened;
  bool Answer = true;
};

struct THttpResult {
  bool Ok = false;       // a 2xx answer arrived whole
  long Status = 0;       // the HTTP status, 0 without an answer
  std::string Body;
  std::string Error;     // why it failed
};

// True for an address starting with "http://" or "https://" (any case).
bool IsHttpAddress(std::string_view address);

// Told during a download how many bytes arrived and how many the answer
// announced (-1 while unknown); called also while the server keeps silent,
// at least every kProgressInterval. Answering false ends the download.
using TDownloadProgress = std::function<bool(std::int64_t received, std::int64_t total)>;
inline constexpr std::chrono::milliseconds kProgressInterval{50};

class IHttp {
 public:
  virtual ~IHttp() = default;
  // Fetches `address`; gives up after `timeout` in all.
  virtual THttpResult Get(const std::string& address, std::chrono::milliseconds timeout) = 0;
  // Stores what `address` answers at `path` (written beside it, renamed
  // into place once whole); false, with nothing at `path` changed, on any
  // failure and when `progress` ended it. May run on a thread of its own.
  virtual bool DownloadToFile(const std::string& address, const std::string& path,
                              std::chrono::milliseconds timeout, const TDownloadProgress& progress = {}) = 0;
};

// How a download the user waits for ended.
enum class TDownloadEnd { Done, Failed, Cancelled };

// The wait for a download: runs `download` (which passes the progress it is
// handed on to the HTTP seam) and tells how it ended. The window's version
// shows the progress with a cancel button and keeps the window working;
// it returns only once `download` returned.
class IDownloadWait {
 public:
  virtual ~IDownloadWait() = default;
  virtual TDownloadEnd Wait(const std::string& address,
                            const std::function<bool(const TDownloadProgress& progress)>& download) = 0;
};

// Runs the download on the caller's thread; nobody can cancel it.
class TDirectDownloadWait : public IDownloadWait {
 public:
  TDownloadEnd Wait(const std::string&,
                    const std::function<bool(const TDownloadProgress& progress)>& download) override {
    return download({}) ? TDownloadEnd::Done : TDownloadEnd::Failed;
  }
};

// HTTP and HTTPS through libcurl; every other protocol is refused, also on
// redirects.
class TCurlHttp : public IHttp {
 public:
  THttpResult Get(const std::string& address, std::chrono::milliseconds timeout) override;
  bool DownloadToFile(const std::string& address, const std::string& path, std::chrono::milliseconds timeout,
                      const TDownloadProgress& progress = {}) override;
};

}  // namespace zazo::service
