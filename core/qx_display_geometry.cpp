// The display size the terminal services report: three atomics, written by
// the thread that configures the display before the application thread
// starts (or by a skin change) and read by any thread.
#include "core/qx_display_geometry.h"

#include <atomic>

namespace {

std::atomic<uint16_t> gColumns{21};
std::atomic<uint16_t> gLines{8};
std::atomic<uint16_t> gReserved{0};

}  // namespace

void QX_SetDisplayGeometry(uint16_t columns, uint16_t lines) {
    gColumns.store(columns);
    gLines.store(lines);
}

uint16_t QX_DisplayColumns() { return gColumns.load(); }
uint16_t QX_DisplayLines() { return gLines.load(); }

void QX_SetDisplayReservedLines(uint16_t reserved) { gReserved.store(reserved); }

uint16_t QX_DisplayUsableLines() {
    uint16_t lines = gLines.load(), reserved = gReserved.load();
    return reserved < lines ? static_cast<uint16_t>(lines - reserved) : 1;
}
