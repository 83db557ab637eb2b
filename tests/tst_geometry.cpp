// The main window's stored geometry under a real X server with a window
// manager that frames windows: starting, closing and starting again leaves
// the window where it was, and a maximized window stays maximized with its
// normal geometry kept for un-maximizing. Needs Xvfb and openbox; without
// them the tests skip.
#include "app/Kw.h"
#include "app/Kw_Gui.h"
#include "app/Kw_Main.h"
#include "app/Kw_Ostrel.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QRect rectFromEnv(const char *name)
{
    const QList<QByteArray> v = qgetenv(name).split(' ');
    return v.size() == 4 ? QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt()) : QRect();
}

bool maximized(const QWidget *w)
{
    return w->windowState() & Qt::WindowMaximized;
}

void report(const char *what, const QWidget *w)
{
    const QRect g = w->geometry();
    const QRect f = w->frameGeometry();
    std::printf("%s %d %d %d %d frame %d %d maximized %d\n", what, g.x(), g.y(), g.width(), g.height(), f.x(), f.y(),
                maximized(w) ? 1 : 0);
    std::fflush(stdout);
}

// Child side: waits (bounded) until the window manager has framed the window
// and it has reached what the parent expects, reports, then ends the run the
// way a user does so that shutdown saves.
void childScript(const QByteArray &scenario)
{
    QWidget *mw = Kw::d->g.mw;
    const QRect expected = rectFromEnv("OW_GEOMETRY_EXPECT");
    const bool framed = QTest::qWaitFor([mw] { return mw->frameGeometry().top() < mw->geometry().top(); }, 10000);
    std::printf("framed %d\n", framed ? 1 : 0);
    if (scenario == "normal") {
        (void)QTest::qWaitFor([&] { return mw->geometry() == expected; }, 5000);
        report("start", mw);
    } else {
        (void)QTest::qWaitFor([&] { return maximized(mw) && mw->width() > expected.width(); }, 5000);
        report("start", mw);
        if (scenario == "unmaximize") {
            mw->showNormal();
            (void)QTest::qWaitFor([&] { return !maximized(mw) && mw->geometry() == expected; }, 5000);
            report("normal", mw);
        }
    }
    mw->close();
}

QStringList reportLine(const QString &out, const QString &what)
{
    for (const QString &line : out.split(u'\n'))
        if (line.startsWith(what + u' '))
            return line.split(u' ');
    return {};
}

QRect rectOf(const QStringList &line)
{
    return line.size() < 5 ? QRect() : QRect(line[1].toInt(), line[2].toInt(), line[3].toInt(), line[4].toInt());
}

} // namespace

class TestGeometry : public QObject
{
    Q_OBJECT

    QProcess xserver;
    QProcess wm;
    QString display;
    QString missing;

    QString confPath(const QTemporaryDir &home) const
    {
        return home.path() + u"/.config/Ostrel/Ostrel Wendrel.conf"_s;
    }

    void writeConf(const QTemporaryDir &home, QPoint pos, QSize size, int isMaximized)
    {
        QSettings s(confPath(home), QSettings::IniFormat);
        s.setValue(u"pos"_s, pos);
        s.setValue(u"size"_s, size);
        s.setValue(u"maximized"_s, isMaximized);
    }

    struct Stored
    {
        QPoint pos;
        QSize size;
        int maximized = -1;
    };

    Stored stored(const QTemporaryDir &home) const
    {
        QSettings s(confPath(home), QSettings::IniFormat);
        return {s.value(u"pos"_s).toPoint(), s.value(u"size"_s).toSize(), s.value(u"maximized"_s, -1).toInt()};
    }

    QString start(const QTemporaryDir &home, const QString &scenario, QRect expect)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, home.path());
        env.insert(u"XDG_CONFIG_HOME"_s, home.path() + u"/.config"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"DISPLAY"_s, display);
        env.insert(u"OW_GEOMETRY_CHILD"_s, scenario);
        env.insert(u"OW_GEOMETRY_EXPECT"_s, u"%1 %2 %3 %4"_s.arg(expect.x()).arg(expect.y()).arg(expect.width()).arg(
                                                expect.height()));
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {});
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return u"(timed out)"_s;
        }
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return u"(failed) "_s + out + QString::fromUtf8(p.readAllStandardError());
        return out;
    }

    bool startDisplay(const QString &xvfb, const QString &openbox, const QString &xprop, QString *why)
    {
        // The server picks a free display and tells its number.
        xserver.start(xvfb, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x1024x24"_s, u"-nolisten"_s,
                             u"tcp"_s});
        if (!xserver.waitForStarted() || !QTest::qWaitFor([this] { return xserver.canReadLine(); }, 20000)) {
            *why = u"Xvfb did not start: "_s + QString::fromLocal8Bit(xserver.readAllStandardError());
            return false;
        }
        display = u":"_s + QString::fromLatin1(xserver.readLine()).trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, display);
        wm.setProcessEnvironment(env);
        wm.setProcessChannelMode(QProcess::MergedChannels);
        wm.start(openbox, {u"--sm-disable"_s});
        if (!wm.waitForStarted()) {
            *why = u"openbox did not start"_s;
            return false;
        }
        // The window manager is up once it announces itself on the root.
        const bool up = QTest::qWaitFor(
            [&] {
                if (wm.state() == QProcess::NotRunning)
                    return true;
                QProcess probe;
                probe.setProcessEnvironment(env);
                probe.start(xprop, {u"-root"_s, u"_NET_SUPPORTING_WM_CHECK"_s});
                probe.waitForFinished(5000);
                return probe.readAllStandardOutput().contains("window id");
            },
            // A loaded machine (a parallel test run beside builds) can take
            // long to start it.
            60000);
        if (!up || wm.state() == QProcess::NotRunning) {
            *why = u"openbox did not start on "_s + display + u": "_s + QString::fromLocal8Bit(wm.readAll());
            return false;
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
        const QString openbox = QStandardPaths::findExecutable(u"openbox"_s);
        const QString xprop = QStandardPaths::findExecutable(u"xprop"_s);
        if (xvfb.isEmpty() || openbox.isEmpty() || xprop.isEmpty()) {
            missing = u"Xvfb, openbox and xprop are needed (Debian: xvfb openbox x11-utils)"_s;
            return;
        }
        // A display that will not come up on a busy machine is tried again
        // on a fresh server; if it never does, the tests report themselves
        // skipped with the reason rather than failing on the machine.
        QString why;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (startDisplay(xvfb, openbox, xprop, &why))
                return;
            cleanupTestCase();
        }
        missing = u"no window manager could be started here: "_s + why;
    }

    void cleanupTestCase()
    {
        for (QProcess *p : {&wm, &xserver}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished();
            }
        }
    }

    // Start, close, start again: neither the stored position nor the
    // window moves, though the window manager adds a title bar.
    void positionStaysAcrossStarts()
    {
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(u".config/Ostrel"_s));
        const QRect expected(200, 150, 900, 600);
        writeConf(home, expected.topLeft(), expected.size(), 0);
        for (int run = 0; run < 3; ++run) {
            const QString out = start(home, u"normal"_s, expected);
            QVERIFY2(out.contains(u"framed 1"_s), qPrintable(out));
            QCOMPARE(rectOf(reportLine(out, u"start"_s)), expected);
            const Stored s = stored(home);
            QCOMPARE(s.pos, expected.topLeft());
            QCOMPARE(s.size, expected.size());
            QCOMPARE(s.maximized, 0);
        }
    }

    // A stored maximized window opens maximized, the next save keeps that,
    // and un-maximizing goes back to the stored position and size.
    void maximizedStaysWithItsNormalGeometry()
    {
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(u".config/Ostrel"_s));
        const QRect normal(200, 150, 900, 600);
        writeConf(home, normal.topLeft(), normal.size(), 1);

        QString out = start(home, u"maximized"_s, normal);
        QStringList line = reportLine(out, u"start"_s);
        QVERIFY2(line.size() == 10 && line[9] == u"1"_s, qPrintable(out));
        Stored s = stored(home);
        QCOMPARE(s.maximized, 1);
        QCOMPARE(s.pos, normal.topLeft());
        QCOMPARE(s.size, normal.size());

        out = start(home, u"unmaximize"_s, normal);
        QVERIFY2(reportLine(out, u"start"_s).value(9) == u"1"_s, qPrintable(out));
        QCOMPARE(rectOf(reportLine(out, u"normal"_s)), normal);
        s = stored(home);
        QCOMPARE(s.maximized, 0);
        QCOMPARE(s.pos, normal.topLeft());
        QCOMPARE(s.size, normal.size());
    }
};

int main(int argc, char **argv)
{
    const QByteArray scenario = qgetenv("OW_GEOMETRY_CHILD");
    if (!scenario.isEmpty()) {
        Kw_Main::setBeforeEventLoopHook([scenario] { QTimer::singleShot(0, qApp, [scenario] { childScript(scenario); }); });
        return Kw_Main::main(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestGeometry tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_geometry.moc"
