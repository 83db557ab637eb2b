// The plans of the file operations without a window, a panel or the queue:
// for every operation on both systems, exactly which jobs (words, working
// folder, command string) and which immediate calls a selection gives.
#include "jobs/Kw_Plans.h"

#include <QMap>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Kw_Plans;

namespace {

// Answers from a made-up disk: the paths that exist and folder listings.
class FakeProbe : public Probe
{
public:
    // Each path maps to its file type bits, such as S_IFREG, with no permission bits. A type of 0
    // means the same as a missing key: lstat() reports nothing there.
    QMap<QByteArray, mode_t> entries;
    // The names in a folder, without their paths. A folder without a key counts as unreadable,
    // which is not the same as a key with an empty list.
    QMap<QByteArray, QByteArrayList> folders;
    // Everything in this folder exists: a file when its name has a dot, else
    // a folder.
    QByteArray sourceFolder;

    // Looks the exact path up, so the parents of an entry need no entries of their own, and a link
    // is reported as a link instead of being followed.
    std::optional<struct stat> lstat(const QByteArray &path) const override
    {
        mode_t mode = entries.value(path, 0);
        if (!mode && !sourceFolder.isEmpty() && path.startsWith(QByteArray(sourceFolder + '/')))
            mode = path.mid(path.lastIndexOf('/')).contains('.') ? S_IFREG : S_IFDIR;
        if (!mode)
            return std::nullopt;
        struct stat st {};
        st.st_mode = mode;
        // Hashing the path gives one path the same number at each call, so two answers can be
        // compared to see whether they are the same entry. "| 1" keeps the number from being 0.
        // The device number stays 0 throughout, so the inode number alone has to tell entries
        // apart.
        st.st_ino = ino_t(qHash(path)) | 1;
        return st;
    }
    std::optional<QByteArrayList> folderEntries(const QByteArray &path) const override
    {
        // Asked first because value() would give an empty list for an unknown path, and an
        // unreadable folder would then look like an empty one.
        if (!folders.contains(path))
            return std::nullopt;
        return folders.value(path);
    }
};

// A made-up disk for the decisions a job takes when it runs: entries by
// type, hard links (one entry under two names), mount points with the
// file system each holds, and a longest name.
class FakeDisk : public FakeProbe
{
public:
    // Followed one step only: with "/r/h" → "/s/h", "/r/h" takes its inode number from "/s/h" but
    // keeps the type of its own entry. Both paths must therefore be in entries to exist.
    QMap<QByteArray, QByteArray> sameAs;  // path → the path of the entry it also is
    QMap<QByteArray, int> mounts;         // mount point → file system; "/" is 1
    // Counted in bytes, as the file system counts; a row sets it low to force free names to be
    // shortened.
    int maxName = 255;

    // Existence and type come from FakeProbe; only the inode number is worked out again, so that
    // two names can be one entry.
    std::optional<struct stat> lstat(const QByteArray &path) const override
    {
        auto st = FakeProbe::lstat(path);
        // The formula must stay the one FakeProbe::lstat() uses. A path without a sameAs entry
        // falls back to itself and gets the number it had; "/r/h" and "/s/h" both get the hash of
        // "/s/h" and so compare as the same entry.
        if (st)
            st->st_ino = ino_t(qHash(sameAs.value(path, path))) | 1;
        return st;
    }
    bool isWithin(const QByteArray &path, const QByteArray &folder) const override
    {
        // A folder counts as within itself. The added slash stops a mere common beginning from
        // matching: "/s/d.v2" is not within "/s/d", while "/s/d/sub" is.
        return path == folder || path.startsWith(QByteArray(folder + '/'));
    }
    // Gives the first mount point, in path order, that lies below the path. The path itself counts
    // only if the caller asks for it: "/s/m" gives "/s/m/mnt", but "/s/m/mnt" gives nothing unless
    // itself is true.
    std::optional<QByteArray> mountBelow(const QByteArray &path, bool itself) const override
    {
        // An exact match is settled by the flag and never reaches the prefix test, which covers
        // only what is strictly below the path.
        for (auto it = mounts.cbegin(); it != mounts.cend(); ++it)
            if (it.key() == path ? itself : it.key().startsWith(QByteArray(path + '/')))
                return it.key();
        return std::nullopt;
    }
    // Compares file systems, not mount points: "/s/m" and "/t" lie under neither listed mount and
    // both give 1, while "/other" gives 3.
    bool sameMount(const QByteArray &a, const QByteArray &b) const override { return mountOf(a) == mountOf(b); }
    int nameMax(const QByteArray &) const override { return maxName; }

private:
    // The deepest mount point holding the path decides, as on a real system where one mount can
    // sit inside another.
    int mountOf(const QByteArray &path) const
    {
        // The root is the starting value and not a key in mounts, because isWithin() would look
        // for "//" at the start of a path and match "/" with nothing but itself.
        int id = 1;
        qsizetype longest = 0;
        // Length stands for depth here, since two mount points that hold the same path are always
        // one inside the other. The comma sets the length and the number together, so both belong
        // to the same mount point.
        for (auto it = mounts.cbegin(); it != mounts.cend(); ++it)
            if (isWithin(path, it.key()) && it.key().size() > longest)
                longest = it.key().size(), id = it.value();
        return id;
    }
};

// Gives "kind name: text" with the empty parts left out, such as "put a (3).txt: Kept both: ...".
// decisions() takes the name out of this form again, so a change here has to be made there too.
QString describe(const Decision &d)
{
    // Indexed by the value of d.kind, so the words must stand in the order of that enum, and a new
    // kind needs its word here.
    static const char *const kinds[] = {"skip", "fail", "put", "replace", "merge"};
    QString line = QString::fromLatin1(kinds[d.kind]);
    if (!d.name.isEmpty())
        line += u" "_s + QString::fromUtf8(d.name);
    if (!d.text.isEmpty())
        line += u": "_s + d.text;
    return line;
}

// "/h/u/a.txt" is a.txt in /h/u; a leading "^" marks an entry directly
// below the root of the tree ("^/" is "Local").
Source source(QByteArray path)
{
    // The mark is remembered before it is cut off, because afterwards "^/" and "/" are the same
    // path.
    const bool inNoFolder = path.startsWith('^');
    if (inNoFolder)
        path.remove(0, 1);
    Source s;
    s.fspath = path;
    // The search starts one byte before the last, so a slash at the very end is not taken for the
    // separator. "/h/u/a.txt" has ten bytes and is searched backwards from index 8; the slash at 4
    // splits it into "/h/u" and "a.txt".
    const qsizetype cut = path.lastIndexOf('/', path.size() - 2);
    // An entry below the root keeps its whole path as its name: cutting "/" after its only slash
    // would leave nothing.
    s.fsname = inNoFolder ? path : path.mid(cut + 1);
    s.name = QString::fromUtf8(s.fsname);
    // For a path such as "/h" the slash is at 0 and left(0) would be empty, so the root is written
    // out. A "^" entry leaves folder as it was made, which is how a plan can tell that it has no
    // folder.
    if (!inNoFolder)
        s.folder = cut == 0 ? QByteArray("/") : path.left(cut);
    return s;
}

QString answerText(Conflict c)
{
    // Indexed by the value of the answer, so the order must follow the Conflict enum.
    static const char *const answers[] = {"replace", "skip", "keep both", "leave alone", "ask"};
    return QString::fromLatin1(answers[int(c)]);
}

// Turns one step into one line. Fields beyond the basic ones appear only when they are set, so an
// expected line without them also checks that the plan left them unset.
QString describe(const Step &st)
{
    const QString path = QString::fromUtf8(st.path);
    switch (st.kind) {
    case Step::Run: {
        // Both texts go in with one arg() call, which fills the places in a single pass. With
        // chained calls, a "%2" inside a working folder would be taken for a place to fill.
        QString line = u"run in %1: %2"_s.arg(QString::fromUtf8(st.command.workdir),
                                              QString::fromUtf8(st.command.words.join('|')));
        if (!st.command.stdoutTo.isEmpty())
            line += u" > "_s + QString::fromUtf8(st.command.stdoutTo);
        // Status 0 means that no exit status is treated as a warning, so nothing is printed for
        // it.
        if (st.warningStatus)
            line += u", status %1 warns"_s.arg(st.warningStatus);
        if (st.command.namesEach)
            line += u", each entry named"_s;
        // A run step can carry sources besides its words. They get their own part of the line,
        // since here path is the folder they are checked against and not a file to work on.
        if (!st.sources.isEmpty())
            line += u" + those of %1 free in %2"_s.arg(QString::fromUtf8(st.sources.join('|')), path);
        return line;
    }
    case Step::Say: return u"say "_s + st.text;
    case Step::Refuse: return u"refuse "_s + st.text;
    case Step::RequireFile: return u"require a file "_s + path;
    case Step::Stage: return u"stage in "_s + path;
    case Step::Place: return u"place into %1, %2"_s.arg(path, answerText(st.conflict));
    case Step::Publish: return u"publish "_s + path + (st.replace ? u", replacing"_s : QString());
    case Step::NoMounts: return u"no mounts below "_s + QString::fromUtf8(st.sources.join('|'));
    // The check names all its sources in one line, whereas a transfer names those of its own step.
    // That makes it visible whether the whole selection is checked before the first entry is
    // touched.
    case Step::Check:
        return u"check %1 %2 into %3, %4"_s.arg(st.moving ? u"moving"_s : u"copying"_s,
                                                 QString::fromUtf8(st.sources.join('|')), path, answerText(st.conflict));
    case Step::Transfer:
        return u"%1 %2 into %3, %4; copied by %5"_s.arg(st.moving ? u"move"_s : u"copy"_s,
                                                        QString::fromUtf8(st.sources.join('|')), path,
                                                        answerText(st.conflict),
                                                        QString::fromUtf8(st.command.words.join('|')));
    // Only folders and links are named as a type; other values of madeType print nothing. The text
    // after the colon is the message the step carries.
    case Step::Verify: {
        QString line = u"verify made %1"_s.arg(QString::fromUtf8(st.made.join('|')));
        if (st.madeType == S_IFDIR)
            line += u" (folders)"_s;
        else if (st.madeType == S_IFLNK)
            line += u" (links)"_s;
        if (!st.sources.isEmpty())
            line += u", gone "_s + QString::fromUtf8(st.sources.join('|'));
        if (!st.text.isEmpty())
            line += u": "_s + st.text;
        return line;
    }
    }
    // Reached only by a kind outside the cases above. Without a default label, a compiler that
    // warns about unhandled enum values can point out a new kind of step.
    return {};
}

// One line per job and per call, words separated by "|" so that every
// word boundary shows.
QStringList describe(const Plan &plan)
{
    QStringList out;
    // Calls are listed before jobs whatever their order in the program, so the expected lines of a
    // plan with both must put the calls first.
    for (const Call &c : plan.calls) {
        // Indexed by the value of c.kind; the order must follow that enum.
        static const char *const kinds[] = {"record",    "shell copy", "shortcut",  "shell open",
                                            "start",     "property sheet", "properties window"};
        QString line = QString::fromLatin1(kinds[c.kind]);
        if (!c.sources.isEmpty())
            line += u" "_s + c.sources.join(u", "_s) + u" ->"_s;
        if (!c.path.isEmpty())
            line += u" "_s + c.path;
        if (!c.target.isEmpty())
            line += u" -> "_s + c.target;
        if (!c.argv.isEmpty())
            line += u" "_s + QString::fromUtf8(c.argv.join('|'));
        if (!c.cmd.isEmpty())
            line += u" «"_s + c.cmd + u"»"_s;
        // The mark sets a recorded failure apart from the command text, as in the row for a
        // shortcut that already exists.
        if (!c.error.isEmpty())
            line += u" !"_s + c.error;
        out << line;
    }
    for (const Job &j : plan.jobs) {
        // Shows the job's own command, which is separate from the commands of its steps: output
        // files and warning statuses appear only in the "run in" lines. Nothing is replaced here,
        // so "<stage>" in an expected line is what the plan itself holds in place of a folder not
        // yet made.
        out << u"in %1: %2 «%3»"_s.arg(QString::fromUtf8(j.command.workdir), QString::fromUtf8(j.command.words.join('|')),
                                        j.cmd);
        // The indent keeps a step from being mistaken for another job when the lines are compared
        // as a flat list.
        for (const Step &st : j.steps)
            out << u"  "_s + describe(st);
    }
    return out;
}

} // namespace

// Qt Test calls each test once for every row its "_data" partner adds. The members conflicts and
// rename hide the Kw_Plans functions of the same names inside this class, so those two must be
// called with their namespace; copy, move, pack and the others are found without it.
class TestPlans : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void operations_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QByteArrayList>("sources");
        QTest::addColumn<QByteArray>("destination");  // empty: not a file-system folder
        // An empty list means that the operation plans neither a job nor a call.
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("question");

        const QByteArrayList ab{"/h/u/a.txt", "/h/u/b.txt"};
        // No answer to a conflict is passed for these rows, so "leave alone" is what a copy does
        // by default. One check covers both files, then each file gets a transfer of its own.
        QTest::newRow("copy") << u"copy"_s << false << ab << QByteArray("/tmp")
                              << QStringList{u"in /h/u: /bin/cp|-drx|-n|-t|/tmp|/h/u/a.txt|/h/u/b.txt «$ in /h/u: copy a.txt, b.txt to /tmp»"_s,
                                             u"  check copying /h/u/a.txt|/h/u/b.txt into /tmp, leave alone"_s,
                                             u"  copy /h/u/a.txt into /tmp, leave alone; copied by /bin/cp|-drx"_s,
                                             u"  copy /h/u/b.txt into /tmp, leave alone; copied by /bin/cp|-drx"_s}
                              << QString();
        // An empty destination is never set in the selection, and the plan comes out empty instead
        // of falling back to some other folder.
        QTest::newRow("copy without a destination folder") << u"copy"_s << false << ab << QByteArray() << QStringList() << QString();
        QTest::newRow("copy of Local") << u"copy"_s << false << QByteArrayList{"^/"} << QByteArray("/tmp") << QStringList() << QString();
        // "-a" is a name that looks like an option. It reaches mv as "/h/u/-a", and because that
        // begins with a slash it cannot be read as one.
        QTest::newRow("move") << u"move"_s << false << QByteArrayList{"/h/u/d", "/h/u/-a"} << QByteArray("/tmp")
                              << QStringList{u"in /h/u: /bin/mv|-n|-t|/tmp|/h/u/d|/h/u/-a «$ in /h/u: move d, -a to /tmp»"_s,
                                             u"  check moving /h/u/d|/h/u/-a into /tmp, leave alone"_s,
                                             u"  move /h/u/d into /tmp, leave alone; copied by /bin/cp|-a"_s,
                                             u"  move /h/u/-a into /tmp, leave alone; copied by /bin/cp|-a"_s}
                              << QString();
        // remove() gets no probe, so mounts cannot be looked for while planning; the search is a
        // step in front of rm instead. The question shows bare names, with the folder mentioned
        // once.
        QTest::newRow("delete") << u"delete"_s << false << QByteArrayList{"/h/u/d", "/h/u/a.txt"} << QByteArray()
                                << QStringList{u"in /h/u: /bin/rm|-rf|--one-file-system|/h/u/d|/h/u/a.txt «$ in /h/u: delete d, a.txt»"_s,
                                               u"  no mounts below /h/u/d|/h/u/a.txt"_s,
                                               u"  run in /h/u: /bin/rm|-rf|-v|--one-file-system|/h/u/d|/h/u/a.txt, each entry named"_s}
                                << u"Are you sure you want to delete the following files in /h/u?\nd, a.txt"_s;
        QTest::newRow("delete of Local") << u"delete"_s << false << QByteArrayList{"^/"} << QByteArray() << QStringList() << QString();
        // "in :" with nothing between shows an empty working folder, which does no harm as the
        // paths are absolute. The names to verify are the destination plus each source's own name:
        // "/h/u/d" gives "/tmp/d".
        QTest::newRow("link") << u"link"_s << false << QByteArrayList{"/h/u/d", "/h/u/a.txt"} << QByteArray("/tmp")
                              << QStringList{u"in : /bin/ln|-s|-t|/tmp|/h/u/d|/h/u/a.txt «$ link /h/u/d, /h/u/a.txt to /tmp»"_s,
                                             u"  run in : /bin/ln|-s|-t|/tmp|/h/u/d|/h/u/a.txt"_s,
                                             u"  verify made /tmp/d|/tmp/a.txt (links)"_s}
                              << QString();
        // Two files are selected and the first alone is shown; openwith below does the same.
        QTest::newRow("properties") << u"properties"_s << false << ab << QByteArray("/tmp")
                                    << QStringList{u"properties window /h/u/a.txt"_s} << QString();
        // One archive and one job per folder, so a failure with "d" does not stop "-e". The
        // archive is built in a stage folder and published afterwards, so an unfinished one does
        // not appear under its final name. "./-e" keeps zip from reading the folder as an option.
        QTest::newRow("pack two folders") << u"pack"_s << false << QByteArrayList{"/h/u/d", "/h/u/-e"} << QByteArray()
                                          << QStringList{u"in /h/u: zip|-r|-y|-nw|<stage>/d.zip|./d «$ in /h/u: pack d»"_s,
                                                         u"  stage in /h/u"_s,
                                                         u"  run in /h/u: zip|-r|-y|-nw|<stage>/d.zip|./d"_s,
                                                         u"  publish /h/u/d.zip"_s,
                                                         u"in /h/u: zip|-r|-y|-nw|<stage>/-e.zip|./-e «$ in /h/u: pack -e»"_s,
                                                         u"  stage in /h/u"_s,
                                                         u"  run in /h/u: zip|-r|-y|-nw|<stage>/-e.zip|./-e"_s,
                                                         u"  publish /h/u/-e.zip"_s}
                                          << QString();
        // Pairs of an archive name and the words expected for it. unzip treats the archive name as
        // a pattern, so "[" is written "[[]", a set that holds just that character. For 7za, -spd
        // turns wildcards off, so "h*.7z" can stay as it is.
        const QStringList unpackRows[] = {
            {u"x.tgz"_s, u"tar|xzf|/h/u/x.tgz"_s},          {u"x.tar.gz"_s, u"tar|xzf|/h/u/x.tar.gz"_s},
            {u"x.tar.bz2"_s, u"tar|xjf|/h/u/x.tar.bz2"_s},  {u"x.tar"_s, u"tar|xf|/h/u/x.tar"_s},
            {u"a[1].zip"_s, u"unzip|-oqq|/h/u/a[[]1].zip"_s}, {u"x.gz"_s, u"gzip|-dc|/h/u/x.gz"_s},
            {u"x.bz2"_s, u"bzip2|-dc|/h/u/x.bz2"_s},        {u"h*.7z"_s, u"7za|x|-spd|/h/u/h*.7z"_s},
            {u"x.rar"_s, u"rar|x|-o+|/h/u/x.rar"_s},        {u"x.001"_s, u"rar|x|-o+|/h/u/x.001"_s},
        };
        // Archives unpack into a private stage folder whose entries are then
        // moved in, asking when a name is taken; gzip and bzip2 write their
        // one file into the stage through their output, keeping the archive;
        // unzip's status 1 is a warning.
        for (const QStringList &r : unpackRows) {
            const bool toOutput = r[1].startsWith(u"gzip"_s) || r[1].startsWith(u"bzip2"_s);
            const QString cmd = u"«$ unpack /h/u/%1 to /tmp»"_s.arg(r[0]);
            // The output file is the archive's name without its ending. It is written out as "x"
            // because both rows that use it are named "x"; another .gz or .bz2 row needs that name
            // too, or this line must work it out.
            QString run = u"  run in <stage>: "_s + r[1];
            if (toOutput)
                run += u" > <stage>/x"_s;
            else if (r[1].startsWith(u"unzip"_s))
                run += u", status 1 warns"_s;
            // The archive is checked before the stage folder is made, and entries are placed only
            // after the unpacker has run. "ask" is the default here, unlike the "leave alone" of
            // copy and move.
            const QStringList steps{u"in <stage>: %1 %2"_s.arg(r[1], cmd), u"  require a file /h/u/"_s + r[0],
                                    u"  stage in /tmp"_s, run, u"  place into /tmp, ask"_s};
            QTest::addRow("unpack %s", qPrintable(r[0]))
                << u"unpack"_s << false << QByteArrayList{"/h/u/" + r[0].toUtf8()} << QByteArray("/tmp") << steps << QString();
        }
        // Files without an archive ending give no job and no error.
        QTest::newRow("unpack of pictures") << u"unpack"_s << false << QByteArrayList{"/h/u/p.jpg", "/h/u/q.png"}
                                            << QByteArray("/tmp") << QStringList() << QString();
        QTest::newRow("unpack without a destination folder") << u"unpack"_s << false << QByteArrayList{"/h/u/x.tgz"}
                                                             << QByteArray() << QStringList() << QString();
        QTest::newRow("open with") << u"openwith"_s << false << ab << QByteArray()
                                   << QStringList{u"start /opt/ow/src/kw_openwith|/h/u/a.txt"_s} << QString();
        // The name has a space and a leading dash. It must stay a single word after "xdg-open",
        // with its full path.
        QTest::newRow("open") << u"open"_s << false << QByteArrayList{"/h/u/-x y.txt"} << QByteArray()
                              << QStringList{u"start xdg-open|/h/u/-x y.txt «$ open: /h/u/-x y.txt»"_s} << QString();
        // The source is the folder to create in; the new name "new -dir" is fixed in operations().
        QTest::newRow("mkdir") << u"mkdir"_s << false << QByteArrayList{"/h/u"} << QByteArray()
                               << QStringList{u"in : /bin/mkdir|/h/u/new -dir «$ mkdir /h/u/new -dir»"_s,
                                              u"  run in : /bin/mkdir|/h/u/new -dir"_s,
                                              u"  verify made /h/u/new -dir (folders)"_s}
                               << QString();

        const QByteArrayList wab{"C:/Users/u/a.txt", "C:/Users/u/b c.txt"};
        // The shell call gets backslashes while the command text keeps forward slashes. The call
        // stands alone: no job and no steps are planned beside it.
        QTest::newRow("win copy by the shell")
            << u"copy"_s << true << wab << QByteArray("C:/tmp")
            << QStringList{u"shell copy C:\\Users\\u\\a.txt, C:\\Users\\u\\b c.txt -> C:\\tmp «$ in C:/Users/u: copy a.txt, b c.txt to C:/tmp»"_s}
            << QString();
        // With internalCopy set, the plan has the same steps as on the other system, only with
        // drive paths.
        QTest::newRow("win copy with cp")
            << u"copy internal"_s << true << wab << QByteArray("C:/tmp")
            << QStringList{u"in C:/Users/u: /bin/cp|-drx|-n|-t|C:/tmp|C:/Users/u/a.txt|C:/Users/u/b c.txt «$ in C:/Users/u: copy a.txt, b c.txt to C:/tmp»"_s,
                           u"  check copying C:/Users/u/a.txt|C:/Users/u/b c.txt into C:/tmp, leave alone"_s,
                           u"  copy C:/Users/u/a.txt into C:/tmp, leave alone; copied by /bin/cp|-drx"_s,
                           u"  copy C:/Users/u/b c.txt into C:/tmp, leave alone; copied by /bin/cp|-drx"_s}
            << QString();
        QTest::newRow("win copy without a destination folder") << u"copy"_s << true << wab << QByteArray() << QStringList() << QString();
        QTest::newRow("win move")
            << u"move"_s << true << wab << QByteArray("C:/tmp")
            << QStringList{u"in C:/Users/u: /bin/mv|-n|-t|C:/tmp|C:/Users/u/a.txt|C:/Users/u/b c.txt «$ in C:/Users/u: move a.txt, b c.txt to C:/tmp»"_s,
                           u"  check moving C:/Users/u/a.txt|C:/Users/u/b c.txt into C:/tmp, leave alone"_s,
                           u"  move C:/Users/u/a.txt into C:/tmp, leave alone; copied by /bin/cp|-a"_s,
                           u"  move C:/Users/u/b c.txt into C:/tmp, leave alone; copied by /bin/cp|-a"_s}
            << QString();
        // On Windows the job has no steps at all, neither the mount check nor the run that names
        // each entry; the question is worded as on the other system.
        QTest::newRow("win delete")
            << u"delete"_s << true << wab << QByteArray()
            << QStringList{u"in C:/Users/u: /bin/rm|-rf|--one-file-system|C:/Users/u/a.txt|C:/Users/u/b c.txt «$ in C:/Users/u: delete a.txt, b c.txt»"_s}
            << u"Are you sure you want to delete the following files in C:/Users/u?\na.txt, b c.txt"_s;
        // Each source is handled for itself. "taken.lnk" exists in the probe, so that shortcut
        // becomes a record with its error, while the one for a.txt is still planned.
        QTest::newRow("win link: a shortcut each, an existing one refused")
            << u"link"_s << true << QByteArrayList{"C:/Users/u/a.txt", "C:/Users/u/taken"} << QByteArray("C:/tmp")
            << QStringList{u"shortcut C:\\tmp\\a.txt.lnk -> C:\\Users\\u\\a.txt «$ link C:/Users/u/a.txt to C:/tmp»"_s,
                           u"record C:\\tmp\\taken.lnk -> C:\\Users\\u\\taken «$ link C:/Users/u/taken to C:/tmp» !C:\\tmp\\taken.lnk already exists"_s}
            << QString();
        QTest::newRow("win properties") << u"properties"_s << true << wab << QByteArray()
                                        << QStringList{u"property sheet C:/Users/u/a.txt"_s} << QString();
        // "d" holds ".hidden", "f" and "-g". The first is left out, and "--" ends the options so
        // that "-g" is read as a file. Work happens inside "d", yet the archive is published
        // beside it. "empty" holds just a hidden name and "unreadable" has no listing, so neither
        // gets a job.
        QTest::newRow("win pack: the contents, without hidden names; empty folders skipped")
            << u"pack"_s << true << QByteArrayList{"C:/Users/u/d", "C:/Users/u/empty", "C:/Users/u/unreadable"} << QByteArray()
            << QStringList{u"in C:/Users/u/d: src/res/7z.exe|a|-bd|-y|-r|--|<stage>/d.zip|f|-g «$ in C:/Users/u/d: pack d»"_s,
                           u"  stage in C:/Users/u/d"_s,
                           u"  run in C:/Users/u/d: src/res/7z.exe|a|-bd|-y|-r|--|<stage>/d.zip|f|-g"_s,
                           u"  publish C:/Users/u/d.zip"_s}
            << QString();
        // 7-Zip wants the output folder joined to -o without a space. It is the archive's name up
        // to the last dot, so "my.photos.rar" unpacks into "my.photos".
        QTest::newRow("win unpack with 7-Zip")
            << u"unpack"_s << true << QByteArrayList{"C:/Users/u/my.photos.rar"} << QByteArray("C:/tmp")
            << QStringList{u"in <stage>: src/res/7z.exe|x|-bd|-y|-omy.photos|C:/Users/u/my.photos.rar «$ unpack C:/Users/u/my.photos.rar to C:/tmp»"_s,
                           u"  require a file C:/Users/u/my.photos.rar"_s, u"  stage in C:/tmp"_s,
                           u"  run in <stage>: src/res/7z.exe|x|-bd|-y|-omy.photos|C:/Users/u/my.photos.rar"_s,
                           u"  place into C:/tmp, ask"_s}
            << QString();
        // GNU tar takes an archive name with a colon for a file on another host, so the drive is
        // given as a /cygdrive path. The two slashes after the drive letter are part of the exact
        // text compared.
        QTest::newRow("win unpack with tar")
            << u"unpack"_s << true << QByteArrayList{"C:/Users/u/x.tgz"} << QByteArray("C:/tmp")
            << QStringList{u"in <stage>: tar|xzf|/cygdrive/C//Users/u/x.tgz «$ unpack C:/Users/u/x.tgz to C:/tmp»"_s,
                           u"  require a file C:/Users/u/x.tgz"_s, u"  stage in C:/tmp"_s,
                           u"  run in <stage>: tar|xzf|/cygdrive/C//Users/u/x.tgz"_s, u"  place into C:/tmp, ask"_s}
            << QString();
        // The comma is a word of its own between the library and the function name.
        QTest::newRow("win open with") << u"openwith"_s << true << wab << QByteArray()
                                       << QStringList{u"start Rundll32.exe|shell32.dll|,|OpenAs_RunDLL|C:\\Users\\u\\a.txt"_s} << QString();
        QTest::newRow("win open") << u"open"_s << true << QByteArrayList{"C:/Users/u/a.txt"} << QByteArray()
                                  << QStringList{u"shell open C:\\Users\\u\\a.txt «$ open: C:/Users/u/a.txt»"_s} << QString();
        QTest::newRow("win mkdir") << u"mkdir"_s << true << QByteArrayList{"C:/Users/u"} << QByteArray()
                                   << QStringList{u"in : /bin/mkdir|C:/Users/u/new -dir «$ mkdir C:/Users/u/new -dir»"_s,
                                                  u"  run in : /bin/mkdir|C:/Users/u/new -dir"_s,
                                                  u"  verify made C:/Users/u/new -dir (folders)"_s}
                                   << QString();
    }

    void operations()
    {
        QFETCH(QString, op);
        QFETCH(bool, windows);
        QFETCH(QByteArrayList, sources);
        QFETCH(QByteArray, destination);
        QFETCH(QStringList, expected);
        QFETCH(QString, question);

        Target t;
        t.windows = windows;
        // "copy internal" is not an operation of its own: it sets this flag, and the startsWith()
        // below sends it to copy() like "copy".
        t.internalCopy = op == u"copy internal"_s;
        t.openWithProgram = "/opt/ow/src/kw_openwith";
        Selection sel;
        for (const QByteArray &p : sources)
            sel.sources.push_back(source(p));
        // Leaves the destination unset for an empty column, which is how a selection says that the
        // other side is not a file-system folder.
        if (!destination.isEmpty())
            sel.destination = destination;
        FakeProbe probe;
        // The key has forward slashes although the plan shows this path with backslashes: the
        // probe is asked in the form the sources use.
        probe.entries.insert("C:/tmp/taken.lnk", S_IFREG);
        probe.folders.insert("C:/Users/u/d", {".hidden", "f", "-g"});
        probe.folders.insert("C:/Users/u/empty", {".only-hidden"});
        // The sources exist: a file when the name has a dot, else a folder.
        for (const QByteArray &p : sources)
            probe.entries.insert(p, p.mid(p.lastIndexOf('/')).contains('.') ? S_IFREG : S_IFDIR);

        // Starts out empty and stays so if op matches none of the names below. A row that expects
        // nothing must therefore spell its operation exactly, or it passes without planning
        // anything.
        Plan plan;
        if (op.startsWith(u"copy"_s))
            plan = copy(sel, t, probe);
        else if (op == u"move"_s)
            plan = move(sel, t, probe);
        else if (op == u"delete"_s)
            plan = remove(sel, t);
        else if (op == u"link"_s)
            plan = link(sel, t, probe);
        else if (op == u"properties"_s)
            plan = properties(sel, t);
        else if (op == u"pack"_s)
            plan = pack(sel, t, probe);
        else if (op == u"unpack"_s)
            plan = unpack(sel, t, probe);
        else if (op == u"openwith"_s)
            plan = openWith(sel, t);
        else if (op == u"open"_s)
            plan = open(sel.sources.front(), t);
        else if (op == u"mkdir"_s)
            plan = mkdir(sel.sources.front().fspath, u"new -dir"_s, t);
        // The question is compared separately because describe() does not print it.
        QCOMPARE(describe(plan), expected);
        QCOMPARE(plan.question, question);
    }

    // The answer to the question is carried into the job as a rule for
    // each entry, decided when the job runs (see decisions below); the
    // entries are checked before any of them is done.
    void conflicts_data()
    {
        QTest::addColumn<QString>("op");
        // Holds a Conflict as a number; conflicts() turns it back.
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArrayList>("sources");
        QTest::addColumn<QStringList>("expected");

        // Against the entries in /r these are a file that exists there, a folder that exists there
        // and a file that does not.
        const QByteArrayList three{"/h/u/a.txt", "/h/u/d", "/h/u/f.txt"};
        // All three get the same "replace", though f.txt has nothing to replace and "d" would be
        // merged: the plan passes the rule on without applying it. The command in the first line
        // keeps its -n whatever the answer, so the steps are what show the answer.
        QTest::newRow("copy, replace")
            << u"copy"_s << int(Conflict::Replace) << three
            << QStringList{u"in /h/u: /bin/cp|-drx|-n|-t|/r|/h/u/a.txt|/h/u/d|/h/u/f.txt «$ in /h/u: copy a.txt, d, f.txt to /r»"_s,
                           u"  check copying /h/u/a.txt|/h/u/d|/h/u/f.txt into /r, replace"_s,
                           u"  copy /h/u/a.txt into /r, replace; copied by /bin/cp|-drx"_s,
                           u"  copy /h/u/d into /r, replace; copied by /bin/cp|-drx"_s,
                           u"  copy /h/u/f.txt into /r, replace; copied by /bin/cp|-drx"_s};
        QTest::newRow("move, replace: a move across file systems copies as mv does")
            << u"move"_s << int(Conflict::Replace) << QByteArrayList{"/h/u/d"}
            << QStringList{u"in /h/u: /bin/mv|-n|-t|/r|/h/u/d «$ in /h/u: move d to /r»"_s,
                           u"  check moving /h/u/d into /r, replace"_s,
                           u"  move /h/u/d into /r, replace; copied by /bin/cp|-a"_s};
        QTest::newRow("copy, skip existing")
            << u"copy"_s << int(Conflict::Skip) << QByteArrayList{"/h/u/a.txt"}
            << QStringList{u"in /h/u: /bin/cp|-drx|-n|-t|/r|/h/u/a.txt «$ in /h/u: copy a.txt to /r»"_s,
                           u"  check copying /h/u/a.txt into /r, skip"_s,
                           u"  copy /h/u/a.txt into /r, skip; copied by /bin/cp|-drx"_s};
        // Both "a.txt" and "a (2).txt" exist in /r, yet no free name appears in the plan. It is
        // picked when the job runs, as the disk may have changed by then.
        QTest::newRow("move, keep both")
            << u"move"_s << int(Conflict::KeepBoth) << QByteArrayList{"/h/u/a.txt"}
            << QStringList{u"in /h/u: /bin/mv|-n|-t|/r|/h/u/a.txt «$ in /h/u: move a.txt to /r»"_s,
                           u"  check moving /h/u/a.txt into /r, keep both"_s,
                           u"  move /h/u/a.txt into /r, keep both; copied by /bin/cp|-a"_s};
        // The given answer takes the place of the default "ask"; staging and running stay the
        // same.
        QTest::newRow("unpack, keep both")
            << u"unpack"_s << int(Conflict::KeepBoth) << QByteArrayList{"/h/u/x.zip"}
            << QStringList{u"in <stage>: unzip|-oqq|/h/u/x.zip «$ unpack /h/u/x.zip to /r»"_s, u"  require a file /h/u/x.zip"_s,
                           u"  stage in /r"_s, u"  run in <stage>: unzip|-oqq|/h/u/x.zip, status 1 warns"_s,
                           u"  place into /r, keep both"_s};
        QTest::newRow("unpack of what is not a regular file is refused when queued")
            << u"unpack"_s << int(Conflict::Skip) << QByteArrayList{"/h/u/fifo.zip"}
            << QStringList{u"record «$ unpack /h/u/fifo.zip to /r» !/h/u/fifo.zip is not a regular file; it is not unpacked."_s};
    }
    void conflicts()
    {
        QFETCH(QString, op);
        QFETCH(int, answer);
        QFETCH(QByteArrayList, sources);
        QFETCH(QStringList, expected);
        Selection sel;
        for (const QByteArray &p : sources)
            sel.sources.push_back(source(p));
        sel.destination = QByteArray("/r");
        FakeProbe probe;
        for (const QByteArray &p : sources)
            probe.entries.insert(p, p.endsWith(".txt") || p.endsWith(".zip") ? S_IFREG : S_IFDIR);
        // Must come after the loop, which has just entered fifo.zip as a regular file because of
        // its ending; this insert replaces that type.
        probe.entries.insert("/h/u/fifo.zip", S_IFIFO);
        probe.entries.insert("/r/a.txt", S_IFREG);
        probe.entries.insert("/r/a (2).txt", S_IFREG);
        probe.entries.insert("/r/d", S_IFDIR);
        probe.entries.insert("/r/l", S_IFLNK);
        const Target t;
        const auto how = Conflict(answer);
        Plan plan;
        if (op == u"copy"_s)
            plan = copy(sel, t, probe, how);
        else if (op == u"move"_s)
            plan = move(sel, t, probe, how);
        else
            plan = unpack(sel, t, probe, how);
        QCOMPARE(describe(plan), expected);
        // Left out for unpack: what lands in /r are the entries inside the archive, which the name
        // of the archive does not tell.
        if (op != u"unpack"_s) {
            QByteArrayList existing;
            // f.txt is the one source without a namesake in /r, so "copy, replace" expects "a.txt"
            // and "d". A row with a new source needs an entry of that name in /r, or an exception
            // here.
            for (const QByteArray &p : sources)
                if (p != "/h/u/f.txt")
                    existing << p.mid(p.lastIndexOf('/') + 1);
            QCOMPARE(Kw_Plans::conflicts(sel, probe), existing);
        }
    }

    void freeNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QByteArray>("expected");
        // "a (2).txt" is taken, so the count moves on to 3. It begins at 2, as the other rows
        // show.
        QTest::newRow("extension kept") << QByteArray("a.txt") << false << QByteArray("a (3).txt");
        // The number goes before the last dot, even when that splits a double ending such as
        // ".tar.gz".
        QTest::newRow("last dot only") << QByteArray("x.tar.gz") << false << QByteArray("x.tar (2).gz");
        QTest::newRow("leading dot is no extension") << QByteArray(".bashrc") << false << QByteArray(".bashrc (2)");
        // As a file this name would become "v1 (2).2"; the folder flag puts the number at the end.
        QTest::newRow("a folder has no extension") << QByteArray("v1.2") << true << QByteArray("v1.2 (2)");
        // These bytes are not valid UTF-8. A detour through QString would replace them, so the
        // name has to stay a QByteArray all the way.
        QTest::newRow("bytes kept") << QByteArray("\xff\xfe.bin") << false << QByteArray("\xff\xfe (2).bin");
    }
    void freeNames()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, folder);
        QFETCH(QByteArray, expected);
        // "a.txt" itself is not in the set, yet "a (3).txt" is expected for it: freeName() assumes
        // that the plain name is taken and does not offer it.
        const QSet<QByteArray> taken{"a (2).txt"};
        QCOMPARE(freeName(name, folder, [&](const QByteArray &n) { return taken.contains(n); }), expected);
    }

    // What a job does with each entry when it runs, against the disk as it
    // is then: refused before anything runs, left out, failed alone, put
    // where nothing is, put over a file or a link, or merged into a folder.
    // Keep both picks its free name here, within the longest name the
    // destination takes.
    void decisions_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QByteArrayList>("files");  // more files on the disk
        QTest::addColumn<int>("maxName");
        QTest::addColumn<QString>("expected");  // "refuse " and the text, or the decision; a text is matched by its start

        const int replace = int(Conflict::Replace), skip = int(Conflict::Skip), both = int(Conflict::KeepBoth);
        const int alone = int(Conflict::LeaveAlone);
        const QByteArrayList none;
        QTest::newRow("a free name") << u"copy"_s << replace << QByteArray("/s/a.txt") << QByteArray("/t") << none << 255
                                     << u"put a.txt"_s;
        // "Leave alone" means that no conflict was known when the job was planned. A name taken by
        // now is a failure of this one entry, neither a silent skip nor an overwrite.
        QTest::newRow("taken, nothing was asked") << u"copy"_s << alone << QByteArray("/s/a.txt") << QByteArray("/r") << none
                                                  << 255 << u"fail: a.txt is not copied: a.txt appeared in /r in the meantime"_s;
        QTest::newRow("taken, skip") << u"move"_s << skip << QByteArray("/s/a.txt") << QByteArray("/r") << none << 255
                                     << u"skip: Skipped a.txt: it already exists in /r."_s;
        QTest::newRow("taken, keep both past the names taken") << u"copy"_s << both << QByteArray("/s/a.txt") << QByteArray("/r")
                                                               << none << 255 << u"put a (3).txt: Kept both: a.txt goes in as a (3).txt."_s;
        // Both d.v2 are folders, so the number follows the whole name; for a file it would be "d
        // (2).v2".
        QTest::newRow("taken, keep both, a folder has no extension")
            << u"move"_s << both << QByteArray("/s/d.v2") << QByteArray("/r") << none << 255 << u"put d.v2 (2)"_s;
        QTest::newRow("a file replaced") << u"copy"_s << replace << QByteArray("/s/a.txt") << QByteArray("/r") << none << 255
                                         << u"replace a.txt"_s;
        QTest::newRow("a folder merged into a folder") << u"move"_s << replace << QByteArray("/s/d") << QByteArray("/r")
                                                       << none << 255 << u"merge d"_s;
        // /r/l is judged by its own type as a link, so the link is replaced and not whatever it
        // points to.
        QTest::newRow("a link replaced as a link, whatever comes") << u"copy"_s << replace << QByteArray("/s/l")
                                                                   << QByteArray("/r") << none << 255 << u"replace l"_s;
        // The source is a file and /r/y a folder. This is a "fail" and not a "refuse": it concerns
        // one entry, and the others of the job can go on. The next row is the reverse case.
        QTest::newRow("a file does not replace a folder") << u"copy"_s << replace << QByteArray("/s/y") << QByteArray("/r")
                                                          << none << 255 << u"fail: y is not copied: it cannot replace the folder"_s;
        QTest::newRow("a folder does not replace a file") << u"move"_s << replace << QByteArray("/s/x") << QByteArray("/r")
                                                          << none << 255 << u"fail: The folder x is not moved"_s;
        QTest::newRow("gone since it was chosen") << u"copy"_s << replace << QByteArray("/s/gone") << QByteArray("/r")
                                                  << none << 255 << u"fail: gone is gone; it is not copied."_s;
        QTest::newRow("an unpacked entry in the way of another")
            << u"unpack"_s << skip << QByteArray("/s/a.txt") << QByteArray("/r") << none << 255
            << u"skip: Skipped a.txt: it already exists in /r."_s;

        // Free names never longer than the destination takes: shortened
        // before the extension, by whole characters.
        const QByteArray n251(251, 'n');
        // 251 letters and ".txt" make exactly 255 bytes. " (2)" needs four more, so four letters
        // go: 247 + 4 + 4 = 255.
        QTest::newRow("keep both of a 255-byte name")
            << u"copy"_s << both << QByteArray("/s/" + n251 + ".txt") << QByteArray("/r")
            << QByteArrayList{"/s/" + n251 + ".txt", "/r/" + n251 + ".txt"} << 255
            << u"put "_s + QString::fromUtf8(QByteArray(247, 'n')) + u" (2).txt"_s;
        // The name has 1 + 4 × 2 + 4 = 13 bytes, and " (2)" makes 17, one above the limit of 16.
        // Cutting one byte would split the last é, so both its bytes go, which gives 7 + 4 + 4 =
        // 15.
        QTest::newRow("keep both cuts whole characters")
            << u"copy"_s << both << QByteArray("/s/a\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.txt") << QByteArray("/r")
            << QByteArrayList{"/s/a\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.txt", "/r/a\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.txt"} << 16
            << u"put a\u00e9\u00e9\u00e9 (2).txt"_s;
        // ".verylongextension" alone is longer than the 12 bytes allowed, so it cannot be kept.
        // The name is cut as a whole to 12 - 4 = 8 bytes, "a.verylo", and the number follows.
        QTest::newRow("keep both with an extension that leaves no room")
            << u"copy"_s << both << QByteArray("/s/a.verylongextension") << QByteArray("/r")
            << QByteArrayList{"/s/a.verylongextension", "/r/a.verylongextension"} << 12 << u"put a.verylo (2)"_s;

        // Refused before anything runs.
        QTest::newRow("a folder into itself") << u"copy"_s << skip << QByteArray("/s/d") << QByteArray("/s/d") << none << 255
                                              << u"refuse d cannot be copied into itself"_s;
        // Refused even with "keep both", since a free name inside /s/d/sub would still lie within
        // the folder being moved.
        QTest::newRow("a folder into a folder inside it") << u"move"_s << both << QByteArray("/s/d") << QByteArray("/s/d/sub")
                                                          << none << 255 << u"refuse d cannot be moved into itself"_s;
        // The target for "A" in /R is /R/A, the parent of the source. Merging would put the
        // folder's contents into the folder that contains it.
        QTest::newRow("a folder merged into the folder that holds it")
            << u"move"_s << replace << QByteArray("/R/A/A") << QByteArray("/R") << none << 255
            << u"refuse A in /R holds the /R/A/A that would be merged into it. Nothing is moved."_s;
        QTest::newRow("... copied there the same") << u"copy"_s << replace << QByteArray("/R/A/A") << QByteArray("/R") << none
                                                   << 255 << u"refuse A in /R holds"_s;
        // A free name makes the merge needless, so the same source and destination are accepted:
        // /R/A is taken and "A (2)" is not.
        QTest::newRow("... kept beside it instead") << u"move"_s << both << QByteArray("/R/A/A") << QByteArray("/R") << none
                                                    << 255 << u"put A (2)"_s;
        QTest::newRow("an entry replacing itself") << u"copy"_s << replace << QByteArray("/r/a.txt") << QByteArray("/r")
                                                   << none << 255 << u"refuse a.txt is already in /r: it cannot replace itself."_s;
        // The paths differ, but sameAs gives /s/h and /r/h one inode number, so comparing paths
        // would not be enough to find this.
        QTest::newRow("an entry replacing its hard link") << u"move"_s << replace << QByteArray("/s/h") << QByteArray("/r")
                                                          << none << 255 << u"refuse h is already in /r"_s;
        // Source and target are the same path, and a copy beside it is still useful. "a.txt" and
        // "a (2).txt" are taken, which leaves 3. The next row refuses the same for a move, which
        // would merely rename the entry.
        QTest::newRow("an entry kept beside itself: a copy") << u"copy"_s << both << QByteArray("/r/a.txt") << QByteArray("/r")
                                                             << none << 255 << u"put a (3).txt"_s;
        QTest::newRow("an entry moved beside itself") << u"move"_s << both << QByteArray("/r/a.txt") << QByteArray("/r")
                                                      << none << 255 << u"refuse a.txt is already in /r. Nothing is moved."_s;
        // The -x in "cp -drx" keeps cp on one file system, so the contents of /s/m/mnt would be
        // missing from the copy.
        QTest::newRow("a copy would leave a mounted file system out")
            << u"copy"_s << alone << QByteArray("/s/m") << QByteArray("/t") << none << 255
            << u"refuse m holds the mounted file system /s/m/mnt, which a copy would leave out."_s;
        // The mount lies at the source and not below it, so a copy that starts there stays on one
        // file system and leaves nothing out.
        QTest::newRow("a mount point itself is copied whole") << u"copy"_s << alone << QByteArray("/s/m/mnt") << QByteArray("/t")
                                                              << none << 255 << u"put mnt"_s;
        // /other is file system 3 and /s/m is on 1, so this move cannot be a rename. In the next
        // row /t is on 1 as well, and a rename leaves the mount where it is in the folder.
        QTest::newRow("a move to another file system would empty a mount")
            << u"move"_s << alone << QByteArray("/s/m") << QByteArray("/other") << none << 255
            << u"refuse m holds the mounted file system /s/m/mnt; it can be moved only within its own file system."_s;
        QTest::newRow("a rename takes the mount along") << u"move"_s << alone << QByteArray("/s/m") << QByteArray("/t") << none
                                                        << 255 << u"put m"_s;
    }
    void decisions()
    {
        QFETCH(QString, op);
        QFETCH(int, answer);
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, folder);
        QFETCH(QByteArrayList, files);
        QFETCH(int, maxName);
        QFETCH(QString, expected);

        FakeDisk disk;
        for (const char *dir : {"/s", "/s/d", "/s/d/sub", "/s/d.v2", "/s/x", "/s/m", "/s/m/mnt", "/r", "/r/d", "/r/y",
                                "/r/d.v2", "/t", "/other", "/R", "/R/A", "/R/A/A", "/R/A/A/A"})
            disk.entries.insert(dir, S_IFDIR);
        for (const char *file : {"/s/a.txt", "/s/y", "/s/h", "/r/a.txt", "/r/a (2).txt", "/r/x", "/r/h"})
            disk.entries.insert(file, S_IFREG);
        // The extra files of a row come on top of the fixed ones, and an entry with the same path
        // would be replaced.
        for (const QByteArray &file : files)
            disk.entries.insert(file, S_IFREG);
        disk.entries.insert("/s/l", S_IFLNK);
        disk.entries.insert("/r/l", S_IFLNK);
        disk.sameAs.insert("/r/h", "/s/h");
        // File systems 2 and 3; paths below neither mount point are on 1.
        disk.mounts = {{"/s/m/mnt", 2}, {"/other", 3}};
        disk.maxName = maxName;

        const Verb verb = op == u"move"_s ? Verb::Move : op == u"unpack"_s ? Verb::Unpack : Verb::Copy;
        const auto policy = Conflict(answer);
        const QByteArray name = source.mid(source.lastIndexOf('/') + 1);
        QString got;
        // The order in which a job works: refusal() looks at the request as a whole, and decide()
        // is asked only if nothing was refused.
        if (const auto why = refusal(disk, source, folder, policy, verb))
            got = u"refuse "_s + *why;
        else
            got = describe(decide(disk, source, folder, name, policy, verb));
        // Only the beginning is compared, which lets rows leave out long explanations. A short
        // expected text can also match a longer name, so a row about a name should spell it to its
        // end.
        QVERIFY2(got.startsWith(expected), qPrintable(got));
        // Cuts off the text after the colon and the four characters of "put ", then counts the
        // UTF-8 bytes of the name, as a limit in characters would let accented names through.
        // Names in the rows must not hold a colon.
        if (got.startsWith(u"put "_s))
            QVERIFY(got.section(u':', 0, 0).mid(4).toUtf8().size() <= maxName);
    }

    // A new name is planned as a move that cannot overwrite or move into a
    // folder; names that leave the folder or take an entry's place are
    // refused with a warning.
    void rename_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");  // the job, or "!" and the start of the warning; empty: nothing

        // With -n, mv may leave both entries alone without reporting a failure, so its exit status
        // does not prove the rename. The verify step looks for the new name and for the old one
        // being gone, and brings the message for when that is not so.
        QTest::newRow("new name") << false << QByteArray("/h/u/-a") << u"b c"_s
                                  << u"in /h/u: /bin/mv|-n|-T|/h/u/-a|/h/u/b c «$ in /h/u: rename -a to b c»\n"
                                     u"  run in /h/u: /bin/mv|-n|-T|/h/u/-a|/h/u/b c\n"
                                     u"  verify made /h/u/b c, gone /h/u/-a: -a was not renamed: b c turned up in /h/u "
                                     u"before the job ran; both are left as they were."_s;
        // An unchanged name is neither a job nor a warning, as if the question had been cancelled.
        QTest::newRow("unchanged") << false << QByteArray("/h/u/a") << u"a"_s << QString();
        QTest::newRow("slash") << false << QByteArray("/h/u/a") << u"../x"_s << u"!\"../x\" cannot be a new name"_s;
        QTest::newRow("dot dot") << false << QByteArray("/h/u/a") << u".."_s << u"!\"..\" cannot be a new name"_s;
        QTest::newRow("existing") << false << QByteArray("/h/u/a") << u"other"_s << u"!other already exists in /h/u."_s;
        // This name is not on the disk but in the taken set: an earlier rename has claimed it and
        // may not have run yet.
        QTest::newRow("planned before") << false << QByteArray("/h/u/a") << u"planned"_s << u"!planned already exists in /h/u."_s;
        QTest::newRow("win backslash") << true << QByteArray("C:/u/a") << u"x\\y"_s << u"!\"x\\y\" cannot be a new name"_s;
        // Where case does not count, "A" already exists as the entry itself and -n would stop the
        // move, so it is left out. For the same reason the verify step does not ask for the old
        // name to be gone.
        QTest::newRow("win change of case: the same entry, moved without -n")
            << true << QByteArray("C:/u/a") << u"A"_s
            << u"in C:/u: /bin/mv|-T|C:/u/a|C:/u/A «$ in C:/u: rename a to A»\n  run in C:/u: /bin/mv|-T|C:/u/a|C:/u/A\n"
               u"  verify made C:/u/A: a was not renamed."_s;
        QTest::newRow("below the root") << false << QByteArray("^/") << u"x"_s << QString();
    }
    void rename()
    {
        QFETCH(bool, windows);
        QFETCH(QByteArray, path);
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        Target t;
        t.windows = windows;
        FakeProbe probe;
        probe.entries.insert("/h/u/other", S_IFREG);
        // Not const, because rename() adds the names it plans to it.
        QSet<QByteArray> taken{"/h/u/planned"};
        const RenameOutcome out = Kw_Plans::rename(source(path), answer, taken, t, probe);
        // A refusal has to leave out the job as well as give the warning; the remaining checks are
        // for answers that were accepted.
        if (expected.startsWith(u'!')) {
            QVERIFY(!out.job);
            QVERIFY2(out.warning.startsWith(expected.mid(1)), qPrintable(out.warning));
            return;
        }
        QVERIFY(out.warning.isEmpty());
        Plan plan;
        if (out.job)
            plan.jobs.push_back(*out.job);
        // With no job the plan is empty and gives an empty text, which is what the rows without an
        // expected job hold.
        QCOMPARE(describe(plan).join(u'\n'), expected);
        // The last word of the mv command is the new path. Having it in taken is what makes a
        // second rename to the same name fail before the first has run.
        if (out.job)
            QVERIFY(taken.contains(out.job->command.words.back()));
    }
};

// Starts a QCoreApplication only, so the tests run without a display and must not create widgets.
QTEST_GUILESS_MAIN(TestPlans)
#include "tst_plans.moc"
