// The URL (library 3) and WMLBrowser (library 4) libraries. The terminal has
// no browser context: every function gives invalid.
#include "vm/library_table.h"

// Every URL function.
int WmlsLibInvalid(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    return 0;
}

// getVar(name): the name is converted to a string first; there are no browser variables.
int WmlsLibBrowserGetVar(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    wiToString(&args[0], true);
    return 0;
}

int WmlsLibBrowserSetVar(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    return 0;
}

int WmlsLibBrowserGo(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    return 0;
}

int WmlsLibBrowserPrev(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    return 0;
}

int WmlsLibBrowserNewContext(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    return 0;
}

int WmlsLibBrowsergetCurrentCard(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    return 0;
}

int WmlsLibBrowserRefresh(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    return 0;
}

int WmlsLibBrowserShowMenu(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    return 0;
}
