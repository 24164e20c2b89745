// Reading PDFs in the report tests with poppler's pdftotext and pdfinfo
// (test tools, installed by scripts/install-deps.sh).
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace zazo::reports::testing {

inline QString RunTool(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  if (!process.waitForFinished(60000) || process.exitCode() != 0) return QStringLiteral("<%1 failed>").arg(program);
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The text of `pdf`, its pages separated by form feeds, in layout order.
inline QString PdfText(const QString& pdf) {
  return RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
}

// The value of `key` ("Title", "Pages", "Encrypted", ...) of pdfinfo.
inline QString PdfInfo(const QString& pdf, const QString& key) {
  const QString text = RunTool(QStringLiteral("pdfinfo"), {pdf});
  for (const QString& line : text.split('\n')) {
    if (line.startsWith(key + QLatin1Char(':'))) return line.mid(key.size() + 1).trimmed();
  }
  return {};
}

}  // namespace zazo::reports::testing
