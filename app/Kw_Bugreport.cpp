#include "app/Kw_Bugreport.h"

#include "app/Kw.h"
#include "app/Kw_Ostrel.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

void crash(const QString &trace)
{
    const QByteArray report = trace.toUtf8();
    const Ostrel *d = Kw::d;
    const bool haveLog = d && d->logfile;
    std::printf("Crash dumping now %s\n", haveLog ? qPrintable(*d->logfile) : "");
    std::fflush(stdout);
    std::fwrite(report.constData(), 1, size_t(report.size()), stderr);
    std::fflush(stderr);
    if (haveLog) {
        QFile log(*d->logfile);
        if (log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            log.write(report);
            log.close();
        }
    }
    // At once: no destructors, no other thread's clean-up.
    std::_Exit(1);
}
