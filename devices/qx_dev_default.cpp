// Defaults of the device kinds.
#include <cstring>

#include "devices/qx_device.h"
#include "core/qx_system_keys.h"
#include "core/qx_terminal.h"
#include "typed/typed_value.h"

namespace {

// Each row holds one kind's defaults. When serialLine is set, the port class becomes 1 and
// portIndex is used; baudCode applies only when setBaud is set.
struct KindRow {
    const char* name;  // null: the kind has no name
    uint8_t model;
    bool serialLine;   // port class 1
    uint8_t portIndex;
    uint32_t baudCode;
    bool setBaud;
};

// Rows for kinds 1..19; models that depend on the configuration are patched below.
constexpr KindRow kKinds[19] = {
    {"SERIAL", 1, true, 0, 13, true},
    {"MODEM", 2, true, 2, 9, true},
    {"CARTAO MAGNETICO", 0, false, 0, 0, false},
    {"SMARTCARD", 0, false, 0, 0, false},
    {"IMPRESSORA", 3, false, 0, 0, false},
    {"PINPAD", 0, false, 0, 0, false},
    {"COD. BARRAS", 2, false, 0, 0, false},
    {"ETHERNET", 1, false, 0, 0, false},
    {"PPP", 2, true, 2, 9, true},
    {"WIRELESS", 1, true, 2, 11, true},
    {nullptr, 0, false, 0, 0, false},
    {"TECLADO AUX", 0, false, 0, 0, false},
    {"LOG", 1, false, 0, 0, false},
    {"SDLC", 2, true, 0, 13, true},
    {"NFC", 0, false, 0, 0, false},
    {nullptr, 0, false, 0, 0, false},
    {nullptr, 0, false, 0, 0, false},
    {"WiFi", 1, false, 0, 0, false},
    {nullptr, 0, false, 0, 0, false},
};

}  // namespace

// Fails for a kind outside 1..19 or when both outputs are null. Otherwise the kind selects row
// kind - 1.
bool QX_DevDefault(uint32_t kind, DevDescriptor* descriptor, TString* name) {
    if (kind < 1 || kind > 19 || (!descriptor && !name)) return false;
    const KindRow& row = kKinds[kind - 1];
    if (descriptor) {
        descriptor->kind = kind;
        // Fixed defaults are written first, then the row and the configuration keys override them.
        descriptor->model = 0;
        descriptor->portClass = 0;
        descriptor->portIndex = 0;
        descriptor->id = 0;
        descriptor->baudCode = 6;
        descriptor->parityCode = 0;
        descriptor->dataBits = 8;
        descriptor->stopBits = 1;
        descriptor->model = row.model;
        if (row.serialLine) {
            descriptor->portClass = 1;
            descriptor->portIndex = row.portIndex;
        }
        if (row.setBaud) descriptor->baudCode = row.baudCode;
        // Kind 5 keeps the row's model 3 unless the key is nonzero. Kinds 10 and 18 take their
        // model from a boolean key, which counts as false when it is absent.
        if (kind == 5 && SystemGetKeyDWord("printer.graphic") != 0) descriptor->model = 1;
        if (kind == 10) descriptor->model = SystemGetKeyBoolean("wless.support", false) ? 1 : 2;
        if (kind == 18) descriptor->model = SystemGetKeyBoolean("wifi.support", false) ? 1 : 0;
    }
    // Kinds whose row has no name leave the name untouched, and the call still returns true.
    if (name && row.name) StringSet(name, row.name);
    return true;
}
