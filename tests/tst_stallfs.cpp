// The stalling test file system itself: what other tests rely on when they
// use it to stand for a mount that stops answering.

#include "testutil/stallfs.h"

#include <QtTest>

#include <atomic>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>

class TestStallFs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void servesTheSourceAndHoldsOnlyTheNamedPath();
    void endsWithTheMountGone();
};

void TestStallFs::servesTheSourceAndHoldsOnlyTheNamedPath()
{
    StallFs fs;
    QVERIFY(fs.source().createDir("slow"));
    QVERIFY(fs.source().createFile("slow/inside", "x"));
    QVERIFY(fs.source().createFile("quick", "abc"));
    if (const QString why = fs.mount(); !why.isEmpty())
        QSKIP(qPrintable(why));

    fs.hold("slow", "opendir");
    std::atomic<int> entries{-1};
    std::thread lister([&] {
        int n = 0;
        if (DIR *d = ::opendir(fs.path("slow").constData())) {
            while (const dirent *e = ::readdir(d))
                n += e->d_name[0] != '.';
            ::closedir(d);
        }
        entries = n;
    });
    QTRY_VERIFY(fs.held("opendir", "slow"));
    // Everything else still answers while that folder is held.
    struct stat st {};
    QCOMPARE(::stat(fs.path("quick").constData(), &st), 0);
    QCOMPARE(qint64(st.st_size), qint64(3));
    QCOMPARE(entries.load(), -1);

    fs.release("slow");
    QTRY_COMPARE(entries.load(), 1);
    lister.join();
}

void TestStallFs::endsWithTheMountGone()
{
    struct stat mounted {}, after {};
    QByteArray mnt;
    std::thread lister;
    {
        StallFs fs;
        QVERIFY(fs.source().createDir("slow"));
        if (const QString why = fs.mount(); !why.isEmpty())
            QSKIP(qPrintable(why));
        mnt = fs.path();
        QCOMPARE(::stat(mnt.constData(), &mounted), 0);
        // A request still held when the fixture goes does not keep it.
        fs.hold("slow");
        lister = std::thread([p = fs.path("slow")] {
            struct stat st {};
            ::stat(p.constData(), &st);
        });
        QTRY_VERIFY(fs.held("getattr", "slow"));
    }
    lister.join();
    QVERIFY(::stat(mnt.constData(), &after) != 0 || after.st_dev != mounted.st_dev);
}

QTEST_GUILESS_MAIN(TestStallFs)
#include "tst_stallfs.moc"
