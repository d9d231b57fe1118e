// The host file layer over POSIX: descriptors, whole or partial reads, writes with create,
// append and seek, listings, directory tests, delete, rename, make-dir and file dates.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/cell.h"

namespace kel::simple_io {

// Open modes (bits).
constexpr int32_t MODE_READ = 1;
constexpr int32_t MODE_WRITE = 2;
constexpr int32_t MODE_APPEND = 4;
constexpr int32_t MODE_SEEK = 8;

// ---- Primitives (failures answer -1 or false, errno kept; EINTR is resumed) ----
// Host I/O goes through these, so the fault injection reaches every call.

// A descriptor (close-on-exec), or -1. Write opens create the file, and truncate it unless
// append or seek is asked; an append open writes at the end only (O_APPEND).
int open_file(const char* path, int32_t mode);
// open(2) with the flags as given.
int open_path(const char* path, int flags, mode_t mode);
// Bytes read (0 at the end), or -1.
int64_t read_data(int fd, uint8_t* buffer, int64_t n);
// Writes all n bytes, looping over partial writes; false on any failure.
bool write_data(int fd, const uint8_t* bytes, int64_t n);
void close_file(int fd);
// Closes the descriptor (always); false when the system reports a failure (a full disk
// may show only here).
bool close_checked(int fd);
// fsync; files that cannot be synced count as synced.
bool sync_file(int fd);
bool stat_path(const char* path, struct stat* st, bool follow);
bool stat_fd(int fd, struct stat* st);
// rename(2): replaces an existing target.
bool rename_path(const char* from, const char* to);
bool file_exists_q(const char* path);
bool make_dir(const char* path);

// ---- Values ----

// Whether a file! names a directory by its characters alone (dir/, ., .., a/., a/..).
bool dir_q(const Cell* file);
// The lines of text as (start, length) byte ranges: LF splits, a CR before it is dropped, a
// last line without LF is kept whole (its CR too), text ending with LF has no empty last line.
std::vector<std::pair<int64_t, int64_t>> line_ranges(const uint8_t* bytes, int64_t n);
// A new block of string! lines on the stack: LF splits, a CR before it is dropped, a last
// line without LF is kept whole. An incomplete UTF-8 sequence raises access/invalid-utf8.
// A byte-order mark is dropped only at the start of the text, when at_start says the bytes
// begin their file; a later line keeps its U+FEFF.
Cell* lines_to_block(const uint8_t* bytes, int64_t n, bool at_start = true);
// The UTF-8 text of a string-like value from its head.
std::string utf8_text(const Cell* s);
// Whether the bytes are whole, well-formed UTF-8.
bool valid_utf8_q(const uint8_t* bytes, int64_t n);
// A new string! on the stack from UTF-8 (CR kept); an incomplete last sequence raises
// access/invalid-utf8. A leading byte-order mark is dropped when at_start.
Cell* push_utf8_string(const uint8_t* bytes, int64_t n, bool at_start = true);
// The listing of a directory as a new block of file! values, sorted by name, directories
// ending with "/"; raises access/cannot-open when it cannot be read.
Cell* read_dir(Cell* dir);
// The listing or the file's contents (binary!, block of lines or string!) into source;
// failures raise access/cannot-open with the file.
Cell* read(Cell* source, Cell* part, Cell* seek, bool binary, bool lines);
// Writes the value to the file, or to the console output when destination is null. A whole
// regular file is written to a new file beside it and put in its place once complete, so a
// failure leaves the old file as it was. Raises script/invalid-refine-arg for a /part that
// is not an integer, access/cannot-open when the file cannot be opened and
// access/no-create with [file "reason"] when writing it fails.
void write(Cell* destination, Cell* value, Cell* part, Cell* seek, bool binary, bool append,
           bool lines);
bool delete_(Cell* file);
bool rename(Cell* from, Cell* to);
// The modification date (UTC, zone 0) pushed on the stack, or null.
Cell* query(Cell* file);
// The size of a regular file, or -1 (directories, failures, other kinds of files, sizes
// beyond 32 bits).
int64_t size_of(Cell* file);

// The routines create-dir, exists?, os-info and write-stdout, on the current frame.
void create_dir_routine();
void exists_routine();
void os_info_routine();
void write_stdout_routine();

}  // namespace kel::simple_io
