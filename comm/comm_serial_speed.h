// Line speeds of a serial port in bits per second, any rate (256000
// included), through the kernel's termios2 interface. Kept apart from the
// rest of the serial layer: the kernel's termios2 header and the C library's
// <termios.h> cannot share a source file.
#pragma once

#include <cstdint>

// Sets both directions to baud; false when the port refuses.
bool serialSetSpeed(int fd, uint32_t baud);
// The output speed of the port; 0 when it cannot be read.
uint32_t serialGetSpeed(int fd);
