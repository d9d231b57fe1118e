// Loaders of the lexer: words, issues, refinements, strings with escapes, files, urls, chars,
// integers and floats, checks of the literals whose values their datatypes build (through
// the hooks), series from value-stack cells and the texts of syntax errors.
#include "runtime/evaluator/lexer_load.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "runtime/cell_api.h"
#include "runtime/dtoa.h"
#include "runtime/error.h"
#include "runtime/datatypes/number_scan.h"
#include "runtime/gc.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"
#include "runtime/context.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/url.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/lexer_first.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"

namespace kel::lexer {

namespace {

// True when a native callback is set or the Kel callback cell holds anything but none;
// finish_token sends raw-string events only then.
bool has_callback(const State* s) {
  return s->native_callback || cell::type(&s->callback) != T_NONE;
}

// The bytes of a token at a stable address: the input itself when it cannot move, else a
// copy (a binary! source moves at any allocation).
struct TokenText {
  // Holds the bytes only for a movable input; p then points into this buffer, so p stays valid
  // only while this object lives where it was built.
  std::string copy;
  const uint8_t* p;
  int32_t n;
  // An end before start gives an empty text (n is 0) instead of a negative length.
  TokenText(const State* s, int32_t start, int32_t end) {
    if (end < start) end = start;
    n = end - start;
    if (s->fixed) {
      p = s->fixed + start;
    } else {
      copy.assign(reinterpret_cast<const char*>(input(s) + start), size_t(n));
      p = reinterpret_cast<const uint8_t*>(copy.data());
    }
  }
};

// Keeps only the NEW_LINE bit that push_cell left on the slot and takes every other header bit and
// all three words from v, so a value built elsewhere keeps its place after a line break.
Cell* push_value(State* s, const Cell& v) {
  Cell* c = push_cell(s);
  c->header = (c->header & hdr::NEW_LINE) | v.header;
  c->w1 = v.w1;
  c->w2 = v.w2;
  c->w3 = v.w3;
  return c;
}

// The type parameter lets percent! values share this path: the double is stored the same way and
// only the header differs.
void push_float(State* s, double d, uint32_t type = T_FLOAT) {
  Cell v{type, 0, 0, 0};
  cell::put_double(&v, d);
  push_value(s, v);
}

// Returns -1 for anything but 0-9, A-F and a-f; callers treat any negative result as a bad digit.
int hex_value(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  return -1;
}

bool digit_q(uint8_t b) { return b >= '0' && b <= '9'; }

// Only a's upper-case ASCII letters are folded, so b must be lower case; lengths must match
// exactly, e.g. "TAB" (3) matches "tab" but "TABS" does not.
bool eq_nocase(const uint8_t* a, int32_t n, const char* b) {
  if (int32_t(std::strlen(b)) != n) return false;
  for (int32_t i = 0; i < n; ++i) {
    uint8_t x = a[i], y = uint8_t(b[i]);
    if (x >= 'A' && x <= 'Z') x = uint8_t(x + 32);
    if (x != y) return false;
  }
  return true;
}

// Runs the datatype's hook that builds the value: only when loading.
template <class F>
void pending_value(State* s, bool load, F&& build) {
  // A check pass (load false) builds nothing; v is rooted because the hook may allocate while
  // building it.
  if (!load) return;
  Cell v{T_NONE, 0, 0, 0};
  gc::Root keep(&v);
  build(&v);
  push_value(s, v);
}

}  // namespace

// ---- Shared helpers ----

const uint8_t* load::read_char(const uint8_t* p, const uint8_t* end, int32_t* c) {
  // ASCII bytes are taken directly; anything else goes to the UTF-8 decoder, which reports a bad
  // sequence with a negative *c, as every caller here checks.
  if (p < end && *p < 0x80) {
    *c = *p;
    return p + 1;
  }
  return unicode::read_utf8_char(p, end, c);
}

int32_t load::next_char_offset(const State* s, int32_t offset) {
  if (offset >= s->length) return s->length;
  uint8_t b = input(s)[offset];
  // Byte count from the lead byte: 0xF0-0xF7 give 4, 0xE0-0xEF give 3, 0xC2-0xDF give 2, and
  // ASCII, continuation bytes, 0xC0, 0xC1 and 0xF8 up give 1; the result is clamped, so offset 10
  // holding 0xE2 in an 11-byte input gives 11.
  int32_t n = b >= 0xF8 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
  return offset + n > s->length ? s->length : offset + n;
}

// Empty text counts as valid; ASCII is skipped byte by byte and any sequence the decoder rejects
// makes the whole text invalid.
bool load::utf8_text_q(const uint8_t* p, const uint8_t* end) {
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    int32_t c;
    p = unicode::read_utf8_char(p, end, &c);
    if (c < 0) return false;
  }
  return true;
}

// token_type is set before the error so the error reports the token as the given type.
void load::check_utf8(State* s, int32_t start, int32_t end, int32_t type) {
  const uint8_t* in = input(s);
  if (utf8_text_q(in + start, in + end)) return;
  s->token_type = type;
  syntax_error(s, start, end, type);
}

// p points just past the caret; the result is the position after the escape, or null when it is
// malformed. A parenthesized escape is a name or 1 to 6 hex digits, and the digit count, not the
// value, widens *unit: 5 or 6 digits force 4 bytes and 3 or 4 force at least 2, so "^(00E9)" gives
// 2 while "^(E9)" leaves unit as it was.
const uint8_t* load::decode_escape(const uint8_t* p, const uint8_t* end, int32_t* c,
                                   uint32_t* unit) {
  if (p >= end) return nullptr;
  uint8_t b = *p;
  if (b == '(') {
    const uint8_t* q = p + 1;
    // The search for ')' gives up after nine characters, more than any name or six digits need, so
    // a long run such as "^(1234567890)" fails at once.
    const uint8_t* close = q;
    while (close < end && *close != ')' && close - q <= 8) ++close;
    if (close >= end || *close != ')') return nullptr;
    int32_t n = int32_t(close - q);
    static const struct { const char* name; int32_t code; } names[] = {
        {"null", 0}, {"back", 8}, {"tab", 9}, {"line", 10}, {"page", 12}, {"esc", 27},
        {"del", 127}};
    // Names are tried case-insensitively before hex digits, e.g. "^(TAB)" gives 9.
    for (auto& e : names) {
      if (eq_nocase(q, n, e.name)) {
        *c = e.code;
        return close + 1;
      }
    }
    if (n < 1 || n > 6) return nullptr;
    int32_t v = 0;
    for (int32_t i = 0; i < n; ++i) {
      int h = hex_value(q[i]);
      if (h < 0) return nullptr;
      v = v * 16 + h;
    }
    // A surrogate is written this way by mold (raw, it would be no UTF-8), so it loads back.
    if (v > 0x10FFFF) return nullptr;
    if (n > 4) *unit = 4;
    else if (n > 2 && *unit < 2) *unit = 2;
    *c = v;
    return close + 1;
  }
  // One-character escapes: '@' is 0, '/' a line feed, '-' a tab and '~' 127; a double quote,
  // braces and caret stand for themselves.
  switch (b) {
    case '@': *c = 0; break;
    case '/': *c = 10; break;
    case '-': *c = 9; break;
    case '~': *c = 127; break;
    case '"': case '{': case '}': case '^': *c = b; break;
    default:
      // Control letters: 'a'-'z' give 1-26 and 'A'-'_' give the code minus '@' (e.g. "^[" is 27);
      // '^' falls in that range but the case above keeps "^^" a caret. Any other character,
      // decoded as UTF-8, stands for itself, e.g. "^!" is '!'.
      if (b >= 'a' && b <= 'z') *c = b - 'a' + 1;
      else if (b >= 'A' && b <= '_') *c = b - '@';
      else {
        int32_t cp;
        const uint8_t* q = read_char(p, end, &cp);
        if (cp < 0) return nullptr;
        *c = cp;
        return q;
      }
  }
  return p + 1;
}

// Builds a series of the given type from UTF-8 text, decoding caret or percent escapes as asked;
// unit is the smallest character width in bytes, and the result widens to fit. On bad UTF-8 or a
// bad escape it returns false and leaves out untouched.
bool load::make_string(Cell* out, uint32_t type, const uint8_t* text, int32_t length,
                       uint32_t unit, bool escapes, bool percent) {
  if (percent) {
    // The text as it stands must be good UTF-8; its escapes then decode as dehex does them.
    Cell raw{T_NONE, 0, 0, 0};
    gc::Root keep_raw(&raw);
    if (!make_string(&raw, T_STRING, text, length, unit, false, false)) return false;
    Cell decoded;
    // Room for the raw byte length, into which the percent decoding writes.
    string::init_cell(&decoded, length);
    gc::Root keep_decoded(&decoded);
    if (!url::decode_percent_checked(&raw, &decoded)) return false;
    cell::set_type(&decoded, type);
    *out = decoded;
    return true;
  }
  const uint8_t* end = text + length;
  // The fast path needs no escapes, a 1-byte unit and ASCII-only text; anything else falls through
  // to the two passes.
  if (!escapes && unit == 1) {
    // Plain ASCII: one copy.
    const uint8_t* p = text;
    while (p < end && *p < 0x80) ++p;
    if (p == end) {
      Node node = memory::series_new_units(uint32_t(length), 1);
      SeriesBuffer* b = memory::node_buffer(node);
      if (length > 0) std::memcpy(memory::data(b), text, size_t(length));
      memory::set_tail(b, memory::data(b) + length);
      *out = Cell{type, 0, node, 0};
      return true;
    }
  }
  // Pass 1: count and check.
  int32_t count = 0;
  // Pass 1 finds the widest code point so the series is allocated once at its final width: above
  // 0xFFFF needs 4 bytes, above 0xFF 2, else 1; "café" stays at 1 byte per character while a euro
  // sign (0x20AC) makes it 2.
  int32_t widest = 0;
  for (const uint8_t* p = text; p < end;) {
    int32_t c;
    if (escapes && *p == '^') {
      p = decode_escape(p + 1, end, &c, &unit);
      if (!p) return false;
    } else {
      p = read_char(p, end, &c);
      if (c < 0) return false;
    }
    if (c > widest) widest = c;
    ++count;
  }
  uint32_t needed = widest > 0xFFFF ? 4 : widest > 0xFF ? 2 : 1;
  if (needed > unit) unit = needed;
  // A 3-byte width is not used for storage; it becomes 4.
  if (unit == 3) unit = 4;
  // Pass 2: write.
  Node node = memory::series_new_units(uint32_t(count), unit);
  SeriesBuffer* b = memory::node_buffer(node);
  uint8_t* w = memory::data(b);
  for (const uint8_t* p = text; p < end;) {
    int32_t c;
    // Pass 1 proved every character decodes, so nothing is checked again, and decode_escape cannot
    // widen unit here: pass 1 already applied each widening it asks for.
    if (escapes && *p == '^') p = decode_escape(p + 1, end, &c, &unit);
    else p = read_char(p, end, &c);
    // Wider units are written with memcpy in host byte order, needing no alignment of w.
    if (unit == 1) *w = uint8_t(c);
    else if (unit == 2) { uint16_t v = uint16_t(c); std::memcpy(w, &v, 2); }
    else { uint32_t v = uint32_t(c); std::memcpy(w, &v, 4); }
    w += unit;
  }
  memory::set_tail(b, w);
  *out = Cell{type, 0, node, 0};
  return true;
}

// Builds the "(line N)" text from the line the lexer has reached and the token's own text; both
// cells are rooted since each make_string allocates.
load::ErrorTexts load::error_texts(State* s, int32_t start, int32_t end) {
  ErrorTexts t{Cell{T_NONE, 0, 0, 0}, Cell{T_NONE, 0, 0, 0}};
  gc::Root r1(&t.line_text), r2(&t.near_text);
  std::string line = "(line " + std::to_string(s->line) + ")";
  make_string(&t.line_text, T_STRING, reinterpret_cast<const uint8_t*>(line.data()),
              int32_t(line.size()), 1, false, false);
  TokenText near(s, start, end);
  // make_string needs valid UTF-8; when the token is not, the fallback copies each byte as one
  // 1-byte character, so a stray 0xFF byte shows as code point 0xFF.
  if (!make_string(&t.near_text, T_STRING, near.p, near.n, 1, false, false)) {
    // Undecodable bytes: show them one per character.
    std::string bytes(reinterpret_cast<const char*>(near.p), size_t(near.n));
    Node node = memory::series_new_units(uint32_t(near.n), 1);
    SeriesBuffer* b = memory::node_buffer(node);
    std::memcpy(memory::data(b), bytes.data(), bytes.size());
    memory::set_tail(b, memory::data(b) + bytes.size());
    t.near_text = Cell{T_STRING, 0, node, 0};
  }
  return t;
}


// Copies the value-stack cells [from, to) as raw cells into a new series. Map and point literals
// are checked first: a map needs an even count with every key (the cells at even offsets) of an
// allowed type, so three cells fail; a point needs exactly 2 or 3 integers or floats. Both are
// built as a block, then turned into their value by the datatype hook while the block stays
// rooted.
Cell load::series_from_cells(State* s, uint32_t type, int32_t from, int32_t to) {
  int32_t n = to - from;
  if (type == T_MAP) {
    bool ok = n % 2 == 0;
    for (int32_t i = from; ok && i < to; i += 2) ok = map::key_type_allowed_q(cell::type(stack_cell(i)));
    if (!ok) syntax_error(s, -1, s->token_end, T_MAP);
  }
  if (type == T_POINT2D || type == T_POINT3D) {  // one number per coordinate
    bool ok = n == (type == T_POINT3D ? 3 : 2);
    for (int32_t i = from; ok && i < to; ++i) {
      uint32_t t = cell::type(stack_cell(i));
      ok = t == T_INTEGER || t == T_FLOAT;
    }
    if (!ok) syntax_error(s, -1, s->token_end, int32_t(type));
  }
  // An empty literal still gets a one-cell buffer, with its tail at the start so it reads as
  // empty.
  Node node = memory::series_new_cells(uint32_t(n > 0 ? n : 1));
  SeriesBuffer* b = memory::node_buffer(node);
  if (n > 0) std::memcpy(memory::data(b), stack_cell(from), size_t(n) * sizeof(Cell));
  memory::set_tail(b, memory::data(b) + size_t(n) * sizeof(Cell));
  uint32_t series_type = type;
  if (type == T_MAP || type == T_POINT2D || type == T_POINT3D) series_type = T_BLOCK;
  Cell v{series_type, 0, node, 0};
  if (type == T_MAP) {
    gc::Root keep(&v);
    Cell map{T_NONE, 0, 0, 0};
    gc::Root keep_map(&map);
    hook::load_map(&map, &v);
    return map;
  }
  if (type == T_POINT2D || type == T_POINT3D) {
    gc::Root keep(&v);
    Cell point{T_NONE, 0, 0, 0};
    gc::Root keep_point(&point);
    hook::load_point_block(&point, type, &v);
    return point;
  }
  return v;
}

// ---- Token bookkeeping ----

namespace {
// End of a raw string from its opening (the offset after the closing run), or -1.
int32_t raw_string_end(const State* s, int32_t start) {
  // Counts the opening run of '%' (n), skips the byte after it, then looks for a '}' followed by n
  // '%'. For "%%{abc}%%" at offset 0: n is 2, the search starts at 3, the '}' at 6 is followed by
  // two '%', and the result is 9; a '}' with a shorter run is kept as content.
  const uint8_t* in = input(s);
  int32_t n = 0;
  while (start + n < s->length && in[start + n] == '%') ++n;
  int32_t q = start + n + 1;
  while (q < s->length) {
    if (in[q] == '}') {
      int32_t run = 0;
      while (run < n && q + 1 + run < s->length && in[q + 1 + run] == '%') ++run;
      if (run == n) return q + 1 + n;
    }
    ++q;
  }
  return -1;
}
}  // namespace

// A finished point token entered from the POINT state returns the entry state to START.
void load::finish_token(State* s, int state) {
  if (state == st::F_POINT && s->entry_state == st::POINT) s->entry_state = st::START;
  // A raw string's end is found again here so pos moves past the whole closing run; with no
  // closing run pos stays where the scan left it.
  if (state == st::F_RAW_STRING) {
    int32_t e = raw_string_end(s, s->token_start);
    if (e > 0) s->pos = e;
    if (has_callback(s)) {
      // Open and close events frame a raw string, as they frame a braced one.
      send_event(s, ev::OPEN, T_STRING, nullptr, s->token_start, s->token_start + 1);
      send_event(s, ev::CLOSE, T_STRING, nullptr, s->token_start, e > 0 ? e : s->token_end);
    }
  }
}

// ---- Strings ----

void load::check_string(State* s, int32_t start, int32_t end, uint32_t flags, bool) {
  // start is the opening delimiter and end the closing one, and pos moves past the closing one;
  // carets are escapes only when the CARET flag is set.
  s->pos = end + 1;
  TokenText t(s, start + 1, end);
  // Validation without building: decode every character.
  const uint8_t* p = t.p;
  const uint8_t* e = t.p + t.n;
  bool escapes = flags & flag::CARET;
  uint32_t unit = 1;
  while (p < e) {
    int32_t c;
    if (escapes && *p == '^') p = decode_escape(p + 1, e, &c, &unit);
    else {
      p = read_char(p, e, &c);
      if (c < 0) p = nullptr;
    }
    if (!p) {
      s->token_type = T_STRING;
      syntax_error(s, start, end, T_STRING);
    }
  }
}

void load::load_string(State* s, int32_t start, int32_t end, uint32_t flags, bool load) {
  if (!load) return check_string(s, start, end, flags, false);
  // A type forced by an earlier pass wins over string!; unit_of_flags gives the starting width
  // from the scan's flags.
  uint32_t type = s->forced_type > 0 ? uint32_t(s->forced_type) : T_STRING;
  TokenText t(s, start + 1, end);
  Cell v{T_NONE, 0, 0, 0};
  if (!make_string(&v, type, t.p, t.n, unit_of_flags(flags), flags & flag::CARET, false))
    syntax_error(s, start, end, int32_t(type));
  push_value(s, v);
}

void load::load_raw_string(State* s, int32_t start, int32_t, uint32_t flags, bool load) {
  // Raw strings take no escapes: the bytes between '{' and the '}' before the closing run are
  // copied as they stand, e.g. "%{a^b}%" loads as a^b. pos moves to the end even in a check pass.
  int32_t e = raw_string_end(s, start);
  if (e < 0) {
    s->token_type = T_STRING;
    syntax_error(s, start, s->token_end, T_STRING);
  }
  s->pos = e;
  const uint8_t* in = input(s);
  // The leading run is counted again to find the first content byte, at start + n + 1.
  int32_t n = 0;
  while (in[start + n] == '%') ++n;
  if (!load) return;
  TokenText t(s, start + n + 1, e - n - 1);
  Cell v{T_NONE, 0, 0, 0};
  if (!make_string(&v, T_STRING, t.p, t.n, unit_of_flags(flags), false, false))
    syntax_error(s, start, e, T_STRING);
  push_value(s, v);
}

// A file is '%' then either quoted text, which must end with '"' at end and takes caret escapes,
// or bare text, which takes percent escapes. The value is built even in a check pass, since
// building it is the validation.
void load::load_file(State* s, int32_t start, int32_t end, uint32_t flags, bool load) {
  const uint8_t* in = input(s);
  bool quoted = start + 1 < s->length && in[start + 1] == '"';
  if (quoted && (end >= s->length || in[end] != '"')) syntax_error(s, start, end, T_FILE);
  TokenText t(s, start + (quoted ? 2 : 1), end);
  Cell v{T_NONE, 0, 0, 0};
  bool ok = make_string(&v, T_FILE, t.p, t.n, unit_of_flags(flags),
                        quoted && (flags & flag::CARET), !quoted && (flags & flag::PERCENT));
  if (!ok) syntax_error(s, start, end, T_FILE);
  if (load) push_value(s, v);
}

// A token starting with ':' or an apostrophe reports a get-word or lit-word error instead of a URL
// error. The whole token, scheme included, is the URL text, with percent escapes decoded when the
// PERCENT flag is set.
void load::load_url(State* s, int32_t start, int32_t end, uint32_t flags, bool load) {
  const uint8_t* in = input(s);
  if (in[start] == ':') syntax_error(s, start, end, T_GET_WORD);
  if (in[start] == '\'') syntax_error(s, start, end, T_LIT_WORD);
  TokenText t(s, start, end);
  Cell v{T_NONE, 0, 0, 0};
  if (!make_string(&v, T_URL, t.p, t.n, unit_of_flags(flags), false, flags & flag::PERCENT))
    syntax_error(s, start, end, T_URL);
  if (load) push_value(s, v);
}

// The text runs from past the '#' and opening quote to the closing quote at end and must decode to
// exactly one character: ^(1F600) inside the quotes gives 0x1F600, while ab fails because p stops
// before e.
void load::load_char(State* s, int32_t start, int32_t end, uint32_t, bool load) {
  TokenText t(s, start + 2, end);
  const uint8_t* e = t.p + t.n;
  int32_t c = -1;
  const uint8_t* p = t.p;
  if (t.n > 0) {
    uint32_t unit = 1;
    if (*p == '^') p = decode_escape(p + 1, e, &c, &unit);
    else p = read_char(p, e, &c);
  }
  // A surrogate is taken only escaped, as mold writes it: raw, it is no UTF-8.
  bool escaped = t.n > 0 && *t.p == '^';
  if (t.n == 0 || !p || p != e || c < 0 || c > 0x10FFFF ||
      (!escaped && c >= 0xD800 && c <= 0xDFFF))
    syntax_error(s, start, end + 1, T_CHAR);
  if (load) push_value(s, Cell{T_CHAR, 0, uint32_t(c), 0});
}

// ---- Words ----

uint32_t load::word_kind(State*, const uint8_t* text, int32_t n) {
  // Returns the word's datatype, 0 when the text is no word, or the negated lit-word type for an
  // apostrophe with a trailing colon, which check_word reports as a lit-word error. "'/" is a
  // lit-word, ":/" a get-word and "/:" a set-word; "a:b", ":a:" and a lone ":" are 0.
  if (n <= 0) return 0;
  if (n == 2 && text[1] == '/' && (text[0] == '\'' || text[0] == ':'))
    return text[0] == '\'' ? T_LIT_WORD : T_GET_WORD;
  if (n == 2 && text[0] == '/' && text[1] == ':') return T_SET_WORD;
  bool lead_colon = text[0] == ':';
  bool trail_colon = n > 1 && text[n - 1] == ':';
  bool lead_apostrophe = text[0] == '\'';
  for (int32_t i = 1; i < n - 1; ++i)
    if (text[i] == ':') return 0;
  if (lead_colon && trail_colon) return 0;
  if (lead_apostrophe && trail_colon) return uint32_t(-int32_t(T_LIT_WORD));
  if (n == 1 && (lead_colon || lead_apostrophe)) return 0;
  if (lead_colon) return T_GET_WORD;
  if (trail_colon) return T_SET_WORD;
  if (lead_apostrophe) return T_LIT_WORD;
  return T_WORD;
}

// Walks the token by code point and stops at the first Unicode blank, moving token_end and pos to
// it so the scan resumes there; undecodable bytes never stop it. Without a blank it returns end
// unchanged.
int32_t load::cut_at_blank(State* s, int32_t from, int32_t end) {
  const uint8_t* in = input(s);
  for (int32_t q = from; q < end;) {
    int32_t c;
    const uint8_t* next = read_char(in + q, in + end, &c);
    if (c >= 0 && unicode_blank(c)) {
      s->token_end = q;
      s->pos = q;
      return q;
    }
    q = int32_t(next - in);
  }
  return end;
}

void load::check_word(State* s, int32_t start, int32_t end, uint32_t flags, bool) {
  const uint8_t* in = input(s);
  bool cut = false;
  // Only tokens flagged with multi-byte UTF-8 can hold a Unicode blank, so only they are cut.
  if (flags & (flag::UTF8_2_3 | flag::UTF8_4)) {
    int32_t q = cut_at_blank(s, start, end);
    cut = q < end;
    end = q;
  }
  uint32_t kind = word_kind(s, in + start, end - start);
  // What is left must read as that word alone: `EEh` cut from `EEh` and a blank is the
  // integer 238's text, which a word would mold as (digits before a blank are invalid too).
  if (cut && int32_t(kind) > 0 && end > start && scan_whole_type(in + start, end - start) != kind)
    kind = 0;
  if (kind == 0 || int32_t(kind) < 0) {
    // Text that is no word reports as a word error, or a get-word error when it starts with ':'; a
    // negative kind reports its negated type, e.g. "'a:" as a lit-word.
    int32_t code = kind == 0 ? int32_t(T_WORD) : -int32_t(kind);
    if (kind == 0 && in[start] == ':') code = T_GET_WORD;
    s->token_type = code;
    syntax_error(s, start, end, code);
  }
  check_utf8(s, start, end, int32_t(kind));
  // A type forced earlier is kept; the load pass reads forced_type instead of calling word_kind
  // again.
  if (s->forced_type <= 0) s->forced_type = int32_t(kind);
  s->token_type = int32_t(kind);
}

// An issue needs '#' and at least one more byte, so "#" alone fails.
void load::check_issue(State* s, int32_t start, int32_t end, uint32_t, bool) {
  const uint8_t* in = input(s);
  if (end - start < 2 || in[start] != '#') syntax_error(s, start, end, T_ISSUE);
  check_utf8(s, start, end, T_ISSUE);
  s->forced_type = T_ISSUE;
}

// When set, loaded words other than issues are left unbound, with no context index.
bool load::words_unbound = false;

namespace {

// Issues carry the global context in w1 and no index; refinements, and any word while
// words_unbound is set, keep w1 at 0; other words are set up by word::init_cell and then given the
// loaded type.
void push_word(State* s, uint32_t type, const uint8_t* text, int32_t n) {
  int32_t sym = symbol::intern_text(text, uint32_t(n));
  Cell w{type, 0, uint32_t(sym), context::NO_INDEX};
  if (type == T_ISSUE) {
    w.w1 = context::global;
  } else if (type != T_REFINEMENT && !load::words_unbound) {
    // Loaded words belong to the global context, as every word made from text.
    word::init_cell(sym, &w);
    cell::set_type(&w, type);
  }
  push_value(s, w);
}

}  // namespace

void load::load_word(State* s, int32_t start, int32_t end, uint32_t, bool load) {
  if (!load) return;
  // When a check pass cut the token at a blank, token_end is shorter than end and the word stops
  // there.
  if (end > s->token_end && s->token_end >= start) end = s->token_end;
  TokenText t(s, start, end);
  uint32_t type = s->forced_type > 0 ? uint32_t(s->forced_type) : word_kind(s, t.p, t.n);
  const uint8_t* p = t.p;
  int32_t n = t.n;
  // Only sigils are dropped: an issue loses '#', and other words lose one leading apostrophe or
  // colon and one trailing colon, unless the word is a lone ':' or apostrophe. ":a" and "a:" give
  // a, "'/" gives "/" and "/:" gives "/".
  if (type == T_ISSUE) {
    ++p, --n;
  } else if (!(n == 1 && (*p == ':' || *p == '\''))) {
    if (n > 1 && (*p == '\'' || *p == ':')) ++p, --n;
    if (n > 1 && p[n - 1] == ':') --n;
  }
  // Nothing left after the sigils, e.g. an issue "#", is a syntax error of the token's type.
  if (n <= 0) syntax_error(s, start, end, int32_t(type));
  push_word(s, type, p, n);
}

void load::load_refinement(State* s, int32_t start, int32_t end, uint32_t flags, bool load) {
  if (flags & (flag::UTF8_2_3 | flag::UTF8_4)) {
    // Cut at the first Unicode blank, as a word is: a slash alone is the word `/` (a check
    // pass may have cut the token already, and the load pass sees the slash alone).
    end = cut_at_blank(s, start + 1, end);
    if (end - start == 1) {
      s->token_type = s->forced_type = T_WORD;
      if (load) push_word(s, T_WORD, input(s) + start, 1);
      return;
    }
  }
  TokenText t(s, start, end);
  // A refinement needs '/' plus at least one byte, all valid UTF-8; its symbol is interned without
  // the slash.
  if (t.n < 2 || t.p[0] != '/' || !utf8_text_q(t.p, t.p + t.n))
    syntax_error(s, start, end, T_REFINEMENT);
  if (load) push_word(s, T_REFINEMENT, t.p + 1, t.n - 1);
}

// ---- Numbers ----

void load::load_integer(State* s, int32_t start, int32_t end, uint32_t, bool load) {
  TokenText t(s, start, end);
  const uint8_t* p = t.p;
  const uint8_t* e = p + t.n;
  bool negative = false;
  // An optional sign, then digits with single apostrophes as separators: "1'000'000" is 1000000,
  // while "1''0" fails because an apostrophe never follows another.
  if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int32_t digits = 0;
  int64_t value = 0;
  bool previous_apostrophe = false;
  std::string plain;
  for (const uint8_t* q = p; q < e; ++q) {
    if (digit_q(*q)) {
      ++digits;
      // value stops growing past 10^10, so it cannot overflow; a longer number already counts as
      // past by its digit count. plain keeps the digits alone for the float conversion.
      if (value <= 10000000000LL) value = value * 10 + (*q - '0');
      plain.push_back(char(*q));
      previous_apostrophe = false;
    } else if (*q == '\'' && !previous_apostrophe) {
      previous_apostrophe = true;
    } else {
      syntax_error(s, start, end, T_INTEGER);
    }
  }
  if (digits == 0) syntax_error(s, start, end, T_INTEGER);
  // The negative side reaches one further: "-2147483648" stays an integer (the int32 minimum),
  // while "2147483648" loads as the float 2147483648.0.
  int64_t limit = negative ? 2147483648LL : 2147483647LL;
  bool past = digits > 10 || value > limit;
  // Past the range an integer reads as a float!, which no path can hold as text (its mold
  // would not load back): in a path it is invalid, as `a/1.5` is.
  if (past && s->entry_state == st::PATH_ITEM) {
    Cell* m = open_marker(s);
    // The low 16 bits of the open marker's w2 give the kind of path being read; with no marker the
    // error names path!.
    int32_t kind = m ? int32_t(m->w2 & 0xFFFF) : int32_t(T_PATH);
    s->token_type = kind;
    syntax_error(s, -1, end, kind);
  }
  if (!load) return;
  if (past) {
    // The float is built from the digits with apostrophes and sign removed, and the sign applied
    // afterwards.
    double d = dtoa::text_to_float(plain.data(), plain.data() + plain.size(), 0, nullptr);
    push_float(s, negative ? -d : d);
    return;
  }
  int32_t v = negative ? int32_t(-value) : int32_t(value);
  push_value(s, Cell{T_INTEGER, 0, uint32_t(v), 0});
}

void load::load_hex(State* s, int32_t start, int32_t end, uint32_t, bool load) {
  // The last byte of the token is a suffix and is left out, so "FFh" gives 255; two to eight hex
  // digits always fit 32 bits.
  TokenText t(s, start, end - 1 >= start ? end - 1 : start);
  int32_t n = t.n;
  uint32_t value = 0;
  bool ok = n >= 2 && n <= 8;
  for (int32_t i = 0; i < n; ++i) {
    int h = hex_value(t.p[i]);
    if (h < 0) ok = false;
    else value = value * 16 + uint32_t(h);
  }
  if (!ok) {
    // A single non-digit before the suffix reports a word error ("Ah"); anything else, such as
    // "1h" or nine digits, reports an integer error.
    bool letter = n == 1 && !digit_q(t.p[0]);
    syntax_error(s, start, end, letter ? T_WORD : T_INTEGER);
  }
  if (load) push_value(s, Cell{T_INTEGER, 0, value, 0});
}

void load::load_float(State* s, int32_t start, int32_t end, uint32_t, bool load) {
  TokenText t(s, start, end);
  if (!number::float_syntax_q(t.p, t.n)) syntax_error(s, start, end, T_FLOAT);
  if (!load) return;
  push_float(s, number::convert_float(t.p, t.n, 0));
}

void load::load_percent(State* s, int32_t start, int32_t end, uint32_t, bool load) {
  TokenText t(s, start, end);
  // The '%' sign lies past end, so the error text takes end + 1 to include it.
  if (!number::float_syntax_q(t.p, t.n)) syntax_error(s, start, end + 1, T_FLOAT);
  if (!load) return;
  push_float(s, number::convert_float(t.p, t.n, -2), T_PERCENT);
}

void load::load_special_float(State* s, int32_t start, int32_t end, uint32_t, bool load) {
  TokenText t(s, start, end);
  // Only a non-finite result is accepted: a finite value means the text is no special float form.
  double d = number::special_float(t.p, t.n);
  if (std::isfinite(d)) syntax_error(s, start, end, T_FLOAT);
  if (load) push_float(s, d);
}

// ---- Literals checked here, built by their datatypes' hooks ----

void load::load_tuple(State* s, int32_t start, int32_t end, uint32_t, bool load) {
  TokenText t(s, start, end);
  uint8_t parts[12];
  int32_t count = 0, value = 0, digits = 0;
  bool ok = true;
  // Parts are split at dots, each 1 to 3 digits up to 255, with 3 to 12 parts; the loop runs to i
  // == t.n to close the last part. "1.2.3" passes, "1..2.3" fails on its empty part and "256.0.0"
  // on the value.
  for (int32_t i = 0; i <= t.n && ok; ++i) {
    if (i == t.n || t.p[i] == '.') {
      if (digits == 0 || count == 12) ok = false;
      else parts[count++] = uint8_t(value);
      value = digits = 0;
    } else if (digit_q(t.p[i])) {
      value = value * 10 + (t.p[i] - '0');
      if (++digits > 3 || value > 255) ok = false;
    } else {
      ok = false;
    }
  }
  if (!ok || count < 3) syntax_error(s, start, end, T_TUPLE);
  pending_value(s, load, [&](Cell* out) { hook::load_tuple(out, parts, count); });
}

void load::load_pair(State* s, int32_t start, int32_t end, uint32_t, bool load) {
  TokenText t(s, start, end);
  // The split is at the first 'x' or 'X'. Each half takes an optional sign and must fit 32 bits,
  // the negative side one further: "-2147483648x0" passes, "2147483648x0" fails, and v stops at
  // 2147483648 before it can grow past 64 bits.
  int32_t x = -1;
  for (int32_t i = 0; i < t.n; ++i)
    if (t.p[i] == 'x' || t.p[i] == 'X') { x = i; break; }
  // Each half: a sign, then digits whose value fits 32 bits.
  auto half_ok = [&](int32_t from, int32_t to) {
    bool negative = from < to && t.p[from] == '-';
    if (from < to && (t.p[from] == '+' || t.p[from] == '-')) ++from;
    if (from >= to) return false;
    int64_t v = 0;
    for (int32_t i = from; i < to; ++i) {
      if (!digit_q(t.p[i])) return false;
      v = v * 10 + (t.p[i] - '0');
      if (v > 2147483648ll) return false;
    }
    return negative || v <= 2147483647ll;
  };
  if (x < 0 || !half_ok(0, x) || !half_ok(x + 1, t.n)) syntax_error(s, start, end, T_PAIR);
  pending_value(s, load, [&](Cell* out) { hook::load_pair(out, t.p, t.n); });
}

void load::load_point(State* s, int32_t start, int32_t end, uint32_t, bool load) {
  TokenText t(s, start, end);
  double coordinates[3];
  int32_t count = 0;
  int32_t from = 0;
  bool ok = true;
  // Coordinates are split at commas and trimmed of spaces and tabs; each is float syntax or a
  // non-finite special form, and a fourth fails. "1, 2" gives a 2D point.
  for (int32_t i = 0; i <= t.n && ok; ++i) {
    if (i < t.n && t.p[i] != ',') continue;
    if (count == 3) { ok = false; break; }
    int32_t a = from, b = i;
    while (a < b && (t.p[a] == ' ' || t.p[a] == '\t')) ++a;
    while (b > a && (t.p[b - 1] == ' ' || t.p[b - 1] == '\t')) --b;
    if (a == b) { ok = false; break; }
    if (number::float_syntax_q(t.p + a, b - a)) {
      coordinates[count++] = number::convert_float(t.p + a, b - a, 0);
    } else {
      double d = number::special_float(t.p + a, b - a);
      if (std::isfinite(d)) { ok = false; break; }
      coordinates[count++] = d;
    }
    from = i + 1;
  }
  // Two or more commas make the type 3D even when a coordinate failed, so the error names the
  // point kind the text was written as; "1,,2" fails as 3D on its empty coordinate.
  uint32_t type = count == 3 ? T_POINT3D : T_POINT2D;
  int32_t commas = 0;
  for (int32_t i = 0; i < t.n; ++i) commas += t.p[i] == ',';
  if (commas >= 2) type = T_POINT3D;
  s->forced_type = int32_t(type);
  s->token_type = int32_t(type);
  if (!ok || count < 2) syntax_error(s, start - 1, end, int32_t(type));
  pending_value(s, load, [&](Cell* out) { hook::load_point(out, coordinates, count); });
}

void load::load_time(State* s, int32_t start, int32_t end, uint32_t, bool load) {
  TokenText t(s, start, end);
  double seconds = 0;
  // number::time_text does all the checking and yields seconds, which the hook turns into the time
  // value.
  if (!number::time_text(t.p, t.n, &seconds)) syntax_error(s, start, end, T_TIME);
  pending_value(s, load, [&](Cell* out) { hook::load_time(out, seconds); });
}

void load::load_date(State* s, int32_t start, int32_t end, uint32_t, bool load) {
  TokenText t(s, start, end);
  // The hook receives the same bytes the check accepted.
  if (!number::date_text_q(t.p, t.n)) syntax_error(s, start, end, T_DATE);
  pending_value(s, load, [&](Cell* out) { hook::load_date(out, t.p, t.n); });
}

void load::load_money(State* s, int32_t start, int32_t end, uint32_t, bool load) {
  TokenText t(s, start, end);
  // Both money syntax and a known code must hold.
  if (!number::money_syntax_q(t.p, t.n, 1) || !money::literal_code_known_q(t.p, t.n))
    syntax_error(s, start, end, T_MONEY);
  pending_value(s, load, [&](Cell* out) { hook::load_money(out, t.p, t.n); });
}

void load::load_tag(State* s, int32_t start, int32_t end, uint32_t flags, bool load) {
  TokenText t(s, start, end);
  if (t.n < 1 || t.p[0] != '<') syntax_error(s, start, end, T_TAG);
  // The text after '<' is built once as probe only to validate it; the hook builds the tag value
  // again from the same bytes.
  Cell probe{T_NONE, 0, 0, 0};
  if (!make_string(&probe, T_TAG, t.p + 1, t.n - 1, unit_of_flags(flags), false, false))
    syntax_error(s, start, end, T_TAG);
  pending_value(s, load, [&](Cell* out) { hook::load_tag(out, t.p + 1, t.n - 1); });
}

void load::load_email(State* s, int32_t start, int32_t end, uint32_t, bool load) {
  TokenText t(s, start, end);
  int32_t at = 0;
  // Exactly one '@' and valid UTF-8 are required, so "a@b@c" fails.
  for (int32_t i = 0; i < t.n; ++i) at += t.p[i] == '@';
  if (at != 1 || !utf8_text_q(t.p, t.p + t.n)) syntax_error(s, start, end, T_EMAIL);
  pending_value(s, load, [&](Cell* out) { hook::load_email(out, t.p, t.n); });
}

void load::load_ref(State* s, int32_t start, int32_t end, uint32_t, bool load) {
  TokenText t(s, start, end);
  // The hook receives the text without its leading '@'.
  if (t.n < 2 || t.p[0] != '@' || !utf8_text_q(t.p, t.p + t.n)) syntax_error(s, start, end, T_REF);
  pending_value(s, load, [&](Cell* out) { hook::load_ref(out, t.p + 1, t.n - 1); });
}

void load::load_binary(State* s, int32_t start, int32_t end, uint32_t, bool load) {
  // end + 1 takes the closing byte of the literal into the text handed to binary_text.
  TokenText t(s, start, end + 1);
  std::string bytes;
  if (!number::binary_text(t.p, t.n, &bytes)) syntax_error(s, start, end + 1, T_BINARY);
  // Line feeds inside the literal (after a ";" comment) do not put it on a new line.
  for (int32_t i = 0; i < t.n && s->lines_passed > 0; ++i) s->lines_passed -= t.p[i] == '\n';
  pending_value(s, load, [&](Cell* out) {
    hook::load_binary(out, reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
  });
}

}  // namespace kel::lexer

// ---- Hooks: the values built by the binary, tag, email and ref units ----

namespace kel::lexer::hook {
// The binary is made on the value stack, copied into out and the stack cell dropped; out must be
// rooted by the caller, as pending_value does.
void load_binary(Cell* out, const uint8_t* bytes, int32_t count) {
  Cell* made = binary::push_new_from_bytes(bytes, count);
  *out = *made;
  stack::drop_cells(1);
}
// Tag, email and ref text is taken as it stands (no escapes).
void load_tag(Cell* out, const uint8_t* text, int32_t length) {
  // The result is not tested: load_tag has already built the same bytes successfully.
  load::make_string(out, T_TAG, text, length, 1, false, false);
}
void load_email(Cell* out, const uint8_t* text, int32_t length) {
  // load_email has already accepted this text as valid UTF-8, the only check make_string makes
  // here.
  load::make_string(out, T_EMAIL, text, length, 1, false, false);
}
void load_ref(Cell* out, const uint8_t* text, int32_t length) {
  load::make_string(out, T_REF, text, length, 1, false, false);
}
}  // namespace kel::lexer::hook
