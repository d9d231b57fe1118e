// Keys dispatched to the faces with start-up's awake and event functions: what each of
// them, the face's actors, those it bubbles up to and the user's own functions see, whether
// awake runs them in Kel or the backend finds there is nothing to run.
#include <gtest/gtest.h>

#include <string>

#include "gui/terminal/console_io.h"
#include "gui/terminal/event_loop.h"
#include "gui/terminal/screen.h"
#include "gui/terminal/widgets.h"
#include "tests/unit/gui_fixture.h"

namespace kel::test {
namespace {

class GuiDispatchTest : public GuiConsoleTest {
 protected:
  void SetUp() override {
    start_console(40, 10);
    gui::console().set_up = true;
    gui::console().full_screen = true;
    eval("log: copy [] old-do-actor: :do-actor old-awake: :system/view/awake");
  }
  void TearDown() override {
    eval("unview/all");
    gui::console().set_up = false;
    GuiConsoleTest::TearDown();
  }
  // Keys typed into the focused field of a new window; the log and the field's text.
  std::string type(const char* setup, const char* keys) {
    eval("unview/all clear log "
         "f: make face! [type: 'field offset: 0x0 size: 10x1 text: copy \"\" flags: 'focusable] "
         "w: make face! [type: 'window size: 20x3 pane: reduce [f]] "
         "view/no-wait w w/selected: f");
    eval(setup);
    eval("clear log");
    for (const char* k = keys; *k; ++k) gui::make_key_event(0, *k, 0);
    return mold_of("reduce [log f/text]");
  }
};

TEST_F(GuiDispatchTest, KeysReachActorsEventFunctionsAndTheField) {
  struct Case {
    const char* setup;
    const char* keys;
    const char* expected;
  } cases[] = {
      {"", "ab", "[[] \"ab\"]"},
      {"f/actors: object [on-key: func [f e] [append log e/key]]", "ab", "[[#\"a\" #\"b\"] \"ab\"]"},
      {"f/actors: object [on-key: none on-key-down: false]", "ab", "[[] \"ab\"]"},
      // bubbling: the window's actors see the field's keys; what they answer ends nothing
      {"w/actors: object [on-key-down: func [f e] [append log f/type]]", "a", "[[window] \"a\"]"},
      {"w/actors: object [on-key: func [f e] ['done]]", "ab", "[[] \"ab\"]"},
      {"w/actors: object [on-key: func [f e] ['stop]]", "ab", "[[] \"ab\"]"},  // counts as not done
      // a user's event function sees each event, and may end its dispatch
      {"insert-event-func 'spy [append log event/type none]", "a", "[[key-down key] \"a\"]"},
      {"remove-event-func 'spy insert-event-func 'eat [either event/key = #\"x\" ['done] [none]]", "axb",
       "[[] \"ab\"]"},
      {"remove-event-func 'eat do-actor: func [f e t] [append log t ()]", "a",
       "[[key-down key-down key-down key key key] \"a\"]"},
      {"do-actor: :old-do-actor system/view/capturing?: true "
       "w/actors: object [on-detect: func [f e] [append log e/type none]]",
       "a", "[[key-down key] \"a\"]"},
      {"system/view/capturing?: false "
       "system/view/awake: func [e /with f] [append log e/key none]",
       "a", "[[#\"a\" #\"a\"] \"a\"]"},
      {"system/view/awake: :old-awake system/view/debug?: true", "a", "[[] \"a\"]"},
      {"system/view/debug?: false", "ab", "[[] \"ab\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(type(c.setup, c.keys), c.expected) << c.setup;
}

}  // namespace
}  // namespace kel::test
