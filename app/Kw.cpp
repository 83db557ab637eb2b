/*
 * Defines the shared pointer, which stays null until other code assigns it.
 */
#include "app/Kw.h"

namespace Kw {
Ostrel *d = nullptr;
}
