// Display.putString in the terminal window: 10,000 calls of the Display
// library's native (found in the library table as CALL_LIB finds it) on an
// application thread, while the GTK main loop runs the window with the
// project's skin on an X server (run it under xvfb-run with a 24-bit screen).
//
// Two ways of carrying the writes to the window are measured:
//   coalesced      the program's own: a surface posts one request while it has
//                  none outstanding; the window takes the damage when the
//                  request runs and redraws that rectangle;
//   one per call   every write posts a request naming its rectangle (the
//                  surface's damage is taken as it is posted), as a design
//                  with one request per display call would.
// For each: time per call on the application thread, requests posted, bytes
// copied into the surface and out of it (the redraws' snapshots), redraws,
// the longest time the main loop did not get to a 1 ms timer (how long the
// window could not answer a click) and the time from the last call until
// the window had drawn it. Prints a Markdown table.
//
//   qx_display_bench [CALLS]
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/qx_display_geometry.h"
#include "core/qx_mem.h"
#include "core/qx_terminal.h"
#include "core/tests/qx_scratch_dir.h"
#include "libs/ui/terminal_bind.h"
#include "terminal/display_model.h"
#include "terminal/gtk/qx_window.h"
#include "terminal/ui_dispatch.h"
#include "vm/library_table.h"
#include "vm/natives.h"
#include "vm/value.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Every write posts its own request; the window redraws the rectangle named.
class OnePerCallDispatcher : public UiDispatcher {
public:
    bool post(UiRequest request) override {
        if (request.kind != UiRequestKind::SurfaceChanged) return true;
        if (auto surface = surfaceLookup(request.surface)) surface->takeDamage();
        g_idle_add(run, new UiRequest(std::move(request)));
        return true;
    }

private:
    static gboolean run(gpointer data) {
        std::unique_ptr<UiRequest> request(static_cast<UiRequest*>(data));
        eDisplayInvalidate(eMFormGetView(request->surface), request->rect);
        return FALSE;
    }
};

struct Result {
    const char* name = "";
    double nsPerCall = 0;
    SurfaceStats stats;
    double maxStallMs = 0;
    double settleMs = 0;
};

// The main loop's heartbeat: the longest gap between two runs of a 1 ms timer.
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
    // Runs after every request and redraw posted before it (redraws run at a
    // higher priority than idle callbacks).
    static gboolean done(gpointer data) {
        auto* f = static_cast<Finish*>(data);
        Heartbeat::beat(f->heartbeat);  // a stall just before the end counts too
        gdk_window_process_all_updates();
        f->settleMs = msSince(f->lastCall, Clock::now());
        gtk_main_quit();
        return FALSE;
    }
};

WmlsValue intCell(int32_t i) {
    WmlsValue v{};
    v.type = WMLS_INVALID;
    wiSetInteger(&v, i);
    return v;
}

WmlsValue stringCell(const std::string& s) {
    WmlsValue v{};
    v.type = WMLS_INVALID;
    wiSetString(&v, s);
    return v;
}

void settle() {
    for (int i = 0; i < 20; ++i) {
        while (gtk_events_pending()) gtk_main_iteration();
        gdk_window_process_all_updates();
        g_usleep(2000);
    }
}

Result measure(const char* name, const std::function<void()>& installDispatcher, int calls) {
    installDispatcher();
    // A fresh display of the skin's geometry (statistics from zero).
    displayModel().configure(21, 8, 128, 64, 216, 128);
    eDisplayInvalidate(eMFormGetView(SurfaceId::Display), {0, 0, 216, 128});
    settle();
    const SurfaceStats before = displayModel().stats();  // the first drawing of the empty display

    const WmlsNativeFn putString = WmlsMtFind(10, 1)->fn;  // Display.putString
    std::vector<WmlsValue> texts;
    for (int i = 0; i < 100; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "Valor R$ %4d,%02d", i * 37, i);
        texts.push_back(stringCell(text));
    }
    WmlsValue lines[8], column = intCell(0), style = intCell(0);
    for (int i = 0; i < 8; ++i) lines[i] = intCell(i);

    Heartbeat heartbeat;
    Finish finish;
    finish.heartbeat = &heartbeat;
    const guint timer = g_timeout_add(1, Heartbeat::beat, &heartbeat);
    Result r;
    r.name = name;
    std::thread application([&] {
        WmlsValue args[4], result{};
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            wiValueCopy(&args[0], &lines[i % 8]);
            wiValueCopy(&args[1], &column);
            wiValueCopy(&args[2], &style);
            wiValueCopy(&args[3], &texts[static_cast<size_t>(i) % texts.size()]);
            result.type = WMLS_INVALID;
            putString(args, &result);
            for (WmlsValue& a : args) wiValueRelease(&a, true);
        }
        finish.lastCall = Clock::now();
        r.nsPerCall = std::chrono::duration<double, std::nano>(finish.lastCall - start).count() / calls;
        g_idle_add(Finish::done, &finish);
    });
    gtk_main();
    application.join();
    g_source_remove(timer);
    const SurfaceStats after = displayModel().stats();
    r.stats.writes = after.writes - before.writes;
    r.stats.bytesWritten = after.bytesWritten - before.bytesWritten;
    r.stats.requestsPosted = after.requestsPosted - before.requestsPosted;
    r.stats.damageTaken = after.damageTaken - before.damageTaken;
    r.stats.snapshots = after.snapshots - before.snapshots;
    r.stats.bytesCopiedOut = after.bytesCopiedOut - before.bytesCopiedOut;
    r.maxStallMs = heartbeat.maxGapMs;
    r.settleMs = finish.settleMs;
    for (WmlsValue& t : texts) wiValueRelease(&t, false);
    uiSetDispatcher(nullptr);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    gtk_disable_setlocale();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "qx_display_bench: no X display (run it under xvfb-run)\n");
        return 1;
    }
    QxScratchDir dir("qx-display-bench");
    for (const char* name : {"config.ini", "skins.lst"}) {
        std::ifstream in(std::string(QX_ASSETS_DIR) + "/" + name, std::ios::binary);
        std::ofstream(name, std::ios::binary) << in.rdbuf();
    }
    MdConfig cfg{gHeapSize, gHeapArea};
    md_Initialize(&cfg);
    WmlsLibTerminalBind();
    VM_Init();
    gHiddenMode = 0;

    GtkWidget* window = eMFormInit();
    std::string error;
    Skin* skin = eSkinInit(window, "config.ini", 128, 64, &error);
    if (!skin) {
        std::fprintf(stderr, "qx_display_bench: %s\n", error.c_str());
        return 1;
    }
    eMFormSetSkin(skin);
    gtk_widget_show_all(window);
    settle();

    OnePerCallDispatcher onePerCall;
    const Result results[] = {
        measure("coalesced (one request while one is outstanding)", eWindowInstallDispatcher, calls),
        measure("one request per call", [&] { uiSetDispatcher(&onePerCall); }, calls),
    };
    std::printf("| Requests | Calls | ns per call | Requests posted | Bytes into the surface | Redraws | "
                "Bytes copied out | Longest main-loop stall (ms) | Last call to drawn (ms) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Result& r : results)
        std::printf("| %s | %d | %.0f | %llu | %llu | %llu | %llu | %.1f | %.1f |\n", r.name, calls, r.nsPerCall,
                    static_cast<unsigned long long>(r.stats.requestsPosted),
                    static_cast<unsigned long long>(r.stats.bytesWritten),
                    static_cast<unsigned long long>(r.stats.snapshots),
                    static_cast<unsigned long long>(r.stats.bytesCopiedOut), r.maxStallMs, r.settleMs);
    eSkinFinalize(skin);
    eMFormSetSkin(nullptr);
    return 0;
}
