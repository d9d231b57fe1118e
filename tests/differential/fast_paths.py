#!/usr/bin/env python3
# Random small programs run with the interpreter's short paths on and with
# KEL_NO_FAST_PATHS=1 (and, with --gc, under KEL_GC_STRESS=1 after boot): results, error
# reports (id, where, near, arguments, call words), output and the globals they leave must be
# the same. Functions calling each other and themselves, redefined while they run; every loop
# kind with assignments, conditionals and exits in its body; paths and set-paths on blocks,
# objects and maps, refinements; operators rebound to functions and back; blocks changed
# while loops walk them; integer and float edges, overflow, type errors.
# Usage: fast_paths.py KEL [--programs N] [--seed S] [--keep DIR] [--gc]
import argparse
import os
import random
import subprocess
import sys
import tempfile

INTS = ['0', '1', '2', '3', '-1', '7', '5', '2147483647', '-2147483648', '2147483646',
        '65536', '46341', '-2147483647', '1000000', '9223372036854775807']
FLOATS = ['1.5', '0.0', '-0.0', '-0.5', '0.1', '1e308', '2147483647.0', '1e-310', '3.0']
OTHER = ['"a"', 'none', 'true', 'false', '10%', '$2', '1x2', '#"a"', '[1 2 3]', "'w", '1.2.3']
# The arithmetic operators more often than the rest: they are what the short paths compute.
OPS = ['+', '-', '*', '<', '>', '=', '<>', '<=', '>=', '==', '//', '/', '+', '-', '+', '*', '-']
GLOBS = ['g1', 'g2', 'g3', 'gf']
FUNCS = ['f1', 'f2', 'f3', 'f4']
PATH_READS = ['nb/1/2', 'nb/2/1', 'nb/3', 'nb/(%I)', 'nb/:%L', 'ob/x', 'ob/y', 'ob/sub/z',
              'm/a', 'm/b', 'ob/f %A', 'ob/f/dbl %A', 'bl/1', 'bl/(%I)', 'pick nb %I',
              'select m %Q', 'first nb/1', 'length? nb', 'ob/sub/w/2', 'm/c']
PATH_WRITES = ['nb/1/2: %E', 'nb/2/1: %E', 'nb/3: %E', 'nb/(%I): %E', 'ob/x: %E', 'ob/y: %E',
               'ob/sub/z: %E', 'm/a: %E', 'm/c: %E', 'bl/1: %E', 'ob/sub/w/1: %E',
               'put m %Q %E', 'poke bl %I %E']
SHOW = ('calls: 0 bl: copy [1 2 3] set/any \'r catch [try/keep [%s]] +: :plus0 set \'< :lt0 '
        'either error? :r '
        '[print ["err" r/id mold r/where mold/flat r/near mold r/arg1 mold r/arg2 mold r/stack]] '
        '[print ["ok" mold/all :r]] print mold/all/flat reduce [g1 g2 g3 gf bl nb ob m]')


class Generator:
    def __init__(self, seed):
        self.rnd = random.Random(seed)
        self.arity = {}
        self.refs = {}

    def ch(self, xs):
        return self.rnd.choice(xs)

    def lit(self):
        r = self.rnd.random()
        if r < 0.65:
            return self.ch(INTS[:7] if self.rnd.random() < 0.7 else INTS)
        if r < 0.95:
            return self.ch(FLOATS)
        return self.ch(OTHER)

    def small(self, locs):
        ints = [x for x in locs if x in ('k', 'r', 'i', 'n')]
        return self.ch(['1', '2', '3'] + ints)

    def call(self, locs, depth):
        f = self.ch(FUNCS)
        name = f
        extra = []
        if self.refs[f] and self.rnd.random() < 0.4:
            name += '/opt'
            extra = [self.atom(locs, depth + 1)]
        return ' '.join([name] + [self.atom(locs, depth + 1) for _ in range(self.arity[f])] + extra)

    def path_read(self, locs, depth):
        p = self.ch(PATH_READS + (['t/1', 't/2', 't/(%I)', 'pick t %I'] if 't' in locs else []))
        iv = self.small(locs)
        lv = self.ch([x for x in locs if x in ('k', 'r', 'i', 'n')] or ['g1'])
        return (p.replace('%I', iv).replace('%L', lv).replace('%Q', self.ch(["'a", "'b", "'c", '1']))
                 .replace('%A', self.atom(locs, 3)))

    def path_write(self, locs, depth):
        p = self.ch(PATH_WRITES + (['t/1: %E', 't/(%I): %E'] if 't' in locs else []))
        return (p.replace('%I', self.small(locs)).replace('%Q', self.ch(["'a", "'b", "'c"]))
                 .replace('%E', self.expr(locs, depth + 1)))

    def atom(self, locs, depth):
        r = self.rnd.random()
        if r < 0.3 and locs:
            return self.ch(locs)
        if r < 0.42:
            return self.ch(GLOBS)
        if r < 0.65 or depth > 2:
            return self.lit()
        if r < 0.75:
            return '(' + self.expr(locs, depth + 1) + ')'
        if r < 0.87:
            return self.path_read(locs, depth)
        return '(' + self.call(locs, depth) + ')'

    def cond(self, locs, depth):
        a = self.ch(locs) if locs and self.rnd.random() < 0.7 else self.atom(locs, depth + 1)
        r = self.rnd.random()
        if r < 0.15:
            test = self.ch(['integer?', 'block?', 'string?', 'none?', 'decimal?', 'not', 'zero?'])
            return '%s %s' % (test, a)
        if r < 0.25:
            return '%s [%s %s]' % (self.ch(['all', 'any']), a, self.atom(locs, depth + 1))
        return '%s %s %s' % (a, self.ch(['<', '>', '=', '<>', '<=', '>=']), self.atom(locs, depth + 1))

    def expr(self, locs, depth=0):
        r = self.rnd.random()
        if depth < 3 and r < 0.1:
            return 'either %s [%s] [%s]' % (self.cond(locs, depth), self.body(locs, depth + 1),
                                            self.body(locs, depth + 1))
        if depth < 3 and r < 0.15:
            return '%s %s [%s]' % (self.ch(['if', 'if', 'unless']), self.cond(locs, depth),
                                   self.body(locs, depth + 1))
        if depth < 3 and r < 0.2:
            return self.call(locs, depth)
        if depth < 3 and r < 0.23:
            return 'case [%s [%s] %s [%s] true [%s]]' % (
                self.cond(locs, depth), self.body(locs, depth + 1), self.cond(locs, depth),
                self.body(locs, depth + 1), self.expr(locs, depth + 1))
        if depth < 3 and r < 0.26:
            return 'switch %s [1 [%s] 2 [%s] 1.5 [%s]]' % (
                self.atom(locs, depth + 1), self.body(locs, depth + 1), self.body(locs, depth + 1),
                self.expr(locs, depth + 1))
        if depth < 3 and r < 0.3:
            return self.path_read(locs, depth)
        if depth < 3 and r < 0.32:
            return self.ch(['rec %s', 'fib %s', 'sum-tree %s']) % self.ch(
                ['3', '5', '0', '-1', '10'] + [x for x in locs if x in ('k', 'r', 'i', 'n')])
        if depth < 3 and r < 0.34:
            return self.ch(['copy/part bl 2', 'find/last bl %s', 'round/to %s 0.5',
                            'append/only copy [] %s', 'max %s %s', 'to integer! %s',
                            'to decimal! %s', 'negate %s', 'abs %s']).replace(
                '%s', self.atom(locs, depth + 1), 1).replace('%s', self.atom(locs, depth + 1))
        s = self.atom(locs, depth)
        ops = [self.ch(OPS) for _ in range(self.ch([0, 1, 1, 1, 2, 3]))]
        cmp = [o for o in ops if o in ('<', '>', '=', '<>', '<=', '>=', '==')]
        ops = [o for o in ops if o not in cmp] + cmp[:1]
        if self.rnd.random() < 0.05:
            ops.append(self.ch(['and', 'or', 'xor']))
        for o in ops:
            s += ' ' + o + ' ' + self.atom(locs, depth)
        return s

    def op_step(self, locs, depth):
        target = self.ch(locs + GLOBS[:1]) if locs else self.ch(GLOBS)
        pick = lambda: self.ch(locs) if locs and self.rnd.random() < 0.6 else self.atom([], 3)
        s = '%s: %s %s %s' % (target, pick(), self.ch(['+', '-', '<', '=', '*', '+', '+']), pick())
        for _ in range(self.ch([0, 0, 0, 1, 2])):
            s += ' %s %s' % (self.ch(['+', '-', '*', 'and', '+', '-', '=', '<', '/']), pick())
        return s

    def cond_step(self, locs, depth):
        c = '%s %s %s' % (self.ch(locs) if locs else self.atom([], 3),
                          self.ch(['<', '>', '=', '<>']), self.atom([], 3))
        if self.rnd.random() < 0.2:
            c = self.ch(locs + GLOBS) if locs else self.ch(GLOBS)
        r = self.rnd.random()
        if r < 0.35:
            return 'if %s [%s]' % (c, self.op_step(locs, depth))
        if r < 0.5:
            return 'unless %s [%s]' % (c, self.op_step(locs, depth))
        if r < 0.8:
            return 'either %s [%s] [%s]' % (c, self.op_step(locs, depth), self.op_step(locs, depth))
        target = self.ch(locs + GLOBS[:1]) if locs else self.ch(GLOBS)
        return '%s: if %s [%s]' % (target, c, self.atom([], 3))

    def exits(self, locs):
        c = self.cond(locs, 3)
        e = self.ch(['break', 'continue', 'exit', 'return %s' % self.atom(locs, 3),
                     'break/return %s' % self.atom(locs, 3), 'throw 4'])
        return self.ch(['if %s [%s]', 'unless %s [%s]', 'either %s [%s] [0]']) % (c, e)

    def midrun_change(self, locs):
        # something the short paths cached, changed between runs of a loop body
        k = self.ch([x for x in locs if x in ('k', 'r', 'i', 'n')] or ['g1'])
        ch = self.ch(['+: :oplus', "set '< :oplt", '+: :plus0', 'f1: :f2', 'f2: func [a b] [a]',
                      "set 'f3 :f4", 'g1: "s"', 'g2: 1.5', 'g3: 2147483647', 'gf: 2147483647.0',
                      'nb: [[7 8] [9 10] 11]', 'ob: make ob [x: 1.5]', 'bl: [1.5 2 3]',
                      'append nb/1 0', 'ob/sub: make object! [z: "q" w: [1 2]]',
                      'fib: func [n] [n]', 'rec: func [n] [n * 2]', 'm: make map! [a 1.5]',
                      'g2: :f1', 'g1: :g2', 't: [1.5 2.5]'])
        return 'if %s = %d [%s]' % (k, self.rnd.randint(0, 12), ch)

    def loop(self, locs, depth):
        r = self.rnd.random()
        sub = locs
        if r < 0.3:
            inner = ' '.join(self.op_step(locs, depth) if self.rnd.random() < 0.6
                             else self.cond_step(locs, depth)
                             for _ in range(self.rnd.randint(1, 3)))
        else:
            inner = None
        counter = self.ch(locs) if locs and self.rnd.random() < 0.3 else 'k'
        if counter not in locs:
            sub = locs + [counter]

        def body(ls):
            b = inner if inner is not None else self.body(ls, depth + 1)
            if self.rnd.random() < 0.3:
                b += ' ' + self.exits(ls)
            if self.rnd.random() < 0.25:
                b = self.midrun_change(ls) + ' ' + b
            if self.rnd.random() < 0.2:
                b += ' ' + self.path_write(ls, depth + 1)
            return b
        n = self.ch([0, 1, 3, 20, 40])
        kind = self.rnd.random()
        if kind < 0.2:
            return 'loop %d [%s]' % (n, body(locs))
        if kind < 0.4:
            return '%s: 0 while [%s < %d] [%s: %s + 1 %s]' % (counter, counter, n, counter, counter,
                                                              body(sub))
        if kind < 0.5:
            return '%s: 0 until [%s: %s + 1 %s %s >= %d]' % (counter, counter, counter, body(sub),
                                                              counter, self.rnd.randint(0, 30))
        if kind < 0.58:
            return '%s: 0 forever [%s: %s + 1 if %s > %d [break] %s]' % (
                counter, counter, counter, counter, self.rnd.randint(0, 30), body(sub))
        if kind < 0.72:
            return 'repeat r %d [%s]' % (n, body(locs + ['r']))
        if kind < 0.82:
            return 'foreach x %s [%s]' % (self.ch(['bl', 'nb', '[1 2.5 3 "a" 2147483647]', 'next nb']),
                                          body(locs + ['x']))
        if kind < 0.9:
            return 'foreach [x y] [1 2 3 4 5 6 7] [%s]' % body(locs + ['x', 'y'])
        return 'repeat i %d [%s]' % (n, body(locs + ['i']))

    def body(self, locs, depth):
        parts = []
        for _ in range(self.ch([1, 1, 2, 3])):
            r = self.rnd.random()
            if r < 0.22 and locs:
                parts.append('%s: %s' % (self.ch(locs), self.expr(locs, depth + 1)))
            elif r < 0.3:
                parts.append('%s: %s' % (self.ch(GLOBS), self.expr(locs, depth + 1)))
            elif r < 0.42 and depth < 2:
                parts.append(self.loop(locs, depth))
            elif r < 0.45:
                parts.append('return ' + self.expr(locs, depth + 1))
            elif r < 0.47 and locs:
                v = self.ch(locs)
                parts.append('%s: %s + %s' % (v, v, self.call(locs, depth)))
            elif r < 0.5 and depth < 2:
                parts.append(self.exits(locs))
            elif r < 0.52 and depth < 2:
                parts.append(self.ch(['attempt [%s]', 'catch [%s throw 4]', 'do [%s]', 'reduce [%s]',
                                      'compose [(%s)]', '(%s)']) % self.body(locs, depth + 1))
            elif r < 0.6:
                parts.append(self.path_write(locs, depth))
            elif r < 0.63:
                parts.append(self.midrun_change(locs))
            elif r < 0.65:
                parts.append(self.ch(['append bl %s', 'insert bl %s', 'remove bl', 'bl: next bl',
                                      'bl: head bl', 'clear next bl', 'append/only nb [%s]'])
                             .replace('%s', '(' + self.expr(locs, depth + 1) + ')'))
            else:
                parts.append(self.expr(locs, depth + 1))
        return ' '.join(parts)

    def program(self):
        for f in FUNCS:
            self.arity[f] = self.ch([0, 1, 1, 2, 2])
            self.refs[f] = self.rnd.random() < 0.3
        out = ['calls: 0', 'g1: 1 g2: 2 g3: 3 gf: 1.5 k: 0',
               'bl: [1 2 3] nb: [[1 2] [3 4] 5]',
               'ob: make object! [x: 1 y: 2 sub: make object! [z: 3 w: [1 2]] '
               'f: func [a /dbl] [either dbl [a * 2] [a + x]]]',
               'm: make map! [a 1 b 2]',
               'plus0: :+ lt0: :< oplus: make op! func [a b] [add add a b 1] '
               'oplt: make op! func [a b] [greater? a b]',
               'rec: func [n] [calls: add calls 1 if greater? calls 300 [return 0] '
               'either n < 1 [0] [n + rec n - 1]]',
               'fib: func [n] [calls: add calls 1 if greater? calls 300 [return 0] '
               'either n < 2 [n] [(fib n - 1) + (fib n - 2)]]',
               'sum-tree: func [t /local s] [calls: add calls 1 if greater? calls 300 [return 0] '
               'either block? t [s: 0 foreach x t [s: s + sum-tree x] s] [t]]']
        for f in FUNCS:
            args = ['a', 'b'][:self.arity[f]]
            spec = ' '.join(a + (' [integer!]' if self.rnd.random() < 0.15 else '') for a in args)
            locs = list(args)
            if self.refs[f]:
                spec += ' /opt c'
                locs += ['c']
            inits = ''
            if self.rnd.random() < 0.5:
                spec += ' /local t u n'
                locs += ['t', 'u', 'n']
                inits = 't: %s u: 0 n: %s' % (self.ch(['[1 2 3]', 'copy [1 2 3]', 'nb/1', 'copy nb',
                                                       'reduce [1.5 2]']), self.ch(['0', '3', '1.5']))
            out.append('%s: func [%s] [calls: add calls 1 if greater? calls 300 [return 0] %s %s]'
                       % (f, spec, inits, self.body(locs, 0)))
        for _ in range(self.rnd.randint(3, 8)):
            if self.rnd.random() < 0.1:
                out.append(self.ch(['+: :oplus', "set '< :oplt", 'g2: :f1', 'f1: :f2',
                                    'f2: func [a b] [a]', 'g1: "s"', 'g3: 2147483647',
                                    "set 'f3 :f4", 'gf: -0.0', 'nb: [[1.5 2] 3]']))
            f = self.ch(FUNCS)
            callf = ' '.join([f] + [self.lit() for _ in range(self.arity[f])])
            w = self.rnd.random()
            if w < 0.4:
                # warm: run it often enough for its plans and resolved loops to be made
                out.append(SHOW % ('loop %d [%s] %s' % (self.ch([2, 5, 30]), callf, callf)))
            else:
                out.append(SHOW % callf)
            if self.rnd.random() < 0.4:
                out.append(SHOW % ('loop %d [%s]' % (self.ch([3, 30]), self.body(['k'], 1))))
        return 'Kel []\n' + '\n'.join(out) + '\n'


KEL_TIMEOUT = 10


def run(kel, path, mode, timeout):
    env = dict(os.environ)
    for v in ('KEL_NO_FAST_PATHS', 'KEL_GC_STRESS', 'KEL_GC_STRESS_AFTER_BOOT'):
        env.pop(v, None)
    if mode == 'slow':
        env['KEL_NO_FAST_PATHS'] = '1'
    if mode == 'gc':
        env['KEL_GC_STRESS'] = '1'
        env['KEL_GC_STRESS_AFTER_BOOT'] = '1'
    try:
        p = subprocess.run([kel, path], capture_output=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        return None
    return p.stdout + p.stderr + b'\nexit %d' % p.returncode


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('kel')
    ap.add_argument('--programs', type=int, default=200)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--timeout', type=float, default=5.0)
    ap.add_argument('--gc', action='store_true', help='third run under KEL_GC_STRESS=1 (small programs)')
    ap.add_argument('--gc-max', type=int, default=1500, help='largest program (bytes) run under gc stress')
    ap.add_argument('--keep', default=None)
    a = ap.parse_args()
    gen = Generator(a.seed)
    work = tempfile.mkdtemp()
    path = os.path.join(work, 'p.kel')
    differ = skipped = gcs = 0
    for i in range(a.programs):
        src = gen.program()
        with open(path, 'w') as f:
            f.write(src)
        fast = run(a.kel, path, 'fast', a.timeout)
        slow = run(a.kel, path, 'slow', a.timeout)
        if (fast is None) != (slow is None):
            # one mode ran past the timeout, the other did not: try again with a longer one
            fast = run(a.kel, path, 'fast', a.timeout * 4)
            slow = run(a.kel, path, 'slow', a.timeout * 4)
            if (fast is None) != (slow is None):
                differ += 1
                print('program %d of seed %d times out in one mode only (fast %s, slow %s):\n%s'
                      % (i, a.seed, fast is None, slow is None, src))
                if a.keep:
                    os.makedirs(a.keep, exist_ok=True)
                    with open(os.path.join(a.keep, 'timeout-%d-%d.kel' % (a.seed, i)), 'w') as f:
                        f.write(src)
                continue
        if fast is None or slow is None:
            skipped += 1
            continue
        gc = None
        if a.gc and len(src) <= a.gc_max:
            gc = run(a.kel, path, 'gc', a.timeout * 6)
            gcs += 1
        bad = fast != slow or b'internal error' in fast.lower() or b'internal error' in slow.lower()
        if gc is not None and gc != fast:
            bad = True
        if bad:
            differ += 1
            print('program %d of seed %d differs:\n%s' % (i, a.seed, src))
            print('--- short paths on:\n%s\n--- off:\n%s' % (fast.decode(errors='replace'),
                                                            slow.decode(errors='replace')))
            if gc is not None and gc != fast:
                print('--- gc stress:\n%s' % gc.decode(errors='replace'))
            if a.keep:
                os.makedirs(a.keep, exist_ok=True)
                with open(os.path.join(a.keep, 'differs-%d-%d.kel' % (a.seed, i)), 'w') as f:
                    f.write(src)
        sys.stdout.flush()
    if os.path.exists(path):
        os.remove(path)
    os.rmdir(work)
    print('%d programs, %d differ, %d skipped, %d under gc stress' % (a.programs, differ, skipped, gcs))
    return 1 if differ else 0


if __name__ == '__main__':
    sys.exit(main())
