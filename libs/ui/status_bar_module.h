// The status bar module "package://libs#ui/status_bar.wmlsc" (see
// status_bar_module.cpp for its functions; the drawing is terminal/status_bar.h).
#pragma once

struct TString;

bool VM_StatusBarRegister();
// Frees the status line's record, as "finish" does.
void VM_StatusBarFinish();
// Frees the status line's record and the graphical status data (shut-down).
void VM_StatusBarTerm();
// The operator's name from the script side: "getOperName" of the module's
// URL, without arguments; the name is stored when the call gives a text.
void VM_GetScriptOperName(TString* name);
