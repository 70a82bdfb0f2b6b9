// Library functions whose libraries are not written yet: each gives invalid.
// A library's functions leave this file when the library is written.
#include "vm/library_table.h"

// Defines a native with the library-function signature that ignores its arguments, stores invalid
// in the result cell and returns 0. Every written native in these files also returns 0 on all its
// paths, so a script calling a pending function gets an invalid value, as on a failed argument
// check, and no error is set.
#define QX_PENDING(native) \
    int native(WmlsValue*, WmlsValue* result) { \
        wiSetInvalid(result);                   \
        return 0;                               \
    }

// Each line defines one native under the given name. A library's lines must go when its own
// natives are written, since the same name defined in two files is two definitions of one
// function.
QX_PENDING(WmlsLibDialogsConfirm)
QX_PENDING(WmlsLibDialogsAlert)
QX_PENDING(WmlsLibDialogsSelection)
QX_PENDING(WmlsLibDialogsInput)
QX_PENDING(WmlsLibDialogsAlertExt)
QX_PENDING(WmlsLibDialogsInputMoney)
QX_PENDING(WmlsLibDialogsError)
QX_PENDING(WmlsLibDisplayPutImage)
QX_PENDING(WmlsLibDisplayLight)
QX_PENDING(WmlsLibDisplayMColumns)
QX_PENDING(WmlsLibDisplayMLine)
QX_PENDING(WmlsLibDisplayPutBMP)
QX_PENDING(WmlsLibDisplayMPxHeight)
QX_PENDING(WmlsLibDisplayMPxWidth)
QX_PENDING(WmlsLibDisplaySetMode)
QX_PENDING(WmlsLibDisplayGetMode)
QX_PENDING(WmlsLibDisplaySetBackground)
QX_PENDING(WmlsLibDisplayPutStringFmt)
QX_PENDING(WmlsLibDisplayListFonts)
QX_PENDING(WmlsLibDisplayLoadFont)
QX_PENDING(WmlsLibDisplayGetStrFmtWidth)
QX_PENDING(WmlsLibDisplayGetStrFmtHeight)
QX_PENDING(WmlsLibDisplayClearArea)
QX_PENDING(WmlsLibDisplayHasGraphicsSupport)
QX_PENDING(WmlsLibDiplayLevelLight)
QX_PENDING(WmlsLibKeybEnable)
QX_PENDING(WmlsLibKeybBackLight)
