# python3 twin of bench/expand.kel: the same walk over nested lists, each value compared
# with the directive names and lists entered; a ("#if", True, [..]) triple is spliced.
# `python3 bench/expand.py scripts DIR` writes instead the two Kel scripts bench/expand.sh
# runs whole: DIR/plain.kel (20,000 lines of assignments, rejoin, reduce, if and either)
# and DIR/ifs.kel (the same, every tenth line inside `#if true [...]`: 2,000 #if), and their
# python3 twins DIR/plain.py and DIR/ifs.py (every tenth line under `if True:`).
import os
import sys
import time

DIRECTIVES = {"routine", "#system", "#system-global", "#include", "#include-binary", "#if",
              "#either", "#switch", "#case", "#do", "#local", "#reset", "#trace", "#process",
              "#macro"}

def make_code(n, ifs):
    code = []
    i = 0
    while i < n:
        code += ["word", 12, "text", 1.5, "set-word:", "%file", "<tag>", "#issue", ("x", "y"), "'lit"]
        code.append(["a", 1, ["b", 2], "c"])
        code.append(("p", 3, "q"))
        code += [":get", 99, (3, 4), "c", 1.00, None, "10:00"]
        i += 23
    if ifs:
        step = len(code) // ifs
        for k in range(ifs, 0, -1):
            code[(k - 1) * step:(k - 1) * step] = ["#if", True, ["kept"]]
    return code

def expand(code):
    i = 0
    while i < len(code):
        v = code[i]
        if isinstance(v, str) and v in DIRECTIVES:
            if v == "#if" and code[i + 1]:
                code[i:i + 3] = code[i + 2]
                continue
            i += 1
        elif isinstance(v, list):
            expand(v)
            i += 1
        else:
            i += 1
    return code

def write_scripts(folder):
    lines = []
    for i in range(20000):
        k = i % 5
        if k == 0:
            line = f"v{i % 997}: {i} + {i % 7} * 2"
        elif k == 1:
            line = f's{i % 991}: rejoin ["item-" {i}]'
        elif k == 2:
            line = f'b{i % 983}: reduce [{i} \'w{i % 13} "t" {i}.5]'
        elif k == 3:
            line = f"if {i} > {i % 11} [n: n + 1]"
        else:
            line = f"c{i % 977}: either even? {i} [n * 2] [n + 1]"
        lines.append(line)
    plain = "Kel []\nn: 0\n" + "\n".join(lines) + "\nprint n\n"
    ifs = "Kel []\nn: 0\n" + "\n".join(
        ("#if true [" + line + "]") if i % 10 == 0 else line for i, line in enumerate(lines)) + "\nprint n\n"
    with open(os.path.join(folder, "plain.kel"), "w") as f:
        f.write(plain)
    with open(os.path.join(folder, "ifs.kel"), "w") as f:
        f.write(ifs)
    # The python3 twins: the same lines, every tenth under `if True:` in ifs.py.
    py = []
    for i in range(20000):
        k = i % 5
        if k == 0:
            line = f"v{i % 997} = {i} + {i % 7} * 2"
        elif k == 1:
            line = f's{i % 991} = "".join(["item-", str({i})])'
        elif k == 2:
            line = f'b{i % 983} = [{i}, "w{i % 13}", "t", {i}.5]'
        elif k == 3:
            line = f"if {i} > {i % 11}: n = n + 1"
        else:
            line = f"c{i % 977} = n * 2 if {i} % 2 == 0 else n + 1"
        py.append(line)
    with open(os.path.join(folder, "plain.py"), "w") as f:
        f.write("n = 0\n" + "\n".join(py) + "\nprint(n)\n")
    with open(os.path.join(folder, "ifs.py"), "w") as f:
        f.write("n = 0\n" + "\n".join(
            ("if True:\n    " + line) if i % 10 == 0 else line for i, line in enumerate(py)) +
            "\nprint(n)\n")


if len(sys.argv) > 2 and sys.argv[1] == "scripts":
    write_scripts(sys.argv[2])
    sys.exit(0)

for n in (50000, 200000, 800000):
    for name, ifs in (("plain", 0), ("1000 #if", 1000)):
        code = make_code(n, ifs)
        t = time.perf_counter()
        expand(code)
        t = time.perf_counter() - t
        print("%-10s%-8d  %.1f ms  %d values/s" % (name, n, t * 1000, n / t if t else 0))
