// Process entry: picks the run mode from the command line.
//   qxvm -u [-t] [-o REPORT] URL...   unit-test mode: runs the test functions of the modules, prints a JSON report
//   qxvm -t                           text mode: the terminal without a window
//   qxvm                              window mode
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "startup/app.h"
#include "startup/qx_mem.h"
#include "startup/qx_terminal.h"
#include "startup/window_mode.h"
#include "storage/qx_file.h"

namespace {

void writeReport(const char* report, const char* outName) {
    if (!outName) {
        std::fwrite(report, 1, std::strlen(report), stdout);
        std::fflush(stdout);
        return;
    }
    int32_t h = QX_Create(outName, 0);
    if (h < 0) return;  // the report file cannot be created: nothing is written
    QX_Write(h, report, static_cast<uint32_t>(std::strlen(report)));
    QX_Close(h);
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C");
    // A peer closing a socket must not kill the terminal: writes report the error instead.
    signal(SIGPIPE, SIG_IGN);

    const char* outName = nullptr;
    int opt;
    while ((opt = getopt(argc, argv, "o:tu")) != -1) {
        switch (opt) {
            case 't': gHiddenMode = 1; break;
            case 'u': gUnitTestMode = 1; break;
            case 'o': outName = optarg; break;
            default: break;  // other options are ignored
        }
    }

    if (gUnitTestMode) {
        gHiddenMode = 1;
        if (QX_TerminalInit()) {
            char* report = UnitTestMain(argc - optind, argv + optind);
            if (report) {
                writeReport(report, outName);
                QX_MemFree(&report);
            }
            QX_TerminalTerm();
        }
        return 0;
    }
    if (gHiddenMode) {
        if (QX_TerminalInit()) {
            AppMain();
            QX_TerminalTerm();
        }
        return 0;
    }
    return QX_WindowMain(argc, argv);
}
