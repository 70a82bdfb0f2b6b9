// Fuzzes the printer's byte streams: the first byte picks a printer model,
// the rest is cut at byte 0xFF into the data of successive calls. Each call
// goes to the device's stream (QX_PrtOut: size commands, the one left
// pending between calls, the models' escape sequences, model 9's and 10's
// line senders, the strip's line rules) or, for odd models, through the
// printing layer with a printer font loaded (the in-band codes, the virtual
// printer's graphics mode and its full lines). The same data is also split
// into memo lines for the memo tag parser. The strip must never hold a
// control byte, and nothing may hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/qx_clock.h"
#include "core/qx_services.h"
#include "devices/qx_device.h"
#include "fuzz/fuzz_support.h"
#include "storage/qx_file.h"
#include "terminal/graphics.h"
#include "terminal/printer_strip.h"
#include "terminal/printing.h"
#include "terminal/qx_printer.h"

namespace {

constexpr uint8_t kModels[] = {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
size_t gSent = 0;

void setUp() {
    static const bool done = [] {
        fuzzArenaStart();
        QX_FSInit();
        QxServices services{};
        services.ports.open = [](DevDescriptor*) { return true; };
        services.ports.init = [](DevDescriptor*) { return true; };
        services.ports.close = [](DevDescriptor*) {};
        services.ports.send = [](DevDescriptor*, const uint8_t*, uint32_t length) {
            gSent += length;
            return true;
        };
        services.ports.signal = [](DevDescriptor*, int) { return 1; };
        QX_InstallServices(services);
        QX_PrtSetEmulated(true);
        // The models' waits (model 7's 50 ms, model 10's 80 ms, the port's
        // retries) pass on a clock that only moves when they wait.
        static QxVirtualClock clock;
        QX_SetClock(&clock);
        return true;
    }();
    (void)done;
}

bool stripIsClean(const PrinterStrip& strip) {
    for (const std::string& line : strip.textLines())
        for (unsigned char c : line)
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 1 << 14) return 0;
    setUp();
    const uint8_t model = kModels[data[0] % sizeof kModels];
    const bool layer = data[0] & 0x80;
    auto strip = std::make_shared<PrinterStrip>();
    strip->configure(PrinterStripSettings{static_cast<int>(data[1] % 48), 40, 0, 0}, 8, 16);
    printerStripInstall(strip);
    DevDescriptor device{};
    QX_DevDefault(QX_DEV_PRINTER, &device, nullptr);
    device.model = model;
    // Model 1 draws its text in the printer-text context, which stays with
    // the picture and font cache until that is freed: the arena is counted
    // with the cache freed on both sides.
    QX_GDispCacheFree();
    const uint32_t live = vDinamica;
    if (layer) {
        // A font 2 dots wide and 8 high for the virtual printer.
        const int32_t h = QX_Create("$PF0", 0);
        std::string font("\xC0\x00\x08\x00", 4);
        font += std::string(192, '\x5A');
        QX_Write(h, font.data(), static_cast<uint32_t>(font.size()));
        QX_Close(h);
        prtInit(&device, 1, false);
    } else {
        QX_PrtInit(&device);
    }
    size_t start = 2;
    for (size_t i = 2; i <= size; ++i) {
        if (i < size && data[i] != 0xFF) continue;
        const uint8_t* piece = data + start;
        const size_t n = i - start;
        if (layer && n > 0) prtPrintN(reinterpret_cast<const char*>(piece), n);
        else QX_PrtOut(&device, piece, static_cast<uint32_t>(n));
        // The same bytes as a memo line.
        MemoTag tag;
        uint8_t text[258];
        const size_t line = n > 255 ? 255 : n;
        if (memoLineSplit(piece, line, &tag, text) > line + 2) std::abort();
        start = i + 1;
    }
    if (layer) prtClose();
    else QX_PrtClose(&device);
    if (!stripIsClean(*strip)) std::abort();
    QX_GDispCacheFree();
    if (vDinamica != live) std::abort();  // every arena block given back
    printerStripInstall(nullptr);
    return 0;
}
