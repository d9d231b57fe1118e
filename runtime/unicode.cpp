// Unicode codecs: the UTF-8 DFA and checked decoder, loading UTF-8 and UTF-16LE into
// strings, encoding strings through their conversion buffer, and in-place widening.
#include "runtime/unicode.h"

#include "runtime/output.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "runtime/cell_api.h"
#include "runtime/output.h"
#include "runtime/error.h"
#include "runtime/gc.h"

namespace kel::unicode {

// clang-format off
const uint8_t utf8_dfa[364] = {
  // Byte classes: 0 ASCII, 1 80-8F, 9 90-9F, 7 A0-BF, 8 C0-C1 and F5-FF, 2 C2-DF,
  // 10 E0, 3 E1-EC and EE-EF, 4 ED, 11 F0, 6 F1-F3, 5 F4.
  0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
  0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
  0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
  0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
  1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1, 9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,
  7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7, 7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,
  8,8,2,2,2,2,2,2,2,2,2,2,2,2,2,2, 2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,
  10,3,3,3,3,3,3,3,3,3,3,3,3,4,3,3, 11,6,6,6,5,8,8,8,8,8,8,8,8,8,8,8,
  // Transitions: row = state (0 accept, 12 reject, 24.. waiting for continuation bytes).
  0,12,24,36,60,96,84,12,12,12,48,72, 12,12,12,12,12,12,12,12,12,12,12,12,
  12,0,12,12,12,12,12,0,12,0,12,12,   12,24,12,12,12,12,12,24,12,24,12,12,
  12,12,12,12,12,12,12,24,12,12,12,12, 12,24,12,12,12,12,12,12,12,24,12,12,
  12,12,12,12,12,12,12,36,12,36,12,12, 12,36,12,12,12,12,12,36,12,36,12,12,
  12,36,12,12,12,12,12,12,12,12,12,12,
};
// clang-format on

namespace {

// Wraps the code point in an integer cell as the error argument; error::raise does not return
// here, so callers need no path after it.
[[noreturn]] void raise_invalid_char(int32_t cp) {
  Cell arg{};
  cell::set_integer(&arg, cp);
  error::raise(err::script::invalid_char, &arg);
}

// The bytes shown are those at p, at most 4 and never past the input.
[[noreturn]] void raise_invalid_utf8(const uint8_t* p, int32_t available) {
  uint8_t shown[4];
  // A negative count shows no bytes; a count of 2 near the end of the input shows only those 2, so
  // the copy never reads past the input.
  int32_t n = std::clamp(available, 0, 4);
  std::memcpy(shown, p, size_t(n));  // p may move at the next allocation
  // The rooted cell keeps the new byte series alive across any collection before the raise takes
  // it as the argument.
  Cell arg{T_BINARY, 0, 0, 0};
  gc::Root guard(&arg);
  arg.w2 = memory::series_new_bytes(uint32_t(n));
  SeriesBuffer* b = memory::node_buffer(arg.w2);
  std::memcpy(memory::head(b), shown, size_t(n));
  // The tail is set so the argument holds exactly the n copied bytes.
  b->tail = b->head + uint32_t(n);
  error::raise(err::access::invalid_utf8, &arg);
}

// Reached from checked_size when a size would not fit the 32-bit buffer sizes.
[[noreturn]] void raise_no_memory() { error::raise(err::internal::no_memory); }

// Input that lies in the collected heap is copied out first: loading allocates.
struct StableInput {
  // Owns the heap copy; the pointer take returns stays valid only while this object lives, so a
  // loader keeps it on its stack for the whole load.
  std::unique_ptr<uint8_t[]> copy;
  const uint8_t* take(const uint8_t* bytes, size_t n) {
    // Empty input, or input outside the collected heap, is used where it lies with no copy.
    if (n == 0 || !memory::in_collected_heap_q(bytes)) return bytes;
    copy.reset(new uint8_t[n]);
    std::memcpy(copy.get(), bytes, n);
    return copy.get();
  }
};

// The characters of a string value from its (clamped) head to its tail.
struct Text {
  // First character after the clamped head.
  uint8_t* head;
  // Bytes per character: 1, 2 or 4.
  uint32_t unit;
  // Characters from the head to the tail.
  int32_t count;
};

Text text_of(const Cell* s) {
  SeriesBuffer* b = memory::node_buffer(s->w2);
  uint32_t u = memory::unit(b);
  int32_t n = int32_t(memory::units(b));
  // w1 is the string's index into the buffer: with 5 units, w1 = 7 gives head 5 and count 0, and a
  // negative w1 counts from 0.
  int32_t h = std::clamp(int32_t(s->w1), 0, n);
  return {memory::head(b) + size_t(h) * u, u, n - h};
}

int32_t clamp_count(int32_t requested, int32_t available) {
  // Requested -1 or 12 of 10 available gives 10; requested 3 gives 3; 0 gives 0.
  return (requested < 0 || requested > available) ? available : requested;
}

uint32_t checked_size(uint64_t bytes) {
  // Any size up to this limit still fits an int32 after grow_to rounds it up to a multiple of 16.
  if (bytes > 0x7FFFFF00u) raise_no_memory();
  return uint32_t(bytes);
}

// Gives the node a buffer of at least bytes (a multiple of 16, so whole units of any
// width), copying the content from the head when asked. Returns the new buffer.
SeriesBuffer* grow_to(Node node, uint64_t bytes, bool copy) {
  // 17 bytes become 32. With copy false the old content is not carried over, so callers use it
  // only when they rewrite the buffer.
  int32_t size = int32_t(checked_size((bytes + 15) & ~uint64_t(15)));
  return copy ? memory::series_grow_copy_node(node, size) : memory::series_grow_node(node, size);
}

// Encodes n characters as UTF-8; returns the bytes written. dst has room enough.
int32_t encode_range_utf8(const uint8_t* src, uint32_t unit, int32_t n, uint8_t* dst, bool crlf) {
  uint8_t* out = dst;
  for (int32_t i = 0; i < n; ++i) {
    int32_t cp = load_unit(src + size_t(i) * unit, unit);
    // The unsigned cast sends negative values to the encoder, which raises on them; with crlf an
    // LF costs 2 bytes, the same worst case as a 2-byte character.
    if (uint32_t(cp) < 0x80) {
      if (cp == '\n' && crlf) *out++ = '\r';
      *out++ = uint8_t(cp);
    } else {
      out += encode_utf8_char(cp, out);
    }
  }
  return int32_t(out - dst);
}

inline int32_t checked_core(const uint8_t* p, ptrdiff_t available, int32_t* used) {
  *used = 0;
  if (available < 1) return UTF8_INCOMPLETE;
  uint32_t lead = p[0];
  if (lead < 0x80) {
    *used = 1;
    return int32_t(lead);
  }
  // A continuation byte as lead, or F8-FF, is malformed at once; C0, C1 and F5-F7 pass here and
  // are rejected by the range checks below.
  if (lead < 0xC0 || lead >= 0xF8) return UTF8_MALFORMED;
  int32_t len = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // Cut input is reported as incomplete before its continuation bytes are looked at, so a cut
  // sequence is never called malformed.
  if (available < len) return UTF8_INCOMPLETE;
  for (int32_t i = 1; i < len; ++i)
    if ((p[i] & 0xC0) != 0x80) return UTF8_MALFORMED;
  // An overlong form (C0 AF for "/") is malformed: a character has one encoding, so text
  // checked as bytes (a path, a percent-decoded URL) cannot smuggle one past the check.
  uint32_t cp;
  if (len == 2) {
    // C3 A9: (0x03 << 6) | 0x29 = 0xE9.
    cp = ((lead - 0xC0) << 6) | (p[1] - 0x80u);
    if (cp < 0x80) return UTF8_MALFORMED;
  } else if (len == 3) {
    cp = ((lead - 0xE0) << 12) | ((p[1] - 0x80u) << 6) | (p[2] - 0x80u);
    // E2 82 AC: (0x2 << 12) | (0x02 << 6) | 0x2C = 0x20AC. Only the 0xDC00-0xDCFF part of the
    // surrogates is refused.
    if (cp < 0x800 || (cp >= 0xDC00 && cp <= 0xDCFF)) return UTF8_MALFORMED;
  } else {
    cp = ((lead - 0xF0) << 18) | ((p[1] - 0x80u) << 12) | ((p[2] - 0x80u) << 6) | (p[3] - 0x80u);
    // F4 90 80 80 gives 0x110000 and is refused; every F5-F7 lead lands above the limit too.
    if (cp < 0x10000 || cp > 0x10FFFF) return UTF8_MALFORMED;
  }
  *used = len;
  return int32_t(cp);
}

// Decodes into a buffer of unit U until the input ends, a character needs a wider unit
// (left in cp), or the input is cut or malformed at p.
enum class Stop { End, Widen, Incomplete, Malformed };

// The unit is a template argument so the store in the loop is specialised; limit is the largest
// code point the unit can hold.
template <uint32_t U>
Stop decode_run(const uint8_t*& p, const uint8_t* end, uint8_t* out, size_t& w, bool cr, int32_t& cp) {
  constexpr uint32_t limit = U == 1 ? 0xFF : U == 2 ? 0xFFFF : 0xFFFFFFFF;
  // Works on local copies and writes them back at the end, so the caller resumes exactly where the
  // run stopped.
  const uint8_t* q = p;
  size_t n = w;
  Stop stop = Stop::End;
  while (q < end) {
    uint32_t c = *q;
    // ASCII is stored directly, except CR when cr is set: CR goes through the slow path to fold CR
    // LF.
    if (c < 0x80 && !(cr && c == '\r')) {
      store_unit(out + n * U, U, int32_t(c));
      ++n;
      ++q;
      continue;
    }
    int32_t used;
    int32_t v = checked_core(q, end - q, &used);
    if (v < 0) {
      // q is left at the start of the failing sequence, which is where the caller reports from.
      stop = v == UTF8_INCOMPLETE ? Stop::Incomplete : Stop::Malformed;
      break;
    }
    q += used;
    // CR LF becomes one LF and a lone CR becomes LF; the LF after a CR is consumed here.
    if (cr && v == '\r') {
      v = '\n';
      if (q < end && *q == '\n') ++q;
    }
    // The character is consumed but not stored: with U = 1, 0x20AC exceeds 0xFF, so the caller
    // widens the buffer and stores cp itself.
    if (uint32_t(v) > limit) {
      cp = v;
      stop = Stop::Widen;
      break;
    }
    store_unit(out + n * U, U, v);
    ++n;
  }
  p = q;
  w = n;
  return stop;
}
}  // namespace

// ---- Decoding ----

const uint8_t* read_utf8_char(const uint8_t* p, const uint8_t* end, int32_t* cp) {
  // At or past end nothing is consumed and cp is -1.
  if (p >= end) {
    *cp = -1;
    return p;
  }
  uint32_t byte = *p++;
  uint32_t cls = utf8_dfa[byte];
  // The lead byte's class decides how many of its low bits are kept as the start of the code
  // point.
  uint32_t code = (0xFFu >> cls) & byte;
  uint32_t state = utf8_dfa[256 + cls];
  while (state != DFA_ACCEPT) {
    // Reject or cut input: cp is -1 and the position is after the bytes read so far, always at
    // least one, so scanning loops progress.
    if (state == DFA_REJECT || p >= end) {
      *cp = -1;
      return p;
    }
    byte = *p++;
    // Each continuation byte adds its low 6 bits below those gathered so far.
    code = (byte & 0x3Fu) | (code << 6);
    state = utf8_dfa[256 + state + utf8_dfa[byte]];
  }
  *cp = int32_t(code);
  return p;
}

int32_t decode_utf8_checked(const uint8_t* p, int32_t available, int32_t* used) {
  return checked_core(p, available, used);
}

// An incomplete sequence returns UTF8_INCOMPLETE with count set to 0; only malformed input raises.
int32_t read_utf8_char_checked(const uint8_t* p, int32_t* count) {
  int32_t available = *count;
  int32_t used;
  int32_t cp = decode_utf8_checked(p, available, &used);
  if (cp == UTF8_MALFORMED) raise_invalid_utf8(p, available);
  *count = used;
  return cp;
}

int32_t utf8_char_count(const uint8_t* start, const uint8_t* end) {
  int32_t n = 0;
  int32_t cp;
  while (start < end) {
    // ASCII bytes skip the decoder; any other call consumes at least one byte, so the loop ends.
    if (*start < 0x80) {
      ++start;
    } else {
      start = read_utf8_char(start, end, &cp);
    }
    ++n;
  }
  return n;
}

const uint8_t* utf8_advance(const uint8_t* start, const uint8_t* end, int32_t n) {
  int32_t cp;
  // n of 0 or less returns start unchanged.
  while (n > 0 && start < end) {
    start = read_utf8_char(start, end, &cp);
    --n;
  }
  return start;
}

namespace {

// Each input byte yields at most one character, so length units at the current unit always fit;
// the buffer is widened only when a character does not fit that unit.
Node decode_utf8(const uint8_t* bytes, int32_t length, Node target, int32_t* unread, bool cr,
                 bool skip_mark) {
  // A negative length loads as empty input.
  if (length < 0) length = 0;
  if (unread) *unread = 0;
  StableInput input;
  bytes = input.take(bytes, size_t(length));
  // At least one unit is asked for, so empty input still gets a buffer.
  uint32_t want = uint32_t(std::max(length, 1));

  Node node = target;
  SeriesBuffer* b;
  if (node) {
    b = memory::node_buffer(node);
    // Room is counted from the target's head in the target's own unit, since writing starts there.
    uint64_t need = uint64_t(b->head) + uint64_t(want) * memory::unit(b);
    if (need > uint64_t(b->capacity)) {
      b = grow_to(node, need, false);
      node = b->node;  // a collection may have moved the node itself
    }
  } else {
    node = memory::series_new(want, 1, 0);
    b = memory::node_buffer(node);
  }
  // Rooted across widening and raising, both of which can allocate.
  gc::Root keep(&node);

  const uint8_t* p = bytes;
  const uint8_t* end = bytes + length;
  // A mark is skipped only when all three of its bytes are present.
  if (skip_mark && length > 2 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3;

  uint32_t u = memory::unit(b);
  size_t w = 0;  // characters written
  for (;;) {
    int32_t cp = 0;
    // Fetched on every round because widening can move the buffer.
    uint8_t* out = memory::head(b);
    Stop stop = u == 1   ? decode_run<1>(p, end, out, w, cr, cp)
                : u == 2 ? decode_run<2>(p, end, out, w, cr, cp)
                         : decode_run<4>(p, end, out, w, cr, cp);
    if (stop == Stop::End) break;
    if (stop == Stop::Incomplete) {
      // The characters before the cut stay in the string; unread counts the bytes from the cut
      // sequence to the end.
      if (unread) *unread = int32_t(end - p);
      break;
    }
    // The tail covers the w characters written, both for the raised error and for the widening
    // that follows.
    b->tail = b->head + uint32_t(w * u);
    if (stop == Stop::Malformed) raise_invalid_utf8(p, int32_t(end - p));
    // Widen once for this character and room for every byte still to come.
    uint32_t need_unit = unit_for(cp);
    // Written characters, this one and one per remaining byte: w = 3 with 5 bytes left at unit 2
    // gives (3 + 1 + 5) * 2 = 18 bytes.
    uint64_t room = (uint64_t(w) + 1 + uint64_t(end - p)) * need_unit;
    b = widen_to(b, need_unit, checked_size(room));
    u = memory::unit(b);
    store_unit(memory::head(b) + w * u, u, cp);
    ++w;
  }
  b->tail = b->head + uint32_t(w * u);
  return node;
}

}  // namespace

Node utf8_to_string(const uint8_t* bytes, int32_t length, Node target, int32_t* unread, bool cr,
                    bool skip_mark) {
  return decode_utf8(bytes, length, target, unread, cr, skip_mark);
}

Node utf8_name_to_string(const uint8_t* bytes, int32_t length) {
  return decode_utf8(bytes, length, 0, nullptr, false, false);
}

// Loads into the cell's w2 node with CR kept and a leading mark dropped.
Node utf8_into_string(const uint8_t* bytes, int32_t length, Cell* string, int32_t* unread) {
  return utf8_to_string(bytes, length, string->w2, unread, false);
}

Node utf8_to_new_string(const uint8_t* bytes, int32_t length) {
  return utf8_to_string(bytes, length, 0, nullptr, false);
}

// Only the high byte of each little-endian unit is read: any D8-DF high byte means a surrogate and
// returns 4 at once; otherwise any nonzero high byte gives 2. Units 0041 00E9 give 1, 20AC gives
// 2.
uint32_t utf16_unit_size(const uint8_t* bytes, int32_t n) {
  uint32_t size = 1;
  for (int32_t i = 0; i < n; ++i) {
    uint8_t high = bytes[2 * i + 1];
    if (high >= 0xD8 && high <= 0xDF) return 4;
    if (high) size = 2;
  }
  return size;
}

Node utf16le_to_string(const uint8_t* bytes, int32_t n, Cell* target, bool cr) {
  if (n < 0) n = 0;
  // Null bytes read the target's conversion buffer (w3); with no such buffer the load is empty.
  if (!bytes) {
    if (target && target->w3) bytes = memory::data(memory::node_buffer(target->w3));
    else n = 0;
  }
  StableInput input;
  bytes = input.take(bytes, size_t(n) * 2);
  uint32_t u = utf16_unit_size(bytes, n);
  // A surrogate pair gives one character from two units, so n units always suffice.
  uint32_t want = uint32_t(std::max(n, 1));

  Node node = (target && target->w2) ? target->w2 : 0;
  SeriesBuffer* b;
  if (node) {
    b = memory::node_buffer(node);
    uint64_t need = uint64_t(b->head) + uint64_t(want) * u;
    if (need > uint64_t(b->capacity)) {
      b = grow_to(node, need, false);
      node = b->node;
    }
  } else {
    node = memory::series_new(want, u, 0);
    b = memory::node_buffer(node);
  }
  // The unit bits are replaced by u, so an existing target takes the unit this input needs.
  b->flags = (b->flags & ~sflag::UNIT_MASK) | u | sflag::UTF16_LOADER;
  uint8_t* out = memory::head(b);
  size_t w = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t unit16 = bytes[2 * i] | (bytes[2 * i + 1] << 8);
    // Every CR is dropped, a lone one as well, with no LF put in its place.
    if (cr && unit16 == 0x000D) continue;
    // Pairs are combined only at unit 4, which utf16_unit_size picks whenever any surrogate is
    // present.
    if (u == 4 && unit16 >= 0xD800 && unit16 <= 0xDBFF) {
      // A high surrogate in the last unit has no partner and gets -1.
      int32_t low = i + 1 < n ? bytes[2 * i + 2] | (bytes[2 * i + 3] << 8) : -1;
      if (low < 0xDC00 || low > 0xDFFF) {
        b->tail = b->head + uint32_t(w * u);
        raise_invalid_char(unit16);  // the unpaired high surrogate
      }
      // D83D DE00: ((0x3D << 10) | 0x200) + 0x10000 = 0x1F600.
      unit16 = (((unit16 & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000;
      ++i;
    }
    store_unit(out + w * u, u, unit16);
    ++w;
  }
  b->tail = b->head + uint32_t(w * u);
  return node;
}

// ---- Encoding ----

int32_t utf8_length_of(int32_t cp) {
  // Negative code points wrap to large unsigned values and raise.
  uint32_t c = uint32_t(cp);
  if (c <= 0x7F) return 1;
  if (c <= 0x7FF) return 2;
  if (c <= 0xFFFF) return 3;
  if (c <= 0x10FFFF) return 4;
  raise_invalid_char(cp);
}

int32_t utf8_size_of_range(const uint8_t* start, const uint8_t* end, uint32_t unit) {
  int32_t total = 0;
  for (const uint8_t* p = start; p < end; p += unit) total += utf8_length_of(load_unit(p, unit));
  return total;
}

int32_t encode_utf8_char(int32_t cp, uint8_t* dst) {
  // A result of 0 means the value cannot be encoded.
  int32_t n = encode_utf8_raw(uint32_t(cp), dst);
  if (n == 0) raise_invalid_char(cp);
  return n;
}

int32_t encode_utf8_char_limited(int32_t cp, uint8_t* dst, int32_t room) {
  if (room < 1) return 0;
  // Encoding into a local array keeps a short room from being overrun; room 2 for the 3 bytes of
  // 0x20AC writes the first 2, cutting the sequence.
  uint8_t seq[4];
  int32_t len = encode_utf8_char(cp, seq);
  int32_t n = std::min(room, len);
  std::memcpy(dst, seq, size_t(n));
  return n;
}

int32_t encode_utf16_char(int32_t cp, uint16_t* dst) {
  uint32_t c = uint32_t(cp);
  if (c < 0x10000) {
    dst[0] = uint16_t(c);
    return 1;
  }
  if (c <= 0x10FFFF) {
    // 0x1F600 - 0x10000 = 0xF600; 0xF600 >> 10 = 0x3D gives D83D, and 0x1F600 & 0x3FF = 0x200
    // gives DE00.
    dst[0] = uint16_t(0xD800 | ((c - 0x10000) >> 10));
    dst[1] = uint16_t(0xDC00 | (c & 0x3FF));
    return 2;
  }
  return 0;
}

int32_t utf16_extra_bytes(const uint8_t* start, const uint8_t* end, uint32_t unit) {
  int32_t extra = 0;
  for (const uint8_t* p = start; p < end; p += unit) {
    int32_t cp = load_unit(p, unit);
    // Each LF is counted for the CR whether or not it is written, so the size is right either way.
    if (cp == '\n' || uint32_t(cp) >= 0x10000) extra += 2;
  }
  return extra;
}

// A scratch buffer reused across conversions: growing does not copy, and head and tail are reset,
// so earlier content is never kept.
uint8_t* conversion_buffer(Cell* string, uint32_t bytes) {
  Node n = string->w3;
  if (n == 0) {
    n = memory::series_new_bytes(bytes);
    string->w3 = n;
  } else if (uint32_t(memory::node_buffer(n)->capacity) < bytes) {
    grow_to(n, bytes, false);
    n = string->w3;  // the collector rewrites the cell when it moves the node
  }
  SeriesBuffer* b = memory::node_buffer(n);
  b->head = b->tail = 0;
  return memory::data(b);
}

uint8_t* string_to_utf8_buffer(Cell* string, int32_t* count, bool crlf) {
  Text t = text_of(string);
  int32_t n = clamp_count(*count, t.count);
  // Worst case per character: units up to 0xFF encode in 2 bytes and up to 0xFFFF in 3, the same
  // as unit + 1, with an LF as CR LF taking 2; unit 4 takes 4. One extra character covers the NUL:
  // 10 characters at unit 2 need 33 bytes.
  uint64_t size = t.unit == 4 ? (uint64_t(n) + 1) * 4 : (uint64_t(n) + 1) * (t.unit + 1);
  uint8_t* out = conversion_buffer(string, checked_size(size));
  t = text_of(string);  // the buffer may have moved
  int32_t written = encode_range_utf8(t.head, t.unit, n, out, crlf);
  // The NUL is written but not counted.
  out[written] = 0;
  *count = written;
  return out;
}

uint8_t* string_as_utf8(Cell* string, int32_t* count) { return string_to_utf8_buffer(string, count, false); }

uint8_t* string_as_utf8_crlf(Cell* string, int32_t* count, bool crlf) {
  return string_to_utf8_buffer(string, count, crlf);
}

int32_t encode_string_utf8(const Cell* string, uint8_t* dst, int32_t max_chars, bool nul) {
  Text t = text_of(string);
  int32_t n = clamp_count(max_chars, t.count);
  // dst is not checked; the caller sizes it as the header states.
  int32_t written = encode_range_utf8(t.head, t.unit, n, dst, false);
  if (nul) dst[written] = 0;
  return written;
}

int32_t encode_string_utf8_bounded(const Cell* string, uint8_t* dst, int32_t room,
                                   int32_t max_chars, bool nul) {
  Text t = text_of(string);
  // Here 0 means all, while clamp_count treats 0 as no characters.
  int32_t n = max_chars <= 0 ? t.count : std::min(max_chars, t.count);
  int32_t limit = room - (nul ? 1 : 0);  // the NUL keeps its place
  // Room 0 with nul gives limit -1: nothing is written, not even the NUL.
  if (limit < 0) return 0;
  int32_t written = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t cp = load_unit(t.head + size_t(i) * t.unit, t.unit);
    int32_t len = utf8_length_of(cp);
    // Room 4 with nul gives limit 3: for "a", 0xE9, 0x20AC, 1 + 2 bytes fit and the 3 bytes of
    // 0x20AC stop the loop at 3.
    if (written + len > limit) break;  // whole characters only
    written += encode_utf8_char(cp, dst + written);
  }
  if (nul) dst[written] = 0;
  return written;
}

uint16_t* string_as_utf16_buffer(Cell* string, int32_t* count, bool crlf) {
  Text t = text_of(string);
  int32_t n = clamp_count(*count, t.count);
  // 2 bytes per character, 2 for the NUL, plus the extra bytes for LFs and pairs.
  uint64_t size = 2 * uint64_t(n) + 2 + uint64_t(utf16_extra_bytes(t.head, t.head + size_t(n) * t.unit, t.unit));
  auto* out = reinterpret_cast<uint16_t*>(conversion_buffer(string, checked_size(size)));
  t = text_of(string);
  int32_t w = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t cp = load_unit(t.head + size_t(i) * t.unit, t.unit);
    if (cp == '\n' && crlf) out[w++] = '\r';
    w += encode_utf16_char(cp, out + w);
  }
  out[w] = 0;
  *count = w;
  return out;
}

uint16_t* string_as_utf16(Cell* string) {
  // -1 asks for every character.
  int32_t count = -1;
  return string_as_utf16_buffer(string, &count, true);
}

// ---- Widening ----

SeriesBuffer* widen_to(SeriesBuffer* b, uint32_t to, uint32_t min_bytes) {
  uint32_t from = memory::unit(b);
  size_t n = memory::units(b);
  // Room for every character at the wider of the two units, and at least min_bytes.
  uint64_t need = std::max<uint64_t>(uint64_t(n) * std::max(to, from), min_bytes);
  // Room is checked before the no-op return, so even a call that does not widen leaves at least
  // min_bytes after the head.
  if (uint64_t(b->head) + need > uint64_t(b->capacity)) {
    b = grow_to(b->node, need, true);  // the copy starts at the head, which becomes 0
  }
  if (to <= from) return b;  // never narrows
  uint8_t* h = memory::head(b);
  // From the last character down: the wider copy of character i lands at or above it.
  if (from == 1 && to == 2) {
    // Three bytes a, b, c: c goes to offset 4, b to 2, a stays at 0.
    for (size_t i = n; i-- > 0;) store_unit(h + 2 * i, 2, h[i]);
  } else if (from == 1) {
    for (size_t i = n; i-- > 0;) store_unit(h + 4 * i, 4, h[i]);
  } else {
    for (size_t i = n; i-- > 0;) store_unit(h + 4 * i, 4, load_unit(h + 2 * i, 2));
  }
  // The tail now spans the same n characters at the new unit.
  b->tail = b->head + uint32_t(n * to);
  b->flags = (b->flags & ~sflag::UNIT_MASK) | to;
  return b;
}

// Room for the bytes at twice their size plus one spare character; widen_1_to_4 takes 4 times,
// widen_2_to_4 twice the 2-byte units.
SeriesBuffer* widen_1_to_2(SeriesBuffer* b) { return widen_to(b, 2, checked_size(2 * uint64_t(memory::used_bytes(b)) + 2)); }
SeriesBuffer* widen_1_to_4(SeriesBuffer* b) { return widen_to(b, 4, checked_size(4 * uint64_t(memory::used_bytes(b)) + 4)); }
SeriesBuffer* widen_2_to_4(SeriesBuffer* b) { return widen_to(b, 4, checked_size(2 * uint64_t(memory::used_bytes(b)) + 4)); }

std::string valid_utf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    uint8_t c = p[i];
    // The lead byte gives the length: 0xE2 >> 4 = 14 gives 3; continuation bytes and F8-FF give 0.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool good = len > 0 && i + len <= n;
    // The payload bits the lead byte carries for its length.
    uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; good && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) good = false;
      else cp = cp << 6 | (p[i + k] & 0x3F);
    }
    if (good) {
      static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
      // Overlong forms, values above 0x10FFFF and every surrogate fail: C0 AF decodes to 0x2F,
      // below 0x80, and is replaced.
      if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) good = false;
    }
    if (good) {
      out.append(s, i, len);
      i += len;
    } else {
      // The UTF-8 bytes of U+FFFD replace the bad lead byte.
      out += "\xEF\xBF\xBD";
      ++i;
      while (i < n && (p[i] & 0xC0) == 0x80 && len > 1) ++i;  // the rest of a broken sequence
    }
  }
  return out;
}

}  // namespace kel::unicode
