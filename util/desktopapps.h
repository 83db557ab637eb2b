#pragma once
// The desktop applications installed for the user: read from the
// applications folders of the XDG data directories, matched to a file's
// MIME type, and their Exec lines expanded for one file. Used by the
// "Open with" chooser.

#include <QByteArray>
#include <QList>
#include <QMimeType>
#include <QString>
#include <QStringList>

#include <optional>

struct DesktopApp
{
    QString id;       // desktop file id, such as "org.example.Viewer.desktop"
    QString file;     // path of the desktop file
    QString name;     // shown name (localised when the entry has one)
    QString exec;     // the Exec line as written
    QString icon;
    QStringList mimeTypes;
    bool terminal = false;
};

// Every visible application entry, the user's own first; an id found twice
// is taken from the first folder that has it.
QList<DesktopApp> loadDesktopApps();

// Parses one desktop file; false when it is no visible application.
bool parseDesktopFile(const QString &path, const QString &id, DesktopApp *app);

// The MIME type of the file at `path` (its exact bytes): by what it is for
// anything but a regular file, which is never opened (a FIFO with no writer
// would block the reader, a tape device rewinds when closed), else by its
// name and its first bytes.
QMimeType mimeTypeOfFile(const QByteArray &path);

// The applications that declare the file's MIME type or one of its parent
// types, in the order given.
QList<DesktopApp> appsForFile(const QList<DesktopApp> &apps, const QByteArray &path);

// Splits an Exec line into arguments by the desktop entry quoting rules.
// No value when the quoting is broken.
std::optional<QStringList> splitExec(const QString &exec);

// The argument vector that opens `path` with the application. The file's
// exact bytes are passed; field codes are replaced, and the file is appended
// when the line has no file field code.
std::optional<QList<QByteArray>> execArgv(const DesktopApp &app, const QByteArray &path);
