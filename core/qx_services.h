// The services a lower layer asks of a higher one, in one table.
//
// A layer never includes a header of a layer above it. When it needs
// something only a higher layer can give (the window's beep, the program's
// shut-down, a typed value's text, a stream held by a script value), it
// calls a slot of this table. The program fills the whole table once at
// start-up, before the application thread runs (startup/app.h: AppServices,
// then the run mode adds the window's slots), and installs it with
// QX_InstallServices; nothing changes it while the terminal runs.
//
// Every slot may be null: that means "not present", and each caller says
// what it does then (mostly: behave as in text mode). Each higher layer
// exports a function that fills the slots it answers (uiWindowServices,
// WmlsLibTypedServices, VM_StreamServices, VM_TestUIServices), so the
// program and the tests compose a table from the layers they link.
//
// Tests replace single services with QxServicesScope: take a copy of the
// table in use, change the slots, and the scope installs the copy and puts
// the previous table back when it ends.
#pragma once

#include <cstddef>
#include <cstdint>

struct TCompressed;
struct TList;
struct TVariant;
struct WmlsExternal;
struct WmlsPackage;
struct WmlsValue;
struct QxStream;
struct DevDescriptor;
struct ScktRecord;

// One row of the program's module table as the about box lists it.
struct QxModuleVersion {
    char name[16];     // at most 15 characters
    char version[16];  // four numbers: "1.10.4.3"
};

// Link facts the network links answer. While no link code fills them, the
// terminal information reads the system keys the link simulations read and
// reports no connection.
struct QxLinkServices {
    bool (*ethernetSupported)();
    bool (*gprsSupported)();
    bool (*wifiSupported)();
    uint8_t (*simStatus)();                        // 2 with a SIM card, else 0
    bool (*gprsFirmware)(char* dst, size_t size);  // false when there is none
    bool (*ethernetConnected)();
    bool (*gprsConnected)();
    uint8_t (*gprsSignal)();                       // 0..31
    bool (*wifiConnected)();
    uint8_t (*wifiSignal)();                       // 0..31
    bool (*wifiOnline)();
    bool (*socketConnected)();
};

// Serial ports (the port layer of comm/): what the printer of the terminal
// layer and the serial and USB devices send and receive through. While no
// port layer fills them, every port is "not available": opening fails and
// nothing is sent.
struct QxPortServices {
    bool (*open)(DevDescriptor* device);    // QX_ComOpen
    bool (*init)(DevDescriptor* device);    // QX_ComInit: open, line settings, purge
    void (*close)(DevDescriptor* device);   // QX_ComClose
    bool (*send)(DevDescriptor* device, const uint8_t* bytes, uint32_t length);  // QX_ComSend: all bytes or false
    // QX_ComReceive: up to *count bytes, *count set to the number read; true when any arrived.
    bool (*receive)(DevDescriptor* device, uint8_t* buffer, uint32_t* count, uint32_t firstByteMs, uint32_t interByteMs);
    int (*signal)(DevDescriptor* device, int signal);  // QX_PortGetSignal: 1 CTS, 2 carrier, 3 DSR, 5 ring
};

// TLS over a socket record (security/qx_tls.h, QX_TLSServices): what the
// socket stream of a secure socket calls instead of the plain socket
// operations. While no TLS layer fills them a secure socket cannot be set
// up (status 8, result -1003).
struct QxTlsServices {
    bool (*connect)(ScktRecord* record, const char* certificateFile, const char* serverName,
                    const char* acceptedNames);
    bool (*waitConnection)(ScktRecord* record);
    int (*send)(ScktRecord* record, const uint8_t* bytes, uint32_t* length);
    int (*receive)(ScktRecord* record, uint8_t* buffer, uint32_t* size, uint32_t timeoutMs);
    void (*flush)(ScktRecord* record, int mode);
    void (*disconnect)(ScktRecord* record);
    // Called by the keyboard library before each key read: connection
    // detection's handshake nudge when it is due (the program fills it).
    void (*keyReadNudge)();
};

struct QxServices {
    // ---- the window (terminal/window_hooks.h; null in text and unit-test modes) ----
    void (*beep)(uint32_t ms);                        // 440 Hz tone for ms, returns when it ends
    // Folder chooser opened on text; true after OK with text replaced by the
    // chosen folder (at most size - 1 bytes). Waits until the dialog closes.
    bool (*chooseLocation)(char* text, size_t size);
    bool (*reloadTheme)(const char* skin);            // null skin: the configured one
    void (*goToBackground)(bool hide);                // queue hiding or showing the window
    // GTK versions the program was built with and runs with (major, minor, micro).
    bool (*gtkVersions)(unsigned compiled[3], unsigned running[3]);
    void (*statusBarSet)(bool on);                    // graphic status bar on or off (every mode: terminal/status_bar.h)

    // ---- the program (startup/) ----
    TList* (*appModules)();                           // the program's module table (a new struct value)
    // The same table as texts, into rows (at most max); the count. Host memory:
    // any thread may ask (the about box).
    size_t (*moduleVersions)(QxModuleVersion* rows, size_t max);
    void (*shutdown)();                               // the program's shut-down sequence
    void (*closeFiles)();                             // writes back and closes the open terminal files
    void (*exitProcess)(int status);                  // ends the process (tests and headless modes replace it)
    uint32_t (*programVersion)();                     // the system package's version, packed as a version word

    // ---- the network links (comm/) ----
    QxLinkServices links;
    // ---- the serial ports (comm/) ----
    QxPortServices ports;
    // ---- TLS over sockets (security/) ----
    QxTlsServices tls;

    // ---- typed values as script values (libs/typed) ----
    // A new typed-value external (kind 29, refs 0) from an integer, boolean,
    // non-empty string or script-list cell into out; false when the value
    // has no typed form or memory runs out. v is not changed.
    bool (*makeType)(const WmlsValue* v, WmlsValue* out);
    // Text of a typed-value external into out (a string cell); false when none.
    bool (*typedToString)(WmlsExternal* external, WmlsValue* out);
    // Boolean held by a typed-value external: 0 false, 1 true, -1 not a boolean.
    int (*typedBoolean)(WmlsExternal* external);

    // ---- streams and compressed values (libs/storage) ----
    // The stream a stream external (kind 207) holds, or null.
    QxStream* (*streamOf)(const WmlsValue* cell);
    // Unpacks a compressed value into the variant (recreated with the packed kind).
    bool (*compressedGet)(TCompressed* compressed, TVariant* variant);
    // Packs the variant's held value into the compressed value.
    bool (*compressedSet)(TCompressed* compressed, TVariant* variant);

    // ---- the unit-test mode (libs/ui test module) and the monitors ----
    // Called with true right before each test function of VM_ScriptCallTestUnit
    // runs and with false right after it.
    void (*testFunction)(bool starting);
    // Called by every scripted key read before it looks at the queue.
    void (*scriptedKeyRead)();
    // A package's modules were used (the package-information monitor).
    void (*packageUsed)(WmlsPackage* from);

    // ---- the modes without a window (startup/) ----
    // A key read or a flush took the last key out of the key buffer (any
    // thread; the buffer's lock is not held).
    void (*keysTaken)();
};

// The table in use (all slots null until a table is installed). Read it
// through QX_Services; it is a variable only so that reading a slot costs
// what reading a global does.
extern QxServices gQxServices;
inline const QxServices& QX_Services() { return gQxServices; }
// Installs a copy of the table. Called by the program at start-up, before the
// application thread runs, and by tests; never while the terminal runs.
void QX_InstallServices(const QxServices& services);

// Installs a table for the lifetime of the object and restores the previous one.
class QxServicesScope {
public:
    explicit QxServicesScope(const QxServices& services);
    ~QxServicesScope();
    QxServicesScope(const QxServicesScope&) = delete;
    QxServicesScope& operator=(const QxServicesScope&) = delete;

private:
    QxServices previous_;
};
