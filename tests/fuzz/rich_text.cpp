// Fuzz driver for rich text: outside bytes loaded as a rich-text dialect block (rtd-layout),
// and as a face's style block (`data`) over a text, its cells built and measured. Errors are
// answers; a crash or a fatal error is a fault.
// Runs for --seconds N (default 2) in a started runtime, or as a libFuzzer target.
#include "tests/fuzz/kel_step.h"

namespace {

const kel::fuzz::KelTarget TARGET{
    "rich-text",
    "fuzz-rich-text-crash.bin",
    R"KEL(
fuzz-step: func [b /local spec r t p took] [
	if error? spec: try [load b] [return none]
	unless block? :spec [spec: reduce [:spec]]
	p: system/view/platform
	took: false
	unless error? r: try [rtd-layout copy/deep spec] [
		took: true
		try [reduce [caret-to-offset r 2 offset-to-caret r 3x1 offset-to-char r 1x1 rich-text/line-count? r]]
	]
	try [rtd-layout/only copy/deep spec]
	t: make face! [type: 'rich-text text: "abc^/de^-f wide ^(65E5)^(672C)" size: 6x3]
	t/data: copy/deep spec
	try [p/text-box-metrics t 4 0]
	try [p/text-box-metrics t 0 3]
	try [p/text-box-metrics t 5x1 5]
	try [p/text-box-metrics t 2 1]
	took
]
)KEL",
    {"", "[]", "[\"ab^/cd\"]", "[b [\"x\"]]", "[\"ab\" b [\"cd\"]]", "[b/i/blue [\"x\"]]",
     "[u [\"under\"] s [\"strike\"] font 12 [\"f\"] red [\"r\"] 0.0.255 [\"b\"] bg [\"g\"]]",
     "[1x1 bold 3x2 italic 255.0.0 1x5 underline]", "[0x0 bold -1x5 italic 2147483647x1 strike]",
     "[i [b [u [\"deep\"]]] \"plain\" size 20 [\"s\"]]"},
    {"[", "]", " ", "b", "i", "u", "s", "bold", "italic", "underline", "strike", "font", "size", "red",
     "0.0.255", "bg", "/", "\"x\"", "\"\"", "1x1", "0x0", "-1x1", "2147483647x2147483647", "-2147483648x1",
     "1", "0", "-1", "b/i", "[\"t\"]", "none", "'w", "(1)", "\"^(65E5)\"", "^/"}};

}  // namespace

int main(int argc, char** argv) { kel::fuzz::main_kel(argc, argv, &TARGET); }
