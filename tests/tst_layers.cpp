// The source folders build on each other in one order, util first and app
// last: a file may include headers of its own folder and of the folders
// before it, never of one after it. This reads every include of the
// program's sources and names each one that runs the other way.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QStringList kOrder = {u"util"_s, u"vfs"_s, u"settings"_s, u"icons"_s,
                            u"jobs"_s, u"panel"_s, u"find"_s, u"app"_s};

QString sourceDir()
{
    const QString fromEnv = qEnvironmentVariable("OW_SOURCE_DIR");
    return fromEnv.isEmpty() ? QDir::currentPath() : fromEnv;
}

// "folder/file.h:line: include" for every include of a later folder, in
// the sources under `root`.
QStringList upwardIncludes(const QString &root)
{
    static const QRegularExpression include(u"^\\s*#\\s*include\\s*\"([a-z]+)/[^\"]+\""_s);
    QStringList found;
    for (qsizetype rank = 0; rank < kOrder.size(); ++rank) {
        const QString folder = kOrder[rank];
        QDirIterator it(root + u'/' + folder, {u"*.h"_s, u"*.cpp"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (!f.open(QIODevice::ReadOnly))
                continue;
            int line = 0;
            while (!f.atEnd()) {
                const QString text = QString::fromUtf8(f.readLine()).trimmed();
                ++line;
                const auto m = include.match(text);
                if (!m.hasMatch())
                    continue;
                const qsizetype target = kOrder.indexOf(m.captured(1));
                if (target > rank)
                    found << u"%1:%2: %3"_s.arg(QDir(root).relativeFilePath(f.fileName())).arg(line).arg(text);
            }
        }
    }
    return found;
}

} // namespace

class TestLayers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void noFolderIncludesALaterOne();
    void aLaterIncludeIsFound();
};

void TestLayers::noFolderIncludesALaterOne()
{
    const QString root = sourceDir();
    QVERIFY2(QFileInfo::exists(root + u"/util"_s), qPrintable(u"no sources at "_s + root));
    const QStringList found = upwardIncludes(root);
    QVERIFY2(found.isEmpty(), qPrintable(u"includes against the folder order:\n"_s + found.join(u'\n')));
}

void TestLayers::aLaterIncludeIsFound()
{
    // The check itself: a tree with one include running the wrong way.
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    for (const QString &folder : kOrder)
        QVERIFY(QDir(tree.path()).mkdir(folder));
    auto write = [&](const QString &path, const QByteArray &text) {
        QFile f(tree.path() + u'/' + path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write(u"vfs/a.cpp"_s, "#include \"vfs/a.h\"\n#include \"util/b.h\"\n");
    write(u"jobs/c.cpp"_s, "// #include \"app/x.h\" in a comment is not one\n  #  include \"panel/d.h\"\n");
    write(u"app/e.cpp"_s, "#include \"find/f.h\"\n");
    QCOMPARE(upwardIncludes(tree.path()), QStringList{u"jobs/c.cpp:2: #  include \"panel/d.h\""_s});
}

QTEST_GUILESS_MAIN(TestLayers)
#include "tst_layers.moc"
