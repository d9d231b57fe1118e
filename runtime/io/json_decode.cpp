// The JSON decoder's native pass behind `load-json`: one walk over the input string that
// builds the values the grammar's actions build and, on text that does not fit, leaves the
// position report (line, mark, last line break) the grammar leaves.
#include "runtime/io/json_decode.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/cell_api.h"
#include "runtime/context.h"
#include "runtime/datatypes/bitset.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/block_actions.h"
#include "runtime/datatypes/error_value.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/error.h"
#include "runtime/datatypes/blk.h"
#include "runtime/evaluator/interp.h"
#include "runtime/evaluator/lexer_first.h"
#include "runtime/datatypes/number_scan.h"
#include "runtime/gc.h"
#include "runtime/hash.h"
#include "runtime/io/json_unescape.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/unicode.h"
#include "runtime/unwind.h"

namespace kel::json {

namespace {

// Why a walk here and not the grammar: the grammar's engine and its interpreted actions
// cost several times python3's C decoder (bench/README.md). Every rule of the grammar is
// followed exactly (the same texts fit, the same values come out, the same errors are
// raised at the same points, the same report is left); what the walk adds is depth: open
// arrays and objects wait on a C++ stack, so any nesting the input can hold decodes.

// Membership of c in a bitset! cell: its stored bits, beyond them its complemented flag.
bool in_bitset(const Cell* bits, int32_t c) {
  int64_t stored = int64_t(bitset::stored_bytes(bits)) * 8;
  if (c < 0 || c >= stored) return bitset::complemented_q(bits);
  return (bitset::bytes_start(bits)[c >> 3] & (0x80 >> (c & 7))) != 0;
}

// The values being gathered: one block, marked up to its tail, grown geometrically. Each
// open array or object owns the run of it from its base.
struct Values {
  Cell* cell;  // a stack cell holding the block

  uint32_t count() const { return blk::count(cell->w2); }
  Cell* at(uint32_t i) const { return blk::cells(cell->w2) + i; }
  // Room for n more cells past the tail (may allocate); the tail stays.
  void reserve(uint32_t n) {
    SeriesBuffer* b = memory::node_buffer(cell->w2);
    uint64_t need = uint64_t(b->tail) + uint64_t(n) * sizeof(Cell);
    if (need <= uint64_t(b->capacity)) return;
    uint64_t want = std::max<uint64_t>(uint64_t(b->capacity) * 2, need);
    if (want > 0x7FFFFF00u) error::raise(err::internal::no_memory);
    b = memory::series_grow_copy_node(cell->w2, int32_t(want));
    cell->w2 = b->node;
  }
  // Stores v at the tail, in room reserved before (nothing allocates).
  void put(const Cell& v) {
    SeriesBuffer* b = memory::node_buffer(cell->w2);
    *memory::tail_cells(b) = v;
    b->tail += sizeof(Cell);
  }
  void push(const Cell& v) {
    reserve(1);
    put(v);
  }
  void drop_to(uint32_t k) {
    SeriesBuffer* b = memory::node_buffer(cell->w2);
    b->tail = b->head + k * uint32_t(sizeof(Cell));
  }
};

// A block of the values [from, to), exact size; nothing else allocates meanwhile.
Cell block_of(const Values& vs, uint32_t from, uint32_t to) {
  uint32_t k = to - from;
  Node n = memory::series_new_cells(k ? k : 1);
  SeriesBuffer* b = memory::node_buffer(n);
  if (k) std::memcpy(memory::head(b), vs.at(from), size_t(k) * sizeof(Cell));
  b->tail = b->head + k * uint32_t(sizeof(Cell));
  return Cell{T_BLOCK, 0, n, 0};
}

// Runs f under a try frame of its own: false when it raised an error (nothing left behind).
// Memory that ran out is passed on: it says nothing about the text.
template <class F>
bool without_error(F&& f) {
  Cell* mark = stack::state().top;
  Cell name = word::intern_global("load-json");
  name.header = T_WORD;
  stack::push_try_frame(&name);
  try {
    stack::heap_checked(f);
    stack::pop_frame();
    stack::state().top = mark;
    return true;
  } catch (const Unwind& u) {
    if (u.code != unwind_code::ERROR) rethrow();
    Cell err = *stack::last_pushed();
    stack::state().top = mark;
    if (error::no_memory_q(&err)) stack::propagate_error(&err);
    return false;
  }
}

enum Kind : uint8_t { ARRAY, OBJECT };
struct Open {
  uint32_t base;  // where its values start among the gathered ones
  Kind kind;
};

// A member name's key as the grammar decides it: a word where the name reads as a word that
// forms back to exactly the name, else the text. Words are bound to the global context.
struct NameKey {
  bool word;
  uint32_t symbol;
  uint32_t index;
};

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A string literal's place in the input: its characters [from, to), whether it holds
// escapes, and its widest character left as it is.
struct Literal {
  int32_t from, to;
  bool escapes;
  uint32_t widest;
};

template <class T>
class Decoder {
 public:
  // args: the routine's argument cells (input out stack word-1st not-word-char loader);
  // copy: the input's characters kept apart (count of them), or null to read its buffer.
  Decoder(Cell* args, Cell* values_cell, const T* copy, int32_t copy_count)
      : input_(args), out_(args + 1), stack_(args + 2), word_first_(args + 3),
        not_word_(args + 4), loader_(args + 5), vs_{values_cell}, copy_(copy) {
    if (copy_) {
      p_ = copy_;
      n_ = copy_count;
    }
    start_ = int32_t(input_->w1);
    refresh();
  }

  // True when the whole input is one value (put in out); false when the text stops fitting.
  bool run() {
    if (start_ > n_) start_ = n_;
    mark_ = last_lf_ = pos_ = start_;
    line_ = 1;
    if (!walk()) return false;
    Cell v = *vs_.at(0);
    gc::Kept keep(&v);
    block::append_copy(out_, &keep.c);
    return true;
  }

  // After a failed run: the result block [line mark last-lf], and in the decoder's stack a
  // position a still open array or object (the grammar leaves them there): out for the
  // outermost, the gathered values from each parent's first one for the others.
  Cell report() {
    for (size_t k = 0; k < open_.size(); ++k) {
      Cell at = k == 0 ? *out_ : Cell{T_BLOCK, open_[k - 1].base, vs_.cell->w2, 0};
      gc::Kept keep(&at);
      block::append_copy(stack_, &keep.c);
    }
    Cell r{T_NONE, 0, 0, 0};
    gc::Root keep(&r);
    blk::init(&r, 3);
    Cell line{T_INTEGER, 0, uint32_t(line_), 0};
    block::append_copy(&r, &line);
    for (int32_t position : {mark_, last_lf_}) {
      gc::Kept at(input_);
      at.c.w1 = uint32_t(position);
      block::append_copy(&r, &at.c);
    }
    return r;
  }

 private:
  Cell* input_;
  Cell* out_;
  Cell* stack_;
  const Cell* word_first_;
  const Cell* not_word_;
  const Cell* loader_;
  Values vs_;
  const T* copy_;
  const T* p_ = nullptr;
  int32_t n_ = 0;
  int32_t start_ = 0;
  int32_t pos_ = 0, mark_ = 0, last_lf_ = 0, line_ = 1;
  std::vector<Open> open_;
  std::vector<uint32_t> scratch_;  // an escaped literal's characters
  std::string key_;                // a member name as a lookup text
  std::unordered_map<std::string, NameKey, TextHash, std::equal_to<>> names_;

  // The input's characters, read again after anything that may have allocated.
  void refresh() {
    if (copy_) return;
    SeriesBuffer* b = memory::node_buffer(input_->w2);
    p_ = reinterpret_cast<const T*>(memory::head(b));
    n_ = int32_t(memory::units(b));
  }

  bool at(char c) const { return pos_ < n_ && p_[pos_] == T(uint8_t(c)); }

  // ws*: blanks; each line feed counts a line and moves the mark past it.
  void skip_blanks() {
    while (pos_ < n_) {
      uint32_t c = p_[pos_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '\n') {
        ++pos_;
        ++line_;
        mark_ = last_lf_ = pos_;
      } else {
        break;
      }
    }
  }

  bool walk();
  bool scan_string(Literal* lit);
  void unescape_to_scratch(Literal* lit);
  Cell plain_string(const Literal& lit);
  Cell scratch_string(const Literal& lit);
  Cell string_of(const Literal& lit) { return lit.escapes ? scratch_string(lit) : plain_string(lit); }
  bool string_value();
  bool property();
  Cell key_of(const Cell& text, NameKey* nk);
  bool number_value();
  void push_number_text(int32_t from, int32_t to);
  void close_array();
  void close_object();
};

template <class T>
void Decoder<T>::close_array() {
  uint32_t base = open_.back().base;
  open_.pop_back();
  uint32_t top = vs_.count();
  if (top == base) vs_.reserve(1);
  Cell b = block_of(vs_, base, top);
  vs_.drop_to(base);
  vs_.put(b);
  refresh();
}

// `object-map`'s map: a table sized for the members, a later duplicate name's value in the
// first one's place (names compared with letter case).
template <class T>
void Decoder<T>::close_object() {
  uint32_t base = open_.back().base;
  open_.pop_back();
  uint32_t top = vs_.count();
  if (top == base) vs_.reserve(1);
  Cell pairs = block_of(vs_, base, top);
  gc::Root keep(&pairs);
  if ((top - base) % 2) error::raise(err::script::invalid_arg, &pairs);  // as extend does
  // The keys as the map keeps them: a word a set-word, a string (made here) as it is,
  // anything else (a pre-load hook's odd values) through the map's own rule
  for (uint32_t i = 0; i < top - base; i += 2) {
    Cell* key = blk::cells(pairs.w2) + i;
    uint32_t kt = cell::type(key);
    if (kt == T_WORD || kt == T_LIT_WORD || kt == T_GET_WORD) {
      cell::set_type(key, T_SET_WORD);
    } else if (kt != T_STRING && kt != T_SET_WORD) {
      gc::Kept k(key);
      map::prepare_key(&k.c, &k.c);
      blk::cells(pairs.w2)[i] = k.c;
    }
  }
  if (top == base) pairs.w2 = memory::series_new_cells(2);  // `make map! 0` keeps room for one
  Cell m;
  cell::set_none(&m);
  gc::Root keep_m(&m);
  map::init_prepared(&m, &pairs, int32_t((top - base) / 2));
  vs_.drop_to(base);
  vs_.put(m);
  refresh();
}

// A string literal at pos (its opening quote) as `string-literal` matches it: false when
// the text does not fit; else pos moves past the closing quote.
template <class T>
bool Decoder<T>::scan_string(Literal* lit) {
  int32_t i = pos_ + 1;
  uint32_t widest = 0;
  bool escapes = false;
  const T* p = p_;
  int32_t n = n_;
  auto hex = [](uint32_t h) { return (h >= '0' && h <= '9') || ((h | 0x20) >= 'a' && (h | 0x20) <= 'f'); };
  for (;;) {
    if (i >= n) return false;
    uint32_t c = p[i];
    if (c >= 0x20 && c != '"' && c != '\\') {
      if (sizeof(T) > 1 && c > widest) widest = c;
      ++i;
      continue;
    }
    if (c == '"') break;
    if (c != '\\' || i + 1 >= n) return false;
    uint32_t e = p[i + 1];
    if (e == 'u') {
      if (i + 6 > n || !hex(p[i + 2]) || !hex(p[i + 3]) || !hex(p[i + 4]) || !hex(p[i + 5]))
        return false;
      i += 6;
    } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' ||
               e == 'r' || e == 't') {
      i += 2;
    } else {
      return false;
    }
    escapes = true;
  }
  *lit = Literal{pos_ + 1, i, escapes, widest};
  pos_ = i + 1;
  if (escapes) unescape_to_scratch(lit);
  return true;
}

// The characters of an escaped literal into the scratch, as `unescape` resolves them; a
// broken surrogate pair raises `unescape`'s own error over a copy of the literal's text.
template <class T>
void Decoder<T>::unescape_to_scratch(Literal* lit) {
  scratch_.clear();
  const T* p = p_;
  int32_t to = lit->to;
  uint32_t widest = 0;
  auto hex4 = [&](int32_t at, bool* ok) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      uint32_t h = p[at + k];
      bool d = h >= '0' && h <= '9', l = (h | 0x20) >= 'a' && (h | 0x20) <= 'f';
      if (!d && !l) *ok = false;
      v = v * 16 + (d ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    return v;
  };
  bool broken = false;
  for (int32_t r = lit->from; r < to && !broken;) {
    uint32_t c = p[r];
    if (c != '\\') {
      scratch_.push_back(c);
      if (c > widest) widest = c;
      ++r;
      continue;
    }
    uint32_t e = p[r + 1];
    r += 2;
    switch (e) {
      case 'b': c = 8; break;
      case 'f': c = 12; break;
      case 'n': c = 10; break;
      case 'r': c = 13; break;
      case 't': c = 9; break;
      case 'u': {
        bool ok = true;
        c = hex4(r, &ok);
        r += 4;
        if (c >= 0xD800 && c <= 0xDBFF) {
          // a high surrogate needs "\u" and a low one right after it
          if (r + 6 > to || p[r] != '\\' || p[r + 1] != 'u') {
            broken = true;
            break;
          }
          uint32_t low = hex4(r + 2, &ok);
          if (!ok || low < 0xDC00 || low > 0xDFFF) {
            broken = true;
            break;
          }
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          r += 6;
        }
        break;
      }
      default: c = e; break;  // the quote, backslash and slash stand for themselves
    }
    scratch_.push_back(c);
    if (c > widest) widest = c;
  }
  lit->widest = widest;
  if (!broken) return;
  Cell raw{T_NONE, 0, 0, 0};
  gc::Root keep(&raw);
  int32_t count = to - lit->from;
  Node node = memory::series_new(uint32_t(count), sizeof(T), 0);
  refresh();
  SeriesBuffer* b = memory::node_buffer(node);
  std::memcpy(memory::head(b), p_ + lit->from, size_t(count) * sizeof(T));
  b->tail = b->head + uint32_t(count) * sizeof(T);
  raw = Cell{T_STRING, 0, node, 0};
  unescape_in_place(&raw);
  error::raise(err::script::invalid_data, &raw);  // not reached: the pair is broken
}

// A new string of a literal without escapes, in the narrowest unit its characters need.
template <class T>
Cell Decoder<T>::plain_string(const Literal& lit) {
  uint32_t unit = unicode::unit_for(int32_t(lit.widest));
  int32_t len = lit.to - lit.from;
  Node node = memory::series_new(uint32_t(len ? len : 1), unit, 0);
  refresh();
  SeriesBuffer* b = memory::node_buffer(node);
  uint8_t* w = memory::head(b);
  const T* s = p_ + lit.from;
  if (unit == sizeof(T)) {
    std::memcpy(w, s, size_t(len) * sizeof(T));
  } else if (unit == 1) {
    for (int32_t k = 0; k < len; ++k) w[k] = uint8_t(s[k]);
  } else {
    for (int32_t k = 0; k < len; ++k) unicode::store_unit(w + size_t(k) * unit, unit, int32_t(s[k]));
  }
  b->tail = b->head + uint32_t(len) * unit;
  return Cell{T_STRING, 0, node, 0};
}

// A new string of the scratch's characters, in the narrowest unit they need.
template <class T>
Cell Decoder<T>::scratch_string(const Literal& lit) {
  uint32_t unit = unicode::unit_for(int32_t(lit.widest));
  uint32_t len = uint32_t(scratch_.size());
  Node node = memory::series_new(len ? len : 1, unit, 0);
  refresh();
  SeriesBuffer* b = memory::node_buffer(node);
  uint8_t* w = memory::head(b);
  for (uint32_t k = 0; k < len; ++k) unicode::store_unit(w + size_t(k) * unit, unit, int32_t(scratch_[k]));
  b->tail = b->head + len * unit;
  return Cell{T_STRING, 0, node, 0};
}

template <class T>
bool Decoder<T>::string_value() {
  Literal lit;
  if (!scan_string(&lit)) return false;
  vs_.reserve(1);
  Cell s = string_of(lit);
  vs_.put(s);
  return true;
}

// property: ws* name ws* ":" (the mark moves past the colon), then its key is gathered. A
// name met before in this decode is looked up by its characters, with nothing made.
template <class T>
bool Decoder<T>::property() {
  skip_blanks();
  if (!at('"')) return false;
  Literal lit;
  if (!scan_string(&lit)) return false;
  skip_blanks();
  if (!at(':')) return false;
  mark_ = ++pos_;
  vs_.reserve(1);  // before the lookup text: it reads the input's buffer in place
  refresh();
  // The lookup text: the characters at the input's width (an escaped name whose characters
  // do not all fit it is looked up nowhere: no name without escapes can equal it).
  bool lookup = true;
  std::string_view text;
  if (!lit.escapes) {
    text = std::string_view(reinterpret_cast<const char*>(p_ + lit.from),
                            size_t(lit.to - lit.from) * sizeof(T));
  } else {
    key_.clear();
    for (uint32_t c : scratch_) {
      if (c > uint32_t(T(~T(0)))) lookup = false;
      T unit = T(c);
      key_.append(reinterpret_cast<const char*>(&unit), sizeof(T));
    }
    text = key_;
  }
  if (lookup) {
    auto found = names_.find(text);
    if (found != names_.end()) {
      const NameKey& nk = found->second;
      if (nk.word) {
        vs_.put(Cell{T_WORD, context::global, nk.symbol, nk.index});
      } else {
        Cell s = string_of(lit);
        vs_.put(s);
      }
      return true;
    }
  }
  std::string saved(lookup ? text : std::string_view());
  Cell name = string_of(lit);
  gc::Root keep(&name);
  NameKey nk{false, 0, 0};
  Cell key = key_of(name, &nk);
  if (lookup && (!nk.word || key.w1 == context::global)) names_.emplace(std::move(saved), nk);
  vs_.put(key);
  return true;
}

// The grammar's key of a member name (text: a new string the collector sees): a word where
// the name passes `word-1st` and `not-word-char`, reads as a word (`try [to word! _str]`)
// and forms back to exactly the name; else the text itself.
template <class T>
Cell Decoder<T>::key_of(const Cell& text_in, NameKey* nk) {
  Cell text = text_in;
  gc::Root keep(&text);
  int32_t count = string::count_from_head(&text);
  bool candidate = count > 0;
  for (int32_t i = 0; candidate && i < count; ++i) {
    int32_t c = string::codepoint_at(&text, i);
    if ((i == 0 && !in_bitset(word_first_, c)) || in_bitset(not_word_, c)) candidate = false;
  }
  Cell word_key{T_NONE, 0, 0, 0};
  if (candidate) {
    Cell w{T_NONE, 0, 0, 0};
    gc::Root keep_w(&w);
    if (without_error([&] { lexer::load_first_value(&text, &w); })) {
      uint32_t wt = cell::type(&w);
      if (wt == T_WORD || wt == T_SET_WORD || wt == T_LIT_WORD || wt == T_GET_WORD) {
        Cell spelling{T_STRING, 0, symbol::string_node(int32_t(w.w2)), 0};
        gc::Root keep_s(&spelling);
        bool same = string::count_from_head(&spelling) == count;
        for (int32_t i = 0; same && i < count; ++i)
          same = string::codepoint_at(&spelling, i) == string::codepoint_at(&text, i);
        if (same) {
          *nk = NameKey{true, w.w2, w.w3};
          word_key = Cell{T_WORD, w.w1, w.w2, w.w3};
        }
      }
    }
  }
  refresh();
  return nk->word ? word_key : text;  // text read last: the collector may rename its node
}

// The number text [from, to) gathered as its value: the lexer's reading of a JSON number
// at any length, or, when a pre-load hook wants to see the texts,
// whatever `load` makes of it, appended as `append` appends it.
template <class T>
void Decoder<T>::push_number_text(int32_t from, int32_t to) {
  int32_t count = to - from;
  if (cell::type(loader_) == T_NONE) {
    uint8_t local[64];
    std::vector<uint8_t> big;
    uint8_t* text = local;
    if (count > 64) {
      big.resize(size_t(count));
      text = big.data();
    }
    for (int32_t k = 0; k < count; ++k) text[k] = uint8_t(p_[from + k]);
    Cell value{T_NONE, 0, 0, 0};
    if (lexer::number::json_number(text, count, &value)) {
      vs_.push(value);
      refresh();
      return;
    }
  }
  Cell* top = stack::state().top;
  Cell* s = stack::reserve_cell();
  *s = Cell{T_NONE, 0, 0, 0};
  Node node = memory::series_new(uint32_t(count), 1, 0);
  refresh();
  SeriesBuffer* b = memory::node_buffer(node);
  for (int32_t k = 0; k < count; ++k) memory::head(b)[k] = uint8_t(p_[from + k]);
  b->tail = b->head + uint32_t(count);
  *s = Cell{T_STRING, 0, node, 0};
  Cell* value = stack::reserve_cell();
  *value = Cell{T_NONE, 0, 0, 0};
  if (cell::type(loader_) == T_NONE) {
    lexer::load_first_value(s, value);  // `pick transcode text 1`
    vs_.push(*value);
  } else {
    Cell* fn = stack::push_copy(loader_);
    Cell* arg = stack::push_copy(s);
    int32_t nargs, rest;
    function::frame_shape(fn, &nargs, &rest);
    Cell name = word::intern_global("load");
    name.header = T_WORD;
    *value = interp::call_in_frame(fn, arg, 1, nargs, rest, &name);
    stack::state().top = value + 1;
    Cell* spliced = stack::reserve_cell();
    *spliced = Cell{T_NONE, 0, 0, 0};
    blk::init(spliced, 1);
    block::append(spliced, value, -1, false, 1, true);
    uint32_t k = blk::count(spliced->w2) - spliced->w1;
    vs_.reserve(k);
    for (uint32_t i = 0; i < k; ++i) vs_.put(blk::cells(spliced->w2)[spliced->w1 + i]);
  }
  stack::state().top = top;
  refresh();
}

// A number literal at pos: `opt "-" ["0" | non-zero-digit any digit]`, then a fraction and
// an exponent, each taken only whole. False when not even the integer part fits.
template <class T>
bool Decoder<T>::number_value() {
  auto digit = [&](int32_t i) { return i < n_ && p_[i] >= '0' && p_[i] <= '9'; };
  int32_t i = pos_;
  if (p_[i] == '-') ++i;
  if (!digit(i)) return false;
  if (p_[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n_ && p_[i] == '.' && digit(i + 1)) {
    i += 2;
    while (digit(i)) ++i;
  }
  if (i < n_ && (p_[i] == 'e' || p_[i] == 'E')) {
    int32_t j = i + 1;
    if (j < n_ && (p_[j] == '+' || p_[j] == '-')) ++j;
    if (digit(j)) {
      while (digit(j)) ++j;
      i = j;
    }
  }
  int32_t from = pos_;
  pos_ = i;
  push_number_text(from, i);
  return true;
}

// The grammar's `json-value` and the rules around it, a step a turn: a value (or a member
// of an object), then what may follow it in the array or object that holds it.
template <class T>
bool Decoder<T>::walk() {
  enum { VALUE, PROPERTY, AFTER } step = VALUE;
  for (;;) {
    if (step == PROPERTY) {
      if (!property()) return false;
      step = VALUE;
    }
    if (step == VALUE) {
      skip_blanks();
      if (pos_ >= n_) return false;
      uint32_t c = p_[pos_];
      switch (c) {
        case '"':
          if (!string_value()) return false;
          break;
        case '{':
          ++pos_;
          open_.push_back(Open{vs_.count(), OBJECT});
          skip_blanks();
          if (!at('}')) {
            step = PROPERTY;
            continue;
          }
          ++pos_;
          close_object();
          break;
        case '[':
          ++pos_;
          open_.push_back(Open{vs_.count(), ARRAY});
          skip_blanks();
          if (!at(']')) continue;  // its first item
          ++pos_;
          close_array();
          break;
        case 't': case 'f': case 'n': {
          const char* word = c == 't' ? "true" : c == 'f' ? "false" : "null";
          int32_t len = int32_t(std::strlen(word));
          if (pos_ + len > n_) return false;
          for (int32_t k = 0; k < len; ++k)
            if (p_[pos_ + k] != T(uint8_t(word[k]))) return false;
          pos_ += len;
          vs_.push(c == 'n' ? Cell{T_NONE, 0, 0, 0} : Cell{T_LOGIC, c == 't' ? 1u : 0u, 0, 0});
          refresh();
          break;
        }
        default:
          if (c != '-' && (c < '0' || c > '9')) return false;
          if (!number_value()) return false;
          break;
      }
    }
    // After a whole value: the mark, the blanks, then what its holder allows next.
    mark_ = pos_;
    skip_blanks();
    if (open_.empty()) return pos_ >= n_;
    bool array = open_.back().kind == ARRAY;
    if (at(',')) {
      ++pos_;
      step = array ? VALUE : PROPERTY;
    } else if (at(array ? ']' : '}')) {
      ++pos_;
      if (array) close_array();
      else close_object();
      step = AFTER;
    } else {
      return false;
    }
  }
}

template <class T>
bool run_decoder(Cell* args, Cell* values, const T* copy, int32_t count, Cell* failed) {
  Decoder<T> d(args, values, copy, count);
  if (d.run()) return true;
  *failed = d.report();
  return false;
}

// decode input out stack word-1st not-word-char loader: true with the value appended to
// out, or the block [line mark last-lf] where the text stops fitting. loader: `load`'s
// function when a pre-load hook wants the number texts, else none.
void decode_routine() {
  Cell* args = stack::state().base;
  Cell* values = stack::reserve_cell();
  *values = Cell{T_NONE, 0, 0, 0};
  blk::init(values, 64);
  Cell* failed = stack::reserve_cell();
  *failed = Cell{T_NONE, 0, 0, 0};
  bool ok;
  if (cell::type(args + 5) != T_NONE) {
    // Kel code runs for every number: the characters are kept apart, where nothing that
    // code does can move or change them.
    int32_t n = string::count_from_start(args);
    std::vector<uint32_t> chars(size_t(n > 0 ? n : 0) + 1);
    for (int32_t i = 0; i < n; ++i) chars[size_t(i)] = uint32_t(string::codepoint_at(args, i));
    ok = run_decoder<uint32_t>(args, values, chars.data(), n, failed);
  } else {
    switch (string::unit_of(args)) {
      case 1: ok = run_decoder<uint8_t>(args, values, nullptr, 0, failed); break;
      case 2: ok = run_decoder<uint16_t>(args, values, nullptr, 0, failed); break;
      default: ok = run_decoder<uint32_t>(args, values, nullptr, 0, failed); break;
    }
  }
  Cell result = ok ? Cell{T_LOGIC, 1, 0, 0} : *failed;
  stack::set_only_result(&result);
}

}  // namespace

int32_t register_decode_routine() {
  return routine::register_routine(
      {nullptr,
       "input [string!] out [block!] stack [block!] word-1st [bitset!] not-word-char [bitset!] "
       "loader [function! none!] return: [logic! block!]",
       &decode_routine, int32_t(T_LOGIC)});
}

}  // namespace kel::json
