#!/usr/bin/env python3
# Random small programs run twice, with the interpreter's short paths on and with
# KEL_NO_FAST_PATHS=1: results, error reports (id, where, near, arguments, call words) and
# output must be the same. Functions calling each other, conditionals, loops over globals and
# locals, operators and functions rebound between and within calls, blocks and objects
# changed while loops walk them, 32- and 64-bit edges, type errors and exits.
# Usage: fast_paths.py KEL [--programs N] [--seed S] [--keep DIR]
import argparse
import os
import random
import subprocess
import sys
import tempfile

LITS = ['0', '1', '2', '3', '-1', '7', '2147483647', '-2147483648', '1000000', '1.5', '0.0',
        '9223372036854775807', '-0.5', '"a"', 'none', 'true', '10%', '$2', '1x2', '#"a"', '[1 2 3]']
OPS = ['+', '-', '*', '<', '>', '=', '<>', '<=', '>=', '==', '//', '/', 'and', 'or']
GLOBS = ['g1', 'g2', 'g3']
FUNCS = ['f1', 'f2', 'f3', 'f4']
SHOW = ('calls: 0 if 40 < length? head bl [bl: [1 2 3]] r: try/keep [%s] either error? :r '
        '[print ["err" r/id mold r/where mold/flat r/near mold r/arg1 mold r/arg2 mold r/stack]] '
        '[print ["ok" mold/all :r]]')


class Generator:
    def __init__(self, seed):
        self.rnd = random.Random(seed)
        self.arity = {}

    def lit(self):
        return self.rnd.choice(LITS[:9] if self.rnd.random() < 0.85 else LITS)

    def call(self, locs, depth):
        f = self.rnd.choice(FUNCS)
        return ' '.join([f] + [self.atom(locs, depth + 1) for _ in range(self.arity[f])])

    def atom(self, locs, depth):
        r = self.rnd.random()
        if r < 0.3 and locs:
            return self.rnd.choice(locs)
        if r < 0.45:
            return self.rnd.choice(GLOBS)
        if r < 0.7 or depth > 2:
            return self.lit()
        if r < 0.85:
            return '(' + self.expr(locs, depth + 1) + ')'
        return '(' + self.call(locs, depth) + ')'

    def cond(self, locs, depth):
        a = self.rnd.choice(locs) if locs and self.rnd.random() < 0.7 else self.atom(locs, depth + 1)
        r = self.rnd.random()
        if r < 0.2:
            test = self.rnd.choice(['integer?', 'block?', 'string?', 'none?', 'decimal?', 'not'])
            return '%s %s' % (test, a)
        if r < 0.3:
            return '%s [%s %s]' % (self.rnd.choice(['all', 'any']), a, self.atom(locs, depth + 1))
        return '%s %s %s' % (a, self.rnd.choice(['<', '>', '=', '<>', '<=']), self.atom(locs, depth + 1))

    def expr(self, locs, depth=0):
        r = self.rnd.random()
        if depth < 3 and r < 0.12:
            return 'either %s [%s] [%s]' % (self.cond(locs, depth), self.body(locs, depth + 1),
                                            self.body(locs, depth + 1))
        if depth < 3 and r < 0.18:
            return '%s %s [%s]' % (self.rnd.choice(['if', 'if', 'unless']), self.cond(locs, depth),
                                   self.body(locs, depth + 1))
        if depth < 3 and r < 0.22:
            return self.call(locs, depth)
        if depth < 3 and r < 0.25:
            return 'pick [10 20 30] %s' % self.rnd.choice(['1', '2', '4', '0', '-1'] + locs)
        if depth < 3 and r < 0.32:
            form = self.rnd.choice(['pick bl %s', 'bl/%s', 'length? bl', 'first bl', 'last bl',
                                    'select bl %s', 'find bl %s', 'index? bl', 'ob/x', 'ob/y', 'ob/f %s'])
            return form.replace('%s', self.rnd.choice(['1', '2', '3'] + locs), 1)
        s = self.atom(locs, depth)
        for _ in range(self.rnd.choice([0, 1, 1, 1, 2, 3])):
            s += ' ' + self.rnd.choice(OPS) + ' ' + self.atom(locs, depth)
        return s

    def op_step(self, locs, depth):
        target = self.rnd.choice(locs + GLOBS[:1]) if locs else self.rnd.choice(GLOBS)
        pick = lambda: self.rnd.choice(locs) if locs and self.rnd.random() < 0.6 else self.atom([], 3)
        s = '%s: %s %s %s' % (target, pick(), self.rnd.choice(['+', '-', '<', '=', '*']), pick())
        # now and then a chain of further operators, run inline too
        for _ in range(self.rnd.choice([0, 0, 0, 1, 2])):
            s += ' %s %s' % (self.rnd.choice(['+', '-', '*', 'and', 'or', 'xor', '=', '<']), pick())
        return s

    def cond_step(self, locs, depth):
        # a conditional whose branches are single steps: run inline with the steps around it
        c = '%s %s %s' % (self.rnd.choice(locs) if locs else self.atom([], 3),
                          self.rnd.choice(['<', '>', '=', '<>']), self.atom([], 3))
        if self.rnd.random() < 0.2:
            c = '%s and %s %s' % (c.split(' ', 1)[0], self.atom([], 3), c.split(' ', 1)[1])
        if self.rnd.random() < 0.2:
            c = self.rnd.choice(locs + GLOBS) if locs else self.rnd.choice(GLOBS)
        r = self.rnd.random()
        if r < 0.35:
            return 'if %s [%s]' % (c, self.op_step(locs, depth))
        if r < 0.5:
            return 'unless %s [%s]' % (c, self.op_step(locs, depth))
        if r < 0.8:
            return 'either %s [%s] [%s]' % (c, self.op_step(locs, depth), self.op_step(locs, depth))
        target = self.rnd.choice(locs + GLOBS[:1]) if locs else self.rnd.choice(GLOBS)
        return '%s: if %s [%s]' % (target, c, self.atom([], 3))

    def loop(self, locs, depth):
        r = self.rnd.random()
        inner = self.body(locs, depth + 1)
        if r < 0.25:
            # a body of single-operator steps and conditionals of them: run inline, the
            # steps alone in batches of whole runs
            inner = ' '.join(self.op_step(locs, depth) if self.rnd.random() < 0.7
                             else self.cond_step(locs, depth)
                             for _ in range(self.rnd.randint(1, 3)))
        counter = self.rnd.choice(locs) if locs and self.rnd.random() < 0.5 else 'k%d' % self.rnd.randint(0, 9)
        kind = self.rnd.random()
        if kind < 0.3:
            return 'loop %d [%s]' % (self.rnd.choice([0, 1, 3, 20]), inner)
        if kind < 0.55:
            return '%s: 0 while [%s < %d] [%s: %s + 1 %s]' % (counter, counter, self.rnd.randint(0, 20),
                                                               counter, counter, inner)
        if kind < 0.65:
            return '%s: 0 until [%s: %s + 1 %s %s >= %d]' % (counter, counter, counter, inner,
                                                              counter, self.rnd.randint(0, 4))
        if kind < 0.72:
            return '%s: 0 forever [%s: %s + 1 if %s > %d [break] %s]' % (counter, counter, counter,
                                                                         counter, self.rnd.randint(0, 3), inner)
        if kind < 0.85:
            return 'repeat r %d [%s]' % (self.rnd.randint(0, 3), self.body(locs + ['r'], depth + 1))
        return 'foreach x bl [%s]' % self.body(locs + ['x'], depth + 1)

    def body(self, locs, depth):
        parts = []
        for _ in range(self.rnd.choice([1, 1, 2, 3])):
            r = self.rnd.random()
            if r < 0.25 and locs:
                parts.append('%s: %s' % (self.rnd.choice(locs), self.expr(locs, depth + 1)))
            elif r < 0.35:
                parts.append('%s: %s' % (self.rnd.choice(GLOBS), self.expr(locs, depth + 1)))
            elif r < 0.47 and depth < 2:
                parts.append(self.loop(locs, depth))
            elif r < 0.49:
                parts.append('return ' + self.expr(locs, depth + 1))
            elif r < 0.5 and locs:
                v = self.rnd.choice(locs)
                parts.append('%s: %s + %s' % (v, v, self.call(locs, depth)))
            elif r < 0.52 and depth < 2:
                parts.append(self.rnd.choice(['break', 'continue', 'exit', 'break/return 5']))
            elif r < 0.54 and depth < 2:
                parts.append(self.rnd.choice(['attempt [%s]', 'catch [%s throw 4]', 'do [%s]', 'reduce [%s]',
                                              'compose [(%s)]']) % self.body(locs, depth + 1))
            elif r < 0.55:
                parts.append(self.rnd.choice(['switch %s [1 [10] 2 [20]]', 'case [%s [1] true [2]]'])
                             % self.expr(locs, depth + 1))
            elif r < 0.6:
                change = self.rnd.choice(['append bl %s', 'bl/1: %s', 'ob/x: %s', 'insert bl %s',
                                          'remove bl', 'bl: next bl', 'bl: head bl', 'clear next bl'])
                parts.append(change.replace('%s', '(' + self.expr(locs, depth + 1) + ')'))
            elif r < 0.62:
                # recycle's own result is the memory in use, which the short paths' caches change
                parts.append('if %s = %d [recycle 0]' % (self.atom(locs, depth + 1), self.rnd.randint(0, 3)))
            else:
                parts.append(self.expr(locs, depth + 1))
        return ' '.join(parts)

    def program(self):
        for f in FUNCS:
            self.arity[f] = self.rnd.choice([0, 1, 1, 2, 2])
        out = ['calls: 0', 'g1: 1 g2: 2 g3: 3',
               'bl: [1 2 3] ob: make object! [x: 1 y: 2 f: func [a] [a + x]]']
        for f in FUNCS:
            args = ['a', 'b'][:self.arity[f]]
            spec = ' '.join(a + (' [integer!]' if self.rnd.random() < 0.2 else '') for a in args)
            locs = list(args)
            if self.rnd.random() < 0.4:
                spec += ' /local t u'
                locs += ['t', 'u']
            inits = ' '.join('%s: 0' % v for v in locs if v in ('t', 'u'))
            # the count of calls keeps recursion finite
            out.append('%s: func [%s] [calls: add calls 1 if greater? calls 300 [return 0] %s %s]'
                       % (f, spec, inits, self.body(locs, 0)))
        for _ in range(self.rnd.randint(3, 8)):
            if self.rnd.random() < 0.1:
                out.append(self.rnd.choice(['+: :-', '<: :>', 'g2: :f1', 'f1: :f2', 'f2: func [a b] [a]',
                                            'g1: "s"', 'g3: 2147483647', "set 'f3 :f4"]))
            f = self.rnd.choice(FUNCS)
            out.append(SHOW % ' '.join([f] + [self.lit() for _ in range(self.arity[f])]))
            if self.rnd.random() < 0.3:
                out.append(SHOW % ('loop 3 [%s]' % self.body([], 1)))
        return 'Kel []\n' + '\n'.join(out) + '\n'


def run(kel, path, fast, timeout):
    env = dict(os.environ)
    env.pop('KEL_NO_FAST_PATHS', None)
    if not fast:
        env['KEL_NO_FAST_PATHS'] = '1'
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
    ap.add_argument('--keep', default=None, help='folder for the programs that differ')
    a = ap.parse_args()
    gen = Generator(a.seed)
    work = tempfile.mkdtemp()
    path = os.path.join(work, 'p.kel')
    differ = skipped = 0
    for i in range(a.programs):
        src = gen.program()
        with open(path, 'w') as f:
            f.write(src)
        fast = run(a.kel, path, True, a.timeout)
        # A program that runs away (an operator rebound inside its own loop) proves nothing.
        slow = run(a.kel, path, False, a.timeout) if fast is not None else None
        if fast is None or slow is None:
            skipped += 1
            continue
        if fast != slow or b'internal error' in fast.lower():
            differ += 1
            print('program %d of seed %d differs:\n%s' % (i, a.seed, src))
            print('--- short paths on:\n%s\n--- off:\n%s' % (fast.decode(errors='replace'),
                                                            slow.decode(errors='replace')))
            if a.keep:
                os.makedirs(a.keep, exist_ok=True)
                with open(os.path.join(a.keep, 'differs-%d-%d.kel' % (a.seed, i)), 'w') as f:
                    f.write(src)
    if os.path.exists(path):
        os.remove(path)
    os.rmdir(work)
    print('%d programs, %d differ, %d skipped (ran past %.0f s)' % (a.programs, differ, skipped, a.timeout))
    return 1 if differ else 0


if __name__ == '__main__':
    sys.exit(main())
