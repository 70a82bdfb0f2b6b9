// Fuzzes the simulated card files: the input is a CARD.DAT, read line by
// line (lines cut at 255 characters) and parsed both as a chip card line
// and as a stripe card line. A chip value is never longer than 99 bytes nor
// than the hexadecimal pairs of its line; a stripe track fits its size.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/qx_mem.h"
#include "fuzz/fuzz_support.h"
#include "libs/payment/card_files.h"
#include "storage/qx_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzArenaStart();
    if (size > 65536) return 0;
    static const char* path = [] {
        static char name[] = "/tmp/qx-fuzz-card-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return name;
    }();
    FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    CardLineReader reader(path, kCardMaxLine);
    char line[kCardMaxLine + 1];
    size_t length = 0;
    while (reader.next(line, &length)) {
        if (length > kCardMaxLine || line[length] != '\0') std::abort();
        ChipObject object{};
        if (chipParseLine({line, length}, &object) && (object.length > kCardMaxValue || object.length * 2u > length))
            std::abort();
        int track = 0;
        std::string_view text;
        if (magParseLine({line, length}, &track, &text) == 0 &&
            (track < 1 || track > 3 || text.size() > kCardTrackSize[track - 1]))
            std::abort();
    }
    return 0;
}
