// Mail by SMTP against a tiny server of the test on 127.0.0.1: the message
// arrives with its headers and the PDF as an attachment that decodes to the
// same bytes; a server that never answers fails within the time-out with a
// clear message; the settings keep the password scrambled.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <thread>

#include "apps/common/qt_test_app.h"
#include "apps/zazo/reports/mail_sender.h"
#include "apps/zazo/reports/report_template.h"

namespace zazo::reports::testing {
namespace {

// Serves one SMTP session on 127.0.0.1 (or, `silent`, accepts and never
// answers) and keeps what the client sent after DATA.
class TTinySmtpServer {
 public:
  // `starttls`: the server offers STARTTLS and, asked for it, declines.
  // `refuse_login`: the server offers AUTH and refuses every login.
  explicit TTinySmtpServer(bool silent, bool starttls = false, bool refuse_login = false)
      : silent_(silent), starttls_(starttls), refuse_login_(refuse_login) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port is left at zero, so the system picks a free one and parallel test runs do not
    // collide.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Listening starts before the thread does. A client that connects early waits in the queue
    // until Serve accepts it.
    listen(fd_, 1);
    socklen_t length = sizeof address;
    // Reads back the port the system chose; it comes in network byte order and is turned round for
    // Port().
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because Serve uses fd_ at once.
    thread_ = std::thread([this] { Serve(); });
  }
  ~TTinySmtpServer() {
    // The flag ends the waits in Serve, so join returns soon. The listening socket is closed after
    // that, when the thread no longer uses it.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int Port() const { return port_; }
  QByteArray Data() const { return data_; }
  QByteArrayList Commands() const { return commands_; }

 private:
  bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Waits in steps of 100 ms so that stop_ is noticed quickly; 300 steps limit the wait to about
    // 30 seconds if no client comes.
    for (int i = 0; i < 300 && !stop_; ++i) {
      // A closed connection counts as readable too. The read in Serve then returns 0 and ends the
      // session.
      if (poll(&p, 1, 100) > 0) return true;
    }
    return false;
  }
  void Serve() {
    if (!WaitReadable(fd_)) return;
    const int client = accept(fd_, nullptr, nullptr);
    // The connection is accepted but gets no greeting, so the client connects successfully and
    // then waits for a reply until its own time-out.
    if (silent_) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      close(client);
      return;
    }
    const auto say = [client](const char* text) { (void)!write(client, text, strlen(text)); };
    say("220 test ESMTP\r\n");
    // TCP does not keep lines together: one read may bring half a command or several. Bytes
    // collect here until a complete line or message is present.
    QByteArray buffer;
    bool in_data = false;
    while (WaitReadable(client)) {
      char chunk[4096];
      const ssize_t n = read(client, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, n);
      // Handles everything complete that has arrived. Leaving this loop means that more bytes are
      // needed, and the rest stays in the buffer.
      while (true) {
        if (in_data) {
          // A line with a single point ends the message. The mark is searched for in the collected
          // buffer, so it is found even when two reads split it.
          const qsizetype end = buffer.indexOf("\r\n.\r\n");
          if (end < 0) break;
          data_ = buffer.left(end);
          // Removes the message together with the five bytes of its end mark; what follows is read
          // as commands again.
          buffer.remove(0, end + 5);
          in_data = false;
          say("250 OK\r\n");
          continue;
        }
        const qsizetype eol = buffer.indexOf("\r\n");
        if (eol < 0) break;
        const QByteArray line = buffer.left(eol);
        buffer.remove(0, eol + 2);
        // Commands are recorded without their line end and as the client wrote them, so tests
        // compare them directly.
        commands_ << line;
        const QByteArray verb = line.left(4).toUpper();
        // Must come before the general EHLO branch, which would answer without offering AUTH.
        if (verb == "EHLO" && refuse_login_) {
          say("250-test\r\n250-AUTH PLAIN LOGIN\r\n250 SIZE 10000000\r\n");
        } else if (verb == "AUTH" && refuse_login_) {
          say("535 5.7.8 Authentication credentials invalid\r\n");
        } else if (verb == "EHLO") {
          say(starttls_ ? "250-test\r\n250-STARTTLS\r\n250 SIZE 10000000\r\n" : "250-test\r\n250 SIZE 10000000\r\n");
        } else if (line.toUpper() == "STARTTLS") {
          say("454 TLS not available due to temporary reason\r\n");
        } else if (verb == "DATA") {
          // From now on lines are message text. Without this switch the mail's headers would be
          // taken for commands.
          in_data = true;
          say("354 go\r\n");
        } else if (verb == "QUIT") {
          say("221 bye\r\n");
          close(client);
          return;
        } else {
          // MAIL, RCPT and whatever has no branch of its own are simply accepted.
          say("250 OK\r\n");
        }
      }
    }
    close(client);
  }

  bool silent_;
  bool starttls_;
  bool refuse_login_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  QByteArray data_;
  QByteArrayList commands_;
};

// Settings that send to the test server on this machine's `port`.
TMailSettings LoopbackSettings(int port, const QString& sender, const QString& recipient) {
  TMailSettings settings;
  settings.Server = "127.0.0.1";
  settings.Port = port;
  settings.Sender = sender;
  settings.Recipient = recipient;
  return settings;
}

QByteArray SamplePdf(const QString& path) {
  QByteArray bytes("%PDF-1.4\n");
  // The factor 7 is odd, so i * 7 % 256 runs through all 256 byte values. The data thus holds
  // zeros and line ends, which survive the mail only if they are encoded.
  for (int i = 0; i < 5000; ++i) bytes.append(static_cast<char>(i * 7 % 256));
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(bytes);
  // `file` closes as the function returns, so the content is on disk before a sender reads it.
  return bytes;
}

TEST(MailSenderTest, SendsThePdfAsAttachmentThroughTheWorker) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath("Meier_Monatsbericht - 15.03.2024.pdf");
  const QByteArray bytes = SamplePdf(pdf);
  TTinySmtpServer server(false);
  const TMailSettings settings = LoopbackSettings(server.Port(), "zazo@example.org", "chef@example.org");
  TCurlSmtpSender sender;
  TMailWorker worker(sender);
  // The spies are connected before Start, so an early signal is not missed.
  QSignalSpy finished(&worker, &TMailWorker::Finished);
  QSignalSpy progress(&worker, &TMailWorker::Progress);
  worker.Start(settings, {"Morvane:Zazo Report: Monatsbericht", "Anbei der Bericht.", pdf});
  // Runs the event loop while waiting, up to 20 seconds.
  ASSERT_TRUE(finished.wait(20000));
  // Finished carries the error text; an empty one means the mail was sent.
  EXPECT_EQ(finished.front().front().toString(), QString());
  EXPECT_FALSE(progress.isEmpty());
  EXPECT_EQ(progress.back().front().toInt(), 100);

  EXPECT_TRUE(server.Commands().contains("MAIL FROM:<zazo@example.org>"));
  EXPECT_TRUE(server.Commands().contains("RCPT TO:<chef@example.org>"));
  const QByteArray data = server.Data();
  EXPECT_TRUE(data.contains("Subject: Morvane:Zazo Report: Monatsbericht\r\n")) << data.left(600).toStdString();
  EXPECT_TRUE(data.contains("To: chef@example.org\r\n"));
  EXPECT_TRUE(data.contains("Anbei der Bericht."));
  // The attachment: the part after its headers, up to the next boundary.
  const qsizetype part = data.indexOf("Content-Type: application/pdf");
  // Fatal, because the positions below are counted from this one.
  ASSERT_GE(part, 0);
  EXPECT_TRUE(data.contains("filename=\"Meier_Monatsbericht - 15.03.2024.pdf\""));
  // A blank line ends the part's headers; the 4 skips the two line ends that form it.
  const qsizetype body = data.indexOf("\r\n\r\n", part) + 4;
  // The next boundary starts with two hyphens on a new line, and hyphens do not occur in Base64
  // text, so the first match ends the attachment.
  const qsizetype end = data.indexOf("\r\n--", body);
  QByteArray base64 = data.mid(body, end - body);
  // Base64 in a mail is broken into lines; joined again, it must decode to the bytes SamplePdf
  // returned.
  base64.replace("\r\n", "");
  EXPECT_EQ(QByteArray::fromBase64(base64), bytes);
}

TEST(MailSenderTest, StartTlsIsAskedForWhenOffered) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath("a.pdf");
  SamplePdf(pdf);
  // Port 0 is just a start value; it is replaced by each server's port before sending.
  TMailSettings settings = LoopbackSettings(0, "a@b.c", "d@e.f");
  TCurlSmtpSender sender;
  {
    TTinySmtpServer plain(false);
    settings.Port = plain.Port();
    sender.Send(settings, {"s", "b", pdf}, {});
    // This server does not offer STARTTLS, so the sender must not ask for it.
    EXPECT_FALSE(plain.Commands().contains("STARTTLS"));
  }
  // Offered: asked for; declined by the server, the mail goes on without.
  TTinySmtpServer offering(false, true);
  settings.Port = offering.Port();
  sender.Send(settings, {"s", "b", pdf}, {});
  EXPECT_TRUE(offering.Commands().contains("STARTTLS"));
  // The subject arrived, so the refused encryption did not stop the mail.
  EXPECT_TRUE(offering.Data().contains("Subject: s"));
}

TEST(MailSenderTest, ServerThatNeverAnswersFailsWithinTheTimeOut) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath("a.pdf");
  SamplePdf(pdf);
  TTinySmtpServer server(true);
  TMailSettings settings = LoopbackSettings(server.Port(), "a@b.c", "d@e.f");
  settings.TimeoutSeconds = 2;
  TCurlSmtpSender sender;
  QElapsedTimer timer;
  timer.start();
  try {
    sender.Send(settings, {"s", "b", pdf}, {});
    FAIL() << "sent";
  } catch (const EReportError& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Die E-Mail konnte nicht gesendet werden: ")) << e.what();
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::number(server.Port())));
  }
  // The limit of 2 seconds applies to the sender; 8 seconds leave room for a slow machine but
  // would still expose a sender that ignores the setting.
  EXPECT_LT(timer.elapsed(), 8000);
  // Nobody listening: refused at once, with the same kind of message.
  settings.Port = 1;
  EXPECT_THROW(sender.Send(settings, {"s", "b", pdf}, {}), EReportError);
  // Missing entries are named before anything is sent.
  settings.Recipient.clear();
  try {
    sender.Send(settings, {"s", "b", pdf}, {});
    FAIL() << "sent without a recipient";
  } catch (const EReportError& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains("Es ist kein Empfänger angegeben.")) << e.what();
  }
}

// A failed mail says in German why: no connection, time-out, refused
// login; never the mail library's English text.
TEST(MailSenderTest, AFailureNamesItsCauseInGerman) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath("a.pdf");
  SamplePdf(pdf);
  // A port of this machine nobody listens on.
  int closed_port = 0;
  {
    // Borrows a port from the system and gives it back at the end of the block, so a connection to
    // it is then refused.
    TTinySmtpServer gone(true);
    closed_port = gone.Port();
  }
  TTinySmtpServer silent(true);
  TTinySmtpServer refusing(false, false, true);
  struct TCase {
    const char* What;
    int Port;
    bool Login;
    const char* Cause;
  };
  const TCase cases[] = {
      {"refused", closed_port, false,
       "Keine Verbindung: Der Mailserver ist nicht erreichbar oder nimmt an diesem Port keine Verbindung an."},
      {"silent", silent.Port(), false, "Zeitüberschreitung: Der Mailserver hat nicht rechtzeitig geantwortet."},
      {"login", refusing.Port(), true,
       "Anmeldung abgelehnt: Benutzer oder Passwort werden vom Mailserver nicht angenommen."},
  };
  TCurlSmtpSender sender;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TMailSettings settings = LoopbackSettings(c.Port, "a@b.c", "d@e.f");
    // One second keeps the silent case short; the other two fail through an answer and do not wait
    // for it.
    settings.TimeoutSeconds = 1;
    // A user is set for the login case alone, so the other cases cannot fail on a refused login.
    if (c.Login) {
      settings.User = "zazo";
      settings.Password = "falsch";
    }
    try {
      sender.Send(settings, {"s", "b", pdf}, {});
      ADD_FAILURE() << "sent";
    } catch (const EReportError& e) {
      // Compares the complete text, so any English wording added by the mail library would fail
      // here.
      EXPECT_EQ(QString::fromUtf8(e.what()),
                QStringLiteral("Die E-Mail konnte nicht gesendet werden: %1 (Server 127.0.0.1, Port %2)")
                    .arg(QString::fromUtf8(c.Cause))
                    .arg(c.Port));
    }
  }
}

TEST(MailSenderTest, SettingsKeepThePasswordScrambled) {
  QTemporaryDir dir;
  const QString ini = dir.filePath(kMailIniName);
  TMailSettings settings;
  settings.Recipient = "chef@example.org";
  settings.Sender = "zazo@example.org";
  settings.Server = "mail.example.org";
  settings.Port = 587;
  settings.User = "zazo";
  settings.Password = "Geheim-123!";
  // A file there already, readable by everyone: afterwards only its owner
  // may read or write it, as a new one.
  for (const QString& path : {ini, dir.filePath("neu.ini")}) {
    // The first round starts with an existing file of mode 0644, the second with none; both must
    // end with the same rights.
    if (path == ini) {
      QFile old(path);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.close();
      ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    ASSERT_TRUE(SaveMailSettings(settings, path));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask cuts off the file type that st_mode also holds; 0600 leaves reading and writing to
    // the owner.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path.toStdString();
  }
  QFile file(ini);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray stored = file.readAll();
  // Looks at the raw bytes of the file, where the start of the password must not be readable.
  EXPECT_FALSE(stored.contains("Geheim")) << stored.toStdString();
  const TMailSettings read = LoadMailSettings(ini);
  // Reading reverses the scrambling, so the caller gets the password as it was typed.
  EXPECT_EQ(read.Password, "Geheim-123!");
  EXPECT_EQ(read.Port, 587);
  EXPECT_EQ(read.Server, "mail.example.org");
  // A file that does not exist is no error: loading gives default settings with port 25.
  EXPECT_EQ(LoadMailSettings(dir.filePath("fehlt.ini")).Port, 25);
}

}  // namespace
}  // namespace zazo::reports::testing
