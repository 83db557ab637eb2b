#pragma once
// Stages: private folders inside a destination's file system where a job
// builds its new entries before it renames each finished one into place, so
// an interrupted job never leaves a partial entry under a real name. Every
// stage is written into this run's journal in the user's data folder before
// anything goes into it; the next start removes what the journals of runs
// that have ended still list (and only that: each listed folder, when it is
// still the very folder this program made, with its own contents).

#include <QByteArray>
#include <QString>

#include <optional>

namespace Kw_Stages {

// Whether a name is that of a stage (".ow-stage-" and six characters).
bool isStageName(const QByteArray &name);

// A new stage that only this user can enter, inside `folder`; none, with
// errno set, when it cannot be made.
std::optional<QByteArray> make(const QByteArray &folder);

// Removes an entry with everything in it: links are removed, never
// followed, and no folder of another mount (a bind mount of the same file
// system included) is entered. False, with errno set, when something is
// left.
bool removeTree(const QByteArray &path);

// Removes a stage as removeTree does and takes it off the journal.
bool remove(const QByteArray &stage);

// From now on stages are recorded in a journal of this run in `dataFolder`
// (held locked while the program runs); what the journals of ended runs
// still list is removed on a thread of its own. Once per run.
void start(const QString &dataFolder);

// Removes the stages that the journals of ended runs in `dataFolder` list,
// and those journals; journals still locked by a running program are left
// alone. Answers how many stages were removed. Blocks until done.
int removeLeftovers(const QString &dataFolder);

// Stops recording, at the end of the run; a journal that lists no stage
// is removed.
void stopJournal();

} // namespace Kw_Stages
