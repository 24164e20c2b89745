/*
 * Copies report files from the program's built-in resources into a folder, each name serving both
 * as resource name and as file name. The resources must be registered before the first copy.
 */
#include "apps/zazo/reports/sample_reports.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

// The resource file is built into this static library; its registration
// must be pulled in explicitly.
static void InitSampleResources() { Q_INIT_RESOURCE(samples); }

namespace zazo::reports {

QStringList SampleReportFiles() {
  return {QStringLiteral("Master.fs3"), QStringLiteral("Monatsbericht.fr3"), QStringLiteral("Monatsbericht.qry"),
          QStringLiteral("Jahresuebersicht.fr3"), QStringLiteral("Jahresuebersicht.qry")};
}

bool InstallSampleReports(const QString& reports, bool replace) {
  InitSampleResources();
  QDir folder(reports);
  if (!folder.exists() && !QDir().mkpath(reports)) return false;
  bool ok = true;
  for (const QString& name : SampleReportFiles()) {
    const QString target = folder.filePath(name);
    if (!replace && QFile::exists(target)) continue;
    QFile source(QStringLiteral(":/zazo/reports/") + name);
    QSaveFile out(target);
    // `ok` stands last so that an earlier failure does not short-circuit the chain: the remaining
    // files are still written, and the result stays false.
    ok = source.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly) && out.write(source.readAll()) >= 0 &&
         out.commit() && ok;
  }
  return ok;
}

}  // namespace zazo::reports
