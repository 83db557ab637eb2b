// The quick viewer: what the first bytes of a file say about it, pages that
// cover a file exactly without splitting a character, and the window opened
// from a panel's View button on real files: text, binary, pictures, a FIFO,
// a 2 GiB sparse file and a file on a mount that stops answering, none of
// which may hold the window up.
#include "panel/Kw_ListView.h"
#include "testutil/panelops.h"
#include "testutil/stallfs.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "panel/Kw_Panel.h"
#include "panel/Kw_Viewer.h"
#include "vfs/vfs_asyncJobs.h"

#include <QImage>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace panelops;
using Kw_Viewer::Encoding;
using Kw_Viewer::Mode;
using Kw_Viewer::Viewer;
using Kw_Viewer::Where;

Q_DECLARE_METATYPE(Kw_Viewer::Encoding)

namespace {

Viewer *viewer()
{
    return Viewer::instance();
}

// Shows the folder of `name` in the left panel, selects it and presses View.
bool viewThroughPanel(const TestDir &dir, const QByteArray &name)
{
    return showFolder(lp(), dir.path()) && selectNames(lp(), {name}) && clickAction(u"View"_s);
}

QByteArray encode(const QString &text, Encoding e)
{
    switch (e) {
    case Encoding::Utf8: return QStringEncoder(QStringConverter::Utf8)(text);
    case Encoding::Utf16LE: return QStringEncoder(QStringConverter::Utf16LE)(text);
    case Encoding::Utf16BE: return QStringEncoder(QStringConverter::Utf16BE)(text);
    case Encoding::Latin1: return QStringEncoder(QStringConverter::Latin1)(text);
    }
    return {};
}

} // namespace

class TestViewer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void sniffing_data();
    void sniffing();
    void pagesCoverTheFile_data();
    void pagesCoverTheFile();
    void hexDumpLines();
    void textFileFromTheButton();
    void binaryFileAsHex();
    void pictureAsInThePreview();
    void fifoIsRefusedAtOnce();
    void sparseFileOfTwoGiBOpensAtOnce();
    void stalledFileNeverHoldsTheWindow();
    void openedAndClosedByKeys_data();
    void openedAndClosedByKeys();
};

void TestViewer::cleanup()
{
    viewer()->close();
}

void TestViewer::sniffing_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<int>("bom");

    QTest::newRow("ascii") << QByteArray("plain text\nline two\n") << false << Encoding::Utf8 << 0;
    QTest::newRow("empty") << QByteArray() << false << Encoding::Utf8 << 0;
    QTest::newRow("utf8") << u"Grüße, 日本\n"_s.toUtf8() << false << Encoding::Utf8 << 0;
    // The sample may end inside a character.
    QTest::newRow("utf8-cut") << u"abc日"_s.toUtf8().chopped(1) << false << Encoding::Utf8 << 0;
    QTest::newRow("utf8-bom") << QByteArray("\xEF\xBB\xBFhi") << false << Encoding::Utf8 << 3;
    QTest::newRow("utf16le-bom") << QByteArray("\xFF\xFEh\0i\0", 6) << false << Encoding::Utf16LE << 2;
    QTest::newRow("utf16be-bom") << QByteArray("\xFE\xFF\0h\0i", 6) << false << Encoding::Utf16BE << 2;
    QTest::newRow("utf16le-no-bom") << encode(u"hello world\n"_s, Encoding::Utf16LE) << false << Encoding::Utf16LE
                                    << 0;
    QTest::newRow("utf16be-no-bom") << encode(u"hello world\n"_s, Encoding::Utf16BE) << false << Encoding::Utf16BE
                                    << 0;
    QTest::newRow("latin1") << QByteArray("caf\xE9 cr\xE8me\n") << false << Encoding::Latin1 << 0;
    QTest::newRow("ansi-colours") << QByteArray("\x1B[31mred\x1B[0m\n") << false << Encoding::Utf8 << 0;
    QTest::newRow("nul-bytes") << QByteArray("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0", 16) << true << Encoding::Utf8
                               << 0;
    QTest::newRow("controls") << QByteArray("\x01\x02\x03\x04text\x05\x06") << true << Encoding::Utf8 << 0;
}

void TestViewer::sniffing()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, binary);
    QFETCH(Encoding, encoding);
    QFETCH(int, bom);
    const Kw_Viewer::Sniffed s = Kw_Viewer::sniff(head);
    QCOMPARE(s.binary, binary);
    if (!binary) {
        QCOMPARE(s.encoding, encoding);
        QCOMPARE(s.bomSize, bom);
    }
}

void TestViewer::pagesCoverTheFile_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Encoding>("encoding");

    QString lines;
    for (int i = 0; i < 30000; ++i)
        lines += u"line %1 with ä and 日本語 and 😀\n"_s.arg(i);
    // One line far longer than a page: pages must cut between characters.
    QString oneLine;
    for (int i = 0; i < 120000; ++i)
        oneLine += u"日😀x"_s;
    QString latin;
    for (int i = 0; i < 100000; ++i)
        latin += u"caf\u00e9 %1\n"_s.arg(i);

    QTest::newRow("utf8-lines") << lines << Encoding::Utf8;
    QTest::newRow("utf8-one-line") << oneLine << Encoding::Utf8;
    QTest::newRow("utf16le-lines") << lines << Encoding::Utf16LE;
    QTest::newRow("utf16be-one-line") << oneLine << Encoding::Utf16BE;
    QTest::newRow("latin1-lines") << latin << Encoding::Latin1;
}

// Paging forward from the first page and backward from the last gives the
// whole text, each page starting where the one before ended.
void TestViewer::pagesCoverTheFile()
{
    QFETCH(QString, text);
    QFETCH(Encoding, encoding);
    TestDir dir;
    const QByteArray bytes = encode(text, encoding);
    QVERIFY(bytes.size() > 3 * Kw_Viewer::textPageBytes);
    QVERIFY(dir.createFile("f", bytes));
    QString error;
    const auto src = Kw_Viewer::Source::open(dir.path("f"), &error);
    QVERIFY2(src, qPrintable(error));

    QString forward;
    Kw_Viewer::Page page = Kw_Viewer::readPage(*src, Mode::Text, encoding, Where::First, 0, 0);
    int pages = 1;
    forward += page.text;
    while (page.end < page.fileSize) {
        const Kw_Viewer::Page next = Kw_Viewer::readPage(*src, Mode::Text, encoding, Where::Next, page.start, page.end);
        QCOMPARE(next.start, page.end);
        QVERIFY(next.end > next.start);
        QVERIFY(next.end - next.start <= Kw_Viewer::textPageBytes);
        page = next;
        forward += page.text;
        ++pages;
    }
    QVERIFY(pages > 3);
    QCOMPARE(forward, text);

    QString backward;
    page = Kw_Viewer::readPage(*src, Mode::Text, encoding, Where::Last, 0, 0);
    QCOMPARE(page.end, qint64(bytes.size()));
    backward = page.text;
    while (page.start > 0) {
        const Kw_Viewer::Page before
            = Kw_Viewer::readPage(*src, Mode::Text, encoding, Where::Previous, page.start, page.end);
        QCOMPARE(before.end, page.start);
        QVERIFY(before.start < before.end);
        page = before;
        backward.prepend(page.text);
    }
    QCOMPARE(backward, text);
}

void TestViewer::hexDumpLines()
{
    const QString dump = Kw_Viewer::hexDump(QByteArray("0123456789abcdef\x00\xFFz", 19), 0x10);
    QCOMPARE(dump.split(u'\n'),
             (QStringList{u"00000010  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  0123456789abcdef"_s,
                          u"00000020  00 ff 7a                                          ..z"_s}));
}

void TestViewer::textFileFromTheButton()
{
    TestDir dir;
    QVERIFY(dir.createFile("notes.txt", QByteArray("\xFF\xFE") + encode(u"Grüße\r\nzweite Zeile\n"_s, Encoding::Utf16LE)));
    QVERIFY(dir.createFile("other.txt", "x"));
    QVERIFY(showFolder(lp(), dir.path()));
    QVERIFY(selectNames(lp(), {"notes.txt", "other.txt"}));
    QSignalSpy shown(viewer(), &Viewer::shown);
    QVERIFY(clickAction(u"View"_s));
    QVERIFY(viewer()->isVisible());
    QVERIFY(shown.wait());
    QCOMPARE(viewer()->mode(), Mode::Text);
    QCOMPARE(viewer()->encoding(), Encoding::Utf16LE);
    QCOMPARE(viewer()->text(), u"Grüße\nzweite Zeile\n"_s);
    QVERIFY(viewer()->windowTitle().contains(u"notes.txt"_s));
    // Viewing is no operation on the selection: it stays.
    QCOMPARE(selectedCount(lp()), 2);

    // The same page in another encoding, and in hex.
    viewer()->setEncoding(Encoding::Latin1);
    QVERIFY(shown.wait());
    QVERIFY(viewer()->text().startsWith(u"\u00ff\u00feG\u2400r"_s));
    viewer()->setMode(Mode::Hex);
    QVERIFY(shown.wait());
    QVERIFY(viewer()->text().startsWith(u"00000000  ff fe 47 00"_s));

    // Escape closes the window.
    QTest::keyClick(viewer()->findChild<QPlainTextEdit *>(), Qt::Key_Escape);
    QVERIFY(!viewer()->isVisible());
    QVERIFY(!viewer()->node());
}

void TestViewer::binaryFileAsHex()
{
    TestDir dir;
    QByteArray bytes;
    for (int i = 0; i < 3 * Kw_Viewer::hexPageBytes + 5; ++i)
        bytes += char(i * 7);
    QVERIFY(dir.createFile("data.bin", bytes));
    QSignalSpy shown(viewer(), &Viewer::shown);
    QVERIFY(viewThroughPanel(dir, "data.bin"));
    QVERIFY(shown.wait());
    QCOMPARE(viewer()->mode(), Mode::Hex);
    QCOMPARE(viewer()->page().start, 0);
    QCOMPARE(viewer()->page().end, Kw_Viewer::hexPageBytes);
    QCOMPARE(viewer()->text().count(u'\n') + 1, Kw_Viewer::hexPageBytes / Kw_Viewer::hexBytesPerLine);

    // The last page ends with the file's last line, whole lines before it.
    viewer()->showPage(Where::Last);
    QVERIFY(shown.wait());
    QCOMPARE(viewer()->page().end, qint64(bytes.size()));
    QCOMPARE(viewer()->page().start % Kw_Viewer::hexBytesPerLine, 0);
    const QString last = viewer()->text().section(u'\n', -1);
    QVERIFY2(last.startsWith(u"00030000  "_s + QString::fromLatin1(bytes.right(5).toHex(' '))), qPrintable(last));
    viewer()->showPage(Where::Previous);
    QVERIFY(shown.wait());
    QCOMPARE(viewer()->page().end - viewer()->page().start, Kw_Viewer::hexPageBytes);
}

void TestViewer::pictureAsInThePreview()
{
    TestDir dir;
    QImage image(400, 100, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(QString::fromUtf8(dir.path("wide.png")), "PNG"));
    QSignalSpy shown(viewer(), &Viewer::shown);
    QVERIFY(viewThroughPanel(dir, "wide.png"));
    QVERIFY(shown.wait());
    QVERIFY(viewer()->showsPicture());
    QCOMPARE(viewer()->pictureSize(), QSize(400, 100));
    QVERIFY(viewer()->caption().contains(u"400"_s));
    // The bytes behind the picture can be looked at too.
    viewer()->setMode(Mode::Hex);
    QVERIFY(shown.wait());
    QVERIFY(viewer()->text().startsWith(u"00000000  89 50 4e 47"_s));
}

// A FIFO is never opened for reading: shown at once as refused, whether
// the panel lists it as one or reaches it through a link.
void TestViewer::fifoIsRefusedAtOnce()
{
    TestDir dir;
    QVERIFY(dir.createFifo("pipe"));
    QVERIFY(dir.createSymlink(dir.path("pipe"), "link-to-pipe"));
    QVERIFY(viewThroughPanel(dir, "pipe"));
    QVERIFY(viewer()->isVisible());
    QVERIFY(!viewer()->loading());
    QVERIFY(viewer()->message().contains(u"not a regular file"_s));

    QSignalSpy shown(viewer(), &Viewer::shown);
    QVERIFY(selectNames(lp(), {"link-to-pipe"}) && clickAction(u"View"_s));
    QVERIFY(shown.wait());
    QVERIFY(viewer()->message().contains(u"not a regular file"_s));
    QCOMPARE(viewer()->text(), QString());
}

// Only a page is read, at the start and at the end of the file.
void TestViewer::sparseFileOfTwoGiBOpensAtOnce()
{
    TestDir dir;
    QVERIFY(dir.createFile("big.img"));
    const qint64 size = qint64(2) << 30;
    const int fd = ::open(dir.path("big.img").constData(), O_WRONLY);
    QVERIFY(fd >= 0);
    QCOMPARE(::ftruncate(fd, off_t(size)), 0);
    QCOMPARE(::pwrite(fd, "the end\n", 8, off_t(size - 8)), ssize_t(8));
    ::close(fd);

    QSignalSpy shown(viewer(), &Viewer::shown);
    QVERIFY(viewThroughPanel(dir, "big.img"));
    QVERIFY(viewer()->loading());
    QVERIFY(shown.wait());
    QCOMPARE(viewer()->mode(), Mode::Hex);
    QCOMPARE(viewer()->page().fileSize, size);
    QCOMPARE(viewer()->page().end, Kw_Viewer::hexPageBytes);
    viewer()->setMode(Mode::Text);
    QVERIFY(shown.wait());
    QVERIFY(viewer()->page().end - viewer()->page().start <= Kw_Viewer::textPageBytes);
    viewer()->showPage(Where::Last);
    QVERIFY(shown.wait());
    QCOMPARE(viewer()->page().end, size);
    QVERIFY(viewer()->text().endsWith(u"the end\n"_s));
}

// The window opens and answers while the file's mount does not; closing it
// drops the late answer.
void TestViewer::stalledFileNeverHoldsTheWindow()
{
    StallFs fs;
    QVERIFY(fs.source().createFile("slow.txt", "finally\n"));
    if (const QString why = fs.mount(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QVERIFY(showFolder(lp(), fs.path()));
    fs.hold("slow.txt");
    QVERIFY(selectNames(lp(), {"slow.txt"}) && clickAction(u"View"_s));
    QVERIFY(viewer()->isVisible());
    QVERIFY(viewer()->loading());
    QTRY_VERIFY(fs.held("getattr", "slow.txt") || fs.held("open", "slow.txt"));
    // The event loop goes on meanwhile.
    bool ticked = false;
    QTimer::singleShot(10, viewer(), [&] { ticked = true; });
    QTRY_VERIFY(ticked);
    QVERIFY(viewer()->loading());
    viewer()->close();
    QVERIFY(!viewer()->isVisible());

    QSignalSpy shown(viewer(), &Viewer::shown);
    fs.releaseAll();
    // A file viewed next is shown, the stalled one's answer is not.
    TestDir dir;
    QVERIFY(dir.createFile("quick.txt", "quick\n"));
    QVERIFY(viewThroughPanel(dir, "quick.txt"));
    QVERIFY(shown.wait());
    QCOMPARE(viewer()->text(), u"quick\n"_s);
    QTRY_COMPARE(vfs_asyncJobs::JobManager::running(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(viewer()->text(), u"quick\n"_s);
    QCOMPARE(shown.count(), 1);
}

void TestViewer::openedAndClosedByKeys_data()
{
    QTest::addColumn<int>("closeKey");
    QTest::newRow("F3") << int(Qt::Key_F3);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

// F3 on the current row of a list views it, F3 or Escape closes the viewer.
void TestViewer::openedAndClosedByKeys()
{
    QFETCH(int, closeKey);
    TestDir dir;
    QVERIFY(dir.createFile("a.txt", "alpha\n"));
    QVERIFY(showFolder(lp(), dir.path()));
    QVERIFY(giveKeyboard(lp()));
    QVERIFY(setCurrentRow(lp(), "a.txt"));
    QSignalSpy shown(viewer(), &Viewer::shown);
    QTest::keyClick(lp()->view(), Qt::Key_F3);
    QVERIFY(viewer()->isVisible());
    QVERIFY(shown.wait());
    QCOMPARE(viewer()->text(), u"alpha\n"_s);
    QTest::keyClick(viewer()->findChild<QPlainTextEdit *>(), Qt::Key(closeKey));
    QVERIFY(!viewer()->isVisible());
}

OW_APP_TEST_MAIN(TestViewer)
#include "tst_viewer.moc"
