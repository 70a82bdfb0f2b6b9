// Printing a receipt through the printer module: a 40-line memo (its title in
// double height) and a 384 x 64 picture centred, on a printer device of the
// default model (3: the receipt file and the strip), the way a script prints
// it: "create", "connect", "write" of the memo file and of the bitmap value,
// "disconnect", each a native of "package://libs#dev/printer.wmlsc" called
// on an application thread.
//
// Two settings:
//   window   the terminal window with the project's skin and the printer
//            strip beside it, run by the GTK main loop on this thread (run it
//            under xvfb-run with a 24-bit screen); the strip posts one
//            request while one is outstanding and the GTK thread draws it;
//   hidden   no window (text mode): the receipt file alone.
// For each: the application thread's CPU time per receipt (the goal is under
// 5 ms), its wall time, the strip's requests and jobs, the longest time the
// main loop did not get to a 1 ms timer and the time from the last receipt
// until the window had drawn it. Prints a Markdown table.
//
//   qx_printer_bench [RECEIPTS]
#include <gtk/gtk.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "core/qx_mem.h"
#include "core/qx_terminal.h"
#include "core/tests/qx_scratch_dir.h"
#include "libs/dev/dev_module.h"
#include "libs/storage/stream_module.h"
#include "libs/typed/lib_type.h"
#include "storage/qx_file.h"
#include "storage/qx_stream.h"
#include "terminal/gtk/qx_window.h"
#include "terminal/printer_strip.h"
#include "terminal/ui_dispatch.h"
#include "vm/natives.h"
#include "vm/value.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLines = 40;

double msSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

WmlsNativeFn native(const char* url, const char* name) {
    if (WmlsNativeEntry* e = wmlsFindNative(url, name)) return e->fn;
    std::fprintf(stderr, "qx_printer_bench: no native %s\n", name);
    std::exit(1);
}

// A script variable holding one reference.
struct Var {
    WmlsValue v{};
    Var() { v.type = WMLS_INVALID; }
    ~Var() { wiValueRelease(&v, true); }
    void take(WmlsValue* r) {
        wiValueRelease(&v, true);
        v = *r;
        if (WmlsExternal* e = wiExternalOf(&v)) ++e->refs;
        r->type = WMLS_INVALID;
    }
};

// The memo file: kind 7, 40 lines of 32 characters (the first in double
// height, the second back to normal), in a memory file.
void memoFile(Var* out) {
    std::string bytes(1, '\x07');
    bytes += static_cast<char>(kLines);
    bytes += '\0';
    for (int i = 0; i < kLines; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%sITEM %02d                 R$ %5d,%02d", i == 0 ? "<DHF>" : i == 1 ? "<NSF>" : "",
                      i, i * 37, i);
        bytes += static_cast<char>(std::strlen(line));
        bytes += line;
    }
    QxStream* s = FILE_CreateStream("RCPT", QX_O_MEMORY | QX_O_CREATE);
    QxStreamWrite(s, bytes.data(), static_cast<uint32_t>(bytes.size()));
    WmlsValue r{};
    VM_StreamExternalSetup(s, &r, nullptr);
    out->take(&r);
}

// A 384 x 64 bitmap value: diagonal stripes.
void logo(Var* out) {
    auto* bitmap = static_cast<TBitmap*>(TypeCreate(QX_TYPE_BITMAP));
    bitmap->width = 384;
    bitmap->height = 64;
    LongBlobResize(bitmap->data, 384 * 8);
    for (int i = 0; i < 384 * 8; ++i) bitmap->data->data[i] = static_cast<uint8_t>(0x11 << (i % 4));
    WmlsValue r{};
    WmlsLibTypeNewExternal(QX_TYPE_BITMAP, bitmap, &r);
    out->take(&r);
}

struct Result {
    const char* name = "";
    double cpuMs = 0, wallMs = 0;
    uint64_t requests = 0, jobs = 0;
    double maxStallMs = 0, settleMs = 0;
    bool printed = true;
};

// Prints `receipts` receipts; returns false when a write failed.
bool printReceipts(int receipts, double* cpuMs, double* wallMs) {
    const WmlsNativeFn create = native(kDevPrinterUrl, "create"), write = native(kDevPrinterUrl, "write"),
                       connect = native(kDevUrl, "connect"), disconnect = native(kDevUrl, "disconnect");
    bool ok = true;
    const double cpu0 = threadCpuMs();
    const auto wall0 = Clock::now();
    for (int n = 0; n < receipts; ++n) {
        Var printer, memo, picture;
        memoFile(&memo);
        logo(&picture);
        WmlsValue args[3], result{};
        wiSetEmptyString(&args[0]);
        create(args, &result);
        wiValueRelease(&args[0], false);
        printer.take(&result);
        wiValueCopy(&args[0], &printer.v);
        connect(args, &result);
        ok = ok && result.i == 1;
        wiValueRelease(&result, false);
        for (Var* data : {&memo, &picture}) {
            wiValueCopy(&args[1], &data->v);
            wiSetInteger(&args[2], data == &memo ? 0 : 1);
            write(args, &result);
            ok = ok && result.type == WMLS_BOOLEAN && result.i == 1;
            wiValueRelease(&result, false);
            wiValueRelease(&args[1], false);
        }
        disconnect(args, &result);
        wiValueRelease(&result, false);
        wiValueRelease(&args[0], false);
    }
    *cpuMs = (threadCpuMs() - cpu0) / receipts;
    *wallMs = msSince(wall0, Clock::now()) / receipts;
    return ok;
}

struct Heartbeat {
    Clock::time_point last = Clock::now();
    double maxGapMs = 0;
    static gboolean beat(gpointer data) {
        auto* h = static_cast<Heartbeat*>(data);
        const auto now = Clock::now();
        h->maxGapMs = std::max(h->maxGapMs, msSince(h->last, now));
        h->last = now;
        return TRUE;
    }
};

struct Finish {
    Clock::time_point lastCall;
    double settleMs = 0;
    Heartbeat* heartbeat = nullptr;
    static gboolean done(gpointer data) {
        auto* f = static_cast<Finish*>(data);
        Heartbeat::beat(f->heartbeat);
        gdk_window_process_all_updates();
        f->settleMs = msSince(f->lastCall, Clock::now());
        gtk_main_quit();
        return FALSE;
    }
};

Result inTheWindow(int receipts) {
    Result r;
    r.name = "window (strip and receipt file)";
    gHiddenMode = 0;
    std::string error;
    ePrinterNew("config.ini", &error);
    ePrinterViewNew();
    auto strip = printerStripLookup();
    Heartbeat heartbeat;
    Finish finish;
    finish.heartbeat = &heartbeat;
    const guint timer = g_timeout_add(1, Heartbeat::beat, &heartbeat);
    std::thread application([&] {
        r.printed = printReceipts(receipts, &r.cpuMs, &r.wallMs);
        finish.lastCall = Clock::now();
        g_idle_add(Finish::done, &finish);
    });
    gtk_main();
    application.join();
    g_source_remove(timer);
    r.requests = strip->stats().requestsPosted;
    r.jobs = strip->stats().jobs;
    r.maxStallMs = heartbeat.maxGapMs;
    r.settleMs = finish.settleMs;
    return r;
}

Result hidden(int receipts) {
    Result r;
    r.name = "hidden (receipt file)";
    gHiddenMode = 1;
    ePrinterDestroy();
    r.printed = printReceipts(receipts, &r.cpuMs, &r.wallMs);
    gHiddenMode = 0;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int receipts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    gtk_disable_setlocale();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "qx_printer_bench: no X display (run it under xvfb-run)\n");
        return 1;
    }
    QxScratchDir dir("qx-printer-bench");
    for (const char* name : {"config.ini", "skins.lst"}) {
        std::ifstream in(std::string(QX_ASSETS_DIR) + "/" + name, std::ios::binary);
        std::ofstream(name, std::ios::binary) << in.rdbuf();
    }
    MdConfig cfg{gHeapSize, gHeapArea};
    md_Initialize(&cfg);
    QX_FSInit();
    WmlsLibTypedBind();
    VM_Init();
    QxServices services{};
    VM_StreamServices(&services);
    WmlsLibTypedServices(&services);
    QX_InstallServices(services);
    if (!VM_StreamRegister() || !VM_Dev_register() || !VM_Dev_PrinterRegister()) {
        std::fprintf(stderr, "qx_printer_bench: the modules could not be registered\n");
        return 1;
    }

    GtkWidget* window = eMFormInit();
    std::string error;
    Skin* skin = eSkinInit(window, "config.ini", 128, 64, &error);
    if (!skin) {
        std::fprintf(stderr, "qx_printer_bench: %s\n", error.c_str());
        return 1;
    }
    eMFormSetSkin(skin);
    eWindowInstallDispatcher();
    gtk_widget_show_all(window);

    const Result results[] = {inTheWindow(receipts), hidden(receipts)};
    std::printf("| Printer | Receipts | CPU ms per receipt (application thread) | Wall ms per receipt | "
                "Strip requests | Strip jobs | Longest main-loop stall (ms) | Last receipt to drawn (ms) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Result& r : results)
        std::printf("| %s%s | %d | %.3f | %.3f | %llu | %llu | %.1f | %.1f |\n", r.name, r.printed ? "" : " (FAILED)",
                    receipts, r.cpuMs, r.wallMs, static_cast<unsigned long long>(r.requests),
                    static_cast<unsigned long long>(r.jobs), r.maxStallMs, r.settleMs);
    uiSetDispatcher(nullptr);
    ePrinterViewDestroy();
    ePrinterDestroy();
    eSkinFinalize(skin);
    eMFormSetSkin(nullptr);
    return 0;
}
