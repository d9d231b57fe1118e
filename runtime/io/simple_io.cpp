// The host file layer over POSIX: descriptors, whole or partial reads, writes with create,
// append and seek, listings, directory tests, delete, rename, make-dir and file dates.
#include "runtime/io/simple_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "runtime/cell_api.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/error.h"
#include "runtime/datatypes/actions.h"
#include "runtime/fault_inject.h"
#include "runtime/gc.h"
#include "runtime/hooks.h"
#include "runtime/io/host.h"
#include "runtime/memory.h"
#include "runtime/output.h"
#include "runtime/platform.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace kel::simple_io {

namespace {

// Reads of 2 GiB or more are refused (text and binary lengths are 32-bit).
constexpr int64_t MAX_READ = 0x7FFFFFFF;

[[noreturn]] void cannot_open(const Cell* file) {
  Cell f = *file;
  error::raise(err::access::cannot_open, &f);
}

// A /part or /seek argument as a count: integers as they are, floats truncated.
int64_t count_of(const Cell* c) {
  if (cell::type(c) == T_FLOAT) {
    double d = cell::get_double(c);
    if (std::isnan(d)) return 0;
    if (d > 9.0e18) return int64_t(9.0e18);
    if (d < -9.0e18) return int64_t(-9.0e18);
    return int64_t(d);
  }
  return cell::get_int(c);
}

// Raises access/invalid-utf8 with the bytes from the first undecodable one.
[[noreturn]] void invalid_utf8(const uint8_t* bytes, int32_t n) {
  Cell* bin = binary::push_new_from_bytes(bytes, std::min(n, 4));
  Cell arg = *bin;
  error::raise(err::access::invalid_utf8, &arg);
}

// A string cell from UTF-8 bytes that live outside the collected heap.
void decode_into(Cell* out, const uint8_t* bytes, int32_t n, bool at_start) {
  cell::set_none(out);
  int32_t unread = 0;
  Node node = unicode::utf8_to_string(bytes, n, 0, &unread, false, at_start);
  *out = Cell{T_STRING, 0, node, 0};
  if (unread > 0) invalid_utf8(bytes + (n - unread), unread);
}

// The empty value of a read: binary, block of lines or string.
Cell* push_empty(bool binary, bool lines) {
  if (binary) return binary::push_new_from_bytes(nullptr, 0);
  if (lines) return block::push_empty(1);
  Cell* s = stack::reserve_cell();
  cell::set_none(s);
  string::init_cell(s, 0);
  return s;
}

// Bytes at the end of the first cut bytes that begin a character which only the bytes after
// the cut complete; 0 when the cut falls between characters or in malformed text (left for
// the decoder to report).
int64_t split_char_bytes(const uint8_t* bytes, int64_t cut, int64_t n) {
  int64_t lead = cut - 1;
  while (lead >= 0 && cut - lead <= 3 && (bytes[lead] & 0xC0) == 0x80) --lead;
  if (lead < 0 || cut - lead > 3) return 0;
  uint8_t b = bytes[lead];
  int64_t need = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (need <= cut - lead || lead + need > n) return 0;
  for (int64_t i = cut; i < lead + need; ++i)
    if ((bytes[i] & 0xC0) != 0x80) return 0;
  return cut - lead;
}

// The whole contents from the descriptor's position, at most limit bytes (-1: all), read
// once into a growing buffer so files that report no size (pipes, /proc) keep their data.
// False on a read failure or beyond MAX_READ.
bool read_all(int fd, int64_t limit, std::vector<uint8_t>* out) {
  struct stat st {};
  size_t hint = 65536;
  if (stat_fd(fd, &st) && S_ISREG(st.st_mode) && st.st_size > 0) {
    // What is left after a seek, not the whole file: the tail of a big file is read cheaply.
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    int64_t left = at > 0 ? std::max<int64_t>(int64_t(st.st_size) - int64_t(at), 0) : st.st_size;
    hint = size_t(std::min<int64_t>(left, MAX_READ)) + 1;
  }
  if (limit >= 0) hint = size_t(std::min<int64_t>(int64_t(hint), limit));
  out->resize(std::max<size_t>(hint, 1));
  size_t have = 0;
  for (;;) {
    if (limit >= 0 && int64_t(have) >= limit) break;
    if (have == out->size()) {
      if (int64_t(have) >= MAX_READ) return false;
      size_t next = std::min<size_t>(out->size() * 2, size_t(MAX_READ) + 1);
      if (limit >= 0) next = std::min<size_t>(next, size_t(limit));
      out->resize(next);
    }
    int64_t want = int64_t(out->size() - have);
    if (limit >= 0) want = std::min<int64_t>(want, limit - int64_t(have));
    int64_t got = read_data(fd, out->data() + have, want);
    if (got < 0) return false;
    if (got == 0) break;
    have += size_t(got);
  }
  if (int64_t(have) > MAX_READ) return false;
  out->resize(have);
  return true;
}

// The path ends with "/".
bool ends_with_slash(const std::string& path) { return !path.empty() && path.back() == '/'; }

// A file! value from a name read from the system (bytes that are not UTF-8 kept as they are).
void append_file_value(Cell* block, const std::string& name) {
  Cell made{T_NONE, 0, 0, 0};
  gc::Root keep(&made);
  file::from_local_text(&made, reinterpret_cast<const uint8_t*>(name.data()), int32_t(name.size()));
  *runtime::block_append_cell(block) = made;
}

// ---- Writing ----

// The bytes of one write on their way to the descriptor: gathered into large pieces, so a
// block of many short lines costs a few system calls, not two a line.
class Sink {
 public:
  explicit Sink(int fd) : fd_(fd), buffer_(SIZE) {}
  // Room for n more bytes (n <= SIZE), flushing first when the buffer lacks it.
  uint8_t* room(size_t n) {
    if (used_ + n > SIZE && !flush()) return nullptr;
    return buffer_.data() + used_;
  }
  void commit(size_t n) { used_ += n; }
  bool put(const uint8_t* bytes, int64_t n) {
    if (used_ + size_t(n) <= SIZE) {
      std::memcpy(buffer_.data() + used_, bytes, size_t(n));
      used_ += size_t(n);
      return true;
    }
    return flush() && write_data(fd_, bytes, n);  // large pieces go straight through
  }
  bool flush() {
    bool ok = write_data(fd_, buffer_.data(), int64_t(used_));
    used_ = 0;
    return ok;
  }
  // UTF-8 of the characters a chunk of text can take in one step (4 bytes at most each).
  static constexpr int32_t CHUNK = 16384;
  static constexpr size_t SIZE = size_t(CHUNK) * 4 * 2;

 private:
  int fd_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
};

// The UTF-8 form of at most part characters of the string (-1: all), in chunks so no second
// copy of a large text is made.
bool write_string(Sink* out, const Cell* s, int64_t part) {
  Cell c = *s;
  gc::Root keep(&c);
  int64_t n = string::count_from_head(&c);
  if (part >= 0 && part < n) n = part;
  uint32_t head = c.w1;
  for (int64_t done = 0; done < n;) {
    int32_t step = int32_t(std::min<int64_t>(Sink::CHUNK, n - done));
    uint8_t* to = out->room(size_t(step) * 4);
    if (!to) return false;
    c.w1 = head + uint32_t(done);
    out->commit(size_t(unicode::encode_string_utf8(&c, to, step, false)));
    done += step;
  }
  return true;
}

// The bytes of one value: a string as UTF-8, a binary as its bytes, anything else molded.
// part: characters or bytes (-1: all).
bool write_one(Sink* out, const Cell* value, int64_t part) {
  uint32_t t = cell::type(value);
  if (t == T_STRING) return write_string(out, value, part);
  if (t == T_BINARY) {
    int64_t n = binary::byte_count(value);
    if (part >= 0 && part < n) n = part;
    return out->put(binary::head_byte_pointer(value), n);
  }
  Cell v = *value;
  gc::Root keep_value(&v);
  Cell* scratch = stack::reserve_cell();
  cell::set_none(scratch);
  string::init_cell(scratch, 16);
  actions::direct_mold(&v, scratch, false, false, false, nullptr, 0x7FFFFFFF, 0);
  bool ok = write_string(out, scratch, part);
  stack::drop_cells(1);
  return ok;
}

// ---- Whole files ----

// Raises access/no-create with the file (none for the console output) and the system's
// reason, so a full disk says so.
[[noreturn]] void write_failed(const Cell* file, int error_number) {
  std::string reason = std::strerror(error_number);
  Cell* b = block::push_empty(2);
  *runtime::block_append_cell(b) = file ? *file : Cell{T_NONE, 0, 0, 0};
  Cell* text = push_utf8_string(reinterpret_cast<const uint8_t*>(reason.data()),
                                int64_t(reason.size()));
  *runtime::block_append_cell(b) = *text;
  Cell arg = *b;
  error::raise(err::access::no_create, &arg);
}

// Where a write goes: the file itself, or a new file beside it that takes the file's place
// once it is complete. Whatever ends the write on the way (a failure, an error raised while
// molding) closes the descriptor and removes the new file.
struct WriteTarget {
  int fd = -1;
  bool borrowed = false;  // the console output: never closed here
  std::string temp;       // the new file; empty when writing in place
  std::string path;       // the file it replaces
  bool sync = false;      // an old file is replaced: the new content reaches the disk first
  void abandon() {
    if (fd >= 0 && !borrowed) ::close(fd);
    fd = -1;
    if (!temp.empty()) ::unlink(temp.c_str());
    temp.clear();
  }
  ~WriteTarget() { abandon(); }
};

enum class Opened { OK, CANNOT_OPEN, FAILED };  // FAILED: errno holds the reason

Opened open_in_place(const std::string& path, int32_t mode, WriteTarget* t) {
  t->fd = open_file(path.c_str(), mode);
  return t->fd >= 0 ? Opened::OK : Opened::CANNOT_OPEN;
}

// A name beside the file that no other file has yet: "." + its name + "." + 8 hex digits.
std::string temp_name(const std::string& path, uint32_t salt) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > 200) base.resize(200);  // the name must stay under the system's limit
  char hex[12];
  std::snprintf(hex, sizeof hex, ".%08x", salt);
  return dir + "." + base + hex;
}

uint32_t next_salt() {
  static uint64_t counter = 0;
  timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t x = (uint64_t(::getpid()) << 32) ^ uint64_t(ts.tv_nsec) ^ (++counter * 0x9E3779B97F4A7C15ull);
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  return uint32_t(x);
}

// Opens a whole write of a file. A regular file with one link is written to a new file
// beside it (a symlink's target is the file replaced), keeping its mode and owner; a new
// file is written the same way, so it never exists half written. Anything else (several
// links, devices, FIFOs, a dangling link, an owner this process cannot keep) is written
// in place, truncated.
Opened open_whole(const std::string& given, WriteTarget* t) {
  int32_t in_place = MODE_WRITE;
  struct stat st {};
  bool existed = stat_path(given.c_str(), &st, true);
  if (!existed) {
    if (errno != ENOENT) return Opened::CANNOT_OPEN;
    struct stat link {};
    if (stat_path(given.c_str(), &link, false)) return open_in_place(given, in_place, t);
    if (errno != ENOENT) return Opened::CANNOT_OPEN;
  } else if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
    return open_in_place(given, in_place, t);
  }
  std::string path = given;
  if (existed) {
    struct stat link {};
    if (!stat_path(given.c_str(), &link, false)) return Opened::CANNOT_OPEN;
    if (S_ISLNK(link.st_mode)) {
      char* real = ::realpath(given.c_str(), nullptr);
      if (!real) return open_in_place(given, in_place, t);
      path = real;
      std::free(real);
    }
    // Replacing needs only the folder's permission: the file's own must allow writing.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return Opened::CANNOT_OPEN;
  }
  mode_t mode = existed ? (st.st_mode & 07777) : 0666;
  std::string temp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    temp = temp_name(path, next_salt());
    fd = open_path(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    int e = errno;
    // A folder this process may not write in (or where no file can be made, as in /proc):
    // the file itself may still be writable.
    if (existed && (e == EACCES || e == EPERM || e == EROFS || e == ENOENT))
      return open_in_place(given, in_place, t);
    errno = e;
    return e == ENOSPC || e == EDQUOT || e == EIO ? Opened::FAILED : Opened::CANNOT_OPEN;
  }
  t->fd = fd;
  t->temp = temp;
  t->path = path;
  t->sync = existed;
  if (existed) {
    struct stat made {};
    bool same_owner = ::fstat(fd, &made) == 0 && made.st_uid == st.st_uid && made.st_gid == st.st_gid;
    if (!same_owner && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
      t->abandon();
      return open_in_place(given, in_place, t);
    }
    // The umask took bits off at the open.
    if (::fchmod(fd, mode) != 0) {
      t->abandon();
      return open_in_place(given, in_place, t);
    }
  }
  return Opened::OK;
}

// The complete new content copied into the file itself, where it cannot be replaced.
bool copy_into(const std::string& from, const std::string& to) {
  int in = open_file(from.c_str(), MODE_READ);
  if (in < 0) return false;
  std::vector<uint8_t> bytes;
  bool ok = read_all(in, -1, &bytes);
  close_file(in);
  if (!ok) return false;
  int out = open_file(to.c_str(), MODE_WRITE);
  if (out < 0) return false;
  ok = write_data(out, bytes.data(), int64_t(bytes.size())) && sync_file(out);
  return close_checked(out) && ok;
}

// Completes a write: flushes and closes, then puts a new file in the old one's place.
// False with errno set on a failure (the caller abandons the target).
bool finish_write(WriteTarget* t) {
  if (t->borrowed) return true;
  if (t->sync && !sync_file(t->fd)) return false;
  int fd = t->fd;
  t->fd = -1;
  if (!close_checked(fd)) return false;
  if (t->temp.empty()) return true;
  if (!rename_path(t->temp.c_str(), t->path.c_str())) {
    // A mount point (a file bound over another) cannot be replaced: it is written in place.
    if (errno != EBUSY || !copy_into(t->temp, t->path)) return false;
    ::unlink(t->temp.c_str());
  }
  t->temp.clear();
  return true;
}

}  // namespace

// ---- Primitives ----
// Every call to the system below can be made to fail by the fault injection (tests only).

using fault_inject::Io;

int open_file(const char* path, int32_t mode) {
  int flags = O_CLOEXEC;
  if (mode & MODE_READ) {
    flags |= O_RDONLY;
  } else {
    flags |= O_WRONLY | O_CREAT;
    if (!(mode & (MODE_APPEND | MODE_SEEK))) flags |= O_TRUNC;
    // Every write lands at the end as one step: two writers appending to one log keep each
    // other's lines, and an append-only file (chattr +a) accepts the write.
    if (mode & MODE_APPEND) flags |= O_APPEND;
  }
  return open_path(path, flags, 0666);
}

int open_path(const char* path, int flags, mode_t mode) {
  for (;;) {
    int fd = fault_inject::io_fails(Io::OPEN) ? -1 : ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int64_t read_data(int fd, uint8_t* buffer, int64_t n) {
  for (;;) {
    ssize_t got = fault_inject::io_fails(Io::READ) ? -1 : ::read(fd, buffer, size_t(n));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

bool write_data(int fd, const uint8_t* bytes, int64_t n) {
  while (n > 0) {
    ssize_t put = fault_inject::io_fails(Io::WRITE)
                      ? -1
                      : ::write(fd, bytes, size_t(std::min<int64_t>(n, 1 << 30)));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes += put;
    n -= put;
  }
  return true;
}

void close_file(int fd) { close_checked(fd); }

bool close_checked(int fd) {
  // The descriptor is gone whatever close answers; EINTR is no failure (Linux closed it).
  bool injected = fault_inject::io_fails(Io::CLOSE);
  int saved = errno;
  int r = ::close(fd);
  if (injected) {
    errno = saved;
    r = -1;
  }
  return r == 0 || errno == EINTR;
}

bool sync_file(int fd) {
  for (;;) {
    int r = fault_inject::io_fails(Io::FSYNC) ? -1 : ::fdatasync(fd);
    if (r == 0) return true;
    // Files that cannot be synced (pipes, some devices) have nothing to lose.
    if (errno == EINVAL || errno == EROFS) return true;
    if (errno != EINTR) return false;
  }
}

bool stat_path(const char* path, struct stat* st, bool follow) {
  for (;;) {
    int r = fault_inject::io_fails(Io::STAT) ? -1 : follow ? ::stat(path, st) : ::lstat(path, st);
    if (r == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool stat_fd(int fd, struct stat* st) {
  for (;;) {
    int r = fault_inject::io_fails(Io::STAT) ? -1 : ::fstat(fd, st);
    if (r == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool rename_path(const char* from, const char* to) {
  for (;;) {
    int r = fault_inject::io_fails(Io::RENAME) ? -1 : ::rename(from, to);
    if (r == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool file_exists_q(const char* path) {
  struct stat st {};
  return stat_path(path, &st, true);
}

bool make_dir(const char* path) { return ::mkdir(path, 0777) == 0; }

// ---- Values ----

bool dir_q(const Cell* file) {
  Cell f = *file;
  int32_t n = string::count_from_head(&f);
  if (n <= 0) return false;
  int32_t head = int32_t(f.w1);
  auto at = [&](int32_t back) { return string::codepoint_at(&f, head + n - back); };
  auto slash = [](int32_t c) { return c == '/'; };  // a backslash is a name's own character
  int32_t c1 = at(1);
  if (slash(c1)) return true;
  if (c1 != '.') return false;
  if (n == 1) return true;
  int32_t c2 = at(2);
  if (slash(c2)) return true;
  return c2 == '.' && (n == 2 || slash(at(3)));
}

std::string utf8_text(const Cell* s) {
  Cell c = *s;
  gc::Root keep(&c);
  int32_t n = string::count_from_head(&c);
  std::string out(size_t(n) * 4 + 1, '\0');
  int32_t bytes = unicode::encode_string_utf8(&c, reinterpret_cast<uint8_t*>(out.data()), n, false);
  out.resize(size_t(bytes));
  return out;
}

bool valid_utf8_q(const uint8_t* bytes, int64_t n) {
  for (int64_t i = 0; i < n;) {
    int32_t used = 0;
    int32_t cp = unicode::decode_utf8_checked(bytes + i, int32_t(std::min<int64_t>(n - i, 4)), &used);
    if (cp < 0 || used < 1) return false;
    i += used;
  }
  return true;
}

Cell* push_utf8_string(const uint8_t* bytes, int64_t n, bool at_start) {
  Cell* s = stack::reserve_cell();
  decode_into(s, bytes, int32_t(n), at_start);
  return s;
}

std::vector<std::pair<int64_t, int64_t>> line_ranges(const uint8_t* bytes, int64_t n) {
  std::vector<std::pair<int64_t, int64_t>> lines;
  int64_t start = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (bytes[i] != '\n') continue;
    int64_t end = i > start && bytes[i - 1] == '\r' ? i - 1 : i;
    lines.emplace_back(start, end - start);
    start = i + 1;
  }
  if (start < n) lines.emplace_back(start, n - start);
  return lines;
}

Cell* lines_to_block(const uint8_t* bytes, int64_t n, bool at_start) {
  // The mark is no text: taken off before the lines are found, a file of the mark alone has
  // no line, as an empty file has none.
  if (at_start && n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    bytes += 3;
    n -= 3;
    at_start = false;
  }
  auto lines = line_ranges(bytes, n);
  Cell* block = block::push_empty(int32_t(std::min<size_t>(lines.size(), 0x7FFFFFF)) + 1);
  Cell* line = stack::reserve_cell();
  for (auto [start, length] : lines) {
    decode_into(line, bytes + start, int32_t(length), at_start && start == 0);
    *runtime::block_append_cell(block) = *line;
    cell::set_none(line);
  }
  stack::drop_cells(1);
  return block;
}

Cell* read_dir(Cell* dir) {
  std::string path = file::to_local_text(dir);
  int dir_fd = open_path(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  DIR* d = dir_fd >= 0 ? ::fdopendir(dir_fd) : nullptr;
  if (!d) {
    if (dir_fd >= 0) ::close(dir_fd);
    cannot_open(dir);
  }
  std::vector<std::pair<std::string, bool>> names;
  int dfd = ::dirfd(d);
  bool failed = false;
  for (;;) {
    errno = 0;
    if (fault_inject::io_fails(fault_inject::Io::READDIR)) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    dirent* e = ::readdir(d);
    if (!e) {
      failed = errno != 0;
      break;
    }
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st {};
      is_dir = ::fstatat(dfd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    names.emplace_back(name, is_dir);
  }
  ::closedir(d);
  if (failed) cannot_open(dir);
  // readdir gives no useful order: listings are sorted by name.
  std::sort(names.begin(), names.end());
  Cell* block = block::push_empty(int32_t(names.size()) + 1);
  for (auto& [name, is_dir] : names) append_file_value(block, is_dir ? name + "/" : name);
  return block;
}

Cell* read(Cell* source, Cell* part, Cell* seek, bool binary, bool lines) {
  Cell* result;
  if (dir_q(source)) {
    result = read_dir(source);
  } else {
    int64_t part_n = part ? count_of(part) : -1;
    int64_t seek_n = seek ? count_of(seek) : -1;
    int fd = open_file(file::to_local_text(source).c_str(), MODE_READ);
    if (fd < 0) cannot_open(source);
    struct stat st {};
    bool ok = stat_fd(fd, &st) && !S_ISDIR(st.st_mode);
    // What a value can hold bounds what is read, not the file: the head or a seeked part of a
    // file of 2 GiB or more is read like any other.
    if (ok && S_ISREG(st.st_mode)) {
      int64_t left = std::max<int64_t>(int64_t(st.st_size) - std::max<int64_t>(seek_n, 0), 0);
      ok = (part_n >= 0 ? std::min(part_n, left) : left) <= MAX_READ;
    }
    std::vector<uint8_t> bytes;
    bool empty = part_n == 0;
    if (ok && seek_n > 0) {
      if (::lseek(fd, off_t(seek_n), SEEK_SET) < 0) ok = false;
    }
    // Text cut by /part: up to 3 bytes more show whether the cut lies inside a character.
    // Only a regular file is read past the cut; a pipe or device would lose those bytes.
    bool cut_text = !binary && part_n > 0 && S_ISREG(st.st_mode);
    if (ok && !empty) ok = read_all(fd, cut_text ? part_n + 3 : part_n, &bytes);
    close_file(fd);
    if (!ok) cannot_open(source);
    if (cut_text && int64_t(bytes.size()) > part_n)
      bytes.resize(size_t(part_n - split_char_bytes(bytes.data(), part_n, int64_t(bytes.size()))));
    if (empty || bytes.empty()) result = push_empty(binary, lines);
    else if (binary) result = binary::push_new_from_bytes(bytes.data(), int32_t(bytes.size()));
    else if (lines) result = lines_to_block(bytes.data(), int64_t(bytes.size()), seek_n <= 0);
    else result = push_utf8_string(bytes.data(), int64_t(bytes.size()), seek_n <= 0);
  }
  *source = *result;
  stack::drop_cells(1);
  return source;
}

void write(Cell* destination, Cell* value, Cell* part, Cell* seek, bool, bool append,
           bool lines) {
  int64_t part_n = -1;
  if (part) {
    if (cell::type(part) != T_INTEGER) {
      Cell w = word::intern_global("part");
      error::raise(err::script::invalid_refine_arg, &w, part);
    }
    part_n = cell::get_int(part);
    if (part_n < 0) return;
  }
  int64_t seek_n = seek ? count_of(seek) : -1;
  WriteTarget target;
  std::string path;
  if (!destination) {
    target.fd = platform::output_fd();
    target.borrowed = true;
  } else {
    path = file::to_local_text(destination);
    Opened how = append || seek_n >= 0
                     ? open_in_place(path, MODE_WRITE | (append ? MODE_APPEND : 0) |
                                               (seek_n >= 0 ? MODE_SEEK : 0), &target)
                     : open_whole(path, &target);
    if (how == Opened::CANNOT_OPEN) cannot_open(destination);
    if (how == Opened::FAILED) write_failed(destination, errno);
  }
  int fd = target.fd;
  bool ok = true;
  // An append goes to the end whatever the seek (the descriptor is opened to append), so a
  // pipe, which cannot seek, takes appends too.
  if (destination && !append && seek_n > 0 && ::lseek(fd, off_t(seek_n), SEEK_SET) < 0)
    ok = false;
  static const uint8_t lf = '\n';
  if (ok && part_n != 0) {
    Sink out(fd);
    if (lines && cell::type(value) == T_BLOCK) {
      Cell b = *value;
      gc::Root keep(&b);
      int32_t tail = int32_t(b.w1) + block::count_from_head(&b);
      for (int32_t i = int32_t(b.w1); ok && i < tail; ++i) {
        Cell item = *block::cell_at_index(&b, i);
        gc::Root keep_item(&item);
        ok = write_one(&out, &item, -1) && out.put(&lf, 1);
      }
    } else {
      ok = write_one(&out, value, part_n);
      if (ok && lines) ok = out.put(&lf, 1);
    }
    if (ok) ok = out.flush();
  }
  bool in_place = target.temp.empty();
  if (ok) ok = finish_write(&target);
  if (!ok) {
    int e = errno;
    target.abandon();
    write_failed(destination, e);
  }
  if (destination) fault_inject::note_written(path.c_str(), in_place);
}

bool delete_(Cell* file) {
  std::string path = file::to_local_text(file);
  return (dir_q(file) ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0;
}

bool rename(Cell* from, Cell* to) {
  std::string a = file::to_local_text(from);
  std::string b = file::to_local_text(to);
  // An existing target is never replaced.
  int r;
  do r = fault_inject::io_fails(fault_inject::Io::RENAME)
             ? -1
             : int(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 1 /* NOREPLACE */));
  while (r != 0 && errno == EINTR);
  if (r == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(a.c_str(), b.c_str()) != 0) return false;
  if (::unlink(a.c_str()) != 0) {
    ::unlink(b.c_str());
    return false;
  }
  return true;
}

Cell* query(Cell* file) {
  std::string path = file::to_local_text(file);
  struct stat st {};
  if (!stat_path(path.c_str(), &st, true)) return nullptr;
  if (ends_with_slash(path) && !S_ISDIR(st.st_mode)) return nullptr;
  struct tm tm {};
  time_t secs = st.st_mtim.tv_sec;
  if (!::gmtime_r(&secs, &tm)) return nullptr;
  // Anyone can date a file past what a date! holds (touch -d): that is no date to give.
  int64_t year = int64_t(tm.tm_year) + 1900;
  if (year < -date::YEAR_LIMIT || year > date::YEAR_LIMIT) return nullptr;
  Cell* d = stack::reserve_cell();
  cell::set_none(d);
  int32_t millis = int32_t(st.st_mtim.tv_nsec / 1000000);
  date::init_cell_from_hms(d, int32_t(year), tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                           tm.tm_min, tm.tm_sec, millis * 1000000);
  return d;
}

int64_t size_of(Cell* file) {
  if (dir_q(file)) return -1;
  // Non-blocking: a FIFO without a writer must not hang the query.
  int fd = open_path(file::to_local_text(file).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) return -1;
  struct stat st {};
  int64_t size = -1;
  if (stat_fd(fd, &st) && S_ISREG(st.st_mode) && st.st_size <= 0x7FFFFFFF)
    size = st.st_size;
  close_file(fd);
  return size;
}

// ---- Routines (bound through the bridge table, runtime/evaluator/bridge.cpp) ----

namespace {
inline Cell* arg(int i) { return stack::state().base + i; }
}  // namespace

void create_dir_routine() {
  Cell* path = arg(0);
  if (!make_dir(file::to_local_text(path).c_str())) {
    Cell p = *path;
    error::raise(err::access::no_create, &p);
  }
}

void exists_routine() {
  Cell r{T_LOGIC, file_exists_q(file::to_local_text(arg(0)).c_str()) ? 1u : 0u, 0, 0};
  stack::set_only_result(&r);
}

void write_stdout_routine() {
  tui::PrintScope around;
  write(nullptr, arg(0), nullptr, nullptr, false, false, false);
  Cell r{T_UNSET, 0, 0, 0};
  stack::set_only_result(&r);
}

void os_info_routine() {
  Cell* o = host::os_description();
  Cell r = *o;
  stack::set_only_result(&r);
}

}  // namespace kel::simple_io

// ---- The file! actions' hand-overs ----

namespace kel::io {

Cell* read_file_or_dir(Cell* source, Cell* part, Cell* seek, bool binary, bool lines) {
  return simple_io::read(source, part, seek, binary, lines);
}

void write_value(Cell* destination, Cell* value, Cell* part, Cell* seek, bool binary,
                 bool append, bool lines) {
  simple_io::write(destination, value, part, seek, binary, append, lines);
}

bool file_delete(Cell* file) { return simple_io::delete_(file); }

Cell* file_query(Cell* file) {
  Cell* d = simple_io::query(file);
  if (!d) return nullptr;
  *file = *d;
  stack::drop_cells(1);
  return file;
}

bool file_rename(Cell* from, Cell* to) { return simple_io::rename(from, to); }

}  // namespace kel::io
