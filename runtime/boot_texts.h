// The texts a start loads through launcher::load_text before the console (the error
// catalogue, the locale lists, routine and codec specs...), lexed within the start-up step
// the boot heap images, so that a start takes their blocks instead of lexing them. A block
// is taken once, by a load of the very same bytes; its words are then added to the global
// context by the load, as a lexing load adds them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/cell.h"
#include "runtime/memory.h"

namespace kel::boot_texts {

// Lexes the texts of the list (boot_heap::texts(): u32 length and bytes, one after another)
// into a new table (collector memory, words unbound) and returns its node. Runs within the
// imaged step, with the collector off.
Node lex_all();
// Makes node the table (a laid-in image's).
void adopt(Node table);
// A block lexed from exactly these bytes and not yet taken: written to out, true.
bool take(const uint8_t* bytes, int32_t length, Cell* out);
// After the boot library: what was not taken is dropped, later loads lex.
void forget();
void register_roots();

// Tests: the list lex_all takes instead of the embedded one.
void use_list(const uint8_t* data, size_t size);

// Build time: the texts loaded (and not taken) until forget, in the list's format.
void record_into(std::string* list);

uint64_t text_hash(const uint8_t* bytes, size_t length);

}  // namespace kel::boot_texts
