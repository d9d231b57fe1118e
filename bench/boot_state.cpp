// Start-up by section, outside collector memory: the program's own variables (.data and .bss)
// whose bytes each boot module changes, with the runtime's steps around it, by symbol. What a
// start must set again when it takes the state after some modules from an image rather than
// running them. Variables a section changes for the first time are marked `*`. Under
// callgrind each section is also a dump of its own (instructions a section):
//   build/bench/bench-boot_state
//   valgrind --tool=callgrind --callgrind-out-file=/tmp/bs.%p build/bench/bench-boot_state >/dev/null
//   for f in $(ls -v /tmp/bs.*); do grep -m1 '^desc: Trigger' $f; grep -m1 '^summary' $f; done
// Heap memory the variables point to (std::vector contents, registries) is not compared.
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "boot_manifest.h"
#include "runtime/evaluator/launch.h"
#include "runtime/init.h"
#include "runtime/rt.h"
#include "runtime/startup.h"

extern "C" char __data_start[], _end[];

using namespace kel;

namespace {

struct Symbol {
  uintptr_t at, size;
  std::string name;
};
std::vector<Symbol> g_symbols;  // sorted by address, load address applied
std::vector<unsigned char> g_last;
std::set<std::string> g_seen;

void read_symbols() {
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return;
  self[len] = 0;
  std::string command = std::string("nm -C -S --defined-only '") + self + "'";
  FILE* nm = popen(command.c_str(), "r");
  if (!nm) return;
  char line[4096];
  uintptr_t data_start = 0;
  while (std::fgets(line, sizeof line, nm)) {
    std::string l(line);
    while (!l.empty() && l.back() == '\n') l.pop_back();
    // "address size kind name", or "address kind name" for a symbol without a size
    size_t a = l.find(' ');
    if (a == std::string::npos) continue;
    size_t b = l.find(' ', a + 1);
    if (b == std::string::npos) continue;
    uintptr_t at = std::strtoull(l.c_str(), nullptr, 16), size = 0;
    std::string kind = l.substr(a + 1, b - a - 1), name;
    if (kind.size() != 1) {
      size = std::strtoull(kind.c_str(), nullptr, 16);
      size_t c = l.find(' ', b + 1);
      if (c == std::string::npos) continue;
      kind = l.substr(b + 1, c - b - 1);
      name = l.substr(c + 1);
    } else {
      name = l.substr(b + 1);
    }
    if (name == "__data_start") data_start = at;
    if (kind.size() == 1 && std::strchr("bBdD", kind[0]) && size) g_symbols.push_back({at, size, name});
  }
  pclose(nm);
  uintptr_t load = reinterpret_cast<uintptr_t>(__data_start) - data_start;
  for (Symbol& s : g_symbols) s.at += load;
  std::sort(g_symbols.begin(), g_symbols.end(), [](const Symbol& a, const Symbol& b) { return a.at < b.at; });
}

// The variables whose bytes changed since the last call, then a new snapshot.
void compare(const char* section) {
  const unsigned char* now = reinterpret_cast<const unsigned char*>(__data_start);
  size_t n = size_t(_end - __data_start);
  if (g_last.size() == n) {
    std::set<std::string> changed;
    uintptr_t base = reinterpret_cast<uintptr_t>(__data_start);
    for (const Symbol& s : g_symbols) {
      if (s.at < base || s.at - base >= n || !s.size) continue;
      size_t from = s.at - base, to = std::min(n, from + s.size);
      if (std::memcmp(now + from, g_last.data() + from, to - from) != 0) changed.insert(s.name);
    }
    // g_last and this function's own variables change at every call: left out.
    changed.erase("(anonymous namespace)::g_last");
    std::printf("== %s: %zu\n", section, changed.size());
    for (const std::string& name : changed) {
      bool first = g_seen.insert(name).second;
      std::printf("  %s %s\n", first ? "*" : " ", name.c_str());
    }
  }
  g_last.assign(now, now + n);
}

// The comparing itself is left out of the counts.
void section_end(const char* name) {
  CALLGRIND_DUMP_STATS_AT(name);
  CALLGRIND_TOGGLE_COLLECT;
  compare(name);
  CALLGRIND_TOGGLE_COLLECT;
}

void observe(uint32_t module, bool after) {
  if (module >= boot_manifest::module_count) return;
  // A module's section holds the runtime's steps before and after it.
  if (!after) {
    if (module == 0) section_end("runtime before the modules");
    return;
  }
  section_end(boot_manifest::module_files[module]);
}

void report() {
  section_end("after the modules, until launch");
  std::fflush(stdout);
  rt::exit_process(0);
}

}  // namespace

int main(int argc, char** argv) {
  CALLGRIND_TOGGLE_COLLECT;
  read_symbols();
  g_last.assign(__data_start, _end);
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT("process before the runtime (with this program's own set-up)");
  launcher::module_observer = observe;
  boot::start(argc, argv, report);
}
