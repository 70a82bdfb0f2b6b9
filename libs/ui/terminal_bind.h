// Binding of the Dialogs, Display and Keyboard libraries to the VM.
#pragma once

// Puts the natives of the Dialogs (5), Display (10) and Keyboard (14)
// libraries into the standard library table. Called at start-up before any
// script runs; false when a row is missing.
bool WmlsLibTerminalBind();
