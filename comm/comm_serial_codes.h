// The line codes of a serial descriptor and the host's termios settings,
// both ways (the tables are in comm_serial.h). Apart from the port layer so
// that they can be checked without a port: pseudo-terminals keep the speed
// and the stop bits but always report 8 data bits and no parity.
#pragma once

#include <termios.h>

#include <cstdint>

struct DevDescriptor;

uint32_t serialBaudOf(uint32_t baudCode);  // bits per second of a baud code
uint32_t serialCodeOf(uint32_t baud);      // baud code of a rate read back
// Raw settings for the descriptor's line codes (speed by B-constant; 256000,
// which has none, is set apart through termios2).
void serialTermiosFrom(const DevDescriptor* descriptor, termios* settings);
// The descriptor's codes of settings read back, with the rate read apart.
void serialCodesFrom(const termios* settings, uint32_t baud, DevDescriptor* descriptor);
