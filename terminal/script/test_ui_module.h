// The UI test-support module "package://libs#test/ui.wmlsc", registered in
// unit-test mode only: test functions queue key presses, read the display
// back line by line with its attributes, and read the log.
#pragma once

inline constexpr const char* kTestUiUrl = "package://libs#test/ui.wmlsc";

// Registers keys, key, line, attrs, find, log and clear, and installs the
// per-test-function reset of the unit-test runner. True when all were registered.
bool VM_TestUI_Register();
