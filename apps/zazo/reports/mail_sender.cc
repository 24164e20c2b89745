/*
 * Loads and saves the mail settings, and sends a report with its attachment through libcurl.
 * Sending blocks until the server has answered, so the worker runs it on a thread of its own and
 * passes progress and the result back as queued calls to the thread it belongs to. Cancelling is
 * cooperative: a flag is read whenever libcurl reports progress, and a refusal there makes the
 * transfer stop. Failures travel as exceptions up to the worker, which turns them into the text of
 * its final signal.
 */
#include "apps/zazo/reports/mail_sender.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>
#include <QRegularExpression>
#include <vector>

#include "apps/zazo/data/zazo_ini.h"
#include "apps/zazo/reports/report_template.h"
#include "apps/zazo/rules/helpers.h"

namespace zazo::reports {

namespace {

// The seed of the stored mail password's scrambling.
constexpr std::uint32_t kPasswordSeed = 0x5A41'4D4C;

std::string Ini(const QString& text) { return text.toStdString(); }
QString FromIni(const std::string& text) { return QString::fromStdString(text); }

// A header text with characters beyond ASCII as an RFC 2047 encoded word.
QByteArray HeaderText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return utf8;
  // "Für" becomes "=?UTF-8?B?RsO8cg==?=". Pure ASCII texts have already been returned unchanged.
  return "=?UTF-8?B?" + utf8.toBase64() + "?=";
}

// Owns everything libcurl needs for one mail. The lists and the MIME tree must live until the
// transfer has ended, because the handle only refers to them; the destructor frees them also when
// Fail throws halfway.
struct TCurlEasy {
  CURL* handle = curl_easy_init();
  curl_mime* mime = nullptr;
  curl_slist* recipients = nullptr;
  curl_slist* headers = nullptr;
  ~TCurlEasy() {
    curl_slist_free_all(recipients);
    curl_slist_free_all(headers);
    if (mime != nullptr) curl_mime_free(mime);
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

// Called by libcurl during the transfer with the TMailProgress that Send registered. A result
// other than 0 makes libcurl abort with CURLE_ABORTED_BY_CALLBACK. As long as the total is unknown
// it reports 0 percent; 300000 of 1200000 bytes give 25.
int OnProgress(void* client, curl_off_t, curl_off_t, curl_off_t upload_total, curl_off_t upload_now) {
  const TMailProgress& progress = *static_cast<const TMailProgress*>(client);
  if (!progress) return 0;
  const int percent = upload_total > 0 ? static_cast<int>(upload_now * 100 / upload_total) : 0;
  return progress(percent) ? 0 : 1;
}

[[noreturn]] void Fail(const QString& why) {
  throw EReportError(QStringLiteral("Die E-Mail konnte nicht gesendet werden: %1").arg(why).toStdString());
}

}  // namespace

// Groups the many libcurl codes by what the user can do about them. Codes without a case end as a
// refusal by the server with the number shown, so a code with another meaning needs a case of its
// own.
QString SmtpFailureText(int curl_code) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return QStringLiteral("Keine Verbindung: Der Name des Mailservers ist unbekannt.");
    case CURLE_COULDNT_CONNECT:
      return QStringLiteral(
          "Keine Verbindung: Der Mailserver ist nicht erreichbar oder nimmt an diesem Port keine Verbindung an.");
    case CURLE_OPERATION_TIMEDOUT:
      return QStringLiteral("Zeitüberschreitung: Der Mailserver hat nicht rechtzeitig geantwortet.");
    case CURLE_LOGIN_DENIED:
      return QStringLiteral("Anmeldung abgelehnt: Benutzer oder Passwort werden vom Mailserver nicht angenommen.");
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return QStringLiteral(
          "Verschlüsselung fehlgeschlagen: Die gesicherte Verbindung zum Mailserver kam nicht zustande "
          "(Zertifikat oder Verschlüsselungsart).");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return QStringLiteral("Die Verbindung zum Mailserver wurde unterbrochen.");
    case CURLE_READ_ERROR:
    case CURLE_FILE_COULDNT_READ_FILE:
      return QStringLiteral("Der Anhang konnte nicht gelesen werden.");
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return QStringLiteral("Die Angabe des Mailservers ist ungültig.");
    default:
      return QStringLiteral("Der Mailserver hat den Versand abgelehnt (Fehler %1).").arg(curl_code);
  }
}

// The fallbacks match the defaults in TMailSettings. A time limit of 0 or less is passed on as it
// is; Send replaces it with 60 seconds.
TMailSettings LoadMailSettings(const QString& ini_path) {
  const TIniFile ini(Ini(ini_path));
  TMailSettings s;
  s.Recipient = FromIni(ini.ReadString("Mail", "Empfaenger", ""));
  s.Sender = FromIni(ini.ReadString("Mail", "Absender", ""));
  s.Server = FromIni(ini.ReadString("Mail", "Server", ""));
  s.Port = ini.ReadInteger("Mail", "Port", 25);
  s.User = FromIni(ini.ReadString("Mail", "Benutzer", ""));
  s.Password = UnscramblePassword(FromIni(ini.ReadString("Mail", "Passwort", "")));
  s.TimeoutSeconds = ini.ReadInteger("Mail", "Zeitlimit", 60);
  return s;
}

bool SaveMailSettings(const TMailSettings& s, const QString& ini_path) {
  // The file holds the mail login: only its owner may read it, from before
  // the first byte is written (a new file is made with those rights) to
  // after the last (a writer that replaces the file gets them again).
  constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  const QByteArray native = QFile::encodeName(ini_path);
  // Without O_TRUNC an existing file keeps its content. The mode 0600 only counts when the file is
  // created, which is why the rights are set again for one that was already there.
  if (const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
  bool ok = QFile::setPermissions(ini_path, kOwnerOnly);
  TIniFile ini(Ini(ini_path));
  ini.SetString("Mail", "Empfaenger", Ini(s.Recipient));
  ini.SetString("Mail", "Absender", Ini(s.Sender));
  ini.SetString("Mail", "Server", Ini(s.Server));
  ini.SetString("Mail", "Port", std::to_string(s.Port));
  ini.SetString("Mail", "Benutzer", Ini(s.User));
  ini.SetString("Mail", "Passwort", Ini(ScramblePassword(s.Password)));
  // The replacement keeps the rights the file has now.
  return ini.UpdateFile().empty() && ok;
}

// The scrambled bytes need not be printable, so they are stored as base64, which fits on one INI
// line. UnscramblePassword reverses both steps and needs the same seed: changing it would make
// passwords already stored unreadable. An empty password stays empty in both directions.
QString ScramblePassword(const QString& password) {
  if (password.isEmpty()) return {};
  const std::string scrambled = ScrambleText(password.toStdString(), kPasswordSeed, false);
  return QString::fromLatin1(QByteArray::fromStdString(scrambled).toBase64());
}

QString UnscramblePassword(const QString& stored) {
  if (stored.isEmpty()) return {};
  const QByteArray scrambled = QByteArray::fromBase64(stored.toLatin1());
  return QString::fromStdString(ScrambleText(scrambled.toStdString(), kPasswordSeed, true));
}

void TCurlSmtpSender::Send(const TMailSettings& settings, const TMailMessage& message,
                           const TMailProgress& progress) {
  // The settings and the attachment are checked before libcurl is touched, so these mistakes get a
  // precise message instead of a transfer error.
  if (settings.Server.trimmed().isEmpty()) Fail(QStringLiteral("Es ist kein Mailserver angegeben."));
  if (settings.Recipient.trimmed().isEmpty()) Fail(QStringLiteral("Es ist kein Empfänger angegeben."));
  if (settings.Sender.trimmed().isEmpty()) Fail(QStringLiteral("Es ist kein Absender angegeben."));
  if (!QFile::exists(message.AttachmentPath)) {
    Fail(QStringLiteral("Der Anhang \"%1\" fehlt.").arg(message.AttachmentPath));
  }
  TCurlEasy curl;
  if (curl.handle == nullptr) Fail(QStringLiteral("libcurl steht nicht zur Verfügung."));
  CURL* h = curl.handle;
  QString server = settings.Server.trimmed();
  if (!server.contains(QStringLiteral("://"))) server = QStringLiteral("smtp://") + server;
  const QByteArray url = (server + QLatin1Char(':') + QString::number(settings.Port)).toUtf8();
  const QByteArray from = ("<" + settings.Sender.trimmed() + ">").toUtf8();
  const QByteArray user = settings.User.toUtf8();
  const QByteArray password = settings.Password.toUtf8();
  const QByteArray file = QFile::encodeName(message.AttachmentPath);
  const QByteArray file_name = QFileInfo(message.AttachmentPath).fileName().toUtf8();
  const QByteArray body = message.Body.toUtf8();
  const long timeout = settings.TimeoutSeconds > 0 ? settings.TimeoutSeconds : 60;

  curl_easy_setopt(h, CURLOPT_URL, url.constData());
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.constData());
  // Semicolons and commas both separate recipients, and empty parts are dropped: "a;;b, c" gives
  // three envelope addresses. The To header further down carries the text as it was entered.
  for (const QString& r : settings.Recipient.split(QRegularExpression(QStringLiteral("[;,]")), Qt::SkipEmptyParts)) {
    curl.recipients = curl_slist_append(curl.recipients, ("<" + r.trimmed() + ">").toUtf8().constData());
  }
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, curl.recipients);
  // STARTTLS when the server offers it, plain SMTP otherwise.
  curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  // Without a user name no login data is set at all.
  if (!user.isEmpty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
  }
  // There is no limit on the whole transfer, since a large attachment may take long. Instead the
  // connection, each server answer and a stalled transfer (less than 1 byte per second) are each
  // limited to `timeout` seconds.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout);
  // Keeps libcurl from using signals for its time-outs, which matters because TMailWorker calls
  // this outside the main thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);

  const QByteArray subject = "Subject: " + HeaderText(message.Subject);
  const QByteArray to = "To: " + settings.Recipient.toUtf8();
  const QByteArray from_header = "From: " + settings.Sender.toUtf8();
  // The C locale gives the English day and month names a mail header requires, whatever language
  // the system uses.
  const QByteArray date =
      "Date: " + QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss t")).toUtf8();
  for (const QByteArray* header : {&date, &to, &from_header, &subject}) {
    curl.headers = curl_slist_append(curl.headers, header->constData());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers);

  curl.mime = curl_mime_init(h);
  curl_mimepart* text = curl_mime_addpart(curl.mime);
  curl_mime_data(text, body.constData(), static_cast<size_t>(body.size()));
  curl_mime_type(text, "text/plain; charset=UTF-8");
  curl_mime_encoder(text, "quoted-printable");
  curl_mimepart* attachment = curl_mime_addpart(curl.mime);
  // libcurl reads the file during the transfer, so it must stay in place until then. This call
  // also sets the attachment's name from the local path, so the UTF-8 name has to be set after it.
  curl_mime_filedata(attachment, file.constData());
  curl_mime_filename(attachment, file_name.constData());
  curl_mime_type(attachment, "application/pdf");
  curl_mime_encoder(attachment, "base64");
  curl_easy_setopt(h, CURLOPT_MIMEPOST, curl.mime);

  // libcurl calls the progress function only when NOPROGRESS is 0. It receives a pointer to
  // `progress`, which stays valid because curl_easy_perform returns only after the transfer.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);

  const CURLcode result = curl_easy_perform(h);
  // Handled first, because SmtpFailureText has no case for it and would report a refusal by the
  // server.
  if (result == CURLE_ABORTED_BY_CALLBACK) Fail(QStringLiteral("Der Versand wurde abgebrochen."));
  if (result != CURLE_OK) {
    Fail(QStringLiteral("%1 (Server %2, Port %3)").arg(SmtpFailureText(result), settings.Server).arg(settings.Port));
  }
  // The mail is sent by now, so the answer to this last report is ignored.
  if (progress) progress(100);
}

// The thread uses this object's members and must end before they do. The flag makes a running
// transfer stop at its next progress report, and the join waits for that.
TMailWorker::~TMailWorker() {
  cancel_ = true;
  if (thread_.joinable()) thread_.join();
}

void TMailWorker::Start(const TMailSettings& settings, const TMailMessage& message) {
  // A finished thread stays joinable until it is joined, and assigning over a joinable std::thread
  // would terminate the program. If a mail is still being sent, this blocks the caller until it
  // ends. Only then is the cancel flag cleared, so a cancelled run can't be revived.
  if (thread_.joinable()) thread_.join();
  cancel_ = false;
  running_ = true;
  // Settings and message are captured as copies, so the caller may change its own at once.
  // `sender_` is only a reference and must outlive the thread.
  thread_ = std::thread([this, settings, message] {
    QString error;
    try {
      sender_.Send(settings, message, [this](int percent) {
        QMetaObject::invokeMethod(this, [this, percent] { emit Progress(percent); }, Qt::QueuedConnection);
        return !cancel_.load();
      });
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
    // Cleared before Finished is queued, so a slot that receives the signal sees Running() as
    // false unless a new run was started.
    running_ = false;
    QMetaObject::invokeMethod(this, [this, error] { emit Finished(error); }, Qt::QueuedConnection);
  });
}

}  // namespace zazo::reports
