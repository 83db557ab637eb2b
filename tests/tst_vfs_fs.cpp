// File-system nodes: listing real folders with byte names, odd entries and
// links; the listing's life cycle; the Windows kinds through the fake.
#include "testutil/fakeplatform.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "app/Kw_Refresh.h"
#include "settings/Kw_Config.h"
#include "vfs/vfs_asyncJobs.h"
#include "vfs/vfs_fs.h"
#include "vfs/vfs_root.h"

#include <QFile>
#include <QSignalSpy>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Tests file-system nodes on real temporary folders and, for Windows, through a fake platform. The
// usual path is to fill a TestDir, wrap it in a Directory without a parent, and list it either at
// once with children(false) or in the background. A background listing is started with
// startGetChildren(), awaited through childrenReady and then taken with children(), which hands it
// over once. Nodes are looked up by their raw byte names, since display names may coincide. The
// hidden-files setting and the current platform are shared by the whole program, so scope guards
// change them and put them back.
std::shared_ptr<Directory> folderNode(const QByteArray &path)
{
    return std::make_shared<Directory>(nullptr, QFile::decodeName(path), path);
}

// Compares the bytes on disk, because two entries can show the same text. The cast is unchecked,
// so the list must hold only Fs nodes. Gives null when nothing matches.
NodePtr find(const NodeList &list, const QByteArray &fsname)
{
    for (const NodePtr &n : list)
        if (static_cast<const Fs &>(*n).fsname == fsname)
            return n;
    return nullptr;
}

// The cast is unchecked and the reference owns nothing: the node must be an Fs and must be held
// elsewhere, by a list for example, while the result is in use.
const Fs &fs(const NodePtr &n)
{
    return static_cast<const Fs &>(*n);
}

QStringList labels(const ActionList &actions)
{
    QStringList l;
    for (const Action &a : actions)
        l << a.label;
    return l;
}

// An absent column and an empty one both give an empty string, so tests that care about the
// difference also check the number of columns.
QString metaText(const NodePtr &n, const QString &label)
{
    for (const Meta &m : n->meta)
        if (m.label() == label)
            return m.text();
    return {};
}

// Link targets are shown fully resolved, and the temporary folder may itself lie behind a link, so
// expected targets have to be built from this form. A path that cannot be resolved gives an empty
// result.
QByteArray realPath(const QByteArray &p)
{
    char buf[PATH_MAX];
    return ::realpath(p.constData(), buf) ? QByteArray(buf) : QByteArray();
}

// Sets showHidden for one test and puts it back.
struct HiddenShown
{
    // Remembers the old value before writing the new one, 2 for shown and 0 for not shown.
    explicit HiddenShown(bool on)
        : old(Kw::d->config->showHidden.load())
    {
        Kw::d->config->showHidden = on ? 2 : 0;
    }
    // Runs on an early return too, so a failed check does not leak the setting into later tests.
    // Nested guards unwind in reverse order, which brings back the first value.
    ~HiddenShown() { Kw::d->config->showHidden = old; }
    int old;
};

} // namespace

// Tests that need real entries make their own TestDir, so none depends on files that another one
// left behind. Waiting is done with the QTRY macros, which keep the event loop running while they
// poll.
class TestVfsFs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The flag texts below assume the usual creation masks.
        ::umask(022);
    }

    // The four files have different lengths, so a size tells which file a node really reached.
    // With the look-alike names, length 1 belongs to the invalid bytes and 3 to the valid ones.
    void namesAreBytes()
    {
        // "x\xff" is not UTF-8; decoded for display it reads like the valid
        // "x\xef\xbf\xbd" (U+FFFD). Both must be listed, each reaching its
        // own file.
        TestDir d;
        QVERIFY(d.createFile("x\xff", "a"));
        QVERIFY(d.createFile("x\xef\xbf\xbd", "bbb"));
        QVERIFY(d.createFile("-rf", "cc"));
        QVERIFY(d.createFile("two\nlines", "dddd"));
        const NodeList list = folderNode(d.path())->children(false);
        // Four files and nothing else: the folder's own "." and ".." entries must not appear.
        QCOMPARE(list.size(), size_t(4));

        const NodePtr invalid = find(list, "x\xff");
        const NodePtr valid = find(list, "x\xef\xbf\xbd");
        QVERIFY(invalid && valid);
        QCOMPARE(invalid->name, u"x\uFFFD"_s);
        QCOMPARE(valid->name, u"x\uFFFD"_s);
        QCOMPARE(fs(invalid).fspath(), d.path("x\xff"));
        QCOMPARE(fs(valid).fspath(), d.path("x\xef\xbf\xbd"));
        QCOMPARE(invalid->size, 1);
        QCOMPARE(valid->size, 3);
        // The stored path reaches the file itself, not its look-alike.
        QCOMPARE(statFile(fs(invalid).fspath()).st->st_size, 1);
        QCOMPARE(statFile(fs(valid).fspath()).st->st_size, 3);

        const NodePtr dash = find(list, "-rf");
        const NodePtr newline = find(list, "two\nlines");
        QVERIFY(dash && newline);
        QCOMPARE(dash->name, u"-rf"_s);
        QCOMPARE(newline->name, u"two\nlines"_s);
        QCOMPARE(fs(dash).fspath(), d.path("-rf"));
        QCOMPARE(metaText(newline, u"Size in bytes"_s), u"4"_s);
    }

    // A file's path is made from its folder's when asked for: the exact
    // bytes at every level, the same as walking the parents.
    void pathsAreMadeFromTheFolders()
    {
        TestDir d;
        QVERIFY(d.createDir("a\xfe"));
        QVERIFY(d.createDir("a\xfe/b\xff"));
        // A hex escape takes in every hex digit after it, so each one here is followed by a slash
        // or a dot. A letter such as "a" there would change the byte.
        QVERIFY(d.createFile("a\xfe/b\xff/c\x80.txt", "xyz"));
        QVERIFY(d.createFile("a\xfe/b\xff/Plain.txt", "x"));
        // Declared outside the block so that it outlives the local pointers to its parent folders.
        // Its path is made from those folders, so the child itself must keep them alive.
        NodePtr mid;
        {
            const NodePtr top = find(folderNode(d.path())->children(false), "a\xfe");
            QVERIFY(top && !top->leaf());
            mid = find(top->children(false), "b\xff");
        }
        QVERIFY(mid);
        const NodeList inner = mid->children(false);
        const NodePtr odd = find(inner, "c\x80.txt");
        const NodePtr plain = find(inner, "Plain.txt");
        QVERIFY(odd && plain);
        QCOMPARE(fs(mid).fspath(), d.path("a\xfe/b\xff"));
        QCOMPARE(fs(odd).fspath(), d.path("a\xfe/b\xff/c\x80.txt"));
        QCOMPARE(fs(plain).fspath(), d.path("a\xfe/b\xff/Plain.txt"));
        QCOMPARE(FsPath(*odd), fs(odd).fspath());
        QCOMPARE(statFile(fs(odd).fspath()).st->st_size, 3);
        QCOMPARE(odd->name, QFile::decodeName("c\x80.txt"));
        QCOMPARE(plain->name, u"Plain.txt"_s);
        QCOMPARE(plain->name_low, u"plain.txt"_s);
        // The lower-case name must come out the same for names beyond ASCII as for plain ones.
        QCOMPARE(odd->name_low, odd->name.toLower());
    }

    void hiddenEntries()
    {
        TestDir d;
        QVERIFY(d.createDir("b"));
        QVERIFY(d.createFile(".a"));
        QVERIFY(d.createFile("c.txt"));
        // Makes a new folder node on each call, so the setting of that moment applies and no
        // earlier listing is reused. The names are sorted because readdir promises no order.
        auto names = [&] {
            QStringList l;
            for (const NodePtr &n : folderNode(d.path())->children(false))
                l << n->name;
            l.sort();
            return l;
        };
        {
            HiddenShown off(false);
            QCOMPARE(names(), (QStringList{u"b"_s, u"c.txt"_s}));
            // Hidden entries are still found by name.
            const NodePtr a = folderNode(d.path())->childByName(u".a"_s);
            QVERIFY(a);
            QCOMPARE(fs(a).fspath(), d.path(".a"));
        }
        {
            HiddenShown on(true);
            QCOMPARE(names(), (QStringList{u".a"_s, u"b"_s, u"c.txt"_s}));
        }
        // A name that does not exist gives null, not a node without a status.
        QVERIFY(!folderNode(d.path())->childByName(u"missing"_s));
    }

    // The kind follows the extension whatever its case, and the last action tells the kinds apart:
    // Unpack for packed files, Edit for other files, Pack for folders. A trailing slash in the
    // entry asks for a folder, which stays a folder even when named "dir.zip". The Type column
    // shows the extension in each row.
    void classification_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("lastAction");
        QTest::newRow("tar.gz") << QByteArray("x.tar.gz") << u"packed"_s << u"tar.gz"_s << u"Unpack"_s;
        QTest::newRow("tgz") << QByteArray("x.tgz") << u"packed"_s << u"tgz"_s << u"Unpack"_s;
        QTest::newRow("gz") << QByteArray("x.gz") << u"packed"_s << u"gz"_s << u"Unpack"_s;
        QTest::newRow("tar.bz2") << QByteArray("X.TAR.BZ2") << u"packed"_s << u"tar.bz2"_s << u"Unpack"_s;
        QTest::newRow("zip") << QByteArray("a.zip") << u"packed"_s << u"zip"_s << u"Unpack"_s;
        QTest::newRow("rar part") << QByteArray("a.001") << u"packed"_s << u"001"_s << u"Unpack"_s;
        QTest::newRow("JPG") << QByteArray("photo.JPG") << u"picture"_s << u"jpg"_s << u"Edit"_s;
        QTest::newRow("png") << QByteArray("p.png") << u"picture"_s << u"png"_s << u"Edit"_s;
        QTest::newRow("jpeg is plain") << QByteArray("photo.jpeg") << u"file"_s << u"jpeg"_s << u"Edit"_s;
        QTest::newRow("tiff is plain") << QByteArray("scan.tiff") << u"file"_s << u"tiff"_s << u"Edit"_s;
        QTest::newRow("no extension") << QByteArray("README") << u"file"_s << u""_s << u"Edit"_s;
        QTest::newRow("lnk elsewhere") << QByteArray("Docs.lnk") << u"file"_s << u"lnk"_s << u"Edit"_s;
        QTest::newRow("folder with ext") << QByteArray("dir.zip/") << u"folder"_s << u"zip"_s << u"Pack"_s;
    }

    void classification()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QString, kind);
        QFETCH(QString, type);
        QFETCH(QString, lastAction);
        TestDir d;
        const bool isDir = entry.endsWith('/');
        // The slash is only a mark for the test and must go before the name is used on disk.
        if (isDir)
            entry.chop(1);
        QVERIFY(isDir ? d.createDir(entry) : d.createFile(entry, "12345"));
        const NodeList list = folderNode(d.path())->children(false);
        QCOMPARE(list.size(), size_t(1));
        const NodePtr n = list.front();
        // The first cast that succeeds names the node. The general File is asked after the two
        // special kinds, so that it cannot claim a node that is also one of those.
        const QString got = dynamic_cast<PackedFile *>(n.get())    ? u"packed"_s
                            : dynamic_cast<PictureFile *>(n.get()) ? u"picture"_s
                            : dynamic_cast<File *>(n.get())        ? u"file"_s
                            : dynamic_cast<Directory *>(n.get())   ? u"folder"_s
                                                                   : u"?"_s;
        QCOMPARE(got, kind);
        QCOMPARE(n->leaf(), kind != u"folder"_s);
        // The tests rely on the positions: column 0 is the readable size and column 4 the size in
        // bytes.
        QCOMPARE(n->meta.size(), size_t(5));
        QCOMPARE(metaText(n, u"Type"_s), type);
        // With the mask set at the start, a folder comes out as 0755 and a file as 0644.
        QCOMPARE(metaText(n, u"Flags"_s), isDir ? u"rwx r-x r-x "_s : u"rw- r-- r-- "_s);
        QCOMPARE(n->actionButtonCallbacks.back().label, lastAction);
        // Ten actions for a packed file, seven for a folder and nine for other files, pictures
        // included.
        QCOMPARE(n->actionButtonCallbacks.size(), kind == u"packed"_s ? size_t(10) : size_t(kind == u"folder"_s ? 7 : 9));
        if (isDir) {
            // A folder shows "-" for its size and sorts as 0, but keeps the
            // size its status reports.
            QCOMPARE(n->meta[0].text(), u"-"_s);
            QCOMPARE(n->meta[4].text(), u"-"_s);
            QCOMPARE(std::get<qint64>(n->meta[0].sort()), 0);
            QCOMPARE(std::get<qint64>(n->meta[4].sort()), 0);
            QCOMPARE(n->size, qint64(statFile(d.path(entry)).st->st_size));
        } else {
            QCOMPARE(n->size, 5);
            QCOMPARE(n->meta[0].text(), u"5 B"_s);
            QCOMPARE(std::get<qint64>(n->meta[4].sort()), 5);
        }
    }

    // Nodes of one kind point to one action list in memory, which saves building it for each entry
    // of a large folder. Copies share it as well until one of them is changed.
    void actionsAreSharedPerKind()
    {
        TestDir d;
        QVERIFY(d.createFile("a.txt"));
        QVERIFY(d.createFile("b.c"));
        QVERIFY(d.createDir("sub"));
        const auto folder = folderNode(d.path());
        const NodePtr a = folder->childByName(u"a.txt"_s);
        const NodePtr b = folder->childByName(u"b.c"_s);
        const NodePtr sub = folder->childByName(u"sub"_s);
        QVERIFY(a->actionButtonCallbacks.sharesWith(b->actionButtonCallbacks));
        QCOMPARE(labels(a->actionButtonCallbacks), (QStringList{u"Copy"_s, u"Move"_s, u"Rename"_s, u"Delete"_s,
                                                                 u"Link"_s, u"Properties"_s, u"Open..."_s, u"View"_s,
                                                                 u"Edit"_s}));
        QCOMPARE(labels(sub->actionButtonCallbacks), (QStringList{u"Copy"_s, u"Move"_s, u"Rename"_s, u"Delete"_s,
                                                                   u"Link"_s, u"Properties"_s, u"Pack"_s}));
        // Matched by position with the first seven labels, Copy to "Open..."; View and Edit are
        // not checked here.
        const QList<bool> flags{true, true, false, false, true, true, false};
        for (size_t i = 0; i < 7; ++i)
            QCOMPARE(a->actionButtonCallbacks[i].needsDestination, flags[qsizetype(i)]);
        // Changing one node's list leaves the others alone.
        ActionList mine = a->actionButtonCallbacks;
        // The append must first give the copy its own storage: it grows to 10 while the list it
        // came from keeps 9.
        mine.push_back({u"Extra"_s, false, {}});
        QCOMPARE(mine.size(), size_t(10));
        QCOMPARE(b->actionButtonCallbacks.size(), size_t(9));
    }

    // Covers a link by absolute path, one by relative path, two that point nowhere and two that
    // point at each other. With the real folder that makes seven entries. A link's target is shown
    // as a path inside the program's own tree, so "/Files/Local" comes before the path on disk.
    void links()
    {
        TestDir d;
        QVERIFY(d.createDir("real"));
        QVERIFY(d.createFile("real/f.txt", "xyz"));
        QVERIFY(d.createSymlink(d.path("real"), "tofolder"));
        QVERIFY(d.createSymlink("real/f.txt", "tofile.jpg"));
        QVERIFY(d.createSymlink("nowhere/x", "dangling"));
        QVERIFY(d.createSymlink("/no/such/place", "absdangling"));
        // The first argument is the target and the second the new name. The two links form a
        // circle, which realpath refuses, so they count as unresolved.
        QVERIFY(d.createSymlink("loopb", "loopa"));
        QVERIFY(d.createSymlink("loopa", "loopb"));
        const NodeList list = folderNode(d.path())->children(false);
        QCOMPARE(list.size(), size_t(7));
        // Only targets that resolve are compared with this form; unresolved ones start from the
        // folder's path as it was given.
        const QByteArray base = realPath(d.path());

        const NodePtr tofolder = find(list, "tofolder");
        QVERIFY(dynamic_cast<Directory *>(tofolder.get()));
        QCOMPARE(*tofolder->linkTarget, u"/Files/Local"_s + QFile::decodeName(base + "/real"));
        QCOMPARE(metaText(tofolder, u"Type"_s), u"link"_s);
        QCOMPARE(metaText(tofolder, u"Link target"_s), *tofolder->linkTarget);
        // The link's own status: its flags, not the folder's.
        QCOMPARE(metaText(tofolder, u"Flags"_s), u"rwx rwx rwx "_s);
        // The usual five columns and the link target.
        QCOMPARE(tofolder->meta.size(), size_t(6));

        const NodePtr tofile = find(list, "tofile.jpg");
        QVERIFY(dynamic_cast<File *>(tofile.get()));
        // The name ends in jpg, but a link to a file is listed as a plain file, not as a picture.
        QVERIFY(!dynamic_cast<PictureFile *>(tofile.get()));
        QCOMPARE(*tofile->linkTarget, u"/Files/Local"_s + QFile::decodeName(base + "/real/f.txt"));

        // Targets that cannot be resolved: listed as links to where they
        // point, the link text made absolute.
        const struct
        {
            QByteArray entry;
            // Where the link points after one step, with a relative text put behind the folder's
            // path. For "loopa" that is loopb; the circle is not followed further.
            QByteArray where;
        } unresolved[] = {
            {"dangling", d.path() + "/nowhere/x"},
            {"absdangling", "/no/such/place"},
            {"loopa", d.path() + "/loopb"},
            {"loopb", d.path() + "/loopa"},
        };
        for (const auto &u : unresolved) {
            const NodePtr n = find(list, u.entry);
            QVERIFY2(n, u.entry.constData());
            QVERIFY(n->leaf());
            QCOMPARE(*n->linkTarget, u"/Files/Local"_s + QFile::decodeName(u.where));
            QCOMPARE(metaText(n, u"Type"_s), u"link"_s);
            QCOMPARE(n->meta.size(), size_t(6));
        }
    }

    // The names carry picture and archive extensions on purpose, to tempt code that picks a kind
    // by name into opening the entry. The kind of entry has to be learnt from its status alone.
    void oddEntriesAreNeverOpened()
    {
        TestDir d;
        QVERIFY(d.createFifo("pipe.jpg"));
        QVERIFY(d.createFifo("pipe.tar.gz"));
        const QByteArray sock = d.path("sock.png");
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(s >= 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The length must be strictly smaller, so that at least one zero byte of the cleared
        // address remains behind the copied path.
        QVERIFY(size_t(sock.size()) < sizeof addr.sun_path);
        std::memcpy(addr.sun_path, sock.constData(), size_t(sock.size()));
        // Binding is what creates the socket's entry in the folder, and the entry stays there
        // after the descriptor is closed.
        QCOMPARE(::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        QVERIFY(d.createSymlink("/dev/null", "null.gif"));

        const NodeList list = folderNode(d.path())->children(false);
        QCOMPARE(list.size(), size_t(4));
        for (const NodePtr &n : list) {
            // Reading a FIFO would block here for ever.
            n->icon();
            QVERIFY(n->leaf());
            // Holds for the link too: what it leads to is a device, not a regular file.
            QVERIFY(!fs(n).isRegularFile());
            // Only null.gif is a link, so only it has the sixth column.
            QCOMPARE(n->meta.size(), fs(n).linkTarget ? size_t(6) : size_t(5));
        }
        // The status was still read: it needs no opening, and a FIFO or socket can be told from
        // it.
        QVERIFY(S_ISFIFO(fs(find(list, "pipe.jpg")).stat->mode));
        QVERIFY(S_ISSOCK(fs(find(list, "sock.png")).stat->mode));
        QCOMPARE(*find(list, "null.gif")->linkTarget, u"/Files/Local/dev/null"_s);
        ::close(s);
    }

    void entryWithoutStatus()
    {
        // What an entry that vanished between readdir and its status call
        // becomes: typed by its name, no columns, no size.
        TestDir d;
        const auto folder = folderNode(d.path());
        // Building the child directly with an empty status pair gives the same result each time,
        // without having to delete a file at the right moment.
        const NodePtr gone = folder->buildChild("gone.tar.gz", StatPair{});
        QVERIFY(dynamic_cast<PackedFile *>(gone.get()));
        QVERIFY(gone->meta.empty());
        QCOMPARE(gone->size, 0);
        // The path needs only the folder and the name, so it is complete even without a status.
        QCOMPARE(fs(gone).fspath(), d.path("gone.tar.gz"));
        const NodePtr plain = folder->buildChild("gone", StatPair{});
        QVERIFY(plain->leaf());
        QVERIFY(plain->meta.empty());
    }

    // The two rows fail for different reasons: the first path does not exist, the second exists
    // but is not a folder.
    void unreadableFolderListsEmpty_data()
    {
        QTest::addColumn<QByteArray>("relative");
        QTest::newRow("missing") << QByteArray("no/such/folder");
        QTest::newRow("a file") << QByteArray("file");
    }

    // A failed read must end like any other listing, with the ready flag set, the running flag
    // cleared and a refresh sent. Otherwise whoever waits for the folder would go on waiting.
    void unreadableFolderListsEmpty()
    {
        QFETCH(QByteArray, relative);
        TestDir d;
        QVERIFY(d.createFile("file", "x"));
        const auto folder = folderNode(d.path(relative));
        // Set up before the listing starts, so that an early signal is counted as well.
        QSignalSpy refresh(Kw::d->refresh, &Refresh::refreshSig);
        folder->startGetChildren();
        QTRY_VERIFY(folder->childrenReady);
        QVERIFY(folder->children().empty());
        QVERIFY(!folder->asyncRunning);
        // Waits instead of checking once, as the signal may arrive later than the ready flag.
        QTRY_VERIFY(refresh.count() >= 1);
    }

    void listingInBackground()
    {
        // Large enough to be read by two threads; the order is the order
        // readdir gives.
        TestDir d;
        // Lies above the threshold, so the parallel path is taken, whatever the threshold's value.
        const int n = int(Directory::parallelThreshold) + 500;
        for (int i = 0; i < n; ++i)
            QVERIFY(d.createFile("f" + QByteArray::number(i) + ".txt", QByteArray(i % 7, 'x')));
        const auto folder = folderNode(d.path());
        folder->startGetChildren();
        // A fast listing may be over already, so either state is accepted here.
        QVERIFY(folder->asyncRunning || folder->childrenReady);
        QTRY_VERIFY(folder->childrenReady);
        const NodeList list = folder->children();
        QCOMPARE(int(list.size()), n);
        QByteArrayList expected;
        // Reads the unchanged folder once more with plain readdir, to get the order the listing
        // must keep although its work was divided. No file made here starts with a dot, so
        // skipping those drops only "." and "..".
        if (DIR *dir = ::opendir(d.path().constData())) {
            while (const dirent *e = ::readdir(dir))
                if (e->d_name[0] != '.')
                    expected << QByteArray(e->d_name);
            ::closedir(dir);
        }
        QByteArrayList got;
        for (const NodePtr &c : list) {
            got << fs(c).fsname;
            // Recovers the number from the name: "f123.txt" has 8 characters, so 3 are taken from
            // position 1, giving 123. The file was made with 123 % 7 = 4 bytes. A status attached
            // to the wrong name by the threads would show here.
            QCOMPARE(c->size, fs(c).fsname.mid(1, fs(c).fsname.size() - 5).toInt() % 7);
        }
        QCOMPARE(got, expected);
        // The result was handed over: the folder keeps nothing.
        QVERIFY(folder->children().empty());
    }

    // A listing given up (stopped while it runs, or done but never taken)
    // is not kept: its children hold the folder, so keeping it would keep
    // the folder and the whole listing alive for good.
    void givenUpListingIsNotKept_data()
    {
        QTest::addColumn<bool>("whileRunning");
        QTest::newRow("stopped while it runs") << true;
        QTest::newRow("done, never taken") << false;
    }
    // Walks one folder through three listings: one given up, one taken whole, and one given up
    // just before the last owner lets go. Both rows must end in the same state: ready, not
    // running, no stop pending and nothing to take.
    void givenUpListingIsNotKept()
    {
        QFETCH(bool, whileRunning);
        TestDir d;
        // Twice the threshold gives the listing enough work to be likely still running when the
        // stop comes.
        const int n = int(Directory::parallelThreshold) * 2;
        for (int i = 0; i < n; ++i)
            QVERIFY(d.createFile("f" + QByteArray::number(i)));
        auto folder = folderNode(d.path());
        // Observes the folder without owning it, so the end of the test can tell whether it was
        // really freed.
        const std::weak_ptr<Node> watched = folder;
        folder->startGetChildren();
        if (!whileRunning)
            QTRY_VERIFY(folder->childrenReady);
        folder->childrenStop();
        // A stopped listing also reports ready, so waiting for this flag ends in both rows. What
        // is then taken must be empty.
        QTRY_VERIFY(folder->childrenReady);
        QVERIFY(!folder->asyncRunning);
        QVERIFY(!folder->stopAsync);
        QVERIFY(folder->children().empty());
        // The stop does not linger: the next listing is whole.
        folder->startGetChildren();
        QTRY_VERIFY(folder->childrenReady);
        // All entries must be there; a stop flag left over from before would cut this listing
        // short.
        QCOMPARE(int(folder->children().size()), n);
        // A stop while nothing runs leaves no flag behind.
        folder->childrenStop();
        QVERIFY(!folder->stopAsync);
        // Given up once more, then let go: nothing holds the folder.
        folder->startGetChildren();
        QTRY_VERIFY(folder->childrenReady);
        folder->childrenStop();
        // Gives up the test's own reference. Children of a kept listing would still own the folder
        // here, and the folder would own them.
        folder.reset();
        // Polls, since a job that is just finishing may hold the folder a little longer.
        QTRY_VERIFY(watched.expired());
    }

    // Asked for again while a listing that was given up still runs, the
    // folder gets that listing after all.
    void wantedAgainWhileStopping()
    {
        TestDir d;
        QVERIFY(d.createFile("a") && d.createFile("b"));
        const auto folder = folderNode(d.path());
        // Setting the flag by hand holds the folder in the running state for as long as the test
        // needs, with no real job that could finish in between.
        folder->asyncRunning = true;  // as if a listing were on its way
        folder->childrenStop();
        QVERIFY(folder->stopAsync);
        // With a listing marked as running, the request must only withdraw the stop.
        folder->startGetChildren();
        QVERIFY(!folder->stopAsync);
        // No job exists that would clear the flag, so the test does it before the folder goes
        // away.
        folder->asyncRunning = false;
    }

    void noSecondListingWhileOneRuns()
    {
        TestDir d;
        QVERIFY(d.createFile("a"));
        const auto folder = folderNode(d.path());
        // As if a listing were running: a new request starts nothing.
        folder->asyncRunning = true;
        // Set by hand so that any new start would show, either in this flag or in the number of
        // jobs.
        folder->childrenReady = true;
        // Compared with the number at this point instead of zero, since jobs of earlier tests may
        // not be counted out yet.
        const int before = vfs_asyncJobs::JobManager::running();
        folder->startGetChildren();
        QVERIFY(folder->childrenReady);
        QCOMPARE(vfs_asyncJobs::JobManager::running(), before);
        folder->asyncRunning = false;

        // Two requests in a row give one listing and one result.
        folder->startGetChildren();
        // Comes while the first request may still be at work. A second listing could leave two
        // entries or one more job, and both are checked below.
        folder->startGetChildren();
        QTRY_VERIFY(folder->childrenReady);
        // The job may be counted out a little after the result is ready, hence the wait.
        QTRY_COMPARE(vfs_asyncJobs::JobManager::running(), before);
        QCOMPARE(folder->children().size(), size_t(1));
    }

    // A node has two paths: path() is its place in the program's tree and fspath() the bytes on
    // disk. Local joins the two, being "/Files/Local" in one and "/" in the other. "Files" above
    // it has no file system behind it and so reports no free space.
    void pathsAndFreeSpace()
    {
        TestDir d;
        QVERIFY(d.createDir("sub"));
        const NodePtr root = std::make_shared<VfsRoot>();
        const NodePtr files = root->children().front();
        const NodePtr local = files->childByName(u"Local"_s);
        QVERIFY(local);
        QCOMPARE(local->path(), u"/Files/Local"_s);
        QCOMPARE(fs(local).fspath(), QByteArray("/"));
        QVERIFY(local->actionButtonCallbacks.empty());
        QVERIFY(local->fsFree().has_value());
        QVERIFY(!files->fsFree().has_value());

        NodePtr n = local;
        // Walks down from Local one name at a time. An absolute path starts with a slash, so split
        // gives an empty first part, which is skipped.
        for (const QByteArray &part : d.path("sub").split('/'))
            if (!part.isEmpty())
                n = n->childByName(QFile::decodeName(part));
        QVERIFY(n);
        QCOMPARE(fs(n).fspath(), d.path("sub"));
        QCOMPARE(FsPath(*n), d.path("sub"));
        QCOMPARE(n->path(), u"/Files/Local"_s + QFile::decodeName(d.path("sub")));
        QVERIFY(*n->fsFree() > 0);

        // The separator is added only when the left side does not already end in one: "/" and
        // "home" give "/home", while "//srv" and "pub" get a slash between them.
        QCOMPARE(path_join("/", "home"), QByteArray("/home"));
        QCOMPARE(path_join("C:/", "Users"), QByteArray("C:/Users"));
        QCOMPARE(path_join("//srv", "pub"), QByteArray("//srv/pub"));
    }

    // ------------------------------------------------------------ Windows

    void winHomeAndDrives()
    {
        TestDir home;
        auto fake = std::make_unique<FakeWinPlatform>();
        fake->envVars[u"HOME"_s] = QFile::decodeName(home.path());
        // One string holds all drives, each ended by a zero character. The literal suffix takes
        // the length from the literal itself, so the text does not stop at the first zero.
        fake->driveStrings = u"C:\\\0D:\\\0E:\\\0"_s;
        fake->driveTypes[u"C:\\"_s] = Platform::DriveFixed;
        fake->driveTypes[u"D:\\"_s] = Platform::DriveRemote;
        fake->driveTypes[u"E:\\"_s] = Platform::DriveCdrom;
        // Total bytes first, then free bytes. This table is keyed by the path with a slash, while
        // the drive tables above and below use the backslash form.
        fake->diskSpace["C:/"] = {500LL * 1024 * 1024 * 1024, 3LL * 1024 * 1024 * 1024};
        fake->volumes[u"C:\\"_s] = {u"System"_s, u"NTFS"_s};
        fake->volumes[u"D:\\"_s] = {u"Shared"_s, u"NTFS"_s};
        // For a network drive this name replaces the volume label in the Description column, so
        // "Shared" does not appear.
        fake->universalNames[u"D:\\"_s] = u"\\\\srv\\data"_s;
        ScopedPlatform guard(std::move(fake));

        const NodePtr root = std::make_shared<VfsRoot>();
        const NodeList top = root->children();
        QCOMPARE(top.size(), size_t(3));
        QCOMPARE(top[0]->name, u"Home"_s);
        QCOMPARE(top[1]->name, u"Drives"_s);
        QCOMPARE(top[2]->name, u"Network"_s);
        // Home: no columns, but the actions of a folder.
        QVERIFY(top[0]->meta.empty());
        QCOMPARE(labels(top[0]->actionButtonCallbacks).last(), u"Pack"_s);
        QCOMPARE(fs(top[0]).fspath(), home.path());

        const NodeList drives = top[1]->children();
        QCOMPARE(drives.size(), size_t(3));
        QCOMPARE(drives[0]->path(), u"/Drives/C:"_s);
        QCOMPARE(fs(drives[0]).fspath(), QByteArray("C:/"));
        // Joins label and text of each column, so one comparison covers the contents and the
        // order.
        auto cells = [](const NodePtr &n) {
            QStringList l;
            for (const Meta &m : n->meta)
                l << m.label() + u'=' + m.text();
            return l;
        };
        QCOMPARE(cells(drives[0]), (QStringList{u"Description=System"_s, u"File System=NTFS"_s, u"Type=Fixed"_s,
                                                u"Size=500.00 GB"_s, u"Free=3.00 GB"_s}));
        QCOMPARE(cells(drives[1]), (QStringList{u"Description=\\\\srv\\data"_s, u"File System=NTFS"_s,
                                                u"Type=Network"_s, u"Size=0 B"_s, u"Free=0 B"_s}));
        // A CD drive without a medium: empty texts, no bytes, its type.
        QCOMPARE(cells(drives[2]), (QStringList{u"Description="_s, u"File System="_s, u"Type=CD/DVD"_s,
                                                u"Size=0 B"_s, u"Free=0 B"_s}));
        for (const NodePtr &dr : drives)
            QVERIFY(dr->actionButtonCallbacks.empty());
        QCOMPARE(*drives[0]->fsFree(), 3LL * 1024 * 1024 * 1024);
        // A failing free-space call gives 0 on Windows.
        QCOMPARE(*drives[2]->fsFree(), 0);
    }

    // Servers and shares cannot be listed here but can be entered by name: children() is empty
    // while childByName() still gives a node. Each level adds one part, from "//anything" to
    // "//anything/pub" to "//anything/pub/doc".
    void winNetwork()
    {
        ScopedPlatform guard(std::make_unique<FakeWinPlatform>());
        const NodePtr root = std::make_shared<VfsRoot>();
        const NodePtr network = root->childByName(u"Network"_s);
        QVERIFY(network);
        QVERIFY(network->children().empty());
        const NodePtr server = network->childByName(u"anything"_s);
        QVERIFY(dynamic_cast<WinNetworkServer *>(server.get()));
        QCOMPARE(fs(server).fspath(), QByteArray("//anything"));
        QCOMPARE(server->path(), u"/Network/anything"_s);
        // Cleared so that the check below proves something: the start must set it again by itself.
        // It is checked without waiting, so this has to happen within the call.
        server->childrenReady = false;
        server->startGetChildren();
        QVERIFY(server->childrenReady);
        QVERIFY(server->children().empty());
        const NodePtr share = server->childByName(u"pub"_s);
        QVERIFY(dynamic_cast<WinNetworkRoot *>(share.get()));
        QCOMPARE(fs(share).fspath(), QByteArray("//anything/pub"));
        const NodePtr doc = share->childByName(u"doc"_s);
        QCOMPARE(fs(doc).fspath(), QByteArray("//anything/pub/doc"));
        QCOMPARE(doc->path(), u"/Network/anything/pub/doc"_s);
        QCOMPARE(labels(share->actionButtonCallbacks).last(), u"Pack"_s);
    }

    // The files are real, while the fake supplies what only Windows knows: shortcut targets,
    // attributes and the status of paths on other drives. A shortcut that resolves is listed
    // without its suffix, takes its kind from the target and keeps its real name for file access.
    void winShortcutsAndHiddenAttribute()
    {
        TestDir d;
        QVERIFY(d.createFile("Docs.lnk", "l"));
        QVERIFY(d.createFile("Share.LNK", "l"));
        QVERIFY(d.createFile("Tool.lnk", "l"));
        QVERIFY(d.createFile("Broken.lnk", "l"));
        QVERIFY(d.createFile("secret.txt", "s"));
        QVERIFY(d.createFile("plain.txt", "p"));
        QVERIFY(d.createFile("big.iso", "b"));
        auto fake = std::make_unique<FakeWinPlatform>();
        // Sizes over 4 GiB come through whole.
        fake->statuses[d.path("big.iso")] = FakeWinPlatform::makeStatus(S_IFREG | 0644, qint64(5) << 30);
        fake->shortcuts[d.path("Docs.lnk")] = u"D:\\Docs"_s;
        fake->shortcuts[d.path("Share.LNK")] = u"\\\\srv\\pub"_s;
        fake->shortcuts[d.path("Tool.lnk")] = u"C:\\Tools\\tool.exe"_s;
        // Keyed by the exact text that the shortcut gives. These statuses decide whether a
        // shortcut becomes a folder or a file; Broken.lnk has no target entered.
        fake->statuses["D:\\Docs"] = FakeWinPlatform::makeStatus(S_IFDIR | 0755);
        fake->statuses["\\\\srv\\pub"] = FakeWinPlatform::makeStatus(S_IFDIR | 0755);
        fake->statuses["C:\\Tools\\tool.exe"] = FakeWinPlatform::makeStatus(S_IFREG | 0755, 100);
        // Hidden and archive, shown later as "HA". The name has no leading dot, so only the
        // attribute can hide it.
        fake->attributes[d.path("secret.txt")] = 0x2 | 0x20;
        fake->attributes[d.path("plain.txt")] = 0x1;
        // Kept because the guard takes ownership next. The pointer stays valid as long as the
        // guard does.
        const FakeWinPlatform *seen = fake.get();
        ScopedPlatform guard(std::move(fake));

        // Lists through a new folder node each time, so a changed setting takes effect. The map is
        // keyed by the shown name and sorts by character code, which puts capitals before small
        // letters.
        auto listed = [&] {
            QMap<QString, NodePtr> m;
            for (const NodePtr &n : folderNode(d.path())->children(false))
                m.insert(n->name, n);
            return m;
        };
        HiddenShown off(false);
        QMap<QString, NodePtr> m = listed();
        QCOMPARE(m.keys(), (QStringList{u"Broken.lnk"_s, u"Docs"_s, u"Share"_s, u"Tool"_s, u"big.iso"_s, u"plain.txt"_s}));
        // The folder is read through the platform's listing, not readdir.
        QCOMPARE(seen->folderListings.load(), 1);
        const auto size = std::find_if(m[u"big.iso"_s]->meta.begin(), m[u"big.iso"_s]->meta.end(),
                                       [](const Meta &meta) { return meta.label() == u"Size"_s; });
        QVERIFY(size != m[u"big.iso"_s]->meta.end());
        // Checks the sort value, which holds the exact bytes; the text would be rounded.
        QCOMPARE(std::get<qint64>(size->sort()), qint64(5) << 30);

        QVERIFY(dynamic_cast<Directory *>(m[u"Docs"_s].get()));
        // A drive path is placed under "/Drives" and a network path under "/Network", with the
        // backslashes turned.
        QCOMPARE(*m[u"Docs"_s]->linkTarget, u"/Drives/D:/Docs"_s);
        QCOMPARE(metaText(m[u"Docs"_s], u"Type"_s), u"link"_s);
        // The shown name lost its suffix, but the name used on disk must keep it or the shortcut
        // file could not be reached.
        QCOMPARE(fs(m[u"Docs"_s]).fsname, QByteArray("Docs.lnk"));
        QCOMPARE(*m[u"Share"_s]->linkTarget, u"/Network/srv/pub"_s);
        QVERIFY(dynamic_cast<Directory *>(m[u"Share"_s].get()));
        QVERIFY(m[u"Tool"_s]->leaf());
        QCOMPARE(*m[u"Tool"_s]->linkTarget, u"/Drives/C:/Tools/tool.exe"_s);
        // A shortcut whose target cannot be read stays the file it is.
        QVERIFY(!m[u"Broken.lnk"_s]->linkTarget);
        QCOMPARE(metaText(m[u"Broken.lnk"_s], u"Type"_s), u"lnk"_s);
        // Windows flags come from the attributes.
        QCOMPARE(metaText(m[u"plain.txt"_s], u"Flags"_s), u"R"_s);

        // Nested inside the earlier guard: this one saves 0 and is destroyed first, then the outer
        // one puts back the value from before the test.
        HiddenShown on(true);
        m = listed();
        QVERIFY(m.contains(u"secret.txt"_s));
        QCOMPARE(metaText(m[u"secret.txt"_s], u"Flags"_s), u"HA"_s);
    }
};

// The tests reach Kw::d for the settings and the refresh signal, so it must be set up before the
// first of them runs.
OW_APP_TEST_MAIN(TestVfsFs)
#include "tst_vfs_fs.moc"
