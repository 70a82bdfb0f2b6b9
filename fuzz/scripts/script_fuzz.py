#!/usr/bin/env python3
"""Runs WMLScript programs through qxc, qxpack and `qxvm -u` and judges them.

    script_fuzz.py --qxc QXC --qxpack QXPACK --qxvm QXVM [--work DIR]
                   [--seeds FIRST-LAST] [--cases DIR] [--timeout SECONDS]

--seeds: programs made by gen_wmls.py for each seed of the range. A program
  passes when qxvm exits normally with a report, whatever its functions
  return or which run-time error stops them; it fails on a crash, a timeout,
  a sanitizer report or a broken invariant (QX_ASSERT), and on a program that
  does not compile (a fault of the generator). A failing program is kept
  under the work folder and named on stderr with its seed.
--differential: with --seeds, each program also runs with the environment
  QXVM_INTERPRETER=bytecode (the bytecode loop alone, no translated form)
  and must give the same status, result and message in every function.
--cases: every NAME.wmls of the folder is a package of its own (with the
  other .wmls files of the folder beside it: none are needed so far) run
  the same way; its lines `// expect FUNCTION pass` and
  `// expect FUNCTION error CODE` say what each function must give: pass is
  the result true without an error, error CODE a run-time error of that
  code ("ERRO DE EXECUÇÃO (CODE)" in the report).

Exit status 0 when every program and case passes, 1 otherwise.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
SANITIZER_MARKS = ('AddressSanitizer', 'LeakSanitizer', 'runtime error:', 'invariant failed')


class Failure(Exception):
    pass


def run(cmd, cwd, timeout):
    try:
        return subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure('timed out after %ss: %s' % (timeout, ' '.join(map(str, cmd))))


def build_package(args, src_dir, package, run_dir):
    """Compiles every .wmls of src_dir and packs them as run_dir/<package>.qxtar."""
    modules = []
    for src in sorted(src_dir.glob('*.wmls')):
        out = run_dir / (src.stem + '.wmlsc')
        p = run([args.qxc, '-o', str(out), str(src)], run_dir, args.timeout)
        if p.returncode != 0:
            raise Failure('%s does not compile: %s' % (src, p.stderr.decode(errors='replace').strip()))
        modules.append(out.name)
    p = run([args.qxpack, '-o', package + '.qxtar'] + modules, run_dir, args.timeout)
    if p.returncode != 0:
        raise Failure('qxpack failed: %s' % p.stderr.decode(errors='replace').strip())


def run_module(args, run_dir, package, module, env=None):
    """Runs `qxvm -u` on one module; returns its functions' report objects."""
    try:
        p = subprocess.run([args.qxvm, '-u', 'package://%s/%s.wmlsc' % (package, module)], cwd=run_dir,
                           capture_output=True, timeout=args.timeout, env=env)
    except subprocess.TimeoutExpired:
        raise Failure('timed out after %ss: %s -u (%s)' % (args.timeout, args.qxvm, module))
    err = p.stderr.decode(errors='replace')
    for mark in SANITIZER_MARKS:
        if mark in err:
            raise Failure('sanitizer or invariant report:\n' + err[-4000:])
    if p.returncode < 0:
        raise Failure('qxvm killed by signal %d\n%s' % (-p.returncode, err[-2000:]))
    try:
        report = json.loads(p.stdout.decode('utf-8', errors='replace'))
    except ValueError:
        raise Failure('no report (exit status %d)\n%s' % (p.returncode, err[-2000:]))
    functions = {}
    for pkg in report.get('testResult', []):
        if pkg.get('status') != 'SUCCESS':
            raise Failure('package not run: %s' % json.dumps(pkg))
        functions.update(pkg.get('functions', {}))
    return functions


def fuzz_seed(args, seed, work):
    case_dir = work / ('seed-%d' % seed)
    shutil.rmtree(case_dir, ignore_errors=True)
    src = case_dir / 'src'
    run_dir = case_dir / 'run'
    run_dir.mkdir(parents=True)
    gen = subprocess.run([sys.executable, str(HERE / 'gen_wmls.py'), str(seed), str(src)], capture_output=True)
    if gen.returncode != 0:
        raise Failure('generator failed: ' + gen.stderr.decode(errors='replace'))
    build_package(args, src, 'fz', run_dir)
    translated = run_module(args, run_dir, 'fz', 'main')
    if args.differential:
        env = dict(os.environ, QXVM_INTERPRETER='bytecode')
        plain = run_module(args, run_dir, 'fz', 'main', env)
        differ = []
        for name in sorted(set(translated) | set(plain)):
            a = {k: translated.get(name, {}).get(k) for k in ('status', 'result', 'message')}
            b = {k: plain.get(name, {}).get(k) for k in ('status', 'result', 'message')}
            if a != b:
                differ.append('%s: translated %s, bytecode %s' % (name, json.dumps(a), json.dumps(b)))
        if differ:
            raise Failure('the translated form and the bytecode differ:\n  ' + '\n  '.join(differ))
    shutil.rmtree(case_dir, ignore_errors=True)


EXPECT = re.compile(r'^\s*//\s*expect\s+(\w+)\s+(pass|error\s+(-?\d+))\s*$')


def check_case(args, case, work):
    expectations = {}
    for line in case.read_text(encoding='utf-8').splitlines():
        m = EXPECT.match(line)
        if m:
            expectations[m.group(1)] = None if m.group(2) == 'pass' else int(m.group(3))
    if not expectations:
        raise Failure('%s has no "// expect" line' % case.name)
    case_dir = work / ('case-' + case.stem)
    shutil.rmtree(case_dir, ignore_errors=True)
    src = case_dir / 'src'
    run_dir = case_dir / 'run'
    src.mkdir(parents=True)
    run_dir.mkdir(parents=True)
    shutil.copy(case, src / case.name)
    package = re.sub(r'[^a-z0-9]', '', case.stem.lower()) or 'case'
    build_package(args, src, package, run_dir)
    functions = run_module(args, run_dir, package, case.stem)
    problems = []
    for name, code in expectations.items():
        got = functions.get(name)
        if got is None:
            problems.append('%s: not in the report' % name)
        elif code is None:
            if got.get('status') != 'SUCCESS' or got.get('result') is not True:
                problems.append('%s: expected to pass, got %s' % (name, json.dumps(got)))
        elif got.get('status') != 'FAILURE' or '(%d)' % code not in got.get('message', ''):
            problems.append('%s: expected error %d, got %s' % (name, code, json.dumps(got)))
    if problems:
        raise Failure('%s:\n  %s' % (case.name, '\n  '.join(problems)))
    shutil.rmtree(case_dir, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--qxc', required=True)
    ap.add_argument('--qxpack', required=True)
    ap.add_argument('--qxvm', required=True)
    ap.add_argument('--work')
    ap.add_argument('--seeds')
    ap.add_argument('--cases')
    ap.add_argument('--differential', action='store_true')
    ap.add_argument('--timeout', type=float, default=60)
    args = ap.parse_args()
    for tool in ('qxc', 'qxpack', 'qxvm'):
        setattr(args, tool, str(Path(getattr(args, tool)).resolve()))
    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix='qx-script-fuzz-'))
    work.mkdir(parents=True, exist_ok=True)
    failures = 0
    ran = 0
    if args.cases:
        for case in sorted(Path(args.cases).glob('*.wmls')):
            ran += 1
            try:
                check_case(args, case, work)
            except Failure as f:
                failures += 1
                sys.stderr.write('FAIL %s\n' % f)
    if args.seeds:
        first, _, last = args.seeds.partition('-')
        for seed in range(int(first), int(last or first) + 1):
            ran += 1
            try:
                fuzz_seed(args, seed, work)
            except Failure as f:
                failures += 1
                sys.stderr.write('FAIL seed %d (kept in %s): %s\n' % (seed, work / ('seed-%d' % seed), f))
    print('%d run, %d failed' % (ran, failures))
    if failures == 0 and not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
