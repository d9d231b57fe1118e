// string! make, to, form and mold: building any-string values from specs and writing a
// string's text, plain or in its quoted or braced literal form with caret escapes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/string.h"
#include "runtime/error.h"
#include "runtime/datatypes/actions.h"
#include "runtime/gc.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace kel::string {

namespace {

// Wraps a datatype id in a cell so that make and to can name the target type when they raise an
// error.
Cell datatype_cell(uint32_t id) { return Cell{T_DATATYPE, id, 0, 0}; }

// Characters from head to head + n of the source as a new series of the source's unit.
Node copy_chars(Cell* source) {
  int32_t n = count_from_head(source);
  uint32_t u = unit_of(source);
  Cell src = *source;
  gc::Root keep(&src);
  // The source copy is rooted because series_new allocates; asking for at least one unit means an
  // empty source still gets a buffer.
  Node node = memory::series_new(uint32_t(std::max(n, 1)), u, 0);
  // The source buffer is looked up only after the allocation, through the rooted copy's node.
  SeriesBuffer* sb = memory::node_buffer(src.w2);
  SeriesBuffer* b = memory::node_buffer(node);
  std::memcpy(memory::head(b), memory::head(sb) + size_t(src.w1) * u, size_t(n) * u);
  // Tail is a byte offset: for example, 5 characters of unit 2 set it 10 bytes past head.
  b->tail = b->head + uint32_t(n) * u;
  return node;
}

// The /part count: an integer's payload, a float truncated and clamped to 32 bits.
int32_t part_count(const Cell* part) {
  if (cell::type(part) == T_INTEGER) return int32_t(part->w2);
  // Types other than integer and float give -1, and form clamps that to 0, so nothing is copied.
  if (cell::type(part) != T_FLOAT) return -1;
  // Floats are truncated: 3.9 gives 3, NaN and negatives give 0, and values at or above 2147483647
  // give that limit.
  double d = cell::get_double(part);
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return 0x7FFFFFFF;
  if (d <= 0) return 0;
  return int32_t(d);
}

}  // namespace

bool part_given(const Cell* part) {
  const stack::State& st = stack::state();
  // A refinement counts as given only when its cell lies strictly between the stack base and top,
  // so a null or foreign pointer reads as absent.
  return part && st.base && part > st.base && part < st.top;
}

// ---- form and mold ----

int32_t form(Cell* value, Cell* out, Cell* part, int32_t budget) {
  Cell v = *value;
  gc::Root keep(&v);
  int32_t rest = count_from_head(&v);
  int32_t limit = part_given(part) ? std::max(part_count(part), 0) : -1;
  concat_part(out, &v, limit, 0, true, MODE_APPEND);
  // The budget drops by all characters from head, even under /part: budget 100, 30 characters and
  // /part 5 give 70.
  return budget - rest;
}

namespace {

int32_t mold_as(Cell* value, Cell* out, bool all, Cell* part, int32_t budget, bool may_brace) {
  Cell v = *value;
  gc::Root keep(&v);
  int32_t rest = count_from_head(&v);
  int32_t head = int32_t(v.w1);
  // Under /part, budget bounds the characters molded; otherwise the whole text from head is
  // molded.
  int32_t range = part_given(part) ? std::clamp(budget, 0, rest) : rest;
  int32_t end = head + range;

  int32_t lfs = 0, quotes = 0;
  for (int32_t i = head; i < end; ++i) {
    int32_t c = codepoint_at(&v, i);
    if (c == '\n') ++lfs;
    else if (c == '"') ++quotes;
  }
  // Braces are chosen for three or more line feeds, any quote, or 50 or more characters counted
  // from head, even when /part shortens the range.
  bool braced = may_brace && (lfs >= 3 || quotes > 0 || rest >= 50);
  add_codepoint(out, braced ? '{' : '"');
  if (!braced) {
    for (int32_t i = head; i < end; ++i) mold_char(out, codepoint_at(&v, i), all);
  } else {
    // One pass finds the first opening brace that never closes inside the range (the one
    // where brace_closes first fails): asking brace_closes at every brace is quadratic.
    int32_t first_open = end;
    {
      std::vector<int32_t> open;
      for (int32_t i = head; i < end; ++i) {
        int32_t c = codepoint_at(&v, i);
        // Each closing brace matches the latest open one, and one with nothing open is ignored.
        // For example, "{a}{b" leaves only position 3 open, so first_open is 3.
        if (c == '{') open.push_back(i);
        else if (c == '}' && !open.empty()) open.pop_back();
      }
      if (!open.empty()) first_open = open.front();
    }
    int32_t depth = 0;
    bool balanced = true;
    for (int32_t i = head; i < end; ++i) {
      int32_t c = codepoint_at(&v, i);
      switch (c) {
        case '{':
          // From first_open on, every opening brace is escaped and adds no depth, so the braces
          // that do close inside the range still pair up.
          if (i >= first_open) balanced = false;
          if (balanced) {
            ++depth;
          } else {
            add_codepoint(out, '^');
          }
          add_codepoint(out, '{');
          break;
        case '}':
          if (depth > 0) --depth;
          else add_codepoint(out, '^');
          add_codepoint(out, '}');
          break;
        case '"':
          // Inside braces a quote needs no escape, and a caret is doubled.
          add_codepoint(out, '"');
          break;
        case '^':
          add_codepoint(out, '^');
          add_codepoint(out, '^');
          break;
        default:
          mold_char(out, c, all);
      }
    }
  }
  add_codepoint(out, braced ? '}' : '"');
  // The two delimiters are charged to the budget as well as the range.
  return budget - range - 2;
}

}  // namespace

int32_t mold(Cell* value, Cell* out, bool /*only*/, bool all, bool /*flat*/, Cell* part,
             int32_t budget, int32_t /*indent*/) {
  // Ignores only, flat and indent, and may choose the braced form.
  return mold_as(value, out, all, part, budget, true);
}

int32_t mold_quoted(Cell* value, Cell* out, bool all, Cell* part, int32_t budget) {
  // Never braces, whatever the text holds.
  return mold_as(value, out, all, part, budget, false);
}

// ---- make and to ----

Cell* make(Cell* prototype, Cell* spec, uint32_t type) {
  uint32_t st = cell::type(spec);
  // Binary specs other than numbers are converted through binary::to; money raises an error first.
  if (type == T_BINARY) {
    if (st == T_MONEY) {
      Cell dt = datatype_cell(T_BINARY);
      error::raise(err::script::bad_make_arg, &dt, spec);
    }
    if (st != T_INTEGER && st != T_FLOAT) return binary::to(prototype, spec, type);
  }
  if (st == T_INTEGER || st == T_FLOAT) {
    // A number gives an empty series of that capacity, and a negative one is out of range.
    int32_t n = runtime::get_integer_arg(spec);
    if (n < 0) error::raise(err::script::out_of_range, spec);
    Node node = memory::series_new_bytes(uint32_t(n));
    *prototype = Cell{type, 0, node, 0};
    return prototype;
  }
  return to(prototype, spec, type);
}

Cell* to(Cell* prototype, Cell* spec, uint32_t type) {
  Cell s = *spec;
  gc::Root keep(&s);
  uint32_t st = cell::type(&s);
  Cell result{T_NONE, 0, 0, 0};
  // The result is rooted because forming into it allocates.
  gc::Root keep_result(&result);
  if (st == T_NONE) {
    Cell dt = datatype_cell(T_STRING);
    // The error names string! whatever the target type.
    error::raise(err::script::bad_to_arg, &dt, &s);
  } else if (st == T_BLOCK || st == T_PAREN || st == T_HASH) {
    // Each value formed, without separators, as append does.
    init_cell(&result, 16);
    for (uint32_t i = s.w1;; ++i) {
      // The index check is made against the buffer each time, since a formed item may have grown
      // or moved it.
      SeriesBuffer* b = memory::node_buffer(s.w2);  // re-read: forming allocates
      if (i >= memory::units(b)) break;
      Cell item = memory::head_cells(b)[i];
      gc::Root keep_item(&item);
      actions::direct_form(&item, &result, nullptr, 0x7FFFFFFF);
    }
  } else if (any_string_q(st)) {
    result = Cell{T_STRING, 0, copy_chars(&s), 0};
  } else if (st == T_REFINEMENT) {
    // string! takes the name alone; the other targets keep the slash.
    init_cell(&result, 16);
    if (type == T_STRING) actions::direct_form(&s, &result, nullptr, 0x7FFFFFFF);
    else actions::direct_mold(&s, &result, false, false, false, nullptr, 0x7FFFFFFF, 0);
  } else if (st == T_BINARY) {
    SeriesBuffer* b = memory::node_buffer(s.w2);
    int32_t n = int32_t(memory::used_bytes(b));
    int32_t h = std::clamp(int32_t(s.w1), 0, n);
    // Bytes from the clamped index to the used end are copied out, then decoded as UTF-8.
    std::vector<uint8_t> bytes(memory::head(b) + h, memory::head(b) + n);
    Cell* made = from_utf8_binary(bytes.data(), int32_t(bytes.size()));
    result = *made;
    // Drops the cell that from_utf8_binary pushed.
    stack::drop_cells(1);
  } else {
    init_cell(&result, 16);
    actions::direct_form(&s, &result, nullptr, 0x7FFFFFFF);
  }
  // Every branch builds string text, which is then retyped to the requested any-string type.
  cell::set_type(&result, type);
  *prototype = result;
  return prototype;
}

}  // namespace kel::string
