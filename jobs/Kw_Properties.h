#pragma once
// The properties window of a file or folder on systems where the shell has
// no property sheet: path, type, size, permissions, owner, times and link
// target; a folder's total size and entry count are counted in the
// background so the window never freezes.

#include <QByteArray>
#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>

class Fs;
class QLabel;

struct FolderTotals
{
    qint64 bytes = 0;
    qint64 files = 0;
    qint64 folders = 0;
    qint64 unreadable = 0;
};

// Walks below a folder without following links; stops early when `stop` is
// set. `progress` is called now and then with the totals so far.
FolderTotals countFolder(const QByteArray &path, const std::atomic<bool> &stop,
                         const std::function<void(const FolderTotals &)> &progress = {});

class PropertiesDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PropertiesDialog(const Fs &node, QWidget *parent = nullptr);
    ~PropertiesDialog() override;

    // The label that shows the folder totals (for tests).
    QLabel *contentsLabel() const { return contents; }
    bool counting() const { return countingNow; }

private:
    void showTotals(const FolderTotals &t, bool done);

    QLabel *contents = nullptr;
    bool countingNow = false;
    std::shared_ptr<std::atomic<bool>> stop;
};

// Opens the properties window of a node (non-modal, deleted on close).
PropertiesDialog *showProperties(const Fs &node);
