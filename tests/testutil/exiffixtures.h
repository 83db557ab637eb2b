// Named EXIF test files made by the writer: sound files of every layout the
// reader knows, broken ones, and the inputs the fuzzer found. The tests run
// the reader over all of them; the fuzzer starts from them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace exiffixtures {

struct Fixture
{
    QString name;
    QByteArray data;
};

// A small JPEG (made by Qt) usable as a thumbnail.
QByteArray thumbnailJpeg();

QList<Fixture> all();

// Writes every fixture into dir as <name>.bin; returns false on failure.
bool writeAll(const QString &dir);

} // namespace exiffixtures
