// The Windows program's own services against the real Win32 layer (built
// for Windows only; on Linux the same behaviours run against the fake
// platform): the root tree and its drives, a folder of non-ASCII names with
// their attributes, pictures and their EXIF thumbnails at such paths, the
// properties window's path, the change watcher, the Cygwin tools started
// from beside the program, and the shell's copy as a job.
#include "testutil/exifwriter.h"
#include "testutil/exiffixtures.h"
#include "testutil/panelops.h"
#include "testutil/testapp.h"

#include "icons/Kw_Exif.h"
#include "icons/Kw_Thumbnail.h"
#include "jobs/Kw_Properties.h"
#include "jobs/Kw_ShellCopy.h"
#include "settings/Kw_Config.h"
#include "util/datafiles.h"
#include "util/platform.h"
#include "vfs/vfs_cmd.h"
#include "vfs/vfs_fs.h"
#include "vfs/vfs_notify.h"
#include "vfs/vfs_root.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <windows.h>

#include <atomic>

using namespace Qt::StringLiterals;
using namespace panelops;

namespace {

// Names a Windows user may well have: accents, another script, an emoji
// (two UTF-16 units), a blank.
const QString Accented = u"caf\u00e9 \u00fcber.txt"_s;
const QString OtherScript = u"\u65e5\u672c\u8a9e"_s;
const QString Emoji = u"photo \U0001F4F7.jpg"_s;

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

NodePtr childNamed(const NodeList &list, const QString &name)
{
    for (const NodePtr &n : list)
        if (n->name == name)
            return n;
    return nullptr;
}

QString metaText(const Node &n, MetaLabel label)
{
    for (const Meta &m : n.meta)
        if (m.labelId() == quint16(label))
            return m.text();
    return {};
}

QStringList names(const NodeList &list)
{
    QStringList out;
    for (const NodePtr &n : list)
        out << n->name;
    out.sort();
    return out;
}

} // namespace

class TestPlatformWin : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    QByteArray folder() const { return tmp.path().toUtf8(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(platform().isWindows());
        QVERIFY(tmp.isValid());
    }

    void rootTreeHasTheWindowsTopAndDrives()
    {
        const auto root = std::make_shared<VfsRoot>();
        const NodeList top = root->children(false);
        QCOMPARE(names(top), (QStringList{u"Drives"_s, u"Home"_s, u"Network"_s}));
        const NodePtr drives = childNamed(top, u"Drives"_s);
        QVERIFY(drives);
        const NodeList list = drives->children(false);
        const NodePtr c = childNamed(list, u"C:"_s);
        QVERIFY2(c, qPrintable(names(list).join(u", "_s)));
        // A fixed drive shows its size and free space.
        QVERIFY2(metaText(*c, MetaLabel::Size).contains(u'B'), qPrintable(metaText(*c, MetaLabel::Size)));
        QVERIFY(c->fsFree().value_or(0) > 0);
        // Its folders list through the wide listing.
        QVERIFY(childNamed(c->children(false), u"windows"_s) || childNamed(c->children(false), u"Windows"_s));
    }

    void folderOfNonAsciiNamesWithAttributes()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(Accented), "abc"));
        QVERIFY(QDir(dir.path()).mkdir(OtherScript));
        QVERIFY(writeFile(dir.filePath(Emoji), QByteArray(5000, 'x')));
        QVERIFY(writeFile(dir.filePath(u"hidden.txt"_s), "h"));
        QVERIFY(SetFileAttributesW(reinterpret_cast<LPCWSTR>(dir.filePath(u"hidden.txt"_s).utf16()),
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
        const auto node = std::make_shared<Directory>(nullptr, u"d"_s, dir.path().toUtf8());
        Kw::d->config->showHidden = 2;
        const NodeList list = node->children(false);
        Kw::d->config->showHidden = 0;
        QCOMPARE(names(list), (QStringList{Accented, u"hidden.txt"_s, Emoji, OtherScript}));
        const NodePtr emoji = childNamed(list, Emoji);
        QCOMPARE(std::static_pointer_cast<Fs>(emoji)->fspath(), dir.filePath(Emoji).toUtf8());
        QCOMPARE(emoji->size, qint64(5000));
        QVERIFY(std::static_pointer_cast<Fs>(childNamed(list, OtherScript))->stat);
        QVERIFY(!childNamed(list, OtherScript)->leaf());
        QCOMPARE(metaText(*childNamed(list, u"hidden.txt"_s), MetaLabel::Flags), u"HRA"_s);
        SetFileAttributesW(reinterpret_cast<LPCWSTR>(dir.filePath(u"hidden.txt"_s).utf16()), FILE_ATTRIBUTE_NORMAL);
    }

    // Thumbnails, dates and the whole picture of a photograph whose path
    // is not ASCII.
    void pictureAtANonAsciiPath()
    {
        exifwriter::CameraExif c;
        c.thumbnail = exiffixtures::thumbnailJpeg();
        c.dateTimeOriginal = "2021:06:07 08:09:10";
        const QString path = tmp.filePath(OtherScript + u" "_s + Emoji);
        QVERIFY(writeFile(path, exifwriter::withSegments(exifwriter::makeJpeg(64, 48), exifwriter::exifSegment(c.build()))));
        const QByteArray fspath = path.toUtf8();

        QString openError;
        const Kw_Exif::ExifData exif = Kw_Exif::process_path(fspath, u"UNDEF"_s, false, false, false, &openError);
        QVERIFY2(openError.isEmpty(), qPrintable(openError));
        QVERIFY(exif.jpegThumbnail.has_value());

        const ThumbnailResult t = JpegThumbToIcon(fspath);
        QVERIFY(t.thumbnail.has_value());
        QVERIFY(!t.dateText.isEmpty());
        QVERIFY(decodePicture(fspath, QSize(64, 64), {}).has_value());
    }

    void propertiesShowTheWidePath()
    {
        const QString path = tmp.filePath(Accented);
        QVERIFY(writeFile(path, "x"));
        const auto folder = std::make_shared<Directory>(nullptr, u"t"_s, tmp.path().toUtf8());
        const NodePtr file = childNamed(folder->children(false), Accented);
        QVERIFY(file);
        auto *dialog = new PropertiesDialog(*std::static_pointer_cast<Fs>(file));
        bool shown = false;
        for (const QLabel *l : dialog->findChildren<QLabel *>())
            shown = shown || l->text() == path;
        delete dialog;
        QVERIFY(shown);
    }

    void watcherSeesANewFile()
    {
        QTemporaryDir dir;
        std::unique_ptr<Notify> notify = Notify::create();
        std::atomic<int> calls{0};
        notify->setNotify(dir.path().toUtf8(), [&] { ++calls; });
        QTRY_VERIFY(notify->watching());
        QVERIFY(writeFile(dir.filePath(Emoji), "new"));
        QTRY_VERIFY_WITH_TIMEOUT(calls.load() > 0, 10000);
        notify->stop();
    }

    // "/bin/..." tools start from the Cygwin folder beside the program
    // (here cygwin/bin beside this test, in a folder of its own), stand-ins that copy and say what
    // they copied; names reach them and come back as they are.
    void cygwinToolsBesideTheProgram()
    {
        const QString tools = QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/cygwin"_s);
        if (!QFileInfo::exists(tools + u"/bin/cp.exe"_s))
            QSKIP("the stand-in tools were not built");
        QCOMPARE(cygwinRoot(), tools);

        QTemporaryDir from, to;
        QVERIFY(writeFile(from.filePath(Accented), "copied"));
        const QByteArray src = from.filePath(Accented).toUtf8();
        vfs_fs::Cmd cmd({{"/bin/cp", "-drx", "-n", "-t", to.path().toUtf8(), src}, from.path().toUtf8()});
        QVERIFY2(cmd.error.isNull(), qPrintable(cmd.error));
        QString output;
        for (QString line = cmd.readline(); !line.isEmpty(); line = cmd.readline())
            output += line;
        QCOMPARE(cmd.finish(), 0);
        QVERIFY2(output.contains(Accented), qPrintable(output));
        QFile copy(to.filePath(Accented));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("copied"));
    }

    // The shell's copy, run as the job runs it, reports how it ended.
    void shellCopyReportsItsResult()
    {
        QTemporaryDir from, to;
        QVERIFY(writeFile(from.filePath(Emoji), "shell"));
        const QString source = QDir::toNativeSeparators(from.filePath(Emoji));
        std::unique_ptr<Kw_Job::Cmd> ok = Kw_ShellCopy::executer({source}, QDir::toNativeSeparators(to.path()))({});
        QCOMPARE(ok->readline(), QString());
        QCOMPARE(ok->finish(), 0);
        QVERIFY(QFileInfo::exists(to.filePath(Emoji)));

        const QString missing = QDir::toNativeSeparators(from.filePath(u"no such file"_s));
        std::unique_ptr<Kw_Job::Cmd> bad = Kw_ShellCopy::executer({missing}, QDir::toNativeSeparators(to.path()))({});
        QVERIFY(!bad->readline().isEmpty());
        QCOMPARE(bad->finish(), 1);
    }
};

OW_APP_TEST_MAIN(TestPlatformWin)
#include "tst_platform_win.moc"
