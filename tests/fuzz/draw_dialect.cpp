// Fuzz driver for the Draw dialect: outside bytes loaded and drawn into a small image, and
// into a zero-size one. Errors are answers; a crash, a fatal error or an image of another
// size is a fault. Draw evaluates nothing, so nothing here needs stopping.
// Runs for --seconds N (default 2) in a started runtime, or as a libFuzzer target.
#include "tests/fuzz/kel_step.h"

namespace {

const kel::fuzz::KelTarget TARGET{
    "draw",
    "fuzz-draw-crash.bin",
    R"KEL(
fuzz-step: func [b /local spec i] [
	if error? spec: try [load b] [return none]
	unless block? :spec [spec: reduce [:spec]]
	try [draw 0x3 spec]
	if error? i: try [draw 16x8 spec] [return none]
	unless all [image? :i i/size = 16x8] [return "draw gave no image of its size"]
	true
]
)KEL",
    {"", "[]", "box 0x0 1x1", "pen 255.0.0 fill-pen 0.0.255 box 0x0 1x1 line-width 3 rotate 30 [circle 1x1 1]",
     "circle 0x0 1000000000 line 0x0 2147483647x2147483647", "text 0x0 \"a\" text 2x2 \"wide \xE6\x97\xA5\"",
     "line 0x0 5x5 10x0 polygon 0x0 4x0 4x4 triangle 0x0 3x3 0x3 ellipse 1x1 6x3",
     "arc 4x4 3x3 0 90 closed spline 0x0 3x3 6x0 curve 0x0 2x5 5x0 shape [move 0x0 line 4x4 arc 2x2 1 1 0]",
     "push [translate 2x2 scale 2 2 skew 10 box 0x0 2x2] reset-matrix clip 1x1 5x5 [box 0x0 9x9]",
     "fill-pen linear 255.0.0 0.0.255 box 0x0 8x8 anti-alias off line-cap round line-join bevel image 1x1"},
    {"[", "]", " ", "box", "circle", "line", "text", "pen", "fill-pen", "polygon", "shape [", "move", "arc", "rotate",
     "scale", "translate", "push [", "clip", "matrix [1 0 0 1 0 0]", "image", "line-width", "0x0", "1x1", "-3x-3",
     "2147483647x2147483647", "-2147483648", "1e308", "-1e308", "nan", "0", "3", "255.0.0", "\"t\"", "none",
     "'w", "(1)", "50%", "1.5", "closed", "linear", "radial", "off"}};

}  // namespace

int main(int argc, char** argv) { kel::fuzz::main_kel(argc, argv, &TARGET); }
