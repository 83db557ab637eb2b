#pragma once
// The shell's own copy (Windows) as a job of the queue: it runs on the job
// worker, after the jobs queued before it, with the shell's progress,
// questions and errors in the shell's own windows, and the job ends as the
// copy did: Failed, with the reason in its output, when the copy failed or
// was cancelled in the shell's dialog.

#include "util/jobcmd.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace Kw_ShellCopy {

// Copies `sources` into the folder `destination` (Windows paths).
Kw_Job::Executer executer(const QStringList &sources, const QString &destination);

// What the job's progress is read from: the copy Cygwin's cp would make of
// the same sources into the same folder, so the bytes arriving at the
// destination are measured against the sources' total.
QList<Kw_Job::Args> measuredArgs(const QStringList &sources, const QString &destination);

} // namespace Kw_ShellCopy
