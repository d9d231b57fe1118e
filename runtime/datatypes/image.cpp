// image! (id 53, parent series!): make, to, mold, paths, pick and poke, navigation, change,
// copy and compare over an image record, the planes as binaries, decoding and encoding.
#include "runtime/datatypes/image.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/cell_api.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/immediate.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/word.h"
#include "runtime/error.h"
#include "runtime/evaluator/interp.h"
#include "runtime/hooks.h"
#include "runtime/gc.h"
#include "runtime/io/image_codec.h"
#include "runtime/io/image_formats.h"
#include "runtime/owner.h"
#include "runtime/runtime_words.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"

namespace kel::image {

namespace {

using image_codec::Record;

// A side must fit in 16 bits, because init_cell packs the height into the upper and the width into
// the lower half of w3.
constexpr int32_t MAX_SIDE = 65535;

// Argument i of the current native frame, counted from the stack base; the navigation actions find
// the image at 0 and the offset at 1.
Cell* frame_cell(int i) { return stack::state().base + i; }
// The head is the pixel index held in w1; 0 is the first pixel and pixel_count is the tail.
int32_t head_of(const Cell* c) { return int32_t(c->w1); }

// Positions in the runtime word table, fixed at compile time; word_is compares a path word against
// them.
constexpr size_t SYM_SIZE = runtime::runtime_word_index("size", runtime::WordKind::SYMBOL);
constexpr size_t SYM_RGB = runtime::runtime_word_index("rgb", runtime::WordKind::SYMBOL);
constexpr size_t SYM_ALPHA = runtime::runtime_word_index("alpha", runtime::WordKind::SYMBOL);
constexpr size_t SYM_ARGB = runtime::runtime_word_index("argb", runtime::WordKind::SYMBOL);
constexpr size_t REF_PART = runtime::runtime_word_index("part", runtime::WordKind::REFINEMENT);

// Canonical ids are compared rather than raw symbol ids, so every spelling that shares the
// canonical id matches.
bool word_is(const Cell* w, size_t runtime_word) {
  return symbol::canonical_id(int32_t(w->w2)) ==
         symbol::canonical_id(symbol::runtime_id(runtime_word));
}

[[noreturn]] void invalid_arg(const Cell* v) { error::raise(err::script::invalid_arg, v); }

// The error names the /part refinement and the value given to it.
[[noreturn]] void bad_part(const Cell* value) {
  Cell w = immediate::runtime_word(REF_PART);
  error::raise(err::script::invalid_refine_arg, &w, value);
}

// A size from a pair: negative components become 0; a side above 65,535 cannot be held,
// nor more pixels than a decoded picture may have (a short literal must not claim gigabytes,
// and pixel counts and indexes stay integers).
void size_of_pair(const Cell* p, int32_t* w, int32_t* h) {
  // For example, -3x10 becomes 0x10, an image without pixels, and 70000x1 raises. The product is
  // taken in 64 bits, so 65535x65535 cannot overflow before it is compared with the limit.
  int32_t x = std::max(pair::x_of(p), 0), y = std::max(pair::y_of(p), 0);
  if (x > MAX_SIDE || y > MAX_SIDE) invalid_arg(p);
  if (int64_t(x) * y > image_format::max_pixels()) invalid_arg(p);
  *w = x;
  *h = y;
}

// Copies a rectangle into a new record, kept in out (a rooted cell) at head 0; a rectangle
// without pixels gives an image! without a record.
void region_into(const Cell* image, Cell* out, int32_t x, int32_t y, int32_t w, int32_t h) {
  // Id 0 stands for no record; copy_region is asked only for a rectangle of at least 1x1.
  uint32_t id = 0;
  if (w >= 1 && h >= 1) id = image_codec::copy_region(image, x, y, w, h);
  if (!id) {
    init_cell(out, 0, std::max(w, 0), std::max(h, 0));
    // An empty rectangle such as 5x0 ends up as 0x0. When copy_region gives no record for a
    // non-empty rectangle, the requested size stays on the cell.
    if (w < 1 || h < 1) out->w3 = 0;
    return;
  }
  init_cell(out, id);
}

// Reports whether the owner's change check returned non-zero; change uses this to see that a
// handler ran and may have altered the image.
bool notify(const Cell* image, const char* action, const Cell* value, int32_t index,
            int32_t part) {
  return owner::notify_change(image, action, value, index, part) != 0;
}

// Starts a new line with four spaces per indent level; a negative level indents nothing.
void line(std::string& text, int32_t level) {
  text.push_back('\n');
  text.append(size_t(std::max(level, 0)) * 4, ' ');
}

}  // namespace

// ---- Cell API ----

Cell* init_cell(Cell* cell, uint32_t record, int32_t width, int32_t height) {
  // When the record exists, its own size wins over the arguments; width and height are used only
  // for a cell without a record.
  if (Record* r = image_codec::record_of(record)) {
    width = r->width;
    height = r->height;
  }
  *cell = Cell{T_IMAGE, 0, record, uint32_t(height) << 16 | uint32_t(width)};
  return cell;
}

Cell* pixel_to_tuple(Cell* out, uint32_t p) {
  // The fourth tuple byte is 255 minus the top byte of the pixel word, so 0xFF102030 becomes
  // 16.32.48.0.
  uint8_t b[4] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(255 - (p >> 24))};
  return tuple::init_cell(out, 4, b);
}

uint32_t tuple_to_pixel(const Cell* t) {
  uint8_t b[12];
  tuple::bytes_of(t, b);
  uint32_t a = tuple::length_of(t) >= 4 ? 255u - b[3] : 255u;
  return a << 24 | uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
}

// Turns an integer or pair, taken relative to the head, into an absolute pixel index. out_of_range
// reports positions outside the picture, while the returned value is clamped so that navigation
// can use it.
int64_t index(const Cell* image, const Cell* value, bool one_based, bool* out_of_range) {
  int64_t w = width_of(image), h = height_of(image), count = w * h;
  int64_t v;
  bool out = false;
  if (cell::type(value) == T_PAIR) {
    int64_t x = pair::x_of(value), y = pair::y_of(value);
    if (one_based) {
      // A pair is checked against the picture's own bounds, and its row-major position is then
      // offset by the head.
      out = x < 1 || x > w || y < 1 || y > h;
      v = x + w * (y - 1);
    } else {
      out = x < 0 || x >= w || y < 0 || y >= h;
      v = x + w * y;
    }
  } else {
    // Any value that is neither an integer nor a pair counts as 0, which is out of range in
    // one-based use.
    v = cell::type(value) == T_INTEGER ? cell::get_int(value) : 0;
  }
  if (one_based && v == 0) out = true;
  int64_t head = head_of(image);
  // One-based counting with the head at 5: 1 gives 5, the head itself; 3 gives 7; -1 gives 4, the
  // pixel before the head. For a 4-wide image at head 2, the pair 2x3 gives v = 10 and a = 11.
  int64_t a = one_based ? (v <= 0 ? v + head : v + head - 1) : v + head;
  if (a < 0 || a >= count) out = true;
  *out_of_range = out;
  // The clamp allows count itself, the tail, so at and skip past either end stop at the head or
  // the tail.
  return std::clamp<int64_t>(a, 0, count);
}

Cell* pick_tuple(const Cell* image, int64_t absolute, Cell* out) {
  // Positions outside 0 to count - 1, or an image without a record, give none.
  if (absolute < 0 || absolute >= pixel_count(image) || !image->w2) {
    cell::set_none(out);
    return out;
  }
  return pixel_to_tuple(out, image_codec::get_pixel(image->w2, int32_t(absolute)));
}

// Assigns the pixels from the head onward, as tuples, to the first n words of the block.
void assign_next_pixels(const Cell* words, const Cell* image, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    // Read as the block is now: a change handler of an earlier store may have cut it.
    if (block::count_from_head(words) <= i) {
      Cell b = *words;
      error::raise(err::script::invalid_arg, &b);
    }
    Cell w = *block::cell_at_index(words, int32_t(words->w1) + i);
    uint32_t t = cell::type(&w);
    if (t != T_WORD && t != T_SET_WORD && t != T_GET_WORD && t != T_LIT_WORD)
      error::raise(err::script::invalid_arg, &w);
    Cell v;
    pick_tuple(image, int64_t(head_of(image)) + i, &v);
    // The word is held as a root while assign_value runs.
    gc::Root keep(&w);
    word::assign_value(&w, &v);
  }
}

Cell* pixels_to_binary(const Cell* image, int32_t plane) {
  int64_t n = image->w2 ? pixel_count(image) : 0;
  // The number of bytes per pixel depends on the plane: 1 for alpha, 3 for rgb, 4 for argb.
  int32_t per = plane == PLANE_ALPHA ? 1 : plane == PLANE_RGB ? 3 : 4;
  // The byte count is handed on as an int32_t, so a binary above this size raises no-memory rather
  // than being built.
  if (n * per > 0x7FFFFFF0) error::raise(err::internal::no_memory);
  std::vector<uint8_t> bytes(size_t(n * per));
  if (n) {
    const uint32_t* p = image_codec::lock_pixels(image, false);
    uint8_t* d = bytes.data();
    switch (plane) {
      case PLANE_ALPHA:
        // The alpha plane stores 255 minus the top byte, the same value the fourth tuple byte
        // shows.
        for (int64_t i = 0; i < n; ++i) d[i] = uint8_t(255 - (p[i] >> 24));
        break;
      case PLANE_RGB:
        for (int64_t i = 0; i < n; ++i) {
          d[3 * i] = uint8_t(p[i] >> 16);
          d[3 * i + 1] = uint8_t(p[i] >> 8);
          d[3 * i + 2] = uint8_t(p[i]);
        }
        break;
      default:
        std::memcpy(d, p, size_t(n) * 4);  // little-endian words: B, G, R, A
        break;
    }
  }
  return binary::push_new_from_bytes(bytes.data(), int32_t(bytes.size()));
}

void store_pixels(Cell* image, const Cell* value, int32_t plane) {
  int64_t n = image->w2 ? pixel_count(image) : 0;
  uint32_t t = cell::type(value);
  // The value's type is checked before the empty-image return, so a wrong type raises even on an
  // image without pixels.
  if (t != T_BINARY && t != T_TUPLE && t != T_INTEGER) invalid_arg(value);
  if (n == 0) return;
  uint32_t* p = image_codec::lock_pixels(image, true);
  if (t == T_BINARY) {
    int64_t len = binary::byte_count(value);
    const uint8_t* b = binary::head_byte_pointer(value);
    if (plane == PLANE_ARGB) {
      // Only whole bytes that fit are copied, so a 6-byte binary rewrites the first pixel and half
      // of the second.
      std::memcpy(p, b, size_t(std::min(len, n * 4)));
    } else if (plane == PLANE_RGB) {
      // Only complete triples are used: 7 bytes set 2 pixels, and each pixel keeps its own top
      // byte.
      int64_t m = std::min(len / 3, n);
      for (int64_t i = 0; i < m; ++i)
        p[i] = (p[i] & 0xFF000000u) | uint32_t(b[3 * i]) << 16 | uint32_t(b[3 * i + 1]) << 8 |
               b[3 * i + 2];
    } else {
      int64_t m = std::min(len, n);
      // Each binary byte sets one pixel's top byte to 255 minus that byte; the colour bits are
      // kept.
      for (int64_t i = 0; i < m; ++i) p[i] = (p[i] & 0xFFFFFFu) | uint32_t(255 - b[i]) << 24;
    }
  } else {
    uint8_t b[12] = {};
    if (t == T_TUPLE) {
      tuple::bytes_of(value, b);
      // A three-byte tuple counts as alpha 0, giving top byte 255.
      if (tuple::length_of(value) < 4) b[3] = 0;
    } else {
      // The integer's w2 is split low byte first, so 0x102030 gives bytes 0x30, 0x20, 0x10 and the
      // colour 0x302010.
      uint32_t v = value->w2;
      for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
    }
    uint32_t rgb = uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
    if (plane == PLANE_ARGB) {
      uint32_t word = uint32_t(255 - b[3]) << 24 | rgb;
      std::fill(p, p + n, word);
    } else if (plane == PLANE_RGB) {
      for (int64_t i = 0; i < n; ++i) p[i] = (p[i] & 0xFF000000u) | rgb;
    } else {
      // The alpha plane takes its byte from b[0], the first tuple byte or the integer's low byte:
      // 200.0.0 gives top byte 55 on every pixel.
      uint32_t a = uint32_t(255 - b[0]) << 24;
      for (int64_t i = 0; i < n; ++i) p[i] = (p[i] & 0xFFFFFFu) | a;
    }
  }
  // A single notice covers the whole store, with index 0 and a count of all n pixels.
  notify(image, "poked", value, 0, int32_t(n));
}

Cell* push_new(const Cell* image, int32_t width, int32_t height) {
  Cell* out = stack::reserve_cell();
  cell::set_none(out);
  // The size comes from the record that scale returns; without a record, the requested size
  // clamped at 0 is kept.
  uint32_t id = image_codec::scale(image, width, height);
  return init_cell(out, id, std::max(width, 0), std::max(height, 0));
}

bool known_format_q(const Cell* b) {
  // sniff gives a non-negative result only for a byte header it recognises.
  return image_format::sniff(binary::head_byte_pointer(b), size_t(binary::byte_count(b))) >= 0;
}

Cell* push_from_binary(const Cell* b) {
  Cell* out = stack::reserve_cell();
  cell::set_none(out);
  bool unknown = false;
  uint32_t id = image_codec::decode_memory(binary::head_byte_pointer(b),
                                           size_t(binary::byte_count(b)), &unknown);
  // An unknown format gives none, not an error.
  if (unknown) return out;
  return init_cell(out, id);
}

Cell* decode(const Cell* data) {
  uint32_t t = cell::type(data);
  if (t == T_BINARY) return push_from_binary(data);
  if (t != T_FILE) invalid_arg(data);
  // The file cell is pushed as the output slot; load_file reads it, and the cell is then
  // overwritten by the image.
  Cell* out = stack::push_copy(data);
  uint32_t id = image_codec::load_file(out);
  // A failed load raises cannot-open naming the original file value.
  if (!id) error::raise(err::access::cannot_open, data);
  return init_cell(out, id);
}

Cell* encode(const Cell* image, const Cell*, int32_t code) {
  // An image without a record or without pixels raises bad-media before any output cell is
  // reserved.
  if (!image->w2 || pixel_count(image) == 0) error::raise(err::access::bad_media);
  Cell* out = stack::reserve_cell();
  cell::set_none(out);
  image_codec::encode(image, out, code);
  return out;
}

void gc_mark_bitmap(Cell* c) { image_codec::gc_mark(c->w2); }

void drop_platform_objects(Cell* c) {
  if (Record* r = image_codec::record_of(c->w2)) image_codec::drop_cache(r);
}

// ---- make, to ----

Cell* make(Cell* proto, Cell* spec, uint32_t type) {
  // A pair makes an opaque white image of that size; a block gives the size, then either a fill
  // tuple or colour bytes, then optional alpha bytes, as mold writes them.
  uint32_t t = cell::type(spec);
  if (t == T_PAIR) {
    int32_t w, h;
    size_of_pair(spec, &w, &h);
    Cell* out = stack::reserve_cell();
    cell::set_none(out);
    Cell white{0, 0, 0, 0};
    uint8_t b[3] = {255, 255, 255};
    tuple::init_cell(&white, 3, b);
    return init_cell(out, image_codec::create_bitmap(w, h, nullptr, nullptr, &white), w, h);
  }
  // Any spec other than a pair or a block is handled as a conversion by to.
  if (t != T_BLOCK) return to(proto, spec, type);
  int32_t count = block::count_from_head(spec);
  // An empty block copies the prototype when it is an image! and is invalid otherwise.
  if (count == 0) {
    if (cell::type(proto) == T_IMAGE) {
      Cell* out = stack::reserve_cell();
      return copy(proto, out, nullptr, false, nullptr);
    }
    invalid_arg(spec);
  }
  Cell size = *block::cell_at_index(spec, int32_t(spec->w1));
  if (cell::type(&size) != T_PAIR) invalid_arg(spec);
  int32_t w, h;
  size_of_pair(&size, &w, &h);
  Cell second{T_NONE, 0, 0, 0}, third{T_NONE, 0, 0, 0};
  if (count >= 2) second = *block::cell_at_index(spec, int32_t(spec->w1) + 1);
  if (count >= 3) third = *block::cell_at_index(spec, int32_t(spec->w1) + 2);
  // second and third are local copies and stay rooted while create_bitmap runs.
  gc::Root keep2(&second), keep3(&third);
  if (count >= 2 && cell::type(&second) != T_BINARY && cell::type(&second) != T_TUPLE)
    invalid_arg(&second);
  if (count >= 3 && cell::type(&third) != T_BINARY) invalid_arg(&third);
  Cell* out = stack::reserve_cell();
  cell::set_none(out);
  uint32_t id;
  if (cell::type(&second) == T_TUPLE) {
    id = image_codec::create_bitmap(w, h, nullptr, nullptr, &second);
  } else {
    id = image_codec::create_bitmap(w, h, count >= 2 ? &second : nullptr,
                                    count >= 3 ? &third : nullptr, nullptr);
  }
  return init_cell(out, id, w, h);
}

// Whether the GUI library's face? accepts the object; false while it is not defined.
bool face_q(const Cell* object) {
  Cell name = word::intern_global("face?");
  Cell* fn = word::value_slot(&name);
  // When face? is unset or is not a function, nothing is evaluated.
  if (!fn || cell::type(fn) != T_FUNCTION) return false;
  gc::Root keep(&name);
  // The stack top is restored at the end, so the call block and its result leave nothing behind.
  Cell* mark = stack::state().top;
  Cell* call = stack::reserve_cell();
  cell::set_none(call);
  block::init_cell(call, 2);
  *runtime::block_append_cell(call) = name;
  *runtime::block_append_cell(call) = *object;
  stack::push_native_frame(&interp::words.body);
  interp::eval_block(call, false);
  // Only a logic true counts; any other result means no.
  bool yes = cell::type(stack::state().base) == T_LOGIC && stack::state().base->w1;
  stack::pop_frame();
  stack::state().top = mark;
  return yes;
}

Cell* to(Cell*, Cell* spec, uint32_t) {
  // An image copies from its head, a face object is rendered through the GUI hook, and anything
  // else raises bad-to-arg.
  if (cell::type(spec) == T_IMAGE) {
    Cell* out = stack::reserve_cell();
    return copy(spec, out, nullptr, false, nullptr);
  }
  if (cell::type(spec) == T_OBJECT && face_q(spec)) {
    Cell* out = stack::reserve_cell();
    cell::set_none(out);
    tui::face_to_image(spec, out);
    return out;
  }
  immediate::raise_bad_to_arg(T_IMAGE, spec);
}

// ---- form, mold ----

int32_t mold(Cell* value, Cell* buffer, bool only, bool, bool flat, Cell* part, int32_t limit,
             int32_t indent) {
  // The output has the form make image! [WxH #{RRGGBB...} #{alpha...}], where the alpha binary
  // appears only when some pixel is not opaque; only drops the make wrapper.
  std::string text;
  if (!only) text += "make image! [";
  text += std::to_string(width_of(value)) + "x" + std::to_string(height_of(value));
  // An image without pixels molds as make image! [0x0 #{}].
  if (!value->w2 || pixel_count(value) == 0) {
    text += " #{}";
    if (!only) text += "]";
    string::add_c_bytes(buffer, reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()));
    return limit - int32_t(text.size());
  }
  const uint32_t* p = image_codec::lock_pixels(value, false);
  // Only the pixels from the head onward are written; the head is clamped to the pixel count.
  int64_t first = std::min<int64_t>(head_of(value), pixel_count(value));
  int64_t n = pixel_count(value) - first;
  bool budgeted = part != nullptr;
  // The budget counts characters still allowed after the text written so far, and it is enforced
  // only when part is given.
  int64_t budget = limit - int64_t(text.size());
  static const char digits[] = "0123456789ABCDEF";
  auto hex = [&](uint32_t byte) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  };
  bool stopped = false;
  text += " #{";
  // Eight or more pixels (over 30 bytes) start on their own indented line unless flat.
  bool long_run = !flat && n * 4 > 30;
  if (long_run) line(text, indent + 1);
  bool any_alpha = false;
  for (int64_t i = 0; i < n; ++i) {
    uint32_t px = p[first + i];
    // A top byte other than 255 means the pixel has a tuple alpha other than 0, so the alpha
    // binary is added.
    if ((px >> 24) != 255) any_alpha = true;
    hex((px >> 16) & 255);
    hex((px >> 8) & 255);
    hex(px & 255);
    // Unless flat, a line break follows every 10 pixels, so each full line holds 60 hex digits.
    if (!flat && (i + 1) % 10 == 0) line(text, indent + 1);
    budget -= 6;
    // When the budget runs out, output stops at once and the closing braces are left off.
    if (budgeted && budget <= 0) {
      stopped = true;
      break;
    }
  }
  if (!stopped) {
    // After a full line of 10 pixels, a break has already been written; otherwise the closing
    // brace gets its own line here.
    if (long_run && n % 10 != 0) line(text, indent);
    text += "}";
    if (any_alpha) {
      text += " #{";
      line(text, indent + 1);
      for (int64_t i = 0; i < n; ++i) {
        // The alpha binary holds 255 minus the top byte, the same values pixel_to_tuple gives.
        hex(255 - (p[first + i] >> 24));
        if (!flat && (i + 1) % 10 == 0) line(text, indent + 1);
        budget -= 1;
        if (budgeted && budget <= 0) {
          stopped = true;
          break;
        }
      }
      if (!stopped) {
        line(text, indent);
        text += "}";
      }
    }
    if (!stopped && !only) text += "]";
  }
  string::add_c_bytes(buffer, reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()));
  // With a budget, the rest of the budget is returned, no lower than -1; otherwise the limit minus
  // the text length, capped at the limit, so limit 100 and 40 characters give 60.
  return budgeted ? int32_t(std::max<int64_t>(budget, -1)) : limit - int32_t(std::min<size_t>(text.size(), size_t(limit)));
}

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
  // Forming gives the full mold, with the make wrapper and line breaks.
  return mold(value, buffer, false, false, false, part, limit, 0);
}

// ---- paths ----

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t,
                bool, bool, bool, bool) {
  uint32_t t = cell::type(element);
  // Integer and pair path steps are one-based from the head: reading out of range gives none, and
  // setting goes through poke.
  if (t == T_INTEGER || t == T_PAIR) {
    if (!value) {
      bool out;
      int64_t a = index(parent, element, true, &out);
      Cell* r = stack::reserve_cell();
      if (out) cell::set_none(r);
      else pick_tuple(parent, a, r);
      return r;
    }
    poke(parent, t == T_INTEGER ? cell::get_int(element) : 0, value, element);
    return stack::push_copy(value);
  }
  if (immediate::word_like_q(t)) {
    if (word_is(element, SYM_SIZE)) {
      // size can be read but not set; setting it raises invalid-path.
      if (value) error::raise(err::script::invalid_path, path ? path : parent, element);
      return pair::push_new(width_of(parent), height_of(parent));
    }
    int32_t plane = word_is(element, SYM_RGB)     ? PLANE_RGB
                    : word_is(element, SYM_ALPHA) ? PLANE_ALPHA
                    : word_is(element, SYM_ARGB)  ? PLANE_ARGB
                                                : -1;
    if (plane >= 0) {
      // rgb, alpha and argb read the plane as a new binary, or store a binary, tuple or integer
      // into every pixel.
      if (!value) return pixels_to_binary(parent, plane);
      store_pixels(parent, value, plane);
      return stack::push_copy(value);
    }
  }
  error::raise(err::script::invalid_path, path ? path : parent, element);
}

// ---- compare ----

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
  // -2 means the values are not compared at all.
  if (cell::type(b) != T_IMAGE) return -2;
  // Two cells are the same when they share a record and a head.
  bool same = a->w2 == b->w2 && a->w1 == b->w1;
  // For op 9 only this identity matters; two images with equal pixels on different records still
  // give -1.
  if (op == 9) return same ? 0 : -1;
  switch (op) {
    case 0: case 1: case 2: case 7: case 8: case 12: break;
    default: return -2;
  }
  if (same) return 0;
  int64_t na = a->w2 ? pixel_count(a) : 0, nb = b->w2 ? pixel_count(b) : 0;
  // The pixel count decides first, so an image with more pixels is greater whatever its contents.
  if (na != nb) return na < nb ? -1 : 1;
  if (na == 0) return 0;
  const uint32_t* pa = image_codec::lock_pixels(a, false);
  const uint32_t* pb = image_codec::lock_pixels(b, false);
  // The whole pixel words are compared byte by byte in memory order, from the first pixel and
  // regardless of either head.
  int c = std::memcmp(pa, pb, size_t(na) * 4);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// ---- navigation ----

namespace {
// The offset must be an integer or a pair; positions out of range are not an error, because the
// clamped index is used.
int64_t offset_index(bool one_based) {
  Cell* s = frame_cell(0);
  Cell* offset = frame_cell(1);
  uint32_t t = cell::type(offset);
  if (t != T_INTEGER && t != T_PAIR) invalid_arg(offset);
  bool out;
  return index(s, offset, one_based, &out);
}
}  // namespace

Cell* at() {
  Cell* s = frame_cell(0);
  // at is one-based: from head 0, at 5 moves to 4; skip 5 moves to 5.
  s->w1 = uint32_t(offset_index(true));
  return s;
}

Cell* skip() {
  Cell* s = frame_cell(0);
  s->w1 = uint32_t(offset_index(false));
  return s;
}

Cell* next() {
  Cell* s = frame_cell(0);
  // At the tail the head stays where it is.
  if (head_of(s) + 1 <= pixel_count(s)) s->w1 += 1;
  return s;
}

Cell* tail() {
  Cell* s = frame_cell(0);
  s->w1 = uint32_t(pixel_count(s));
  return s;
}

Cell* tail_q() {
  Cell* s = frame_cell(0);
  bool end = head_of(s) >= pixel_count(s);
  *s = Cell{T_LOGIC, end ? 1u : 0u, 0, 0};
  return s;
}

int32_t length_q(Cell* value) { return int32_t(pixel_count(value)); }

Cell* pick(Cell* value, int32_t i, Cell* index_cell) {
  Cell at_index;
  cell::set_integer(&at_index, i);
  // A pair index wins over i; otherwise i is wrapped in an integer cell so that index can read it.
  const Cell* which = index_cell && cell::type(index_cell) == T_PAIR ? index_cell : &at_index;
  bool out;
  int64_t a = index(value, which, true, &out);
  // An index out of range leaves none in the value cell; otherwise the tuple replaces the image in
  // that cell.
  if (out) {
    cell::set_none(value);
    return value;
  }
  Cell r;
  pick_tuple(value, a, &r);
  *value = r;
  return value;
}

Cell* poke(Cell* value, int32_t i, Cell* new_value, Cell* index_cell) {
  Cell at_index;
  cell::set_integer(&at_index, i);
  const Cell* which = index_cell && cell::type(index_cell) == T_PAIR ? index_cell : &at_index;
  bool out;
  int64_t a = index(value, which, true, &out);
  // The range is checked before the type, so a bad position raises out-of-range even when the
  // value is not a tuple.
  if (out || !value->w2) error::raise(err::script::out_of_range, index_cell ? index_cell : &at_index);
  if (cell::type(new_value) != T_TUPLE) invalid_arg(new_value);
  image_codec::set_pixel(value->w2, int32_t(a), tuple_to_pixel(new_value));
  // The notice names the absolute index and a count of one pixel.
  notify(value, "poked", new_value, int32_t(a), 1);
  return new_value;
}

// ---- change, copy ----

Cell* change(Cell* series, Cell* value, int32_t part, bool, int32_t dup) {
  if (part >= 0 || dup >= 2) error::raise(err::internal::not_done);
  uint32_t t = cell::type(value);
  // A tuple overwrites the pixel at the head and moves the head past it; the change notice comes
  // before and the changed notice after, both at the old head.
  if (t == T_TUPLE) {
    notify(series, "change", value, head_of(series), 1);
    poke(series, 1, value, nullptr);
    series->w1 += 1;
    notify(series, "changed", value, head_of(series) - 1, 1);
    return series;
  }
  // Values other than tuples and images raise invalid-type naming their datatype.
  if (t != T_IMAGE) {
    Cell dt = immediate::datatype_cell(t);
    error::raise(err::script::invalid_type, &dt);
  }
  int64_t count = pixel_count(series);
  if (head_of(series) >= count || !series->w2) return series;
  // A source without pixels changes nothing (its size would move the head backwards).
  if (!value->w2 || pixel_count(value) == 0) return series;
  Cell source = *value;
  gc::Root keep(&source);
  if (source.w2 == series->w2) {
    // Rows of a source on the same record would be read after being overwritten.
    Cell* copied = stack::reserve_cell();
    cell::set_none(copied);
    init_cell(copied, image_codec::copy_bitmap(&source));
    copied->w1 = source.w1;
    source = *copied;
  }
  // A handler may have replaced the pixels: a head past them changes nothing.
  if (notify(series, "change", value, head_of(series), 0) &&
      (head_of(series) >= pixel_count(series) || !series->w2))
    return series;
  int32_t w = width_of(series), h = height_of(series);
  // The head is split into column and row: for a width of 10, head 23 is column 3, row 2.
  int32_t x = head_of(series) % w, y = head_of(series) / w;
  int32_t sw = width_of(&source), sh = height_of(&source);
  // The source is clipped to what fits right of and below the head: a 4x4 source at column 3, row
  // 2 of a 10x5 image copies 4 columns and 3 rows.
  int32_t cols = std::min(w - x, sw), rows = std::min(h - y, sh);
  uint32_t* dst = image_codec::lock_pixels(series, true);
  const uint32_t* src = image_codec::lock_pixels(&source, false);
  for (int32_t r = 0; r < rows; ++r)
    std::memcpy(dst + size_t(y + r) * size_t(w) + size_t(x), src + size_t(r) * size_t(sw),
                size_t(cols) * 4);
  // The head moves just past the source's last row, at its right edge clamped to the width: in
  // that example, (2 + 3 - 1) * 10 + min(7, 10) = 47.
  series->w1 = uint32_t((y + rows - 1) * w + std::min(x + sw, w));
  notify(series, "changed", value, head_of(series), cols * rows);
  return series;
}

Cell* copy(Cell* value, Cell* result, Cell* part, bool, Cell*) {
  Cell v = *value;
  gc::Root keep(&v);
  cell::set_none(result);
  int32_t w = width_of(&v), h = height_of(&v);
  // Without a record or with a zero side, the result is an image of the same size with no record.
  if (!v.w2 || w == 0 || h == 0) {
    init_cell(result, 0, w, h);
    return result;
  }
  int32_t head = int32_t(std::min<int64_t>(head_of(&v), pixel_count(&v)));
  int32_t x = head % w, y = head / w;
  if (!part) {
    // From a later head, the copy is the rectangle from the head's column and row to the
    // bottom-right corner, not the run of pixels after the head: 10x5 at head 23 gives 7x3.
    if (head == 0) init_cell(result, image_codec::copy_bitmap(&v));
    else region_into(&v, result, x, y, w - x, h - y);
    return result;
  }
  uint32_t pt = cell::type(part);
  if (pt == T_PAIR) {
    int32_t px = pair::x_of(part), py = pair::y_of(part);
    // A positive pair copies a rectangle of that size starting at the head, clipped to the
    // picture.
    if (px >= 1 && py >= 1 && head < w * h) {
      region_into(&v, result, x, y, std::min(px, w - x), std::min(py, h - y));
    } else if (px < 0 && py < 0 && head > 0) {
      // Negating INT32_MIN would overflow, so it becomes INT32_MAX, which the clamps below then
      // shrink.
      int32_t ww = px == INT32_MIN ? INT32_MAX : -px, hh = py == INT32_MIN ? INT32_MAX : -py;
      // A negative pair copies the rectangle that ends just left of the head's column and on its
      // row: 10x5 at head 23 with -2x-2 gives the 2x2 rectangle at column 1, row 1.
      if (x == 0) x = w;
      if (x >= ww) x -= ww;
      else {
        ww = x;
        x = 0;
      }
      if (y < h) y += 1;
      if (y >= hh) y -= hh;
      else {
        hh = y;
        y = 0;
      }
      region_into(&v, result, x, y, ww, hh);
    } else {
      // Zero or mixed-sign pairs, a negative pair at head 0 and a positive pair at the tail all
      // give an empty 0x0 image.
      init_cell(result, 0, 0, 0);
    }
    return result;
  }
  if (pt == T_IMAGE) {
    // An image part must share the record; the copy spans from the lower head's column and row to
    // the higher's, so heads 23 and 47 in width 10 give 4x2 at column 3, row 2, and a negative
    // width gives an empty image.
    if (part->w2 != v.w2) bad_part(part);
    int32_t other = int32_t(std::min<int64_t>(head_of(part), pixel_count(&v)));
    int32_t lo = std::min(head, other), hi = std::max(head, other);
    int32_t lx = lo % w, ly = lo / w, hx = hi % w, hy = hi / w;
    region_into(&v, result, lx, ly, hx - lx, hy - ly);
    return result;
  }
  if (pt == T_INTEGER) error::raise(err::internal::not_done);
  // Any other part type raises invalid-refine-arg naming /part.
  bad_part(part);
}

void install_type() {
  // Registers image! under its id with series! as parent, wiring the slots to this file's actions.
  datatype::register_type(
      {.id = T_IMAGE, .parent = T_SERIES, .name = "image!",
       .slots = {.make = make, .to = to, .form = form, .mold = mold, .eval_path = eval_path,
                 .compare = compare, .at = at, .back = datatype::inherit, .change = change,
                 .copy = copy, .head = datatype::inherit, .head_q = datatype::inherit,
                 .index_q = datatype::inherit, .length_q = length_q, .next = next,
                 .pick = pick, .poke = poke, .skip = skip, .tail = tail, .tail_q = tail_q,
                 .modify = datatype::inherit}});
  image_codec::register_codec_records();
}

}  // namespace kel::image
