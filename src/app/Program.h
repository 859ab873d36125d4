#pragma once

#include <functional>

namespace app {

class ProgramWindows;

// The whole program, as main() runs it: locale and fonts, the single-copy
// guard, the long-lived windows in their order, the handlers of every way
// the program is asked to end (ProgramEnd), then the message loop. Returns
// the process's exit code. `started`, when given, runs once the loop has
// begun (test drivers script a run through it). UI thread only.
int runProgram(int argc, char *argv[], const std::function<void(ProgramWindows &)> &started = {});

} // namespace app
