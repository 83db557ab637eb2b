#include "panel/Kw_PanelSort.h"

#include "vfs/vfs_asyncJobs.h"

#include <algorithm>
#include <numeric>

namespace Kw_PanelSort {

namespace {

// Name order with ties broken by the place in the listing: a total order,
// so an unstable sort gives the one result and needs no buffer as large as
// the rows.
bool nameLess(const PanelRow &a, const PanelRow &b)
{
    if (a.folder != b.folder)
        return a.folder;
    if (const int c = QtPrivate::compareStrings(a.nameLow, b.nameLow))
        return c < 0;
    return a.seq < b.seq;
}

} // namespace

bool rowLess(const PanelRow &a, const PanelRow &b, int column)
{
    if (!a.node || !b.node)
        return a.node && !b.node;
    if (column <= 0) {
        if (a.folder != b.folder)
            return a.folder;
        return QtPrivate::compareStrings(a.nameLow, b.nameLow) < 0;
    }
    const size_t pos = size_t(column - 1);
    const bool aHas = pos < a.node->meta.size();
    const bool bHas = pos < b.node->meta.size();
    if (!aHas || !bHas)
        return aHas && !bHas;
    return Meta::sortLess(a.node->meta[pos], b.node->meta[pos]);
}

void sortByName(std::vector<PanelRow> &rows, vfs_asyncJobs::JobManager &tasks)
{
    const size_t n = rows.size();
    if (n < kTwoPartsFrom) {
        std::sort(rows.begin(), rows.end(), nameLess);
        return;
    }
    // The rows before a middle row picked from a sample, and the rest:
    // each part sorted on its own, the two then simply follow each other.
    constexpr size_t kSample = 1023;
    std::vector<quint32> sample(kSample);
    for (size_t k = 0; k < kSample; ++k)
        sample[k] = quint32(k * n / kSample);
    std::sort(sample.begin(), sample.end(), [&](quint32 a, quint32 b) { return nameLess(rows[a], rows[b]); });
    const PanelRow &m = rows[sample[kSample / 2]];
    PanelRow pivot;
    pivot.nameLow = m.nameLow;
    pivot.folder = m.folder;
    pivot.seq = m.seq;
    const auto mid = std::partition(rows.begin(), rows.end(), [&](const PanelRow &r) { return nameLess(r, pivot); });
    tasks.both(
        vfs_asyncJobs::Priority::RowPlan, [&] { std::sort(mid, rows.end(), nameLess); },
        [&] { std::sort(rows.begin(), mid, nameLess); });
}

std::vector<int> order(const std::vector<PanelRow> &rows, int column, Qt::SortOrder direction)
{
    std::vector<int> perm(rows.size());
    std::iota(perm.begin(), perm.end(), 0);
    auto less = [&rows, column](int a, int b) { return rowLess(rows[size_t(a)], rows[size_t(b)], column); };
    if (direction == Qt::AscendingOrder)
        std::stable_sort(perm.begin(), perm.end(), less);
    else
        std::stable_sort(perm.begin(), perm.end(), [&less](int a, int b) { return less(b, a); });
    return perm;
}

} // namespace Kw_PanelSort
