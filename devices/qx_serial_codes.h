// Serial line codes of device descriptors: how the serial and USB devices
// store a configured line setting in a DevDescriptor (baudCode, parityCode,
// dataBits, stopBits) and how their information items read it back.
//
//   baud rate 50, 75, 110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400,
//   57600 -> codes 0..11 in that order; any other rate -> 13 (read back as
//   115200; code 12 is never produced)
//   parity 1 / 2 / other -> 2 / 1 / 0 (read back: 1 and 2 swap, other 0)
//   data bits 7 / other -> 7 / 8
//   stop bits 2 / 5 / other -> 2 / 5 / 1
#pragma once

#include <cstdint>

uint32_t devBaudCode(uint32_t rate);
// Codes 0..11 give their rates, every other code 115200.
uint32_t devBaudRate(uint32_t code);
uint32_t devParityCode(uint32_t parity);
uint32_t devParityValue(uint32_t code);
// Data and stop bits read back with the same rule they are stored with.
uint32_t devDataBitsCode(uint32_t bits);
uint32_t devStopBitsCode(uint32_t bits);
