// The properties window on systems without a shell property sheet.
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "jobs/Kw_Properties.h"
#include "vfs/vfs_fs.h"

#include <QLabel>

using namespace Qt::StringLiterals;

namespace {

// The folder gets no parent node. It receives its path twice, decoded for the name and as raw
// bytes, so a name that is not valid text still leads to the real folder.
std::shared_ptr<Directory> folderNode(const QByteArray &path)
{
    return std::make_shared<Directory>(nullptr, QFile::decodeName(path), path);
}

QStringList texts(QWidget *w)
{
    QStringList out;
    for (QLabel *l : w->findChildren<QLabel *>())
        out << l->text();
    return out;
}

} // namespace

class TestProperties : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void countsWithoutFollowingLinks()
    {
        TestDir dir;
        QVERIFY(dir.createDir("a") && dir.createDir("a/b"));
        QVERIFY(dir.createFile("a/one", QByteArray(100, 'x')));
        QVERIFY(dir.createFile("a/b/two", QByteArray(50, 'y')));
        QVERIFY(dir.createFile("three\xff", QByteArray(7, 'z')));
        // A link to a big folder counts as one small entry, not its target.
        QVERIFY(dir.createSymlink("/usr", "usr-link"));
        std::atomic<bool> stop{false};
        // The files are 100 + 50 + 7 = 157 bytes, and the link adds the 4 bytes of its target text
        // "/usr", giving 161. The link counts as the fourth file; a and a/b are the two folders,
        // so the starting folder itself is left out.
        const FolderTotals t = countFolder(dir.path(), stop);
        QCOMPARE(t.folders, 2);
        QCOMPARE(t.files, 4);
        QCOMPARE(t.bytes, qint64(157 + QByteArray("/usr").size()));
        QCOMPARE(t.unreadable, 0);

        // With the flag set before the call, the count has to give up before its first entry, so
        // both totals stay zero.
        stop = true;
        const FolderTotals none = countFolder(dir.path(), stop);
        QCOMPARE(none.files + none.folders, 0);
    }

    void folderWindowCountsInTheBackground()
    {
        TestDir dir;
        QVERIFY(dir.createDir("sub"));
        QVERIFY(dir.createFile("sub/f", QByteArray(2048, 'x')));
        auto node = folderNode(dir.path());
        PropertiesDialog *dlg = showProperties(*node);
        QVERIFY(dlg->isVisible());
        QVERIFY(dlg->contentsLabel());
        // The label holds its final text only once the count has ended, so this wait must come
        // before the comparison.
        QTRY_VERIFY(!dlg->counting());
        // 2048 / 1024 gives the 2.00 kB; the one folder is sub, not the folder the window was
        // opened for.
        QCOMPARE(dlg->contentsLabel()->text(), u"2.00 kB (2048 bytes) in 1 file and 1 folder"_s);
        const QStringList shown = texts(dlg);
        QVERIFY(shown.contains(QFile::decodeName(dir.path())));
        QVERIFY(shown.contains(u"folder"_s));
        QVERIFY(shown.contains(u"rwx --- --- (0700)"_s));
        dlg->close();
    }

    void closingStopsTheCount()
    {
        // Closing at once must neither crash nor touch the deleted window.
        auto node = folderNode("/usr");
        PropertiesDialog *dlg = showProperties(*node);
        // The guard turns null when the dialog is deleted, so the wait below sees the deletion
        // itself and not merely the hiding. The events processed after it give late notices from
        // the count a chance to arrive.
        QPointer<PropertiesDialog> guard(dlg);
        dlg->close();
        QTRY_VERIFY(!guard);
        QCoreApplication::processEvents();
    }

    void fileWindow()
    {
        TestDir dir;
        QVERIFY(dir.createFile("-name with\nnewline", QByteArray(10, 'x')));
        auto parent = folderNode(dir.path());
        NodePtr file = parent->childByName(QFile::decodeName("-name with\nnewline"));
        QVERIFY(file);
        PropertiesDialog *dlg = showProperties(static_cast<Fs &>(*file));
        // Only a folder has contents to count; for a file the label does not exist and the size is
        // shown directly.
        QVERIFY(!dlg->contentsLabel());
        QVERIFY(texts(dlg).contains(u"10 B (10 bytes)"_s));
        dlg->close();
    }
};

OW_APP_TEST_MAIN(TestProperties)
#include "tst_properties.moc"
