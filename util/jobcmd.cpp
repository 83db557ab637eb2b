#include "util/jobcmd.h"

namespace Kw_Job {

Cmd::Cmd(const Args &)
{
}

Cmd::~Cmd() = default;

QString Cmd::readline()
{
    return QString();
}

int Cmd::finish()
{
    return 0;
}

void Cmd::stop()
{
}

std::optional<qint64> Cmd::writtenBytes() const
{
    return std::nullopt;
}

std::optional<qint64> Cmd::doneEntries() const
{
    return std::nullopt;
}

} // namespace Kw_Job
