#pragma once
// The program's data files (icons, documents, helper programs) are named by
// their place in the source tree ("src/icons/Letters.png"). A file is looked
// for relative to the working folder, then beside the executable (a build
// folder holds copies there), then in the installed data folder, which is
// found from the executable's folder so that a moved installation works.

#include <QString>
#include <QStringList>

#include <stdexcept>

// The folder that holds the running executable (absolute, no trailing "/").
QString executableFolder();

// Every place where the file may be, in the order they are tried; the
// working folder's is the relative name itself.
QStringList dataFileCandidates(const QString &relative, const QString &exeDir = executableFolder());

// The first candidate that exists, or the relative name when none does.
QString dataFilePath(const QString &relative, const QString &exeDir = executableFolder());

// A helper program the system runs: like a data file, but never taken from
// the working folder, whose contents the user does not vouch for. When it is
// nowhere, the path beside the executable, so starting it fails cleanly.
QString helperProgramPath(const QString &relative, const QString &exeDir = executableFolder());

// The Cygwin installation whose tools the file operations run on Windows,
// in the generic form: "cygwin" beside the executable, else "src/cygwin"
// beside it (where the data files are), else "c:/cygwin". The first two count
// only where their "bin" folder exists. Never the working folder's: a folder
// the program happens to be started in must not choose the programs that copy
// and delete. Start-up puts its "bin" folder on PATH and the command runner
// starts "/bin/..." tools from it, so both take the same.
QString cygwinRoot(const QString &exeDir = executableFolder());

// "cannot find the <what> <relative>; looked at: <every candidate>", for a
// file that is nowhere.
QString dataFileMissing(const QString &what, const QString &relative, const QString &exeDir = executableFolder());

// A data file the program cannot do without is missing or unreadable: a
// fault of the installation, not of the program. Start-up says so on
// standard error and ends without a crash report.
class DataFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
