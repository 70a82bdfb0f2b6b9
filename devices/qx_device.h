// The device descriptor that heads every device kind's context, and the
// defaults of each kind.
#pragma once

#include <cstdint>

struct TString;

struct DevDescriptor {
    uint32_t kind;
    uint8_t model;       // 0 absent; kind-specific model (for the log device: the output kind)
    uint32_t portClass;
    uint8_t portIndex;
    char* portName;      // arena text, may be null
    uint8_t id;
    uint32_t baudCode;
    uint32_t parityCode;
    uint32_t dataBits;
    uint32_t stopBits;
};

enum : uint32_t {
    QX_DEV_SERIAL = 1,
    QX_DEV_MODEM = 2,
    QX_DEV_MAGCARD = 3,
    QX_DEV_SMARTCARD = 4,
    QX_DEV_PRINTER = 5,
    QX_DEV_PINPAD = 6,
    QX_DEV_BARCODE = 7,
    QX_DEV_ETHERNET = 8,
    QX_DEV_PPP = 9,
    QX_DEV_WIRELESS = 10,
    QX_DEV_AUXKEYB = 12,
    QX_DEV_LOG = 13,
    QX_DEV_SDLC = 14,
    QX_DEV_NFC = 15,
    QX_DEV_TOUCH = 16,
    QX_DEV_USB = 17,
    QX_DEV_WIFI = 18,
};

// Fills the descriptor (if given) with the kind's defaults and stores the kind's
// name (if a name output is given and the kind has one). False for a kind
// outside 1..19 or when neither output is given.
bool QX_DevDefault(uint32_t kind, DevDescriptor* descriptor, TString* name);
