#!/usr/bin/env bash
# Configures and builds the program build/kel alone (Release with assertions kept); ./test.sh
# builds everything else. With GCC the program is built from profile feedback: the first time
# (no build/profile/trained), a counting build runs the training scripts below, then every
# build is laid out by those counts. Remove build/profile to train again after large changes.
set -euo pipefail
cd "$(dirname "$0")"
# Fast to run, no files written, no terminal: the evaluator's calls, loops and operators,
# series, strings, objects, parse, sort, the codecs, the GUI's layout and drawing, and the
# boot library (every run starts it).
training=(fib call call-while loop loop-while loop-local loop-if loop-ops repeat-local exits
          return loops objects func-make find-select object-foreach tree-walk record-sort report
          parse-block parse-csv block-mold expand react string-ops training kelbin gui-widgets
          vid-layout)
configure() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_PROFILE="$1" >/dev/null
}
if [ ! -f build/profile/trained ]; then
  rm -rf build/profile  # an earlier build's counts: the new ones would be added to them
  configure generate
  cmake --build build --target kel
  rm -rf build/profile-run && mkdir -p build/profile-run build/profile
  for name in "${training[@]}"; do
    if ! (cd build/profile-run && ../kel "../../bench/$name.kel" >output 2>&1); then
      echo "build.sh: the training run of bench/$name.kel failed; the end of its output:" >&2
      tail -n 20 build/profile-run/output >&2
      exit 1
    fi
  done
  rm -rf build/profile-run
  touch build/profile/trained
fi
configure use
cmake --build build --target kel
