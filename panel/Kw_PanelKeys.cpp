#include "panel/Kw_PanelKeys.h"

#include "util/dialogs.h"
#include "panel/Kw_ActionButtons.h"
#include "panel/Kw_Panel.h"
#include "util/platform.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTreeView>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The keys of the action buttons; an action may have more than one.
struct ActionKey
{
    Qt::KeyboardModifiers mods;
    int key;
    const char16_t *action;
};

const ActionKey actionKeys[] = {
    {Qt::NoModifier, Qt::Key_F5, u"Copy"},
    {Qt::NoModifier, Qt::Key_F6, u"Move"},
    {Qt::NoModifier, Qt::Key_F2, u"Rename"},
    {Qt::ShiftModifier, Qt::Key_F6, u"Rename"},
    {Qt::NoModifier, Qt::Key_F8, u"Delete"},
    {Qt::NoModifier, Qt::Key_Delete, u"Delete"},
    {Qt::AltModifier, Qt::Key_Return, u"Properties"},
    {Qt::AltModifier, Qt::Key_Enter, u"Properties"},
};

// As the tool tips and the help name them.
const struct
{
    const char16_t *action;
    const char16_t *keys;
} keyNames[] = {
    {u"Copy", u"F5"},
    {u"Move", u"F6"},
    {u"Rename", u"F2, Shift+F6"},
    {u"Delete", u"F8, Delete"},
    {u"Properties", u"Alt+Enter"},
};

bool isEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

PanelKeys::PanelKeys(Panel *panel)
    : QObject(panel)
    , panel_(panel)
{
    panel_->treeW->installEventFilter(this);
}

QString PanelKeys::keysOf(const QString &action)
{
    for (const auto &k : keyNames) {
        if (action == QStringView(k.action))
            return QString::fromUtf16(k.keys);
    }
    return {};
}

QString PanelKeys::toolTipOf(const QString &action)
{
    const QString keys = keysOf(action);
    return keys.isEmpty() ? QString() : u"%1 (%2)"_s.arg(action, keys);
}

bool PanelKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == panel_->treeW && event->type() == QEvent::KeyPress) {
        auto *e = static_cast<QKeyEvent *>(event);
        // Keys of the number pad count as the main ones.
        const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
        if (keyPressed(e->key(), mods, e->isAutoRepeat())) {
            e->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool PanelKeys::keyPressed(int key, Qt::KeyboardModifiers mods, bool repeated)
{
    for (const ActionKey &k : actionKeys) {
        if (k.key == key && k.mods == mods) {
            // A held key would stack up one dialog or job per repeat.
            if (!repeated)
                pressAction(QString::fromUtf16(k.action));
            return true;
        }
    }
    const bool plain = mods == Qt::NoModifier;
    if ((key == Qt::Key_Tab && plain) || key == Qt::Key_Backtab) {
        // The other list keeps its current row; only the focus moves.
        panel_->other->treeW->setFocus(key == Qt::Key_Tab ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    if (isEnter(key) && plain) {
        const QModelIndex current = panel_->treeW->currentIndex();
        if (current.isValid())
            panel_->openItem(current);
        return true;
    }
    if ((key == Qt::Key_Backspace && plain) || (key == Qt::Key_Up && mods == Qt::AltModifier)) {
        panel_->upW_clicked();
        return true;
    }
    if (key == Qt::Key_Left && mods == Qt::AltModifier) {
        panel_->backW_clicked();
        return true;
    }
    if (key == Qt::Key_F7 && plain) {
        if (!repeated)
            newFolder();
        return true;
    }
    if (key == Qt::Key_R && mods == Qt::ControlModifier) {
        panel_->refreshCd();
        return true;
    }
    if (key == Qt::Key_L && mods == Qt::ControlModifier) {
        panel_->pathW->setFocus(Qt::ShortcutFocusReason);
        panel_->pathW->selectAll();
        return true;
    }
    return false;
}

bool PanelKeys::pressAction(const QString &action)
{
    NodeList nodes = panel_->selectedNodes();
    if (nodes.empty()) {
        const QModelIndex current = panel_->treeW->currentIndex();
        if (!current.isValid())
            return false;
        // As a click on the row would: the other panel's selection goes.
        panel_->treeW->selectionModel()->select(current,
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        nodes = panel_->selectedNodes();
    }
    if (std::none_of(nodes.cbegin(), nodes.cend(), [](const NodePtr &n) { return bool(n); }))
        return false;
    // The bar may show another panel's listing; the key acts on this
    // selection, so its buttons decide.
    panel_->setActionButtons(nodes);
    for (ActionButton *b : std::as_const(panel_->actionButtons->buttons)) {
        if (b->text() == action) {
            b->click();
            return true;
        }
    }
    return false;
}

void PanelKeys::newFolder()
{
    const NodePtr folder = panel_->cd;
    if (!folder)
        return;
    // The blanks widen the box so that a long name fits.
    const std::optional<QString> name = dialogs::text(
        u"Create directory"_s, u"Name of the new directory in %1:"_s.arg(folder->path()) + QString(80, u' '), {});
    if (!name)
        return;
    // One name, in this folder: a path would put the folder somewhere else.
    const bool badChar = name->contains(u'/') || (platform().isWindows() && name->contains(u'\\'));
    if (badChar || *name == u"."_s || *name == u".."_s) {
        dialogs::warn(u"Create directory"_s,
                      u"\"%1\" is not a name for a directory: it may not be \".\" or \"..\" "
                      u"or contain \"/\"."_s.arg(*name));
        return;
    }
    panel_->unlockRefresh();
    folder->mkdir(*name);
}
