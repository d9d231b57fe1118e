// The image layer: records in the external-resource table, locks, creation, nearest-neighbour
// scaling, copies, decoding (at once) and encoding into binaries, and the collector steps.
#include "runtime/io/image_codec.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/error.h"
#include "runtime/extern.h"
#include "runtime/gc.h"
#include "runtime/io/image_formats.h"
#include "runtime/io/simple_io.h"
#include "runtime/output.h"
#include "runtime/stack.h"

namespace kel::image_codec {

namespace {

uint32_t g_kind = 0;

[[noreturn]] void bad_media() { error::raise(err::access::bad_media); }

// Pixels are refused only once a collection has given back what unreachable images held;
// every caller keeps its cells rooted and reads no collector memory it took before.
uint32_t* alloc_pixels(int32_t width, int32_t height) {
  // The size is worked out in size_t so large sides cannot wrap 32 bits: 40000 x 40000 gives 6.4e9
  // bytes. A zero count still asks malloc for 4 bytes.
  size_t bytes = size_t(width) * size_t(height) * 4;
  uint32_t* p = static_cast<uint32_t*>(std::malloc(bytes ? bytes : 4));
  if (!p) {
    gc::collect_if_enabled();
    p = static_cast<uint32_t*>(std::malloc(bytes ? bytes : 4));
  }
  // A second failure, after the collection, raises internal/no-memory, so every return is a usable
  // buffer.
  if (!p) error::raise(err::internal::no_memory);
  return p;
}

// Resolves the cell's id in w2. A missing record or one without pixels raises access/bad-media, so
// callers always get pixels to read.
Record* live_record(const Cell* image) {
  Record* r = record_of(image->w2);
  if (!r || !r->pixels) bad_media();
  return r;
}

}  // namespace

void init_factory() {
  image_format::init_libraries();
  g_kind = extern_::register_kind("image", release_objects);
}

// The id is the entry index + 1, so id 5 reads entries[4]. It answers null for id 0, an index past
// capacity, a free entry, or an entry of another kind.
Record* record_of(uint32_t id) {
  if (id == 0) return nullptr;
  extern_::Table& t = extern_::table();
  uint32_t index = id - 1;
  if (!t.entries || index >= t.capacity) return nullptr;
  const extern_::Entry& e = t.entries[index];
  // The kind sits in the low byte of the entry's flags. A free entry is refused before its kind is
  // read.
  if (e.flags == extern_::ENTRY_FREE || (e.flags & 0xFF) != g_kind) return nullptr;
  return static_cast<Record*>(e.resource);
}

uint32_t make_record(uint32_t* pixels, int32_t width, int32_t height, uint32_t flags) {
  // Registers the kind here when init_factory has not run yet.
  if (!g_kind) g_kind = extern_::register_kind("image", release_objects);
  // The pixels count as allocation, so images that became garbage start collections as
  // buffers do. A due one runs here, before the record is in the table: the new pixels
  // are this frame's alone, and the caller's cells are rooted as at any allocation.
  size_t bytes = sizeof(Record) + (pixels ? size_t(width) * size_t(height) * 4 : 0);
  memory::note_outside_bytes(bytes);
  if (gc::state().stress_period) [[unlikely]] gc::allocation_point();
  if (memory::state().collect_pending) gc::collect_if_enabled();
  Record* r = static_cast<Record*>(std::malloc(sizeof(Record)));
  // Ownership of the pixels has passed to this function, so they are freed before raising.
  if (!r) {
    std::free(pixels);
    error::raise(err::internal::no_memory);
  }
  *r = Record{width, height, flags | (pixels ? FLAG_PIXELS : 0), pixels, nullptr, -1};
  r->entry = extern_::add_entry(r, g_kind, bytes);
  // Adding 1 keeps 0 free to mean "no record": entry 0 becomes id 1.
  return uint32_t(r->entry) + 1;
}

uint32_t* lock_pixels(const Cell* image, bool write) {
  Record* r = live_record(image);
  // A write would leave the premultiplied copy stale, so the copy is dropped and drawing_copy
  // rebuilds it later.
  if (write) drop_cache(r);
  return r->pixels;
}

uint32_t get_pixel(uint32_t id, int32_t index) {
  Record* r = record_of(id);
  if (!r || !r->pixels) bad_media();
  // The index is used as given; callers keep it below width x height.
  return r->pixels[index];
}

bool owned_q(uint32_t id) {
  Record* r = record_of(id);
  return r && (r->flags & FLAG_OWNED);
}

void set_owned(uint32_t id, bool owned) {
  // An id that names no record is ignored.
  if (Record* r = record_of(id)) r->flags = owned ? r->flags | FLAG_OWNED : r->flags & ~FLAG_OWNED;
}

void set_pixel(uint32_t id, int32_t index, uint32_t pixel) {
  Record* r = record_of(id);
  if (!r || !r->pixels) bad_media();
  // The cache goes before the write, so the next drawing_copy sees the new pixel.
  drop_cache(r);
  r->pixels[index] = pixel;
}

const uint32_t* drawing_copy(uint32_t id) {
  Record* r = record_of(id);
  if (!r || !r->pixels) bad_media();
  // The copy is built once and reused until a write or a mark drops it.
  if (!r->cache) {
    size_t n = size_t(r->width) * size_t(r->height);
    r->cache = static_cast<uint32_t*>(std::malloc(n * 4 + 4));
    if (!r->cache) error::raise(err::internal::no_memory);
    for (size_t i = 0; i < n; ++i) {
      uint32_t p = r->pixels[i], a = p >> 24;
      // Each channel is scaled by alpha/255 with truncating division. For 0x80FF4000: a=128, red
      // 255*128/255=128, green 64*128/255=32, blue 0, giving 0x80802000.
      uint32_t red = ((p >> 16) & 255) * a / 255, green = ((p >> 8) & 255) * a / 255,
               blue = (p & 255) * a / 255;
      r->cache[i] = a << 24 | red << 16 | green << 8 | blue;
    }
  }
  // Flagging the copy as used lets the next gc_mark keep it.
  r->flags |= FLAG_CACHE_USED;
  return r->cache;
}

// free on null does nothing, so this is called whether or not a cache exists.
void drop_cache(Record* r) {
  std::free(r->cache);
  r->cache = nullptr;
  r->flags &= ~FLAG_CACHE_USED;
}

uint32_t create_bitmap(int32_t width, int32_t height, const Cell* rgb_bytes,
                       const Cell* alpha_bytes, const Cell* colour) {
  // A non-positive side gives 0 before anything is allocated.
  if (width <= 0 || height <= 0) return 0;
  uint32_t* p = alloc_pixels(width, height);
  // Read after the pixels were had: that may have collected and moved the binaries.
  const uint8_t* rgb = rgb_bytes ? binary::head_byte_pointer(rgb_bytes) : nullptr;
  size_t rgb_length = rgb_bytes ? size_t(binary::byte_count(rgb_bytes)) : 0;
  const uint8_t* alpha = alpha_bytes ? binary::head_byte_pointer(alpha_bytes) : nullptr;
  size_t alpha_length = alpha_bytes ? size_t(binary::byte_count(alpha_bytes)) : 0;
  size_t n = size_t(width) * size_t(height);
  if (colour) {
    uint8_t b[12];
    tuple::bytes_of(colour, b);
    // The fourth tuple byte is transparency, turned into alpha: T 0 is opaque 255, T 255 is alpha
    // 0. A three-byte tuple is opaque.
    uint32_t a = tuple::length_of(colour) >= 4 ? 255u - b[3] : 255u;
    uint32_t word = a << 24 | uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
    for (size_t i = 0; i < n; ++i) p[i] = word;
  } else {
    // Only whole triples count: 10 rgb bytes colour 3 pixels, and every later pixel stays white.
    size_t triples = rgb ? rgb_length / 3 : 0;
    size_t alphas = alpha ? alpha_length : 0;
    for (size_t i = 0; i < n; ++i) {
      uint32_t r = 255, g = 255, b = 255, a = 255;
      if (i < triples) {
        r = rgb[3 * i];
        g = rgb[3 * i + 1];
        b = rgb[3 * i + 2];
      }
      if (i < alphas) a = 255u - alpha[i];
      p[i] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  return make_record(p, width, height, 0);
}

uint32_t from_memory(int32_t width, int32_t height, const uint32_t* pixels, int32_t stride) {
  if (width <= 0 || height <= 0) return 0;
  uint32_t* p = alloc_pixels(width, height);
  // The stride is in bytes; 0 or negative means packed rows of width x 4. copy_region passes the
  // source image's full row width here.
  size_t row = size_t(width) * 4, step = stride > 0 ? size_t(stride) : row;
  const uint8_t* src = reinterpret_cast<const uint8_t*>(pixels);
  // Rows are copied one at a time because source rows may lie further apart than the packed
  // destination rows.
  for (int32_t y = 0; y < height; ++y) std::memcpy(p + size_t(y) * size_t(width), src + size_t(y) * step, row);
  return make_record(p, width, height, 0);
}

uint32_t scale(const Cell* image, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  Record* r = live_record(image);
  int32_t sw = r->width, sh = r->height;
  uint32_t* p = alloc_pixels(width, height);
  // The record is looked up again after the allocation, which may have run a collection.
  r = live_record(image);
  for (int32_t y = 0; y < height; ++y) {
    // The nearest source row is y * sh / height in 64 bits. Scaling 3 rows to 5 maps y 0..4 to
    // rows 0,0,1,1,2. Columns are mapped the same way.
    int32_t sy = int32_t(int64_t(y) * sh / height);
    const uint32_t* src = r->pixels + size_t(sy) * size_t(sw);
    uint32_t* dst = p + size_t(y) * size_t(width);
    for (int32_t x = 0; x < width; ++x) dst[x] = src[int64_t(x) * sw / width];
  }
  return make_record(p, width, height, 0);
}

uint32_t copy_bitmap(const Cell* image) {
  Record* r = live_record(image);
  return from_memory(r->width, r->height, r->pixels, 0);
}

uint32_t copy_region(const Cell* image, int32_t x, int32_t y, int32_t width, int32_t height) {
  Record* r = live_record(image);
  // A negative origin shrinks the size by the overhang: x -3 with width 10 becomes x 0 with width
  // 7.
  if (x < 0) {
    width += x;
    x = 0;
  }
  if (y < 0) {
    height += y;
    y = 0;
  }
  if (x >= r->width || y >= r->height) return 0;
  // Clips at the right and bottom edges: in a 100-wide image, x 95 with width 10 keeps width 5.
  if (width > r->width - x) width = r->width - x;
  if (height > r->height - y) height = r->height - y;
  if (width <= 0 || height <= 0) return 0;
  // The start points at (x, y), and the stride is the source's full row, so only the rectangle is
  // copied.
  return from_memory(width, height, r->pixels + size_t(y) * size_t(r->width) + size_t(x),
                     r->width * 4);
}

uint32_t decode_memory(const uint8_t* bytes, size_t length, bool* unknown) {
  *unknown = false;
  image_format::Pixels px;
  int32_t status = image_format::decode_any(bytes, length, &px);
  // Status 1 means no known format. Any other non-zero status raises access/bad-media.
  if (status == 1) {
    *unknown = true;
    return 0;
  }
  if (status != 0) bad_media();
  return make_record(px.data, px.width, px.height, 0);
}

uint32_t load_file(Cell* file) {
  std::string path = file::to_local_text(file);
  int fd = simple_io::open_path(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  // An unopenable file answers 0 rather than raising.
  if (fd < 0) return 0;
  image_format::Sink data{nullptr, 0, 0, false};
  uint8_t chunk[65536];
  int64_t got;
  // Reads 64 KiB chunks until end of file (0) or an error (negative). A failed sink write stops
  // the loop early.
  while ((got = simple_io::read_data(fd, chunk, sizeof chunk)) > 0) {
    if (!image_format::sink_write(&data, chunk, size_t(got))) break;
  }
  // A read error and a sink failure both count as failure. The descriptor is closed in either case
  // before anything is decoded.
  bool failed = got < 0 || data.failed;
  simple_io::close_file(fd);
  if (failed) {
    image_format::sink_free(&data);
    return 0;
  }
  image_format::Pixels px;
  int32_t status = image_format::decode_any(data.data, data.size, &px);
  image_format::sink_free(&data);
  // Any decode failure answers 0 here, whereas decode_memory raises for undecodable bytes.
  if (status != 0) return 0;
  return make_record(px.data, px.width, px.height, 0);
}

bool encode(const Cell* image, Cell* out, int32_t code) {
  if (code < image_format::BMP || code > image_format::TIFF) {
    platform::print_c_text("Cannot find image encoder\n");
    return false;
  }
  // Width and height are the low and high halves of w3. A zero side or a zero id gives an empty
  // binary without looking for a record.
  int32_t w = int32_t(image->w3 & 0xFFFF), h = int32_t(image->w3 >> 16);
  if (w == 0 || h == 0 || !image->w2) {
    binary::init_cell(out, 0);
    return true;
  }
  Record* r = live_record(image);
  // Owned frees the encoded bytes on every exit, including the raises below.
  struct Owned {
    image_format::Sink sink{nullptr, 0, 0, false};
    ~Owned() { image_format::sink_free(&sink); }
  } bytes;
  bool ok = image_format::encode_any(code, r->pixels, r->width, r->height, &bytes.sink);
  // The size cap keeps the byte count within the int32_t that push_new_from_bytes takes.
  if (!ok || bytes.sink.size > 0x7FFFFFF0u) bad_media();
  // The bytes lie outside the collector: nothing moves them while the binary is made.
  Cell* made = binary::push_new_from_bytes(bytes.sink.data, int32_t(bytes.sink.size));
  *out = *made;
  stack::drop_cells(1);
  return true;
}

void gc_mark(uint32_t id) {
  if (!id) return;
  Record* r = record_of(id);
  if (!r) return;
  // On the entry's first mark in a cycle, a cache used since the last mark loses its used flag and
  // is kept. An unused cache is freed, so a copy survives only while it keeps being drawn.
  if (extern_::set_mark(int32_t(id - 1), nullptr)) {
    if (r->flags & FLAG_CACHE_USED) r->flags &= ~FLAG_CACHE_USED;
    else if (r->cache) drop_cache(r);
  }
}

// The record's kind calls this on release. A null record is ignored; otherwise the pixels, the
// cache and the record are all freed.
void release_objects(void* record) {
  Record* r = static_cast<Record*>(record);
  if (!r) return;
  std::free(r->pixels);
  std::free(r->cache);
  std::free(r);
}

}  // namespace kel::image_codec
