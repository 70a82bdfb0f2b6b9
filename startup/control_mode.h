// The run modes without a window that keep the display and keyboard live
// (startup/headless_mode.h): the control channel and the text console.
#pragma once

// qxvm --control: a program drives the terminal through JSON lines, one
// request object per line on standard input, one reply object per line on
// standard output (nothing else is written there). Returns the exit status.
int QX_ControlMain();

// qxvm --console: the display drawn in the text terminal, keys from the PC
// keyboard, Ctrl+C shuts the terminal down. Returns the exit status.
int QX_ConsoleMain();

// The key value the PC keyboard gives for a key name: one printable
// character, or a GDK key name looked up in GDK's own table; 0 when none.
int QX_KeyValueOfName(const char* name);
