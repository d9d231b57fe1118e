// The image layer's records: locks on released pixels, the drawing cache across collections,
// the sweep of unreachable records, nearest-neighbour scaling and draw-into-quad.
#include <gtest/gtest.h>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/error.h"
#include "runtime/extern.h"
#include "runtime/gc.h"
#include "runtime/io/image_codec.h"
#include "runtime/io/image_geometry.h"
#include "runtime/unwind.h"
#include "tests/unit/datatype_fixture.h"

namespace kel::test {
namespace {

// Fixture for the image tests. On top of DatatypeTest it readies the codec's bitmap factory and
// opens a frame. It also offers one helper that builds a filled image and one that turns a raised
// error into text.
class ImageRecordTest : public DatatypeTest {
 protected:
  // The base setup runs first, and init_factory is called before image() asks for any bitmap.
  void SetUp() override {
    DatatypeTest::SetUp();
    image_codec::init_factory();
    open_frame();
  }

  // A rooted image! of width x height pixels, pixel i = 0xFF000000 | i.
  Cell* image(int32_t w, int32_t h) {
    // The cell is reserved on the stack and set to none before the bitmap is made, so the helper's
    // result stays rooted through later collections. The white tuple is only the fill colour,
    // since every pixel is overwritten below.
    Cell* c = stack::reserve_cell();
    cell::set_none(c);
    uint8_t white[3] = {255, 255, 255};
    Cell colour;
    tuple::init_cell(&colour, 3, white);
    image::init_cell(c, image_codec::create_bitmap(w, h, nullptr, nullptr, &colour));
    uint32_t* p = image_codec::lock_pixels(c, true);
    // Each pixel holds its own index under an opaque alpha, so a read names its source: pixel 3 of
    // a 2x2 image is 0xFF000003.
    for (int32_t i = 0; i < w * h; ++i) p[i] = 0xFF000000u | uint32_t(i);
    return c;
  }

  // Runs f between a native frame and a try frame. An ERROR unwind is reported as "category/id"
  // taken from the pending error, any other unwind is rethrown, and a call that raises nothing
  // gives "none".
  template <class F>
  std::string error_of(F&& f) {
    Cell w{T_WORD, 0, 10, 0xFFFFFFFF};
    stack::State saved = stack::state();
    stack::push_native_frame(&w);
    stack::push_try_frame(&w);
    std::string what = "none";
    try {
      f();
    } catch (const Unwind& u) {
      if (u.code != unwind_code::ERROR) throw;
      const error::Pending& p = error::pending();
      what = std::to_string(p.category) + "/" + std::to_string(p.id);
    }
    // Only top, base and frames_top are put back. That drops both pushed frames and whatever f
    // left on the stack, so the next call starts from the same state.
    stack::state().top = saved.top;
    stack::state().base = saved.base;
    stack::state().frames_top = saved.frames_top;
    return what;
  }
};

// Formats an error position the same way error_of does, so the two strings compare directly.
std::string id_of(ErrorPos e) { return std::to_string(e.category) + "/" + std::to_string(e.id); }

TEST_F(ImageRecordTest, LockOnReleasedPixelsRaisesBadMedia) {
  Cell* img = image(2, 2);
  // w2 holds the record's id, and release_entry takes that id minus one. Once released, the id no
  // longer leads to a record, so both the lock and the pixel read raise access/bad-media.
  extern_::release_entry(int32_t(img->w2) - 1, true);
  EXPECT_EQ(image_codec::record_of(img->w2), nullptr);
  EXPECT_EQ(error_of([&] { image_codec::lock_pixels(img, false); }), id_of(err::access::bad_media));
  EXPECT_EQ(error_of([&] { image_codec::get_pixel(img->w2, 0); }), id_of(err::access::bad_media));
}

TEST_F(ImageRecordTest, AUsedCacheSurvivesOneCollectionAnUnusedOneIsDropped) {
  Cell* img = image(2, 1);
  image_codec::Record* r = image_codec::record_of(img->w2);
  // drawing_copy builds the cache and marks it used. Each collection clears the mark, and one that
  // finds it already clear drops the cache, so two collections in a row with no draw between them
  // free it.
  image_codec::drawing_copy(img->w2);
  ASSERT_NE(r->cache, nullptr);
  EXPECT_TRUE(r->flags & image_codec::FLAG_CACHE_USED);
  gc::collect();  // first mark: the use is forgotten, the cache kept
  EXPECT_NE(r->cache, nullptr);
  EXPECT_FALSE(r->flags & image_codec::FLAG_CACHE_USED);
  gc::collect();  // unused since: dropped
  EXPECT_EQ(r->cache, nullptr);
  EXPECT_EQ(image_codec::record_of(img->w2), r) << "the record itself stays while reachable";
}

TEST_F(ImageRecordTest, DrawingCopyIsPremultipliedAndAWriteDropsIt) {
  Cell* img = image(1, 1);
  // Worked numbers: alpha 0x80 scales each colour channel to about half, FF to 80, 80 to 40 and 40
  // to 20, giving 0x80804020. The write lock that follows drops that copy.
  image_codec::set_pixel(img->w2, 0, 0x80FF8040u);
  const uint32_t* copy = image_codec::drawing_copy(img->w2);
  EXPECT_EQ(copy[0], 0x80804020u);
  image_codec::lock_pixels(img, true);
  EXPECT_EQ(image_codec::record_of(img->w2)->cache, nullptr);
}

TEST_F(ImageRecordTest, UnreachableRecordsAreReleasedBySweep) {
  Cell* img = image(3, 3);
  uint32_t id = img->w2;
  // Clearing the only cell that held the id leaves the record unreachable, so the sweep releases
  // it and the id stops resolving.
  cell::set_none(img);
  gc::collect();
  EXPECT_EQ(image_codec::record_of(id), nullptr);
}

// Pixels are outside the collector, yet images that became garbage start collections with
// no series allocated at all; an image still reached keeps its pixels through them.
TEST_F(ImageRecordTest, GarbagePixelsStartCollections) {
  Cell* kept = image(2, 2);
  Cell* slot = image(1, 1);
  uint32_t count = gc::state().collection_count;
  // Each 512x512 bitmap takes 4 bytes a pixel, 1 MB in all, and each replaces the last in the same
  // slot, so all but the newest become garbage.
  for (int i = 0; i < 40; ++i) {  // 40 MB, 1 MB each
    cell::set_none(slot);
    image::init_cell(slot, image_codec::create_bitmap(512, 512, nullptr, nullptr, nullptr));
  }
  EXPECT_GT(gc::state().collection_count, count);
  EXPECT_LT(extern_::table().live_bytes, 20u << 20) << "the garbage was given back";
  ASSERT_NE(image_codec::record_of(kept->w2), nullptr);
  EXPECT_EQ(image_codec::get_pixel(kept->w2, 3), 0xFF000003u);
}

// With automatic collection off (a walk that must not move what it reads) the pressure stays
// pending; the first allocation once it is back on collects.
TEST_F(ImageRecordTest, PressureWithCollectionOffWaitsForTheNextAllocation) {
  Cell* slot = image(1, 1);
  gc::set_automatic(false);
  uint32_t count = gc::state().collection_count;
  for (int i = 0; i < 12; ++i) {
    cell::set_none(slot);
    image::init_cell(slot, image_codec::create_bitmap(512, 512, nullptr, nullptr, nullptr));
  }
  // Twelve 1 MB bitmaps with automatic collection off run no collection but leave collect_pending
  // set. The 16-byte series allocation after it is turned back on runs exactly one collection and
  // clears the flag.
  EXPECT_EQ(gc::state().collection_count, count);
  EXPECT_TRUE(memory::state().collect_pending);
  gc::set_automatic(true);
  memory::series_new_bytes(16);
  EXPECT_EQ(gc::state().collection_count, count + 1);
  EXPECT_FALSE(memory::state().collect_pending);
  ASSERT_NE(image_codec::record_of(slot->w2), nullptr) << "the last one is still reached";
}

TEST_F(ImageRecordTest, ScaleIsNearestNeighbour) {
  Cell* img = image(2, 1);
  // Nearest-neighbour from 2x1 to 4x2: target column x reads source column x*2/4. Columns 0 and 1
  // take pixel 0, columns 2 and 3 take pixel 1, and both rows repeat the one source row.
  Cell* big = image::push_new(img, 4, 2);
  ASSERT_EQ(image::width_of(big), 4);
  ASSERT_EQ(image::height_of(big), 2);
  const uint32_t* p = image_codec::lock_pixels(big, false);
  std::vector<uint32_t> got(p, p + 8);
  EXPECT_EQ(got, (std::vector<uint32_t>{0xFF000000u, 0xFF000000u, 0xFF000001u, 0xFF000001u,
                                        0xFF000000u, 0xFF000000u, 0xFF000001u, 0xFF000001u}));
  // A zero width gives a cell with id 0, so no record was made.
  Cell* none = image::push_new(img, 0, 3);
  EXPECT_EQ(none->w2, 0u);
}

TEST_F(ImageRecordTest, DrawIntoQuadPlacesAndFlips) {
  Cell* img = image(2, 2);
  // The corners block holds two pairs taken as opposite corners of the target. 10x20 and 12x22
  // give a 2x2 placement at 10x20 with the pixels in source order.
  Cell* corners = block::push_empty(2);
  Cell a, b;
  pair::init_cell(&a, 10, 20);
  pair::init_cell(&b, 12, 22);
  block::append_copy(corners, &a);
  block::append_copy(corners, &b);
  Cell placement{T_NONE, 0, 0, 0};
  Cell* out = image::draw_into_quad(img, nullptr, corners, &placement);
  ASSERT_EQ(out->w2 != 0, true);
  EXPECT_EQ(pair::x_of(&placement), 10);
  EXPECT_EQ(pair::y_of(&placement), 20);
  const uint32_t* p = image_codec::lock_pixels(out, false);
  EXPECT_EQ(p[0], 0xFF000000u);
  EXPECT_EQ(p[1], 0xFF000001u);
  // The same corners in flipped order (right before left): mirrored left to right.
  Cell* flipped = block::push_empty(2);
  // Swapping only the x values puts the right edge first, so the first row comes out as pixel 1
  // then pixel 0. The placement still starts at the smaller x, 10.
  pair::init_cell(&a, 12, 20);
  pair::init_cell(&b, 10, 22);
  block::append_copy(flipped, &a);
  block::append_copy(flipped, &b);
  Cell* mirrored = image::draw_into_quad(img, nullptr, flipped, &placement);
  ASSERT_NE(mirrored->w2, 0u);
  const uint32_t* m = image_codec::lock_pixels(mirrored, false);
  EXPECT_EQ(m[0], 0xFF000001u);
  EXPECT_EQ(m[1], 0xFF000000u);
  EXPECT_EQ(pair::x_of(&placement), 10);
}

}  // namespace
}  // namespace kel::test
