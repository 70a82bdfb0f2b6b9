// The System library (library 9): state shared with the interpreter.
#pragma once

#include <cstdint>

// Puts the System library's natives into the standard library table and
// registers the release of the global variables when the VM stops. Called at
// start-up before any script runs; false when a row is missing.
bool WmlsLibSystemBind();

// Releases the global variables (both lists); called when the VM stops.
void WmlsLibSysClnGlobal();

// The key whose owner is the first module to touch it, and that owner's crc32.
inline constexpr const char* kSecureGlobalKey = "G_SECURE_AREA";
extern uint32_t secVarFileHash;
