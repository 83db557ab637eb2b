#pragma once
// The application's side of the seams through which the lower folders
// reach it without knowing it: the message dialogs and the crash path
// (util/dialogs.h, util/failure.h) and what the settings store applies the
// settings to (Kw_Config::Host). Each looks the components up through Kw::d
// at the time of the call.

namespace Kw_Config {
class Host;
}

namespace Kw_Hosts {

// Installs the dialogs and the crash path (once, at start-up; also done
// before main, for programs that set up only part of the application).
void install();

// What the settings are applied to: the main window, the bookmarks, the
// panels and the global buttons of Kw::d.
Kw_Config::Host *settingsHost();

} // namespace Kw_Hosts
