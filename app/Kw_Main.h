#pragma once
// Start-up, event loop and shutdown of the program.

#include <functional>

namespace Kw_Main {

// Runs the program; answers the exit status (0 after a normal end).
int main(int argc, char **argv);

// Called right before the event loop starts (used by start-up tests).
void setBeforeEventLoopHook(std::function<void()> hook);

} // namespace Kw_Main
