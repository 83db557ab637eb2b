#pragma once
// Answers a modal dialog or a pop-up menu from inside the event loop that
// it runs: a timer waits until a widget of the wanted kind is the active
// modal widget (or the active pop-up) and hands it to the answer.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace testutil_detail {

template<typename T>
std::shared_ptr<bool> answerWhen(std::function<QWidget *()> active, std::function<void(T *)> answer, int timeoutMs)
{
    auto answered = std::make_shared<bool>(false);
    auto *timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        // The caller let go of the flag: it no longer expects the box.
        if (answered.use_count() == 1) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        T *w = qobject_cast<T *>(active());
        if (w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            *answered = true;
            answer(w);
        } else if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
    return answered;
}

} // namespace testutil_detail

// The answer runs once, when the box appears; the flag tells whether it did.
// Keep the flag while the box may come: dropping it stops the waiting.
template<typename T>
std::shared_ptr<bool> answerModal(std::function<void(T *)> answer, int timeoutMs = 10000)
{
    return testutil_detail::answerWhen<T>([] { return QApplication::activeModalWidget(); }, std::move(answer),
                                          timeoutMs);
}

template<typename T>
std::shared_ptr<bool> answerPopup(std::function<void(T *)> answer, int timeoutMs = 10000)
{
    return testutil_detail::answerWhen<T>([] { return QApplication::activePopupWidget(); }, std::move(answer),
                                          timeoutMs);
}
