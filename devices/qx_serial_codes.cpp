// Serial line codes (see qx_serial_codes.h): one table of the baud rates a
// code stands for, read in both directions.
#include "devices/qx_serial_codes.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 12> kBaudRates{50, 75, 110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600};
constexpr uint32_t kOtherBaudCode = 13;
constexpr uint32_t kOtherBaudRate = 115200;

}  // namespace

uint32_t devBaudCode(uint32_t rate) {
    for (uint32_t code = 0; code < kBaudRates.size(); ++code)
        if (kBaudRates[code] == rate) return code;
    return kOtherBaudCode;
}

uint32_t devBaudRate(uint32_t code) { return code < kBaudRates.size() ? kBaudRates[code] : kOtherBaudRate; }

uint32_t devParityCode(uint32_t parity) { return parity == 1 ? 2 : parity == 2 ? 1 : 0; }
uint32_t devParityValue(uint32_t code) { return devParityCode(code); }
uint32_t devDataBitsCode(uint32_t bits) { return bits == 7 ? 7 : 8; }
uint32_t devStopBitsCode(uint32_t bits) { return bits == 2 || bits == 5 ? bits : 1; }
