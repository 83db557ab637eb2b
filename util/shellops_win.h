#pragma once
// The Windows shell services behind the file operations (copy with the
// shell's dialogs, shortcut files, the property sheet, the default action,
// starting a program with its window shown). Defined in shellops_win.cpp,
// which is compiled only on Windows; the platform interface calls them.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace WinShell {

void copy(const QStringList &sources, const QString &destination);
QString createShortcut(const QString &shortcutPath, const QString &targetPath);
void showPropertySheet(const QString &path);
QString open(const QString &path);
QString startProgram(const QList<QByteArray> &argv);

} // namespace WinShell
