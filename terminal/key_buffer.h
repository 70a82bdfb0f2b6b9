// The key buffer: keys flow from the GTK thread (key presses, clicks on skin
// keys, pasted text) to the application thread, first in, first out.
//
// Values are GDK key values, or single bytes (sign-extended) for pasted text;
// 0 means "no key". The buffer exists for the whole process, so it is safe in
// every run mode. Every access takes one recursive mutex; every push wakes
// the application thread's wait (core/qx_wait.h).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kKeyBufferCapacity = 1024;

// Adds one key unless the buffer already holds 1024; a full buffer drops it
// (false).
bool eMFormKeysBufferPushKey(int key);
// Adds the bytes of a text (at most max), each as one key, under one lock and
// without the capacity check.
void eMFormKeysBufferPushKeys(const char* text, size_t max);
// Removes and returns the oldest key, 0 when the buffer is empty. Taking the
// last key (here or by a clear) calls the keysTaken slot of the services table.
int eMFormKeysBufferPopKey();
int eMFormKeysBufferGetLength();
void eMFormKeysBufferClear();
