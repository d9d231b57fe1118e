// The KELBIN codec record: `system/codecs/kelbin` with its fields, and the `encode*` and
// `decode` routines that hand values to the KELBIN encoders and decoder.
#include "runtime/io/kelbin_codec.h"

#include <cstring>
#include <vector>

#include "runtime/cell_api.h"
#include "runtime/context.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/word.h"
#include "runtime/error.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/blk.h"
#include "runtime/gc.h"
#include "runtime/io/kelbin.h"
#include "runtime/loader_hooks.h"
#include "runtime/stack.h"
#include "runtime/system.h"

namespace kel::kelbin_codec {

namespace {

// Source of the codec object that install evaluates. Its encode calls encode* with the record's
// compact? flag. encode* and decode start as none and install replaces them with native routines.
const char* const RECORD_TEXT =
    "make object! [title: \"Kelbin codec\" name: 'Kelbin mime-type: [] suffixes: [%.kelbin] "
    "compact?: true encode: func [data [any-type!] where [any-type!]] [encode* :data compact?] "
    "encode*: none decode: none]";

const char* const ENCODE_SPEC =
    "\"Encodes a value as KELBIN\" data [any-type!] compact? [logic!] return: [binary!]";
const char* const DECODE_SPEC = "\"Decodes a KELBIN binary\" payload [any-type!]";

void encode_routine() {
  Cell* args = stack::state().base;
  // Argument 0 is the data and argument 1 is the compact? logic, which counts as true when its w1
  // is nonzero.
  Cell* r = kelbin::encode(args, args[1].w1 != 0);
  Cell out = *r;
  stack::set_only_result(&out);
}

void decode_routine() {
  Cell* payload = stack::state().base;
  uint32_t t = cell::type(payload);
  // A file or URL payload is replaced by the binary it reads to, so the checks below see only that
  // binary.
  if (t == T_FILE || t == T_URL) {
    // A file or URL is read as binary first (the read action with /binary).
    Cell* got = actions::resolve<datatype::action::READ>(payload)(payload, nullptr, nullptr, true,
                                                                    false, false, nullptr);
    Cell bytes = *got;
    *payload = bytes;
  }
  if (cell::type(payload) != T_BINARY) error::raise(err::script::invalid_data, payload);
  SeriesBuffer* b = memory::node_buffer(payload->w2);
  uint32_t used = memory::used_bytes(b);
  // The index is clamped to the used bytes, so an index past the tail leaves zero bytes rather
  // than wrapping. With used 8 and w1 12, head is 8 and nothing is left.
  uint32_t head = payload->w1 > used ? used : payload->w1;
  // Ten or fewer bytes after the head are rejected as invalid data before any decoding.
  if (used - head <= 10) error::raise(err::script::invalid_data, payload);
  std::vector<uint8_t> bytes(memory::head(b) + head, memory::tail(b));
  Cell* block = stack::reserve_cell();
  cell::set_none(block);
  blk::init(block, 1);
  kelbin::codec_q = true;
  kelbin::decode(bytes.data(), bytes.size(), block->w2, payload);
  // A single decoded value is returned on its own. Zero or several values come back as the whole
  // block.
  Cell out = blk::count(block->w2) == 1 ? blk::cells(block->w2)[0] : *block;
  stack::set_only_result(&out);
}

// The spec text is loaded into a reserved stack cell, then turned into a routine bound to the
// registered index with the given result type.
Cell* build_routine(int32_t index, const char* spec_text, int32_t result_type) {
  Cell* spec = stack::reserve_cell();
  cell::set_none(spec);
  loader_hooks::table.load_text(reinterpret_cast<const uint8_t*>(spec_text), int32_t(std::strlen(spec_text)), spec);
  return routine::build(spec, cell::none_value(), index, result_type, false);
}

}  // namespace

void install() {
  // The static indices make registration happen once, however often install runs. Each call still
  // builds and stores a fresh record.
  static int32_t encode_index = -1, decode_index = -1;
  if (encode_index < 0) {
    encode_index = routine::register_routine({nullptr, ENCODE_SPEC, &encode_routine, int32_t(T_BINARY)});
    decode_index = routine::register_routine({nullptr, DECODE_SPEC, &decode_routine, int32_t(T_BLOCK)});
  }
  // Everything reserved from here on is dropped by resetting top to this mark at the end.
  Cell* mark = stack::state().top;
  Cell* text = stack::reserve_cell();
  cell::set_none(text);
  loader_hooks::table.load_text(reinterpret_cast<const uint8_t*>(RECORD_TEXT), int32_t(std::strlen(RECORD_TEXT)), text);
  stack::push_native_frame(loader_hooks::table.body_word);
  loader_hooks::table.eval_block(text, false);
  // The made object is copied out of the frame's base before the frame is popped.
  Cell made = *stack::state().base;
  stack::pop_frame();
  stack::state().top = mark;
  // The record is pushed after top is reset, so it is the only cell kept above the mark while its
  // two routines are set into its context.
  Cell* record = stack::push_copy(&made);
  Cell* enc = build_routine(encode_index, ENCODE_SPEC, int32_t(T_BINARY));
  Cell w = word::intern_global("encode*");
  context::set_or_add(record->w1, &w, enc);
  Cell* dec = build_routine(decode_index, DECODE_SPEC, int32_t(T_BLOCK));
  w = word::intern_global("decode");
  context::set_or_add(record->w1, &w, dec);
  // The record is registered under "kelbin" before the final reset gives back the stack cells.
  system::put_codec("kelbin", record);
  stack::state().top = mark;
}

}  // namespace kel::kelbin_codec
