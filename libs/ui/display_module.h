// The graphic display module, "package://libs#ui/display.wmlsc": drawing on
// the graphic display and the printer canvases, touch areas and the
// signature board for scripts (terminal/graphics.h does the work).
#pragma once

inline constexpr const char* kDisplayModuleUrl = "package://libs#ui/display.wmlsc";

// Registers every function of the module; true when all were registered.
bool VM_DSP_Register();
