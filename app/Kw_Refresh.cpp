/*
 * Both functions look up the panels and the signal object through Kw::d at each call, so calling
 * them before start-up has created these does nothing.
 */
#include "app/Kw_Refresh.h"

#include "app/Kw.h"
#include "app/Kw_Ostrel.h"
#include "panel/Kw_Panel.h"

Refresh::Refresh(QObject *parent)
    : QObject(parent)
{
}

void Refresh::emitRefresh()
{
    Q_EMIT refreshSig();
}

void periodicTimer()
{
    Ostrel *d = Kw::d;
    if (!d)
        return;
    if (d->lp)
        d->lp->periodicRefresh();
    if (d->rp)
        d->rp->periodicRefresh();
}

void emitRefreshSig()
{
    Ostrel *d = Kw::d;
    if (d && d->refresh)
        d->refresh->emitRefresh();
}
