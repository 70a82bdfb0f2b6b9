// The UI test-support module "package://libs#test/ui.wmlsc", registered in
// unit-test mode only: test functions queue key presses, read the display
// back line by line with its attributes (now, or as it was when a key was
// read), and read the log.
#pragma once

#include "core/qx_services.h"

inline constexpr const char* kTestUiUrl = "package://libs#test/ui.wmlsc";

// Registers keys, key, line, attrs, find, log, clear and seen. True when all
// were registered.
bool VM_TestUI_Register();
// Fills the slots of the services table the module answers in unit-test
// mode: the reset before each test function (testFunction) and the key
// reader's record of screens (scriptedKeyRead).
void VM_TestUIServices(QxServices* services);
