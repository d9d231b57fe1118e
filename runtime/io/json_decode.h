// The JSON decoder's native pass behind `load-json`: the `decode` routine (registered with the
// codec's other routines and placed in the decoder's state object).
#pragma once
#include <cstdint>

namespace kel::json {

// Registers the `decode` routine (no global word) and answers its registry index.
int32_t register_decode_routine();

}  // namespace kel::json
