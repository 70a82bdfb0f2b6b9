#!/usr/bin/env python3
"""10,000 matches of a card-number check through the regular-expression
script module (bench/regex_card.wmls, run with `qxvm -u`; the report's
duration of each function) beside the same matches in C++ over TRE directly
(qx_regex_bench). Prints a Markdown table; medians of 5 runs, milliseconds.

usage: bench/regex_bench.py BUILD_DIR"""
import glob, json, os, shutil, statistics, subprocess, sys, tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def script_times(build, runs=5):
    work = tempfile.mkdtemp(prefix="qx-regex-bench-")
    try:
        package = os.path.join(work, "regexbench")
        os.makedirs(package)
        subprocess.run([os.path.join(build, "tools", "qxc"), "-o", os.path.join(package, "regex_card.wmlsc"),
                        os.path.join(ROOT, "bench", "regex_card.wmls")], check=True)
        subprocess.run([os.path.join(build, "tools", "qxpack"), "-o", os.path.join(work, "regexbench.qxtar"),
                        os.path.join(package, "regex_card.wmlsc")], check=True)
        for stub in glob.glob(os.path.join(build, "stubs", "*.qxtar")):
            shutil.copy(stub, work)
        times = {}
        for _ in range(runs):
            subprocess.run([os.path.join(build, "qxvm"), "-u", "-o", "report.json",
                            "package://regexbench/regex_card.wmlsc"], cwd=work, check=True, stdout=subprocess.DEVNULL)
            report = json.load(open(os.path.join(work, "report.json")))
            for name, f in report["testResult"][0]["functions"].items():
                if f["status"] != "SUCCESS" or f["result"] is not True:
                    sys.exit("regex_bench: %s did not match as expected" % name)
                times.setdefault(name, []).append(f["duration"])
        return {name: statistics.median(t) for name, t in times.items()}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def native_times(build):
    out = subprocess.run([os.path.join(build, "libs", "data", "qx_regex_bench")], check=True, capture_output=True,
                         text=True).stdout
    return {line.split()[0]: float(line.split()[1]) for line in out.splitlines()}


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    script = script_times(build)
    native = native_times(build)
    loop = script["benchLoopOnly"]
    rows = [
        ("compiled once, 10,000 matches", script["benchCompiledOnce"], native["tre_compiled_once"]),
        ("pattern text, compiled for each match", script["benchPatternText"], native["tre_compile_each"]),
    ]
    print("| Work | script (ms) | script minus its loop (ms) | C++ over TRE (ms) | (script - loop) / C++ |")
    print("|---|---:|---:|---:|---:|")
    for name, s, n in rows:
        print("| %s | %.1f | %.1f | %.2f | %.2f |" % (name, s, s - loop, n, (s - loop) / n if n else 0))
    print()
    print("The script loop alone (building the 10,000 numbers): %.1f ms. The module's own match called "
          "from C++ (arena slots, result), compiled once: %.2f ms." % (loop, native["module_match"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
