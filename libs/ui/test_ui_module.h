// The UI test-support module "package://libs#test/ui.wmlsc", registered in
// unit-test mode only: test functions queue key presses, read the display
// back line by line with its attributes (now, or as it was when a key was
// read), and read the log.
#pragma once

inline constexpr const char* kTestUiUrl = "package://libs#test/ui.wmlsc";

// Registers keys, key, line, attrs, find, log, clear and seen, and installs
// the per-test-function reset of the unit-test runner and the key reader's
// record of screens. True when all were registered.
bool VM_TestUI_Register();
