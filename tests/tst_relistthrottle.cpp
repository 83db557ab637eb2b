// The pacing of automatic re-listings, on a clock the test sets: when a
// re-listing may start, when the panel is called back, and how the changes
// of a storm merge into one call back.

#include "panel/Kw_RelistThrottle.h"

#include <QTest>

class TestRelistThrottle : public QObject
{
    Q_OBJECT

    struct Rig
    {
        qint64 now = 10000;
        QList<qint64> scheduled;
        RelistThrottle t{[this](qint64 ms) { scheduled.append(ms); }, [this] { return now; }};
    };

    int folderA = 0;
    int folderB = 0;

private Q_SLOTS:
    // A listing of `took` ms that started automatically, shown; then a
    // change `after` ms later: may it start at once, and if not, when is
    // the panel called back?
    void pacesByTheLastListing_data()
    {
        QTest::addColumn<qint64>("took");
        QTest::addColumn<qint64>("after");
        QTest::addColumn<bool>("startsAtOnce");
        QTest::addColumn<qint64>("callBackIn");
        QTest::newRow("small folder, change right after") << qint64(2) << qint64(0) << false << qint64(2);
        QTest::newRow("small folder, change later") << qint64(2) << qint64(5) << true << qint64(-1);
        QTest::newRow("large folder, change right after") << qint64(800) << qint64(0) << false << qint64(800);
        QTest::newRow("large folder, change halfway") << qint64(800) << qint64(500) << false << qint64(300);
        QTest::newRow("large folder, change once paced") << qint64(800) << qint64(800) << true << qint64(-1);
    }
    void pacesByTheLastListing()
    {
        QFETCH(qint64, took);
        QFETCH(qint64, after);
        QFETCH(bool, startsAtOnce);
        QFETCH(qint64, callBackIn);
        Rig r;
        QVERIFY(r.t.mayStart(&folderA));
        r.now += took;
        // Showing the rows took a tenth; the rest was reading the folder.
        r.t.shown(&folderA, took / 10);
        QCOMPARE(r.t.lastDurationMs(), took);
        r.now += after;
        QCOMPARE(r.t.mayStart(&folderA), startsAtOnce);
        if (startsAtOnce)
            QVERIFY(r.scheduled.isEmpty());
        else
            QCOMPARE(r.scheduled, QList<qint64>{callBackIn});
    }

    // A storm: every report while held back merges into the one call back;
    // once it came, the re-listing may start, and the next hold-back
    // schedules again.
    void stormMergesIntoOneRelisting()
    {
        Rig r;
        QVERIFY(r.t.mayStart(&folderA));
        r.now += 400;
        r.t.shown(&folderA, 150);
        for (int i = 0; i < 1000; ++i) {
            QVERIFY(!r.t.mayStart(&folderA));
            if (i % 10 == 0)
                r.now += 1;
        }
        QCOMPARE(r.scheduled.size(), 1);
        r.now += 400;
        r.t.retryDue();
        QVERIFY(r.t.mayStart(&folderA));
        r.now += 400;
        r.t.shown(&folderA, 150);
        QVERIFY(!r.t.mayStart(&folderA));
        QCOMPARE(r.scheduled.size(), 2);
    }

    // A listing the user asked for counts only the time its rows took:
    // after entering a large folder the first change is not held back by
    // the time the folder took to read, and a listing of another folder
    // does not inherit the start of an automatic one.
    void listingsNotStartedHereCountTheirRowsOnly()
    {
        Rig r;
        r.now += 5000;
        r.t.shown(&folderA, 30);
        QCOMPARE(r.t.lastDurationMs(), qint64(30));
        r.now += 30;
        QVERIFY(r.t.mayStart(&folderA));
        r.now += 900; // the user went to B meanwhile
        r.t.shown(&folderB, 40);
        QCOMPARE(r.t.lastDurationMs(), qint64(40));
        r.now += 40;
        QVERIFY(r.t.mayStart(&folderB));
    }

    // A change that came while the listing ran has no report left to bring
    // it back: retryLater calls back once the pacing allows, and only once.
    void retryLaterCallsBackOnce()
    {
        Rig r;
        QVERIFY(r.t.mayStart(&folderA));
        r.now += 600;
        r.t.shown(&folderA, 100);
        r.t.retryLater();
        r.t.retryLater();
        QVERIFY(!r.t.mayStart(&folderA));
        QCOMPARE(r.scheduled, QList<qint64>{600});
        r.now += 600;
        r.t.retryDue();
        QVERIFY(r.t.mayStart(&folderA));
    }
};

QTEST_GUILESS_MAIN(TestRelistThrottle)
#include "tst_relistthrottle.moc"
