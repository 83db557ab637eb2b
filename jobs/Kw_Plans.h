#pragma once
// The file operations as plans: given the selection, the destination and
// the system, what will run — the jobs' command words, working folders and
// command strings, or the calls done at once — without a widget, a dialog or
// the queue. The operations behind the buttons (Kw_FileOps) gather the
// selection, ask what must be asked and hand the plan on; the differences
// between the systems are data here, decided once.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <vector>

namespace Kw_Plans {

// What a plan knows of the system it plans for.
struct Target
{
    bool windows = false;
    // Windows: copy with Cygwin's cp rather than the shell's copy.
    bool internalCopy = false;
    // Other systems: the program that lets the user choose an opener.
    QByteArray openWithProgram;
};

// A file-system entry as an operation sees it.
struct Source
{
    QByteArray fspath;
    QByteArray fsname;
    QString name;  // as shown
    // The folder it lies in; none directly below the root of the tree.
    std::optional<QByteArray> folder;
};

struct Selection
{
    std::vector<Source> sources;
    // The destination folder; none when it is not a file-system folder.
    std::optional<QByteArray> destination;
};

// One external command: exact argument bytes, and the folder to run it in
// (empty: the program's own).
struct Command
{
    QList<QByteArray> words;
    QByteArray workdir;
    // A new file (a stage path) that the program's standard output goes
    // into; empty: the output is the job's, with its errors.
    QByteArray stdoutTo = {};
    // The program names each entry it has done on a line of its own (rm
    // -v): those lines count as the job's progress and are not shown.
    bool namesEach = false;
    bool operator==(const Command &) const = default;
};

// What to do with a name that already exists where an entry goes. The
// answer is a rule the job applies when it runs, to the disk as it is then.
enum class Conflict {
    Replace,     // the entry is replaced; a folder is merged into the folder, entry by entry
    Skip,        // the entry is left out
    KeepBoth,    // the entry goes in under a free name, "name (2).ext"
    LeaveAlone,  // nothing was in the way when the job was queued: what turns up is left alone, the entry fails
    Ask,         // asked when the job meets a name in the way (Unpack, whose names show only then)
};

// Stands for the job's private stage folder in command words and folders
// (alone or followed by "/" and a name).
inline const QByteArray stageToken = "<stage>";

// A step of a job made of steps. They run in order; a failed step ends the
// job (a Transfer that fails for its entry lets the others go on); a stage
// folder is removed whatever happened.
struct Step
{
    enum Kind {
        Run,          // `command`
        Say,          // `text` into the job's output
        Refuse,       // `text` into the job's output, and the job fails
        RequireFile,  // `path` must be a regular file (links not followed)
        Stage,        // a new private folder inside `path`
        Place,        // the stage's entries into `path` by `conflict` (Ask: asked when a name is taken)
        Publish,      // the stage's entry named like `path` to `path`; an existing one only when `replace`
        NoMounts,     // fails when a file system is mounted at or below one of `sources`
        Check,        // fails before anything runs when one of `sources` cannot safely go into `path`
        Transfer,     // `sources` (one entry) into `path` by `conflict`: renamed when `moving` allows,
                      // else copied by `command` into the stage and renamed into place
        Verify,       // `made` exist (as `madeType` says) and `sources` are gone; else the job fails with `text`
    };
    Kind kind = Run;
    Command command;
    QList<QByteArray> sources;
    QByteArray path;
    QString text;
    Conflict conflict = Conflict::LeaveAlone;
    bool replace = false;
    bool moving = false;
    // Verify: what must exist, and as what (S_IFDIR, S_IFLNK; 0: anything).
    QList<QByteArray> made;
    unsigned madeType = 0;
    // Run: an exit status that only warns (the job goes on; 0: none).
    int warningStatus = 0;
};

// A job of the queue, shown in the job list as `cmd`. Without steps it runs
// `command`; with steps `command` is its main command, for showing.
// What a job's progress follows, as its plan knows it: the job's progress
// is told this rather than reading it back from the tools' words.
struct Measured
{
    enum Kind {
        Nothing,     // nothing worth following (a rename, a link, a new folder)
        Copy,        // `sources` copied into `folder`
        Delete,      // `sources` removed
        Pack,        // `sources` packed
        Unpack,      // members of an archive appear in `folder`, `listing` lists them
        NewEntries,  // entries appear in `folder`, with no total known before
    };
    Kind kind = Nothing;
    QList<QByteArray> sources;
    QByteArray folder;
    // Copy: the sources go once they are in (a move); where one file system
    // holds a source and the folder, it is only renamed.
    bool moving = false;
    // Delete: the tool names each entry it removes.
    bool namesEach = false;
    // Unpack: the command that lists the archive's members, one a line.
    QList<QByteArray> listing;
    bool operator==(const Measured &) const = default;
};

struct Job
{
    QString cmd;
    Command command;
    std::vector<Step> steps;
    Measured measured = {};
};

// Work done at once and, where it has a command string, recorded.
struct Call
{
    enum Kind {
        Record,            // only recorded, with `error` as its output
        ShellCopy,         // queued: the shell copies `sources` to `path` on the job worker
        Shortcut,          // a shortcut file `path` pointing at `target`
        ShellOpen,         // the shell's default action on `path`
        Start,             // `argv` started on its own, not waited for
        PropertySheet,     // the shell's property sheet of `path`
        PropertiesDialog,  // the program's own properties window of the first source
    };
    Kind kind = Record;
    QString cmd;  // empty: nothing recorded
    QString error;
    QStringList sources;
    QString path;
    QString target;
    QList<QByteArray> argv;
};

struct Plan
{
    std::vector<Job> jobs;
    std::vector<Call> calls;
    // Asked (yes or no) before anything is done, where the user wants it.
    QString question;
};

// What a plan, and a job when it runs, may look up on the disk; tests give
// their own answers.
class Probe
{
public:
    virtual ~Probe();
    // The status of a path, links not followed.
    virtual std::optional<struct stat> lstat(const QByteArray &path) const;
    // The names in a folder; none when it cannot be read.
    virtual std::optional<QList<QByteArray>> folderEntries(const QByteArray &path) const;
    // Whether `path` is the folder `folder` or lies inside it, the folders
    // on its way resolved (a bind mount of the folder counts as the folder).
    virtual bool isWithin(const QByteArray &path, const QByteArray &folder) const;
    // A mount point below the folder `path` (or at it, with `itself`).
    virtual std::optional<QByteArray> mountBelow(const QByteArray &path, bool itself) const;
    // Whether two entries lie on one mount, so that a rename between them
    // can work.
    virtual bool sameMount(const QByteArray &a, const QByteArray &b) const;
    // The longest name, in bytes, that the file system of `folder` takes.
    virtual int nameMax(const QByteArray &folder) const;
};

// The sources whose names already exist in the destination.
QList<QByteArray> conflicts(const Selection &sel, const Probe &probe);
// Entries that exist in the destination are handled as `answer` says.
Plan copy(const Selection &sel, const Target &t, const Probe &probe, Conflict answer = Conflict::LeaveAlone);
Plan move(const Selection &sel, const Target &t, const Probe &probe, Conflict answer = Conflict::LeaveAlone);
Plan remove(const Selection &sel, const Target &t);
Plan link(const Selection &sel, const Target &t, const Probe &probe);
Plan properties(const Selection &sel, const Target &t);
// The archive a folder is packed into.
QByteArray packedPath(const Source &folder, const Target &t);
// An existing archive is replaced only when its path is in `replace`.
Plan pack(const Selection &sel, const Target &t, const Probe &probe, const QSet<QByteArray> &replace = {});
Plan unpack(const Selection &sel, const Target &t, const Probe &probe, Conflict answer = Conflict::Ask);
Plan openWith(const Selection &sel, const Target &t);
Plan open(const Source &file, const Target &t);
Plan mkdir(const QByteArray &folder, const QString &name, const Target &t);

// One entry given a new name: a job, nothing (the name is unchanged), or a
// warning for the user. `taken` holds the new paths of the renames planned
// before, which do not exist yet; a planned job adds its own.
struct RenameOutcome
{
    std::optional<Job> job;
    QString warning;
};
RenameOutcome rename(const Source &source, const QString &answer, QSet<QByteArray> &taken, const Target &t,
                     const Probe &probe);

// Whether a status is that of a symbolic link; never on Windows, whose
// shortcuts are plain files.
bool isSymlink(const std::optional<struct stat> &st);

// A name for `name` that `taken` does not know: "name (2).ext", "name (3).ext"
// ... (a folder's name has no extension), at most `maxBytes` long: the part
// before the extension is shortened by whole characters.
QByteArray freeName(const QByteArray &name, bool isFolder, const std::function<bool(const QByteArray &)> &taken,
                    int maxBytes = 255);

// What becomes of one entry going into a folder, decided when the job runs.
struct Decision
{
    enum Kind {
        Skip,     // left out; `text` says why
        Fail,     // cannot be done; `text` says why; the job's other entries go on
        Put,      // goes in as `name`, where nothing may be (a rename that never replaces)
        Replace,  // goes in as `name` in place of the file or link there (one rename over it)
        Merge,    // a folder into the folder `name`, entry by entry by the same rule
    };
    Kind kind = Fail;
    QByteArray name;
    QString text;
};

// What the verbs of the texts are: "copied", "moved", "unpacked".
enum class Verb { Copy, Move, Unpack };

// Why `source` cannot go into `folder` by `policy` at all, when it cannot:
// into itself, in place of itself or of the folder that holds it, or
// (mounts) with a file system mounted inside that would be left out or
// emptied. A job asks this of each of its entries before it does anything.
std::optional<QString> refusal(const Probe &disk, const QByteArray &source, const QByteArray &folder, Conflict policy,
                               Verb verb);
// What becomes of the entry `from` going into `folder` as `name` by
// `policy` (never Ask), on the disk as it is now. Keep both picks its free
// name here.
Decision decide(const Probe &disk, const QByteArray &from, const QByteArray &folder, const QByteArray &name,
                Conflict policy, Verb verb);

// The instruction of the Rename dialog, padded so the box is wide enough
// for long names.
QString renameInstruction();

// A name as the Rename dialog edits it, and back: valid UTF-8 becomes its
// characters; every byte that is not part of one becomes a lone surrogate
// (U+DC00 plus the byte), which nameFromEdit turns back into that very
// byte. So a name that is not valid text keeps its bytes through an edit.
QString editableName(const QByteArray &fsname, const Target &t);
QByteArray nameFromEdit(const QString &text, const Target &t);

// unzip reads wildcards in the file-name part of its archive argument (and
// a backslash as an escape once it sees one); answers the path in a form
// that matches exactly that one file.
QByteArray unzipArchiveArgument(const QByteArray &path);

} // namespace Kw_Plans
