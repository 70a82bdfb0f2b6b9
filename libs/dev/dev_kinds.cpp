// Information items of the device kinds as new typed values (see dev_kinds.h).
#include "libs/dev/dev_kinds.h"

#include "typed/typed_value.h"

namespace dev_kinds {

namespace {

template <class T>
bool number(uint32_t typeKind, T v, uint32_t* kind, void** value) {
    // Creates a typed value of typeKind and stores v in it; kind and value are set only on
    // success.
    auto* p = static_cast<T*>(TypeCreate(typeKind));
    if (!p) return false;
    *p = v;
    *kind = typeKind;
    *value = p;
    return true;
}

}  // namespace

bool infoByte(uint8_t v, uint32_t* kind, void** value) { return number<uint8_t>(QX_TYPE_BYTE, v, kind, value); }
bool infoWord(uint16_t v, uint32_t* kind, void** value) { return number<uint16_t>(QX_TYPE_WORD, v, kind, value); }
bool infoDWord(uint32_t v, uint32_t* kind, void** value) { return number<uint32_t>(QX_TYPE_DWORD, v, kind, value); }
// Stored as a byte holding 1 or 0.
bool infoBoolean(bool v, uint32_t* kind, void** value) { return number<uint8_t>(QX_TYPE_BOOLEAN, v ? 1 : 0, kind, value); }

bool infoString(const char* text, uint32_t* kind, void** value) {
    auto* s = static_cast<TString*>(TypeCreate(QX_TYPE_STRING));
    if (!s) return false;
    // A null or empty text gives an empty string without calling StringSet; if setting fails, the
    // new string is destroyed, so nothing leaks.
    if (text && *text && !StringSet(s, text)) {
        TypeDestroy(QX_TYPE_STRING, &s);
        return false;
    }
    *kind = QX_TYPE_STRING;
    *value = s;
    return true;
}

}  // namespace dev_kinds
