// Widget kinds and the face tree through system/view/platform: field editing, checks,
// radios, text lists, group boxes, image cells, rich-text styles, timers, hiding, freeing
// and focus, read back from widgets, cells and the events the faces received.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui/face_fields.h"
#include "gui/terminal/backend.h"
#include "gui/terminal/console_io.h"
#include "gui/terminal/event_loop.h"
#include "gui/terminal/face_tree.h"
#include "gui/terminal/paint.h"
#include "gui/terminal/screen.h"
#include "gui/terminal/widget_kinds.h"
#include "gui/terminal/widgets.h"
#include "runtime/cell_api.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/actions.h"
#include "runtime/evaluator/launch.h"
#include "runtime/gc.h"
#include "runtime/init.h"
#include "runtime/stack.h"
#include "runtime/output.h"
#include "runtime/unicode.h"
#include "tests/unit/gui_fixture.h"

namespace kel::test {
namespace {

using gui::ScreenCell;

// Installed as the event loop's clock in SetUp, so every reading the loop takes is the same 1000
// and time never moves forward between passes.
int64_t still_clock() { return 1000; }
// Installed as the loop's waiter, so any wait the loop asks for returns at once and no test
// sleeps.
void no_wait(int32_t) {}

class GuiWidgetsTest : public GuiConsoleTest {
 protected:
  // Each test starts on a 40 by 12 console at colour level 4 with the Kel helpers below: `face`
  // builds a face object from a spec, `realise` stores a block in f/state whose first item is the
  // handle from make-view and then realises each kid of the pane under that handle, `show-it`
  // realises with no parent and shows the window, and the awake handler appends every event type
  // to `log` and returns none.
  void SetUp() override {
    start_console(40, 12);
    gui::set_loop_clock(still_clock);
    gui::set_loop_waiter(no_wait);
    gui::set_colour_level(4);
    eval("p: system/view/platform "
         "face: func [spec] [make object! append copy [type: 'face offset: none size: none "
         "text: none image: none color: none menu: none data: none enabled?: true "
         "visible?: true selected: none flags: none options: none parent: none pane: none "
         "state: none rate: none edge: none para: none font: none actors: none extra: none "
         "draw: none] spec] "
         "realise: func [f parent] [f/state: reduce [p/make-view f parent 0 none false] "
         "  if block? f/pane [foreach kid f/pane [kid/parent: f realise kid f/state/1]] f] "
         "show-it: func [f] [realise f null-handle p/show-window f/state/1 f] "
         "log: copy [] "
         "system/view/awake: func [event /with face] [append log event/type none]");
  }

  // The widget of a face named by a Kel expression.
  uint32_t id_of(const char* face) {
    // Evaluating leaves its result on the stack, so the top is saved and restored to keep repeated
    // lookups from piling up cells.
    Cell* top = stack::state().top;
    uint32_t id = gui::face_handle_q(eval(face));
    stack::state().top = top;
    return id;
  }
  // Sends a key to a widget: either a character code, or 0 with one of the special codes below.
  void key(uint32_t id, int32_t character, int32_t special = 0) {
    gui::make_key_event(id, character, special);
  }
};

// Special key codes passed as the third argument of key.
constexpr int32_t LEFT = -23, RIGHT = -22, UP = -20, DOWN = -21;

// ---- Fields ----

TEST_F(GuiWidgetsTest, AFieldNeverGrowsPastItsWidth) {
  // Ten characters in a field ten cells wide, so the field starts full.
  eval("w: show-it face [type: 'window size: 20x3 pane: reduce [f: face [type: 'field size: 10x1 text: copy \"0123456789\"]]]");
  uint32_t f = id_of("f");
  ASSERT_TRUE(f);
  // A full field takes no more characters, so the text stays as it was.
  key(f, 'x');
  EXPECT_EQ(mold_of("f/text"), "\"0123456789\"");
  // Character 8 removes the character before the caret, which sits at the end, and frees one cell.
  key(f, 8);
  EXPECT_EQ(mold_of("f/text"), "\"012345678\"");
  key(f, 'x');
  EXPECT_EQ(mold_of("f/text"), "\"012345678x\"");
  // 127 takes the x away again, leaving nine cells used and only one free.
  key(f, 127);
  key(f, 0x4E2D);  // a wide character needs two free cells
  EXPECT_EQ(mold_of("f/text"), "\"012345678\"");
}

TEST_F(GuiWidgetsTest, CaretMovesByCharactersAndCells) {
  // "漢" is two cells wide and "a" is one, so the text has 2 characters across 3 cells, and the
  // caret starts after both: index 2, column 3.
  eval("w: show-it face [type: 'window size: 20x3 pane: reduce [f: face [type: 'field size: 10x1 text: copy \"漢a\"]]]");
  uint32_t f = id_of("f");
  const gui::FieldData* d = gui::field_data(f);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->caret_index, 2);
  EXPECT_EQ(d->caret_column, 3);
  struct Step {
    int32_t special, character;
    int32_t index, column;
  } steps[] = {{LEFT, 0, 1, 2}, {LEFT, 0, 0, 0}, {RIGHT, 0, 1, 2}, {0, 2, 0, 0}, {0, 2, 0, 0},
               {0, 6, 1, 2}, {0, 6, 2, 3}, {0, 6, 2, 3}};
  for (const Step& s : steps) {
    key(f, s.character, s.special);
    d = gui::field_data(f);
    EXPECT_EQ(d->caret_index, s.index);
    EXPECT_EQ(d->caret_column, s.column);
  }
  // Typing at the caret inserts there; the text width follows.
  key(f, 0, LEFT);
  // The caret is at index 1, so "b" goes between the two characters, and the width becomes 2+1+1 =
  // 4 cells.
  key(f, 'b');
  EXPECT_EQ(mold_of("f/text"), "\"漢ba\"");
  EXPECT_EQ(gui::field_data(f)->text_width, 4);
}

TEST_F(GuiWidgetsTest, TheCaretFollowsTextTheScriptChanged) {
  // The field is focusable, so it takes the focus when the window is shown; its offset puts its
  // first cell in screen column 1.
  eval("w: show-it face [type: 'window size: 30x3 pane: reduce [f: face [type: 'field offset: 1x0 "
       "size: 20x1 flags: [focusable] text: copy \"hello world\"]]]");
  uint32_t win = id_of("w"), f = id_of("f");
  ASSERT_EQ(gui::screen().focused, f);
  // Shorter text: the caret is drawn at its end, not where the old text ended.
  eval("f/text: copy \"漢字\"");
  // "漢字" is 4 cells wide, so the cursor is drawn after it at 1 + 4, even though the old
  // 11-character text would have put it further right.
  paint(win);
  EXPECT_EQ(gui::screen().cursor_column, 1 + 4);
  key(f, 'X');
  key(f, 0, LEFT);
  // After X is typed at the end, LEFT puts the caret between 字 and X, so Y goes there; the caret
  // then sits after 4 + 1 cells.
  key(f, 'Y');
  EXPECT_EQ(mold_of("f/text"), "\"漢字YX\"");
  paint(win);
  EXPECT_EQ(gui::screen().cursor_column, 1 + 5);
  // Longer text: the caret keeps its place, its column measured in the new text.
  eval("f/text: copy \"abcdefgh\"");
  paint(win);
  EXPECT_EQ(gui::screen().cursor_column, 1 + 3);
  // The backspace takes the character before index 3, the "c".
  key(f, 8);
  EXPECT_EQ(mold_of("f/text"), "\"abdefgh\"");
  // The room left is measured from the new text too: 20 cells in all.
  for (int i = 0; i < 20; ++i) key(f, 'z');
  EXPECT_EQ(mold_of("length? f/text"), "20");
}

TEST_F(GuiWidgetsTest, TheCaretStaysInsideAFieldWhoseTextIsWider) {
  eval("w: show-it face [type: 'window size: 30x3 pane: reduce [f: face [type: 'field offset: 1x0 "
       "size: 6x1 flags: [focusable] text: copy \"abcd漢字efgh\"]]]");
  uint32_t win = id_of("w"), f = id_of("f");
  ASSERT_EQ(gui::screen().focused, f);
  // "abcd漢" fills the 6 cells; "字" would end past them.
  const gui::FieldData* d = gui::field_data(f);
  // The caret is placed at the last character boundary that fits: "abcd" is 4 cells and "漢" ends
  // at 6, so index 5 and column 6.
  EXPECT_EQ(d->caret_index, 5);
  EXPECT_EQ(d->caret_column, 6);
  // RIGHT never takes the caret past the 6 visible cells, so four presses leave it where it was.
  for (int i = 0; i < 4; ++i) key(f, 0, RIGHT);
  d = gui::field_data(f);
  EXPECT_EQ(d->caret_index, 5);
  EXPECT_EQ(d->caret_column, 6);
  paint(win);
  EXPECT_EQ(gui::screen().cursor_column, 1 + 6);
  // A backspace takes the last character shown, not one out of sight.
  key(f, 8);
  EXPECT_EQ(mold_of("f/text"), "\"abcd字efgh\"");
  // The caret of a text the script made wider is brought back inside too.
  eval("f/text: copy \"0123456789\"");
  paint(win);
  EXPECT_EQ(gui::screen().cursor_column, 1 + 4);
  // Two RIGHTs take the caret to column 6, the field's edge; the third is stopped there.
  key(f, 0, RIGHT);
  key(f, 0, RIGHT);
  key(f, 0, RIGHT);
  paint(win);
  EXPECT_EQ(gui::screen().cursor_column, 1 + 6);
}

TEST_F(GuiWidgetsTest, EditsReachTheTextsOwner) {
  // `o` has a deep-change handler that records the action name of each change to what it owns.
  eval("notes: copy [] o: make object! [t: none on-deep-change*: func [owner word target action new index part] [append notes action]] "
       "w: show-it face [type: 'window size: 20x3 pane: reduce [f: face [type: 'field size: 10x1]]]");
  uint32_t f = id_of("f");
  // The field had no text, so typing makes a string to hold the character.
  key(f, 'a');  // a field without text gets an empty string first
  EXPECT_EQ(mold_of("f/text"), "\"a\"");
  // Makes `o`, under the word `t`, the owner of the field's string, so edits to it reach o's
  // handler.
  eval("modify f/text 'owned reduce [o 't]");
  key(f, 'b');
  key(f, 8);
  // Each edit reaches the owner twice: the insert of "b" as insert then inserted, and the
  // backspace as remove then removed.
  EXPECT_EQ(mold_of("notes"), "[insert inserted remove removed]");
}

TEST_F(GuiWidgetsTest, PasswordFieldsShowStars) {
  // The text is plain "abc", but the password flag marks the field.
  eval("w: show-it face [type: 'window size: 8x2 pane: reduce [f: face [type: 'field size: 6x1 text: \"abc\" flags: [password]]]]");
  uint32_t win = id_of("w");
  paint(win);
  // The grid holds the real characters; only the PASSWORD attribute on their cells marks them.
  EXPECT_EQ(gui::grid_text().substr(0, 8), "abc     ");
  for (int32_t x = 0; x < 3; ++x) EXPECT_TRUE(at(x, 0).attrs & gui::attr::PASSWORD) << x;
  EXPECT_FALSE(at(3, 0).attrs & gui::attr::PASSWORD);
  // The output is cleared first, so the search below sees only what this output_grid call wrote,
  // where the marked cells come out as stars.
  gui::screen().output.clear();
  gui::output_grid();
  EXPECT_NE(gui::screen().output.find("***"), std::string::npos);
}

// ---- Checks, radios, buttons ----

TEST_F(GuiWidgetsTest, ChecksAndRadiosToggleAndTellTheirFaces) {
  struct Case {
    const char* data;
    const char* after;
  } cases[] = {{"5", "false"}, {"none", "true"}, {"true", "false"}, {"false", "true"}, {"\"x\"", "false"}};
  for (const Case& c : cases) {
    std::string spec = std::string("w: show-it face [type: 'window size: 20x3 pane: reduce [k: face [type: 'check size: 6x1 text: \"go\" data: ") + c.data + "]]] clear log";
    eval(spec.c_str());
    uint32_t k = id_of("k");
    // A click at the widget's own position, (0, 0) inside it.
    gui::make_mouse_event(gui::evt::CLICK, k, 0, 0, 0);
    EXPECT_EQ(mold_of("k/data"), c.after) << c.data;
    // The widget handles the click before the face hears of it.
    EXPECT_EQ(mold_of("log"), "[change click]") << c.data;
    // Each case builds a fresh window, so the one before is destroyed first.
    eval("p/destroy-view w false");
  }
  eval("w: show-it face [type: 'window size: 20x3 pane: reduce ["
       "r1: face [type: 'radio size: 6x1 data: true] r2: face [type: 'radio offset: 0x1 size: 6x1] "
       "c: face [type: 'check offset: 0x2 size: 6x1 data: true]]] clear log");
  // A space on the second radio selects it; the other radio in the window is cleared, while the
  // check box keeps its data.
  key(id_of("r2"), ' ');
  EXPECT_EQ(mold_of("reduce [r1/data r2/data c/data]"), "[false true true]");
  EXPECT_EQ(mold_of("log"), "[key-down key change]");
  // The face model updates the sibling whose data changed.
  eval("r1/state/2: 128 p/update-view r1");
  uint32_t win = id_of("w");
  paint(win);
  // Each symbol takes 3 bytes in UTF-8, so the first four bytes of the row are the symbol and one
  // space.
  EXPECT_EQ(row(0).substr(0, 4), "○ ");
  EXPECT_EQ(row(1).substr(0, 4), "◉ ");
}

TEST_F(GuiWidgetsTest, SpaceOnAButtonClicksIt) {
  eval("w: show-it face [type: 'window size: 20x3 pane: reduce [b: face [type: 'button size: 6x1 text: \"ok\"]]] clear log");
  // A space on a button is reported as a click after the key events.
  key(id_of("b"), ' ');
  EXPECT_EQ(mold_of("log"), "[key-down key click]");
  eval("clear log");
  // Any other character gives only the key events.
  key(id_of("b"), 'x');
  EXPECT_EQ(mold_of("log"), "[key-down key]");
}

// ---- Text lists ----

TEST_F(GuiWidgetsTest, TextListNavigationSendsSelectThenChange) {
  // Five items in a list three rows high, with the first selected and the focus given on show.
  eval("w: show-it face [type: 'window size: 20x5 pane: reduce [l: face [type: 'text-list size: 8x3 "
       "data: [\"a\" \"b\" \"c\" \"d\" \"e\"] selected: 1 flags: [focusable]]]] clear log");
  uint32_t l = id_of("l");
  EXPECT_EQ(gui::screen().focused, l);
  // UP at the first item keeps the selection, and no select or change follows the key events.
  key(l, 0, UP);
  EXPECT_EQ(mold_of("reduce [l/selected log]"), "[1 [key-down key]]");
  eval("clear log");
  // Each DOWN reports select and then change, once per step, 1 to 2 to 3 to 4.
  for (int i = 0; i < 3; ++i) key(l, 0, DOWN);
  EXPECT_EQ(mold_of("l/selected"), "4");
  EXPECT_EQ(mold_of("log"),
            "[key-down key select change key-down key select change key-down key select change]");
  EXPECT_EQ(gui::widget_data_word(l), 1);  // scrolled so that row 4 shows
  eval("l/selected: 9");
  // Selected was set past the end; the update brings it back to the last item, 5 of 5.
  gui::run_on_update(l);
  EXPECT_EQ(mold_of("l/selected"), "5");
  // The list's text is rebuilt as one line per shown item, the selected one wrapped in the
  // terminal's inverse-on and inverse-off sequences.
  EXPECT_EQ(mold_of("l/text"), "{b^/c^/d^/^[[7me^/^[[27m}");
  // Five UPs from item 5 reach item 1 after four and stop there; the view scrolls back to the
  // first row.
  for (int i = 0; i < 5; ++i) key(l, 0, UP);
  EXPECT_EQ(mold_of("l/selected"), "1");
  EXPECT_EQ(gui::widget_data_word(l), 0);
  uint32_t win = id_of("w");
  paint(win);
  EXPECT_EQ(row(0).substr(0, 8), "a       ");
  EXPECT_EQ(at(0, 0).attrs & gui::attr::INVERSE, gui::attr::INVERSE);
  EXPECT_EQ(at(0, 1).attrs & gui::attr::INVERSE, 0u);
  // A click selects the row under the pointer.
  eval("clear log");
  // With the view at the top, row 2 under the pointer is item 3.
  gui::make_mouse_event(gui::evt::CLICK, l, 1, 2, 0);
  EXPECT_EQ(mold_of("reduce [l/selected log]"), "[3 [select change click]]");
}

TEST_F(GuiWidgetsTest, AClickBelowTheLastItemSelectsNothing) {
  // Three items in a list six rows high, so rows 3 to 5 hold no item.
  eval("w: show-it face [type: 'window size: 20x8 pane: reduce [l: face [type: 'text-list size: 8x6 "
       "data: [\"a\" \"b\" \"c\"] selected: 2 flags: [focusable]]]] clear log");
  uint32_t l = id_of("l");
  for (int32_t y : {3, 5}) {
    // A click below the last item leaves the selection at 2, and only the click itself is
    // reported.
    gui::make_mouse_event(gui::evt::CLICK, l, 1, y, 0);
    EXPECT_EQ(mold_of("reduce [l/selected log]"), "[2 [click]]") << y;
    eval("clear log");
  }
  // With the data emptied, even row 0 has no item, so a click there selects nothing either.
  eval("clear l/data");
  gui::make_mouse_event(gui::evt::CLICK, l, 1, 0, 0);
  EXPECT_EQ(mold_of("log"), "[click]");
}

TEST_F(GuiWidgetsTest, ASelectHandlerThatSetsSelectedKeepsItsValue) {
  // This handler answers the select event by setting selected to 5 and returning a word instead of
  // none.
  eval("system/view/awake: func [event /with face] [append log event/type if event/type = 'select [event/face/selected: 5 'done]] "
       "w: show-it face [type: 'window size: 20x5 pane: reduce [l: face [type: 'text-list size: 8x3 "
       "data: [\"a\" \"b\" \"c\" \"d\" \"e\"] selected: 1 flags: [focusable]]]] clear log");
  key(id_of("l"), 0, DOWN);
  // The list keeps the 5 the handler set rather than the 2 that DOWN led to, and no change event
  // follows.
  EXPECT_EQ(mold_of("reduce [l/selected log]"), "[5 [key-down key select]]");
}

// ---- Group boxes, images, rich text ----

TEST_F(GuiWidgetsTest, GroupBoxFrames) {
  struct Case {
    const char* options;
    const char* top;
    uint32_t fg;
  } cases[] = {
      {"[border-corners: round border-color: 255.0.0]", "╭ab──╮", gui::COLOUR_PALETTE | 196},
      {"none", "┌ab──┐", 0},
      {"[border-color: red]", "┌ab──┐", 0},
  };
  for (const Case& c : cases) {
    std::string spec = std::string("w: show-it face [type: 'window size: 8x4 pane: reduce [g: face [type: 'group-box size: 6x3 text: \"ab\" options: ") + c.options + "]]]";
    eval(spec.c_str());
    paint(id_of("w"));
    // The title "ab" is written into the top border just after the corner.
    EXPECT_EQ(row(0).substr(0, std::strlen(c.top)), c.top) << c.options;
    // The box is 6 cells wide, so each side row is a bar, four spaces and a bar.
    EXPECT_EQ(row(1).substr(0, std::strlen("│    │")), "│    │") << c.options;
    EXPECT_EQ(at(0, 0).fg, c.fg) << c.options;
    // (5, 2) is the bottom-right corner of the 6 by 3 box, so the colour holds for the whole
    // frame.
    EXPECT_EQ(at(5, 2).fg, c.fg) << c.options;
    EXPECT_EQ(at(1, 0).ch, uint32_t('a')) << c.options;
    eval("p/destroy-view w false");
  }
}

TEST_F(GuiWidgetsTest, ImagesBecomeHalfBlockCells) {
  struct Case {
    int32_t level;
    uint32_t bg, fg;
  } cases[] = {{2, gui::COLOUR_PALETTE | 196, gui::COLOUR_PALETTE | 21}, {4, 0x04FF0000, 0x040000FF}};
  for (const Case& c : cases) {
    gui::set_colour_level(c.level);
    // Two pixels stacked in one column fit one cell, drawn as the lower half block character
    // U+2584.
    eval("w: show-it face [type: 'window size: 4x2 pane: reduce [b: face [type: 'base size: 1x1 image: make image! [1x2 #{FF00000000FF}]]]]");
    const gui::Widget* b = gui::widget(id_of("b"));
    ASSERT_TRUE(b && b->image_cells);
    ASSERT_EQ(b->image_cells->size(), 1u);
    const ScreenCell& cell = (*b->image_cells)[0];
    EXPECT_EQ(cell.ch, 0x2584u);
    EXPECT_EQ(cell.bg, c.bg) << c.level;
    EXPECT_EQ(cell.fg, c.fg) << c.level;
    // Each case makes a new window, so the old one is destroyed first.
    eval("p/destroy-view w false");
  }
  // A transparent upper pixel leaves the cell blank; a new image is converted on update.
  eval("w: show-it face [type: 'window size: 4x2 pane: reduce [b: face [type: 'base size: 2x1 image: make image! [2x2 #{FF0000}]]]] "
       "b/image/1: 0.0.0.255 b/state/2: 16 p/update-view b");
  const gui::Widget* b = gui::widget(id_of("b"));
  ASSERT_TRUE(b && b->image_cells);
  // The first cell's upper pixel is transparent, so the cell is a blank space rather than a half
  // block.
  EXPECT_EQ((*b->image_cells)[0].ch, uint32_t(' '));
  EXPECT_EQ((*b->image_cells)[1].ch, 0x2584u);
  // With no image the widget keeps no converted cells at all.
  eval("b/image: none b/state/2: 16 p/update-view b");
  EXPECT_FALSE(gui::widget(id_of("b"))->image_cells);
}

TEST_F(GuiWidgetsTest, RichTextStylesStayInsideTheText) {
  struct Case {
    const char* styles;
    std::vector<uint32_t> attrs;  // of the five characters
  } cases[] = {
      {"[bold 1x5 bold]", {2, 2, 2, 2, 2}},
      {"[1x2 bold]", {2, 2, 0, 0, 0}},
      {"[0x5 italic]", {0x100, 0x100, 0x100, 0x100, 0}},
      {"[-3x5 underline]", {0x10, 0, 0, 0, 0}},
      {"[1x100 italic]", {0x100, 0x100, 0x100, 0x100, 0x100}},
      {"[4x0 bold 4x-2 bold 9x2 bold]", {0, 0, 0, 0, 0}},
      {"[2x1 strike 255.0.0 'x underline bold]", {0, 0x52, 0, 0, 0}},
      {"[1x1 \"Mono\" 12 3.5 border]", {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::string spec = std::string("w: show-it face [type: 'window size: 8x2 pane: reduce [t: face [type: 'rich-text size: 8x1 text: \"abcde\" data: ") + c.styles + "]]]";
    eval(spec.c_str());
    const gui::PreparedCells* cells = gui::rich_text_cells(id_of("t"));
    ASSERT_TRUE(cells) << c.styles;
    ASSERT_EQ(cells->size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ((*cells)[i].attrs, c.attrs[i]) << c.styles << " at " << i;
    eval("p/destroy-view w false");
  }
  // The face colour and two ranged styles: red text over the three characters and a green backdrop
  // on the second.
  eval("w: show-it face [type: 'window size: 8x2 pane: reduce [t: face [type: 'rich-text size: 8x1 text: \"abc\" color: 0.0.255 data: [1x3 255.0.0 2x1 backdrop 0.255.0]]]]");
  const gui::PreparedCells* cells = gui::rich_text_cells(id_of("t"));
  ASSERT_TRUE(cells);
  // The range colour sets the foreground, while the face colour sets every cell's background.
  EXPECT_EQ((*cells)[0].fg, gui::COLOUR_PALETTE | 196);
  EXPECT_EQ((*cells)[0].bg, gui::COLOUR_PALETTE | 21);
  // The backdrop replaces the face colour in the background of character 2 only.
  EXPECT_EQ((*cells)[1].bg, gui::COLOUR_PALETTE | 46);
  paint(id_of("w"));
  EXPECT_EQ(row(0).substr(0, 3), "abc");
  EXPECT_EQ(at(1, 0).bg, gui::COLOUR_PALETTE | 46);
  // The block and the result take stack cells, so the top is saved and restored after the run.
  Cell* top = stack::state().top;
  Cell* block = stack::reserve_cell();
  cell::set_none(block);
  Cell* result = stack::reserve_cell();
  const char* bad = "p/make-view face [type: 'rich-text size: 4x1 text: \"ab\" data: [1x1 blink]] null-handle";
  // The view is made by loading and running Kel text under protection, so an error in it comes
  // back as a flag instead of ending the test.
  launcher::load_text(reinterpret_cast<const uint8_t*>(bad), int32_t(std::strlen(bad)), block);
  bool is_error = false;
  launcher::run_protected(block, result, &is_error);
  // blink is not a style that rich text takes, so making the view fails.
  EXPECT_TRUE(is_error);
  stack::state().top = top;
}

// ---- Timers ----

TEST_F(GuiWidgetsTest, RateGivesTheTimerInterval) {
  struct Case {
    const char* rate;
    int32_t ms;
  } cases[] = {{"3", 333},    {"0:00:02", 2000}, {"1000", 1},         {"1001", 1},
               {"none", -1}, {"2147483647", 1}, {"0:00:00.0001", 1}};
  for (const Case& c : cases) {
    Cell* top = stack::state().top;
    // eval leaves its result on the stack, so the top is restored after each case.
    EXPECT_EQ(gui::rate_interval(eval(c.rate)), c.ms) << c.rate;
    stack::state().top = top;
  }
  int32_t before = gui::timer_count();
  // A face with a rate gets one timer when it is shown.
  eval("w: show-it face [type: 'window size: 4x2 pane: reduce [b: face [type: 'base size: 1x1 rate: 3]]]");
  EXPECT_EQ(gui::timer_count(), before + 1);
  // Changing the rate through update-view keeps a single timer for the face rather than adding
  // another.
  eval("b/rate: 10 b/state/2: 65536 p/update-view b");
  EXPECT_EQ(gui::timer_count(), before + 1);
  // Faster than once a millisecond: still a timer, firing on every pass.
  eval("b/rate: 5000 b/state/2: 65536 p/update-view b");
  EXPECT_EQ(gui::timer_count(), before + 1);
  // The rate went none without an update: freeing the face still drops its timer.
  eval("b/rate: none p/destroy-view w false");
  EXPECT_EQ(gui::timer_count(), before);
}

// ---- Windows, freeing, focus ----

TEST_F(GuiWidgetsTest, HidingTheActiveWindowActivatesTheTopmostVisibleOne) {
  eval("w1: show-it face [type: 'window size: 4x2] w2: show-it face [type: 'window size: 4x2] "
       "w3: show-it face [type: 'window size: 4x2]");
  // The last window shown is the active one.
  EXPECT_EQ(gui::screen().active_window, id_of("w3"));
  // Hiding a window that is not active leaves the active window as it is.
  eval("w2/visible?: false w2/state/2: 512 p/update-view w2");
  EXPECT_EQ(gui::screen().active_window, id_of("w3"));
  // Hiding the active window makes the topmost window still visible active: w2 is hidden, so w1.
  eval("w3/visible?: false w3/state/2: 512 p/update-view w3");
  EXPECT_EQ(gui::screen().active_window, id_of("w1"));
  eval("w2/visible?: true w2/state/2: 512 p/update-view w2 p/show-window w2/state/1");
  EXPECT_EQ(gui::screen().active_window, id_of("w2"));
  // After the update, the number in w2's state block is back to 0.
  EXPECT_EQ(mold_of("w2/state/2"), "0");
}

TEST_F(GuiWidgetsTest, DestroyFreesThePaneFirstAndIgnoresKeptHandles) {
  eval("w: show-it face [type: 'window size: 6x2 pane: reduce [b: face [type: 'base size: 1x1]]]");
  uint32_t win = id_of("w"), b = id_of("b");
  // The raw handles are kept before destroy-view, which frees the pane's widget and then the
  // window's.
  eval("kept: w/state/1 kept-b: b/state/1 p/destroy-view w false");
  EXPECT_FALSE(gui::widget(win));
  EXPECT_FALSE(gui::widget(b));
  // Destroying a view sets the state of each freed face to none.
  EXPECT_EQ(mold_of("reduce [w/state b/state]"), "[none none]");
  // Freed indices come back oldest first: the pane's widget went first.
  uint32_t next = gui::create_widget(0);
  EXPECT_EQ(next & ((1u << gui::WIDGET_INDEX_BITS) - 1), b & ((1u << gui::WIDGET_INDEX_BITS) - 1));
  EXPECT_NE(next, b);
  gui::free_widget(next);
  // Calls on kept handles whose widgets were freed return none; make-view with the freed handle as
  // parent still returns a handle.
  EXPECT_EQ(mold_of("reduce [p/show-window kept p/refresh-window kept p/make-view face [size: 1x1] kept-b]"),
            "[none none handle!]");
  // Once a face's state is none, update-view, destroy-view and redraw on it each return none.
  EXPECT_EQ(mold_of("reduce [p/update-view w p/destroy-view w true p/redraw b]"), "[none none none]");
}

TEST_F(GuiWidgetsTest, AnUnfocusHandlerThatFreesTheNextFocusLeavesItToTheWindow) {
  eval("w: show-it face [type: 'window size: 10x3 pane: reduce ["
       "a: face [type: 'field size: 4x1 flags: [focusable]] b: face [type: 'field offset: 0x1 size: 4x1 flags: [focusable]]]]");
  uint32_t win = id_of("w"), a = id_of("a"), b = id_of("b");
  // The first focusable field takes the focus when the window is shown.
  EXPECT_EQ(gui::screen().focused, a);
  // The new handler destroys b as soon as any face reports unfocus.
  eval("system/view/awake: func [event /with face] [append log event/type if event/type = 'unfocus [p/destroy-view b false] none] clear log");
  // Moving the focus from a to b first tells a it lost the focus; its handler frees b, so the
  // focus goes to the window and no focus event is sent.
  gui::set_focus(win, b, nullptr);
  EXPECT_FALSE(gui::widget(b));
  EXPECT_EQ(gui::screen().focused, win);
  EXPECT_EQ(mold_of("log"), "[unfocus]");
  // Selecting a face in the window's `selected` moves the focus.
  eval("w/selected: a w/state/2: 1024 p/update-view w");
  EXPECT_EQ(gui::screen().focused, a);
}

TEST_F(GuiWidgetsTest, FreeingTheFocusedWidgetLeavesTheFocusToTheWindow) {
  // The focused face itself, and a panel holding it: the window keeps the keys.
  struct Case {
    const char* pane;
    const char* gone;
  };
  // Two cases: freeing the focused field itself, and freeing a panel that holds it.
  for (const Case& c : {Case{"a: face [type: 'field size: 4x1 flags: [focusable]]", "a"},
                        Case{"p1: face [type: 'panel size: 6x2 pane: reduce [a: face [type: 'field "
                             "size: 4x1 flags: [focusable]]]]",
                             "p1"}}) {
    eval((std::string("w: show-it face [type: 'window size: 10x3 pane: reduce [") + c.pane +
          " b: face [type: 'field offset: 0x2 size: 4x1 flags: [focusable]]]]")
             .c_str());
    uint32_t win = id_of("w"), a = id_of("a"), b = id_of("b");
    // The field inside the window, or inside the panel, is the first focusable one, so it starts
    // with the focus.
    ASSERT_EQ(gui::screen().focused, a) << c.pane;
    eval((std::string("p/destroy-view ") + c.gone + " false").c_str());
    EXPECT_FALSE(gui::widget(a)) << c.pane;
    EXPECT_EQ(gui::screen().focused, win) << c.pane;
    ASSERT_TRUE(gui::widget(win));
    // The window widget is marked as holding the focus, not just named in the screen state.
    EXPECT_TRUE(gui::widget(win)->flags & gui::wflag::FOCUSED) << c.pane;
    // A key now goes to the window's face, where Tab and Escape are handled.
    eval("clear log");
    key(gui::screen().focused, 9);
    // The key reaches the window's face; b is not freed by it.
    EXPECT_EQ(mold_of("log"), "[key-down key]") << c.pane;
    EXPECT_TRUE(gui::widget(b)) << c.pane;
    // Each case builds a fresh window, so the one before is destroyed.
    eval("p/destroy-view w false");
  }
}

TEST_F(GuiWidgetsTest, UpdateViewAppliesOffsetSizeAndFlags) {
  eval("w: show-it face [type: 'window size: 10x4 pane: reduce [b: face [type: 'base offset: 1x1 size: 2x1]]] "
       "b/offset: 3x2 b/size: 4x2 b/enabled?: false b/flags: [all-over password] b/state/2: 2822 p/update-view b");
  const gui::Widget* b = gui::widget(id_of("b"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->left, 3.0f);
  EXPECT_EQ(b->top, 2.0f);
  // The right and bottom edges are the offset plus the size: 3 + 4 = 7 and 2 + 2 = 4.
  EXPECT_EQ(b->right, 7.0f);
  EXPECT_EQ(b->bottom, 4.0f);
  EXPECT_TRUE(b->flags & gui::wflag::DISABLED);
  EXPECT_TRUE(b->flags & gui::wflag::ALL_OVER);
  EXPECT_TRUE(b->flags & gui::wflag::PASSWORD);
  EXPECT_EQ(mold_of("system/view/auto-sync?"), "true");
}

// A runtime shut down with a window still shown, then made again in the same process (an
// embedder's or a test binary's restart): the new one starts with no widget of the old,
// its builders and routines are its own, and the collector never sees the old faces.
TEST_F(GuiWidgetsTest, ARuntimeMadeAgainAfterAShownWindowStartsClean) {
  eval("w: show-it face [type: 'window size: 20x3 pane: reduce [f: face [type: 'field size: 10x1 text: copy \"ab\"]]]");
  uint32_t old_window = id_of("w"), old_field = id_of("f");
  ASSERT_TRUE(old_window && old_field);
  // A key is handled before shutdown, so the old field is known to be working.
  key(old_field, 'c');
  EXPECT_EQ(mold_of("f/text"), "\"abc\"");
  // The runtime is shut down with the window still shown, then booted again.
  runtime::shutdown();
  boot();
  EXPECT_EQ(gui::live_widget_count(), 0u);
  EXPECT_FALSE(gui::widget(old_window));
  EXPECT_FALSE(gui::widget(old_field));
  EXPECT_TRUE(gui::screen().window_stack.empty());
  // A collection right after the new boot runs while the old faces are no longer in any widget.
  gc::collect();
  // The console and the Kel helpers were lost with the old runtime, so SetUp builds them again.
  SetUp();  // the console and the helper functions, in the new runtime
  // The builders of `system` ran for this runtime, and the routines are bound in it.
  EXPECT_EQ(mold_of("reduce [in system/standard/port 'spec  object? system/locale  routine? :p/make-view]"),
            "[spec true true]");
  eval("w: show-it face [type: 'window size: 20x3 pane: reduce [f: face [type: 'field size: 10x1 text: copy \"x\"]]]");
  uint32_t field = id_of("f");
  ASSERT_TRUE(field);
  // The new field's handle is not equal to the old one.
  EXPECT_NE(field, old_field);
  key(field, 'y');
  // A collection after editing leaves the edited text in place.
  gc::collect();
  EXPECT_EQ(mold_of("f/text"), "\"xy\"");
  // Only the new window and its field are live.
  EXPECT_EQ(gui::live_widget_count(), 2u);
}

}  // namespace
}  // namespace kel::test
