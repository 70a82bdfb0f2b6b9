// Compile time of a generated 5,000-line WMLScript unit.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tools/qxc/compiler.h"

namespace {

// 100 functions of 50 lines: variables, loops, conditions, library and local calls, strings.
std::string generatedSource() {
    // Besides the 100 functions of 50 lines, this `use url` line adds one more, so the source has
    // 5,001 newline-ended lines and the "lines" counter below reports 5,001.
    std::string s = "use url Peer \"package://bench/peer.wmlsc\";\n";
    for (int f = 0; f < 100; ++f) {
        std::string n = std::to_string(f);
        s += "extern function f" + n + "(a, b) {\n";                                   // 1
        s += "  var total = 0, text = \"start " + n + "\", i;\n";                      // 2
        for (int k = 0; k < 5; ++k) {                                                   // 5 x 9 = 45
            std::string kk = std::to_string(k);
            s += "  for (i = 0; i < a + " + kk + "; i++) {\n";
            // The added constant is f * 7 + k, so it differs between functions and loops; for
            // example, f = 3 and k = 2 give 23.
            s += "    if (i % 3 == 0 && b != " + kk + ") total += i * " + std::to_string(f * 7 + k) + ";\n";
            s += "    else if (i > 100 || !isvalid b) { total -= 1; continue; }\n";
            s += "    else text = text + String.charAt(\"abcdef\", i % 6);\n";
            s += "  }\n";
            s += "  while (total > 1000000) { total = total div 2; if (total < 17) break; }\n";
            s += "  text += Lang.abs(total) + \"-" + kk + "\";\n";
            s += "  total = total > 0 ? total : -total;\n";
            s += "  if (typeof text == 2) total <<= 1;\n";
        }
        // Only f0 returns just String.length(text); every later fN first calls f(N-1), so the 100
        // functions form one call chain, e.g. f5 returns "f4(total, b) + String.length(text)".
        s += "  return " + (f > 0 ? "f" + std::to_string(f - 1) + "(total, b) + " : std::string()) + "String.length(text);\n";  // 1
        s += "}\n";                                                                     // 1
        s += "\n";                                                                      // 1 (50 lines)
    }
    return s;
}

void BM_Compile5000Lines(benchmark::State& state) {
    // The source is built once, before the timed loop, so only qxCompile is measured.
    const std::string src = generatedSource();
    std::vector<uint8_t> out;
    QxDiagnostic error;
    for (auto _ : state) {
        bool ok = qxCompile(src, "bench.wmls", QxCompileOptions{}, out, &error);
        if (!ok) {
            // A failing compile ends the run with the diagnostic text as the skip reason instead
            // of timing the error path.
            state.SkipWithError(error.text().c_str());
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["lines"] = static_cast<double>(std::count(src.begin(), src.end(), '\n'));
    // "bytes" is the size of the module from the last iteration.
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_Compile5000Lines)->Unit(benchmark::kMillisecond);

}  // namespace
