// The message boxes and the HTML text window, answered the way a user does.
#include "testutil/modal.h"
#include "testutil/testapp.h"

#include "app/Kw_Dialog.h"
#include "app/Kw_Gui.h"

#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// Answers a box by a button of its button box, Escape or the close button.
void answerBox(QDialog *box, const QString &how)
{
    // Escape and the close button take the window's own ways out and need no button, so they are
    // handled before the button box is looked up.
    if (how == u"escape"_s) {
        QTest::keyClick(box, Qt::Key_Escape);
    } else if (how == u"close"_s) {
        box->close();
    } else {
        auto *buttons = box->findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        // Any word other than "ok" that gets this far presses Cancel; a box without the wanted
        // button fails the check below.
        QPushButton *b = buttons->button(how == u"ok"_s ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
    }
}

} // namespace

// The modal calls do not return until the box is answered. So each test hands answerModal a lambda
// first, then makes the call; the lambda copies what the box shows into locals and answers it, and
// the comparisons follow once the call is back. The text window does not wait, so its tests
// inspect it directly through the shared Help object.
class TestDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // TextDialog leaves the shared help window open when it returns, so it is hidden here to keep
    // it out of the next test.
    void cleanup() { Kw::d->g.help->hide(); }

    void dialogAnswer_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("typed"); // null: leave the prefill
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("expected");
        QTest::newRow("OK with new text") << u"ok"_s << u"new name"_s << true << u"new name"_s;
        // A null typed text sends no keys at all, so OK must hand back the prefilled name.
        QTest::newRow("OK keeps the prefill") << u"ok"_s << QString() << true << u"old name"_s;
        // OK with nothing entered counts as no answer, the same as Cancel.
        QTest::newRow("OK on an empty entry") << u"ok"_s << u""_s << false << QString();
        QTest::newRow("Cancel") << u"cancel"_s << u"new name"_s << false << QString();
        QTest::newRow("Escape") << u"escape"_s << u"new name"_s << false << QString();
        QTest::newRow("close button") << u"close"_s << u"new name"_s << false << QString();
    }
    void dialogAnswer()
    {
        QFETCH(QString, how);
        QFETCH(QString, typed);
        QFETCH(bool, answered);
        QFETCH(QString, expected);
        QString title, label, prefill;
        QWidget *parent = nullptr;
        // The captured locals live in this function, and the lambda runs while the Dialog call
        // below is still waiting, so the references stay valid.
        auto seen = answerModal<QInputDialog>([&](QInputDialog *dlg) {
            title = dlg->windowTitle();
            label = dlg->labelText();
            prefill = dlg->textValue();
            parent = dlg->parentWidget();
            QCOMPARE(dlg->textEchoMode(), QLineEdit::Normal);
            if (!typed.isNull()) {
                auto *edit = dlg->findChild<QLineEdit *>();
                // Selecting everything and pressing Backspace clears the prefill through real key
                // events, so the new text replaces it instead of being added to it.
                edit->selectAll();
                QTest::keyClick(edit, Qt::Key_Backspace);
                QTest::keyClicks(edit, typed);
            }
            answerBox(dlg, how);
        });
        const std::optional<QString> result = Kw_Dialog::Dialog(u"Rename"_s, u"New name:"_s, u"old name"_s);
        // Checked first: if the lambda never ran, the locals would still hold their starting
        // values and the comparisons below would mean nothing.
        QVERIFY(*seen);
        QCOMPARE(title, u"Rename"_s);
        QCOMPARE(label, u"New name:"_s);
        QCOMPARE(prefill, u"old name"_s);
        QCOMPARE(parent, Kw::d->g.mw);
        QCOMPARE(result.has_value(), answered);
        // The optional may be read only when it holds a value, which the line before has settled
        // for this row.
        if (answered)
            QCOMPARE(*result, expected);
    }

    void yesNo_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("expected");
        QTest::newRow("OK") << u"ok"_s << true;
        QTest::newRow("Cancel") << u"cancel"_s << false;
        QTest::newRow("Escape") << u"escape"_s << false;
        // Closing the box must count as a refusal, so that a question such as deleting files is
        // never agreed to by accident.
        QTest::newRow("close button") << u"close"_s << false;
    }
    void yesNo()
    {
        QFETCH(QString, how);
        QFETCH(bool, expected);
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QWidget *parent = nullptr;
        auto seen = answerModal<QMessageBox>([&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            parent = box->parentWidget();
            answerBox(box, how);
        });
        const bool result = Kw_Dialog::YesNo(u"Delete?"_s, u"Delete 2 files?"_s);
        QVERIFY(*seen);
        QCOMPARE(result, expected);
        QCOMPARE(title, u"Delete?"_s);
        QCOMPARE(text, u"Delete 2 files?"_s);
        QCOMPARE(icon, QMessageBox::Question);
        QCOMPARE(buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(parent, Kw::d->g.mw);
    }

    void messages_data()
    {
        QTest::addColumn<bool>("warn");
        // The icon travels as an int, so the column needs no metatype for the enum.
        QTest::addColumn<int>("icon");
        QTest::newRow("warning") << true << int(QMessageBox::Warning);
        QTest::newRow("information") << false << int(QMessageBox::Information);
    }
    void messages()
    {
        QFETCH(bool, warn);
        QFETCH(int, icon);
        QString title, text;
        // Starts at -1, which neither row expects, so a box that was never seen cannot match.
        int seenIcon = -1;
        QMessageBox::StandardButtons buttons;
        QWidget *parent = nullptr;
        auto seen = answerModal<QMessageBox>([&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            seenIcon = int(box->icon());
            buttons = box->standardButtons();
            parent = box->parentWidget();
            answerBox(box, u"ok"_s);
        });
        if (warn)
            Kw_Dialog::MessageWarn(u"Title"_s, u"line 1\nline 2"_s);
        else
            Kw_Dialog::MessageInfo(u"Title"_s, u"line 1\nline 2"_s);
        QVERIFY(*seen);
        QCOMPARE(title, u"Title"_s);
        QCOMPARE(text, u"line 1\nline 2"_s);
        QCOMPARE(seenIcon, icon);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(parent, Kw::d->g.mw);
    }

    // The window shows at once and the call returns without waiting.
    void textDialogSource_data()
    {
        // Keeps "no text given" apart from "text given but empty": the first is passed as nullopt,
        // the second as an empty string, and both must fall through to the file.
        QTest::addColumn<bool>("hasText");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QString>("shown");
        QTest::newRow("text, no file") << true << u"<b>bold</b> text"_s << false << u"bold text"_s;
        QTest::newRow("text wins over a file") << true << u"<p>from text</p>"_s << true << u"from text"_s;
        QTest::newRow("no text: the file") << false << QString() << true << u"from file"_s;
        QTest::newRow("empty text: the file") << true << u""_s << true << u"from file"_s;
    }
    void textDialogSource()
    {
        QFETCH(bool, hasText);
        QFETCH(QString, text);
        QFETCH(bool, fileExists);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        const QString file = dir.filePath(u"page.html"_s);
        if (fileExists) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("<html><body><h1>from file</h1></body></html>");
        }
        Kw_Gui::Help *help = Kw::d->g.help;
        // The file path is passed in every row, even when no such file was made; the first row
        // shows that it does not matter as long as there is text.
        Kw_Dialog::TextDialog(u"Page title"_s, hasText ? std::optional<QString>(text) : std::nullopt, file);
        QVERIFY(help->isVisible());
        QCOMPARE(help->windowTitle(), u"Page title"_s);
        QCOMPARE(help->ui.helpText->toPlainText(), shown);
        // Modality only blocks input to the other windows; the call itself has already returned by
        // now.
        QCOMPARE(help->windowModality(), Qt::ApplicationModal);
    }

    void textDialogReplacesWhileOpen()
    {
        Kw_Gui::Help *help = Kw::d->g.help;
        Kw_Dialog::TextDialog(u"First"_s, u"one"_s);
        QVERIFY(help->isVisible());
        // The second call reuses the same open window, so both the title and the text must be
        // replaced.
        Kw_Dialog::TextDialog(u"Second"_s, u"two"_s);
        QVERIFY(help->isVisible());
        QCOMPARE(help->windowTitle(), u"Second"_s);
        QCOMPARE(help->ui.helpText->toPlainText(), u"two"_s);
    }

    void textDialogUnreadableFileShowsNothing()
    {
        Kw_Gui::Help *help = Kw::d->g.help;
        // Gives the window a known state, so the failed call below can be shown to leave it alone.
        Kw_Dialog::TextDialog(u"Before"_s, u"kept"_s);
        help->hide();
        // The throw has to come before the window is touched: it stays hidden and keeps the title
        // and text of the earlier call.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 Kw_Dialog::TextDialog(u"After"_s, std::nullopt, u"no/such/file.html"_s));
        QVERIFY(!help->isVisible());
        QCOMPARE(help->windowTitle(), u"Before"_s);
        QCOMPARE(help->ui.helpText->toPlainText(), u"kept"_s);
    }

    void helpWindowCloses_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << u"ok"_s << int(QDialog::Accepted);
        QTest::newRow("Escape") << u"escape"_s << int(QDialog::Rejected);
    }
    void helpWindowCloses()
    {
        QFETCH(QString, how);
        QFETCH(int, result);
        Kw_Gui::Help *help = Kw::d->g.help;
        Kw_Dialog::TextDialog(u"Help"_s, u"text"_s);
        // The spy is set up after the window opens and before it is answered, so it records just
        // this one closing.
        QSignalSpy finished(help, &QDialog::finished);
        answerBox(help, how);
        QCOMPARE(finished.size(), 1);
        // The first argument of the first recorded signal is the dialog's result code.
        QCOMPARE(finished.first().first().toInt(), result);
        QVERIFY(!help->isVisible());
    }
};

OW_APP_TEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
