// The graphic display's drawing on a 320 x 240 canvas of 24 bits (the size
// of a landscape touch screen), in microseconds per operation:
//   fill           the whole canvas filled (a rectangle of its size)
//   text FG00 / FG01   a text of 100 glyphs in the 1-bit display font and in
//                  the 8-bit anti-aliased font
//   render         the canvas copied into the display surface (what the
//                  window and the pictures show)
//   to terminal bitmap   the canvas converted to the terminal bitmap format
//   full redraw    fill, 12 lines of 26 glyphs of FG00, render: one frame;
//                  at 60 frames a second its share of one core is the time
//                  per frame x 60 / 1 s
// The fonts are those of the build (<build>/fonts). Google Benchmark.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/qx_mem.h"
#include "core/qx_terminal.h"
#include "core/tests/qx_scratch_dir.h"
#include "storage/qx_file.h"
#include "terminal/display_model.h"
#include "terminal/graphics.h"
#include "typed/typed_value.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

// The arena, the file system, the fonts and a display context of 320 x 240,
// made once for every benchmark.
struct Canvas {
    QxScratchDir scratch{"qxvm-graphics-bench"};
    Canvas() {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        QX_FSInit();
        for (const char* name : {"FG00", "FG01"})
            std::filesystem::copy_file(std::filesystem::path(QX_FONTS_DIR) / name, name);
        displayModel().configure(32, 12, kWidth, kHeight, kWidth, kHeight);
        LUI_InitType(kWidth, kHeight, kContextDisplay, true);
        QX_GDispClear();
    }
};

Canvas& canvas() {
    static Canvas c;
    return c;
}

std::string glyphs(size_t n) {
    std::string text;
    for (size_t i = 0; text.size() < n; ++i) text += static_cast<char>('A' + i % 26);
    return text;
}

void BM_Fill(benchmark::State& state) {
    canvas();
    QX_GDispCursor(0, 0);
    uint32_t colour = 0xFF000000;
    for (auto _ : state) {
        QX_GDispDrawRect(0, kWidth, kHeight, 0, colour);
        colour ^= 0x00FFFFFF;
    }
}
BENCHMARK(BM_Fill)->Unit(benchmark::kMicrosecond);

void text(benchmark::State& state, const char* font) {
    canvas();
    QX_GDispFont(0, font, 0xFF000000);
    const std::string line = glyphs(100);
    QX_GDispCursor(0, 100);
    for (auto _ : state) QX_GDispDrawStr(0, line.c_str());
    QX_GDispFont(0, kDisplayFontName, 0xFF000000);
}
void BM_Text100GlyphsFG00(benchmark::State& state) { text(state, "FG00"); }
void BM_Text100GlyphsFG01(benchmark::State& state) { text(state, "FG01"); }
BENCHMARK(BM_Text100GlyphsFG00)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Text100GlyphsFG01)->Unit(benchmark::kMicrosecond);

void BM_Render(benchmark::State& state) {
    canvas();
    for (auto _ : state) QX_GDispRender();
}
BENCHMARK(BM_Render)->Unit(benchmark::kMicrosecond);

void BM_ToTerminalBitmap(benchmark::State& state) {
    canvas();
    auto* bitmap = static_cast<TBitmap*>(TypeCreate(QX_TYPE_BITMAP));
    for (auto _ : state) LUI_BMP2QxBMP(bitmap, LUI_Current()->canvas, false);
    TypeDestroy(QX_TYPE_BITMAP, &bitmap);
}
BENCHMARK(BM_ToTerminalBitmap)->Unit(benchmark::kMicrosecond);

void BM_FullRedraw(benchmark::State& state) {
    canvas();
    const std::string line = glyphs(26);
    for (auto _ : state) {
        QX_GDispCursor(0, 0);
        QX_GDispDrawRect(0, kWidth, kHeight, 0, 0xFFFFFFFF);
        for (int i = 0; i < 12; ++i) {
            QX_GDispCursor(0, i * 20);
            QX_GDispDrawStr(0, line.c_str());
        }
        QX_GDispRender();
    }
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
