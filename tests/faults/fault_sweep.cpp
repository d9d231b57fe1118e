// The fault sweep: runs a case file's cases in order and, before each chosen case, runs that
// case again in forked children with the Nth allocation (or host I/O call) made to fail.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "case_file.h"
#include "http_fixture.h"
#include "runtime/context.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/actions.h"
#include "runtime/evaluator/interp.h"
#include "runtime/fault_inject.h"
#include "runtime/gc.h"
#include "runtime/init.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/startup.h"
#include "runtime/system.h"

namespace fs = std::filesystem;
namespace fi = kel::fault_inject;
using kel::cases::Case;
using kel::cases::Outcome;

namespace {

enum class Kind { ALLOC, ALLOC_REPEAT, IO };

struct Options {
  Kind kind = Kind::ALLOC;           // the sweep at hand, one of kinds
  std::vector<Kind> kinds;           // each chosen case is swept with each in turn
  std::vector<int> errnos;          // IO: each point fails once with each of these
  int sample = 0;                   // cases a file, spread evenly (0: every case)
  std::vector<int> lines;           // only the cases on these lines
  uint64_t max_points = 0;          // a case's points beyond this are sampled evenly (0: all)
  uint64_t only_point = 0;          // replay one point in this process (no fork)
  int timeout = 120;                // seconds a child may take
  int collect_every = 1;            // a full collection after every Kth failed run
  bool scratch = false;
  bool full_check = false;          // mold every global value after a caught error
  bool verbose = false;
  bool counts = false;              // only print each case's allocations and I/O calls
  std::string verify;               // Kel text that must give true after every failed run
  std::vector<std::string> files;
};

struct Totals {
  int cases = 0;
  uint64_t points = 0;  // injections made
  uint64_t runs = 0;    // children
  int faults = 0;
};

// ---- The scratch folder: what a case may change, kept and put back ----

struct Entry {
  char kind;  // 'f' file, 'd' folder, 'l' symlink
  std::string content;
  unsigned mode = 0;
  bool operator==(const Entry& o) const {
    return kind == o.kind && content == o.content && mode == o.mode;
  }
};
using Snapshot = std::map<std::string, Entry>;

Snapshot take_snapshot(const fs::path& root) {
  Snapshot s;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path& p = it->path();
    std::string rel = p.lexically_relative(root).string();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    Entry e;
    e.mode = st.st_mode & 07777;
    if (S_ISLNK(st.st_mode)) {
      e.kind = 'l';
      e.content = fs::read_symlink(p, ec).string();
      e.mode = 0;
    } else if (S_ISDIR(st.st_mode)) {
      e.kind = 'd';
    } else if (S_ISREG(st.st_mode)) {
      e.kind = 'f';
      std::ifstream in(p, std::ios::binary);
      std::stringstream b;
      b << in.rdbuf();
      e.content = b.str();
    } else {
      continue;
    }
    s[rel] = e;
  }
  return s;
}

void restore(const fs::path& root, const Snapshot& s) {
  std::error_code ec;
  ::chmod(root.c_str(), 0755);
  for (auto& d : fs::directory_iterator(root, ec)) fs::remove_all(d.path(), ec);
  for (auto& [rel, e] : s) {  // sorted: a folder comes before what it holds
    fs::path p = root / rel;
    if (e.kind == 'd') {
      fs::create_directory(p, ec);
    } else if (e.kind == 'l') {
      fs::create_symlink(e.content, p, ec);
    } else {
      std::ofstream out(p, std::ios::binary);
      out << e.content;
    }
  }
  for (auto it = s.rbegin(); it != s.rend(); ++it)  // modes last: a read-only folder too
    if (it->second.kind != 'l') ::chmod((root / it->first).c_str(), it->second.mode);
}

// The states files passed through in a whole run: the content of each file every completed
// `write` left (by its path under the scratch folder), and the files written in place.
struct Written {
  std::map<std::string, std::vector<size_t>> states;  // content hashes
  std::vector<std::string> in_place;
};

size_t hash_of(const std::string& content) { return std::hash<std::string>{}(content); }

// Each file `write` or `save` made in a whole run holds, after a failed run, a content it
// had before, after the whole run, or after one of its writes (or is absent where it was
// absent before or after), never anything else: no mixture, and no other file is left. Files
// written in place (append, seek, several links) are not checked: that is their design.
std::string mixed(const Snapshot& old_s, const Snapshot& new_s, const Written& written,
                  const Snapshot& now) {
  std::vector<std::string> names;
  for (auto* s : {&old_s, &new_s, &now})
    for (auto& [k, v] : *s) names.push_back(k);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (auto& n : names) {
    auto o = old_s.find(n), w = new_s.find(n), x = now.find(n);
    // Folders are not checked: one made before a failure may stay when removing it fails
    // too (an error while handling an error).
    auto folder = [](Snapshot::const_iterator i, const Snapshot& s) {
      return i != s.end() && i->second.kind == 'd';
    };
    if (folder(o, old_s) || folder(w, new_s) || folder(x, now)) continue;
    if (std::find(written.in_place.begin(), written.in_place.end(), n) != written.in_place.end())
      continue;
    // Only what `write` and `save` made is checked (a child process appends as it goes), and
    // whatever appeared that a whole run does not leave (a new file left beside another).
    auto states = written.states.find(n);
    if (states == written.states.end() && (o != old_s.end() || w != new_s.end())) continue;
    auto same = [&](Snapshot::const_iterator a, const Snapshot& sa) {
      bool ha = a != sa.end(), hx = x != now.end();
      return ha == hx && (!ha || a->second == x->second);
    };
    if (same(o, old_s) || same(w, new_s)) continue;
    if (x != now.end() && x->second.kind == 'f' && states != written.states.end()) {
      size_t h = hash_of(x->second.content);
      if (std::find(states->second.begin(), states->second.end(), h) != states->second.end())
        continue;
    }
    return n + (x == now.end() ? " is gone" : " holds neither its old nor its new content");
  }
  return "";
}

// ---- The check after an error was caught ----

// Every node in use names a buffer that names it back, with its head and tail inside its
// data area and a unit the memory manager makes; with collect, after a full collection
// (which reaches every live value and stops at a stale node).
std::string check_heap(bool collect) {
  if (collect) kel::gc::collect();
  auto& m = kel::memory::state();
  for (kel::memory::NodePool* p = m.pool_head; p; p = p->next) {
    for (uint32_t i = 0; i < p->capacity; ++i) {
      uintptr_t slot = p->slots[i];
      if (slot & 1) continue;
      kel::Node n = p->index * kel::memory::POOL_NODES + i + 1;
      auto* b = reinterpret_cast<kel::SeriesBuffer*>(slot);
      if (!b) return "node " + std::to_string(n) + " in use without a buffer";
      uint32_t u = kel::memory::unit(b);
      bool ok = b->node == n && (b->flags & kel::sflag::IN_USE) &&
                (u == 1 || u == 2 || u == 4 || u == 8 || u == 16) && b->head <= b->tail &&
                b->tail <= uint32_t(b->capacity) && (b->tail - b->head) % u == 0;
      if (!ok) {
        char what[160];
        std::snprintf(what, sizeof what,
                      "node %u names a broken buffer (node %u, flags %08x, capacity %d, head %u, tail %u)",
                      n, b->node, b->flags, b->capacity, b->head, b->tail);
        return what;
      }
    }
  }
  return "";
}

int32_t g_boot_words = 0;  // the global words the boot made; later ones are the cases'

// Molds every value of the global context from word `from` on, each under a landing of its
// own, in C++: a case may have redefined any word a Kel loop would use.
std::string mold_values(int32_t from) {
  using namespace kel;
  for (int32_t i = from; i < context::word_count(context::global); ++i) {
    SeriesBuffer* b = memory::node_buffer(context::values_node(context::global));
    if (uint32_t(i) >= memory::units(b)) break;
    Cell v = memory::head_cells(b)[i];
    if (cell::type(&v) == T_UNSET) continue;
    gc::Root keep(&v);
    Cell* mark = stack::state().top;
    stack::push_try_frame(&interp::words.body);
    uint32_t code = stack::land(unwind_code::ERROR,
                                [&] { actions::mold(&v, false, true, false, nullptr); });
    if (!code) stack::pop_frame();
    if (code) {
      stack::take_pending_code();
      stack::take_caught_error();
      stack::state().top = mark;
      return "mold of the value of global word " + std::to_string(i) + " failed";
    }
    stack::state().top = mark;
  }
  return "";
}

std::string check_after_error(const Options& o, bool collect) {
  std::string heap = check_heap(collect);
  if (!heap.empty()) return heap;
  std::string molds = mold_values(o.full_check ? 0 : g_boot_words);
  if (!molds.empty() || o.verify.empty()) return molds;
  Outcome v = kel::cases::runtime_evaluator()(o.verify);
  if (v.has_value && v.molded == "true") return "";
  return o.verify + " gave " + kel::cases::describe(v);
}

// ---- One run of a case with one injection ----

fs::path g_root;           // the scratch folder, when there is one
std::string g_writes;      // the reference run's writes: path US hash US flag RS ...

void on_write(const char* path, bool in_place) {
  char* real = ::realpath(path, nullptr);
  if (!real) return;
  std::string full = real;
  std::free(real);
  std::string root = g_root.string() + "/";
  if (full.compare(0, root.size(), root) != 0) return;
  std::string rel = full.substr(root.size());
  std::ifstream in(full, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  g_writes += rel + "\x1f" + std::to_string(hash_of(b.str())) + "\x1f" + (in_place ? "1" : "0") + "\x1e";
}

Written decode_writes(const std::string& text) {
  Written w;
  for (auto& entry : [&] {
         std::vector<std::string> v;
         std::stringstream in(text);
         for (std::string e; std::getline(in, e, '\x1e');)
           if (!e.empty()) v.push_back(e);
         return v;
       }()) {
    size_t a = entry.find('\x1f'), b = entry.rfind('\x1f');
    if (a == std::string::npos || b == a) continue;
    std::string path = entry.substr(0, a);
    if (entry.substr(b + 1) == "1") w.in_place.push_back(path);
    else w.states[path].push_back(std::strtoull(entry.substr(a + 1, b - a - 1).c_str(), nullptr, 10));
  }
  return w;
}

struct Result {
  std::string writes;   // the reference run's (see on_write)
  bool fired = false;
  bool caught = false;          // a `try` of the script caught an error after the injection
  bool library_caught = false;  // one in library code did
  uint64_t count = 0;  // allocations or I/O calls the case made
  Outcome outcome;
  std::string check;   // empty when the checks passed
};

Result run_point(const Case& c, const Options& o, uint64_t n, int err, bool collect = true) {
  Result r;
  if (n == 0 && !g_root.empty()) fi::observe_writes(on_write);
  if (o.kind == Kind::IO) fi::arm_io(n, err);
  else fi::arm_alloc(n, o.kind == Kind::ALLOC_REPEAT);
  r.outcome = kel::cases::runtime_evaluator()(c.input);
  r.fired = fi::fired();
  r.caught = fi::caught_after_fired() > 0;
  r.library_caught = fi::library_caught_after_fired() > 0;
  r.count = o.kind == Kind::IO ? fi::io_count() : fi::alloc_count();
  fi::disarm();
  fi::observe_writes(nullptr);
  r.writes = g_writes;
  if (r.fired) r.check = check_after_error(o, collect);
  return r;
}

std::string escape_line(std::string s) {
  for (char& ch : s)
    if (ch == '\n' || ch == '\t') ch = ' ';
  return s;
}

// The child's record, one field a line.
std::string encode(const Result& r) {
  std::ostringstream s;
  s << escape_line(r.writes) << "\n" << r.fired << "\n" << r.caught << "\n" << r.library_caught << "\n" << r.count << "\n" << r.outcome.error << "\n"
    << escape_line(r.outcome.error_id) << "\n" << r.outcome.has_value << "\n"
    << escape_line(r.outcome.molded) << "\n" << escape_line(r.check) << "\n";
  // the printed text last: it may hold line ends
  s << r.outcome.printed;
  return s.str();
}

Result decode(const std::string& text) {
  Result r;
  std::istringstream s(text);
  std::string line;
  auto next = [&] {
    std::getline(s, line);
    return line;
  };
  r.writes = next();
  r.fired = next() == "1";
  r.caught = next() == "1";
  r.library_caught = next() == "1";
  r.count = std::strtoull(next().c_str(), nullptr, 10);
  r.outcome.error = next() == "1";
  r.outcome.error_id = next();
  r.outcome.has_value = next() == "1";
  r.outcome.molded = next();
  r.check = next();
  std::stringstream rest;
  rest << s.rdbuf();
  r.outcome.printed = rest.str();
  return r;
}

struct Child {
  enum { DONE, CRASHED, EXITED, HUNG } how = DONE;
  int detail = 0;
  Result result;
  std::string log;
};

int g_log_fd = -1;

std::string read_log() {
  std::string s;
  char buf[4096];
  ::lseek(g_log_fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = ::read(g_log_fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  if (s.size() > 4000) s = "..." + s.substr(s.size() - 4000);
  return s;
}

Child fork_point(const Case& c, const Options& o, uint64_t n, int err, bool collect = true) {
  Child ch;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ch.how = Child::EXITED;
    ch.detail = -1;
    return ch;
  }
  ::ftruncate(g_log_fd, 0);
  ::lseek(g_log_fd, 0, SEEK_SET);
  std::cout.flush();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::dup2(g_log_fd, 1);
    ::dup2(g_log_fd, 2);
    std::string record = encode(run_point(c, o, n, err, collect));
    const char* p = record.data();
    size_t left = record.size();
    while (left > 0) {
      ssize_t put = ::write(pipe_fds[1], p, left);
      if (put <= 0) break;
      p += put;
      left -= size_t(put);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ch.how = Child::EXITED;
    ch.detail = -1;
    return ch;
  }
  // The record arrives through the pipe (read as it comes, so a large one never blocks the
  // child); the pipe closes when the child ends.
  std::string record;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout);
  bool hung = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      hung = true;
      break;
    }
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    int r = ::poll(&pfd, 1, int(std::min<long long>(left, 1000)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    char buf[65536];
    ssize_t got = ::read(pipe_fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    record.append(buf, size_t(got));
  }
  ::close(pipe_fds[0]);
  if (hung) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (hung) {
    ch.how = Child::HUNG;
  } else if (WIFSIGNALED(status)) {
    ch.how = Child::CRASHED;
    ch.detail = WTERMSIG(status);
  } else if (WEXITSTATUS(status) != 0 || record.empty()) {
    ch.how = Child::EXITED;
    ch.detail = WEXITSTATUS(status);
  } else {
    ch.result = decode(record);
  }
  if (ch.how != Child::DONE) ch.log = read_log();
  return ch;
}

// Whether the case's text calls one of words (a whole word, not part of a longer one).
bool calls_any(const std::string& input, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    size_t at = 0;
    std::string word = w;
    while ((at = input.find(word, at)) != std::string::npos) {
      auto boundary = [&](size_t i) {
        if (i >= input.size()) return true;
        char ch = input[i];
        return !(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '?' ||
                 ch == '!' || ch == '_' || ch == '~');
      };
      if ((at == 0 || boundary(at - 1)) && boundary(at + word.size())) return true;
      at += word.size();
    }
  }
  return false;
}

// Whether a case calls what answers a failed I/O call with a value instead of an error
// (exists? false, query none, call -1, ...): then another result is no fault.
bool answers_io_failures(const std::string& input) {
  return calls_any(input, {"exists?", "exists-thru?", "size?", "query", "modified?", "delete",
                           "rename", "call", "dir?", "make-dir", "list-dir", "ls", "dir", "ll",
                           "browse", "kel-complete-input"});
}

// Whether a case calls what hands every error back as its value by design (the console's
// command runner, whose caller prints it): the no-memory error is then its answer.
bool answers_errors(const std::string& input) { return calls_any(input, {"try-do"}); }

std::string errno_name(int e) {
  switch (e) {
    case EIO: return "EIO";
    case ENOSPC: return "ENOSPC";
    case EACCES: return "EACCES";
    case EINTR: return "EINTR";
  }
  return std::to_string(e);
}

// What is wrong with a run, or "".
std::string judge(const Case& c, const Options& o, int err, const Child& ch) {
  switch (ch.how) {
    case Child::CRASHED: return "crashed with signal " + std::to_string(ch.detail);
    case Child::EXITED: return "ended with status " + std::to_string(ch.detail);
    case Child::HUNG: return "did not end within " + std::to_string(o.timeout) + " s";
    case Child::DONE: break;
  }
  const Result& r = ch.result;
  if (!r.check.empty()) return "after the error: " + r.check;
  const Outcome& out = r.outcome;
  if (kel::cases::matches(c, out)) return "";
  if (o.kind == Kind::IO && err == EINTR) return "an interrupted call was not resumed: " + kel::cases::describe(out);
  if (out.error) {
    if (o.kind != Kind::IO && out.error_id == "internal/no-memory") return "";
    if (o.kind == Kind::IO && out.error_id.rfind("access/", 0) == 0) return "";
  }
  // The script caught the error itself and went on: its result is its own business.
  if (r.caught || (o.kind == Kind::IO && answers_io_failures(c.input)) || answers_errors(c.input))
    return "";
  // Library code that reports an error and goes on (a reaction's error is printed) has told
  // the user.
  const char* report = o.kind == Kind::IO ? "*** Access Error: " : "*** Internal Error: not enough memory";
  if (out.printed.find(report) != std::string::npos) return "";
  if (r.library_caught)
    return "a `try` in library code took the error, and the result is wrong: " +
           kel::cases::describe(out);
  return "a wrong result: " + kel::cases::describe(out);
}

std::string replay_hint(const std::string& path, const Case& c, const Options& o, uint64_t n,
                        int err) {
  std::ostringstream s;
  s << "kel_fault_sweep --fault="
    << (o.kind == Kind::IO ? "io" : o.kind == Kind::ALLOC_REPEAT ? "alloc-repeat" : "alloc");
  if (o.kind == Kind::IO) s << " --errnos=" << errno_name(err);
  if (o.scratch) s << " --scratch";
  s << " --lines=" << c.line << " --point=" << n << " " << path;
  return s.str();
}

// The points of a case with `count` of them: all, or an even spread of max_points (the first
// and the last among them).
std::vector<uint64_t> points_of(uint64_t count, const Options& o) {
  std::vector<uint64_t> v;
  if (o.only_point) {
    v.push_back(o.only_point);
    return v;
  }
  if (o.max_points == 0 || count <= o.max_points) {
    for (uint64_t n = 1; n <= count; ++n) v.push_back(n);
    return v;
  }
  if (o.max_points == 1) return {1};
  for (uint64_t k = 0; k < o.max_points; ++k)
    v.push_back(1 + k * (count - 1) / (o.max_points - 1));
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Sweeps one case of `count` points; the runtime is as the earlier cases left it. Returns
// its faults.
int sweep_case(const std::string& path, const Case& c, uint64_t count, const Options& o,
               const fs::path& root, Totals* totals, std::ostream& out) {
  auto report = [&](uint64_t n, int err, const std::string& what, const std::string& log) {
    out << path << ":" << c.line << ": " << c.input << "\n    "
        << (o.kind == Kind::IO ? "I/O call " : "allocation ") << n
        << (o.kind == Kind::IO ? " failing with " + errno_name(err) : std::string(" failing"))
        << ": " << what << "\n    replay: " << replay_hint(path, c, o, n, err) << "\n";
    if (!log.empty()) out << "    output:\n" << log << "\n";
    out.flush();
  };
  std::vector<int> errs = o.kind == Kind::IO ? o.errnos : std::vector<int>{0};
  if (o.only_point) {
    for (int err : errs) {
      Result r = run_point(c, o, o.only_point, err);
      Child ch;
      ch.result = r;
      std::string what = judge(c, o, err, ch);
      out << path << ":" << c.line << ": point " << o.only_point << (r.fired ? " fired" : " not reached")
          << ": " << kel::cases::describe(r.outcome) << (what.empty() ? "" : "\n    FAULT: " + what)
          << "\n";
      if (!what.empty()) return 1;
    }
    return 0;
  }
  Snapshot before, after_whole;
  Written written;
  if (o.scratch) {
    // The files a whole run leaves: each file after a failed run must be as before or as
    // after a whole run.
    before = take_snapshot(root);
    Child whole = fork_point(c, o, 0, 0);
    if (whole.how != Child::DONE || !kel::cases::matches(c, whole.result.outcome)) {
      restore(root, before);
      return 0;
    }
    after_whole = take_snapshot(root);
    written = decode_writes(whole.result.writes);
    if (o.verbose) out << path << ":" << c.line << ": writes " << whole.result.writes.size() << " bytes of states\n";
    restore(root, before);
  }
  totals->cases++;
  int faults = 0;
  for (uint64_t n : points_of(count, o)) {
    for (int err : errs) {
      // A collection in the child writes every page it shares with this process, which
      // costs more than the rest of the run: every Kth point of the whole sweep has one (the
      // first always), counted across cases, as most cases have only a few points.
      Child ch = fork_point(c, o, n, err, totals->points % uint64_t(o.collect_every) == 0);
      totals->runs++;
      if (ch.how == Child::DONE && !ch.result.fired) continue;  // a path this run did not take
      totals->points++;
      std::string what = judge(c, o, err, ch);
      if (what.empty() && o.scratch) {
        std::string m = mixed(before, after_whole, written, take_snapshot(root));
        if (!m.empty()) what = "a file was left broken: " + m;
      }
      if (o.scratch) restore(root, before);
      if (!what.empty()) {
        ++faults;
        report(n, err, what, ch.log);
        if (faults >= 5) {
          out << path << ":" << c.line << ": more faults not shown\n";
          return faults;
        }
      }
    }
  }
  if (o.verbose) out << path << ":" << c.line << ": " << count << " points\n";
  return faults;
}

// What one run of every case gives, counted without failing: its allocations, its I/O calls
// and whether it passes. Made in a child, so the file's cases can run again from the start.
struct Count {
  uint64_t allocs = 0;
  uint64_t ios = 0;
  bool passes = false;
};

std::vector<Count> count_cases(const kel::cases::CaseFile& file, const Options& o,
                               const fs::path& root) {
  std::vector<Count> counts(file.cases.size());
  Snapshot before;
  if (o.scratch) before = take_snapshot(root);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return counts;
  std::cout.flush();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(g_log_fd, 1);
    ::dup2(g_log_fd, 2);
    std::string all;
    for (auto& c : file.cases) {
      fi::arm_alloc(0, false);
      fi::arm_io(0, EIO);
      Outcome r = kel::cases::runtime_evaluator()(c.input);
      all += std::to_string(fi::alloc_count()) + " " +
             std::to_string(fi::io_count()) + " " + (kel::cases::matches(c, r) ? "1" : "0") + "\n";
      fi::disarm();
    }
    const char* p = all.data();
    size_t left = all.size();
    while (left > 0) {
      ssize_t put = ::write(fds[1], p, left);
      if (put <= 0) break;
      p += put;
      left -= size_t(put);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buf, size_t(got));
  }
  ::close(fds[0]);
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::istringstream in(text);
  for (auto& c : counts) {
    int passes = 0;
    if (!(in >> c.allocs >> c.ios >> passes)) break;
    c.passes = passes == 1;
  }
  if (o.scratch) restore(root, before);
  return counts;
}

// The cases swept: the given lines, or `sample` of those the sweep can reach (that pass and,
// for I/O, make I/O calls), spread evenly; 0 samples every one.
std::vector<bool> chosen(const kel::cases::CaseFile& file, const std::vector<Count>& counts,
                         const Options& o) {
  size_t n = file.cases.size();
  std::vector<bool> pick(n, false);
  if (!o.lines.empty()) {
    for (size_t i = 0; i < n; ++i)
      pick[i] = std::find(o.lines.begin(), o.lines.end(), file.cases[i].line) != o.lines.end();
    return pick;
  }
  std::vector<size_t> eligible;
  for (size_t i = 0; i < n; ++i) {
    uint64_t points = o.kind == Kind::IO ? counts[i].ios : counts[i].allocs;
    if (counts[i].passes && points > 0) eligible.push_back(i);
  }
  size_t m = eligible.size();
  if (o.sample <= 0 || size_t(o.sample) >= m) {
    for (size_t i : eligible) pick[i] = true;
  } else {
    for (size_t k = 0; k < size_t(o.sample); ++k) pick[eligible[(2 * k + 1) * m / (2 * size_t(o.sample))]] = true;
  }
  return pick;
}

struct Run {
  Options options;
  Totals totals;
  fs::path root;
};

int run_all(void* p) {
  auto* run = static_cast<Run*>(p);
  const Options& o = run->options;
  kel::runtime::init_units();
  kel::rt::record_machine_stack_bottom();
  kel::runtime::init();
  kel::runtime::run_boot_library();
  {
    kel::Cell* size = kel::stack::reserve_cell();
    kel::pair::init_cell(size, 80, 50);
    kel::system::set_field("console", "size", size);
    kel::stack::drop_cells(1);
  }
  auto eval = kel::cases::runtime_evaluator();
  g_boot_words = kel::context::word_count(kel::context::global);
  for (auto& path : o.files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto file = kel::cases::read_cases(text.str());
    auto started = std::chrono::steady_clock::now();
    std::vector<Count> counts = count_cases(file, o, run->root);
    if (o.counts) {
      for (size_t i = 0; i < file.cases.size(); ++i)
        std::cout << path << ":" << file.cases[i].line << " " << counts[i].allocs << " "
                  << counts[i].ios << (counts[i].passes ? "" : " fails") << "\n";
      continue;
    }
    std::vector<Options> sweeps;
    std::vector<std::vector<bool>> picks;
    for (Kind k : o.kinds) {
      sweeps.push_back(o);
      sweeps.back().kind = k;
      picks.push_back(chosen(file, counts, sweeps.back()));
    }
    Totals before = run->totals;
    for (size_t i = 0; i < file.cases.size(); ++i) {
      const Case& c = file.cases[i];
      for (size_t k = 0; k < sweeps.size(); ++k) {
        if (!picks[k][i]) continue;
        const Options& sk = sweeps[k];
        uint64_t points = sk.kind == Kind::IO ? counts[i].ios : counts[i].allocs;
        // Collected here first, so the children start with the heap's budget whole: else
        // when the earlier cases had used it up, every child of the case collected (and so
        // copied every page it shares with this process).
        kel::gc::collect();
        run->totals.faults += sweep_case(path, c, points, sk, run->root, &run->totals, std::cout);
        if (o.only_point) return 0;
      }
      eval(c.input);  // as the case file runs it, for the cases after it
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << fs::path(path).filename().string() << ": " << run->totals.cases - before.cases
              << " cases, " << run->totals.points - before.points << " injections, "
              << run->totals.faults - before.faults << " faults, " << int(secs * 10) / 10.0
              << " s\n";
    std::cout.flush();
  }
  return 0;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, sep);)
    if (!item.empty()) out.push_back(item);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  Options& o = run.options;
  o.errnos = {EIO, ENOSPC, EACCES, EINTR};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      size_t n = std::strlen(name);
      return a.compare(0, n, name) == 0 ? a.c_str() + n : nullptr;
    };
    if (const char* v = value("--fault=")) {
      o.kinds.clear();
      for (auto& k : split(v, ',')) {
        if (k == "alloc") o.kinds.push_back(Kind::ALLOC);
        else if (k == "alloc-repeat") o.kinds.push_back(Kind::ALLOC_REPEAT);
        else if (k == "io") o.kinds.push_back(Kind::IO);
        else {
          std::cerr << "--fault takes alloc, alloc-repeat and io (comma-separated)\n";
          return 2;
        }
      }
    } else if (const char* v = value("--errnos=")) {
      o.errnos.clear();
      for (auto& e : split(v, ',')) o.errnos.push_back(fi::errno_of(e.c_str()));
    } else if (const char* v = value("--sample=")) {
      o.sample = std::atoi(v);
    } else if (const char* v = value("--lines=")) {
      for (auto& l : split(v, ',')) o.lines.push_back(std::atoi(l.c_str()));
    } else if (const char* v = value("--max-points=")) {
      o.max_points = std::strtoull(v, nullptr, 10);
    } else if (const char* v = value("--point=")) {
      o.only_point = std::strtoull(v, nullptr, 10);
    } else if (const char* v = value("--collect-every=")) {
      o.collect_every = std::max(1, std::atoi(v));
    } else if (const char* v = value("--timeout=")) {
      o.timeout = std::atoi(v);
    } else if (a == "--scratch") {
      o.scratch = true;
    } else if (a == "--full-check") {
      o.full_check = true;
    } else if (const char* v = value("--verify=")) {
      o.verify = v;
    } else if (a == "--counts") {
      o.counts = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else {
      o.files.push_back(fs::absolute(a).string());
    }
  }
  if (o.kinds.empty()) o.kinds.push_back(Kind::ALLOC);
  if (o.files.empty()) {
    std::cerr << "usage: kel_fault_sweep --fault=alloc|alloc-repeat|io[,...] [--errnos=EIO,...]\n"
                 "  [--sample=K | --lines=L,...] [--max-points=P] [--point=N] [--timeout=S]\n"
                 "  [--collect-every=K] [--scratch] [--full-check] [--verify=TEXT] [--verbose]\n"
                 "  [--counts] file.kel...\n";
    return 2;
  }
  char log_name[] = "/tmp/kel-fault-sweep-XXXXXX";
  g_log_fd = ::mkstemp(log_name);
  if (g_log_fd < 0) return 1;
  ::unlink(log_name);
  std::string dir;
  if (o.scratch) {
    std::string pattern = (fs::temp_directory_path() / "kel-faults-XXXXXX").string();
    if (!::mkdtemp(pattern.data()) || ::chdir(pattern.c_str()) != 0) {
      std::cout << "cannot make a scratch directory\n";
      return 1;
    }
    dir = pattern;
    run.root = dir;
    char* real = ::realpath(dir.c_str(), nullptr);
    g_root = real ? real : dir;
    std::free(real);
  }
  bool http = false;
  for (auto& path : o.files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find("KEL_TEST_URL") != std::string::npos) http = true;
  }
  std::string why;
  if (http && !kel::cases::start_http_fixture(KEL_HTTP_FIXTURE, why)) {
    std::cout << why << "\n";
    return 1;
  }
  kel::rt::init_process(argc, argv);
  kel::rt::run_on_evaluation_thread(run_all, &run);
  kel::cases::stop_http_fixture();
  if (!dir.empty()) {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    ::chmod(dir.c_str(), 0755);
    fs::remove_all(dir, ec);
  }
  const Totals& t = run.totals;
  std::cout << t.cases << " cases swept, " << t.points << " injections in " << t.runs
            << " runs, " << t.faults << " faults\n";
  return t.faults ? 1 : 0;
}
