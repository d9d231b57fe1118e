# Test wiring beyond the globs: probe paths for the unit tests, the case-file driver and the
# case files themselves.
if(TARGET kel_unit)
  target_compile_definitions(kel_unit PRIVATE KEL_PROBE_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/unit/lexer_load_test.cpp PROPERTIES
                              COMPILE_DEFINITIONS KEL_UNIT_DIR="${CMAKE_CURRENT_SOURCE_DIR}/unit")
  target_include_directories(kel_unit PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/unit)
  foreach(src ${KEL_PROBE_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    add_dependencies(kel_unit probe-${name})
  endforeach()
  add_dependencies(kel_unit kel)
endif()

# Case files: the reader and runner, the driver program, one ctest per file.
add_library(kel_case_file STATIC ${CMAKE_CURRENT_SOURCE_DIR}/driver/case_file.cpp
                                 ${CMAKE_CURRENT_SOURCE_DIR}/driver/case_evaluator.cpp
                                 ${CMAKE_CURRENT_SOURCE_DIR}/driver/http_fixture.cpp
                                 ${CMAKE_CURRENT_SOURCE_DIR}/driver/temp_home.cpp)
target_include_directories(kel_case_file PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/driver)
target_link_libraries(kel_case_file PUBLIC kelrt)
add_executable(kel_cases ${CMAKE_CURRENT_SOURCE_DIR}/driver/case_driver.cpp)
target_link_libraries(kel_cases PRIVATE kel_case_file)
target_compile_definitions(kel_cases PRIVATE
  KEL_HTTP_FIXTURE="${CMAKE_CURRENT_SOURCE_DIR}/http/server.py")
if(TARGET kel_unit)
  target_link_libraries(kel_unit PRIVATE kel_case_file)
endif()

# The fault sweep: each chosen case run again with the Nth allocation or host I/O call made
# to fail, in forked children (tests/faults/).
add_executable(kel_fault_sweep ${CMAKE_CURRENT_SOURCE_DIR}/faults/fault_sweep.cpp)
target_link_libraries(kel_fault_sweep PRIVATE kel_case_file)
target_compile_definitions(kel_fault_sweep PRIVATE
  KEL_HTTP_FIXTURE="${CMAKE_CURRENT_SOURCE_DIR}/http/server.py")

file(GLOB KEL_CASE_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cases/*.kel)
foreach(case_file ${KEL_CASE_FILES})
  get_filename_component(name ${case_file} NAME_WE)
  set(args "")
  if(name MATCHES "^driver-selftest")
    set(args --evaluator=fake)
  elseif(name MATCHES "^(io-|gui-backend$)")
    set(args --scratch)  # cases that touch files run in a directory of their own
  endif()
  set(runner "")
  if(name STREQUAL "clipboard")
    # The process's own clipboard: no display of either kind.
    set(runner ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY)
  elseif(name STREQUAL "clipboard-wayland")
    # Stand-ins of wl-copy and wl-paste first on PATH, their store in the build folder.
    set(runner ${CMAKE_COMMAND} -E env --unset=DISPLAY WAYLAND_DISPLAY=kel-stand-in
        KEL_STANDIN_CLIPBOARD=${CMAKE_CURRENT_BINARY_DIR}/standin-clipboard
        "PATH=${CMAKE_CURRENT_SOURCE_DIR}/clipboard:$ENV{PATH}")
  endif()
  add_test(NAME case-${name} COMMAND ${runner} $<TARGET_FILE:kel_cases> ${args} ${case_file})
  # A case that ends the process passes no file: the driver prints this line at every exit.
  set_tests_properties(case-${name} PROPERTIES LABELS "stress" TIMEOUT 900
                       FAIL_REGULAR_EXPRESSION "the process ended before the case files did")
  # Once more with the interpreter's short paths off: the full calls give the same answers.
  # Not recursion-depth: its depths are the short paths' (the full calls open more records
  # a level, so the frame stack ends them sooner).
  if(NOT name MATCHES "^(driver-selftest|clipboard|recursion-depth)")
    add_test(NAME case-${name}-no-fast-paths
             COMMAND ${CMAKE_COMMAND} -E env KEL_NO_FAST_PATHS=1 $<TARGET_FILE:kel_cases> ${args} ${case_file})
    set_tests_properties(case-${name}-no-fast-paths PROPERTIES LABELS "no-fast-paths" TIMEOUT 900
                         FAIL_REGULAR_EXPRESSION "the process ended before the case files did")
  endif()
  # A sample under the fault sweep: one case with 12 of its allocations failing in turn
  # (spread over them), one with each of its I/O calls failing with EIO, ENOSPC, EACCES and
  # EINTR. Label `faults`, so not in the stress pass: a child's collection is what costs,
  # and tests/faults/sweep.sh runs the whole sweeps by hand.
  if(NOT name MATCHES "^driver-selftest")
    add_test(NAME faults-${name}
             COMMAND ${runner} $<TARGET_FILE:kel_fault_sweep> --fault=alloc,io --sample=1
                     --max-points=12 --collect-every=2 ${args} ${case_file})
    set_tests_properties(faults-${name} PROPERTIES LABELS "faults" TIMEOUT 900)
  endif()
  # The Wayland stand-ins keep one store: its case and its sweep never run at once.
  if(name STREQUAL "clipboard-wayland")
    set_tests_properties(case-${name} faults-${name} PROPERTIES RESOURCE_LOCK standin-clipboard)
  endif()
endforeach()

# Cases in which the sweep found faults, swept at every allocation (or I/O call, file:line:io):
# each failed before its mend (make-dir/deep left its folders, a report that ran out of memory
# passed as made, foreach-face, reactive sources and load/trap took memory that ran out for an
# error of theirs, #include went on without the macros of a file it could not read, tab
# completion answered no candidates when memory ran out, load-json made a string key of a
# name whose word could not be made, a field's data and a colour text read as if the text
# held nothing, the console took a command for unfinished when memory ran out, help and
# source took a path's value for none).
foreach(found io-paths:59 audit-catalogue:5 audit-catalogue:7 gui-events:62 reactivity:19
              reactivity-tools:29 io-load-save:17 io-preprocessor:3:io io-complete:12
              io-complete:22 io-complete:48 json:19 gui-faces:22 gui-events:75
              request-color:23 console:20 help:24 help:80)
  string(REPLACE ":" ";" parts ${found})
  list(GET parts 0 file)
  list(GET parts 1 line)
  set(kind alloc)
  list(LENGTH parts n)
  if(n GREATER 2)
    list(GET parts 2 kind)
  endif()
  set(args "")
  if(file MATCHES "^io-")
    set(args --scratch)
  endif()
  add_test(NAME faults-found-${file}-${line}
           COMMAND kel_fault_sweep --fault=${kind} --lines=${line} ${args}
                   ${CMAKE_CURRENT_SOURCE_DIR}/cases/${file}.kel)
  set_tests_properties(faults-found-${file}-${line} PROPERTIES LABELS "faults" TIMEOUT 900)
endforeach()

# The save of a large block over an existing file with each of its allocations and I/O
# calls failing in turn: the file afterwards loads to the old value or the new one.
add_test(NAME faults-save-over-a-file
         COMMAND kel_fault_sweep --fault=io,alloc --scratch --lines=6 --max-points=24
                 "--verify=any [equal? load %f.kel big-block  equal? load %f.kel old-block]"
                 ${CMAKE_CURRENT_SOURCE_DIR}/faults/save.kel)
# The console's settings saved over earlier ones and loaded again, each allocation and I/O
# call failing in turn: the file stays the old one or the new one (a settings file that could
# not be read was saved over with empty settings).
add_test(NAME faults-console-settings
         COMMAND kel_fault_sweep --fault=alloc,io --scratch --lines=5,6,7
                 "--verify=s/load-cfg all [find/only [[\"old\"] [\"old\" \"new\"]] s/cfg/history  [%console-cfg.kel] = sort read s/cfg-dir]"
                 ${CMAKE_CURRENT_SOURCE_DIR}/faults/settings.kel)
set_tests_properties(faults-console-settings PROPERTIES LABELS "faults" TIMEOUT 900)
# A map and a hash! growing, each allocation failing in turn: a failed put took its key out
# again (it was left without its value, pairing every later key with the value before it),
# and a hash! whose index could not be made again still finds every cell.
add_test(NAME faults-growing-tables
         COMMAND kel_fault_sweep --fault=alloc --lines=5,6
                 "--verify=r: true foreach [k v] to block! m [if any [v <> (k * 10) v <> select m k] [r: false]] foreach x h [if x <> index? find h x [r: false]] r"
                 ${CMAKE_CURRENT_SOURCE_DIR}/faults/tables.kel)
set_tests_properties(faults-growing-tables PROPERTIES LABELS "faults" TIMEOUT 900)
# The sort's way out by an error leaves the index to the next search: a failure there used to
# raise again, past the catcher of the first error, and end the process.
add_test(NAME faults-sorted-hash
         COMMAND kel_fault_sweep --fault=alloc --lines=8
                 "--verify=r: true if value? 's [forall s [if (index? s) <> index? find head s first s [r: false]]] r"
                 ${CMAKE_CURRENT_SOURCE_DIR}/faults/tables.kel)
set_tests_properties(faults-sorted-hash PROPERTIES LABELS "faults" TIMEOUT 900)
# Start-up with every 300th of its allocations failing, once and from there on.
add_test(NAME faults-boot-allocations COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/faults/startup.sh $<TARGET_FILE:kel> 300)
# A write that does not fit on a 1 MB tmpfs, and one killed half way (skipped where
# mounting is not allowed).
add_test(NAME faults-full-disk COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/faults/full_disk.sh $<TARGET_FILE:kel>)
# make-dir/deep with each of its allocations failing: no memory is never cannot-open.
add_test(NAME faults-make-dir COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/faults/make_dir.sh $<TARGET_FILE:kel>)
set_tests_properties(faults-save-over-a-file faults-boot-allocations faults-full-disk faults-make-dir PROPERTIES
                     LABELS "faults" TIMEOUT 900 SKIP_RETURN_CODE 77)

# Image files against ImageMagick, and the X11 clipboard under an Xvfb the test starts: each
# skipped (77, with a message) when its tools are missing.
add_test(NAME image-interop COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/image/interop.sh $<TARGET_FILE:kel>)
add_test(NAME clipboard-x11 COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/clipboard/x11_clipboard.sh $<TARGET_FILE:kel>)
set_tests_properties(image-interop clipboard-x11 PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
# Decompression bombs and an endless HTTP body against memory bounds (skipped without zstd).
add_test(NAME outside-data-limits COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/limits/outside_data.sh $<TARGET_FILE:kel>)
set_tests_properties(outside-data-limits PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
# Garbage images against memory bounds: their pixels start collections.
add_test(NAME image-garbage-limits COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/limits/image_garbage.sh $<TARGET_FILE:kel>)
set_tests_properties(image-garbage-limits PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
# Memory that runs out under an address-space cap: small buffers, and conversions that copy
# through the C++ heap, give internal/no-memory and the script goes on.
foreach(part small convert)
  add_test(NAME out-of-memory-${part}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/limits/out_of_memory.sh $<TARGET_FILE:kel> ${part})
  set_tests_properties(out-of-memory-${part} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()
# The lexer out of memory under an address-space cap: errors a script catches, not the end.
add_test(NAME lexer-memory-limits COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/limits/lexer_memory.sh $<TARGET_FILE:kel>)
set_tests_properties(lexer-memory-limits PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
if(KEL_FUZZ OR KEL_SANITIZE)
  set_tests_properties(outside-data-limits image-garbage-limits out-of-memory-small
                       out-of-memory-convert lexer-memory-limits PROPERTIES
                       ENVIRONMENT KEL_SANITIZED=1)
endif()

# The driver must fail, and say where, on a wrong expectation and on an unsplittable line.
set(fixtures ${CMAKE_CURRENT_SOURCE_DIR}/driver/fixtures)
add_test(NAME driver-reports-mismatch COMMAND kel_cases --evaluator=fake ${fixtures}/mismatch.kel)
set_tests_properties(driver-reports-mismatch PROPERTIES PASS_REGULAR_EXPRESSION
  "mismatch.kel:3: 1 \\+ 1\n    expected: 3\n    got:      2\n.*2 cases, 1 failed")
add_test(NAME driver-rejects-unsplittable COMMAND kel_cases --evaluator=fake ${fixtures}/unsplittable.kel)
set_tests_properties(driver-rejects-unsplittable PROPERTIES PASS_REGULAR_EXPRESSION
  "unsplittable.kel:2: not a case.*1 cases, 1 failed")
add_test(NAME driver-fails-without-evaluator COMMAND kel_cases ${fixtures}/mismatch.kel)
set_tests_properties(driver-fails-without-evaluator PROPERTIES WILL_FAIL TRUE)

# Escape sequences on a real terminal (tmux): skipped when tmux is missing.
add_test(NAME tmux-color COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/tmux_color.sh $<TARGET_FILE:probe-startup>)
set_tests_properties(tmux-color PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
# The line editor's keys, history, wrapping and modes on a real terminal (tmux).
add_test(NAME tmux-editor COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/tmux_editor.sh $<TARGET_FILE:kel>
         ${CMAKE_CURRENT_SOURCE_DIR}/probes/editor_harness.kel)
set_tests_properties(tmux-editor PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
# The console's loop as a user sees it on a real terminal (tmux). It takes 50 to 110 s on a
# busy machine, so its limit leaves room beyond that.
add_test(NAME tmux-console COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/tmux_console.sh $<TARGET_FILE:kel>)
set_tests_properties(tmux-console PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
# Alt chords and unknown keys, a resize while a long line is edited, ls and ll of wide names
# at the console on a real terminal (tmux); 30 to 60 s, longer on a busy machine.
add_test(NAME tmux-console-keys COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/tmux_console_keys.sh $<TARGET_FILE:kel>)
set_tests_properties(tmux-console-keys PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
# The debugger's prompt and the history after a debug run (tmux).
add_test(NAME tmux-debugger COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/tmux_debugger.sh $<TARGET_FILE:kel>)
set_tests_properties(tmux-debugger PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
# Tab completion and help at the console on a real terminal (tmux). It takes 40 to 90 s on a
# busy machine, so its limit leaves room beyond that.
add_test(NAME tmux-complete COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/tmux_complete.sh $<TARGET_FILE:kel>)
set_tests_properties(tmux-complete PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240)
# The GUI backend's terminal layer: size, resize during a wait, Ctrl-C, restores on every exit.
add_test(NAME tmux-gui-terminal COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/tmux_gui_terminal.sh
         $<TARGET_FILE:probe-gui_terminal>)
set_tests_properties(tmux-gui-terminal PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
# Widget kinds made through system/view/platform, typed at in a real terminal (tmux).
add_test(NAME tmux-gui-widgets COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/tmux_gui_widgets.sh
         $<TARGET_FILE:kel> ${CMAKE_CURRENT_SOURCE_DIR}/probes/gui_widgets.kel)
set_tests_properties(tmux-gui-widgets PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

# A VID window in a real terminal: its texts, `view` returning when a timer closes it, and
# the keys and clicks that reach its faces.
add_test(NAME tmux-vid COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/tmux_vid.sh $<TARGET_FILE:kel>)
set_tests_properties(tmux-vid PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

# JSON and CSV against python3's json and csv modules: the corpus and seeded random documents,
# also under the collector stress (skipped without python3).
add_test(NAME json-csv-interop
  COMMAND sh -c "command -v python3 >/dev/null || exit 77; exec python3 \"$0\" \"$1\" \"$2\""
          ${CMAKE_CURRENT_SOURCE_DIR}/json-csv/interop.py $<TARGET_FILE:kel> ${CMAKE_CURRENT_BINARY_DIR}/json-csv)
set_tests_properties(json-csv-interop PROPERTIES LABELS "stress" SKIP_RETURN_CODE 77 TIMEOUT 300)

# Random programs run with the short paths on and off (KEL_NO_FAST_PATHS): the same results,
# output and error reports. Two seeds, so that they run side by side.
foreach(seed 1 2)
  add_test(NAME differential-fast-paths-${seed}
    COMMAND sh -c "command -v python3 >/dev/null || exit 77; exec python3 \"$0\" \"$1\" --programs 200 --seed ${seed}"
            ${CMAKE_CURRENT_SOURCE_DIR}/differential/fast_paths.py $<TARGET_FILE:kel>)
  set_tests_properties(differential-fast-paths-${seed} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endforeach()

# Fuzz drivers of the decoders of outside bytes: each runs briefly in CI (--seconds), or, in
# a libFuzzer tree (KEL_FUZZ), a few seconds over its seed corpus (tests/fuzz/corpus/NAME);
# tests/fuzz/run-long.sh runs them for hours.
file(GLOB KEL_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
foreach(src ${KEL_FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(fuzz-${name} ${src})
  target_link_libraries(fuzz-${name} PRIVATE kelrt)
  if(KEL_FUZZ)
    target_compile_definitions(fuzz-${name} PRIVATE KEL_LIBFUZZER)
    # Drivers that start the runtime keep their main and call libFuzzer's loop from there.
    file(READ ${src} text)
    string(FIND "${text}" "start_libfuzzer" own_main)
    string(FIND "${text}" "main_kel" kel_main)
    if(own_main GREATER -1 OR kel_main GREATER -1)
      if(NOT KEL_FUZZER_NO_MAIN)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} --print-file-name=libclang_rt.fuzzer_no_main-x86_64.a
                        OUTPUT_VARIABLE no_main OUTPUT_STRIP_TRAILING_WHITESPACE)
        set(KEL_FUZZER_NO_MAIN ${no_main} CACHE FILEPATH "libFuzzer without its main")
      endif()
      target_link_options(fuzz-${name} PRIVATE -fsanitize=fuzzer-no-link)
      target_link_libraries(fuzz-${name} PRIVATE ${KEL_FUZZER_NO_MAIN})
    else()
      target_link_options(fuzz-${name} PRIVATE -fsanitize=fuzzer)
    endif()
    add_test(NAME fuzz-${name} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run-short.sh
             $<TARGET_FILE:fuzz-${name}> ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name} 4)
  else()
    # The KELBIN decoder reads whole files from outside: it gets the longer run.
    set(seconds 2)
    if(name STREQUAL "kelbin_decode")
      set(seconds 60)
    endif()
    add_test(NAME fuzz-${name} COMMAND fuzz-${name} --seconds ${seconds})
  endif()
  set_tests_properties(fuzz-${name} PROPERTIES TIMEOUT 120)
endforeach()
if(KEL_FUZZ)
  # A Kel-level driver runs its inputs on the evaluation thread: libFuzzer's time bound must
  # still stop an input that never ends.
  add_test(NAME fuzz-input-time-bound
           COMMAND fuzz-vid_dialect -timeout=2 ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/time-bound/vid-forever)
  set_tests_properties(fuzz-input-time-bound PROPERTIES TIMEOUT 60
                       PASS_REGULAR_EXPRESSION "SUMMARY: libFuzzer: timeout")
  # What one input binds (a VID face's name is a global word) is undone before the next.
  add_test(NAME fuzz-inputs-apart
           COMMAND fuzz-vid_dialect ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/between-inputs/1-rebinds-layout
                   ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/between-inputs/2-lays-out)
  set_tests_properties(fuzz-inputs-apart PROPERTIES TIMEOUT 60)
  # A compressed frame's header can ask for a large window in a few bytes: no input of the
  # decompressors' corpus makes an allocation over 16 MB.
  add_test(NAME fuzz-decompress-small-blocks
           COMMAND fuzz-decompress -malloc_limit_mb=16 -runs=0 ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/decompress)
  set_tests_properties(fuzz-decompress-small-blocks PROPERTIES TIMEOUT 60)
  # The same for the image decoders, where a PNG chunk's length is such a claim.
  add_test(NAME fuzz-image-small-blocks
           COMMAND fuzz-image_decode -malloc_limit_mb=16 -runs=0 ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/image_decode)
  set_tests_properties(fuzz-image-small-blocks PROPERTIES TIMEOUT 60)
  # Ctrl-C or a kill stops a long run without a false crash.
  foreach(signal INT TERM)
    add_test(NAME fuzz-stopped-by-${signal}
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/interrupted.sh $<TARGET_FILE:fuzz-lexer_scan>
                     ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/lexer_scan ${signal})
    set_tests_properties(fuzz-stopped-by-${signal} PROPERTIES TIMEOUT 60)
  endforeach()
endif()

# The boot image: the probe compares its modules with the manifest's text loads; kel-mkboot
# gives the same bytes on every run, under the collector stress too, and `kel` holds none of
# the boot sources' text.
string(REPLACE ";" "|" boot_sources "${KEL_BOOT_TEXT_SRC}")
target_compile_definitions(probe-kelbin PRIVATE KEL_BOOT_SOURCES="${boot_sources}")
add_test(NAME boot-image-reproducible
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/boot_image.sh $<TARGET_FILE:kel-mkboot> $<TARGET_FILE:kel>
          ${KEL_GEN_DIR}/boot_image.bin ${CMAKE_CURRENT_BINARY_DIR}/boot-image ${KEL_BOOT_TEXT_SRC})
set_tests_properties(boot-image-reproducible PROPERTIES TIMEOUT 600)
# The stress pass starts its stress after the boot library (KEL_GC_STRESS_AFTER_BOOT, set by
# test.sh): this test boots under the whole stress, once.
add_test(NAME boot-under-stress
  COMMAND ${CMAKE_COMMAND} -E env --unset=KEL_GC_STRESS_AFTER_BOOT KEL_GC_STRESS=1
          $<TARGET_FILE:kel> ${CMAKE_CURRENT_SOURCE_DIR}/probes/boot_stress.kel)
set_tests_properties(boot-under-stress PROPERTIES PASS_REGULAR_EXPRESSION "^boot ok 3 " TIMEOUT 900)

# quit's exit statuses, typed on standard input.
add_test(NAME quit-status COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/quit_status.sh $<TARGET_FILE:kel>)
# Appends from two processes, to a pipe and to an append-only file.
add_test(NAME file-append COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/file_append.sh $<TARGET_FILE:kel>)
set_tests_properties(file-append PROPERTIES TIMEOUT 120)
# A child's output that a capture has no memory for: an error, and the child not left behind.
add_test(NAME call-capture-memory
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/call_capture_memory.sh $<TARGET_FILE:kel>)
set_tests_properties(call-capture-memory PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
if(KEL_FUZZ OR KEL_SANITIZE)
  set_tests_properties(call-capture-memory PROPERTIES ENVIRONMENT KEL_SANITIZED=1)
endif()
# The GUI's screen, inline and full screen, and the loop's way out (tmux).
add_test(NAME tmux-gui-screen COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/tmux_gui_screen.sh
         $<TARGET_FILE:probe-gui_screen>)
set_tests_properties(tmux-gui-screen PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
# Escape, the file requester and alert as a user meets them (tmux).
add_test(NAME tmux-gui-events COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/tmux_gui_events.sh $<TARGET_FILE:kel>)
set_tests_properties(tmux-gui-events PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
# Faces' draw blocks drawn with character cells (tmux).
add_test(NAME tmux-gui-draw COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/tmux_gui_draw.sh
         $<TARGET_FILE:probe-gui_screen>)
set_tests_properties(tmux-gui-draw PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
# The colour requester's HSV to RGB against python3's colorsys.
add_test(NAME request-color-hsv COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/request_color_hsv.sh
         $<TARGET_FILE:kel>)
set_tests_properties(request-color-hsv PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
# The colour requester's dialog in a real terminal (tmux).
add_test(NAME tmux-request-color COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/tmux_request_color.sh
         $<TARGET_FILE:kel>)
set_tests_properties(tmux-request-color PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
# Windows shown by view: a button pressed, a field typed into, the modes put back (tmux).
add_test(NAME tmux-gui-view COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/tmux_gui_view.sh $<TARGET_FILE:kel>)
set_tests_properties(tmux-gui-view PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
# The keyboard after a handler asked on the console or removed the focused face (tmux).
add_test(NAME tmux-gui-keyboard COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/tmux_gui_keyboard.sh
         $<TARGET_FILE:kel>)
set_tests_properties(tmux-gui-keyboard PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
# The view engine over the backend's own routines.
add_test(NAME gui-view-backend COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/probes/gui_view_backend.sh
         $<TARGET_FILE:kel> $<TARGET_FILE:kel_cases> ${CMAKE_CURRENT_SOURCE_DIR}/gui/view-backend.kel)
set_tests_properties(gui-view-backend PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
