// The CSV encoder's native lines: one record's values formed, quoted where needed and joined
// (`to-csv-line`'s work), and a block of such records in one call (`encode-blocks`' loop).
#include "runtime/io/csv_encode.h"

#include <algorithm>
#include <vector>

#include "runtime/cell_api.h"
#include "runtime/datatypes/bitset.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/string.h"
#include "runtime/error.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/blk.h"
#include "runtime/gc.h"
#include "runtime/io/codec_routines.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace kel::csv {

namespace {

// Why native: the encoder written in Kel ran `escape-value` (form, find, parse, insert,
// append) for every value through the interpreter, several times python3's csv writer
// (bench/README.md). The rule is the same: a value's formed text is quoted (the quote
// character at both ends, each one inside doubled) when it holds a character of the
// quotable set.

int32_t g_line_index = -1;
int32_t g_blocks_index = -1;

// What a call writes with: the quotable set read once, the delimiter's characters, the
// quote character, and a scratch string (a stack cell) for the texts of values that are
// not strings.
struct Style {
  bool low[256];        // membership of the characters below 256
  const Cell* quotable;  // for the others
  std::vector<uint32_t> delimiter;
  uint32_t quote;
  Cell* scratch;

  bool quotable_q(uint32_t c) const {
    if (c < 256) return low[c];
    int64_t stored = int64_t(bitset::stored_bytes(quotable)) * 8;
    if (int64_t(c) >= stored) return bitset::complemented_q(quotable);
    return (bitset::bytes_start(quotable)[c >> 3] & (0x80 >> (c & 7))) != 0;
  }
};

void style_of(Style* st, const Cell* delimiter, const Cell* quotable, const Cell* quote) {
  st->quotable = quotable;
  int64_t stored = int64_t(bitset::stored_bytes(quotable)) * 8;
  bool beyond = bitset::complemented_q(quotable);
  const uint8_t* bits = bitset::bytes_start(quotable);
  for (uint32_t c = 0; c < 256; ++c)
    st->low[c] = int64_t(c) < stored ? (bits[c >> 3] & (0x80 >> (c & 7))) != 0 : beyond;
  st->delimiter.clear();
  if (cell::type(delimiter) == T_CHAR) {
    st->delimiter.push_back(uint32_t(cell::get_int(delimiter)));
  } else {
    Cell d = *delimiter;
    int32_t n = string::count_from_head(&d);
    for (int32_t i = 0; i < n; ++i) st->delimiter.push_back(uint32_t(string::codepoint_at(&d, int32_t(d.w1) + i)));
  }
  st->quote = uint32_t(cell::get_int(quote));
}

// Room for n more characters of up to `widest` in the output (a rooted string cell, written
// at its tail): the buffer widened and grown as `append` would. Answers the buffer.
SeriesBuffer* room(Cell* out, uint64_t n, uint32_t widest) {
  SeriesBuffer* b = memory::node_buffer(out->w2);
  uint32_t u = memory::unit(b);
  uint32_t need = std::max(u, unicode::unit_for(int32_t(widest)));
  if (need > u) {
    b = string::widen_to(out, u, need);
    u = need;
  }
  uint64_t want = uint64_t(b->tail) + n * u;
  if (want > uint64_t(b->capacity)) {
    if (want > 0x7FFFFF00u) error::raise(err::internal::no_memory);
    uint64_t grown = std::min<uint64_t>(std::max<uint64_t>(want, uint64_t(b->capacity) * 2), 0x7FFFFF00u);
    b = memory::series_grow_copy_node(out->w2, int32_t(grown));
    out->w2 = b->node;
  }
  return b;
}

void put_units(SeriesBuffer* b, const uint32_t* cs, size_t n) {
  uint32_t u = memory::unit(b);
  uint8_t* w = memory::tail(b);
  for (size_t i = 0; i < n; ++i, w += u) unicode::store_unit(w, u, int32_t(cs[i]));
  b->tail += uint32_t(n) * u;
}

// Appends the value's text, escaped: a string from its index as it is, anything else as
// `form` writes it. value: a rooted cell.
void put_value(Cell* out, Cell* value, const Style& st) {
  const Cell* text = value;
  if (cell::type(value) != T_STRING) {
    string::reset_empty(st.scratch);
    actions::direct_form(value, st.scratch, nullptr, 0x7FFFFFFF);
    text = st.scratch;
  }
  // The text once over: how long, how wide, quoted or not, how many quote characters.
  SeriesBuffer* tb = memory::node_buffer(text->w2);
  uint32_t tu = memory::unit(tb);
  int32_t count = int32_t(memory::units(tb));
  int32_t from = std::min(int32_t(text->w1), count);
  uint32_t widest = 0;
  bool quoted = false;
  uint32_t quotes = 0;
  const uint8_t* p = memory::head(tb);
  for (int32_t i = from; i < count; ++i) {
    uint32_t c = tu == 1 ? p[i] : uint32_t(unicode::load_unit(p + size_t(i) * tu, tu));
    if (c > widest) widest = c;
    if (st.quotable_q(c)) quoted = true;
    if (c == st.quote) ++quotes;
  }
  int32_t n = count - from;
  if (quoted) {
    if (st.quote > widest) widest = st.quote;
  }
  uint64_t total = uint64_t(n) + (quoted ? 2 + quotes : 0);
  SeriesBuffer* b = room(out, total, widest);  // may allocate: the text is read again below
  tb = memory::node_buffer(text->w2);
  p = memory::head(tb);
  uint32_t u = memory::unit(b);
  uint8_t* w = memory::tail(b);
  if (quoted) {
    unicode::store_unit(w, u, int32_t(st.quote));
    w += u;
  }
  if (u == tu && !(quoted && quotes)) {
    std::memcpy(w, p + size_t(from) * tu, size_t(n) * tu);
    w += size_t(n) * u;
  } else {
    for (int32_t i = from; i < count; ++i) {
      uint32_t c = tu == 1 ? p[i] : uint32_t(unicode::load_unit(p + size_t(i) * tu, tu));
      if (quoted && c == st.quote) {
        unicode::store_unit(w, u, int32_t(c));
        w += u;
      }
      unicode::store_unit(w, u, int32_t(c));
      w += u;
    }
  }
  if (quoted) {
    unicode::store_unit(w, u, int32_t(st.quote));
    w += u;
  }
  memory::set_tail(b, w);
}

// Appends the record's values from its index, escaped and joined by the delimiter, then LF.
// record: a rooted block cell; item: a stack cell to read each value into.
void put_line(Cell* out, const Cell* record, Cell* item, const Style& st) {
  for (uint32_t i = record->w1; i < blk::count(record->w2); ++i) {
    if (i > record->w1) {
      uint32_t widest = *std::max_element(st.delimiter.begin(), st.delimiter.end());
      put_units(room(out, st.delimiter.size(), widest), st.delimiter.data(), st.delimiter.size());
    }
    *item = blk::cells(record->w2)[i];  // read again: writing moves buffers
    put_value(out, item, st);
  }
  uint32_t lf = '\n';
  put_units(room(out, 1, lf), &lf, 1);
}

Cell* push_scratch() {
  Cell* s = stack::reserve_cell();
  *s = Cell{T_NONE, 0, 0, 0};
  string::init_cell(s, 64);
  return s;
}

// csv-line out values delimiter quotable quote: the line of the values (a block from its
// index) appended to out, which is the result.
void csv_line_routine() {
  Cell* args = stack::state().base;
  Style st;
  style_of(&st, args + 2, args + 3, args + 4);
  if (st.delimiter.empty()) error::raise(err::script::invalid_arg, args + 2);
  st.scratch = push_scratch();
  Cell* item = stack::reserve_cell();
  *item = Cell{T_NONE, 0, 0, 0};
  put_line(args, args + 1, item, st);
  Cell result = *args;
  stack::set_only_result(&result);
}

// emit-blocks out records delimiter quotable quote length strict: the lines of the records
// from the block's index, each a block! of the given length (any length unless strict), up
// to the first record that is not one: the block at that record is the result, none once
// every record is written.
void emit_blocks_routine() {
  Cell* args = stack::state().base;
  Cell* out = args;
  Cell* records = args + 1;
  int32_t length = cell::get_int(args + 5);
  bool strict = cell::type(args + 6) == T_LOGIC && args[6].w1;
  Style st;
  style_of(&st, args + 2, args + 3, args + 4);
  if (st.delimiter.empty()) error::raise(err::script::invalid_arg, args + 2);
  st.scratch = push_scratch();
  Cell* record = stack::reserve_cell();
  Cell* item = stack::reserve_cell();
  *record = *item = Cell{T_NONE, 0, 0, 0};
  auto fits = [&](const Cell* r) {
    if (cell::type(r) != T_BLOCK) return false;
    if (!strict) return true;
    uint32_t n = blk::count(r->w2);
    return int64_t(r->w1 < n ? n - r->w1 : 0) == length;
  };
  // The output sized once for the records that fit, in the unit their strings need: the
  // copies and widenings of a string grown value by value cost as much as the writing.
  {
    uint64_t size = 0;
    uint32_t widest = 0;
    for (uint32_t i = records->w1; i < blk::count(records->w2); ++i) {
      const Cell* r = blk::cells(records->w2) + i;
      if (!fits(r)) break;
      uint32_t k = blk::count(r->w2);
      for (uint32_t j = r->w1; j < k; ++j) {
        const Cell* v = blk::cells(r->w2) + j;
        if (cell::type(v) != T_STRING) {
          size += 8;
          continue;
        }
        SeriesBuffer* vb = memory::node_buffer(v->w2);
        uint32_t vu = memory::unit(vb), vn = memory::units(vb);
        uint32_t from = std::min(v->w1, vn);
        size += vn - from + 2;
        if (vu == 1) {
          for (uint32_t x = from; x < vn && widest < 0x80; ++x)
            widest = std::max<uint32_t>(widest, memory::head(vb)[x]);
        } else {
          for (uint32_t x = from; x < vn && widest <= 0xFFFF; ++x)
            widest = std::max<uint32_t>(widest, uint32_t(unicode::load_unit(memory::head(vb) + size_t(x) * vu, vu)));
        }
      }
      size += uint64_t(k > r->w1 ? k - r->w1 : 0) * st.delimiter.size() + 1;
    }
    room(out, std::min<uint64_t>(size, 0x3FFFFFFF), widest);
  }
  Cell result{T_NONE, 0, 0, 0};
  for (uint32_t i = records->w1; i < blk::count(records->w2); ++i) {
    *record = blk::cells(records->w2)[i];
    if (!fits(record)) {
      result = *records;
      result.w1 = i;
      break;
    }
    put_line(out, record, item, st);
  }
  stack::set_only_result(&result);
}

}  // namespace

void register_routines() {
  if (g_line_index >= 0) return;
  g_line_index = routine::register_routine(
      {nullptr,
       "out [string!] values [block!] delimiter [char! string!] quotable [bitset!] quote [char!] "
       "return: [string!]",
       &csv_line_routine, int32_t(T_STRING)});
  g_blocks_index = routine::register_routine(
      {nullptr,
       "out [string!] records [block!] delimiter [char! string!] quotable [bitset!] "
       "quote [char!] length [integer!] strict [logic!] return: [block! none!]",
       &emit_blocks_routine, int32_t(T_BLOCK)});
}

void place_routines() {
  codec_routines::place("to-csv", "csv-line", g_line_index);
  codec_routines::place("to-csv", "emit-blocks", g_blocks_index);
}

}  // namespace kel::csv
