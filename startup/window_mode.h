// Window mode: the terminal in a GTK+ 2 window (the run mode of `qxvm` with
// no option).
#pragma once

// Builds the window from "config.ini" of the working directory, runs the
// terminal on the application thread and the GTK main loop on this one.
// Returns the process's exit status: 0 when the window closed, non-zero
// (after a one-line message on stderr) when there is no display or the
// configuration cannot build a window.
int QX_WindowMain(int argc, char** argv);
