#pragma once
// The file the settings live in, read and written by the program itself so
// that nothing is lost and nothing hangs:
// - it is opened without waiting and read only when it is a regular file
//   (a FIFO at its place would otherwise hold start-up for ever);
// - a line that cannot be read on its own (an unbalanced quote would swallow
//   every later line) is skipped, and the file as it was is kept beside it
//   with ".bad" appended;
// - it is written whole to a temporary file that is then renamed into place;
// - before writing, what is on disk now is read again and merged: keys this
//   run did not change keep what another running copy of the program wrote,
//   and lists (the bookmarks) keep the entries the other copy added or
//   removed;
// - with no home folder known, nothing is written (never to "/").
// The text is that of the toolkit's INI settings, so files of earlier
// versions read the same. On Windows the store is the registry, as before.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

class QSettings;

namespace Kw_Store {

class Store
{
public:
    // The user's store of that organisation and application.
    Store(const QString &organization, const QString &application);
    // A store in the given file (tests, and another copy of the program).
    explicit Store(const QString &fileName);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    QVariant value(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    bool contains(const QString &key) const;
    void remove(const QString &key);
    void clear();
    QStringList allKeys() const;

    // Merges with what is stored now and writes; false when it could not be
    // written (the reason in lastError()).
    bool sync();
    // Reads the stored file again, dropping changes not yet written.
    void reload();

    // The file; "" where there is none (no home folder, or the registry).
    QString fileName() const { return fileName_; }
    // Why the last read or write failed; "" when it did not.
    QString lastError() const { return error_; }
    // Why a write would fail now (the folder read-only, or a file where it
    // should be), as far as can be told without writing; "" when it would not.
    QString whyNotWritable() const;

    // The INI text of a set of values and back, as the toolkit writes and
    // reads it; nothing when the scratch file this needs cannot be made.
    // Lines that cannot be read are skipped; their 1-based numbers go to
    // *badLines when given.
    static std::optional<QByteArray> encode(const QVariantMap &values);
    static std::optional<QVariantMap> decode(const QByteArray &text, QList<int> *badLines = nullptr);

    // The three-way merge of one value: `base` as read or written last,
    // `ours` now, `theirs` on disk now. Lists of texts are merged entry by
    // entry; anything else is ours when we changed it, else theirs.
    static QVariant merge(const QVariant &base, const QVariant &ours, const QVariant &theirs, bool asList);

    // Where the user's settings folder is on this system ("" when no home
    // folder is known): XDG_CONFIG_HOME, else HOME/.config, else the
    // account's home folder.
    static QString configFolder();

private:
    // What is stored now; nothing when it could not be read.
    std::optional<QVariantMap> readStored();

    QString fileName_;
    std::unique_ptr<QSettings> registry_;
    QVariantMap base_;
    QVariantMap values_;
    QString error_;
};

} // namespace Kw_Store
