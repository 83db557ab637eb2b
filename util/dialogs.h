#pragma once
// How code below the application asks the user something: the message
// dialogs of the main window (app/Kw_Dialog), which start-up installs here.
// Until then (and in tests of the lower parts alone) nothing is shown: a
// question is answered as if cancelled and a message goes to standard error.
// Main thread only, like the dialogs themselves.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace dialogs {

// The text input box; nothing after Cancel.
std::optional<QString> text(const QString &title, const QString &instruction, const QString &prefill);
// The OK/Cancel question; true only for OK.
bool yesNo(const QString &title, const QString &text);
// A question with these buttons, the last one cancelling; the index pressed.
int choose(const QString &title, const QString &text, const QStringList &buttons);
void warn(const QString &title, const QString &text);
void info(const QString &title, const QString &text);
// The window the program's own windows are placed over; null before it
// exists.
QWidget *parentWindow();

struct Implementation
{
    std::function<std::optional<QString>(const QString &, const QString &, const QString &)> text;
    std::function<bool(const QString &, const QString &)> yesNo;
    std::function<int(const QString &, const QString &, const QStringList &)> choose;
    std::function<void(const QString &, const QString &)> warn;
    std::function<void(const QString &, const QString &)> info;
    std::function<QWidget *()> parentWindow;
};
// Installs the application's dialogs (start-up, main thread).
void install(Implementation impl);

} // namespace dialogs
