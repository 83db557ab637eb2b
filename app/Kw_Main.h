#pragma once
// Start-up, event loop and shutdown of the program.

#include <functional>

class Ostrel;

namespace Kw_Main {

// Start-up steps up to the event loop: creates the application state object,
// the Qt application, the windows and the components, and publishes Kw::d.
// argc must outlive the application. With takeFolderArguments, the folders
// given on the command line open in the panels in place of the start
// folders (the tests that run start-up pass their own arguments).
Ostrel *startup(int &argc, char **argv, bool takeFolderArguments = false);

// What runs after the event loop has ended: stop watchers, save settings,
// close the scratch file.
void shutdown();

// Runs the program; answers the exit status (0 after a normal end).
int main(int argc, char **argv);

// Sets the environment that started commands inherit: CYGWIN everywhere,
// and on Windows the Cygwin tool folder appended to PATH.
void prepareEnvironment();

// Called right before the event loop starts (used by start-up tests).
void setBeforeEventLoopHook(std::function<void()> hook);

} // namespace Kw_Main
