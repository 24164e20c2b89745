// The sample reports every installation gets: a month report of one
// employee ("Monatsbericht": every day with times, pauses, target, actual,
// balance, the balance carried and the category, with the sums) and a year
// summary of all employees ("Jahresuebersicht": target, actual, balance,
// leave and sick days per employee), each with its side file, and the
// shared style file "Master.fs3". They travel inside the program and are
// installed with its data.
#pragma once

#include <QString>
#include <QStringList>

namespace zazo::reports {

// The file names of the samples.
QStringList SampleReportFiles();

// Writes the samples into the folder `reports` (UTF-8 path; made when
// missing). Files already there stay unless `replace`. False when a file
// could not be written.
bool InstallSampleReports(const QString& reports, bool replace = false);

}  // namespace zazo::reports
