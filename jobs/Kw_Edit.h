#pragma once
// Editing a file: the desktop's default text editor for the file's type,
// started like Open starts a file's program and recorded in the job list;
// or, with the setting "Edit with $VISUAL or $EDITOR in a terminal" on and
// one of them set, that editor in a terminal. New files are made empty,
// never over an existing entry, and then edited. The editor is looked up
// (desktop files, the desktops' lists of default applications) away from
// the GUI thread.

#include "util/desktopapps.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class Fs;
namespace Kw_Config {
class Config;
}

namespace Kw_Edit {

// The settings the editor is chosen by; until start-up sets it the
// desktop's editor is used.
void use(const Kw_Config::Config *config);

// What the choice of an editor looks at.
struct Editors
{
    bool windows = false;
    bool terminalWanted = false;
    QString visual;    // $VISUAL
    QString editor;    // $EDITOR
    QString terminal;  // $TERMINAL
    // Whether a program of this name is found in PATH.
    std::function<bool(const QString &)> hasProgram;
    QList<DesktopApp> apps;
    // MIME type -> the desktop file ids the desktops name as its default
    // applications, the one to use first.
    QHash<QString, QStringList> defaults;
};
// Reads the environment, the applications and the default-application
// lists (mimeapps.list, then defaults.list) of the XDG folders. Any thread.
Editors lookUp(bool terminalWanted);

// The default applications of a mimeapps.list or defaults.list text, in
// the order listed, added to `into` where it names none yet.
void readDefaults(const QByteArray &text, QHash<QString, QStringList> &into);

// The command that edits `path`, whose MIME type (by its name) is
// `mimeType` with these ancestors; none when no editor is known (the file
// is then opened as Open opens it).
std::optional<QList<QByteArray>> editorArgv(const Editors &e, const QByteArray &path, const QString &mimeType,
                                            const QStringList &ancestors);

// The Edit button (F4): starts the editor for a file; returns at once.
void edit(const Fs &file);
// Shift+F4: asks for a name, makes an empty file of it in the folder (an
// existing file of that name is edited as it is) and edits it.
void newFile(const Fs &folder);

} // namespace Kw_Edit
