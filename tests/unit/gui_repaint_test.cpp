// Repainting only what changed: after each kind of change a window's faces meet (Kel field
// sets, in-place edits, focus, keys, draw words, layout), a repaint of the changed rows
// leaves the grid and the cursor as a paint of everything does; and a frame of changed
// cells, written over the last frame, shows what a whole frame shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui/terminal/console_io.h"
#include "gui/terminal/event_loop.h"
#include "gui/terminal/screen.h"
#include "gui/terminal/widgets.h"
#include "runtime/stack.h"
#include "tests/unit/gui_fixture.h"

namespace kel::test {
namespace {

using gui::ScreenCell;

class GuiRepaintTest : public GuiConsoleTest {
 protected:
  void SetUp() override {
    start_console(40, 14);
    gui::console().set_up = true;  // the grid is sized only for a set-up console
    gui::console().full_screen = true;
  }
  void TearDown() override {
    gui::console().set_up = false;
    GuiConsoleTest::TearDown();
  }

  // The grid brought up to date as a refresh does; then the same state painted whole.
  // Both grids and cursors must be the same.
  void expect_same_as_full_paint(const std::string& what) {
    gui::size_grid();
    gui::paint_changes();
    std::vector<ScreenCell> partial = gui::screen().cells;
    int32_t column = gui::screen().cursor_column, row = gui::screen().cursor_row;
    std::string partial_text = gui::grid_text();
    gui::redraw_all();
    gui::paint_changes();
    ASSERT_EQ(partial.size(), gui::screen().cells.size()) << what;
    EXPECT_EQ(partial_text, gui::grid_text()) << what;
    for (size_t i = 0; i < partial.size(); ++i) {
      const ScreenCell& a = partial[i];
      const ScreenCell& b = gui::screen().cells[i];
      if (a.ch != b.ch || a.bg != b.bg || a.fg != b.fg || a.attrs != b.attrs) {
        ADD_FAILURE() << what << ": cell " << i % size_t(gui::screen().width) << ","
                      << i / size_t(gui::screen().width) << " differs";
        break;
      }
    }
    EXPECT_EQ(column, gui::screen().cursor_column) << what;
    EXPECT_EQ(row, gui::screen().cursor_row) << what;
  }
};

TEST_F(GuiRepaintTest, ARepaintOfWhatChangedIsAPaintOfEverything) {
  eval("c: 0.0.255 "
       "t1: make face! [type: 'text offset: 0x0 size: 10x1 text: copy \"hello\" color: 10.20.30] "
       "t2: make face! [type: 'text offset: 0x1 size: 12x1 text: copy \"中中中中中中\"] "
       "t3: make face! [type: 'text offset: 3x1 size: 3x1 text: copy \"xyz\"] "
       "k1: make face! [type: 'text offset: 1x0 size: 10x1 text: copy \"child sticks out\"] "
       "p: make face! [type: 'panel offset: 0x2 size: 8x2 color: 0.0.200 pane: reduce [k1]] "
       "f: make face! [type: 'field offset: 0x4 size: 10x1 text: copy \"ab\" flags: 'focusable] "
       "b: make face! [type: 'button offset: 12x4 size: 4x1 text: \"OK\" flags: 'focusable] "
       "ch: make face! [type: 'check offset: 0x5 size: 8x1 text: \"tick\"] "
       "g: make face! [type: 'group-box offset: 0x6 size: 12x3 text: \"box\"] "
       "d: make face! [type: 'base offset: 14x6 size: 6x2 draw: [pen c box 0x0 5x1]] "
       "tl: make face! [type: 'text-list offset: 20x0 size: 8x4 data: [\"a\" \"b\" \"c\" \"d\" \"e\" \"f\"] selected: 1] "
       "h: make face! [type: 'text offset: 0x9 size: 5x1 text: \"hid\"] "
       "w: make face! [type: 'window size: 30x11 pane: reduce [t1 t2 t3 p f b ch g d tl h]] "
       "view/no-wait w w/selected: f");
  expect_same_as_full_paint("the first paint");
  const char* steps[] = {
      "t1/text: \"world\"",
      "append t1/text \"!\"",  // an edit in place: no update, no mark
      "t1/color: 200.0.0",
      "t3/text: \"q\"",        // the wide characters below are cut elsewhere
      "append t2/text \"z\"",
      "k1/text: \"kid\"",
      "p/color: 0.100.0",      // the panel under its child
      "set-focus b",
      "set-focus f",
      "ch/data: true",
      "c: 9.9.9",              // a word the draw block reads
      "d/draw: [pen c box 0x0 2x1]",
      "tl/selected: 3",
      "g/text: \"new\"",
      "h/visible?: false",
      "t1/offset: 1x0",
      "system/view/auto-sync?: false t1/text: \"quiet\" system/view/auto-sync?: true",
      ("system/view/auto-sync?: false append p/pane make face! [type: 'text offset: 0x1 size: 3x1 text: \"new\"] "
       "system/view/auto-sync?: true"),
      "t1/font: make font! [color: 255.255.0]",
      "t1/font/color: 0.255.0",
      "t1/para: make para! [align: 'right]",
      // changes no update applies yet: shown at each repaint until one does
      "system/view/auto-sync?: false k1/text: \"quiet\"",
      "append k1/text \"!\"",
      "t1/text: \"later\" system/view/auto-sync?: true",
      "do-no-sync [g/text: \"no sync\" append t2/text \"y\"]",
      "show g",
      "remove find w/pane t3",
  };
  for (const char* step : steps) {
    eval(step);
    expect_same_as_full_paint(step);
  }
  // Keys typed into the focused field: the text, the caret and the cursor.
  eval("set-focus f");
  expect_same_as_full_paint("focus back");
  const int32_t keys[] = {'x', 'y', 8, -23, 'z'};
  for (int32_t k : keys) {
    if (k < 0) gui::make_key_event(0, 0, k);
    else gui::make_key_event(0, k, 0);
    expect_same_as_full_paint("key " + std::to_string(k));
  }
  eval("unview/all");
}

// ---- Frames of changed cells ----

// Enough of a terminal to read frames back: the cursor moves, erases, SGR changes (kept as
// the codes that set them) and characters of one or two columns, as xterm places them.
struct Term {
  struct Cell {
    std::string ch, fg, bg;
    uint32_t attrs;
    bool operator==(const Cell&) const = default;
  };
  int32_t w, h, x = 0, y = 0;
  bool wrap = false;
  std::string fg, bg;
  uint32_t attrs = 0;
  std::vector<Cell> cells;
  Term(int32_t width, int32_t height) : w(width), h(height), cells(size_t(width * height), Cell{" ", "", "", 0}) {}
  Cell& at(int32_t cx, int32_t cy) { return cells[size_t(cy * w + cx)]; }
  void blank(int32_t cx, int32_t cy) { at(cx, cy) = Cell{" ", fg, bg, attrs}; }
  void sgr(const std::vector<std::string>& p) {
    for (size_t i = 0; i < p.size(); ++i) {
      int n = std::atoi(p[i].c_str());
      if ((n == 38 || n == 48) && i + 1 < p.size()) {
        size_t k = p[i + 1] == "5" ? 2 : 4;
        std::string v;
        for (size_t j = i; j <= i + k && j < p.size(); ++j) v += p[j] + ";";
        (n == 38 ? fg : bg) = v;
        i += k;
      } else if (n == 0) {
        fg = bg = "";
        attrs = 0;
      } else if (n == 22) {
        attrs &= ~6u;
      } else if (n >= 1 && n <= 9) {
        attrs |= 1u << n;
      } else if (n >= 23 && n <= 29) {
        attrs &= ~(1u << (n - 20));
      } else if (n == 39) {
        fg = "";
      } else if (n == 49) {
        bg = "";
      } else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) {
        fg = p[i];
      } else {
        bg = p[i];
      }
    }
  }
  void put(const std::string& ch, int32_t width) {
    if (wrap || x + width > w) {
      x = 0;
      if (y + 1 < h) ++y;
      wrap = false;
    }
    // Writing over either half of a wide character leaves its other half blank.
    if (at(x, y).ch.empty() && x > 0) blank(x - 1, y);
    if (width == 2 && x + 2 < w && at(x + 2, y).ch.empty()) blank(x + 2, y);
    if (width == 1 && x + 1 < w && at(x + 1, y).ch.empty()) blank(x + 1, y);
    at(x, y) = Cell{ch, fg, bg, attrs};
    if (width == 2) at(x + 1, y) = Cell{"", fg, bg, attrs};
    x += width;
    if (x >= w) {
      x = w - 1;
      wrap = true;
    }
  }
  void feed(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == 27 && i + 1 < s.size() && s[i + 1] == '[') {
        size_t j = i + 2;
        bool private_mode = j < s.size() && s[j] == '?';
        if (private_mode) ++j;
        std::vector<std::string> p(1);
        for (; j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';'); ++j) {
          if (s[j] == ';') p.emplace_back();
          else p.back() += s[j];
        }
        char f = s[j];
        int n = p[0].empty() ? 1 : std::atoi(p[0].c_str());
        if (!private_mode) {
          if (f == 'A') y = std::max(0, y - n);
          if (f == 'B') y = std::min(h - 1, y + n);
          if (f == 'C') x = std::min(w - 1, (wrap ? w - 1 : x) + n);
          if (f == 'H') {
            y = (p[0].empty() ? 1 : std::atoi(p[0].c_str())) - 1;
            x = (p.size() > 1 ? std::atoi(p[1].c_str()) : 1) - 1;
          }
          if (f == 'J')
            for (int32_t k = y * w + x; k < w * h; ++k) cells[size_t(k)] = Cell{" ", fg, bg, attrs};
          if (f == 'm') sgr(p);
        }
        if (f != 'm') wrap = false;
        i = j + 1;
      } else if (c == '\r') {
        x = 0;
        wrap = false;
        ++i;
      } else if (c == '\n') {
        if (y + 1 < h) ++y;
        wrap = false;
        ++i;
      } else {
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        std::string ch = s.substr(i, len);
        int32_t cp = len == 1 ? c : len == 3 ? ((c & 0xF) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F)) : 0x100;
        put(ch, gui::char_width(cp) >= 2 ? 2 : 1);
        i += len;
      }
    }
  }
};

// A grid with characters of one and two columns, colours of three kinds and attributes,
// picked by a fixed sequence.
std::vector<ScreenCell> some_grid(int32_t w, int32_t h, uint32_t seed) {
  const uint32_t colours[] = {0, gui::COLOUR_BASIC | 1, gui::COLOUR_PALETTE | 200, gui::COLOUR_TRUE | 0x102030};
  const uint32_t attrs[] = {0, gui::attr::BOLD, gui::attr::DIM | gui::attr::BOLD, gui::attr::INVERSE,
                            gui::attr::UNDERLINE | gui::attr::ITALIC};
  std::vector<ScreenCell> g(size_t(w * h), ScreenCell{' ', 0, 0, 0});
  uint32_t r = seed;
  auto next = [&](uint32_t n) {
    r = r * 1103515245u + 12345u;
    return (r >> 16) % n;
  };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      ScreenCell& c = g[size_t(y * w + x)];
      if (next(3) == 0) continue;  // the same as before in many places
      c = ScreenCell{uint32_t('a' + next(3)), colours[next(4)], colours[next(4)], attrs[next(5)]};
      if (x + 1 < w && next(6) == 0) {
        c.ch = 0x4E2D;
        g[size_t(y * w + x + 1)] = ScreenCell{0, c.bg, c.fg, gui::attr::WIDE_TAIL};
        ++x;
      }
    }
  return g;
}

TEST_F(GuiRepaintTest, AFrameOfChangesShowsWhatAWholeFrameShows) {
  const int32_t w = 12, h = 5;
  for (bool full : {true, false}) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      gui::console().full_screen = full;
      gui::forget_screen();
      gui::screen().width = w;
      gui::screen().height = h;
      gui::screen().something_shown = false;
      Term changed(w, h), whole(w, h);
      // The first frame whole, then one of the changes only.
      gui::screen().cells = some_grid(w, h, seed);
      gui::screen().output.clear();
      gui::output_grid();
      changed.feed(gui::screen().output);
      gui::screen().cells = some_grid(w, h, seed * 7919);
      gui::screen().output.clear();
      gui::output_changes();
      std::string frame = gui::screen().output;
      changed.feed(frame);
      gui::screen().output.clear();
      gui::screen().lines_used = 0;
      gui::output_grid();
      whole.feed(gui::screen().output);
      EXPECT_TRUE(changed.cells == whole.cells) << (full ? "full screen" : "inline") << " seed " << seed;
      EXPECT_EQ(changed.y, gui::screen().lines_used) << seed;
    }
  }
  // Nothing changed: nothing is written.
  gui::screen().output.clear();
  gui::output_changes();
  EXPECT_EQ(gui::screen().output, "");
}

// A refresh writes the cells of the rows its paint changed, compared with what is shown:
// after each change the terminal shows what a whole frame of the same grid shows.
TEST_F(GuiRepaintTest, EachRefreshLeavesTheTerminalAsAWholeFrameWould) {
  eval("t1: make face! [type: 'text offset: 0x0 size: 10x1 text: copy \"hello\"] "
       "t2: make face! [type: 'text offset: 0x3 size: 10x1 text: copy \"row3\"] "
       "t3: make face! [type: 'text offset: 12x3 size: 6x2 text: copy \"two\"] "
       "f: make face! [type: 'field offset: 0x5 size: 10x1 text: copy \"ab\" flags: 'focusable] "
       "w: make face! [type: 'window size: 30x8 pane: reduce [t1 t2 t3 f]] "
       "view/no-wait w w/selected: f");
  const int32_t width = gui::console().columns, height = gui::console().rows;
  Term term(width, height);
  written.clear();
  gui::redraw_all();
  gui::refresh();
  term.feed(written);
  const char* steps[] = {
      "t1/text: \"world\"", "", "t2/text: \"r\"", "", "t3/text: \"x\"",
      "system/view/auto-sync?: false t1/text: \"q\" system/view/auto-sync?: true",
      "append t2/text \"!\" t1/text: \"both\"", "t3/offset: 12x0", "",
  };
  int32_t key = 0;
  for (const char* step : steps) {
    if (*step) {
      eval(step);
    } else {
      gui::make_key_event(0, key++ % 2 ? 127 : 'z', 0);
    }
    written.clear();
    gui::refresh();
    term.feed(written);
    Term whole(width, height);
    gui::screen().output.clear();
    gui::output_grid();
    whole.feed(gui::screen().output);
    gui::screen().output.clear();
    EXPECT_TRUE(term.cells == whole.cells) << (*step ? step : "a key");
  }
  eval("unview/all");
}

}  // namespace
}  // namespace kel::test
