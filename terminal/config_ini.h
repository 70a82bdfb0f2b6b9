// Readers of the window's sections of "config.ini": [General], the skin's
// own section, [<skin>.pMemo], the key areas, and [Modem].
//
// config.ini is a GLib key file; every reader opens and parses it anew, so
// edits take effect at the next read. Lines may end in CR LF. Each reader
// reads its keys in a fixed order and stops at the first missing or
// malformed key, naming it in `error`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GeneralConfig {
    std::string skinName;
    std::string skinFile;
    int32_t maxLinMemo = 0;
    uint8_t apagaReciboImp = 0;
    uint8_t aguardaImpressao = 0;
    uint8_t stayOnTop = 0;
};

struct SkinConfig {
    int32_t numColDisp = 0, numLinDisp = 0, numColImp = 0;
    int32_t topDispArea = 0, heightDispArea = 0, leftDispArea = 0, widthDispArea = 0;
    uint8_t memoPosition = 2;  // 0 left, 2 right
};

struct KeyArea {
    std::string name;  // the section name
    uint8_t visible = 0;
    int32_t height = 0, width = 0, top = 0, left = 0;
    int32_t keyValue = 0;  // GDK key value pushed by a click
};

inline constexpr int kModemMessageCount = 19;
struct ModemConfig {
    std::string messages[kModemMessageCount];
};

// Each returns false and fills `error` ("[General] skinName: ...") on the
// first problem.
bool eParserGetGeneralCfg(const char* path, GeneralConfig* out, std::string* error);
bool eParserGetSkinCfg(const char* path, const std::string& skinName, SkinConfig* out, std::string* error);
// Key areas of the skin, in reverse order of their sections in the file.
// Reading stops at the first section with an error (earlier areas stay);
// `error` then names it. Only areas with Visible 1 are returned.
bool eParserGetKeyAreas(const char* path, const std::string& skinName, std::vector<KeyArea>* out,
                        std::string* error);
// The modem message set; out holds the defaults when the file cannot be read.
bool eParserGetModemCfg(const char* path, ModemConfig* out, std::string* error);
// Skin key tag -> GDK key value.
int32_t eParserConvertTag(int32_t tag);

// Checks the display geometry a window needs: columns, lines and the display
// area positive and within reason. False with a one-line message naming the
// key otherwise.
bool eParserValidateSkin(const std::string& skinName, const SkinConfig& skin, std::string* error);

// The display's graphic resolution from the system keys display.width and
// display.height (1..2048 each). False with a one-line reason otherwise.
bool QX_DisplayPixelSize(int* width, int* height, std::string* error);
// Everything a terminal with a display reads from the configuration file: the
// general section, the current skin (checked) and the graphic resolution.
// False with a one-line reason (without the file name).
bool eParserGetDisplayCfg(const char* path, GeneralConfig* general, SkinConfig* skin, int* pixelWidth,
                          int* pixelHeight, std::string* error);
