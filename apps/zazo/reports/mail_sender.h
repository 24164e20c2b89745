// Sending a report by e-mail: the mail settings the user enters (kept in an
// INI file beside zazo.ini, the password scrambled, never in plain text),
// the SMTP seam and its libcurl implementation (STARTTLS when the server
// offers it, the PDF as a base64 attachment, a time-out on connecting and
// on every server answer), and a worker that sends on a thread of its own
// and reports progress to the window.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "apps/zazo/reports/report_template.h"

namespace zazo::reports {

inline constexpr const char* kMailIniName = "zazo_mail.ini";

struct TMailSettings {
  QString Recipient;
  QString Sender;
  QString Server;
  int Port = 25;
  QString User;
  QString Password;
  int TimeoutSeconds = 60;
};

// Reads and writes section "Mail" of `ini_path` (an operating-system path).
TMailSettings LoadMailSettings(const QString& ini_path);
bool SaveMailSettings(const TMailSettings& settings, const QString& ini_path);
// The stored form of a password and back.
QString ScramblePassword(const QString& password);
QString UnscramblePassword(const QString& stored);

struct TMailMessage {
  QString Subject;
  QString Body;
  QString AttachmentPath;  // the PDF
};

// Percent of the upload done; answer false to cancel.
using TMailProgress = std::function<bool(int percent)>;

// Why a mail could not be sent, in German, for a libcurl result code: no
// connection, time-out, refused login, encryption, or the server's refusal.
QString SmtpFailureText(int curl_code);

class ISmtpSender {
 public:
  virtual ~ISmtpSender() = default;
  // Sends or throws EReportError with a German message.
  virtual void Send(const TMailSettings& settings, const TMailMessage& message, const TMailProgress& progress) = 0;
};

// Where no SMTP seam is installed: every mail fails with a message.
class TNoSmtp : public ISmtpSender {
 public:
  void Send(const TMailSettings&, const TMailMessage&, const TMailProgress&) override {
    throw EReportError("Die E-Mail konnte nicht gesendet werden: Es ist kein Mailversand eingerichtet.");
  }
};

class TCurlSmtpSender : public ISmtpSender {
 public:
  void Send(const TMailSettings& settings, const TMailMessage& message, const TMailProgress& progress) override;
};

// Runs one sending on a thread of its own; progress and the end arrive as
// queued signals on the thread that owns the worker (the window stays
// responsive). The worker waits for its thread when it goes.
class TMailWorker : public QObject {
  Q_OBJECT
 public:
  explicit TMailWorker(ISmtpSender& sender, QObject* parent = nullptr) : QObject(parent), sender_(sender) {}
  ~TMailWorker() override;
  void Start(const TMailSettings& settings, const TMailMessage& message);
  void Cancel() { cancel_ = true; }
  bool Running() const { return running_; }

 signals:
  void Progress(int percent);
  // `error` is empty on success.
  void Finished(const QString& error);

 private:
  ISmtpSender& sender_;
  std::thread thread_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> running_{false};
};

}  // namespace zazo::reports
