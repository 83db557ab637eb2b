/*
 * Asks and tells the user things through modal Qt boxes, and shows longer texts in the one help
 * window that the state object holds. The boxes are built on the stack with the main window as
 * parent, run until answered, and have their result read before they go. TextDialog differs: it
 * refills the shared window and returns while that stays open, so what it sets must last until the
 * next call.
 */
#include "app/Kw_Dialog.h"

#include "app/Kw.h"
#include "app/Kw_Gui.h"
#include "app/Kw_Ostrel.h"
#include "icons/Kw_IconFactory.h"
#include "util/datafiles.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace Kw_Dialog {

namespace {

QWidget *mainWindow()
{
    // Null before the state object exists; a box then simply has no parent.
    return Kw::d ? Kw::d->g.mw : nullptr;
}

} // namespace

std::optional<QString> Dialog(const QString &title, const QString &instruction, const QString &prefill)
{
    QInputDialog box(mainWindow());
    box.setWindowTitle(title);
    box.setInputMode(QInputDialog::TextInput);
    box.setLabelText(instruction);
    box.setTextValue(prefill);
    // Callers widen the box with trailing blanks; a screen reader names the
    // entry by the words alone.
    if (auto *entry = box.findChild<QLineEdit *>())
        entry->setAccessibleName(instruction.trimmed());
    if (box.exec() != QDialog::Accepted)
        return std::nullopt;
    const QString text = box.textValue();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

bool YesNo(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Ok | QMessageBox::Cancel, mainWindow());
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

int Choose(const QString &title, const QString &text, const QStringList &buttons)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, mainWindow());
    QList<QAbstractButton *> made;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        const bool last = i == buttons.size() - 1;
        // Only the last button gets the reject role; a single button is therefore a cancelling
        // one.
        made << box.addButton(buttons[i], last ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    }
    if (!made.isEmpty()) {
        box.setEscapeButton(made.back());
        box.setDefaultButton(qobject_cast<QPushButton *>(made.back()));
    }
    box.exec();
    // The index follows the order in which buttons were added, since QMessageBox may arrange them
    // differently on screen. An unknown button counts as the last; with an empty list the answer
    // is -1.
    const qsizetype pressed = made.indexOf(box.clickedButton());
    return pressed < 0 ? int(buttons.size()) - 1 : int(pressed);
}

void MessageWarn(const QString &title, const QString &text)
{
    QMessageBox::warning(mainWindow(), title, text);
}

void MessageInfo(const QString &title, const QString &text)
{
    QMessageBox::information(mainWindow(), title, text);
}

void TextDialog(const QString &title, const std::optional<QString> &text, const std::optional<QString> &file,
                const std::optional<QString> &copy)
{
    QString html;
    if (text && !text->isEmpty()) {
        html = *text;
    } else {
        const QString name = file.value_or(QString());
        QFile f(dataFilePath(name));
        if (!name.isEmpty() && !f.exists())
            throw std::runtime_error(dataFileMissing(QStringLiteral("text file"), name).toStdString());
        // An empty name ends here too, before an open is tried. Both throws come before the help
        // window is touched, so its earlier content stays.
        if (name.isEmpty() || !f.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read text file " + name.toStdString());
        html = QString::fromUtf8(f.readAll());
    }
    Kw_Gui::Help *help = Kw::d->g.help;
    help->ui.helpText->setHtml(html);
    help->setWindowTitle(title);
    // The help window is reused, so the button is looked up by object name and made, and
    // connected, only once.
    auto *copyButton = help->ui.buttonBox->findChild<QPushButton *>(u"copyReport"_s);
    if (!copyButton && copy) {
        copyButton = help->ui.buttonBox->addButton(u"Copy report"_s, QDialogButtonBox::ActionRole);
        copyButton->setObjectName(u"copyReport"_s);
        copyButton->setToolTip(u"Copy the report to the clipboard"_s);
        // The text is read from the property at the click, so the one connection serves every
        // later report.
        QObject::connect(copyButton, &QPushButton::clicked, help, [help] {
            QGuiApplication::clipboard()->setText(help->property("kw_copy").toString());
        });
    }
    // Set on each call, so a text without a copy clears the report of an earlier one.
    help->setProperty("kw_copy", copy.value_or(QString()));
    // Hides a button left over from an earlier report when this text has nothing to copy.
    if (copyButton)
        copyButton->setVisible(bool(copy));
    help->show();
}

} // namespace Kw_Dialog
