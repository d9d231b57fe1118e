// Bench: action dispatch through the action table (resolve + call of integer! add and the
// generic compare) against calling the slot function directly.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "runtime/cell_api.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/actions.h"
#include "runtime/gc.h"
#include "runtime/init.h"
#include "runtime/memory.h"
#include "runtime/stack.h"

using namespace kel;

int main(int argc, char** argv) {
  // Iterations per loop; a first argument replaces the default of 20,000,000.
  long n = argc > 1 ? std::atol(argv[1]) : 20000000;
  // The runtime is brought up piece by piece, without a boot: the datatype tables are allocated
  // before each datatype is installed in registration order.
  memory::init();
  gc::init();
  stack::init(1, 2, 3);
  datatype::alloc_tables();
  for (uint8_t id : runtime::datatype_registration_order) datatype::install(id);
  Cell w{T_WORD, 0, 10, 0xFFFFFFFF};
  // The argument-less calls below take their operands from the stack: the two cells reserved in
  // this native frame.
  stack::push_native_frame(&w);
  Cell* a = stack::reserve_cell();
  Cell* b = stack::reserve_cell();
  using clock = std::chrono::steady_clock;
  int64_t sum = 0;

  auto t0 = clock::now();
  for (long i = 0; i < n; ++i) {
    // The mask keeps a within 0..65535, so adding 3 stays far inside int32: i = 70000 gives 4464,
    // and the sum 4467.
    cell::set_integer(a, int32_t(i & 0xFFFF));
    cell::set_integer(b, 3);
    sum += cell::get_int(integer::add());
  }
  auto t1 = clock::now();
  for (long i = 0; i < n; ++i) {
    cell::set_integer(a, int32_t(i & 0xFFFF));
    cell::set_integer(b, 3);
    // Resolving on a's type is repeated every pass, so the gap to the first loop is the table's
    // cost.
    sum += cell::get_int(actions::resolve<datatype::action::ADD>(a)());
  }
  auto t2 = clock::now();
  for (long i = 0; i < n; ++i) {
    cell::set_integer(a, int32_t(i & 0xFFFF));
    // b is not set here: it keeps the 3 from the previous loop.
    sum += actions::compare(a, b, 3);
  }
  auto t3 = clock::now();
  // Nanoseconds per iteration: 0.5 s over 20,000,000 passes gives 25 ns.
  auto ns = [n](auto d) { return std::chrono::duration<double, std::nano>(d).count() / double(n); };
  std::printf("integer add, direct: %.2f ns\ninteger add, through the table: %.2f ns\n"
              "generic compare (lesser?): %.2f ns\n(checksum %lld)\n",
              ns(t1 - t0), ns(t2 - t1), ns(t3 - t2), (long long)sum);
  return 0;
}
