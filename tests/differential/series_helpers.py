#!/usr/bin/env python3
# Many generated calls of split and of collect with keep run through two builds (an older
# one and the one under test): molded results, the series left behind and error reports
# (category, id, arguments, where, near) must be the same. split: every delimiter kind
# (char, string, a string at an offset, bitset, empty and wrong ones), every any-string
# type at its head, inside and past its tail, empty pieces, delimiters at both ends, letter
# case, text wider than a byte, new-line markers. collect: keep and keep/only of every kind
# of value into a new block and, with /into, into blocks at a position, parens, hashes,
# strings, binaries and vectors; nested and recursive collects, a body that rebinds or
# reassigns keep and collected, a keep kept after its collect returned, errors inside.
# Usage: series_helpers.py OLD-KEL NEW-KEL [--cases N] [--seed S] [--keep DIR]
import argparse
import os
import random
import subprocess
import sys
import tempfile

CHARS = ['a', 'b', 'A', 'B', ',', ',', ';', ' ', '-', 'x', 'X', '\u00e9', '\u00c9', '\u20ac',
         '\U0001f600', '\u212a', 'k', 'K', '^/', '^-', '|']
STRING_DLMS = ['","', '",,"', '";"', '"ab"', '"AB"', '"a"', '"x,"', '"\u00e9"', '"\u00c9"',
               '"\u20ac"', '"\U0001f600"', '"k"', '"K"', '"-;"', '"^/"', '"zz"', '" "',
               'next ",,"', 'skip "ab," 2', '"aaa"', '"abc"']
CHAR_DLMS = ['#","', '#";"', '#"a"', '#"A"', '#"\u00e9"', '#"\u00c9"', '#"\u20ac"',
             '#"\U0001f600"', '#"k"', '#"^/"', '#" "', '#"z"']
BITSET_DLMS = ['charset ",;"', 'charset "aA"', 'charset "A"', 'charset " -|"',
               'charset "\u00e9\u20ac"', 'charset [#"a" - #"k"]', 'charset ""',
               'complement charset "ab,"', 'charset "\U0001f600"', 'make bitset! 8']
BAD_DLMS = ['""', 'next ","', '1', '%a', 'none', '[","]', '#{2C}', "'a"]
TYPES = ['', 'to file! ', 'to tag! ', 'to url! ', 'to email! ', 'to ref! ']
BAD_SERIES = ['[a b]', '#{612C62}', '1', 'none', "'ab"]

VALUES = ['1', '"s"', '[a b]', '[]', 'quote (p q)', "'w", '#"c"', 'none', '3.5', '#{0102}',
          '[[1] 2]', 'make hash! [h 1]', 'first [x/y]', '<t>', '%f', 'to word! "k"', 'true',
          '1x2', '"^/"', 'reduce [1 + 1]', 'context [a: 1]', '[keep 9]', 'does [1]']
BUFFERS = ['', '/into [a]', '/into next [a b]', '/into tail [a]', '/into "s"', '/into #{00}',
           '/into make hash! [k 1]', '/into quote (p)', '/into make vector! [integer! 8 1]',
           '/into next "xy"', '/into <t>', '/into %f',
           # a block an owner watches: each append is heard
           '/into (o: make object! [w: copy [x] on-deep-change*: func [o w t a n i p] '
           '[append log reduce [a i p]]] o/w)']
SHOW = ('set/any \'r try [do %s] either error? :r '
        '[print ["err" mold r/type mold r/id mold/all/flat r/arg1 mold/all/flat r/arg2 '
        'mold/all/flat r/arg3 mold r/where mold/flat r/near]] '
        '[print ["ok" either value? \'r [mold/all :r] ["unset"]]] '
        'print ["left" mold/all/flat reduce [get/any \'s get/any \'b log]]')


def kel_text(s):
    return '"' + s.replace('"', '^"') + '"'


class Generator:
    def __init__(self, seed):
        self.rnd = random.Random(seed)

    def ch(self, xs):
        return self.rnd.choice(xs)

    def text(self):
        n = self.ch([0, 0, 1, 1, 2, 3, 4, 6, 9, 14])
        return ''.join(self.ch(CHARS) for _ in range(n))

    def series(self):
        t = self.text()
        r = self.rnd.random()
        ty = self.ch(TYPES) if r < 0.35 else ''
        # tag, url, email and ref texts with the characters their molds take as they are
        if ty and ty != 'to file! ':
            t = t.replace('^/', 'n').replace('^-', 't').replace(' ', '_').replace('|', '_')
        base = ty + kel_text(t)
        k = self.rnd.random()
        if k < 0.15:
            return 'skip %s %d' % (base, self.rnd.randint(1, 4))
        if k < 0.2:
            return 'tail %s' % base
        if k < 0.25:
            # past its tail: the text was cut after the position was taken
            return '(s: copy %s t: skip s %d clear skip s 1 t)' % (base, self.rnd.randint(1, 3))
        if k < 0.3:
            return 'first [\n%s]' % base
        return base

    def dlm(self):
        r = self.rnd.random()
        if r < 0.35:
            return self.ch(CHAR_DLMS)
        if r < 0.7:
            return self.ch(STRING_DLMS)
        if r < 0.95:
            return self.ch(BITSET_DLMS)
        return self.ch(BAD_DLMS)

    def split_case(self):
        r = self.rnd.random()
        if r < 0.03:
            return 'split %s %s' % (self.ch(BAD_SERIES), self.dlm())
        if r < 0.15:
            # the pieces are new series at their heads: changing one leaves the rest alone
            return ('b: %s r: split b %s reduce [r collect [foreach p r [keep index? p '
                    'keep same? head p head b]] change r/1 "Q" b]' % (self.series(), self.dlm()))
        call = 'split %s %s' % (self.series(), self.dlm())
        return call

    def keep(self, depth):
        v = self.ch(VALUES)
        r = self.rnd.random()
        if r < 0.3:
            return 'keep/only %s' % v
        if r < 0.4:
            return 'x: keep %s' % v
        if r < 0.45 and depth < 2:
            return 'keep %s' % self.collect(depth + 1)
        if r < 0.5 and depth < 2:
            return 'keep/only %s' % self.collect(depth + 1)
        if r < 0.55:
            return 'append collected %s' % v
        if r < 0.58:
            return 'collected: make block! 2'
        if r < 0.6:
            return 'keep (keep %s)' % v
        if r < 0.63:
            return 'repeat i %d [keep i]' % self.rnd.randint(0, 5)
        if r < 0.66:
            return 'foreach y [1 [2] 3] [either block? y [keep/only y] [keep y]]'
        if r < 0.68:
            return 'k: :keep'
        if r < 0.7:
            return 'if 1 = 1 [keep %s]' % v
        return 'keep %s' % v

    def collect(self, depth=0):
        body = ' '.join(self.keep(depth) for _ in range(self.rnd.randint(0, 4)))
        buf = self.ch(BUFFERS) if depth == 0 else ''
        if buf:
            into = buf.split(' ', 1)[1]
            if self.rnd.random() < 0.5:
                return '(b: %s collect/into [%s] b)' % (into, body)
            return 'collect/into [%s] %s' % (body, into)
        return 'collect [%s]' % body

    def collect_case(self):
        r = self.rnd.random()
        c = self.collect()
        if r < 0.1:
            # a keep kept after its collect returned still reaches that collect's buffer
            return 'k: none r: collect [k: :keep %s] k 1 k/only [2] r' % self.keep(1)
        if r < 0.15:
            return 'f: func [n] [collect [keep n if n > 0 [keep/only f n - 1] keep n * 10]] f %d' \
                % self.rnd.randint(0, 3)
        if r < 0.2:
            return 'o: context [keep: func [x] [x * 2] b: [keep 3 keep 4]] ' \
                   'r: collect o/b reduce [r do o/b]'
        if r < 0.25:
            return 'g: func [n] [collect [keep n if n = 1 [try [g 0]] if n = 0 [1 / 0] ' \
                   'keep n * 10]] g 1'
        if r < 0.3:
            return 'collect [collected: %s keep 1]' % self.ch(['5', 'none', '"s"', '[x]', "'w"])
        return c

    def case(self):
        return self.split_case() if self.rnd.random() < 0.55 else self.collect_case()


def run(kel, script):
    p = subprocess.run([kel, script], capture_output=True, timeout=600)
    return p.returncode, p.stdout.decode('utf-8', 'replace'), p.stderr.decode('utf-8', 'replace')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('old')
    ap.add_argument('new')
    ap.add_argument('--cases', type=int, default=4000)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--keep')
    a = ap.parse_args()
    g = Generator(a.seed)
    cases = [g.case() for _ in range(a.cases)]
    d = a.keep or tempfile.mkdtemp(prefix='series-helpers-')
    os.makedirs(d, exist_ok=True)
    script = os.path.join(d, 'cases.kel')
    with open(script, 'w', encoding='utf-8') as f:
        f.write('Kel []\n')
        for c in cases:
            f.write('print "== %s"\n' % c.replace('^', '^^').replace('"', '^"')
                    .replace('\n', '^/'))
            f.write('s: b: none log: copy [] ' + SHOW % ('[' + c + ']') + '\n')
    outs = [run(k, script) for k in (a.old, a.new)]
    if outs[0] != outs[1]:
        old = outs[0][1].split('\n')
        new = outs[1][1].split('\n')
        shown = 0
        for i in range(max(len(old), len(new))):
            o = old[i] if i < len(old) else '<none>'
            n = new[i] if i < len(new) else '<none>'
            if o != n:
                case = next((old[j] for j in range(i, -1, -1) if old[j].startswith('== ')), '?')
                print('case: %s\n  old: %s\n  new: %s' % (case, o, n))
                shown += 1
                if shown >= 20:
                    break
        if outs[0][0] != outs[1][0] or outs[0][2] != outs[1][2]:
            print('exit/stderr differ:', outs[0][0], outs[1][0], outs[0][2][-400:],
                  outs[1][2][-400:])
        print('FAIL (cases in %s)' % script)
        return 1
    if outs[0][1].count('\n== ') + outs[0][1].startswith('== ') != len(cases):
        print('FAIL: the cases did not all run (cases in %s)\n%s' % (script, outs[0][2][-600:]))
        return 1
    print('same: %d cases, %d lines' % (len(cases), outs[0][1].count('\n')))
    return 0


if __name__ == '__main__':
    sys.exit(main())
