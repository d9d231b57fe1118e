// The GUI's screen, widgets, painting and event loop: frame bytes from grids, faces painted
// into the grid, the loop's passes and timers, event makers, routing and dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui/terminal/backend.h"
#include "gui/terminal/console_io.h"
#include "gui/terminal/event_loop.h"
#include "gui/terminal/input.h"
#include "gui/terminal/paint.h"
#include "gui/terminal/screen.h"
#include "gui/terminal/widgets.h"
#include "runtime/cell_api.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/actions.h"
#include "runtime/evaluator/launch.h"
#include "runtime/gc.h"
#include "runtime/hooks.h"
#include "runtime/init.h"
#include "runtime/io/simple_io.h"
#include "runtime/output.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"
#include "runtime/error.h"
#include "tests/probes/gui_builder.h"
#include "tests/unit/output_capture.h"
#include "tests/unit/gui_fixture.h"

namespace kel::test {
namespace {

using gui::ScreenCell;

// The routine handlers call to end loop levels, and one that frees a face's widget.
void post_quit_routine() {
  // Ends the current loop level by posting the quit message, then leaves none in the base cell as
  // the routine's result, matching its registered T_NONE return type.
  gui::post_quit_msg();
  cell::set_none(stack::state().base);
}
void free_face_widget_routine() {
  // The face comes from the base cell, the one argument that the "face [object!]" spec takes. Its
  // widget is freed and none is left as the result.
  gui::free_widget(gui::face_handle_q(stack::state().base));
  cell::set_none(stack::state().base);
}
void register_test_routines() {
  // A static flag makes registration happen once per process even though SetUp calls this before
  // every test, so the two names are never registered twice.
  static bool done = false;
  if (done) return;
  done = true;
  routine::register_routine({"gui-post-quit-msg", "", &post_quit_routine, int32_t(T_NONE)});
  routine::register_routine({"gui-free-widget", "face [object!]", &free_face_widget_routine, int32_t(T_NONE)});
}

// A fake clock that never moves, and a wait that counts and can end the loop.
int64_t still_clock() { return 1000; }
// Each wait the loop asked for, in milliseconds and in order. Tests read its size as the number of
// passes the loop made.
std::vector<int32_t> g_waits;
// When nonzero, the wait whose count equals this value posts a quit, so the loop stops after that
// many passes. Zero leaves ending the loop to something else.
int32_t g_quit_after = 0;
void counting_wait(int32_t ms) {
  g_waits.push_back(ms);
  // The size must match exactly, so the quit is posted once, on that wait alone, and never again
  // on later waits.
  if (g_quit_after && int32_t(g_waits.size()) == g_quit_after) gui::post_quit_msg();
}

// Starts an 80x24 console, holds the loop's clock still and routes its waits through
// counting_wait, then loads the face fixture and a default awake handler. That handler appends
// each event's type to log, plus the face's text when the face is an object, and returns whatever
// answer holds. A test sets answer to choose what a dispatch returns.
class GuiScreenTest : public GuiConsoleTest {
 protected:
  void SetUp() override {
    register_test_routines();
    start_console(80, 24);
    // With zero lines used, the first inline frame of a test does not move up over rows from an
    // earlier test.
    gui::screen().lines_used = 0;
    gui::set_loop_clock(still_clock);
    // Both seams are set before any loop runs, so every pass waits through counting_wait and reads
    // the same clock value.
    gui::set_loop_waiter(counting_wait);
    g_waits.clear();
    g_quit_after = 0;
    eval(testing::kFaceFixture);
    eval("log: copy [] answer: none "
         "system/view/awake: func [event /with face] ["
         "  append log event/type if object? event/face [append log event/face/text] answer]");
  }


  // A grid of the given size holding the cells, as the refresh would have it.
  void set_grid(int32_t w, int32_t h, std::vector<ScreenCell> cells) {
    // Padding with zeroed cells, or cutting to w*h, lets a short or empty list stand for a blank
    // grid. The multiply is done in size_t so it cannot overflow int32_t.
    cells.resize(size_t(w) * size_t(h));
    gui::screen().cells = cells;
    gui::screen().width = w;
    gui::screen().height = h;
  }
  std::string frame() {
    // Clearing first means the returned string holds this frame's bytes alone, not what earlier
    // frames left in the buffer.
    gui::screen().output.clear();
    gui::output_grid();
    return gui::screen().output;
  }

  // Widgets for a window face given as Kel text, activated, painted into a fresh grid.
  uint32_t show(const char* window_text) {
    Cell* face = eval(window_text);
    // The window face gets a widget tree under parent 0, and the returned id is the window's own
    // widget, which then becomes the active window.
    uint32_t id = testing::build_widgets(face, 0);
    gui::activate_window(id);
    return id;
  }
};

// Colour words are a kind tag OR-ed with a value: a basic index with B, a palette index with P, a
// 24-bit RGB with T. A colour of 0 emits no colour code at all, as the plain row case shows.
constexpr uint32_t B = gui::COLOUR_BASIC, P = gui::COLOUR_PALETTE, T = gui::COLOUR_TRUE;

// ---- Frames from grids ----

struct FrameCase {
  // Label printed when a case fails.
  const char* what;
  // True for a full-screen frame, false for an inline one.
  bool full;
  int32_t w, h;
  // Row-major cells, w per row and h rows in all.
  std::vector<ScreenCell> cells;
  // The exact bytes the frame must produce.
  const char* bytes;
};

TEST_F(GuiScreenTest, FramesAreByteExact) {
  // Full-screen frames start by homing the cursor and end by turning off whatever the last cell
  // left on. Inline frames start at the line start with an erase below. Between inline rows only
  // the background resets, so row two sets its background again while bold and the foreground
  // carry on until the end.
  const FrameCase cases[] = {
      {"plain row", true, 3, 1, {{'a', 0, 0, 0}, {'b', 0, 0, 0}, {'c', 0, 0, 0}}, "\x1b[Habc"},
      {"bright basic colours", true, 1, 1, {{'x', B | 17, B | 16, 0}},
       "\x1b[H\x1b[96m\x1b[107mx\x1b[39m\x1b[49m"},
      {"palette, true colour, unknown kind", true, 3, 1,
       {{'a', 0, P | 196, 0}, {'b', T | 0xFF8000, P | 196, 0}, {'c', T | 0xFF8000, 0x03000001, 0}},
       "\x1b[H\x1b[38;5;196ma\x1b[48;2;255;128;0mb\x1b[0mc\x1b[39m\x1b[49m"},
      {"attributes on and off in their order", true, 3, 1,
       {{'a', 0, 0, 0}, {'b', 0, 0, gui::attr::INVERSE | gui::attr::BOLD | gui::attr::UNDERLINE}, {'c', 0, 0, 0}},
       "\x1b[Ha\x1b[7m\x1b[1m\x1b[4mb\x1b[27m\x1b[22m\x1b[24mc"},
      {"dim off keeps bold", true, 2, 1,
       {{'a', 0, 0, gui::attr::BOLD | gui::attr::DIM}, {'b', 0, 0, gui::attr::BOLD}},
       "\x1b[H\x1b[2m\x1b[1ma\x1b[22m\x1b[1mb\x1b[22m"},
      {"bold off keeps dim", true, 2, 1, {{'a', 0, 0, gui::attr::BOLD}, {'b', 0, 0, gui::attr::DIM}},
       "\x1b[H\x1b[1ma\x1b[2m\x1b[22m\x1b[2mb\x1b[22m"},
      {"italic and strike", true, 1, 1, {{'i', 0, 0, gui::attr::ITALIC | gui::attr::STRIKE}},
       "\x1b[H\x1b[3m\x1b[9mi\x1b[23m\x1b[29m"},
      {"empty cell, wide tail, password, wide password", true, 5, 1,
       {{0, 0, 0, 0}, {0, 0, 0, gui::attr::WIDE_TAIL}, {'x', 0, 0, gui::attr::PASSWORD},
        {0x4E2D, 0, 0, gui::attr::PASSWORD}, {0, 0, 0, gui::attr::WIDE_TAIL}},
       "\x1b[H ** "},
      {"controls never reach the terminal", true, 5, 1,
       {{27, 0, 0, 0}, {'\t', 0, 0, 0}, {'\r', 0, 0, 0}, {0x9B, 0, 0, 0}, {0x7F, 0, 0, 0}}, "\x1b[H     "},
      {"a wide character", true, 3, 1, {{0x4E2D, 0, 0, 0}, {0, 0, 0, gui::attr::WIDE_TAIL}, {'z', 0, 0, 0}},
       "\x1b[H\xe4\xb8\xadz"},
      {"inline rows: only the background resets", false, 2, 2,
       {{'a', B | 1, B | 2, gui::attr::BOLD}, {'b', B | 1, B | 2, gui::attr::BOLD}, {'c', B | 1, B | 2, gui::attr::BOLD}, {'d', 0, 0, 0}},
       "\r\x1b[0J\x1b[1m\x1b[32m\x1b[41mab\x1b[49m\r\n\x1b[41mc\x1b[22m\x1b[39m\x1b[49md"},
  };
  for (const FrameCase& c : cases) {
    // Every case is a first frame: lines used goes back to 0, so no frame starts by moving up over
    // the last case's rows.
    gui::console().full_screen = c.full;
    gui::screen().lines_used = 0;
    set_grid(c.w, c.h, c.cells);
    EXPECT_EQ(frame(), c.bytes) << c.what;
  }
}

TEST_F(GuiScreenTest, InlineFramesMoveBackOverTheLastOne) {
  set_grid(2, 2, {{'a', 0, 0, 0}, {'b', 0, 0, 0}, {'c', 0, 0, 0}, {'d', 0, 0, 0}});
  // A two-row inline frame leaves lines_used at 1, the count of rows below the first. The next
  // frame therefore begins by moving up one line before it erases.
  EXPECT_EQ(frame(), "\r\x1b[0Jab\x1b[49m\r\ncd");
  EXPECT_EQ(gui::screen().lines_used, 1);
  EXPECT_EQ(frame().substr(0, 9), "\r\x1b[1A\x1b[0J");
  // Erasing always clears below, also for one row; lines used goes back to 0.
  gui::screen().something_shown = true;
  gui::screen().output.clear();
  // written holds what reaches the terminal directly, apart from the frame buffer cleared just
  // above.
  written.clear();
  gui::erase_inline_display();
  EXPECT_EQ(written, "\r\x1b[1A\x1b[0J");
  written.clear();
  // The first erase moved up over the one used line and reset lines_used. A second erase therefore
  // clears only from the start of the current line.
  gui::erase_inline_display();
  EXPECT_EQ(written, "\r\x1b[0J");
  EXPECT_EQ(gui::screen().lines_used, 0);
}

TEST_F(GuiScreenTest, TextCursorEndsTheFrame) {
  uint32_t win = show("face [type: 'window size: 10x5 pane: reduce [face [type: 'field size: 5x1]]]");
  // The field: a text-cursor widget with the focus and a cursor position.
  uint32_t child = gui::hit_test(win, 0, 0);
  ASSERT_NE(child, 0u);
  gui::widget(child)->flags |= gui::wflag::TEXT_CURSOR;
  gui::set_focus(win, child, nullptr);
  // An empty list gives a blank 10x5 grid, so only the cursor move stands out at the frame's end.
  set_grid(10, 5, {});
  gui::screen().cursor_column = 3;
  gui::screen().cursor_row = 2;
  std::string f = frame();
  // The cursor stands at column 3, row 2. The frame ends with a return to the line start, two rows
  // up and three columns right, which is 9 bytes.
  EXPECT_EQ(f.substr(f.size() - 9), "\r\x1b[2A\x1b[3C") << f;
  // Lines used counts to the cursor's row, 2 rather than the 4 rows below the first. The next
  // frame then moves up from where the cursor stands.
  EXPECT_EQ(gui::screen().lines_used, 2);
}

// ---- Sizing, display row, windows closing ----

TEST_F(GuiScreenTest, GridIsCutToTheTerminalAndTheDisplayFollowsScrolling) {
  gui::console().columns = 10;
  uint32_t win = show("face [type: 'window size: 15x2 text: \"abcdefghijklmno\"]");
  // The painter is replaced with common_paint using STYLE_ESCAPES so the window's own text reaches
  // the grid.
  gui::widget(win)->on_paint = [](int32_t x, int32_t y, uint32_t id) { gui::common_paint(x, y, id, gui::STYLE_ESCAPES); };
  paint(win);
  // The window is 15 wide, but the grid is cut to the terminal's 10 columns, so the text stops at
  // j.
  EXPECT_EQ(gui::screen().width, 10);
  EXPECT_EQ(row(0), "abcdefghij");
  // Inline at row 22 of 24, five rows high: the display moves up to row 19.
  gui::console().columns = 80;
  gui::console().display_row = 22;
  gui::screen().height = 5;
  gui::refresh();
  // Row 22 plus 5 rows would run past row 24. Refresh moves the display up to 24 - 5 = 19, so the
  // whole inline grid fits on screen.
  EXPECT_EQ(gui::console().display_row, 19);
}

TEST_F(GuiScreenTest, GridGrowsOnlyWhenADimensionGrows) {
  uint32_t win = show("face [type: 'window size: 6x4]");
  paint(win);
  // The buffer address is kept so the test can check that shrinking reuses the same storage.
  const ScreenCell* first = gui::screen().cells.data();
  gui::widget(win)->right = 3;
  gui::window_record(win)->right = 3;
  paint(win);
  EXPECT_EQ(gui::screen().width, 3);
  // Width went from 6 to 3 and height stayed 4, so no dimension grew and the buffer is not
  // reallocated.
  EXPECT_EQ(gui::screen().cells.data(), first);
  gui::window_record(win)->bottom = 8;
  paint(win);
  EXPECT_EQ(gui::screen().height, 8);
  // The height grew to 8, so the grid is rebuilt at the current width: 3 x 8 = 24 cells.
  EXPECT_EQ(gui::screen().cells.size(), 24u);
}

TEST_F(GuiScreenTest, ClosingTheLastWindowLeavesNothingActive) {
  uint32_t a = show("face [type: 'window size: 4x1]");
  uint32_t b = show("face [type: 'window size: 4x1]");
  EXPECT_EQ(gui::screen().active_window, b);
  gui::free_widget(b);
  // Freeing the active window hands activity to the window shown before it.
  EXPECT_EQ(gui::screen().active_window, a);
  gui::mark_redraw(a);
  gui::free_widget(a);
  EXPECT_EQ(gui::screen().active_window, 0u);
  // After the last window goes, there is no active window and a redraw marked before the free is
  // dropped as well.
  EXPECT_FALSE(gui::screen().redraw_needed);
  EXPECT_EQ(gui::window_count(), 0);
}

TEST_F(GuiScreenTest, StaleIdsFindNoWidgetAndIndicesComeBackOldestFirst) {
  uint32_t a = gui::create_widget(0);
  uint32_t b = gui::create_widget(0);
  gui::free_widget(a);
  gui::free_widget(b);
  EXPECT_EQ(gui::widget(a), nullptr);
  uint32_t c = gui::create_widget(0);
  // The low 20 bits of an id are its slot index. a was freed before b, so a's index is handed out
  // first.
  EXPECT_EQ(c & 0xFFFFF, a & 0xFFFFF);  // a's index first
  // The same index comes back with different high bits. The old id a therefore stays stale and
  // finds no widget.
  EXPECT_NE(c, a);
  EXPECT_EQ(gui::widget(a), nullptr);
  EXPECT_NE(gui::widget(c), nullptr);
  gui::free_widget(a);  // stale: nothing happens to c
  EXPECT_NE(gui::widget(c), nullptr);
  // Id 0 never names a widget.
  EXPECT_EQ(gui::widget(0), nullptr);
}

// ---- Painting faces ----

struct PaintCase {
  const char* what;
  const char* window;  // Kel text of the window face
  // The expected text of each grid row, from the top.
  std::vector<const char*> rows;
};

TEST_F(GuiScreenTest, FacesPaintIntoTheGrid) {
  // A child is clipped to its parent's bounds, but not to its grandparent's: xyz at offset 6 shows
  // even though the outer panel is 4 wide. A two-cell character that has only one cell left is not
  // drawn. A later sibling covering half of a wide character blanks the other half, giving " q中".
  const PaintCase cases[] = {
      {"a child is cut at its parent's edge", "face [type: 'window size: 12x1 pane: reduce [face [type: 'panel size: 5x1 pane: reduce [face [offset: 3x0 size: 10x1 text: \"abcdefghij\"]]]]]",
       {"   ab       "}},
      {"a grandchild is cut by its own parent only", "face [type: 'window size: 12x3 pane: reduce [face [type: 'panel size: 4x3 pane: reduce [face [type: 'panel size: 10x3 pane: reduce [face [offset: 6x1 size: 3x1 text: \"xyz\"]]]]]]]",
       {"            ", "      xyz   ", "            "}},
      {"a wide character that does not fit", "face [type: 'window size: 3x1 pane: reduce [face [size: 3x1 text: \"ab中\"]]]", {"ab "}},
      {"lines and the right edge", "face [type: 'window size: 3x2 pane: reduce [face [size: 3x2 text: \"abcdef^/xy\"]]]", {"abc", "xy "}},
      {"wrapping", "face [type: 'window size: 3x2 pane: reduce [face [size: 3x2 text: \"abcdef^/xy\" para: object [origin: none padding: none scroll: none align: none v-align: none wrap?: true]]]]", {"abc", "def"}},
      {"centred", "face [type: 'window size: 6x1 pane: reduce [face [size: 6x1 text: \"ab\" para: object [origin: none padding: none scroll: none align: 'center v-align: none wrap?: false]]]]", {"  ab  "}},
      {"middle", "face [type: 'window size: 4x3 pane: reduce [face [size: 4x3 text: \"ab\" para: object [origin: none padding: none scroll: none align: none v-align: 'middle wrap?: false]]]]", {"    ", "ab  ", "    "}},
      {"right and bottom", "face [type: 'window size: 4x2 pane: reduce [face [size: 4x2 text: \"ab\" para: object [origin: none padding: none scroll: none align: 'right v-align: 'bottom wrap?: false]]]]", {"    ", "  ab"}},
      {"later siblings paint over earlier ones", "face [type: 'window size: 4x1 pane: reduce [face [size: 4x1 text: \"aaaa\"] face [offset: 1x0 size: 2x1 text: \"b\"]]]", {"ab a"}},
      {"a hidden face and its pane are skipped", "face [type: 'window size: 3x1 pane: reduce [face [size: 3x1 visible?: false text: \"abc\" pane: reduce [face [size: 1x1 text: \"z\"]]]]]", {"   "}},
      {"a wide character cut by a later sibling", "face [type: 'window size: 4x1 pane: reduce [face [size: 4x1 text: \"中中\"] face [offset: 1x0 size: 1x1 text: \"q\"]]]", {" q中"}},
      {"escape sequences are not shown", "face [type: 'window size: 8x1 pane: reduce [face [size: 8x1 text: \"^[[31mabc^[[0m^[[5Cd\"]]]", {"abcd    "}},
  };
  for (const PaintCase& c : cases) {
    uint32_t win = show(c.window);
    paint(win);
    for (size_t y = 0; y < c.rows.size(); ++y) EXPECT_EQ(row(int32_t(y)), c.rows[y]) << c.what << " row " << y;
    // Each case frees its tree so earlier windows neither remain nor stay active for the next
    // case.
    gui::free_widget_tree(win);
  }
}

struct CellCase {
  const char* what;
  const char* text;  // the face's text (Kel)
  // The column of row 0 whose cell is checked.
  int32_t x;
  uint32_t ch, fg, bg, attrs;
};

TEST_F(GuiScreenTest, StylesAndEscapesReachTheCells) {
  // Escape codes in the text set the foreground and the attributes of the cells that follow.
  // Background codes are parsed, but bg stays 0. A reset brings everything back to zero, as the b
  // after ESC[0m shows. An ESC with no [ after it is drawn as character 27.
  const CellCase cases[] = {
      {"basic foreground", "\"^[[31mabc^[[0m\"", 2, 'c', B | 1, 0, 0},
      {"background codes are read, never applied", "\"^[[41mX\"", 0, 'X', 0, 0, 0},
      {"palette foreground", "\"^[[38;5;200mZ\"", 0, 'Z', P | 200, 0, 0},
      {"attribute group", "\"^[[1;4mB\"", 0, 'B', 0, 0, 0x12},
      {"cleared attribute", "\"^[[1;2;3;23mC\"", 0, 'C', 0, 0, 0x6},
      {"default and bright", "\"^[[95m^[[39mD\"", 0, 'D', B | 9, 0, 0},
      {"reset after colour", "\"^[[92;7ma^[[0mb\"", 1, 'b', 0, 0, 0},
      {"a lone escape is a character", "\"^[x\"", 0, 27, 0, 0, 0},
  };
  for (const CellCase& c : cases) {
    std::string text = std::string("face [type: 'window size: 6x1 pane: reduce [face [size: 6x1 text: ") + c.text + "]]]";
    uint32_t win = show(text.c_str());
    paint(win);
    const ScreenCell& cell = at(c.x, 0);
    EXPECT_EQ(cell.ch, c.ch) << c.what;
    EXPECT_EQ(cell.fg, c.fg) << c.what;
    EXPECT_EQ(cell.bg, c.bg) << c.what;
    EXPECT_EQ(cell.attrs, c.attrs) << c.what;
    gui::free_widget_tree(win);
  }
}

TEST_F(GuiScreenTest, FaceColoursAndTheHint) {
  struct Case {
    const char* what;
    const char* face;
    uint32_t ch, fg, bg, attrs;
  } cases[] = {
      {"colour and font colour", "face [size: 3x1 text: \"a\" color: 255.0.0 font: object [name: none size: none style: none weight: none angle: none color: 0.0.255]]",
       'a', 0x02000015, 0x020000C4, 0},
      {"a font without a colour is black", "face [size: 3x1 text: \"a\" font: object [name: none size: none style: none weight: none angle: none color: none]]",
       'a', 0x02000010, 0, 0},
      {"without a font the terminal's colours", "face [size: 3x1 text: \"a\"]", 'a', 0, 0, 0},
      {"the hint, dim", "face [size: 10x1 text: \"\" options: [hint \"type here\"]]", 't', 0, 0, gui::attr::DIM},
      {"no hint in options", "face [size: 3x1 text: \"\" options: [other \"x\"]]", ' ', 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::string text = std::string("face [type: 'window size: 10x1 pane: reduce [") + c.face + "]]";
    uint32_t win = show(text.c_str());
    paint(win);
    const ScreenCell& cell = at(0, 0);
    EXPECT_EQ(cell.ch, c.ch) << c.what;
    EXPECT_EQ(cell.fg, c.fg) << c.what;
    EXPECT_EQ(cell.bg, c.bg) << c.what;
    EXPECT_EQ(cell.attrs, c.attrs) << c.what;
    gui::free_widget_tree(win);
  }
  // With room for all of it, the hint fills the row and the cells after it stay blank.
  uint32_t win = show("face [type: 'window size: 10x1 pane: reduce [face [size: 10x1 text: \"\" options: [hint \"type here\"]]]]");
  paint(win);
  EXPECT_EQ(row(0), "type here ");
}

TEST_F(GuiScreenTest, HitTestTakesTheLastVisibleChildHalfOpen) {
  uint32_t win = show("face [type: 'window size: 10x3 pane: reduce ["
                      "face [text: \"a\" offset: 0x0 size: 4x2] face [text: \"b\" offset: 2x0 size: 4x2] "
                      "face [text: \"c\" offset: 3x0 size: 2x2 visible?: false]]]");
  // Zero gives "-". Otherwise the face cell is copied so face_slot can read its text through a
  // pointer.
  auto text_of = [&](uint32_t id) -> std::string {
    if (!id) return "-";
    Cell f = gui::widget(id)->face;
    return simple_io::utf8_text(gui::face_slot(&f, gui::face_field::TEXT));
  };
  EXPECT_EQ(text_of(gui::hit_test(win, 0, 0)), "a");
  // a spans x 0..4 and b spans 2..6. At x 3 both cover the point and the later child wins. Hidden
  // c, though later still, is skipped.
  EXPECT_EQ(text_of(gui::hit_test(win, 3, 1)), "b");  // b is later; c hidden
  EXPECT_EQ(text_of(gui::hit_test(win, 5.5f, 0)), "b");
  // Bounds are half-open: x 6 equals b's right edge and hits nothing. y 2 in the next check is
  // likewise past both 2-row children.
  EXPECT_EQ(text_of(gui::hit_test(win, 6, 0)), "-");  // right edge is outside
  EXPECT_EQ(text_of(gui::hit_test(win, 1, 2)), "-");
}

// ---- Dispatch, makers, routing ----

TEST_F(GuiScreenTest, DispatchResults) {
  // A handler returning 'done gives 1, and freeing the face gives 2 unless 'done is returned as
  // well. 'stop, none, an error, a throw, or an awake that is not a function all give 0.
  uint32_t win = show("face [type: 'window size: 4x1 text: \"w\"]");
  struct Case {
    const char* handler;
    int32_t result;
  } cases[] = {
      {"answer: 'done", 1},
      {"answer: 'stop", 0},
      {"answer: none", 0},
      {"system/view/awake: func [event /with face] [1 / 0]", 0},
      {"system/view/awake: func [event /with face] [throw 'x]", 0},
      {"system/view/awake: func [event /with face] [gui-free-widget event/face 'done]", 1},
      {"system/view/awake: func [event /with face] [gui-free-widget event/face none]", 2},
      {"system/view/awake: 42", 0},
  };
  for (const Case& c : cases) {
    eval(c.handler);
    // A case that freed the window gets a new one, so every dispatch has a live target.
    uint32_t target = gui::widget(win) ? win : show("face [type: 'window size: 4x1 text: \"w\"]");
    win = target;
    Cell* top = stack::state().top;
    EXPECT_EQ(gui::make_event(gui::evt::TIME, target, 0), c.result) << c.handler;
    // Even when the handler errors or throws, the dispatch leaves the stack top where it was and
    // no pending code behind.
    EXPECT_EQ(stack::state().top, top) << c.handler;
    EXPECT_EQ(stack::state().pending_code, 0u) << c.handler;
  }
}

int32_t g_callback_keys = 0;
// Widget callback that counts KEY events. It returns 0 so dispatch goes on.
int32_t count_keys(uint32_t, int32_t code, void*) {
  if (code == gui::evt::KEY) ++g_callback_keys;
  return 0;
}

TEST_F(GuiScreenTest, KeyEventsReachHandlersThenTheWidget) {
  struct Case {
    const char* handler;
    int32_t result;
    const char* log;
    int32_t callbacks;
  } cases[] = {
      {"system/view/awake: func [event /with face] [append log event/type if event/type = 'key-down ['done]]", 1, "[key-down]", 0},
      {"system/view/awake: func [event /with face] [append log event/type gui-free-widget event/face none]", 2, "[key-down]", 0},
      {"system/view/awake: func [event /with face] [append log event/type none]", 0, "[key-down key]", 1},
  };
  for (const Case& c : cases) {
    uint32_t win = show("face [type: 'window size: 4x1 text: \"w\"]");
    gui::widget(win)->on_event = count_keys;
    g_callback_keys = 0;
    eval("clear log");
    eval(c.handler);
    // 'done from key-down, or freeing the face, stops the key there. Only a handler that returns
    // none lets a key event follow, and that event reaches both the handler and the widget's
    // callback.
    EXPECT_EQ(gui::make_key_event(0, 'a', 0), c.result) << c.handler;
    EXPECT_EQ(mold_of("log"), c.log) << c.handler;
    EXPECT_EQ(g_callback_keys, c.callbacks) << c.handler;
    gui::free_widget_tree(win);
  }
  // Back-tab is a tab with shift; a special key carries its flag; no focus, no event.
  uint32_t win = show("face [type: 'window size: 4x1 text: \"w\"]");
  eval("clear log system/view/awake: func [event /with face] [append log reduce [event/type event/key event/flags] 'done]");
  // Special 10 becomes a tab with shift, and -20 becomes up, each as a key-down event.
  gui::make_key_event(0, 0, 10);
  gui::make_key_event(0, 0, -20);
  EXPECT_EQ(mold_of("log"), "[key-down #\"^-\" [shift] key-down up []]");
  gui::free_widget(win);
  eval("clear log");
  // With the only window freed, no widget holds the focus, so the key makes no event and returns
  // 0.
  EXPECT_EQ(gui::make_key_event(0, 'a', 0), 0);
  EXPECT_EQ(mold_of("log"), "[]");
}

TEST_F(GuiScreenTest, ClicksAndDoubleClicks) {
  uint32_t win = show("face [type: 'window size: 10x3 text: \"w\" pane: reduce [face [text: \"b\" offset: 2x1 size: 4x1]]]");
  eval("system/view/awake: func [event /with face] [if find [click dbl-click] event/type [append log reduce [event/type event/face/text]] none]");
  auto click = [&] {
    // The pointer is routed over b first, so the press and release that follow land on it. The
    // click then bubbles from b to the window.
    gui::route_over(gui::evt::OVER, win, 3, 1, 0, true);
    gui::mouse_button(gui::evt::DOWN, win, 3, 1, 0);
    gui::mouse_button(gui::evt::UP, win, 3, 1, 0);
  };
  click();
  EXPECT_EQ(mold_of("log"), "[click \"b\" click \"w\"]");
  // Nine passes later: a double click.
  eval("clear log");
  g_quit_after = 9;
  gui::do_events(false);
  // Nine passes at 33 ms each put 297 on the click timer, and the next click counts as a double
  // click.
  EXPECT_EQ(gui::loop_state().click_timer, 9 * 33);
  click();
  EXPECT_EQ(mold_of("log"), "[click \"b\" dbl-click \"b\" click \"w\" dbl-click \"w\"]");
  // At once again: a click only.
  eval("clear log");
  click();
  // Right after a double click, another click at once gives clicks only.
  EXPECT_EQ(mold_of("log"), "[click \"b\" click \"w\"]");
}

TEST_F(GuiScreenTest, WheelBubblesAndDragsReachTheCapturedWidget) {
  uint32_t win = show("face [type: 'window size: 10x3 text: \"w\" pane: reduce ["
                      "face [text: \"p\" size: 8x3 pane: reduce [face [text: \"b\" offset: 1x1 size: 4x1]]]]]");
  eval("system/view/awake: func [event /with face] [append log reduce [event/type event/face/text] none]");
  gui::route_wheel(1, win, 2, 1, 0);
  // A wheel event whose handlers return none goes up from b through p to the window.
  EXPECT_EQ(mold_of("log"), "[wheel \"b\" wheel \"p\" wheel \"w\"]");
  eval("clear log system/view/awake: func [event /with face] [append log reduce [event/type event/face/text] if event/face/text = \"b\" ['done]]");
  gui::route_wheel(1, win, 2, 1, 0);
  // Returning 'done at b keeps the wheel event from going any further.
  EXPECT_EQ(mold_of("log"), "[wheel \"b\"]");
  gui::free_widget_tree(win);

  // Through the decoder: a press, a drag and a release on an all-over button.
  win = show("face [type: 'window size: 10x3 pane: reduce [face [text: \"b\" offset: 2x0 size: 4x1 flags: 'all-over]]]");
  eval("clear log system/view/awake: func [event /with face] ["
       " if event/face/text = \"b\" [append log event/type if event/type = 'over [append log event/down?]] none]");
  // The reports use 1-based columns and rows. Column 4 becomes x 3, which lies inside b (2..6).
  // The middle report adds 32, a move with the button held, and the lowercase m releases it.
  for (const char* report : {"\x1b[<0;4;1M", "\x1b[<32;5;1M", "\x1b[<0;5;1m"})
    for (const char* p = report; *p; ++p) gui::queue_byte(uint8_t(*p));
  gui::decode_input();
  EXPECT_EQ(mold_of("log"), "[down over true up click]");
}

// ---- The loop ----

int32_t g_fired_passes[8];
int32_t g_fired = 0;
int32_t note_time(uint32_t, int32_t code, void*) {
  // Records the loop's pass count at each TIME event, with room for 8.
  if (code == gui::evt::TIME && g_fired < 8) g_fired_passes[g_fired++] = gui::loop_state().passes;
  return 0;
}

TEST_F(GuiScreenTest, TimersFireOnTheirPasses) {
  uint32_t win = show("face [type: 'window size: 4x1]");
  gui::widget(win)->on_event = note_time;
  gui::add_timer(win, 100);
  g_fired = 0;
  g_quit_after = 12;
  gui::do_events(false);
  ASSERT_EQ(g_fired, 3);
  // Passes are counted at 33 ms each. Three passes make 99, short of 100, so the timer first fires
  // on pass 4 and then every fourth pass.
  EXPECT_EQ(g_fired_passes[0], 4);
  EXPECT_EQ(g_fired_passes[1], 8);
  EXPECT_EQ(g_fired_passes[2], 12);
  for (int32_t ms : g_waits) EXPECT_EQ(ms, 33);
  // Removing frees; a freed widget's timers go with it.
  gui::add_timer(win, 50);
  gui::remove_timer(win);
  // remove_timer took the 50 ms timer added just before, leaving the 100 ms one.
  EXPECT_EQ(gui::timer_count(), 1);
  gui::free_widget(win);
  EXPECT_EQ(gui::timer_count(), 0);
}

// On its TIME event it removes its own timer while the timer list is being walked, then runs a
// nested loop inside the pass.
int32_t start_nested(uint32_t id, int32_t code, void*) {
  if (code == gui::evt::TIME) {
    gui::remove_timer(id);  // removed while the list is walked
    gui::do_events(false);
  }
  return 0;
}

TEST_F(GuiScreenTest, QuitTwiceFromAHandlerEndsBothLevels) {
  uint32_t outer = show("face [type: 'window size: 4x1 text: \"outer\"]");
  uint32_t inner = show("face [type: 'window size: 4x1 text: \"inner\"]");
  gui::widget(outer)->on_event = start_nested;
  gui::add_timer(outer, 30);
  gui::add_timer(inner, 60);
  // outer's 30 ms timer starts the nested level. inner's 60 ms timer event reaches the handler,
  // whose two quits end the nested level and the outer one.
  eval("system/view/awake: func [event /with face] [if event/face/text = \"inner\" [gui-post-quit-msg gui-post-quit-msg] none]");
  gui::do_events(false);
  EXPECT_EQ(gui::loop_state().depth, 0);
  // outer's timer was removed in the callback, and inner's stays.
  EXPECT_EQ(gui::timer_count(), 1);
}

TEST_F(GuiScreenTest, ErrorsInHandlersLeaveTheLoopRunning) {
  uint32_t win = show("face [type: 'window size: 4x1 text: \"w\"]");
  gui::add_timer(win, 33);
  // Every call divides by zero, yet the loop goes on. The third call posts the quit before its
  // error.
  eval("n: 0 system/view/awake: func [event /with face] [n: n + 1 if n = 3 [gui-post-quit-msg] 1 / 0]");
  gui::do_events(false);
  EXPECT_EQ(mold_of("n"), "3");
  EXPECT_EQ(gui::loop_state().depth, 0);
}

int32_t raise_on_time(uint32_t, int32_t code, void*) {
  if (code == gui::evt::TIME) {
    // Integer 7 is the value passed to the error.
    Cell v{T_INTEGER, 0, 7, 0};
    error::raise(err::script::invalid_arg, &v);
  }
  return 0;
}

TEST_F(GuiScreenTest, AnErrorEscapingAPassEndsTheLevelAndIsTold) {
  uint32_t win = show("face [type: 'window size: 4x1 text: \"w\"]");
  gui::widget(win)->on_event = raise_on_time;
  gui::add_timer(win, 66);
  // Twenty is only a limit on the run. The error should end the loop long before it is reached.
  g_quit_after = 20;
  testing::OutputCapture out;
  gui::do_events(false);
  // The 66 ms timer fires on pass 2 (2 x 33). The error escapes that pass and ends the level.
  EXPECT_EQ(g_waits.size(), 2u);  // ended on the second pass
  EXPECT_EQ(gui::loop_state().depth, 0);
  EXPECT_EQ(out.take().substr(0, 30), "*** Script Error: invalid argu");
  // After the message is printed, no pending code remains.
  EXPECT_EQ(stack::state().pending_code, 0u);
}

TEST_F(GuiScreenTest, PrintHooksTakeTheDisplayOffAndBack) {
  struct Case {
    bool set_up, full, shown;
    int32_t lines;
    const char* before;
    const char* after;
  } cases[] = {
      {false, false, true, 2, "", ""},
      {true, false, true, 2, "\r\x1b[2A\x1b[0J", "\x1b[6n"},
      {true, false, false, 2, "", "\x1b[6n"},
      {true, true, true, 0, "\x1b[?1049l", "\x1b[?1049h\x1b[2J"},
  };
  for (const Case& c : cases) {
    gui::console().set_up = c.set_up;
    gui::console().full_screen = c.full;
    gui::screen().screen_entered = true;
    gui::screen().something_shown = c.shown;
    gui::screen().lines_used = c.lines;
    gui::screen().redraw_needed = false;
    written.clear();
    tui::suspend_for_print();
    EXPECT_EQ(written, c.before);
    written.clear();
    tui::resume_after_print();
    EXPECT_EQ(written, c.after);
    EXPECT_EQ(gui::screen().redraw_needed, c.set_up);
  }
  // The entered screen and set-up flag are reset so later tests do not start with them on.
  gui::screen().screen_entered = false;
  gui::console().set_up = false;
}

int32_t g_resized[2];
int32_t note_resize(uint32_t, int32_t code, void* argument) {
  // The argument holds two int32 values, the new columns and rows.
  if (code == gui::EVENT_RESIZE) std::memcpy(g_resized, argument, sizeof g_resized);
  return 0;
}

TEST_F(GuiScreenTest, ResizeReachesEachWindowOnceAndTheFace) {
  uint32_t win = show("face [type: 'window size: 4x1 text: \"w\"]");
  gui::widget(win)->on_event = note_resize;
  g_resized[0] = g_resized[1] = 0;
  eval("system/view/awake: func [event /with face] [append log reduce [event/type event/offset] none]");
  // The window's callback receives 90 and 30, and the face's handler receives a resize event whose
  // offset is 90x30.
  gui::on_terminal_resize(90, 30);
  EXPECT_EQ(g_resized[0], 90);
  EXPECT_EQ(g_resized[1], 30);
  EXPECT_EQ(mold_of("log"), "[resize 90x30]");
}

TEST_F(GuiScreenTest, AnIdleLoopWritesNothingAndWaitsEachFrame) {
  uint32_t win = show("face [type: 'window size: 4x1 text: \"w\"]");
  (void)win;
  g_quit_after = 5;
  written.clear();
  gui::do_events(false);
  // Nothing changed, so the five passes write no bytes at all.
  EXPECT_EQ(written, "");
  // Each pass waits one 33 ms frame.
  EXPECT_EQ(g_waits, (std::vector<int32_t>{33, 33, 33, 33, 33}));
  // One pass without input returns at once; without a set-up console the pass is nothing.
  g_waits.clear();
  EXPECT_FALSE(gui::do_events(true));
  EXPECT_TRUE(g_waits.empty());
}

TEST_F(GuiScreenTest, FacesHeldByWidgetsSurviveCollections) {
  // The text is built at run time, so the widget's face is what holds it.
  uint32_t win = show("face [type: 'window size: 6x1 pane: reduce [face [size: 6x1 text: append copy \"ab\" \"cd\"]]]");
  eval("recycle");
  gc::collect();
  // After a script recycle and a direct collection, the face text still paints, so faces held by
  // widgets are not freed.
  paint(win);
  EXPECT_EQ(row(0), "abcd  ");
}

}  // namespace
}  // namespace kel::test
