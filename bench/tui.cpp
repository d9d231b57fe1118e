// The terminal GUI's costs: `refresh` paints and writes frames of a 200x60 window of 20 text
// faces whose every cell changes each frame (µs and bytes per frame); `paint` paints a
// window of 1,000 text faces whole (the first frame), then again after one face's text
// changed (a repaint of what changed); `key` shows bench/gui-key.kel's window through `view`
// and types into its field in-process, the way the loop takes a key (no pty: the CPU that
// is Kel's alone, also for callgrind; KEY_PARTS=1 also times a dispatch, the field's edit
// and the refresh apart); `idle` runs the event loop on a window with no input
// for 10 s and reports the CPU it took (getrusage).
// Run by hand: build/bench/bench-tui refresh | paint | key [keys] [faces] | idle   (figures go to standard error)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/gui_bench.h"
#include "gui/terminal/console_io.h"
#include "gui/terminal/event_loop.h"
#include "gui/terminal/screen.h"
#include "gui/terminal/widgets.h"

namespace {
using kel::bench::eval;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Two looks of the same window: texts and colours differ in every cell.
const char* kWindow =
    "make-window: func [c t] [face [type: 'window size: 200x60 pane: collect [repeat i 20 ["
    "  keep face [offset: as-pair 0 i - 1 * 3 size: 200x3 color: c + i font: object [name: none"
    "    size: none style: none weight: none angle: none color: 255.255.255 - c - i]"
    "    para: object [origin: none padding: none scroll: none align: none v-align: none wrap?: true]"
    "    text: append/dup copy \"\" t 600]]]]]\n"
    "a: make-window 10.20.30 \"ab\" b: make-window 200.100.50 \"中\"";

// bench/gui-key.kel's window: 1,000 text faces, 20 a row, and a field below them.
const char* kThousand =
    "w: face [type: 'window size: 120x51 pane: collect [repeat i 1000 [keep face [type: 'text "
    "  text: form i offset: as-pair i - 1 // 20 * 6 i - 1 / 20 size: 6x1]] "
    "  keep f: face [type: 'field offset: 0x50 size: 40x1 text: copy \"\"]]]";

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int32_t quit_on_time(uint32_t, int32_t code, void*) {
  if (code == kel::gui::evt::TIME) kel::gui::post_quit_msg();
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "refresh";
  kel::bench::start_runtime_with_faces();
  if (what == "refresh") {
    eval(kWindow);
    kel::Cell* a = eval("a");
    kel::Cell* b = eval("b");
    uint32_t wa = kel::testing::build_widgets(a, 0);
    uint32_t wb = kel::testing::build_widgets(b, 0);
    kel::bench::full_screen_console(200, 60);
    std::string out;
    kel::gui::capture_output(&out);
    const int frames = argc > 2 ? std::atoi(argv[2]) : 2000;
    size_t bytes = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      kel::gui::screen().active_window = i % 2 ? wb : wa;  // no focus events in the timing
      kel::gui::mark_redraw(i % 2 ? wb : wa);
      kel::gui::refresh();
      bytes += out.size();
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "refresh 200x60, 20 faces, every cell changing: %.1f us and %zu bytes per frame\n",
                 s / frames * 1e6, bytes / size_t(frames));
    kel::gui::capture_output(nullptr);
  } else if (what == "paint") {
    eval(kThousand);
    kel::Cell* w = eval("w");
    uint32_t win = kel::testing::build_widgets(w, 0);
    kel::gui::activate_window(win);
    kel::bench::full_screen_console(120, 60);
    std::string out;
    kel::gui::capture_output(&out);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    // Whole: every face painted, every cell written.
    double whole = 0;
    size_t whole_bytes = 0;
    for (int i = 0; i < rounds; ++i) {
      kel::gui::forget_shown();
      kel::gui::screen().something_shown = false;
      kel::gui::redraw_all();
      auto t0 = std::chrono::steady_clock::now();
      kel::gui::refresh();
      whole += seconds_since(t0);
      whole_bytes = out.size();
      out.clear();
    }
    // One face's text changed through the face's own state bits, as Kel's change handler
    // leaves them: its row painted again, its cells written.
    eval("t: w/pane/500");
    double changed = 0;
    size_t changed_bytes = 0;
    for (int i = 0; i < rounds * 10; ++i) {
      kel::stack::TopGuard keep;
      eval(i % 2 ? "t/text: \"500\" t/state/2: 8" : "t/text: \"five\" t/state/2: 8");
      kel::gui::note_face_change(kel::gui::face_handle_q(eval("t")));
      kel::gui::mark_redraw(kel::gui::face_handle_q(eval("t")));
      auto t0 = std::chrono::steady_clock::now();
      kel::gui::refresh();
      changed += seconds_since(t0);
      changed_bytes += out.size();
      out.clear();
    }
    std::fprintf(stderr, "1,000 faces: whole paint and frame %.1f us (%zu bytes); one face changed %.1f us (%zu bytes)\n",
                 whole / rounds * 1e6, whole_bytes, changed / (rounds * 10) * 1e6, changed_bytes / size_t(rounds * 10));
    kel::gui::capture_output(nullptr);
  } else if (what == "key") {
    const int keys = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int faces = argc > 3 ? std::atoi(argv[3]) : 1000;
    kel::bench::full_screen_console(120, 60);
    std::string out;
    kel::gui::capture_output(&out);
    eval("faces: collect [repeat i " + std::to_string(faces) +
         " [keep make face! [type: 'text text: form i offset: as-pair i - 1 // 20 * 6 i - 1 / 20 size: 6x1]]]\n"
         "fld: make face! [type: 'field offset: 0x50 size: 40x1 text: copy \"\" flags: 'focusable]\n"
         "w: make face! [type: 'window size: 120x51 pane: append faces fld]");
    // The faces are made already: this is `view` realising them and the first frame.
    auto t0 = std::chrono::steady_clock::now();
    double c0 = cpu_seconds();
    eval("view/no-wait w w/selected: fld");

    kel::gui::refresh();
    double shown = seconds_since(t0), shown_cpu = cpu_seconds() - c0;
    size_t first_bytes = out.size();
    out.clear();
    // As a loop pass takes a key: decoded, dispatched, then what it changed painted.
    size_t bytes = 0;
    c0 = cpu_seconds();
    t0 = std::chrono::steady_clock::now();
    // KEY_COLD=<MB>: before each key that many megabytes are written over, as other
    // programs do while the loop sleeps; only the key's own time is counted.
    const char* cold = std::getenv("KEY_COLD");
    std::vector<char> evict(cold ? size_t(std::atoi(cold)) << 20 : 0);
    double cold_s = 0;
    for (int i = 0; i < keys; ++i) {
      if (!evict.empty()) {
        for (size_t k = 0; k < evict.size(); k += 64) evict[k] = char(evict[k] + 1);
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        kel::gui::make_key_event(0, i % 2 ? 127 : 'a', 0);
        kel::gui::refresh();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        cold_s += double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
      } else {
        kel::gui::make_key_event(0, i % 2 ? 127 : 'a', 0);
        kel::gui::refresh();
      }
      bytes += out.size();
      out.clear();
    }
    double s = seconds_since(t0), cpu = cpu_seconds() - c0;
    if (!evict.empty()) std::fprintf(stderr, "a key after %s MB written over: %.1f us CPU\n", cold, cold_s / keys * 1e6);
    if (std::getenv("KEY_PARTS")) {
      uint32_t id = kel::gui::screen().focused;
      kel::gui::EventRecord r{id, 0, 0, 'a', 0};
      auto t1 = std::chrono::steady_clock::now();
      for (int i = 0; i < keys; ++i) kel::gui::dispatch_event(kel::gui::evt::KEY_DOWN, r, 0);
      double d = seconds_since(t1);
      t1 = std::chrono::steady_clock::now();
      for (int i = 0; i < keys; ++i) {
        kel::gui::EventRecord k{id, 0, 0, i % 2 ? 127 : 'a', 0};
        kel::gui::widget(id)->on_event(id, kel::gui::evt::KEY, &k);
      }
      double e = seconds_since(t1);
      t1 = std::chrono::steady_clock::now();
      for (int i = 0; i < keys; ++i) {
        kel::gui::mark_redraw(id);
        kel::gui::refresh();
        out.clear();
      }
      double f = seconds_since(t1);
      std::fprintf(stderr, "one dispatch %.1f us, field edit %.1f us, refresh %.1f us\n", d / keys * 1e6,
                   e / keys * 1e6, f / keys * 1e6);
    }
    std::fprintf(stderr,
                 "%d faces: view and first paint %.2f ms (%.2f ms CPU, %zu bytes); a key %.1f us (%.1f us CPU, %zu bytes)\n",
                 faces, shown * 1e3, shown_cpu * 1e3, first_bytes, s / keys * 1e6, cpu / keys * 1e6, bytes / size_t(keys));
    kel::gui::capture_output(nullptr);
  } else {
    kel::Cell* w = eval("face [type: 'window size: 20x2 text: \"idle\"]");
    uint32_t id = kel::testing::build_widgets(w, 0);
    kel::gui::activate_window(id);
    kel::gui::widget(id)->on_event = quit_on_time;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    kel::gui::add_timer(id, seconds * 1000);
    double c0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    kel::gui::do_events(false);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = cpu_seconds() - c0;
    std::fprintf(stderr, "idle loop: %.1f s wall, %.3f s CPU (%.2f%%), %d passes (%.1f a second)\n", wall, cpu,
                 cpu / wall * 100, kel::gui::loop_state().passes, kel::gui::loop_state().passes / wall);
  }
}
