// Placing the codecs' routines: a registered routine put in a field of the object that an
// exported function's body is bound to (the codec objects of the boot library bound to no word).
#pragma once
#include <cstdint>

namespace kel::codec_routines {

// Start-up, after the module that defines `exported`: builds the routine of registry index
// `index` and puts it in the field `field` of the object that has it, found through a word
// of the function's body (or of the body of a function such a word holds). Nothing happens
// when the function or the object is missing.
void place(const char* exported, const char* field, int32_t index);

}  // namespace kel::codec_routines
