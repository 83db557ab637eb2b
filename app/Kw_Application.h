#pragma once
// The Qt application. A failure raised inside an event or signal handler on
// the main thread abandons that handler and is written to standard error;
// the event loop goes on.

#include <QApplication>

class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Writes a failure caught in a handler to standard error.
void reportHandlerFailure(const char *what);
