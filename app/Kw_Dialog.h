#pragma once
// The ways the program talks to the user: a one-line text question, an
// OK/Cancel question, a warning, an information box and an HTML text window.
// The boxes are modal, owned by and centred on the main window, and block
// until answered; call them on the main thread only.

#include <QString>
#include <QStringList>

#include <optional>

namespace Kw_Dialog {

// Text input box. Answers the entered text after OK; nothing after Cancel,
// closing the box, or OK on an empty entry.
std::optional<QString> Dialog(const QString &title, const QString &instruction, const QString &prefill);

// OK/Cancel question; true only for OK (Escape and closing count as Cancel).
bool YesNo(const QString &title, const QString &text);
// A question with the given buttons, the last one cancelling (also Escape);
// answers the index of the button pressed.
int Choose(const QString &title, const QString &text, const QStringList &buttons);

void MessageWarn(const QString &title, const QString &text);
void MessageInfo(const QString &title, const QString &text);

// Shows HTML in the help window and returns at once. Without a text (or with
// an empty one) the whole content of `file` is shown instead; a file that
// cannot be read throws std::runtime_error and shows nothing. With `copy`,
// a "Copy report" button puts that text on the clipboard.
void TextDialog(const QString &title, const std::optional<QString> &text,
                const std::optional<QString> &file = std::nullopt,
                const std::optional<QString> &copy = std::nullopt);

} // namespace Kw_Dialog
