// The readers of the window's sections of "config.ini" (see config_ini.h),
// each over a GLib key file read from a regular file only, stopping at the
// first missing or malformed key and naming it.
#include "terminal/config_ini.h"

#include <glib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "core/qx_cli.h"
#include "core/qx_system_keys.h"
#include "core/qx_terminal.h"

namespace {

// The key file is freed on every return path, the early ones included.
struct KeyFileDeleter {
    void operator()(GKeyFile* kf) const { g_key_file_free(kf); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// Loads the file with CR LF line ends folded to LF (a file saved on Windows
// must read like one saved here). Only a regular file is read: a named pipe
// or a device in its place is refused at once.
KeyFile loadKeyFile(const char* path, std::string* error) {
    std::string text;
    if (!path) {
        if (error) *error = "no file name";
        return nullptr;
    }
    if (!qxcli::readRegularFile(path, kConfigFileLimit, text, error)) return nullptr;
    GError* err = nullptr;
    std::string folded;
    folded.reserve(text.size());
    // A CR is dropped only when an LF follows it; a lone CR, even at the very end, is kept. For
    // example "a\r\nb\r" becomes "a\nb\r".
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) folded += text[i];
    KeyFile kf(g_key_file_new());
    if (!g_key_file_load_from_data(kf.get(), folded.data(), folded.size(), G_KEY_FILE_NONE, &err)) {
        // The message is copied into error before the GError is freed.
        if (error) *error = err->message;
        g_error_free(err);
        return nullptr;
    }
    return kf;
}

// On failure out is left untouched and the error reads "[section] key: " followed by GLib's
// message, for example "[General] MaxLinMemo: ...".
bool readInt(GKeyFile* kf, const std::string& section, const char* key, int32_t* out, std::string* error) {
    GError* err = nullptr;
    gint v = g_key_file_get_integer(kf, section.c_str(), key, &err);
    if (err) {
        if (error) *error = "[" + section + "] " + key + ": " + err->message;
        g_error_free(err);
        return false;
    }
    *out = v;
    return true;
}

// A null result counts as failure even when GLib sets no error; the message then ends in
// "missing". The returned string is copied into out and then freed.
bool readString(GKeyFile* kf, const std::string& section, const char* key, std::string* out, std::string* error) {
    GError* err = nullptr;
    gchar* v = g_key_file_get_string(kf, section.c_str(), key, &err);
    if (!v) {
        if (error) *error = "[" + section + "] " + key + ": " + (err ? err->message : "missing");
        if (err) g_error_free(err);
        return false;
    }
    *out = v;
    g_free(v);
    return true;
}

// Keeps only the low 8 bits and checks no range: 300 becomes 44 and -1 becomes 255.
bool readByte(GKeyFile* kf, const std::string& section, const char* key, uint8_t* out, std::string* error) {
    int32_t v = 0;
    if (!readInt(kf, section, key, &v, error)) return false;
    *out = static_cast<uint8_t>(v);
    return true;
}

// Pairs of tag and key value. A tag not listed passes through eParserConvertTag unchanged.
constexpr std::array<std::pair<int32_t, int32_t>, 13> kTagTable{{
    {8, 0xFF08}, {13, 0xFF0D}, {27, 0xFF1B}, {38, '*'}, {46, '#'}, {59, 0xFFBE}, {60, 0xFFBF},
    {61, 0xFFC0}, {62, 0xFFC1}, {63, 0xFFC2}, {64, 0xFFC3}, {65, 0xFFC4}, {66, 0xFFC5},
}};
constexpr int32_t kGdkShiftL = 0xFFE1;

struct ModemKey {
    const char* key;
    const char* fallback;
};
// One key per modem message, with its default, in the order of the messages array. The size is
// tied to kModemMessageCount, so a new message needs an entry here.
constexpr std::array<ModemKey, kModemMessageCount> kModemKeys{{
    {"InitString", ""},           {"HayesMsg_Ok", "OK"},           {"HayesMsg_Ring", "RING"},
    {"HayesMsg_NoCarrier", ""},   {"HayesMsg_Error", "ERROR"},     {"HayesMsg_NoDialTone", ""},
    {"HayesMsg_Busy", "BUSY"},    {"HayesMsg_NoAnswer", ""},       {"HayesMsg_NoLine", ""},
    {"HayesMsg_Connect", "CONNECT"}, {"HayesMsg_Connect300", ""}, {"HayesMsg_Connect600", ""},
    {"HayesMsg_Connect1200", ""}, {"HayesMsg_Connect2400", ""},   {"HayesMsg_Connect4800", ""},
    {"HayesMsg_Connect9600", ""}, {"HayesMsg_Connect14400", ""},  {"HayesMsg_Connect19200", ""},
    {"HayesMsg_Connect57600", ""},
}};

}  // namespace

// Keys are read in order and the first failure stops the read, which can leave out partly filled.
// The file is loaded before out is checked.
bool eParserGetGeneralCfg(const char* path, GeneralConfig* out, std::string* error) {
    KeyFile kf = loadKeyFile(path, error);
    if (!kf || !out) return false;
    const std::string s = "General";
    if (!readString(kf.get(), s, "skinName", &out->skinName, error)) return false;
    if (!readString(kf.get(), s, "skinFile", &out->skinFile, error)) return false;
    if (!readInt(kf.get(), s, "MaxLinMemo", &out->maxLinMemo, error)) return false;
    if (!readByte(kf.get(), s, "ApagaReciboImp", &out->apagaReciboImp, error)) return false;
    // AguardaImpressao is optional: if it is missing or malformed it becomes 0, and no error is
    // reported because error is not passed.
    if (!readByte(kf.get(), s, "AguardaImpressao", &out->aguardaImpressao, nullptr)) out->aguardaImpressao = 0;
    return readByte(kf.get(), s, "StayOnTop", &out->stayOnTop, error);
}

bool eParserGetSkinCfg(const char* path, const std::string& skinName, SkinConfig* out, std::string* error) {
    KeyFile kf = loadKeyFile(path, error);
    if (!kf || !out) return false;
    GKeyFile* k = kf.get();
    if (!readInt(k, skinName, "NumColDisp", &out->numColDisp, error) ||
        !readInt(k, skinName, "NumLinDisp", &out->numLinDisp, error) ||
        !readInt(k, skinName, "NumColImp", &out->numColImp, error) ||
        !readInt(k, skinName, "topDispArea", &out->topDispArea, error) ||
        !readInt(k, skinName, "heightDispArea", &out->heightDispArea, error) ||
        !readInt(k, skinName, "leftDispArea", &out->leftDispArea, error) ||
        !readInt(k, skinName, "widthDispArea", &out->widthDispArea, error))
        return false;
    std::string position;
    // The memo position comes from a separate section named skinName + ".pMemo".
    if (!readString(k, skinName + ".pMemo", "Position", &position, error)) return false;
    // Only the exact text "left" gives 0; anything else, "Left" included, gives 2.
    out->memoPosition = position == "left" ? 0 : 2;
    return true;
}

int32_t eParserConvertTag(int32_t tag) {
    for (const auto& [from, to] : kTagTable)
        if (from == tag) return to;
    return tag;
}

bool eParserGetKeyAreas(const char* path, const std::string& skinName, std::vector<KeyArea>* out,
                        std::string* error) {
    KeyFile kf = loadKeyFile(path, error);
    if (!kf || !out) return false;
    gsize count = 0;
    gchar** groups = g_key_file_get_groups(kf.get(), &count);
    bool ok = true;
    for (gsize i = 0; i < count; ++i) {
        std::string name = groups[i];
        // Matching is by substring: a group is taken if its name contains skinName anywhere and
        // contains either ".key" or ".sb".
        if (name.find(skinName) == std::string::npos) continue;
        if (name.find(".key") == std::string::npos && name.find(".sb") == std::string::npos) continue;
        KeyArea area;
        area.name = name;
        int32_t tag = 0, visible = 0;
        GKeyFile* k = kf.get();
        if (!readInt(k, name, "Width", &area.width, error) || !readInt(k, name, "Height", &area.height, error) ||
            !readInt(k, name, "Left", &area.left, error) || !readInt(k, name, "Top", &area.top, error) ||
            !readInt(k, name, "Tag", &tag, error) || !readInt(k, name, "Visible", &visible, error)) {
            // One bad key stops the whole walk and the function returns false, while areas already
            // added stay in out.
            ok = false;
            break;
        }
        area.visible = static_cast<uint8_t>(visible);
        // A group whose name contains "keySpace" gets kGdkShiftL whatever its Tag is.
        area.keyValue = name.find("keySpace") != std::string::npos ? kGdkShiftL : eParserConvertTag(tag);
        // The value is cut to a byte before this test, so 257 also counts as visible. Insertion at
        // the front leaves out in reverse group order.
        if (area.visible == 1) out->insert(out->begin(), std::move(area));
    }
    g_strfreev(groups);
    return ok;
}

// Defaults are set before loading, so out holds them even when the file cannot be read. A missing
// key keeps its own default and never causes a failure.
bool eParserGetModemCfg(const char* path, ModemConfig* out, std::string* error) {
    if (!out) return false;
    for (int i = 0; i < kModemMessageCount; ++i) out->messages[i] = kModemKeys[i].fallback;
    KeyFile kf = loadKeyFile(path, error);
    if (!kf) return false;
    for (int i = 0; i < kModemMessageCount; ++i) {
        gchar* v = g_key_file_get_string(kf.get(), "Modem", kModemKeys[i].key, nullptr);
        if (v) {
            out->messages[i] = v;
            g_free(v);
        }
    }
    return true;
}

// Checks run in the listed order and the first one out of range is reported. For example
// NumColDisp 0 gives "[skin] NumColDisp must be between 1 and 255 (is 0)". If both offsets are
// negative, topDispArea is the one named.
bool eParserValidateSkin(const std::string& skinName, const SkinConfig& skin, std::string* error) {
    struct Check {
        const char* key;
        int32_t value;
        int32_t most;
    };
    // Columns and lines are addressed with one byte; a picture wider than
    // 8192 pixels is not a terminal.
    const std::array<Check, 5> checks{{
        {"NumColDisp", skin.numColDisp, 255},
        {"NumLinDisp", skin.numLinDisp, 255},
        {"heightDispArea", skin.heightDispArea, 8192},
        {"widthDispArea", skin.widthDispArea, 8192},
        {"NumColImp", skin.numColImp, 255},
    }};
    for (const Check& c : checks) {
        if (c.value < 1 || c.value > c.most) {
            if (error)
                *error = "[" + skinName + "] " + c.key + " must be between 1 and " + std::to_string(c.most) +
                         " (is " + std::to_string(c.value) + ")";
            return false;
        }
    }
    if (skin.topDispArea < 0 || skin.leftDispArea < 0) {
        if (error) *error = "[" + skinName + "] " + (skin.topDispArea < 0 ? "topDispArea" : "leftDispArea") +
                            " must not be negative";
        return false;
    }
    return true;
}

namespace {
// At the largest size the image layer takes 2048 × 2048 × 4 = 16,777,216 bytes.
constexpr int kMaxGraphicSize = 2048;  // the image layer is 4 bytes a pixel
}  // namespace

// Unlike the readers above, this function requires error to be non-null.
bool QX_DisplayPixelSize(int* width, int* height, std::string* error) {
    const char* keys[2] = {"display.width", "display.height"};
    int* out[2] = {width, height};
    for (int i = 0; i < 2; ++i) {
        char value[32];
        char* end = nullptr;
        long v = QX_GetSystemKeyValue(keys[i], value, sizeof value, nullptr) ? std::strtol(value, &end, 10) : 0;
        // A failed key lookup leaves end null and is refused. An empty value leaves v at 0, and
        // trailing text such as "640x" stops at 'x'; both are refused.
        if (!end || *end || v < 1 || v > kMaxGraphicSize) {
            *error = std::string("[ApplicationData] ") + keys[i] + " must be between 1 and " +
                     std::to_string(kMaxGraphicSize);
            return false;
        }
        *out[i] = static_cast<int>(v);
    }
    return true;
}

// Each step runs only if the earlier ones passed, and the skin section is chosen by the skinName
// just read. The file is loaded once by the general reader and again by the skin reader.
bool eParserGetDisplayCfg(const char* path, GeneralConfig* general, SkinConfig* skin, int* pixelWidth,
                          int* pixelHeight, std::string* error) {
    return eParserGetGeneralCfg(path, general, error) && eParserGetSkinCfg(path, general->skinName, skin, error) &&
           eParserValidateSkin(general->skinName, *skin, error) && QX_DisplayPixelSize(pixelWidth, pixelHeight, error);
}
