// The unit-test mode: runs the no-argument functions of the given modules and
// builds the JSON report {"testResult": [ {packageName, functions, status}, ... ]}.
#include <cjson/cJSON.h>

#include <cstring>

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
        cJSON_AddStringToObject(pkg, "packageName", qxLatin1ToUtf8(url ? url : "").c_str());
        cJSON* functions = cJSON_AddObjectToObject(pkg, "functions");
        VM_ScriptCallTestUnit(url, pkg, functions);
        cJSON_AddItemToArray(results, pkg);
    }
    char* printed = cJSON_Print(root);
    cJSON_Delete(root);
    if (!printed) return nullptr;
    size_t n = std::strlen(printed);
    char* report = nullptr;
    if (QX_MemMAlloc(&report, n + 1)) std::memcpy(report, printed, n + 1);
    cJSON_free(printed);
    return report;
}
