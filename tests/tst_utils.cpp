// Display forms of sizes, flags, times and extensions, and the path forms.
#include "util/utils.h"

#include "testutil/fakeplatform.h"

#include <QTest>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Qt::StringLiterals;

class TestUtils : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void countOf_data()
    {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << u"0 files"_s;
        QTest::newRow("one") << qint64(1) << u"1 file"_s;
        QTest::newRow("two") << qint64(2) << u"2 files"_s;
    }
    void countOf()
    {
        QFETCH(qint64, n);
        QFETCH(QString, text);
        QCOMPARE(::countOf(n, u"file"_s, u"files"_s), text);
    }

    // Units step at powers of 1024, and the unit is chosen from the byte count before rounding. So
    // 1048575 stays in kB although 1048575 / 1024 = 1023.999 prints as 1024.00. GB is the last
    // unit, so 5 * 1024^4 bytes read 5120.00 GB.
    void size2str_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << u"0 B"_s;
        QTest::newRow("below-kB") << qint64(1023) << u"1023 B"_s;
        QTest::newRow("kB") << qint64(1024) << u"1.00 kB"_s;
        QTest::newRow("kB-half") << qint64(1536) << u"1.50 kB"_s;
        QTest::newRow("just-below-MB-rounds-up") << qint64(1048575) << u"1024.00 kB"_s;
        QTest::newRow("MB") << qint64(1048576) << u"1.00 MB"_s;
        QTest::newRow("thousand-million") << qint64(1000000000) << u"953.67 MB"_s;
        QTest::newRow("just-below-GB") << qint64(1073741823) << u"1024.00 MB"_s;
        QTest::newRow("GB") << qint64(1073741824) << u"1.00 GB"_s;
        QTest::newRow("no-unit-above-GB") << qint64(5) * 1024 * 1024 * 1024 * 1024 << u"5120.00 GB"_s;
        // Exact halves of a hundredth go to the even one.
        QTest::newRow("half-to-even-down") << qint64(1152) << u"1.12 kB"_s;
        // 1408 / 1024 is exactly 1.375, a tie between 1.37 and 1.38, and the even last digit 8
        // wins. In the row before, 1152 / 1024 = 1.125 goes down to 1.12 by the same rule.
        QTest::newRow("half-to-even-up") << qint64(1408) << u"1.38 kB"_s;
        // 2^53 - 1 is the last value before a double starts to skip whole numbers. Divided by 2^30
        // it lies just under 8388608 and rounds up to it.
        QTest::newRow("largest-exact") << (qint64(1) << 53) - 1 << u"8388608.00 GB"_s;
        QTest::newRow("beyond-exact") << (qint64(1) << 62) << u"4294967296.00 GB"_s;
    }
    void size2str()
    {
        QFETCH(qint64, size);
        QFETCH(QString, text);
        QCOMPARE(::size2str(size), text);
    }

    // The text is made without printf; it must be printf's "%.2f" all the
    // same, around every unit's edges and across the range.
    void size2strIsPrintfs()
    {
        std::vector<qint64> sizes;
        // Takes 601 sizes around each edge, so both sides of each unit change are covered. Around
        // 2^53 the conversion to double starts to round, and the text must follow that too.
        for (const qint64 edge : {qint64(1024), qint64(1) << 20, qint64(1) << 30, qint64(1) << 40, qint64(1) << 53})
            for (qint64 d = -300; d <= 300; ++d)
                sizes.push_back(edge + d);
        // A xorshift generator with a fixed start value gives the same sizes on each run, so a
        // failure can be repeated.
        quint64 x = 88172645463325252ULL;
        for (int i = 0; i < 200000; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // The shift runs from 11 to 60, leaving between 53 and 4 significant bits. That
            // spreads the sizes over all units instead of crowding them at the top, and keeps them
            // below 2^53, where a double is exact.
            sizes.push_back(qint64(x >> (11 + i % 50)));
        }
        for (const qint64 size : sizes) {
            char expected[64];
            const double v = double(size);
            // Compares the whole number, not the quotient, so the unit is settled before any
            // rounding.
            if (size >= qint64(1) << 30)
                std::snprintf(expected, sizeof expected, "%.2f GB", v / double(qint64(1) << 30));
            else if (size >= qint64(1) << 20)
                std::snprintf(expected, sizeof expected, "%.2f MB", v / double(qint64(1) << 20));
            else if (size >= 1024)
                std::snprintf(expected, sizeof expected, "%.2f kB", v / 1024.0);
            else
                std::snprintf(expected, sizeof expected, "%lld B", static_cast<long long>(size));
            if (::size2str(size) != QLatin1StringView(expected))
                QFAIL(qPrintable(u"%1: %2, not %3"_s.arg(size).arg(::size2str(size), QLatin1StringView(expected))));
        }
    }

    // Only the nine permission bits show, in groups of three with a space after each, the last
    // included. 04755 therefore reads like 0755.
    void mode2str_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("644") << 0644 << u"rw- r-- r-- "_s;
        QTest::newRow("setuid-not-shown") << 04755 << u"rwx r-x r-x "_s;
        QTest::newRow("zero") << 0 << u"--- --- --- "_s;
        QTest::newRow("file-type-not-shown") << int(S_IFDIR | 0750) << u"rwx r-x --- "_s;
    }
    void mode2str()
    {
        QFETCH(int, mode);
        QFETCH(QString, text);
        struct stat st {};
        st.st_mode = mode_t(mode);
        // The form of other systems, also where the program runs on Windows.
        ScopedPlatform posix(std::make_unique<RecordingPosixPlatform>());
        // Attribute bits are ignored on this form.
        QCOMPARE(::mode2str(st, 0x27), text);
    }

    // Each attribute bit gives one letter in the fixed order H, S, R, A. 0x23 is 0x20 + 0x2 + 0x1
    // and gives HRA; 0x27 adds 0x4 and with it the S. 0x80 has no letter, so the text is empty.
    void mode2strWindows_data()
    {
        QTest::addColumn<uint>("attrib");
        QTest::addColumn<QString>("text");
        QTest::newRow("readonly-hidden-archive") << 0x23u << u"HRA"_s;
        QTest::newRow("all-four-in-order") << 0x27u << u"HSRA"_s;
        QTest::newRow("none") << 0x80u << QString();
    }
    void mode2strWindows()
    {
        QFETCH(uint, attrib);
        QFETCH(QString, text);
        ScopedPlatform win(std::make_unique<FakeWinPlatform>());
        struct stat st {};
        // All permission bits are set to show that they leave no trace in the Windows form; a
        // missing status must give the same text.
        st.st_mode = 0777;
        QCOMPARE(::mode2str(st, attrib), text);
        QCOMPARE(::mode2str(std::nullopt, attrib), text);
    }

    // The text after the last dot counts if it has one to four characters, lower-cased: "vim"
    // passes, "xhtml" with five does not. tar.gz and tar.bz2 are kept as a pair, but only with a
    // name in front, so a file called "tar.gz" is just "gz".
    void fsPathExt_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ext");
        QTest::newRow("upper-case") << u"Photo.JPG"_s << u"jpg"_s;
        QTest::newRow("tar.gz") << u"a.tar.gz"_s << u"tar.gz"_s;
        QTest::newRow("tar.bz2-upper") << u"A.TAR.BZ2"_s << u"tar.bz2"_s;
        QTest::newRow("tar.xz-is-xz") << u"a.tar.xz"_s << u"xz"_s;
        QTest::newRow("only-two-pieces") << u"tar.gz"_s << u"gz"_s;
        QTest::newRow("five-chars") << u"page.xhtml"_s << QString();
        QTest::newRow("no-dot") << u"README"_s << QString();
        QTest::newRow("trailing-dot") << u"name."_s << QString();
        QTest::newRow("dotfile-long") << u".bashrc"_s << QString();
        QTest::newRow("dotfile-short") << u".vim"_s << u"vim"_s;
        QTest::newRow("tar-not-last-but-one") << u"b.tar.gz.part"_s << u"part"_s;
        QTest::newRow("dot-in-folder-name") << u"/x/a.b/cd"_s << u"b/cd"_s;
    }
    void fsPathExt()
    {
        QFETCH(QString, name);
        QFETCH(QString, ext);
        QCOMPARE(::fsPathExt(name), ext);
        QCOMPARE(::fsPathExt(name.toUtf8()), ext);
    }

    // Each row gives one input and its three rewritten forms. For Cygwin the drive "D:" becomes
    // "/cygdrive/D/" and the rest keeps its own slash, hence the double slash in "/cygdrive/D//x".
    // The drive letter's case is kept, and a network path only has its slashes turned.
    void pathForms_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("generic");
        QTest::addColumn<QString>("windows");
        QTest::addColumn<QString>("cygwin");
        QTest::newRow("drive-backslashes") << u"D:\\x"_s << u"D:/x"_s << u"D:\\x"_s << u"/cygdrive/D//x"_s;
        QTest::newRow("drive-slashes") << u"C:/Users/a.tar"_s << u"C:/Users/a.tar"_s << u"C:\\Users\\a.tar"_s
                                       << u"/cygdrive/C//Users/a.tar"_s;
        QTest::newRow("network") << u"\\\\server\\share\\a.tgz"_s << u"//server/share/a.tgz"_s
                                 << u"\\\\server\\share\\a.tgz"_s << u"//server/share/a.tgz"_s;
        QTest::newRow("trailing-separator") << u"C:/a/b/"_s << u"C:/a/b/"_s << u"C:\\a\\b\\"_s
                                            << u"/cygdrive/C//a/b/"_s;
        QTest::newRow("lower-drive-kept") << u"e:\\"_s << u"e:/"_s << u"e:\\"_s << u"/cygdrive/e//"_s;
        QTest::newRow("short") << u"x"_s << u"x"_s << u"x"_s << u"x"_s;
    }
    void pathForms()
    {
        QFETCH(QString, input);
        QFETCH(QString, generic);
        QFETCH(QString, windows);
        QFETCH(QString, cygwin);
        QCOMPARE(windowsPathToGeneric(input), generic);
        QCOMPARE(genericPathToWindows(input), windows);
        QCOMPARE(windows2cygwinpath(input), cygwin);
    }

    void iffChoosesOnly()
    {
        QCOMPARE(iff(true, u"L"_s, u"U"_s), u"L"_s);
        QCOMPARE(iff(false, u"L"_s, u"U"_s), u"U"_s);
    }

    void time2strFollowsLocale()
    {
        struct tm t {};
        // struct tm counts years from 1900 and months from 0, so this is 5 March 2024. The weekday
        // is set by hand because formatting reads it as given and does not derive it from the
        // date.
        t.tm_year = 2024 - 1900;
        t.tm_mon = 2;
        t.tm_mday = 5;
        t.tm_hour = 7;
        t.tm_min = 8;
        t.tm_sec = 9;
        t.tm_wday = 2;
#ifndef Q_OS_WIN
        // The C locale's date-and-time form, whatever the user's locale
        // (the locale's own format, which Windows' C runtime does not tell).
        const std::string old = std::setlocale(LC_TIME, nullptr);
        // The old name was copied into a string first, since this call may overwrite the buffer
        // that setlocale returned.
        std::setlocale(LC_TIME, "C");
        QCOMPARE(time2str(t), u"Tue Mar  5 07:08:09 2024"_s);
        std::setlocale(LC_TIME, old.c_str());
#endif

        // The Windows form asks the system's date and time formats.
        ScopedPlatform win(std::make_unique<FakeWinPlatform>());
        QCOMPARE(time2str(t), u"05.03.2024 07:08:09"_s);
    }

    void timenowIsLocalNow()
    {
        // Taking the time on both sides allows for the second changing during the test. mktime
        // reads its argument as local time, so a result in UTC would fall outside the bounds
        // wherever the two differ.
        const time_t before = std::time(nullptr);
        struct tm now = timenow();
        const time_t after = std::time(nullptr);
        const time_t got = std::mktime(&now);
        QVERIFY(got >= before && got <= after);
    }
};

// Runs the tests without creating an application object, as none of them waits on an event loop.
QTEST_APPLESS_MAIN(TestUtils)
#include "tst_utils.moc"
