// The System library (library 9): state shared with the interpreter.
#pragma once

#include <cstdint>

// Releases the global variables (both lists); called when the interpreter stops.
void WmlsLibSysClnGlobal();

// The key whose owner is the first module to touch it, and that owner's crc32.
inline constexpr const char* kSecureGlobalKey = "G_SECURE_AREA";
extern uint32_t secVarFileHash;
