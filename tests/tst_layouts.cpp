// The five windows as the rest of the program and the user meet them: object
// names and kinds that controllers look up, the texts and titles a user reads,
// the grid places of the main window's columns and the dialogs' own buttons.

#include <QtTest>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QSplitter>
#include <QHeaderView>
#include <QTreeView>
#include <QTreeWidget>

#include <memory>

#include "app/Kw_Gui.h"
#include "panel/Kw_ListView.h"

using namespace Qt::StringLiterals;

namespace {

// Builds a fresh, parentless window for each call, owned by the caller, so no data row sees what
// an earlier one did to its window. The kind strings are also the windows' object names, which
// windows() compares.
std::unique_ptr<QWidget> makeWindow(const QString &kind)
{
    if (kind == u"MainWindow"_s)
        return std::make_unique<Kw_Gui::MainWindow>();
    if (kind == u"Config"_s)
        return std::make_unique<Kw_Gui::Config>();
    if (kind == u"Help"_s)
        return std::make_unique<Kw_Gui::Help>();
    if (kind == u"Find"_s)
        return std::make_unique<Kw_Gui::Find>();
    if (kind == u"Jobstatus"_s)
        return std::make_unique<Kw_Gui::Jobstatus>();
    // An unknown kind gives null. windows() tests for that, but named() and showAndWait() use the
    // pointer as it is, so a kind in the data tables has to be one of the five above.
    return nullptr;
}

// Exactly one object of that name, or null: a duplicate name would make a
// lookup by name ambiguous.
QObject *named(QWidget *window, const QString &name)
{
    // The search goes down through all levels and is made for QObject, not QWidget, because
    // layouts are looked up by name too. The window itself is not among its own children.
    const QList<QObject *> found = window->findChildren<QObject *>(name);
    // No match and several matches both end as null: two objects called "status" in one window
    // give a size of 2 and fail the lookup just as a missing one does.
    return found.size() == 1 ? found.first() : nullptr;
}

// Null passes through the cast, so a missing or duplicate name stays null. A layout's name such as
// "left" gives null as well, because a layout is no widget.
QWidget *namedWidget(QWidget *window, const QString &name)
{
    return qobject_cast<QWidget *>(named(window, name));
}

// A widget's own geometry is relative to its parent. Mapping its corner to a common ancestor makes
// widgets from different containers comparable. `w` must be a descendant of `window`, and the
// layouts must have run, so callers show the window first.
QRect rectIn(QWidget *window, QWidget *w)
{
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// Positions can be relied on once the layouts have been activated by showing the window. The wait
// gives up after a timeout and returns false, so callers wrap the call in QVERIFY.
bool showAndWait(QWidget *window)
{
    window->show();
    return QTest::qWaitForWindowExposed(window);
}

// The object names of a box layout's items in order; spacers read "|spacer|".
QStringList itemNames(QLayout *layout)
{
    // Goes one level deep: a nested layout adds its own name, not the names of its items, so
    // mainHoriz reads "left", "center", "right".
    QStringList names;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        // An item is a widget, a layout or a spacer, and the accessors for the other two kinds
        // return null, so the first one that answers decides what is added.
        if (QWidget *w = item->widget())
            names << w->objectName();
        else if (QLayout *l = item->layout())
            names << l->objectName();
        else if (item->spacerItem())
            names << u"|spacer|"_s;
    }
    return names;
}

} // namespace

// Qt Test finds the private slots through the meta-object. A slot ending in _data fills a table,
// and the slot of the same name without the ending then runs once per row. The tests share no
// members: each builds its own window, so they may be reordered or run alone.
class TstLayouts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windows_data();
    void windows();
    void namedObjects_data();
    void namedObjects();
    void gridPlaces_data();
    void gridPlaces();
    void screenOrder_data();
    void screenOrder();
    void mainWindowSplitterAndLists();
    void mainWindowButtonSizing();
    void actionButtonsStayCentred();
    void configInitialStates_data();
    void configInitialStates();
    void configStartOptionsExcludeEachOther();
    void findHitList();
    void dialogButtons_data();
    void dialogButtons();
};

void TstLayouts::windows_data()
{
    // Columns are declared before any row, and each row streams its values in this order and with
    // exactly these types. QFETCH in windows() picks them up by the same names and types.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("baseClass");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Qt::WindowModality>("modality");

    QTest::newRow("main") << u"MainWindow"_s << u"QMainWindow"_s << u"Ostrel Wendrel"_s
                          << QSize(766, 568) << Qt::NonModal;
    QTest::newRow("settings") << u"Config"_s << u"QDialog"_s << u"Configuration"_s
                              << QSize(624, 376) << Qt::NonModal;
    QTest::newRow("help") << u"Help"_s << u"QDialog"_s << u"Help"_s << QSize(581, 557)
                          << Qt::ApplicationModal;
    QTest::newRow("find") << u"Find"_s << u"QDialog"_s << u"Find"_s << QSize(569, 390)
                          << Qt::NonModal;
    QTest::newRow("job status") << u"Jobstatus"_s << u"QDialog"_s << u"Job status"_s
                                << QSize(538, 425) << Qt::ApplicationModal;
}

void TstLayouts::windows()
{
    QFETCH(QString, kind);
    QFETCH(QString, baseClass);
    QFETCH(QString, title);
    QFETCH(QSize, size);
    QFETCH(Qt::WindowModality, modality);

    // The window is examined as its constructor leaves it. Showing it first would let the window
    // system change its size and would break the visibility check.
    const auto window = makeWindow(kind);
    QVERIFY(window);
    QCOMPARE(window->objectName(), kind);
    // Asks for the direct base class, so a class put between the window and QDialog would fail
    // here. It also relies on the window having Q_OBJECT: without it a main window would report
    // itself as QMainWindow and its base as QWidget.
    QCOMPARE(QString::fromLatin1(window->metaObject()->superClass()->className()), baseClass);
    QVERIFY(window->isWindow());
    QVERIFY(!window->parentWidget());
    QVERIFY(!window->isVisible());
    QCOMPARE(window->windowTitle(), title);
    QCOMPARE(window->size(), size);
    QCOMPARE(window->windowModality(), modality);
}

// One row per object that is found by name. The class is the exact class name; the text is what a
// user reads on it, or empty.
void TstLayouts::namedObjects_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");

    // `text` may be left out for objects that show none. A null string equals an empty one in the
    // comparison, so both spellings in the rows below mean "no text".
    const auto row = [](const QString &kind, const QString &name, const QString &cls,
                        const QString &text = QString()) {
        // The row name joins window and object, as in "MainWindow left_back", so it stays unique
        // although names such as "status" and "buttonBox" occur in more than one window.
        QTest::addRow("%s %s", qPrintable(kind), qPrintable(name)) << kind << name << cls << text;
    };

    const QString mw = u"MainWindow"_s;
    row(mw, u"centralwidget"_s, u"QWidget"_s);
    row(mw, u"gridLayout"_s, u"QGridLayout"_s);
    row(mw, u"splitter"_s, u"QSplitter"_s);
    row(mw, u"layoutWidget"_s, u"QWidget"_s);
    row(mw, u"mainHoriz"_s, u"QHBoxLayout"_s);
    row(mw, u"left"_s, u"QGridLayout"_s);
    row(mw, u"center"_s, u"QVBoxLayout"_s);
    row(mw, u"right"_s, u"QGridLayout"_s);
    // Both panels have the same set of widgets under a side prefix. Their layouts do not follow
    // that pattern, so those names are chosen by side.
    for (const QString &side : {u"left"_s, u"right"_s}) {
        const bool isLeft = side == u"left"_s;
        row(mw, side + u"_status"_s, u"QLabel"_s, u"status"_s);
        row(mw, isLeft ? u"horizontalLayout"_s : u"horizontalLayout_4"_s, u"QHBoxLayout"_s);
        // The back and up buttons carry no text; the empty string here is a requirement, not a gap
        // in the table.
        row(mw, side + u"_back"_s, u"QPushButton"_s, QString());
        row(mw, side + u"_up"_s, u"QPushButton"_s, QString());
        row(mw, side + u"_history"_s, u"QPushButton"_s, u"History"_s);
        row(mw, side + u"_bookmarks"_s, u"QPushButton"_s, u"Bookmarks"_s);
        row(mw, side + u"_find"_s, u"QPushButton"_s, u"Find"_s);
        row(mw, side + u"_path"_s, u"QLineEdit"_s);
        row(mw, side + u"_preview_container"_s, u"QWidget"_s);
        row(mw, isLeft ? u"gridLayout_2"_s : u"gridLayout_3"_s, u"QGridLayout"_s);
        row(mw, side + u"_preview_gv"_s, u"QGraphicsView"_s);
        // No placeholder text: the preview puts its caption there.
        row(mw, side + u"_preview_text"_s, u"QLabel"_s, QString());
        // The list must be the program's own ListView. The className check would reject a plain Qt
        // view put in its place.
        row(mw, side + u"_tree"_s, u"ListView"_s);
    }
    row(mw, u"verticalLayout_4"_s, u"QVBoxLayout"_s);
    row(mw, u"help"_s, u"QPushButton"_s, u"Menu"_s);
    row(mw, u"configure"_s, u"QPushButton"_s, u"Configure"_s);
    row(mw, u"refresh"_s, u"QPushButton"_s, u"Refresh"_s);
    row(mw, u"horizontalLayout_5"_s, u"QHBoxLayout"_s);
    row(mw, u"toleft"_s, u"QToolButton"_s, QString());
    row(mw, u"toright"_s, u"QToolButton"_s, QString());
    row(mw, u"actionButtonsLayout"_s, u"QVBoxLayout"_s);
    row(mw, u"jobs"_s, u"QTreeWidget"_s);

    const QString cf = u"Config"_s;
    row(cf, u"rememberStartFolders"_s, u"QRadioButton"_s,
        u"Remember start directories from last run"_s);
    row(cf, u"startAtSpecifiedFolders"_s, u"QRadioButton"_s,
        u"Always start at specified directories"_s);
    row(cf, u"leftStartDir"_s, u"QLineEdit"_s);
    row(cf, u"useCurrentLeft"_s, u"QPushButton"_s, u"Use current"_s);
    row(cf, u"rightStartDir"_s, u"QLineEdit"_s);
    row(cf, u"useCurrentRight"_s, u"QPushButton"_s, u"Use current"_s);
    row(cf, u"showHidden"_s, u"QCheckBox"_s, u"Show hidden files"_s);
    row(cf, u"showThumbs"_s, u"QCheckBox"_s,
        u"Show photo thumbnails (may slow down listing of folders)"_s);
    row(cf, u"showIcons"_s, u"QCheckBox"_s, u"Show file icons (may slow down listing of folders)"_s);
    row(cf, u"useInternalFileCopy"_s, u"QCheckBox"_s,
        u"Use internal method for copying files (faster but shows no progress bar)"_s);
    row(cf, u"confirmDelete"_s, u"QCheckBox"_s, u"Confirm delete"_s);
    row(cf, u"buttonBox"_s, u"QDialogButtonBox"_s);

    const QString hp = u"Help"_s;
    row(hp, u"helpText"_s, u"QTextEdit"_s);
    row(hp, u"buttonBox"_s, u"QDialogButtonBox"_s);

    const QString fd = u"Find"_s;
    row(fd, u"heading"_s, u"QLabel"_s, QString());
    row(fd, u"input"_s, u"QLineEdit"_s);
    row(fd, u"recursive"_s, u"QCheckBox"_s, u"Search sub-folders recursively"_s);
    row(fd, u"status"_s, u"QLabel"_s, u"Status"_s);
    row(fd, u"currentSearch"_s, u"QLabel"_s, u"Current searching for"_s);
    row(fd, u"start"_s, u"QPushButton"_s, u"Start"_s);
    row(fd, u"stop"_s, u"QPushButton"_s, u"Stop"_s);
    row(fd, u"instruction"_s, u"QLabel"_s, u"Click on results below to navigate to the result"_s);
    row(fd, u"hitlist"_s, u"ListView"_s);
    row(fd, u"close"_s, u"QPushButton"_s, u"Close"_s);

    const QString js = u"Jobstatus"_s;
    // "gridLayout" and "horizontalLayout" are used in the main window too. That is no clash,
    // because each lookup stays inside one window.
    row(js, u"gridLayout"_s, u"QGridLayout"_s);
    row(js, u"output"_s, u"QPlainTextEdit"_s);
    row(js, u"status"_s, u"QLabel"_s, u"status"_s);
    row(js, u"horizontalLayout"_s, u"QHBoxLayout"_s);
    row(js, u"stop"_s, u"QPushButton"_s, u"Stop Job"_s);
    row(js, u"start"_s, u"QPushButton"_s, u"Start Job"_s);
    row(js, u"close"_s, u"QPushButton"_s, u"Close"_s);
}

void TstLayouts::namedObjects()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, text);

    const auto window = makeWindow(kind);
    QObject *obj = named(window.get(), name);
    QVERIFY2(obj, qPrintable(u"no single object named "_s + name));
    // Compares the object's own class name and not what it inherits, so a subclass of QPushButton
    // fails a row that says QPushButton.
    QCOMPARE(QString::fromLatin1(obj->metaObject()->className()), className);
    // Widgets without a text property (lists, views, containers) read as empty.
    QCOMPARE(obj->property("text").toString(), text);
}

// Each row names a grid, an item in it, and the item's row, column, row span and column span. The
// item may be a widget or a nested layout.
void TstLayouts::gridPlaces_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("rowSpan");
    QTest::addColumn<int>("columnSpan");

    const auto row = [](const QString &kind, const QString &grid, const QString &name, int r,
                        int c, int rs, int cs) {
        QTest::addRow("%s %s", qPrintable(kind), qPrintable(name))
            << kind << grid << name << r << c << rs << cs;
    };

    const QString mw = u"MainWindow"_s;
    // The two sides are not mirror images: the left preview and tree sit in rows 7 and 9, the
    // right ones in 6 and 7, and the left status and button row span two columns. Changing one
    // side does not call for the same numbers on the other.
    row(mw, u"left"_s, u"left_status"_s, 2, 0, 1, 2);
    row(mw, u"left"_s, u"horizontalLayout"_s, 4, 0, 1, 2);
    row(mw, u"left"_s, u"left_path"_s, 5, 0, 1, 1);
    row(mw, u"left"_s, u"left_preview_container"_s, 7, 0, 1, 1);
    row(mw, u"left"_s, u"left_tree"_s, 9, 0, 1, 1);
    row(mw, u"right"_s, u"right_status"_s, 2, 0, 1, 1);
    row(mw, u"right"_s, u"horizontalLayout_4"_s, 4, 0, 1, 1);
    row(mw, u"right"_s, u"right_path"_s, 5, 0, 1, 1);
    row(mw, u"right"_s, u"right_preview_container"_s, 6, 0, 1, 1);
    row(mw, u"right"_s, u"right_tree"_s, 7, 0, 1, 1);
    row(mw, u"gridLayout_2"_s, u"left_preview_gv"_s, 0, 0, 1, 1);
    row(mw, u"gridLayout_2"_s, u"left_preview_text"_s, 1, 0, 1, 1);
    row(mw, u"gridLayout_3"_s, u"right_preview_gv"_s, 0, 0, 1, 1);
    row(mw, u"gridLayout_3"_s, u"right_preview_text"_s, 1, 0, 1, 1);
    row(mw, u"gridLayout"_s, u"splitter"_s, 0, 0, 1, 1);

    const QString js = u"Jobstatus"_s;
    row(js, u"gridLayout"_s, u"output"_s, 0, 0, 1, 2);
    row(js, u"gridLayout"_s, u"status"_s, 2, 0, 1, 2);
    // Starting at row 3 with a span of 3 by 2, the button row covers grid rows 3 to 5 and columns
    // 0 and 1.
    row(js, u"gridLayout"_s, u"horizontalLayout"_s, 3, 0, 3, 2);
}

void TstLayouts::gridPlaces()
{
    QFETCH(QString, kind);
    QFETCH(QString, grid);
    QFETCH(QString, name);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, rowSpan);
    QFETCH(int, columnSpan);

    const auto window = makeWindow(kind);
    // The grid is looked up by name as well, so a grid deep inside the window is reached the same
    // way as the outermost one.
    auto *layout = qobject_cast<QGridLayout *>(named(window.get(), grid));
    QVERIFY(layout);
    QObject *obj = named(window.get(), name);
    QVERIFY(obj);

    // Stays -1 when the object exists but is not a direct item of this grid, for instance when it
    // has moved into a layout nested in it.
    int index = -1;
    // Widgets and layouts need different indexOf overloads. An object can be one or the other, not
    // both, so the order of the two casts does not matter.
    if (auto *w = qobject_cast<QWidget *>(obj))
        index = layout->indexOf(w);
    else if (auto *l = qobject_cast<QLayout *>(obj))
        index = layout->indexOf(l);
    QVERIFY2(index >= 0, qPrintable(name + u" is not an item of "_s + grid));

    // Starts from values that no expected place has, so a position that was not filled in could
    // not pass as a right one.
    int r = -1, c = -1, rs = -1, cs = -1;
    layout->getItemPosition(index, &r, &c, &rs, &cs);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    QCOMPARE(rs, rowSpan);
    QCOMPARE(cs, columnSpan);
}

// Each row lists widgets in the order they appear on screen along one direction. The names must
// belong to visible widgets, since a layout has no widget rectangle to compare.
void TstLayouts::screenOrder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Qt::Orientation>("direction");
    QTest::addColumn<QStringList>("names");

    const QString mw = u"MainWindow"_s;
    // left_back stands for the whole button row, whose layout cannot be named here. The jobs list
    // lies in the other half of the splitter, which is why the places are compared in window
    // coordinates.
    QTest::newRow("main left column")
        << mw << Qt::Vertical
        << QStringList{u"left_status"_s, u"left_back"_s, u"left_path"_s,
                       u"left_preview_container"_s, u"left_tree"_s, u"jobs"_s};
    QTest::newRow("main right column")
        << mw << Qt::Vertical
        << QStringList{u"right_status"_s, u"right_back"_s, u"right_path"_s,
                       u"right_preview_container"_s, u"right_tree"_s, u"jobs"_s};
    QTest::newRow("main centre column")
        << mw << Qt::Vertical
        << QStringList{u"help"_s, u"configure"_s, u"refresh"_s, u"toleft"_s};
    // One widget is taken from each column. That is enough to show that the columns stand side by
    // side without overlapping.
    QTest::newRow("main columns")
        << mw << Qt::Horizontal << QStringList{u"left_tree"_s, u"help"_s, u"right_tree"_s};
    QTest::newRow("main left buttons")
        << mw << Qt::Horizontal
        << QStringList{u"left_back"_s, u"left_up"_s, u"left_history"_s, u"left_bookmarks"_s,
                       u"left_find"_s};
    QTest::newRow("main right buttons")
        << mw << Qt::Horizontal
        << QStringList{u"right_back"_s, u"right_up"_s, u"right_history"_s,
                       u"right_bookmarks"_s, u"right_find"_s};
    QTest::newRow("main mirror buttons")
        << mw << Qt::Horizontal << QStringList{u"toleft"_s, u"toright"_s};

    QTest::newRow("settings") << u"Config"_s << Qt::Vertical
                              << QStringList{u"rememberStartFolders"_s,
                                             u"startAtSpecifiedFolders"_s, u"leftStartDir"_s,
                                             u"rightStartDir"_s, u"showHidden"_s,
                                             u"showThumbs"_s, u"showIcons"_s,
                                             u"useInternalFileCopy"_s, u"confirmDelete"_s,
                                             u"buttonBox"_s};
    QTest::newRow("settings left start")
        << u"Config"_s << Qt::Horizontal << QStringList{u"leftStartDir"_s, u"useCurrentLeft"_s};
    QTest::newRow("settings right start")
        << u"Config"_s << Qt::Horizontal
        << QStringList{u"rightStartDir"_s, u"useCurrentRight"_s};

    QTest::newRow("help") << u"Help"_s << Qt::Vertical
                          << QStringList{u"helpText"_s, u"buttonBox"_s};

    QTest::newRow("find") << u"Find"_s << Qt::Vertical
                          << QStringList{u"heading"_s, u"input"_s, u"recursive"_s, u"status"_s,
                                         u"currentSearch"_s, u"start"_s, u"instruction"_s,
                                         u"hitlist"_s, u"close"_s};
    QTest::newRow("find start stop")
        << u"Find"_s << Qt::Horizontal << QStringList{u"start"_s, u"stop"_s};

    // The stop button stands for the button row; the next table row checks the order within it.
    QTest::newRow("job status") << u"Jobstatus"_s << Qt::Vertical
                                << QStringList{u"output"_s, u"status"_s, u"stop"_s};
    QTest::newRow("job status buttons")
        << u"Jobstatus"_s << Qt::Horizontal
        << QStringList{u"stop"_s, u"start"_s, u"close"_s};
}

// Each widget lies wholly below (or right of) the one before it.
void TstLayouts::screenOrder()
{
    QFETCH(QString, kind);
    QFETCH(Qt::Orientation, direction);
    QFETCH(QStringList, names);

    const auto window = makeWindow(kind);
    // Without this the widgets would still have their default geometry and the comparisons below
    // would say nothing about the layout.
    QVERIFY(showAndWait(window.get()));

    QRect previous;
    QString previousName;
    for (const QString &name : names) {
        QWidget *w = namedWidget(window.get(), name);
        QVERIFY2(w, qPrintable(name));
        QVERIFY2(w->isVisible(), qPrintable(name));
        const QRect r = rectIn(window.get(), w);
        // A widget squeezed to no width or height could still satisfy the order, so it is refused
        // first.
        QVERIFY2(!r.isEmpty(), qPrintable(name));
        // The first name has nothing before it to be compared with; each later one is compared
        // with its direct neighbour in the list.
        if (!previousName.isEmpty()) {
            const QString what = previousName + u" before "_s + name;
            if (direction == Qt::Vertical) {
                // bottom() is the last row of pixels inside the rectangle, top + height - 1. A
                // widget at top 10 with height 20 ends at 29, so the next may start at 30,
                // directly touching, while 29 would be an overlap.
                QVERIFY2(r.top() > previous.bottom(), qPrintable(what));
            } else {
                QVERIFY2(r.left() > previous.right(), qPrintable(what));
            }
        }
        previous = r;
        previousName = name;
    }
}

// Checks how the main window is nested: central widget, splitter, then the columns above and the
// jobs list below. The window is not shown, as these are settings and not positions.
void TstLayouts::mainWindowSplitterAndLists()
{
    Kw_Gui::MainWindow mw;
    Ui_MainWindow &ui = mw.ui;

    QCOMPARE(mw.centralWidget(), ui.centralwidget);
    QCOMPARE(ui.centralwidget->layout(), ui.gridLayout);
    QCOMPARE(ui.splitter->orientation(), Qt::Vertical);
    QCOMPARE(ui.splitter->count(), 2);
    QCOMPARE(ui.splitter->widget(0), ui.layoutWidget);
    // QCOMPARE wants both sides to be of one type, so the QTreeWidget pointer is turned into a
    // QWidget pointer.
    QCOMPARE(ui.splitter->widget(1), static_cast<QWidget *>(ui.jobs));
    QCOMPARE(ui.layoutWidget->layout(), ui.mainHoriz);
    QCOMPARE(itemNames(ui.mainHoriz), (QStringList{u"left"_s, u"center"_s, u"right"_s}));
    // A default QMargins is zero on all four sides. actionButtonsStayCentred() relies on it when
    // it measures down to the pane's lower edge.
    QCOMPARE(ui.mainHoriz->contentsMargins(), QMargins());
    QCOMPARE(ui.gridLayout_2->contentsMargins(), QMargins());
    QCOMPARE(ui.gridLayout_3->contentsMargins(), QMargins());
    QCOMPARE(ui.left_preview_container->layout(), ui.gridLayout_2);
    QCOMPARE(ui.right_preview_container->layout(), ui.gridLayout_3);

    QCOMPARE(ui.jobs->minimumHeight(), 44);
    QVERIFY(!ui.jobs->rootIsDecorated());
    // The panels' lists are rows, not a grid of cells.
    for (ListView *list : {ui.left_tree, ui.right_tree}) {
        QVERIFY2(!list->showGrid(), qPrintable(list->objectName()));
        // isHidden() tells whether the header was hidden explicitly. isVisible() would be false
        // for every child here, since the window has not been shown.
        QVERIFY2(list->verticalHeader()->isHidden(), qPrintable(list->objectName()));
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    }

    QCOMPARE(ui.left_status->alignment(), Qt::AlignCenter);
    QCOMPARE(ui.right_status->alignment(), Qt::AlignCenter);
}

void TstLayouts::mainWindowButtonSizing()
{
    Kw_Gui::MainWindow mw;
    Ui_MainWindow &ui = mw.ui;

    // The arguments are horizontal, then vertical: the width hint is the least the button takes,
    // and the height is fixed to the hint.
    const QSizePolicy minimumWidth(QSizePolicy::Minimum, QSizePolicy::Fixed);
    const QList<std::pair<QWidget *, QSizePolicy>> expected{
        {ui.left_up, minimumWidth},       {ui.right_up, minimumWidth},
        {ui.left_history, minimumWidth},  {ui.right_history, minimumWidth},
        {ui.left_bookmarks, minimumWidth}, {ui.right_bookmarks, minimumWidth},
        {ui.toleft, minimumWidth},        {ui.toright, minimumWidth},
    };
    // Back and find are left out of this list; their widths are covered with the others in the
    // loop further down.
    for (const auto &[widget, policy] : expected) {
        // The two directions are compared one by one, so other parts of a size policy, such as
        // stretch factors, are not tied down here.
        QCOMPARE(widget->sizePolicy().horizontalPolicy(), policy.horizontalPolicy());
        QCOMPARE(widget->sizePolicy().verticalPolicy(), policy.verticalPolicy());
    }
    // However wide the window, the buttons above a list keep to their
    // contents; the room beyond them stays empty.
    mw.resize(1600, 600);
    QVERIFY(showAndWait(&mw));
    // The Minimum policy by itself would let a button grow, so the spare width has to be taken up
    // elsewhere in the row. At 1600 pixels there is plenty of it, and a button that took a share
    // would be wider than its hint.
    for (QPushButton *b : {ui.left_back, ui.left_up, ui.left_history, ui.left_bookmarks, ui.left_find, ui.right_back,
                           ui.right_up, ui.right_history, ui.right_bookmarks, ui.right_find})
        QVERIFY2(b->width() <= b->sizeHint().width(), qPrintable(u"%1: %2 px for %3"_s.arg(b->objectName())
                                                                      .arg(b->width())
                                                                      .arg(b->sizeHint().width())));
}

// The bar is filled at run time; the spacers around it keep it in the middle
// of the centre column however many buttons it holds.
void TstLayouts::actionButtonsStayCentred()
{
    Kw_Gui::MainWindow mw;
    Ui_MainWindow &ui = mw.ui;

    // The order matters to the rest of this test: the loop below takes items 2 and 4 as spacers,
    // and the gaps are measured from toleft, the item just above the first spacer.
    QCOMPARE(itemNames(ui.center),
             (QStringList{u"verticalLayout_4"_s, u"horizontalLayout_5"_s, u"|spacer|"_s,
                          u"actionButtonsLayout"_s, u"|spacer|"_s}));
    QCOMPARE(ui.actionButtonsLayout->count(), 0);
    QCOMPARE(itemNames(ui.verticalLayout_4),
             (QStringList{u"help"_s, u"configure"_s, u"refresh"_s}));
    // Both spacers need the same hint and the same expanding policy, since only then do they share
    // the spare height evenly. The list checked above guarantees that spacerItem() is not null
    // here.
    for (int i : {2, 4}) {
        QSpacerItem *spacer = ui.center->itemAt(i)->spacerItem();
        QCOMPARE(spacer->sizeHint(), QSize(20, 40));
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    }

    // The parent given here is temporary: addWidget() moves the button to the widget that holds
    // the layout, which is layoutWidget. rectIn() needs that, and the button is destroyed with the
    // window.
    auto *first = new QPushButton(u"Copy"_s, ui.centralwidget);
    auto *last = new QPushButton(u"Delete"_s, ui.centralwidget);
    ui.actionButtonsLayout->addWidget(first);
    ui.actionButtonsLayout->addWidget(last);
    QVERIFY(showAndWait(&mw));

    // Both gaps are taken from a bottom() edge and so count one pixel too many. With the bar
    // ending at 199 in a pane 300 high, `below` is 101 for 100 free pixels; the extra pixel
    // cancels out in the difference.
    const int above = rectIn(ui.layoutWidget, first).top()
                      - rectIn(ui.layoutWidget, ui.toleft).bottom();
    const int below = ui.layoutWidget->height() - rectIn(ui.layoutWidget, last).bottom();
    // Forty is the height the spacers ask for. Wider gaps show that there is spare height to
    // share, without which being centred would prove little.
    QVERIFY2(above > 40 && below > 40, qPrintable(u"%1 / %2"_s.arg(above).arg(below)));
    // Allows one layout spacing, which can fall on one side of the bar and not the other, plus two
    // pixels for rounding. With a spacing of 6, gaps of 100 and 92 pass, and 100 and 91 do not.
    QVERIFY2(qAbs(above - below) <= ui.center->spacing() + 2,
             qPrintable(u"%1 / %2"_s.arg(above).arg(below)));
}

// States of the settings before any stored value is applied, with the title of the group box each
// button belongs to. Of the two start options exactly one begins checked.
void TstLayouts::configInitialStates_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("frame");

    const QString start = u"Start directories"_s;
    const QString misc = u"Miscellaneous"_s;
    QTest::newRow("remember") << u"rememberStartFolders"_s << true << start;
    QTest::newRow("specified") << u"startAtSpecifiedFolders"_s << false << start;
    QTest::newRow("hidden") << u"showHidden"_s << false << misc;
    QTest::newRow("thumbs") << u"showThumbs"_s << true << misc;
    QTest::newRow("icons") << u"showIcons"_s << false << misc;
    QTest::newRow("internal copy") << u"useInternalFileCopy"_s << false << misc;
    QTest::newRow("confirm delete") << u"confirmDelete"_s << false << misc;
}

void TstLayouts::configInitialStates()
{
    QFETCH(QString, name);
    QFETCH(bool, checked);
    QFETCH(QString, frame);

    Kw_Gui::Config config;
    // QAbstractButton is the common base of the radio buttons and check boxes, so one test serves
    // both.
    auto *button = qobject_cast<QAbstractButton *>(named(&config, name));
    QVERIFY(button);
    QVERIFY(button->isCheckable());
    QCOMPARE(button->isChecked(), checked);
    // Looks at the direct parent. A layout inside the box does not get in the way, because layouts
    // are not parents of widgets, but an extra container widget would make this null.
    auto *group = qobject_cast<QGroupBox *>(button->parentWidget());
    QVERIFY(group);
    QCOMPARE(group->title(), frame);
}

void TstLayouts::configStartOptionsExcludeEachOther()
{
    Kw_Gui::Config config;
    QVERIFY(showAndWait(&config));
    // click() acts as a user's click would, including the exclusion between radio buttons. Both
    // directions are tried, since starting from the checked one alone would not show that it can
    // be chosen again.
    config.ui.startAtSpecifiedFolders->click();
    QVERIFY(config.ui.startAtSpecifiedFolders->isChecked());
    QVERIFY(!config.ui.rememberStartFolders->isChecked());
    config.ui.rememberStartFolders->click();
    QVERIFY(config.ui.rememberStartFolders->isChecked());
    QVERIFY(!config.ui.startAtSpecifiedFolders->isChecked());
}

void TstLayouts::findHitList()
{
    Kw_Gui::Find find;
    // The list's one column and its heading come with the controller's hit
    // model; the layout holds the view alone.
    QVERIFY(qobject_cast<ListView *>(find.ui.hitlist));
    // A default model set by the layout would be caught here; the view must come out empty.
    QVERIFY(!find.ui.hitlist->model());
    // The controller checks it when it is built, not the layout.
    QVERIFY(!find.ui.recursive->isChecked());
}

void TstLayouts::dialogButtons_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");

    for (const QString &kind : {u"Help"_s, u"Config"_s}) {
        // Kept in a variable because addRow() formats its name from a char pointer, which has to
        // stay valid during the calls below.
        const QByteArray k = kind.toLatin1();
        // OK is the one way out that accepts. Escape and closing the window both have to count as
        // Rejected, so that they do not pass for a confirmation.
        QTest::addRow("%s OK", k.constData()) << kind << u"ok"_s << int(QDialog::Accepted);
        QTest::addRow("%s Escape", k.constData()) << kind << u"escape"_s << int(QDialog::Rejected);
        QTest::addRow("%s close", k.constData()) << kind << u"close"_s << int(QDialog::Rejected);
    }
}

void TstLayouts::dialogButtons()
{
    QFETCH(QString, kind);
    QFETCH(QString, action);
    QFETCH(int, result);

    const auto window = makeWindow(kind);
    auto *dialog = qobject_cast<QDialog *>(window.get());
    QVERIFY(dialog);
    auto *box = qobject_cast<QDialogButtonBox *>(named(dialog, u"buttonBox"_s));
    QVERIFY(box);
    // The help window has OK; the settings OK and Cancel.
    QCOMPARE(box->standardButtons(), kind == u"Config"_s ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel
                                                         : QDialogButtonBox::StandardButtons(QDialogButtonBox::Ok));

    // The dialog must be visible before it is closed: closing a QDialog rejects it, and so emits
    // finished(), when it is visible.
    QVERIFY(showAndWait(dialog));
    // Created after showing and before the action, so that it records just what the action causes.
    QSignalSpy finished(dialog, &QDialog::finished);

    // The comparison of standardButtons() above has already made sure that there is an OK button
    // to click.
    if (action == u"ok"_s) {
        QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    } else if (action == u"escape"_s) {
        // From inside the text field, as a user types it.
        QWidget *target = kind == u"Help"_s ? namedWidget(dialog, u"helpText"_s) : dialog;
        QVERIFY(target);
        target->setFocus();
        // In the help window the key goes to the text field, so the test also shows that the field
        // does not swallow Escape and that it reaches the dialog.
        QTest::keyClick(target, Qt::Key_Escape);
    } else {
        dialog->close();
    }

    // Exactly one signal: a dialog that handled the same action twice, say through a second
    // connection to the button, would give 2.
    QCOMPARE(finished.size(), 1);
    // The first recorded signal's first argument is the result code. It has to agree with
    // result(), which is what a caller would ask for afterwards.
    QCOMPARE(finished.first().first().toInt(), result);
    QCOMPARE(dialog->result(), result);
    // Finished means hidden, not deleted. The dialog is still read here and belongs to `window`,
    // which destroys it at the end of the test.
    QVERIFY(!dialog->isVisible());
}

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TstLayouts)
#include "tst_layouts.moc"
