#pragma once
// The quick viewer: a file shown read-only in a window of its own, as text
// in the encoding its bytes suggest, as a hex dump when it is binary, or as
// a picture fitted like the preview's. A long file is read one page at a
// time, so a file of any size opens at once; every read happens on a
// background thread, so a slow or stalled file system never holds the
// window up, and anything that is not a regular file (a FIFO, a device) is
// refused without being read.

#include "vfs/vfs_node.h"

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class QButtonGroup;
class QFile;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace Kw_Viewer {

enum class Encoding { Utf8, Utf16LE, Utf16BE, Latin1 };
QString encodingName(Encoding e);

// What the beginning of a file suggests: text in an encoding (with the
// length of its byte order mark), or binary.
struct Sniffed
{
    bool binary = false;
    Encoding encoding = Encoding::Utf8;
    int bomSize = 0;
};
Sniffed sniff(const QByteArray &head);

// Bytes of a page: a text page ends at a line end where it can, a hex page
// on a multiple of its size.
inline constexpr qint64 textPageBytes = 256 * 1024;
inline constexpr qint64 hexPageBytes = 64 * 1024;
inline constexpr int hexBytesPerLine = 16;

// How much of `chunk` (read from a page's start) a text page keeps: up to
// its last line end, or to the last character boundary when it has none.
// `atEnd`: the chunk reaches the end of the file, so all of it is kept.
qsizetype textPageLength(const QByteArray &chunk, bool atEnd, Encoding e);
// Where in `chunk` (read up to a page's end) a text page read backwards
// begins: after its first line end, or at the first character boundary.
// `atStart`: the chunk begins at the start of the file.
qsizetype textPageBegin(const QByteArray &chunk, bool atStart, Encoding e);

// The text of a page's bytes; control characters other than tab and line
// ends are shown by their control pictures, and \r\n ends lines as \n does.
QString decodeText(const QByteArray &bytes, Encoding e);
// Sixteen bytes a line: the offset, the bytes in hex, the printable ones.
QString hexDump(const QByteArray &bytes, qint64 offset);

enum class Mode { Text, Hex, Picture };
enum class Where { First, Previous, Same, Next, Last };

// A page as read: [start, end) of a file of fileSize bytes.
struct Page
{
    qint64 start = 0;
    qint64 end = 0;
    qint64 fileSize = 0;
    QString text;
};

// A file opened for reading at offsets, from any thread. Opening never
// waits for a writer and refuses anything but a regular file.
class Source
{
public:
    ~Source();
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    // The file, or the reason it cannot be shown.
    static std::shared_ptr<Source> open(const QByteArray &fspath, QString *error);
    // Up to `length` bytes from `offset`; fewer at the end of the file.
    QByteArray read(qint64 offset, qint64 length) const;
    // The size now (the file may grow while it is shown).
    qint64 size() const;

private:
    Source() = default;
    int fd_ = -1;
    // Where descriptors are not read at offsets, one read at a time.
    mutable std::mutex mutex_;
    std::unique_ptr<QFile> file_;
};

// The page of `mode` to show next, relative to the page [start, end) shown.
Page readPage(const Source &src, Mode mode, Encoding e, Where where, qint64 start, qint64 end);

class Viewer : public QWidget
{
    Q_OBJECT
public:
    explicit Viewer(QWidget *parent = nullptr);
    ~Viewer() override;

    // The one viewer of the program, made on first use as a window of the
    // main window.
    static Viewer *instance();

    // Shows the file of a node; false (and nothing shown) when the node is
    // no file. Returns at once: the file is read in the background.
    bool view(const NodePtr &node);

    // Another page of the file shown, and how it is shown.
    void showPage(Where where);
    void setMode(Mode mode);
    void setEncoding(Encoding e);

    // What the window shows, for the keys and for tests.
    Mode mode() const { return mode_; }
    Encoding encoding() const { return encoding_; }
    bool loading() const { return pending_ != 0; }
    const Page &page() const { return page_; }
    QString text() const;
    QString message() const;
    bool showsPicture() const;
    QSize pictureSize() const { return picture_.size(); }
    QString caption() const;
    NodePtr node() const { return node_; }

Q_SIGNALS:
    // A request has been answered: a page, a picture or a refusal is shown.
    void shown();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    struct Opened;
    // Hands a worker's result to the window, which may be gone by then.
    struct Link
    {
        std::mutex mutex;
        Viewer *viewer = nullptr;
    };

    void refuse(const QString &text);
    void opened(quint64 generation, const std::shared_ptr<Opened> &result);
    void pageRead(quint64 generation, Page page);
    void request(Where where);
    void showText();
    void fitPicture();
    void updateControls();

    std::shared_ptr<Link> link_;
    NodePtr node_;
    QString name_;
    std::shared_ptr<Source> source_;
    Mode mode_ = Mode::Text;
    Encoding encoding_ = Encoding::Utf8;
    bool binary_ = false;
    Page page_;
    QPixmap picture_;
    QString pictureCaption_;
    // The request whose answer is awaited (0: none); older answers are
    // dropped. Read by the picture decode to give up early.
    quint64 generation_ = 0;
    quint64 pending_ = 0;
    std::shared_ptr<std::atomic<quint64>> wanted_;

    QButtonGroup *modes_;
    QToolButton *textModeW;
    QToolButton *hexModeW;
    QToolButton *pictureModeW;
    QComboBox *encodingW;
    QCheckBox *wrapW;
    QPushButton *prevW;
    QPushButton *nextW;
    QLabel *placeW;
    QLabel *messageW;
    QStackedWidget *stackW;
    QPlainTextEdit *textW;
    QLabel *pictureW;
    QLabel *captionW;
};

} // namespace Kw_Viewer
