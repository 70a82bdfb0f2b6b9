// The touch kind module "package://libs#dev/touch.wmlsc": touch devices
// (kind 16) and the touch areas of the display (terminal/qx_display.h).
// Area ids come from a counter that starts at 1 and grows with every "add"
// whose six arguments are integers, whether its registration works or not.
#include "libs/dev/dev_kinds.h"
#include "libs/typed/ws_list.h"
#include "terminal/keyboard.h"
#include "terminal/qx_display.h"
#include "vm/type_convert.h"

namespace {

using namespace dev_kinds;

// A uint16_t, so after 65535 ids it wraps to 0 and then counts on from there.
uint16_t gNextAreaId = 1;

bool touchOn(void* context) { return context && QX_TouchEnable(true); }
bool touchOff(void* context) { return context && QX_TouchEnable(false); }
bool touchActive(void* context) { return context && QX_TouchIsEnabled(); }
int32_t touchError(void*) { return -1; }

// Touch has no tags of its own: every tag goes to the common information of the descriptor, and a
// null context answers false.
bool touchInfo(void* context, uint32_t tag, uint32_t* kind, void** value) {
    return context && VM_DevCommonInfo(descriptorOf(context), tag, kind, value);
}

// Touch is disabled before the context is freed. ClipscrClear runs last, whether or not "add" ever
// registered an area.
void touchDestroy(void* context) {
    QX_TouchEnable(false);
    QX_MemFree(&context);
    ClipscrClear();
}

int TouchCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    WS_Struct* config = VM_ConfigOf(&args[0]);
    // Accepts a configuration structure or an empty string. Any other value returns with the
    // result still invalid and allocates nothing.
    if (!config && !(args[0].type == WMLS_STRING && wiStrLen(&args[0]) == 0)) return 0;
    // The context is a bare DevDescriptor, since touch keeps no settings of its own.
    void* context = VM_DevNewContext(QX_DEV_TOUCH, sizeof(DevDescriptor));
    if (!context) return 0;
    VmDevice* d = VM_DevCreate(result, context, touchDestroy);
    // VM_DevCreate failed, so touchDestroy was never attached and the context has to be freed
    // here.
    if (!d) {
        QX_MemFree(&context);
        return 0;
    }
    // No read or write slots are set: a touch device only turns on and off and answers info.
    d->turnOn = touchOn;
    d->turnOff = touchOff;
    d->active = touchActive;
    d->error = touchError;
    d->getInfo = touchInfo;
    return 0;
}

int TouchAdd(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    // A single non-integer argument gives invalid before the counter moves.
    for (int i = 0; i < 6; ++i)
        if (args[i].type != WMLS_INTEGER) return 0;
    // The id is taken before ClipscrRegister runs, so a refused registration still uses it up.
    // Each argument is cut to 16 bits, so -1 becomes 65535.
    TouchArea area{gNextAreaId++,
                   static_cast<uint16_t>(args[0].i),
                   static_cast<uint16_t>(args[1].i),
                   static_cast<uint16_t>(args[2].i),
                   static_cast<uint16_t>(args[3].i),
                   static_cast<uint16_t>(args[4].i),
                   static_cast<uint16_t>(args[5].i)};
    // The id is returned only on kClipscrOk; otherwise the result stays invalid.
    if (ClipscrRegister(&area, false) == kClipscrOk) wiSetInteger(result, area.id);
    return 0;
}

int TouchRemove(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t id = 0;
    if (!typed_lib::IntArg(&args[0], &id)) return 0;
    // Only the id is filled in; every other field of the area stays zero.
    TouchArea area{};
    area.id = static_cast<uint16_t>(id);
    wiSetBoolean(result, ClipscrUnRegister(&area) == kClipscrOk);
    return 0;
}

int TouchIsSupported(WmlsValue*, WmlsValue* result) {
    wiSetBoolean(result, QX_TouchIsSupported());
    return 0;
}

int TouchWait(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t timeout = 0;
    if (!typed_lib::IntArg(&args[0], &timeout)) return 0;
    uint16_t x = 0, y = 0, tag = 0;
    // The tag counts only if a touch arrives within the timeout and ClipscrGetTag maps its point
    // to an area. Otherwise the result is -1, as in the test's touch at (200, 200).
    const bool found = QX_TouchGet(&x, &y, static_cast<uint32_t>(timeout)) && ClipscrGetTag(x, y, &tag) == kClipscrOk;
    wiSetInteger(result, found ? tag : -1);
    return 0;
}

int TouchGetTouchArea(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    int x = 0, y = 0;
    QX_TouchGetLastArea(&x, &y);
    WmlsValue plain{}, list{};
    wiSetInvalid(&plain);
    // The list is built from an invalid plain value; if that fails the result stays invalid.
    if (!WS_NewList(&plain, &list)) return 0;
    WS_List* l = WS_ListOf(&list);
    WmlsValue vx{}, vy{};
    wiSetInteger(&vx, x);
    wiSetInteger(&vy, y);
    // If either add fails, the list is released and the result stays invalid, so a list holding
    // only x is never returned.
    if (WS_ListAdd(l, &vx) != WS_LIST_TRUE || WS_ListAdd(l, &vy) != WS_LIST_TRUE) {
        wiValueRelease(&list, false);
        return 0;
    }
    *result = list;
    return 0;
}

constexpr NativeRow kTouchNatives[] = {
    {"create", 1, TouchCreate},
    {"add", 6, TouchAdd},
    {"remove", 1, TouchRemove},
    {"isSupported", 0, TouchIsSupported},
    {"wait", 1, TouchWait},
    {"getTouchArea", 0, TouchGetTouchArea},
};

}  // namespace

bool VM_Dev_TouchRegister() {
    // Each registration restarts ids at 1.
    gNextAreaId = 1;
    return registerRows(kDevTouchUrl, kTouchNatives);
}
