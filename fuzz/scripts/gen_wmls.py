#!/usr/bin/env python3
"""Grammar-based generator of valid WMLScript programs for the script fuzzer.

    gen_wmls.py SEED OUT_DIR

writes OUT_DIR/main.wmls and OUT_DIR/other.wmls, one package: the functions
of main.wmls without arguments are the entry points `qxvm -u` runs. The same
seed always gives the same programs.

The programs stress the life of externals: lists, structures, typed values
and buffers created, stored in variables, lists and structure fields, passed
to functions while the variable that held them is overwritten in the same
argument list (g(x, x = 0)), returned through nested calls and calls to the
other module (CALL_URL), converted, compared, and counted up and down with
incref/decref. Every program compiles: variables are declared before use and
once per function, calls have the right number of arguments, loops are
bounded and local functions only call functions defined before them (no
recursion). Run-time errors are allowed outcomes; crashes, sanitizer reports
and broken invariants are not.
"""
import random
import sys
from pathlib import Path

STRUCT_DEFS = ['"{a:word;b:string}"', '"{x:string}"', '"{n:dword;s:{b:byte}}"', '"{l:list}"']
TYPE_KINDS = ['"dword"', '"byte"', '"string"', '"blob"', '"word"']
MAX_DEPTH = 4


class Function:
    def __init__(self, name, params, exported=False):
        self.name = name
        self.params = params
        self.exported = exported


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.funcs = []      # local functions of main.wmls callable so far
        self.others = []     # extern functions of other.wmls: (name, argc)
        self.vars = []       # variables visible in the function being written
        self.loop_id = 0

    def pick(self, seq):
        return self.r.choice(seq)

    def chance(self, p):
        return self.r.random() < p

    # ---- expressions ----
    def var(self):
        return self.pick(self.vars)

    def atom(self):
        choice = self.r.randrange(10)
        if choice < 3 and self.vars:
            return self.var()
        if choice == 3:
            return str(self.r.randrange(-3, 100))
        if choice == 4:
            return self.pick(['"q"', '""', '"abc"', '"7"'])
        if choice == 5:
            return self.pick(['true', 'false', 'invalid'])
        return self.maker()

    def maker(self):
        choice = self.r.randrange(5)
        if choice == 0:
            return 'List.create()'
        if choice == 1:
            return 'Struct.create(%s)' % self.pick(STRUCT_DEFS)
        if choice == 2:
            return 'Type.create(%s)' % self.pick(TYPE_KINDS)
        if choice == 3:
            return 'Buffer.create(%d)' % self.r.randrange(0, 9)
        return 'List.create()'

    def lvalue(self):
        # Loop counters are never assigned: every loop ends.
        return self.pick([v for v in self.vars if not v.startswith('i')])

    def expr(self, depth=0):
        if depth >= MAX_DEPTH or self.chance(0.3):
            return self.atom()
        e = lambda: self.expr(depth + 1)
        choice = self.r.randrange(22)
        if choice == 0 and self.vars:
            return '(%s = %s)' % (self.lvalue(), e())
        if choice == 1 and self.vars:
            return 'incref(%s)' % self.var()
        if choice == 2 and self.vars:
            return 'decref(%s)' % self.var()
        if choice in (3, 4) and self.funcs:
            return self.call_local(depth)
        if choice == 5 and self.others:
            name, argc = self.pick(self.others)
            return 'Other#%s(%s)' % (name, ', '.join(self.arg(depth) for _ in range(argc)))
        if choice == 6:
            return 'List.get(%s, %d)' % (e(), self.r.randrange(0, 3))
        if choice == 7:
            return 'List.count(%s)' % e()
        if choice == 8:
            return 'Struct.get(%s, %s)' % (e(), self.pick(['"a"', '"b"', '"x"', '"l"', '"s.b"', '"n"']))
        if choice == 9:
            return 'Struct.getAsQxType(%s, %s)' % (e(), self.pick(['"a"', '"x"', '"s"', '"l"']))
        if choice == 10:
            return 'String.toString(%s)' % e()
        if choice == 11:
            return 'Type.getValue(%s, 0)' % e()
        if choice == 12:
            return 'Type.dup(%s)' % e()
        if choice == 13:
            op = self.pick(['+', '-', '==', '!=', '<', '*', '&', '<<'])
            if op == '+':
                # Sums are cut short: strings doubled in loops would fill the arena.
                return 'String.subString(%s + %s, 0, 16)' % (e(), e())
            return '(%s %s %s)' % (e(), op, e())
        if choice == 14:
            return '(typeof %s)' % e()
        if choice == 15:
            return '(isvalid %s)' % e()
        if choice == 16:
            return 'String.length(%s)' % e()
        if choice == 17:
            return '(%s ? %s : %s)' % (e(), e(), e())
        if choice == 18:
            return 'List.indexOf(%s, %s)' % (e(), e())
        if choice == 19:
            return 'Buffer.getSize(%s)' % e()
        if choice == 20:
            return 'Type.toString(%s)' % e()
        return self.atom()

    def arg(self, depth):
        # Arguments that change the variable an earlier argument copied.
        if self.vars and self.chance(0.3):
            return '%s = %s' % (self.lvalue(), self.expr(depth + 1))
        return self.expr(depth + 1)

    def call_local(self, depth):
        f = self.pick(self.funcs)
        return '%s(%s)' % (f.name, ', '.join(self.arg(depth) for _ in f.params))

    # ---- statements ----
    def stmt(self, depth, out, indent):
        pad = '  ' * indent
        choice = self.r.randrange(16)
        if choice < 3 and self.vars:
            out.append('%s%s = %s;' % (pad, self.lvalue(), self.expr()))
        elif choice == 3 and self.vars:
            out.append('%sList.add(%s, %s);' % (pad, self.var(), self.expr()))
        elif choice == 4 and self.vars:
            out.append('%sList.set(%s, %d, %s);' % (pad, self.var(), self.r.randrange(0, 2), self.expr()))
        elif choice == 5 and self.vars:
            out.append('%sList.remove(%s, %d);' % (pad, self.var(), self.r.randrange(0, 2)))
        elif choice == 6 and self.vars:
            out.append('%sStruct.set(%s, %s, %s);' % (pad, self.var(), self.pick(['"a"', '"b"', '"x"', '"l"', '"s.b"']),
                                                      self.expr()))
        elif choice == 7 and self.vars:
            out.append('%s%s(%s);' % (pad, self.pick(['incref', 'decref']), self.var()))
        elif choice == 8 and self.vars:
            out.append('%sType.set(%s, %s);' % (pad, self.var(), self.expr()))
        elif choice == 9 and depth < 2:
            out.append('%sif (%s) {' % (pad, self.expr(2)))
            self.block(depth + 1, out, indent + 1)
            out.append('%s} else {' % pad)
            self.block(depth + 1, out, indent + 1)
            out.append('%s}' % pad)
        elif choice == 10 and depth < 1:
            self.loop_id += 1
            i = 'i%d' % self.loop_id
            out.append('%sfor (var %s = 0; %s < %d; %s++) {' % (pad, i, i, self.r.randrange(1, 5), i))
            self.vars.append(i)
            self.block(depth + 1, out, indent + 1)
            self.vars.remove(i)
            out.append('%s}' % pad)
        elif choice == 11 and self.vars:
            out.append('%sList.addTo(%s, 0, %s);' % (pad, self.var(), self.expr()))
        elif choice == 12 and self.vars:
            out.append('%sStruct.copy(%s, %s);' % (pad, self.var(), self.var()))
        else:
            out.append('%s%s;' % (pad, self.expr()))

    def block(self, depth, out, indent):
        for _ in range(self.r.randrange(1, 4)):
            self.stmt(depth, out, indent)

    def function(self, f, body_stmts):
        self.vars = list(f.params)
        lines = ['%sfunction %s(%s) {' % ('extern ' if f.exported else '', f.name, ', '.join(f.params))]
        for k in range(self.r.randrange(1, 4)):
            v = 'v%d' % k
            lines.append('  var %s = %s;' % (v, self.expr(1)))
            self.vars.append(v)
        for _ in range(body_stmts):
            self.stmt(0, lines, 1)
        lines.append('  return %s;' % self.expr(1))
        lines.append('}')
        return '\n'.join(lines)

    def other_module(self):
        parts = ['// Functions called through CALL_URL.\nuse url Other "other.wmlsc";']
        for k in range(self.r.randrange(1, 4)):
            argc = self.r.randrange(0, 3)
            f = Function('h%d' % k, ['p%d' % i for i in range(argc)], exported=True)
            parts.append(self.function(f, self.r.randrange(1, 5)))
            self.others.append((f.name, argc))
        return '\n\n'.join(parts) + '\n'

    def main_module(self):
        parts = ['use url Other "other.wmlsc";']
        for k in range(self.r.randrange(2, 6)):
            argc = self.r.randrange(1, 4)
            f = Function('f%d' % k, ['a%d' % i for i in range(argc)])
            parts.append(self.function(f, self.r.randrange(1, 6)))
            self.funcs.append(f)
        for k in range(self.r.randrange(3, 7)):
            f = Function('run%d' % k, [], exported=True)
            parts.append(self.function(f, self.r.randrange(3, 10)))
        return '\n\n'.join(parts) + '\n'


def main():
    if len(sys.argv) != 3:
        sys.stderr.write('usage: gen_wmls.py SEED OUT_DIR\n')
        return 2
    seed = int(sys.argv[1])
    out = Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    g = Gen(seed)
    other = g.other_module()
    main_src = g.main_module()
    (out / 'other.wmls').write_text(other, encoding='utf-8')
    (out / 'main.wmls').write_text(main_src, encoding='utf-8')
    return 0


if __name__ == '__main__':
    sys.exit(main())
