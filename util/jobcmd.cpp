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

} // namespace Kw_Job
