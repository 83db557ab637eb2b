#include "util/dialogs.h"

#include <cstdio>

namespace dialogs {

namespace {

Implementation &installed()
{
    static Implementation impl;
    return impl;
}

void toStderr(const QString &title, const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
}

} // namespace

std::optional<QString> text(const QString &title, const QString &instruction, const QString &prefill)
{
    return installed().text ? installed().text(title, instruction, prefill) : std::nullopt;
}

bool yesNo(const QString &title, const QString &text)
{
    return installed().yesNo && installed().yesNo(title, text);
}

int choose(const QString &title, const QString &text, const QStringList &buttons)
{
    if (installed().choose)
        return installed().choose(title, text, buttons);
    return int(buttons.size()) - 1;
}

void warn(const QString &title, const QString &text)
{
    if (installed().warn)
        installed().warn(title, text);
    else
        toStderr(title, text);
}

void info(const QString &title, const QString &text)
{
    if (installed().info)
        installed().info(title, text);
    else
        toStderr(title, text);
}

QWidget *parentWindow()
{
    return installed().parentWindow ? installed().parentWindow() : nullptr;
}

void install(Implementation impl)
{
    installed() = std::move(impl);
}

} // namespace dialogs
