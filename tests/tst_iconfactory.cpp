// The icon factory: gradients, colour table, letter boxes, colour pairs by
// digest, the cache, and the Windows system-icon route through the fake.
#include "testutil/fakeplatform.h"
#include "testutil/testapp.h"
#include "testutil/testdir.h"

#include "icons/Kw_IconFactory.h"
#include "settings/Kw_Config.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// The application's own factory. Its cache outlives a single test, so an extension may already be
// present when a test asks for it; windowsRoute builds a separate factory instead.
IconFactory &factory()
{
    return *Kw::d->iconFactory;
}

// Pixel (x, y) of pixel bytes in the factory's layout (blue, green, red,
// alpha), 64 pixels a row.
Rgb pixelAt(const QByteArray &bytes, int x, int y)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData()) + (y * 64 + x) * 4;
    return {p[2], p[1], p[0]};
}

// Asks for the first size the icon offers, or 64 by 64 if it lists none, so that the picture is
// read unscaled. Alpha is dropped, so a transparent pixel is judged by its colour channels alone.
Rgb iconPixel(const QIcon &icon, int x, int y)
{
    const QImage im = icon.pixmap(icon.availableSizes().value(0, QSize(64, 64))).toImage();
    const QRgb c = im.pixel(x, y);
    return {qRed(c), qGreen(c), qBlue(c)};
}

// Switches system icons on (2) or off (0) for one scope. The old value is read before the new one
// is written and comes back in the destructor, even when a failing check leaves the test early.
struct IconsShown
{
    explicit IconsShown(bool on)
        : old(Kw::d->config->showIcons.load())
    {
        Kw::d->config->showIcons = on ? 2 : 0;
    }
    ~IconsShown() { Kw::d->config->showIcons = old; }
    int old;
};

// One colour throughout, so a probe reads the same value wherever it lands, also after the 16 by
// 16 picture was scaled to another size.
QImage solid(QColor c)
{
    QImage im(16, 16, QImage::Format_ARGB32);
    im.fill(c);
    return im;
}

} // namespace

namespace QTest {
// Lets a failing QCOMPARE print the three channels. It must be declared before the first
// comparison of Rgb values, and it returns a qstrdup copy because QTest frees the string with
// delete[].
template<>
char *toString(const Rgb &c)
{
    return qstrdup(QString::asprintf("(%d, %d, %d)", c.r, c.g, c.b).toLatin1().constData());
}
} // namespace QTest

class TestIconFactory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void folderGradientRows()
    {
        const QByteArray &px = *factory().folderImageData;
        QCOMPARE(px.size(), 64 * 64 * 4);
        QCOMPARE(pixelAt(px, 0, 0), (Rgb{255, 241, 19}));
        // Both ends of the top row agree: the colour depends on the row and not on the column.
        QCOMPARE(pixelAt(px, 63, 0), (Rgb{255, 241, 19}));
        // The last row stops short of the stop colour (255, 204, 1).
        QCOMPARE(pixelAt(px, 0, 63), (Rgb{255, 205, 2}));
        // Byte 3 is the alpha of the first pixel, which must be opaque.
        QCOMPARE(uchar(px.at(3)), uchar(255));
        // Row 63 of 64 goes 63/64 of the way. Green falls by 37 * 63 / 64 = 36.4 and blue by 18 *
        // 63 / 64 = 17.7; the fractions are cut off, so 241 - 36 = 205 and 19 - 17 = 2.
        QCOMPARE(factory().color(63, 64, {255, 241, 19}, {255, 204, 1}), (Rgb{255, 205, 2}));
        // The divisor is the width: a tall picture runs past the stop colour.
        const QImage tall = factory().drawRectangle(QSize(10, 20), {0, 0, 0}, {100, 50, 10});
        // With a width of 10, row 10 is already at the stop colour, and row 15 gives 100 * 15 / 10
        // = 150, 50 * 15 / 10 = 75 and 10 * 15 / 10 = 15. The result is not clamped to the stop
        // colour.
        QCOMPARE(QColor(tall.pixel(0, 10)), QColor(100, 50, 10));
        QCOMPARE(QColor(tall.pixel(9, 15)), QColor(150, 75, 15));
        // The second argument selects the channel: 2 is blue, which at row 5 of 10 is 10 * 5 / 10
        // = 5. Red would give 50 and green 25, so a mixed-up channel cannot pass.
        QCOMPARE(factory().channel(5, 2, 10, {0, 0, 0}, {100, 50, 10}), 5);
    }

    void colourTable_data()
    {
        QTest::addColumn<int>("pair");
        QTest::addColumn<Rgb>("start");
        QTest::addColumn<Rgb>("stop");
        QTest::newRow("0") << 0 << Rgb{204, 10, 10} << Rgb{127, 38, 0};
        QTest::newRow("8") << 8 << Rgb{10, 204, 10} << Rgb{0, 127, 38};
        QTest::newRow("12") << 12 << Rgb{10, 204, 204} << Rgb{0, 89, 127};
        QTest::newRow("16") << 16 << Rgb{10, 10, 204} << Rgb{38, 0, 127};
        // The last entry repeats the first pair's colours. It sits one past the 24 counted by
        // bgimnum and serves the plain file icon, so the table needs at least 25 entries.
        QTest::newRow("24 equals 0") << 24 << Rgb{204, 10, 10} << Rgb{127, 38, 0};
    }

    void colourTable()
    {
        QFETCH(int, pair);
        QFETCH(Rgb, start);
        QFETCH(Rgb, stop);
        QCOMPARE(factory().bgimcols[size_t(pair)].first, start);
        QCOMPARE(factory().bgimcols[size_t(pair)].second, stop);
        QCOMPARE(factory().bgimnum, 24);
    }

    // Letters a to n share the column at x 212, and o to z the one at x 532. Within a column the
    // centres lie 92.6 apart and are cut to whole pixels: d is 151 + 3 * 92.6 = 428.8, so 428, and
    // z is 226 + 11 * 92.6 = 1244.6, so 1244.
    void letterBoxes_data()
    {
        QTest::addColumn<QChar>("letter");
        QTest::addColumn<QPoint>("centre");
        QTest::newRow("a") << QChar(u'a') << QPoint(212, 151);
        QTest::newRow("d") << QChar(u'd') << QPoint(212, 428);
        QTest::newRow("n") << QChar(u'n') << QPoint(212, 1354);
        QTest::newRow("o") << QChar(u'o') << QPoint(532, 226);
        QTest::newRow("t") << QChar(u't') << QPoint(532, 689);
        QTest::newRow("z") << QChar(u'z') << QPoint(532, 1244);
        // A digit lies above the first row of column A.
        QTest::newRow("1") << QChar(u'1') << QPoint(212, int(151 - 48 * 92.6));
    }

    void letterBoxes()
    {
        QFETCH(QChar, letter);
        QFETCH(QPoint, centre);
        // No range check takes place for characters that are not letters. The digit 1 is 48 codes
        // before a, which puts its centre at 151 - 48 * 92.6, cut to -4293, far above the sheet;
        // only letters are therefore required to lie inside it.
        const QRect box = IconFactory::letterBox(letter);
        QCOMPARE(box.size(), QSize(84, 84));
        QCOMPARE(box.topLeft(), centre - QPoint(42, 42));
        // QRect counts its bottom right corner as part of the box, so a width of 84 starting at
        // 212 - 42 = 170 ends at 253, not 254.
        if (letter == u'a')
            QCOMPARE(box, QRect(QPoint(170, 109), QPoint(253, 192)));
        if (letter == u'z')
            QCOMPARE(box, QRect(QPoint(490, 1202), QPoint(573, 1285)));
        // The sheet holds every letter's box.
        if (letter.isLetter())
            QVERIFY(QRect(QPoint(0, 0), factory().allLettersIm.size()).contains(box));
    }

    void pairByDigest_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<int>("pair");
        // The first two rows pin both ends of the range that an extension can reach, 23 and 0.
        QTest::newRow("digest ends ffff") << u"eqi"_s << 23;
        QTest::newRow("digest ends 0000") << u"dayy"_s << 0;
        QTest::newRow("txt") << u"txt"_s << 13;
        // The double extensions are used whole, although they exceed the four-character limit that
        // sends other names to the plain icon. Each therefore gets a pair of its own.
        QTest::newRow("tar.gz") << u"tar.gz"_s << 18;
        QTest::newRow("tar.bz2") << u"tar.bz2"_s << 10;
    }

    void pairByDigest()
    {
        QFETCH(QString, ext);
        QFETCH(int, pair);
        QCOMPARE(IconFactory::pairIndex(ext.toUtf8()), pair);
        // Called for its side effect: it draws the letter icon and stores it under the extension,
        // where the next line picks it up.
        factory().getFileIcon(QByteArray("/some/where/name.") + ext.toUtf8());
        const IconData &cached = factory().icons.value(ext);
        // A missing key yields a default entry, so the pixels are checked before they are
        // dereferenced.
        QVERIFY(cached.pixels);
        // Outside the letter the icon is the pair's gradient.
        QCOMPARE(pixelAt(*cached.pixels, 0, 0), factory().bgimcols[size_t(pair)].first);
        // The opposite corner is checked as well, so the whole vertical run of the gradient has to
        // fit the pair and not just its start colour.
        QCOMPARE(pixelAt(*cached.pixels, 63, 63),
                 factory().color(63, 64, factory().bgimcols[size_t(pair)].first,
                                 factory().bgimcols[size_t(pair)].second));
    }

    void cacheIdentity()
    {
        const QIcon a = factory().getFileIcon("/x/a.txt");
        const QIcon b = factory().getFileIcon("/y/B.TXT");
        // Equal cache keys mean the same icon object, not merely one that looks alike. Only the
        // lower-cased extension counts; folder, base name and case do not.
        QCOMPARE(a.cacheKey(), b.cacheKey());
        QCOMPARE(a.cacheKey(), factory().icons.value(u"txt"_s).icon.cacheKey());
        QVERIFY(a.cacheKey() != factory().getFileIcon("/x/a.png").cacheKey());
        // No extension, or one longer than four characters: the plain icon
        // of pair 24.
        for (const char *plain : {"/x/README", "/x/page.xhtml", "/x/name.", "/x/.bashrc"})
            QCOMPARE(factory().getFileIcon(plain).cacheKey(), factory().fileIcon.cacheKey());
        // Pair 24 has the colours of pair 0, so this check cannot tell those two apart.
        QCOMPARE(pixelAt(*factory().fileImageData, 0, 0), factory().bgimcols[24].first);
        QCOMPARE(factory().getFolderIcon().cacheKey(), factory().getFolderIcon().cacheKey());
    }

    void doubleExtensionsShareTheLetter()
    {
        factory().getFileIcon("/x/a.tar.gz");
        factory().getFileIcon("/x/a.tar.bz2");
        const IconData gz = factory().icons.value(u"tar.gz"_s);
        const IconData bz = factory().icons.value(u"tar.bz2"_s);
        QVERIFY(gz.pixels && bz.pixels);
        // The two icons share a letter but not a cache entry.
        QVERIFY(gz.icon.cacheKey() != bz.icon.cacheKey());
        const auto &gzPair = factory().bgimcols[size_t(IconFactory::pairIndex("tar.gz"))];
        const auto &bzPair = factory().bgimcols[size_t(IconFactory::pairIndex("tar.bz2"))];
        // Every pixel is either its own gradient or the same glyph pixel in
        // both icons; the glyph lies within the 48x48 square at (8, 8).
        int glyph = 0;
        // Each pixel is first compared with its own icon's gradient for that row. A pixel that is
        // on the gradient in both icons is background; anything else counts as glyph and must be
        // identical in both. A glyph blended into the two different backgrounds would come out
        // unequal and fail.
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const Rgb g = pixelAt(*gz.pixels, x, y);
                const Rgb b = pixelAt(*bz.pixels, x, y);
                const bool gzGradient = g == factory().color(y, 64, gzPair.first, gzPair.second);
                const bool bzGradient = b == factory().color(y, 64, bzPair.first, bzPair.second);
                if (gzGradient && bzGradient)
                    continue;
                QVERIFY2(g == b, qPrintable(u"(%1, %2)"_s.arg(x).arg(y)));
                QVERIFY(x >= 8 && x < 56 && y >= 8 && y < 56);
                ++glyph;
            }
        }
        // Guards against an empty pass: if no letter were drawn, every pixel would be background
        // and the loop would check nothing.
        QVERIFY(glyph > 100);
    }

    // ------------------------------------------------------------ Windows

    void iconFileFromExtension_data()
    {
        // The two lists fill the 64-bit and the 32-bit view of the registry. Extensions are passed
        // without a dot, while the registry keys carry one.
        QTest::addColumn<QStringList>("reg64");
        QTest::addColumn<QStringList>("reg32");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("index");
        // The fallback wherever the registry gives nothing usable. A negative index names an icon
        // by its resource identifier, here 2, rather than by position.
        const QString def = u"C:\\Windows\\system32\\imageres.dll"_s;
        // Registry rows: key=value pairs.
        QTest::newRow("empty extension") << QStringList() << QStringList() << u""_s << def << -2;
        QTest::newRow("no entry") << QStringList() << QStringList() << u"abc"_s << def << -2;
        QTest::newRow("%SystemRoot%")
            << QStringList{u".txt=txtfile"_s, u"txtfile\\DefaultIcon=%SystemRoot%\\system32\\imageres.dll,-102"_s}
            << QStringList() << u"txt"_s << def << -102;
        // CurVer is followed once, from Word.Document to Word.Document.8. That key has a CurVer of
        // its own, and the entry for version 12 is there so that a second step would return
        // other.exe and fail.
        QTest::newRow("CurVer, one level")
            << QStringList{u".doc=Word.Document"_s, u"Word.Document\\CurVer=Word.Document.8"_s,
                           u"Word.Document.8\\CurVer=Word.Document.12"_s,
                           u"Word.Document.8\\DefaultIcon=C:\\Office\\word.exe,1"_s,
                           u"Word.Document.12\\DefaultIcon=C:\\Office\\other.exe,2"_s}
            << QStringList() << u"doc"_s << u"C:\\Office\\word.exe"_s << 1;
        // %1 stands for the file itself, which a lookup by extension alone does not have, so the
        // fallback is used. The quoted form in the next row must be recognized too.
        QTest::newRow("%1 alone") << QStringList{u".exe=exefile"_s, u"exefile\\DefaultIcon=%1"_s} << QStringList()
                                  << u"exe"_s << def << -2;
        QTest::newRow("%1 quoted") << QStringList{u".exe=exefile"_s, u"exefile\\DefaultIcon=\"%1\""_s}
                                   << QStringList() << u"exe"_s << def << -2;
        // A name without a drive gets the system32 folder in front, and the index is trimmed
        // before it is converted, so " 4 " gives 4.
        QTest::newRow("relative name, blanks around the index")
            << QStringList{u".ini=inifile"_s, u"inifile\\DefaultIcon=shell32.dll, 4 "_s} << QStringList()
            << u"ini"_s << u"C:\\Windows\\system32\\shell32.dll"_s << 4;
        // Without a comma the whole value is the file name and the index is 0.
        QTest::newRow("no index") << QStringList{u".ico=icofile"_s, u"icofile\\DefaultIcon=D:\\icons\\x.ico"_s}
                                  << QStringList() << u"ico"_s << u"D:\\icons\\x.ico"_s << 0;
        // The quotes are not removed, so the value does not begin with a drive letter and is
        // treated as a relative name, with system32 put in front of it.
        QTest::newRow("quotes kept")
            << QStringList{u".q=qfile"_s, u"qfile\\DefaultIcon=\"C:\\a b\\q.exe\",0"_s} << QStringList() << u"q"_s
            << u"C:\\Windows\\system32\\\"C:\\a b\\q.exe\""_s << 0;
        // An unreadable index discards the file name too: the result is the full fallback, not
        // C:\x.dll with index 0.
        QTest::newRow("index no number") << QStringList{u".x=xfile"_s, u"xfile\\DefaultIcon=C:\\x.dll,abc"_s}
                                         << QStringList() << u"x"_s << def << -2;
        QTest::newRow("name too short") << QStringList{u".y=yfile"_s, u"yfile\\DefaultIcon=y,1"_s} << QStringList()
                                        << u"y"_s << def << -2;
        QTest::newRow("only the 32-bit view")
            << QStringList() << QStringList{u".pdf=AcroExch"_s, u"AcroExch\\DefaultIcon=C:\\Acro\\acro.exe,3"_s}
            << u"pdf"_s << u"C:\\Acro\\acro.exe"_s << 3;
        // The 32-bit view is searched from the start, not just for the missing piece. The 64-bit
        // view leads .pdf to AcroExch, which has no DefaultIcon; the second search reads .pdf
        // again, reaches Other and returns its icon.
        QTest::newRow("64-bit view incomplete")
            << QStringList{u".pdf=AcroExch"_s} << QStringList{u".pdf=Other"_s, u"Other\\DefaultIcon=E:\\o.exe,5"_s}
            << u"pdf"_s << u"E:\\o.exe"_s << 5;
    }

    void iconFileFromExtension()
    {
        QFETCH(QStringList, reg64);
        QFETCH(QStringList, reg32);
        QFETCH(QString, ext);
        QFETCH(QString, file);
        QFETCH(int, index);
        auto fake = std::make_unique<FakeWinPlatform>();
        // Both the expansion of %SystemRoot% and the system32 folder put before relative names
        // come from this variable.
        fake->envVars[u"SYSTEMROOT"_s] = u"C:\\Windows"_s;
        // Rows are split at the first equals sign only, so a value may contain further ones.
        for (const QString &kv : reg64)
            fake->registry64.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
        for (const QString &kv : reg32)
            fake->registry32.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
        ScopedPlatform guard(std::move(fake));
        const auto [gotFile, gotIndex] = factory().WindowsGetIconFilenameFromExt(ext);
        QCOMPARE(gotFile, file);
        QCOMPARE(gotIndex, index);
    }

    void windowsRoute()
    {
        TestDir temp;
        auto owned = std::make_unique<FakeWinPlatform>();
        // Ownership moves into the guard below. This plain pointer remains for adding icons and
        // reading the counters, and is valid only while the guard lives.
        FakeWinPlatform *fake = owned.get();
        fake->envVars[u"SYSTEMROOT"_s] = u"C:\\Windows"_s;
        fake->envVars[u"TEMP"_s] = QFile::decodeName(temp.path());
        fake->iconSize = QSize(32, 32);
        fake->registry64.insert(u".txt"_s, u"txtfile"_s);
        fake->registry64.insert(u"txtfile\\DefaultIcon"_s, u"%SystemRoot%\\system32\\imageres.dll,-102"_s);
        // This extension is registered, but no picture is supplied for its file, which forces the
        // route through to the letter icon.
        fake->registry64.insert(u".zzz"_s, u"zzzfile"_s);
        fake->registry64.insert(u"zzzfile\\DefaultIcon"_s, u"C:\\missing.dll,0"_s);
        // Pictures are found by exact path and index. The file's own path keeps the forward
        // slashes given to getFileIcon, while paths from the registry use backslashes, so the keys
        // must be spelled accordingly.
        fake->iconFiles.insert({u"C:/prog/app.exe"_s, 0}, solid(Qt::red));
        fake->iconFiles.insert({u"C:\\Windows\\system32\\imageres.dll"_s, -102}, solid(Qt::blue));
        fake->iconFiles.insert({u"C:\\Windows\\system32\\imageres.dll"_s, -2}, solid(Qt::green));
        ScopedPlatform guard(std::move(owned));
        IconFactory win(Kw::d->config); // reads TEMP and the icon size on Windows
        QCOMPARE(win.tempDirectory, QFile::decodeName(temp.path()));
        const QString bmp = QFile::decodeName(temp.path("kwIcontemp.bmp"));

        {
            // With system icons off, neither the registry nor any file may be touched. The inner
            // block restores the setting before it is switched on below.
            IconsShown off(false);
            win.getFileIcon("C:/prog/app.exe");
            win.getFileIcon("C:/docs/a.txt");
            QCOMPARE(fake->registryReads.load(), 0);
            QCOMPARE(fake->iconExtractions.load(), 0);
            QVERIFY(!QFileInfo::exists(bmp));
        }
        // The letter icons for exe and txt are cached by now. The checks that follow therefore
        // also show that a system icon takes precedence over a cached letter icon.
        const qsizetype letterIcons = win.icons.size();

        IconsShown on(true);
        // The file's own first icon.
        const QIcon app = win.getFileIcon("C:/prog/app.exe");
        QCOMPARE(app.availableSizes().value(0), QSize(32, 32));
        QCOMPARE(iconPixel(app, 5, 5), (Rgb{255, 0, 0}));
        QVERIFY(QFileInfo::exists(bmp));
        // The file had an icon of its own, so the registry was not consulted.
        QCOMPARE(fake->registryReads.load(), 0);

        // No icon in the file: the one the registry names for the extension.
        const QIcon txt = win.getFileIcon("C:/docs/a.txt");
        QCOMPARE(iconPixel(txt, 5, 5), (Rgb{0, 0, 255}));
        // The first entry, from app.exe, is skipped. The text file is tried itself with index 0
        // before the icon from the registry, and the order of the two is part of the check.
        QCOMPARE(fake->extractedFrom.mid(1),
                 (QList<std::pair<QString, int>>{{u"C:/docs/a.txt"_s, 0},
                                                 {u"C:\\Windows\\system32\\imageres.dll"_s, -102}}));

        // No registry entry: identifier 2 of imageres.dll.
        QCOMPARE(iconPixel(win.getFileIcon("C:/docs/a.abc"), 5, 5), (Rgb{0, 255, 0}));

        // System icons are not cached: each call extracts again.
        const int before = fake->iconExtractions.load();
        win.getFileIcon("C:/prog/app.exe");
        QCOMPARE(fake->iconExtractions.load(), before + 1);
        // Must come before the zzz lookup, which does add an entry to the cache.
        QCOMPARE(win.icons.size(), letterIcons);

        // The registry names a file without that icon: the letter icon.
        const QIcon zzz = win.getFileIcon("C:/docs/b.zzz");
        // Once the registered file fails, the route does not go on to the imageres.dll fallback,
        // which would have come out green. The letter icon used instead is cached as usual.
        QVERIFY(win.icons.contains(u"zzz"_s));
        QCOMPARE(zzz.cacheKey(), win.icons.value(u"zzz"_s).icon.cacheKey());
        // Transparent parts of a system icon come out white.
        fake->iconFiles.insert({u"C:/prog/half.exe"_s, 0}, [] {
            // The left 8 of 16 columns are opaque red and the rest transparent. Scaled to 32
            // pixels, x = 2 falls in the red half and x = 30 in the transparent one.
            // Qt::transparent has zero in its colour channels, so white there can only come from a
            // background painted by the factory.
            QImage im(16, 16, QImage::Format_ARGB32);
            im.fill(Qt::transparent);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 8; ++x)
                    im.setPixel(x, y, qRgb(255, 0, 0));
            return im;
        }());
        const QIcon half = win.getFileIcon("C:/prog/half.exe");
        QCOMPARE(iconPixel(half, 2, 2), (Rgb{255, 0, 0}));
        QCOMPARE(iconPixel(half, 30, 2), (Rgb{255, 255, 255}));
    }
};

OW_APP_TEST_MAIN(TestIconFactory)
#include "tst_iconfactory.moc"
