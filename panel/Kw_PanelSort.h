#pragma once
// The orders of a panel's rows. By Name: folders first, then by lower-case
// name in plain character-code order, rows with equal names in the order
// the listing gave them. By any other column: the sort values at that
// position of the nodes' columns (numbers before texts), rows without one
// after those that have one. Descending reverses either.

#include "panel/Kw_PanelModel.h"

#include <Qt>

#include <vector>

namespace vfs_asyncJobs {
class JobManager;
}

namespace Kw_PanelSort {

// a before b in the ascending order of `column` (0: Name).
bool rowLess(const PanelRow &a, const PanelRow &b, int column);

// Sorts a listing's rows by Name, ascending. A large listing is split at a
// middle row picked from a sample and its two parts sorted at once on two
// threads of `tasks`; the result is the same.
void sortByName(std::vector<PanelRow> &rows, vfs_asyncJobs::JobManager &tasks);

// Rows of a listing at least this large are sorted in two parts.
constexpr size_t kTwoPartsFrom = 4096;

// The order of the rows by `column`: position i of the result is the old
// place of the row that goes to place i. Rows that compare equal keep their
// order.
std::vector<int> order(const std::vector<PanelRow> &rows, int column, Qt::SortOrder direction);

} // namespace Kw_PanelSort
