#pragma once
// The module that publishes the one application state object. Every
// component reaches every other through Kw::d; nothing else lives here.

class Ostrel;

namespace Kw {
extern Ostrel *d;
}
