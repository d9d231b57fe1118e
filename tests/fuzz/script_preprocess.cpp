// Fuzz driver for scripts from outside: bytes loaded with their header (load/header) and the
// body's directives expanded by the preprocessor (expand-directives, with and without /clean).
// Errors are answers (the preprocessor's stop on a faulty directive raises here instead of
// halting); a crash or a fatal error is a fault. What runs host actions (quit, call, writes)
// is stopped first, as #do and macros run code.
// Runs for --seconds N (default 2) in a started runtime, or as a libFuzzer target.
#include "tests/fuzz/kel_step.h"

namespace {

const kel::fuzz::KelTarget TARGET{
    "script",
    "fuzz-script-crash.bin",
    R"KEL(
fuzz-sandbox
; The preprocessor stops the script on a faulty directive (printing why, then halt): here
; it raises, so the next input goes on.
preprocessor/throw-error: func [error [error!] cmd [issue!]] [do :error]
preprocessor/syntax-error: func [start fault] [do make error! "syntax error"]
preprocessor/do-quit: does [do make error! "stopped"]
fuzz-step: func [b /local code h took] [
	took: false
	unless error? h: try [load/header b] [took: true]
	if error? code: try [load b] [return took]
	unless block? :code [code: reduce [:code]]
	unless error? try [expand-directives copy/deep code] [took: true]
	try [expand-directives/clean copy/deep code]
	took
]
)KEL",
    {"", "Kel []", "Kel [] 1 + 2", "Kel [Title: \"t\" Needs: 0.1] print 1",
     "#!/usr/bin/kel\nKel [] [a b c]", "junk before\nKel/System [] x", "Kel [] #macro two: func [] [2] two two",
     "Kel [] #do [w-pp: 4] #if w-pp = 4 [four] #either w-pp > 3 [big] [small]",
     "Kel [] #local [#macro m: func [] [1]] m #process off #if x [] #process on",
     "Kel [] #macro [integer! integer!] func [s e] [[sum]] 1 2 #switch 2 [1 [a] 2 [b] #default [c]]",
     "Kel [] #include %missing.kel #include-binary \"kp.bin\" #case [true [t]]",
     "Kel [] #macro m: func [x] [reduce [x x]] m m m m 1"},
    {"Kel", "Kel [", "[", "]", " ", "\n", "#macro", "#do [", "#if", "#either", "#switch", "#case", "#local [",
     "#process off", "#process on", "#include", "#default", "func [", "[x]", "two", "m", "1", "true", "none",
     "\"s\"", "%f.kel", "x:", "'x", "(1)", "#{00}", "Kelvin", "Kel/System", "\xEF\xBB\xBF", "\r\n"}};

}  // namespace

int main(int argc, char** argv) { kel::fuzz::main_kel(argc, argv, &TARGET); }
