// The program's threads: work behind the window runs at a lower processor
// priority than the GUI thread, the job worker and the threads that start
// or wait for the user's programs at the same.

#include "util/threads.h"

#include <QTest>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

class TestThreads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void priorityBelowTheGuiThread_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("lower");
        QTest::newRow("task worker") << int(threads::Kind::TaskWorker) << true;
        QTest::newRow("find worker") << int(threads::Kind::FindWorker) << true;
        QTest::newRow("find lookahead") << int(threads::Kind::FindLookahead) << true;
        QTest::newRow("change watcher") << int(threads::Kind::ChangeWatcher) << true;
        QTest::newRow("preview decoder") << int(threads::Kind::PreviewDecoder) << true;
        QTest::newRow("job worker") << int(threads::Kind::JobWorker) << false;
        QTest::newRow("program reaper") << int(threads::Kind::ProgramReaper) << false;
    }
    void priorityBelowTheGuiThread()
    {
#ifndef Q_OS_LINUX
        QSKIP("thread priorities are looked at on Linux");
#else
        QFETCH(int, kind);
        QFETCH(bool, lower);
        const auto niceness = [] { return ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid))); };
        const int gui = niceness();
        if (gui >= 19)
            QSKIP("the test runs at the lowest priority already");
        int seen = -100;
        int nested = -100;
        std::thread t = threads::start(threads::Kind(kind), [&] {
            seen = niceness();
            // A thread started from a lowered one is not lowered twice.
            std::thread inner = threads::start(threads::Kind(kind), [&] { nested = niceness(); });
            inner.join();
        });
        t.join();
        QCOMPARE(seen > gui, lower);
        QCOMPARE(nested, seen);
        QCOMPARE(niceness(), gui);
#endif
    }
};

QTEST_GUILESS_MAIN(TestThreads)
#include "tst_threads.moc"
