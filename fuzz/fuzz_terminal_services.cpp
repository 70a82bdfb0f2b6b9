// Fuzzes the terminal services that read outside text: arbitrary bytes as the
// "config.ini" of the system keys (read through every key reader), and as the
// date texts and check-digit texts that scripts hand to the date and
// check-digit services.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/qx_checkdigit.h"
#include "core/qx_dates.h"
#include "core/qx_mem.h"
#include "core/qx_sysconfig.h"
#include "core/qx_system_keys.h"
#include "core/qx_terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string config = [] {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        std::string name = "/tmp/qx-fuzz-config-" + std::to_string(getpid()) + ".ini";
        QX_SetConfigFileName(name.c_str());
        return name;
    }();
    if (size > 1 << 16) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (FILE* f = std::fopen(config.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    char value[256];
    bool cut = false;
    const std::string key = text.substr(0, text.find('='));
    QX_GetSystemKeyValue(key.c_str(), value, sizeof value, &cut);
    QX_GetSystemKeyValue("display.width", value, 3, &cut);
    SystemGetKeyDWord("battery.level");
    SystemGetKeyBoolean("battery.support", false);
    QX_SystemKeysForget();
    QX_KeyDisplayWidth();
    QX_KeyBatteryLevel();
    QX_KeyBatteryPercent();
    QX_TerminalDef(QX_TERMDEF_PIXEL_WIDTH);

    const char* s = text.c_str();
    DataValida(s);
    DiaDaSemana(s);
    uint16_t word = ConvDataAscWord(s);
    DiferencaDeDatas(word, static_cast<uint16_t>(size * 7919u));
    char out[16];
    DateFormat(word, 0, out, 0);
    ConvHoraWordAsc(word, out);
    const int length = size > 0 ? data[0] % 64 : 0;
    const int skip = size > 1 ? data[1] % 64 - 8 : 0;
    for (int method = 0; method <= 14; ++method) {
        dvCalc(s, length, skip, method);
        dvCheck(s, length, skip, method);
    }
    dvCheck(s, length, skip, 255);
    return 0;
}
