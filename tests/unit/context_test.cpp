// Tests of contexts: from-spec, global case variants, assign and value-slot with their errors,
// binding (self rule, self-containing blocks), add-set-words, clone and growth.
#include "words_fixture.h"

#include "runtime/cycle.h"
#include "runtime/datatypes/object.h"

namespace kel::test {
namespace {

class ContextTest : public WordsTest {
 protected:
  // Makes an unbound word: no context in w1, the symbol id in w2, and NO_INDEX in w3.
  static Cell w(const char* text, uint32_t type = T_WORD) {
    return Cell{type, 0, uint32_t(sym(text)), context::NO_INDEX};
  }
  // Lists each entry's spelling in index order, so tests can check order, removal of duplicates
  // and which spelling was kept.
  static std::vector<std::string> names(Node ctx) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < context::word_count(ctx); ++i)
      out.push_back(symbol::text(int32_t(context::word_at(ctx, i)->w2)));
    return out;
  }
  // Keeps a context node across allocations (rewritten when it moves).
  struct HeldCtx {
    Cell cell;
    gc::Root root;
    // cell is declared before root, so it is built before root takes its address. Because root
    // watches this object's own cell, a HeldCtx is used where it stands.
    explicit HeldCtx(Node n) : cell{T_OBJECT, n, 0, 0}, root(&cell) {}
    // Reads through the rooted cell on each call, so a node moved by an allocation is seen.
    // Callers call ctx() again after allocating instead of caching the Node.
    Node operator()() const { return cell.w1; }
  };
};

// Kel rows (later): `f: func [x] ['x] w: f 5 get w` => !! script/not-in-context;
// `set w 1` => !! script/not-defined; `foo: 1 Foo: 2 foo` => 2.

TEST_F(ContextTest, FromSpecTakesWordsInOrderOnceEach) {
  // The refinement and get-word are kept as plain entries, while the integer and the set-word e
  // are skipped. Each entry's w3 is its own index, 0 to 3.
  Cell* spec = block_of({w("a"), w("b"), w("c", T_REFINEMENT), w("d", T_GET_WORD), integer(5), w("e", T_SET_WORD)});
  HeldCtx ctx(context::from_spec(spec, false, false, context::KIND_OBJECT));
  EXPECT_EQ(names(ctx()), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(memory::units(memory::node_buffer(context::values_node(ctx()))), 4u) << "values parallel the words";
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(int32_t(context::word_at(ctx(), i)->w3), i);

  // a, A and 'a collapse into one entry, so lookup here ignores case, and the first spelling, "a",
  // is kept.
  Cell* spec2 = block_of({w("a"), w("A"), w("a", T_LIT_WORD)});
  HeldCtx one(context::from_spec(spec2, false, false, context::KIND_OBJECT));
  EXPECT_EQ(names(one()), (std::vector<std::string>{"a"}));
  EXPECT_EQ(memory::units(memory::node_buffer(context::values_node(one()))), 1u);

  // Built as a function context with the second flag true, the context is stack-held. It has no
  // values node, and its cell's w2 of 0 means it is not running.
  HeldCtx fn(context::from_spec(spec, true, false, context::KIND_FUNCTION));
  EXPECT_TRUE(context::stack_held_q(fn()));
  EXPECT_EQ(context::values_node(fn()), 0u);
  EXPECT_EQ(context::cell_of(fn())->w2, 0u) << "not running";
}

TEST_F(ContextTest, GlobalCaseVariantSharesTheFirstSlot) {
  Cell& foo = keep(global_word("foo"));
  int32_t before = context::word_count(context::global);
  // Exact lookup gives Foo an entry of its own that carries foo's slot index in w3. Assigning
  // through either spelling writes the same value, so Foo: 2 makes foo read 2.
  Cell& Foo = keep(context::add_global_word(sym("Foo")));  // exact lookup: an entry of its own
  EXPECT_EQ(context::word_count(context::global), before + 1);
  EXPECT_EQ(Foo.w3, foo.w3) << "the second entry carries foo's index";
  EXPECT_EQ(symbol::text(int32_t(Foo.w2)), "Foo");
  // foo: 1 Foo: 2 foo => 2
  set_value(foo, integer(1));
  set_value(Foo, integer(2));
  EXPECT_EQ(cell::get_int(value_of(foo)), 2);
  // Canonical lookup with keep-case: the spelling asked for, on foo's slot, nothing added.
  int32_t n = context::word_count(context::global);
  int32_t FOO_id = sym("FOO");
  // With canonical lookup, FOO finds foo's entry and nothing is added. The keep-case flag chooses
  // whether the returned word spells the name as asked ("FOO") or as the entry does ("foo").
  Cell FOO = context::add_word(FOO_id, true, true);
  EXPECT_EQ(context::word_count(context::global), n);
  EXPECT_EQ(symbol::text(int32_t(FOO.w2)), "FOO");
  EXPECT_EQ(FOO.w3, foo.w3);
  // Without keep-case: the entry's own spelling.
  Cell plain = context::add_word(FOO_id, true, false);
  EXPECT_EQ(symbol::text(int32_t(plain.w2)), "foo");
}

TEST_F(ContextTest, AssignResolvesUnboundIndexAndAddsMissingWords) {
  Cell& g = keep(w("fresh-word"));
  g.w1 = context::global;
  int32_t n = context::word_count(context::global);
  Cell v = integer(7);
  // The word names the global context but has NO_INDEX, so assign resolves it by adding a new
  // entry and writes the index back into w3.
  context::assign(&g, &v, context::global, true);
  EXPECT_NE(g.w3, context::NO_INDEX);
  EXPECT_EQ(context::word_count(context::global), n + 1);
  EXPECT_EQ(cell::get_int(value_of(g)), 7);
  Cell& again = keep(w("FRESH-WORD"));
  again.w1 = context::global;
  context::assign(&again, &v, context::global, true);
  EXPECT_EQ(again.w3, g.w3) << "a case variant reaches the same slot";
  EXPECT_EQ(cell::get_int(context::value_of_symbol(sym("fresh-word"), context::global)), 7);
}

TEST_F(ContextTest, UnresolvedAndNotRunningWordsRaise) {
  Cell unresolved = w("zz-never-set");
  unresolved.w1 = context::global;
  // A global word with no value raises no_value instead of returning a slot.
  EXPECT_RAISES(context::value_slot(&unresolved, context::global), err::script::no_value);

  Cell* spec = block_of({w("x")});
  HeldCtx fn(context::from_spec(spec, true, false, context::KIND_FUNCTION));
  Cell& x = keep(*context::word_at(fn(), 0));
  // A function context that is not running has no values. Reading a slot raises not_in_context;
  // assigning or pushing raises not_defined.
  EXPECT_RAISES(context::value_slot(&x, fn()), err::script::not_in_context);
  Cell one = integer(1);
  EXPECT_RAISES(context::assign(&x, &one, fn(), true), err::script::not_defined);
  EXPECT_RAISES(word::push_value_at(fn(), 0), err::script::not_defined);

  // Running: the argument cells on the stack are the values.
  Cell* arg = stack::push_copy(&one);
  // Marks the context as running: w2 holds the stack index of the first argument plus one, so 0
  // can keep meaning not running. Slots then resolve to the stack cells themselves.
  context::cell_of(fn())->w2 = stack::index_of(arg) + 1;
  Cell five = integer(5);
  context::assign(&x, &five, fn(), true);
  EXPECT_EQ(cell::get_int(arg), 5);
  EXPECT_EQ(context::value_slot(&x, fn()), arg);
  // Restores the not-running mark for the context.
  context::cell_of(fn())->w2 = 0;
}

TEST_F(ContextTest, BindingASelfContainingBlockReturns) {
  Cell* blk = block_of({w("a")});
  Cell inner = *blk;
  *runtime::series_append_cell_node(blk->w2) = inner;  // [a [...]] holding itself
  Cell a = global_word("a");
  // Binding a block that holds itself still returns the block and binds a. The cycle depth back at
  // 0 shows the guard's entries were all removed.
  EXPECT_EQ(context::bind_block(blk, context::global, false), blk);
  EXPECT_EQ(at(blk, 0)->w1, context::global);
  EXPECT_EQ(at(blk, 0)->w3, a.w3);
  EXPECT_EQ(cycle::depth(), 0u);
}

// With each block holding the next, binding recurses once per level: 999 levels succeed and 1000
// raise too_deep. The depth of 0 after the raise shows the guard unwinds on error too.
TEST_F(ContextTest, BindingNestsUpToTheCycleGuardsDepth) {
  // A chain of blocks, each holding a word and the next block.
  auto chain = [&](int depth) {
    Cell* outer = block_of({w("a")});
    Cell* last = outer;
    for (int i = 1; i < depth; ++i) {
      Cell* inner = block_of({w("a")});
      *runtime::series_append_cell_node(last->w2) = *inner;
      last = inner;
    }
    return std::make_pair(outer, last);
  };
  global_word("a");
  auto [outer, last] = chain(999);
  context::bind_block(outer, context::global, false);
  EXPECT_EQ(at(last, 0)->w1, context::global) << "999 levels bind";
  stack::reset();
  // A plain local: clang 14 cannot capture a structured binding in the check's lambda.
  auto deep = chain(1000).first;
  EXPECT_RAISES(context::bind_block(deep, context::global, false), err::internal::too_deep);
  EXPECT_EQ(cycle::depth(), 0u);
  stack::reset();
}

TEST_F(ContextTest, ObjectBindingGivesTheSelfWordIndexMinusOne) {
  // [self self: 'self] bound with the self flag; the object's spec holds `self` as a field.
  Cell* spec = block_of({w("self", T_SET_WORD), w("other", T_SET_WORD)});
  // An object context for 4 words with the third flag true; its self cell is filled in below.
  HeldCtx obj(context::create(4, false, true, 0, context::KIND_OBJECT));
  context::add_set_words(obj(), spec);
  *context::self_cell(obj()) = Cell{T_OBJECT, obj(), 0, 0};
  Cell* body = block_of({w("self"), w("self", T_SET_WORD), w("self", T_LIT_WORD), w("other")});
  uint32_t other = uint32_t(sym("other"));
  // An issue pre-bound to the global context with the symbol `other`; binding must leave it as it
  // is.
  Cell* issue = runtime::series_append_cell_node(body->w2);
  *issue = Cell{T_ISSUE, context::global, other, context::NO_INDEX};
  // A paren holding `other` is built on the stack and appended as element 5, to show that binding
  // descends into parens.
  Cell paren{T_PAREN, 0, memory::series_new_cells(2), 0};
  Cell* p = stack::push_copy(&paren);
  *runtime::series_append_cell_node(p->w2) = w("other");
  *runtime::series_append_cell_node(body->w2) = *p;
  // With the self flag, only the word! self gets NO_INDEX and reads the self cell. self: and 'self
  // bind to the self field's index like any other word.
  context::bind_block(body, obj(), true);
  int32_t self_index = context::find_symbol(obj(), sym("self"), true);
  EXPECT_EQ(at(body, 0)->w1, obj());
  EXPECT_EQ(at(body, 0)->w3, context::NO_INDEX) << "word! self under the self flag";
  EXPECT_EQ(context::value_slot(at(body, 0), obj()), context::self_cell(obj())) << "reads the self-cell";
  for (uint32_t i : {1u, 2u}) {
    EXPECT_EQ(at(body, i)->w1, obj());
    EXPECT_EQ(int32_t(at(body, i)->w3), self_index) << "bound like any other word";
  }
  EXPECT_EQ(int32_t(at(body, 3)->w3), context::find_symbol(obj(), sym("other"), true));
  EXPECT_EQ(at(body, 4)->w1, context::global) << "issues are left alone";
  Cell* nested = memory::head_cells(memory::node_buffer(at(body, 5)->w2));
  EXPECT_EQ(nested->w1, obj()) << "parens are walked";

  // Without the self flag the word! self is bound like the rest.
  Cell* again = block_of({w("self")});
  context::bind_block(again, obj(), false);
  EXPECT_EQ(int32_t(at(again, 0)->w3), self_index);
}

// add_set_words returns true only when it adds an entry. Plain words add nothing; a: is added
// once, and a repeat returns false. An index of 9, past the 2-item tail, is clamped and scans
// nothing.
TEST_F(ContextTest, AddSetWordsReportsGrowth) {
  HeldCtx ctx(context::create(2, false, false, 0, context::KIND_OBJECT));
  Cell* words_only = block_of({w("a"), w("b")});
  EXPECT_FALSE(context::add_set_words(ctx(), words_only));
  Cell* with_set = block_of({w("a", T_SET_WORD), w("b")});
  EXPECT_TRUE(context::add_set_words(ctx(), with_set));
  EXPECT_FALSE(context::add_set_words(ctx(), with_set)) << "already there";
  Cell past = *with_set;
  past.w1 = 9;  // an index past the tail is clamped
  EXPECT_FALSE(context::add_set_words(ctx(), &past));
  EXPECT_EQ(names(ctx()), (std::vector<std::string>{"a"}));
}

TEST_F(ContextTest, ObjectFieldAssignmentMarksTheEntry) {
  Cell* spec = block_of({w("a", T_SET_WORD), w("b", T_SET_WORD)});
  HeldCtx obj(context::create(2, false, true, 0, context::KIND_OBJECT));
  context::add_set_words(obj(), spec);
  Cell& b = keep(*context::word_at(obj(), 1));
  // WORD_ASSIGNED starts clear and is set on b's entry alone by the assign below; a's entry stays
  // clear.
  EXPECT_EQ(context::word_at(obj(), 1)->header & hdr::WORD_ASSIGNED, 0u);
  Cell v = integer(3);
  context::assign(&b, &v, obj(), true);  // no change record: nothing fires
  EXPECT_NE(context::word_at(obj(), 1)->header & hdr::WORD_ASSIGNED, 0u);
  EXPECT_EQ(context::word_at(obj(), 0)->header & hdr::WORD_ASSIGNED, 0u);
  EXPECT_EQ(cell::get_int(value_of(b)), 3);
  // A change record without handlers: the value is stored and nothing fires.
  *context::self_cell(obj()) = Cell{T_OBJECT, obj(), 0, 0};
  // A change record built with -1 in its first argument; assigning still stores the value and
  // leaves the stack top where it was.
  Node rec = object::new_change_record(-1, 0, 0, -1, 0, 0);
  context::self_cell(obj())->w3 = rec;
  Cell* top = stack::state().top;
  Cell four = integer(4);
  context::assign(&b, &four, obj(), true);
  EXPECT_EQ(cell::get_int(value_of(b)), 4);
  EXPECT_EQ(stack::state().top, top) << "the stack top is restored";
  // A record naming field a as on-change* while a holds an integer: the value is stored,
  // then the handler check raises.
  rec = object::new_change_record(0, 0, 0, -1, 0, 0);
  context::self_cell(obj())->w3 = rec;
  Cell a = *context::word_at(obj(), 0);
  // Replacing the header turns the copied entry into a plain word cell without the entry's flags,
  // to assign through.
  a.header = T_WORD;
  Cell& ka = keep(a);
  context::assign(&ka, &v, obj(), false);
  EXPECT_RAISES(context::assign(&b, &four, obj(), true), err::script::invalid_obj_evt);
  EXPECT_EQ(cell::get_int(value_of(b)), 4);
  // The raise leaves the stack top moved, so it is put back by hand before assigning with
  // notification off.
  stack::state().top = top;
  context::assign(&b, &v, obj(), false);  // notification off: no call
}

TEST_F(ContextTest, SetOrAddAndAddMissing) {
  HeldCtx ctx(context::create(1, false, false, 0, context::KIND_OBJECT));
  Cell a = w("a"), b = w("B");
  Cell one = integer(1), two = integer(2);
  // The second set_or_add overwrites a. add_missing_with_value skips a, since A finds it
  // regardless of case, and adds B with 1, which a lookup of b then finds.
  context::set_or_add(ctx(), &a, &one);
  context::set_or_add(ctx(), &a, &two);
  context::add_missing_with_value(ctx(), &a, &one);
  context::add_missing_with_value(ctx(), &b, &one);
  EXPECT_EQ(names(ctx()), (std::vector<std::string>{"a", "B"}));
  EXPECT_EQ(cell::get_int(context::value_of_symbol(sym("A"), ctx())), 2);
  EXPECT_EQ(cell::get_int(context::value_of_symbol(sym("b"), ctx())), 1);
  EXPECT_EQ(context::value_of_symbol(sym("nothing-here"), ctx()), nullptr);
}

// Cloning a function context as an object repoints only the held cell. The fresh node's words
// point at it, the stack-held and self flags carry over, and the kind becomes KIND_OBJECT. Adding
// r grows only the clone, to 3 words; the original keeps 2.
TEST_F(ContextTest, CloneRepointsWordsAndKeepsFlags) {
  Cell* spec = block_of({w("p"), w("q")});
  Cell fn{T_FUNCTION, context::from_spec(spec, true, true, context::KIND_FUNCTION), 0, 0};
  Cell* original = stack::push_copy(&fn);
  Cell* held = stack::push_copy(&fn);
  Node fresh = context::clone(held, context::KIND_OBJECT);
  EXPECT_EQ(held->w1, fresh);
  EXPECT_NE(fresh, original->w1);
  EXPECT_EQ(names(fresh), (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(context::word_at(fresh, 1)->w1, fresh);
  EXPECT_TRUE(context::stack_held_q(fresh));
  EXPECT_TRUE(context::has_self_q(fresh));
  EXPECT_EQ(context::kind_of(fresh), context::KIND_OBJECT);
  int32_t added = -1;
  context::find_or_add_symbol(fresh, sym("r"), true, &added);
  EXPECT_EQ(context::word_count(held->w1), 3);
  EXPECT_EQ(context::word_count(original->w1), 2) << "the old context is untouched";
}

// Object contexts of a few words keep their word list without a hash index; passing
// FLAT_WORDS words gives them one, each entry keeping its index, binding and flags.
TEST_F(ContextTest, SmallObjectContextsTakeAnIndexWhenTheyGrow) {
  HeldCtx ctx(context::create(3, false, true, 0, context::KIND_OBJECT));
  EXPECT_TRUE(context::flat_q(ctx()));
  // A dedups into a, giving a, b, c. find_symbol with true ignores case, so B finds index 1; with
  // false it needs an exact match and returns -1.
  context::add_set_words(ctx(), block_of({w("a", T_SET_WORD), w("b", T_SET_WORD), w("A", T_SET_WORD),
                                          w("c", T_SET_WORD)}));
  EXPECT_EQ(names(ctx()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(context::find_symbol(ctx(), sym("B"), true), 1);
  EXPECT_EQ(context::find_symbol(ctx(), sym("B"), false), -1);
  Cell& b = keep(*context::word_at(ctx(), 1));
  Cell v = integer(7);
  context::assign(&b, &v, ctx(), false);

  // Creating from ctx copies its words and their flags. Only the object copy stays flat; the
  // function copy does not, which flat_q(c) == (c == copy()) checks.
  HeldCtx copy(context::create(3, false, true, ctx(), context::KIND_OBJECT));
  HeldCtx fn(context::create(3, true, false, ctx(), context::KIND_FUNCTION));
  for (Node c : {copy(), fn()}) {
    EXPECT_EQ(context::flat_q(c), c == copy());
    EXPECT_EQ(names(c), names(ctx()));
    EXPECT_NE(context::word_at(c, 1)->header & hdr::WORD_ASSIGNED, 0u) << "flags copied";
    EXPECT_EQ(context::find_symbol(c, sym("C"), true), 2);
  }

  // Growing to nine words leaves flat form, after which each entry still holds ctx in w1, its own
  // index in w3, its flags, and b's value of 7.
  for (const char* name : {"d", "e", "f", "g", "h", "i"}) {
    Cell s = w(name, T_SET_WORD);
    context::find_or_add_word_index(ctx(), &s);
  }
  EXPECT_FALSE(context::flat_q(ctx()));
  EXPECT_EQ(names(ctx()), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(context::word_at(ctx(), i)->w1, ctx());
    EXPECT_EQ(int32_t(context::word_at(ctx(), i)->w3), i);
    EXPECT_EQ(context::find_symbol(ctx(), int32_t(context::word_at(ctx(), i)->w2), true), i);
  }
  EXPECT_NE(context::word_at(ctx(), 1)->header & hdr::WORD_ASSIGNED, 0u);
  EXPECT_EQ(cell::get_int(value_of(b)), 7);
  EXPECT_EQ(memory::units(memory::node_buffer(context::values_node(ctx()))), 9u);
  Cell* blk = block_of({w("I"), w("b"), w("self"), w("z")});
  context::bind_block(blk, ctx(), true);
  EXPECT_EQ(at(blk, 0)->w3, 8u);
  EXPECT_EQ(at(blk, 1)->w3, 1u);
  EXPECT_EQ(at(blk, 2)->w3, context::NO_INDEX) << "self reads the object";
  EXPECT_EQ(at(blk, 3)->w1, 0u);
  EXPECT_EQ(names(copy()), (std::vector<std::string>{"a", "b", "c"})) << "the copy is untouched";
}

TEST_F(ContextTest, WordListsGrowAndBindingFollows) {
  HeldCtx ctx(context::create(4, false, false, 0, context::KIND_OBJECT));
  std::vector<Cell> items;
  // Each new set-word gets the next index, so after 3000 additions the word count and values
  // length are both 3000.
  for (int i = 0; i < 3000; ++i) {
    Cell s = w(("f" + std::to_string(i)).c_str(), T_SET_WORD);
    int32_t idx = context::find_or_add_word_index(ctx(), &s);
    ASSERT_EQ(idx, i);
  }
  EXPECT_EQ(context::word_count(ctx()), 3000);
  EXPECT_EQ(memory::units(memory::node_buffer(context::values_node(ctx()))), 3000u);
  // F2999 matches f2999 regardless of case after all that growth, while unknown keeps w1 0.
  Cell* blk = block_of({w("F2999"), w("f17"), w("unknown")});
  context::bind_block(blk, ctx(), false);
  EXPECT_EQ(at(blk, 0)->w3, 2999u);
  EXPECT_EQ(at(blk, 1)->w3, 17u);
  EXPECT_EQ(at(blk, 2)->w1, 0u) << "left as it was";
}

}  // namespace
}  // namespace kel::test
