// Fuzzes the window's readers of outside files: arbitrary bytes as
// config.ini (every section the window reads) and as an image list file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "terminal/config_ini.h"
#include "terminal/image_list.h"

namespace {

std::string scratchFile() {
    // Built once, with the process id in it, so fuzzing processes running side by side write
    // different files.
    static std::string path = "/tmp/qx-fuzz-window-" + std::to_string(getpid());
    return path;
}

// True only when every byte was written and the close succeeded; otherwise the run is skipped.
bool writeAll(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    const std::string path = scratchFile();
    if (!writeAll(path, data, size)) return 0;

    std::string error;
    GeneralConfig general;
    SkinConfig skin;
    std::vector<KeyArea> keys;
    ModemConfig modem;
    // If the general section fails to read, the skin name falls back to "skin", so the skin and
    // key-area readers still run.
    std::string name = eParserGetGeneralCfg(path.c_str(), &general, &error) ? general.skinName : "skin";
    if (eParserGetSkinCfg(path.c_str(), name, &skin, &error)) eParserValidateSkin(name, skin, &error);
    eParserGetKeyAreas(path.c_str(), name, &keys, &error);
    eParserGetModemCfg(path.c_str(), &modem, &error);

    // Cleared first so that entries from an earlier input are not read again.
    eImgFileClear();
    eImgFileLoadImages(path.c_str());
    std::vector<std::string> names;
    eImgFileGetEntriesNames(&names);
    std::vector<uint8_t> picture;
    for (const std::string& n : names) eImgFileReadImage(n.c_str(), &picture);
    // Removed after each run.
    std::remove(path.c_str());
    return 0;
}
