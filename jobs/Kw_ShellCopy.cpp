#include "jobs/Kw_ShellCopy.h"

#include "util/platform.h"
#include "util/utils.h"

#include <memory>

using namespace Qt::StringLiterals;

namespace Kw_ShellCopy {

namespace {

class ShellCopyCmd : public Kw_Job::Cmd
{
public:
    ShellCopyCmd(QStringList sources, QString destination)
        : Kw_Job::Cmd(Kw_Job::Args{})
        , sources_(std::move(sources))
        , destination_(std::move(destination))
    {
    }

    // The copy runs in the first call; its failure is the one line of output.
    QString readline() override
    {
        if (done_)
            return {};
        done_ = true;
        failure_ = platform().shellCopy(sources_, destination_);
        return failure_.isEmpty() ? QString() : failure_ + u'\n';
    }

    int finish() override
    {
        if (!done_)
            readline();
        return failure_.isEmpty() ? 0 : 1;
    }

    // The shell's copy cannot be ended from outside: its own dialog has the
    // Cancel button, and the job then ends as Failed.
    void stop() override {}

private:
    const QStringList sources_;
    const QString destination_;
    bool done_ = false;
    QString failure_;
};

} // namespace

Kw_Job::Executer executer(const QStringList &sources, const QString &destination)
{
    return [sources, destination](const Kw_Job::Args &) -> std::unique_ptr<Kw_Job::Cmd> {
        return std::make_unique<ShellCopyCmd>(sources, destination);
    };
}

QList<Kw_Job::Args> measuredArgs(const QStringList &sources, const QString &destination)
{
    QList<QByteArray> words{"cp", "-t", windowsPathToGeneric(destination).toUtf8(), "--"};
    for (const QString &s : sources)
        words << windowsPathToGeneric(s).toUtf8();
    return {Kw_Job::Args{words, {}}};
}

} // namespace Kw_ShellCopy
