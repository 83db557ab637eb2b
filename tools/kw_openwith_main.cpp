// "Open with": given one file, lets the user pick one of the installed
// desktop applications that handle the file's type (or any application, or
// a command of their own) and starts it on the file. The file's path is
// passed to the application exactly as given, byte for byte.

#include "util/desktopapps.h"
#include "util/platform.h"
#include "util/utils.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#ifndef Q_OS_WIN
#include <spawn.h>
#include <unistd.h>

extern char **environ;
#endif

using namespace Qt::StringLiterals;

namespace {

// Starts the program without waiting for it; it outlives this chooser.
QString launch(const QList<QByteArray> &argv)
{
#ifdef Q_OS_WIN
    return platform().startProgram(argv);
#else
    std::vector<char *> args;
    for (const QByteArray &a : argv)
        args.push_back(const_cast<char *>(a.constData()));
    args.push_back(nullptr);
    pid_t pid = 0;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own, so closing the chooser's terminal or group does
    // not take the application with it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return QString::fromLocal8Bit(std::strerror(rc));
    return {};
#endif
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kw_openwith FILE\n");
        return 2;
    }
#ifdef Q_OS_WIN
    // The wide argument, as UTF-8 like every path the program holds there.
    const QByteArray path = QCoreApplication::arguments().at(1).toUtf8();
#else
    const QByteArray path(argv[1]);
#endif
    const QString shown = fsPathToText(path);

    const QList<DesktopApp> all = loadDesktopApps();
    const QList<DesktopApp> matching = appsForFile(all, path);

    QDialog dlg;
    dlg.setWindowTitle(u"Open with"_s);
    dlg.resize(420, 460);
    auto *layout = new QVBoxLayout(&dlg);
    const QString typeName = mimeTypeOfFile(path).comment();
    auto *label = new QLabel(u"Choose an application to open\n%1\n(%2)"_s.arg(QFileInfo(shown).fileName(), typeName),
                             &dlg);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto *list = new QListWidget(&dlg);
    layout->addWidget(list);
    auto *showAll = new QCheckBox(u"Show all applications"_s, &dlg);
    layout->addWidget(showAll);
    layout->addWidget(new QLabel(u"Or use a command:"_s, &dlg));
    auto *custom = new QLineEdit(&dlg);
    custom->setPlaceholderText(u"program and arguments; the file is added at the end"_s);
    layout->addWidget(custom);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);

    const auto fill = [&](bool everything) {
        list->clear();
        const QList<DesktopApp> &apps = everything || matching.isEmpty() ? all : matching;
        for (qsizetype i = 0; i < apps.size(); ++i) {
            auto *item = new QListWidgetItem(QIcon::fromTheme(apps[i].icon), apps[i].name, list);
            item->setData(Qt::UserRole, QVariant::fromValue(apps[i].id));
        }
        list->sortItems();
        if (list->count())
            list->setCurrentRow(0);
    };
    fill(false);
    showAll->setChecked(matching.isEmpty());
    QObject::connect(showAll, &QCheckBox::toggled, &dlg, fill);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dlg, &QDialog::accept);

    while (dlg.exec() == QDialog::Accepted) {
        std::optional<QList<QByteArray>> cmd;
        if (!custom->text().trimmed().isEmpty()) {
            QList<QByteArray> words;
            for (const QString &w : QProcess::splitCommand(custom->text()))
                words << w.toUtf8();
            words << path;
            cmd = words;
        } else if (QListWidgetItem *item = list->currentItem()) {
            const QString id = item->data(Qt::UserRole).toString();
            for (const DesktopApp &a : all)
                if (a.id == id)
                    cmd = execArgv(a, path);
        }
        if (!cmd || cmd->isEmpty()) {
            QMessageBox::warning(&dlg, u"Open with"_s, u"Choose an application or enter a command."_s);
            continue;
        }
        const QString error = launch(*cmd);
        if (error.isEmpty())
            return 0;
        QMessageBox::warning(&dlg, u"Open with"_s,
                             u"Could not start %1:\n%2"_s.arg(QString::fromUtf8(cmd->first()), error));
    }
    return 1;
}
