// Fuzz driver for the console's settings file: outside bytes put where the console keeps it
// and read as the console starts (settings/load-cfg); what it keeps must hold only settings
// the console can use, and save and read back the same. Errors out of the load are faults
// too: a bad file gives the defaults.
// Runs for --seconds N (default 2) in a started runtime, or as a libFuzzer target.
#include "tests/fuzz/kel_step.h"

namespace {

const kel::fuzz::KelTarget TARGET{
    "settings",
    "fuzz-settings-crash.bin",
    R"KEL(
fuzz-home: rejoin [what-dir %fuzz-settings- random 1000000000 %/]
system/options/cache: fuzz-home
fuzz-dir: append copy fuzz-home %Kel-Console/
fuzz-step: func [b /local s cfg v kept] [
	s: cli-console-ctx/settings
	make-dir/deep fuzz-dir
	write/binary append copy fuzz-dir %console-cfg.kel b
	if error? v: try [s/load-cfg] [return join-text ["load-cfg raised " v/type "/" v/id]]
	cfg: s/cfg
	unless block? cfg [return "the settings are no block"]
	unless integer? select/skip cfg 'buffer-lines 2 [return "buffer-lines is no integer"]
	unless block? v: select/skip cfg 'history 2 [return "history is no block"]
	foreach line v [unless string? :line [return "a history line is no string"]]
	unless same? system/console/history v [return "the history was not applied"]
	if (length? v) > 100 [return none]
	kept: mold/all/flat cfg
	if error? v: try [s/save-cfg] [return join-text ["save-cfg raised " v/type "/" v/id]]
	if error? v: try [s/load-cfg] [return join-text ["load-cfg after save raised " v/type "/" v/id]]
	unless equal? kept mold/all/flat s/cfg [return "the saved settings read back otherwise"]
	true
]
)KEL",
    {"", "Kel [Purpose: \"Kel Console Configuration File\"]\nbuffer-lines: 10000\nhistory: [\"print 1\" \"a: 2\"]",
     "Kel [] history: [1 \"x\" #\"c\" none] buffer-lines: \"many\"", "Kel [] buffer-lines: -1 history: \"none\"",
     "Kel [] history: [] buffer-lines: 2147483647 other: [a b c]", "Kel [", "no header at all",
     "Kel [] history: [\"\xE6\x97\xA5\" \"^/\" \"line^/two\"]", "Kel [] [] history", "#{00FF}"},
    {"Kel [", "]", "[", " ", "\n", "history:", "buffer-lines:", "\"x\"", "\"\"", "1", "-1", "none", "[]",
     "#\"c\"", "'history", "history", "Kel", "\xFF", "^/", "2147483648", "#{00}", "{", "}", ";"}};

}  // namespace

int main(int argc, char** argv) { kel::fuzz::main_kel(argc, argv, &TARGET); }
