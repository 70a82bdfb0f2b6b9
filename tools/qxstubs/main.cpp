// qxstubs OUTDIR: writes the native stub packages of every native module the
// terminal registers at start-up (in their registration order).
#include <cstdio>

#include "startup/app.h"
#include "tools/qxpack/pack.h"
#include "tools/qxstubs/stub_writer.h"
#include "typed/script/lib_type.h"
#include "vm/natives.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qxstubs OUTDIR\n");
        return 2;
    }
    qxToolArenaInit();
    if (!WmlsLibTypedBind() || !VM_Init()) {
        std::fprintf(stderr, "qxstubs: the VM does not start\n");
        return 1;
    }
    for (const NativeModuleRow& row : AppNativeModules()) {
        if (!row.registerModule()) {
            std::fprintf(stderr, "qxstubs: %s failed\n", row.name);
            return 1;
        }
    }
    std::vector<std::string> written;
    std::string error;
    if (!qxWriteNativeStubs(argv[1], &written, &error)) {
        std::fprintf(stderr, "qxstubs: %s\n", error.c_str());
        return 1;
    }
    VM_Term();
    return 0;
}
