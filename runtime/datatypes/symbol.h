// symbol!: the datatype of the symbol table's entries (runtime/symbol.h owns the table);
// its one action is compare.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace kel::symbol {

// The symbol! compare slot: the names compared as strings under the comparison code.
int32_t compare(const Cell* a, const Cell* b, int32_t op);
// Registers symbol! (compare only).
void install_type();

}  // namespace kel::symbol
