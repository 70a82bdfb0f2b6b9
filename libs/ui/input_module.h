// The input field module, "package://libs#ui/input.wmlsc": the title label,
// the scrolling hint, text and amount fields for data-entry screens, and
// the result constants (terminal/input_field.h does the work).
#pragma once

inline constexpr const char* kInputModuleUrl = "package://libs#ui/input.wmlsc";

// Registers every function of the module; true when all were registered.
bool VM_Input_register();
