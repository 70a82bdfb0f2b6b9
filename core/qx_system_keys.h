// System keys: the values of section "ApplicationData" of the configuration
// file "config.ini" in the working directory. They sit below every other
// terminal service: reading one needs nothing but the file.
#pragma once

#include <cstddef>
#include <cstdint>

// The configuration file must be a regular file of at most this size; a
// named pipe, a device or a larger file in its place is refused at once (its
// keys read as absent) instead of blocking or filling memory.
inline constexpr size_t kConfigFileLimit = 1 << 20;

// Reads "config.ini" of the working directory again on every call.
bool QX_GetSystemKeyValue(const char* key, char* dst, size_t max, bool* cut);
uint32_t SystemGetKeyDWord(const char* key);
uint8_t SystemGetKeyByte(const char* key);
bool SystemGetKeyBoolean(const char* key, bool defaultValue);
bool Local_GetSystemKeyBoolean(const char* key, bool defaultValue);
// Name of the configuration file ("config.ini"); tests may point it elsewhere.
void QX_SetConfigFileName(const char* path);
const char* QX_ConfigFileName();
