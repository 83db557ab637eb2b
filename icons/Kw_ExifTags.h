#pragma once
// The tag tables of the EXIF reader: for each tag number its name and, where
// the number stands for a word, the map of values to texts or the decoding
// function. The standard tables and each camera maker's tables are data
// alone; the reader (Kw_Exif) looks rows up by tag number.

#include <QtGlobal>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace Kw_Exif {

struct MapEntry
{
    qint64 value;
    const char *text;
};

enum class Decoder : quint8 { None, MakeString, MakeStringUC, NikonEvBias, OlympusSpecialMode };

struct TagRow
{
    int tag;
    const char *name;
    const MapEntry *map = nullptr;
    int mapSize = 0;
    Decoder decode = Decoder::None;
};

class TagTable
{
public:
    TagTable(std::initializer_list<TagRow> rows) : rows_(rows)
    {
        std::stable_sort(rows_.begin(), rows_.end(),
                         [](const TagRow &a, const TagRow &b) { return a.tag < b.tag; });
    }
    const TagRow *find(int tag) const
    {
        auto it = std::lower_bound(rows_.begin(), rows_.end(), tag,
                                   [](const TagRow &r, int t) { return r.tag < t; });
        return it != rows_.end() && it->tag == tag ? &*it : nullptr;
    }
    const std::vector<TagRow> &rows() const { return rows_; }

private:
    std::vector<TagRow> rows_;
};

// The text a row's map gives a value; null when the row has no map or the
// map lacks the value.
const char *mapLookup(const TagRow &row, qint64 value);

} // namespace Kw_Exif
