#pragma once
// Comparing the folders of the two panels: the entries that are in one
// folder only, or whose files differ (in size or time, and optionally in
// content), are marked in both panels, and the marked rows of the panel
// asked are selected, ready for Copy. Contents are read on a background
// thread; the marks stay until the panel shows another folder.

#include <QByteArray>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

class Panel;

namespace Kw_Compare {

// One entry of a folder as compared.
struct Entry
{
    QByteArray name;
    bool folder = false;
    qint64 size = 0;
    qint64 mtime = 0;  // seconds since the epoch
};

// The names to mark on each side.
struct Marks
{
    QSet<QByteArray> left;
    QSet<QByteArray> right;
    int onlyLeft = 0;
    int onlyRight = 0;
    int differing = 0;
};

// Times this close count as the same (a FAT disk keeps two seconds).
inline constexpr qint64 timeTolerance = 2;

// Entries of the same name match. An entry in one folder only is marked;
// of two files the newer is marked when their times differ, both when only
// their sizes do; a file and a folder of one name are both marked; two
// folders are not looked into. With `sameContent` (it answers for a name
// whether the two files hold the same bytes; none when they cannot be
// read), files of equal size are compared by content as well: equal
// contents count as the same whatever their times.
Marks compare(const std::vector<Entry> &left, const std::vector<Entry> &right,
              const std::function<std::optional<bool>(const QByteArray &)> &sameContent = {});

// Whether two regular files hold the same bytes; none when either cannot
// be read (or is no regular file) or `stop` was set meanwhile.
std::optional<bool> sameContent(const QByteArray &a, const QByteArray &b, const std::atomic<bool> &stop);

// Selects the marked rows of a panel, and only those.
void selectMarked(Panel *p);

// Compares the folders the two panels show and marks both; the marked rows
// of `from` are then selected. Returns at once.
void compareFolders(Panel *from, bool contents);

} // namespace Kw_Compare
