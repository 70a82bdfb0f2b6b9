// qxstubs OUTDIR: writes the native stub packages of every native module the
// terminal registers at start-up (in their registration order).
#include <cstdio>
#include <string>

#include "startup/app.h"
#include "libs/storage/qx_resources_module.h"
#include "core/qx_cli.h"
#include "tools/qxpack/pack.h"
#include "tools/qxstubs/stub_writer.h"
#include "libs/typed/lib_type.h"
#include "vm/natives.h"

namespace {

constexpr const char* kUsage =
    "usage: qxstubs OUTDIR\n"
    "Writes the stub package archives (*.qxtar) of every native module into OUTDIR,\n"
    "so scripts compiled against them call the natives with the right signatures.\n"
    "  --help     show this help\n"
    "  --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
    std::string first = argc >= 2 ? argv[1] : "";
    if (first == "-h" || first == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (first == "--version") {
        qxcli::printVersion("qxstubs");
        return 0;
    }
    if (argc != 2) return qxcli::misuse("qxstubs", argc < 2 ? "no output folder" : "more than one output folder");
    if (!first.empty() && first[0] == '-') return qxcli::misuse("qxstubs", "unknown option " + first);
    qxToolArenaInit();
    if (!WmlsLibTypedBind() || !VM_Init()) {
        std::fprintf(stderr, "qxstubs: the VM does not start\n");
        return 1;
    }
    for (auto modules : {AppNativeModules(), AppUnitTestModules()}) {
        for (const NativeModuleRow& row : modules) {
            if (!row.registerModule()) {
                std::fprintf(stderr, "qxstubs: %s failed\n", row.name);
                return 1;
            }
        }
    }
    // The INI library is registered with the package resources, not in the
    // module table; its stub belongs with the others.
    if (!VM_Ini_register()) {
        std::fprintf(stderr, "qxstubs: VM_Ini_register failed\n");
        return 1;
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
