// Fuzz driver for the VID dialect: outside bytes loaded and laid out (layout, layout/only,
// layout/tight) with no terminal. Errors are answers; a crash, a fatal error or a window that
// is no face is a fault. What runs host actions (quit, call, view, writes) is stopped first.
// Runs for --seconds N (default 2) in a started runtime, or as a libFuzzer target.
#include "tests/fuzz/kel_step.h"

namespace {

const kel::fuzz::KelTarget TARGET{
    "vid",
    "fuzz-vid-crash.bin",
    R"KEL(
fuzz-sandbox
fuzz-step: func [b /local spec r] [
	if error? spec: try [load b] [return none]
	unless block? :spec [spec: reduce [:spec]]
	if error? r: try [layout copy/deep spec] [return none]
	unless object? :r [return "layout gave no face"]
	try [layout/only copy/deep spec]
	try [layout/tight copy/deep spec]
	true
]
)KEL",
    {"", "[]", "button \"OK\" [unview]", "text \"a\" return text \"b\"", "across button 10x2 \"x\" below field 20",
     "panel [text \"in\" base 5x5 red] group-box \"g\" [check \"c\" radio \"r\"]",
     "style b: button 8 \"s\" b b \"t\" origin 2x2 space 1x1 pad 3x0 b",
     "slider 50% scroller box h1 \"big\" h5 \"small\" area 20x4 \"text\" drop-list data [\"a\" \"b\"]",
     "text-list data [\"x\" \"y\"] on-change [none] rich-text \"r\" font-size 12 bold italic",
     "title \"t\" size 40x10 backdrop blue at 3x3 image 4x4 tab-panel [\"a\" [text \"A\"] \"b\" []]",
     "f: field \"x\" with [color: red] hidden disabled focus react [face/text: f/text]"},
    {"[", "]", " ", "button", "text", "field", "panel", "return", "across", "below", "\"x\"", "10x2", "50%",
     "[text \"a\"]", "style", "origin", "space", "pad", "at", "with [", "react [", "on-click [", "data [",
     "font-size 12", "bold", "red", "100.0.0", "#FF0000", "0", "-1", "2147483647", "1e300", "none", "'a", ":a", "a:",
     "(1)", "/", "group-box", "tab-panel", "drop-down", "text-list", "image", "rich-text", "do [1]", "-5x-5",
     "0x0", "99999x99999"}};

}  // namespace

int main(int argc, char** argv) { kel::fuzz::main_kel(argc, argv, &TARGET); }
