// The unit-test mode: runs the no-argument functions of the given modules and
// builds the JSON report {"testResult": [ {packageName, functions, status}, ... ]}.
// The report is host machinery and is built and printed on the host heap: the
// texts test functions return may together be far larger than the arena.
#include <cjson/cJSON.h>

#include "startup/app.h"
#include "core/qx_mem.h"
#include "vm/natives.h"
#include "vm/value.h"

char* UnitTestMain(int argc, char** argv) {
    cJSON* root = cJSON_CreateObject();
    if (!root) return nullptr;
    cJSON* results = cJSON_AddArrayToObject(root, "testResult");
    for (int i = 0; i < argc && i < 255 && results; ++i) {
        const char* url = argv[i];
        cJSON* pkg = cJSON_CreateObject();
        cJSON* name = cJSON_AddStringToObject(pkg, "packageName", qxLatin1ToUtf8(url ? url : "").c_str());
        cJSON* functions = cJSON_AddObjectToObject(pkg, "functions");
        // A package missing from the report would read as never asked for: no report at all instead.
        if (!name || !functions) {
            cJSON_Delete(pkg);
            results = nullptr;
            break;
        }
        VM_ScriptCallTestUnit(url, pkg, functions);
        cJSON_AddItemToArray(results, pkg);
    }
    if (!results) {
        cJSON_Delete(root);
        return nullptr;
    }
    char* printed = cJSON_Print(root);
    cJSON_Delete(root);
    return printed;
}

void UnitTestFreeReport(char* report) { cJSON_free(report); }
