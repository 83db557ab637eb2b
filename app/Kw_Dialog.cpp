/*
 * Puts questions, notices and HTML text on screen through Qt's ready-made boxes and the program's
 * own help window. The boxes take mainWindow as parent and block until closed; the ones that ask
 * then turn the user's choice into a plain value. TextDialog differs: it refills the one shared
 * help window, so a new text replaces the one shown before.
 */
#include "app/Kw_Dialog.h"

#include "app/Kw.h"
#include "app/Kw_Gui.h"
#include "app/Kw_Ostrel.h"
#include "icons/Kw_IconFactory.h"
#include "util/datafiles.h"

#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <stdexcept>

namespace Kw_Dialog {

namespace {

// Null before the state object exists; the boxes then open without a parent.
QWidget *mainWindow()
{
    return Kw::d ? Kw::d->g.mw : nullptr;
}

} // namespace

std::optional<QString> Dialog(const QString &title, const QString &instruction, const QString &prefill)
{
    bool ok = false;
    const QString text = QInputDialog::getText(mainWindow(), title, instruction, QLineEdit::Normal, prefill, &ok);
    if (!ok || text.isEmpty())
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
        made << box.addButton(buttons[i], last ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    }
    if (!made.isEmpty()) {
        box.setEscapeButton(made.back());
        // The cancelling button is the default too, so Enter cancels unless another is chosen.
        box.setDefaultButton(qobject_cast<QPushButton *>(made.back()));
    }
    box.exec();
    // With "Yes", "No", "Cancel", pressing "No" gives 1; a button not in the list counts as the
    // last, 2. An empty list gives -1.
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

void TextDialog(const QString &title, const std::optional<QString> &text, const std::optional<QString> &file)
{
    QString html;
    if (text && !text->isEmpty()) {
        html = *text;
    } else {
        const QString name = file.value_or(QString());
        QFile f(dataFilePath(name));
        // Both failures throw before the help window is touched, so it keeps its earlier text.
        if (!name.isEmpty() && !f.exists())
            throw std::runtime_error(dataFileMissing(QStringLiteral("text file"), name).toStdString());
        if (name.isEmpty() || !f.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read text file " + name.toStdString());
        html = QString::fromUtf8(f.readAll());
    }
    Kw_Gui::Help *help = Kw::d->g.help;
    help->ui.helpText->setHtml(html);
    help->setWindowTitle(title);
    help->show();
}

} // namespace Kw_Dialog
