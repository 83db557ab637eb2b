#pragma once
// Carries the application-wide refresh signal. Background threads emit it
// after publishing a result in a node; it is delivered to the main thread,
// where both panels look at their current folder's flags.

#include <QObject>

class Refresh : public QObject
{
    Q_OBJECT
public:
    explicit Refresh(QObject *parent = nullptr);

    // Emits refreshSig: runs the receiver at once on the main thread, queues
    // one call per emission from any other thread.
    void emitRefresh();

Q_SIGNALS:
    void refreshSig();
};

// Calls periodicRefresh of the left and then the right panel.
void periodicTimer();

// Emits d->refresh->refreshSig when the refresh object exists.
void emitRefreshSig();
