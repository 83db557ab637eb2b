/*
 * Wraps Qt's event delivery in a try block, so that no exception passes on into the event loop's
 * frames.
 */
#include "app/Kw_Application.h"

#include <cstdio>
#include <exception>

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

void reportHandlerFailure(const char *what)
{
    std::fprintf(stderr, "Error in event handler: %s\n", what);
    std::fflush(stderr);
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        reportHandlerFailure(e.what());
    } catch (...) {
        reportHandlerFailure("unknown failure");
    }
    // A delivery that failed counts as not handled, hence false.
    return false;
}
