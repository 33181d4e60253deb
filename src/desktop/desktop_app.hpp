#pragma once
// The desktop program: the API listener, the window "main" with the embedded interface,
// the desktop commands, and the exit that cancels live work.

namespace tolvane::desktop {

// Runs until the window closes or the page quits; answers the process's exit code (0, or
// 101 when start-up fails in a way that leaves the program unusable).
int run(int argc, char** argv);

}  // namespace tolvane::desktop
