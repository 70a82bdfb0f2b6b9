// Fuzzes the printer's records read from files: the first byte chooses a
// printer font file ("$PF0", read by the virtual printer when it starts) or
// a stored value (the first byte of the rest is its kind: memos, blobs and
// longBlobs holding pictures, pictures, compressed values, image ids) held
// in a memory file and printed by prtFDType on a serial model. Every length
// read must be checked against its file: nothing may read past it, crash or
// keep arena blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/qx_clock.h"
#include "core/qx_services.h"
#include "devices/qx_device.h"
#include "fuzz/fuzz_support.h"
#include "storage/qx_file.h"
#include "terminal/printer_fonts.h"
#include "terminal/printing.h"
#include "terminal/qx_printer.h"

namespace {

void setUp() {
    static const bool done = [] {
        fuzzArenaStart();
        QX_FSInit();
        QxServices services{};
        services.ports.open = [](DevDescriptor*) { return true; };
        services.ports.init = [](DevDescriptor*) { return true; };
        services.ports.close = [](DevDescriptor*) {};
        services.ports.send = [](DevDescriptor*, const uint8_t*, uint32_t) { return true; };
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 1 << 16) return 0;
    setUp();
    const uint32_t live = vDinamica;
    DevDescriptor device{};
    QX_DevDefault(QX_DEV_PRINTER, &device, nullptr);
    device.model = static_cast<uint8_t>(5 + data[0] % 8);  // the serial models
    if (data[0] & 0x80) {
        PrinterFont font;
        if (printerFontParse(data + 1, size - 1, &font)) {
            if (font.charWidth == 0 || font.height == 0) std::abort();
            printerFontFree(&font);
        }
        const int32_t h = QX_Create("$PF0", 0);
        QX_Write(h, data + 1, static_cast<uint32_t>(size - 1));
        QX_Close(h);
        if (prtInit(&device, 1, false)) {
            prtChangeFontMode(1);
            prtPrintN("AB\n\x1e\x01" "C\n", 7);
        }
        prtClose();
        QX_Delete("$PF0");
    } else {
        const int32_t h = QX_Open("VALUE", QX_O_MEMORY | QX_O_CREATE);
        if (h < 0) return 0;
        QX_Write(h, data + 2, static_cast<uint32_t>(size - 2));
        QX_Seek(h, 0, 0);
        if (prtInit(&device, 1, false)) prtFDType(h, data[1], data[0] % 5);
        prtClose();
        QX_Close(h);
    }
    if (vDinamica != live) std::abort();
    return 0;
}
