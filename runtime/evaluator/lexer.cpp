// Lexer tables (classes, transitions, token types), the value stack and open markers, the
// chain of active scans, the scan loop, the syntax-error escape and the collector root.
#include "runtime/evaluator/lexer.h"

#include <cstring>
#include <new>

#include "runtime/cell_api.h"
#include "runtime/error.h"
#include "runtime/evaluator/lexer_load.h"
#include "runtime/gc.h"
#include "runtime/memory.h"
#include "runtime/rt.h"

namespace kel::lexer {

// Each byte's class sits in the low eight bits, which index the columns of transition; flag bits
// sit above them. scan_loop separates the two with `& 0xFF` and `flag::MASK`, so no flag may use
// the low byte.
uint32_t class_table[256];
// Set by build_classes: one for the line-feed class, zero for every other class.
uint8_t line_count[CLASS_COUNT];
// One for the classes that build_classes lists by number, zero for the rest.
uint8_t delimiter[CLASS_COUNT];
uint8_t blank_skip[TYPE_STATES];
// Indexed by state. Unfinished states hold a guessed type, and final states hold the type of their
// token at FIRST_FINAL + slot.
int8_t type_table[TYPE_STATES];
// Row is the state, column is the byte's class, and the value is the next state. A value above 65
// stops the byte loop in scan_loop.
uint8_t transition[ROW_COUNT][CLASS_COUNT];
// Indexed by slot, which is the final state minus FIRST_FINAL. init_static copies these from
// handler_pairs.
Handler scanners[SLOT_COUNT];
Handler loaders[SLOT_COUNT];

namespace {

// Makes init_static build the tables only once, however often init runs.
bool tables_built = false;
// Head of the active scans, linked through next. The innermost scan is the last one, and
// mark_states walks the list from here.
State* chain = nullptr;
// One stack shared by every active scan. Each State uses the cells from its base up to its tail,
// and grow_value_stack doubles the capacity.
Cell* value_stack = nullptr;
int32_t value_capacity = 0;

// ---- Table construction ----

void fill(int state, int next) {
  // Sends every class of the row to one state. The set calls that follow override single columns,
  // so a row is filled before it is set.
  for (int c = 0; c < CLASS_COUNT; ++c) transition[state][c] = uint8_t(next);
}
void set(int state, std::initializer_list<int> classes, int next) {
  for (int c : classes) transition[state][c] = uint8_t(next);
}
// Copies a whole row. The set calls after it then change only the columns where the copy differs
// from its source.
void copy_row(int state, int from) { std::memcpy(transition[state], transition[from], CLASS_COUNT); }

// Bytes that end most tokens.
const std::initializer_list<int> ENDS = {C_BLANK, C_LF, C_BLOCK_OPEN, C_BLOCK_CLOSE, C_PAREN_OPEN,
                                         C_PAREN_CLOSE, C_BRACE_OPEN, C_BRACE_CLOSE, C_QUOTE,
                                         C_SEMICOLON, C_CONTROL, C_END};
// Continuation bytes count as letters here, so the inner bytes of a UTF-8 character keep a word,
// hex run or date going.
const std::initializer_list<int> LETTERS = {C_X, C_T, C_H, C_E_LOW, C_E_UP, C_HEX_LOW, C_HEX_UP,
                                            C_WORD, C_CONTINUATION};
const std::initializer_list<int> DIGIT_CLASSES = {C_DIGIT, C_ZERO};
const std::initializer_list<int> SIGNS = {C_PLUS, C_MINUS};

// The order of the tests decides overlaps. NUL, blanks, line feed and other controls are tested
// first, then digits, then 0x7F–0xBF as continuation bytes, then 0xC0, 0xC1 and 0xF8 and above as
// invalid. Lead bytes 0xC2–0xF7 fall through to the switch's default, C_WORD.
void build_classes() {
  for (int b = 0; b < 256; ++b) {
    uint32_t c = C_WORD;
    if (b == 0) c = C_END;
    else if (b == '\t' || b == '\r' || b == ' ') c = C_BLANK;
    else if (b == '\n') c = C_LF;
    else if (b < 0x20) c = C_CONTROL;
    else if (b >= '1' && b <= '9') c = C_DIGIT;
    else if (b == '0') c = C_ZERO;
    else if (b >= 0x7F && b <= 0xBF) c = C_CONTINUATION;
    else if (b == 0xC0 || b == 0xC1 || b >= 0xF8) c = C_INVALID;
    else {
      // Reached only by printable ASCII and by UTF-8 lead bytes. Lead bytes take the default, so a
      // non-ASCII character starts or continues a word.
      switch (b) {
        case '[': c = C_BLOCK_OPEN; break;
        case ']': c = C_BLOCK_CLOSE; break;
        case '(': c = C_PAREN_OPEN; break;
        case ')': c = C_PAREN_CLOSE; break;
        case '{': c = C_BRACE_OPEN; break;
        case '}': c = C_BRACE_CLOSE; break;
        case '"': c = C_QUOTE; break;
        case '#': c = C_SHARP; break;
        case '\'': c = C_APOSTROPHE; break;
        case ':': c = C_COLON; break;
        case 'x': case 'X': c = C_X; break;
        case 'T': c = C_T; break;
        case 'h': c = C_H; break;
        case 'e': c = C_E_LOW; break;
        case 'E': c = C_E_UP; break;
        // e and E are missing here because they have classes of their own, which the number rows
        // use for the exponent.
        case 'a': case 'b': case 'c': case 'd': case 'f': c = C_HEX_LOW; break;
        case 'A': case 'B': case 'C': case 'D': case 'F': c = C_HEX_UP; break;
        case '/': c = C_SLASH; break;
        case '\\': c = C_BACKSLASH; break;
        case '<': c = C_LESS; break;
        case '>': c = C_GREATER; break;
        case '=': c = C_EQUAL; break;
        case '%': c = C_PERCENT; break;
        case ',': c = C_COMMA; break;
        case ';': c = C_SEMICOLON; break;
        case '@': c = C_AT; break;
        case '.': c = C_DOT; break;
        case '$': c = C_DOLLAR; break;
        case '+': c = C_PLUS; break;
        case '-': c = C_MINUS; break;
        case '^': c = C_CARET; break;
        default: c = C_WORD; break;
      }
    }
    // Flags are kept apart from the class: a byte such as 'e' gets the class C_E_LOW and also
    // flag::EXPONENT.
    uint32_t f = 0;
    switch (b) {
      case '%': f = flag::PERCENT; break;
      case '>': f = flag::GREATER; break;
      case '<': f = flag::LESS; break;
      case '+': case '-': f = flag::SIGN; break;
      case 0: f = flag::NUL; break;
      case '#': f = flag::SHARP; break;
      case 'e': case 'E': f = flag::EXPONENT; break;
      case '\'': f = flag::APOSTROPHE; break;
      case ':': f = flag::COLON; break;
      case ',': f = flag::COMMA; break;
      case '.': f = flag::DOT; break;
      case '^': f = flag::CARET; break;
      default: break;
    }
    // Lead bytes mark the token as holding non-ASCII text. Step 6 of scan_loop looks for Unicode
    // blanks only when one of these flags is set.
    if (b >= 0xC2 && b <= 0xEF) f |= flag::UTF8_2_3;
    if (b >= 0xF0 && b <= 0xF7) f |= flag::UTF8_4;
    // For example, byte 0xE2 becomes C_WORD with flag::UTF8_2_3 added.
    class_table[b] = c | f;
  }
  for (int c = 0; c < CLASS_COUNT; ++c) {
    line_count[c] = c == C_LF;
    delimiter[c] = 0;
  }
  // These are raw class numbers rather than the names of the class constants, so renumbering the
  // class constants means updating this list.
  for (int c : {0, 1, 4, 5, 6, 7, 8, 10, 13, 23, 28, 37, 38, 39}) delimiter[c] = 1;
}

// Every row starts from fill and is then narrowed with set, and the final loop forces the invalid
// column to F_ERROR in every row. Any new row therefore needs its fill call before its set calls.
void build_transitions() {
  using namespace st;
  // 0: between tokens.
  fill(0, F_ERROR);
  set(0, {C_BLANK, C_LF, C_CONTROL}, 0);
  set(0, DIGIT_CLASSES, 23);
  set(0, {C_BLOCK_OPEN}, F_BLOCK);
  set(0, {C_BLOCK_CLOSE}, F_BLOCK_CLOSE);
  set(0, {C_PAREN_OPEN}, F_PAREN);
  set(0, {C_PAREN_CLOSE}, F_PAREN_CLOSE);
  set(0, {C_BRACE_OPEN}, F_BRACE);
  set(0, {C_QUOTE}, STRING);
  set(0, {C_SHARP}, SHARP);
  set(0, {C_APOSTROPHE, C_COLON}, 51);
  set(0, {C_WORD, C_X, C_T, C_H, C_E_LOW, C_HEX_LOW, C_GREATER, C_CARET}, WORD);
  set(0, {C_E_UP, C_HEX_UP}, 40);
  set(0, {C_SLASH}, SLASH);
  set(0, {C_LESS}, 43);
  set(0, {C_EQUAL}, 58);
  set(0, {C_PERCENT}, FILE_START);
  set(0, {C_COMMA}, F_COMMA);
  set(0, {C_SEMICOLON}, COMMENT);
  set(0, {C_AT}, 57);
  set(0, {C_DOT}, 49);
  set(0, {C_DOLLAR}, 36);
  set(0, SIGNS, 47);
  set(0, {C_END}, F_END);
  // 1: comment to the line end.
  fill(1, 1);
  set(1, {C_LF, C_END}, F_COMMENT);
  // 2-3: quoted string; 3 takes the byte after a caret.
  fill(2, 2);
  set(2, {C_QUOTE}, F_STRING);
  set(2, {C_CARET}, 3);
  set(2, {C_LF, C_END}, F_ERROR);
  // After a caret any byte goes back to the string body. For "a^"b", the quote after ^ leads from
  // 3 back to 2, and only the last quote reaches F_STRING.
  fill(3, 2);
  set(3, {C_LF, C_END}, F_ERROR);
  // 4-5: braced string pieces; 5 takes the byte after a caret.
  fill(4, 4);
  set(4, {C_BRACE_OPEN}, F_BRACE);
  set(4, {C_BRACE_CLOSE}, F_BRACE_CLOSE);
  set(4, {C_CARET}, 5);
  set(4, {C_END}, F_ERROR);
  // As in row 3, the byte after a caret returns to the braced body, so ^} does not close the
  // string.
  fill(5, 4);
  set(5, {C_END}, F_ERROR);
  // 6: after %; 7 file characters; 8 quoted file (50 its caret); 9 a run of %.
  fill(6, 7);
  set(6, ENDS, F_WORD);
  set(6, {C_BRACE_OPEN}, 10);
  set(6, {C_QUOTE}, 8);
  set(6, {C_PERCENT}, 9);
  // File characters run until any of ENDS; the closing byte is not part of the token (see
  // closing_bytes).
  fill(7, 7);
  set(7, ENDS, F_FILE);
  fill(8, 8);
  set(8, {C_QUOTE}, F_FILE);
  set(8, {C_CARET}, 50);
  set(8, {C_LF, C_END}, F_ERROR);
  // The byte after a caret in a quoted file returns to row 8, so ^" does not close it.
  fill(50, 8);
  set(50, {C_LF, C_END}, F_ERROR);
  // A run of % leads either into a raw string at { or back to plain file characters.
  fill(9, 7);
  set(9, ENDS, F_FILE);
  set(9, {C_PERCENT}, 9);
  set(9, {C_BRACE_OPEN}, 10);
  // 10-12: raw string, closed by } and its run of %.
  fill(10, 10);
  set(10, {C_BRACE_CLOSE}, 11);
  set(10, {C_END}, F_ERROR);
  // Just after a } in a raw string: another } stays here, a % moves on to 12, and any other byte
  // returns to the body. For example %{a}% followed by a blank goes 6, 10, 10, 11, 12 and then
  // F_RAW_STRING.
  fill(11, 10);
  set(11, {C_BRACE_CLOSE}, 11);
  set(11, {C_PERCENT}, 12);
  set(11, {C_END}, F_ERROR);
  // A % run after } that meets one of ENDS closes the raw string; a } starts the search for the
  // close again.
  fill(12, 10);
  set(12, ENDS, F_RAW_STRING);
  set(12, {C_PERCENT}, 12);
  set(12, {C_BRACE_CLOSE}, 11);
  // 13: after /; 14 //; 54 a sigil word of / ('/ :/ /:); 15 refinement body.
  fill(13, 15);
  set(13, ENDS, F_WORD);
  set(13, {C_SLASH}, 14);
  set(13, {C_COLON}, 54);
  set(13, {C_COMMA, C_BACKSLASH}, F_ERROR);
  // After //, only a token end is allowed, and it makes the word //.
  fill(14, F_ERROR);
  set(14, ENDS, F_WORD);
  // After a sigil and /, the token must end at once to be a word.
  fill(54, F_ERROR);
  set(54, ENDS, F_WORD);
  // Any later /, :, comma or backslash makes the refinement an error.
  fill(15, 15);
  set(15, ENDS, F_REFINEMENT);
  set(15, {C_SLASH, C_COLON, C_COMMA, C_BACKSLASH}, F_ERROR);
  // 16: after #; 17-18 binary (18 a comment in it); 19-20 char; 21 construction; 22 issue.
  fill(16, 22);
  set(16, ENDS, F_ISSUE);
  set(16, {C_BLOCK_OPEN}, F_MAP);
  set(16, {C_PAREN_OPEN}, 21);
  set(16, {C_BRACE_OPEN}, 17);
  set(16, {C_QUOTE}, 19);
  // Binary text accepts digits, letters, blanks and + / = '. A ; starts a comment that row 18
  // keeps until the line feed.
  fill(17, F_ERROR);
  set(17, DIGIT_CLASSES, 17);
  set(17, LETTERS, 17);
  set(17, {C_BLANK, C_LF, C_PLUS, C_SLASH, C_EQUAL, C_APOSTROPHE, C_CONTROL}, 17);
  set(17, {C_BRACE_CLOSE}, F_BINARY);
  set(17, {C_SEMICOLON}, 18);
  // A comment inside a binary value runs to the line end and then returns to the binary body.
  fill(18, 18);
  set(18, {C_LF}, 17);
  set(18, {C_END}, F_ERROR);
  // The char body runs to the closing quote; a line end or the input end is an error.
  fill(19, 19);
  set(19, {C_QUOTE}, F_CHAR);
  set(19, {C_CARET}, 20);
  set(19, {C_LF, C_END}, F_ERROR);
  // The byte after a caret in a char returns to the char body.
  fill(20, 19);
  set(20, {C_LF, C_END}, F_ERROR);
  // A construction takes anything up to ), except a line end, the input end, ( or a block bracket.
  fill(21, 21);
  set(21, {C_PAREN_CLOSE}, F_CONSTRUCT);
  set(21, {C_LF, C_END, C_PAREN_OPEN, C_BLOCK_OPEN, C_BLOCK_CLOSE}, F_ERROR);
  // An issue runs to any of ENDS.
  fill(22, 22);
  set(22, ENDS, F_ISSUE);
  // 23: digits.
  fill(23, F_ERROR);
  set(23, DIGIT_CLASSES, 23);
  set(23, {C_APOSTROPHE}, 23);
  set(23, {C_DOT}, 24);
  set(23, {C_X}, 33);
  set(23, {C_E_LOW}, 26);
  set(23, {C_E_UP}, 27);
  set(23, {C_COLON}, 31);
  set(23, {C_MINUS, C_SLASH, C_T}, 30);
  set(23, {C_H}, 42);
  set(23, {C_HEX_UP}, 39);
  set(23, {C_SHARP}, SHARP);
  set(23, {C_PERCENT}, F_PERCENT);
  set(23, {C_AT}, 56);
  set(23, ENDS, F_INTEGER);
  set(23, {C_COMMA, C_LESS}, F_INTEGER);
  // 24: digits then a dot; 25 fraction; 26 after e; 27 exponent (or hex after E).
  fill(24, F_ERROR);
  set(24, DIGIT_CLASSES, 25);
  set(24, {C_SHARP}, 28);
  set(24, {C_PERCENT}, F_PERCENT);
  set(24, {C_X}, 33);
  set(24, {C_AT}, 56);
  set(24, {C_DOT}, 29);
  set(24, {C_E_LOW, C_E_UP}, 26);
  set(24, ENDS, F_FLOAT);
  set(24, {C_COMMA}, F_FLOAT);
  // For "1.5": 0 goes to 23 on '1', then to 24 on '.', then to 25 on '5', and a blank gives
  // F_FLOAT.
  fill(25, F_ERROR);
  set(25, DIGIT_CLASSES, 25);
  set(25, {C_APOSTROPHE}, 25);
  set(25, {C_DOT}, 29);
  set(25, {C_E_LOW, C_E_UP}, 26);
  set(25, {C_PERCENT}, F_PERCENT);
  set(25, {C_X}, 33);
  set(25, {C_AT}, 56);
  set(25, ENDS, F_FLOAT);
  set(25, {C_COMMA}, F_FLOAT);
  // Right after e, a digit or a sign goes on to the exponent. An end here already gives F_FLOAT;
  // the loader judges the token.
  fill(26, F_ERROR);
  set(26, DIGIT_CLASSES, 27);
  set(26, SIGNS, 27);
  set(26, ENDS, F_FLOAT);
  set(26, {C_COMMA}, F_FLOAT);
  // This row serves both exponents and hex. "1E3h" goes 23, 27, 27, then 42 on 'h', and the end
  // gives F_HEX.
  fill(27, F_ERROR);
  set(27, DIGIT_CLASSES, 27);
  set(27, SIGNS, 27);
  set(27, {C_H}, 42);
  set(27, {C_HEX_UP, C_E_UP}, 39);
  set(27, {C_PERCENT}, F_PERCENT);
  set(27, ENDS, F_FLOAT);
  set(27, {C_COMMA}, F_FLOAT);
  // 28: special float after "digits.#".
  fill(28, F_ERROR);
  set(28, LETTERS, 28);
  set(28, ENDS, F_SPECIAL_FLOAT);
  set(28, {C_COMMA}, F_SPECIAL_FLOAT);
  // 29: tuple.
  fill(29, F_ERROR);
  set(29, DIGIT_CLASSES, 29);
  set(29, {C_DOT}, 29);
  set(29, ENDS, F_TUPLE);
  set(29, {C_COMMA}, F_TUPLE);
  // 30: date.
  fill(30, F_ERROR);
  set(30, DIGIT_CLASSES, 30);
  set(30, LETTERS, 30);
  set(30, {C_MINUS, C_PLUS, C_SLASH, C_COLON, C_DOT}, 30);
  set(30, ENDS, F_DATE);
  set(30, {C_COMMA}, F_DATE);
  // 31-32: time (32 the fraction).
  fill(31, F_ERROR);
  set(31, DIGIT_CLASSES, 31);
  set(31, {C_COLON, C_APOSTROPHE}, 31);
  set(31, {C_DOT, C_COMMA}, 32);  // the fraction mark is `.` or `,`
  set(31, ENDS, F_TIME);
  // Fraction digits of a time; comma is both a token end and a final for the time.
  fill(32, F_ERROR);
  set(32, DIGIT_CLASSES, 32);
  set(32, ENDS, F_TIME);
  set(32, {C_COMMA}, F_TIME);
  // 33-34: pair after x.
  fill(33, F_ERROR);
  set(33, DIGIT_CLASSES, 34);
  set(33, SIGNS, 34);
  set(33, {C_DOT}, 34);
  // The second half of a pair. "10x20" goes 23, 23, then 33 on 'x', then 34, 34, and the end gives
  // F_PAIR.
  fill(34, F_ERROR);
  set(34, DIGIT_CLASSES, 34);
  set(34, SIGNS, 34);
  set(34, {C_DOT, C_E_LOW, C_E_UP}, 34);
  set(34, ENDS, F_PAIR);
  set(34, {C_COMMA}, F_PAIR);
  // 35: point literal inside parens.
  fill(35, F_ERROR);
  set(35, DIGIT_CLASSES, 35);
  set(35, LETTERS, 35);
  set(35, SIGNS, 35);
  set(35, {C_BLANK, C_COMMA, C_DOT, C_SHARP, C_APOSTROPHE}, 35);
  set(35, {C_PAREN_CLOSE}, F_POINT);
  // 36-38: money.
  fill(36, F_ERROR);
  set(36, DIGIT_CLASSES, 38);
  // The decimal mark is `.` or `,`: a comma inside money is part of it.
  set(36, {C_DOT, C_COMMA, C_APOSTROPHE}, 38);
  set(36, ENDS, F_MONEY);
  // The money row reached after a sign: 0 goes to 47 on '-', then to 37 on '$', to 38 on '5', and
  // the end gives F_MONEY.
  copy_row(37, 36);
  // The money body: digits and the marks . , ' repeat until one of ENDS.
  fill(38, F_ERROR);
  set(38, DIGIT_CLASSES, 38);
  set(38, {C_DOT, C_COMMA, C_APOSTROPHE}, 38);
  set(38, ENDS, F_MONEY);
  // 47-48: a sign first.
  fill(47, F_ERROR);
  set(47, DIGIT_CLASSES, 23);
  set(47, {C_DOT}, 49);
  set(47, {C_DOLLAR}, 37);
  set(47, LETTERS, WORD);
  set(47, {C_PLUS, C_MINUS, C_GREATER, C_EQUAL, C_CARET}, WORD);
  set(47, {C_COLON}, 53);
  set(47, ENDS, F_WORD);
  set(47, {C_LESS}, F_WORD);
  // Row 48 is a copy of row 47, so it follows a sign the same way.
  copy_row(48, 47);
  // 52: word.
  fill(WORD, WORD);
  set(WORD, ENDS, F_WORD);
  set(WORD, {C_LESS}, F_WORD);
  set(WORD, {C_COLON}, 53);
  set(WORD, {C_SLASH}, F_PATH);
  set(WORD, {C_AT}, 56);
  set(WORD, {C_DOLLAR}, 36);
  set(WORD, {C_COMMA, C_PERCENT, C_BACKSLASH}, F_ERROR);
  // 39-42: hexadecimal; 40 a hex letter first (word or hex); 41 its h; 42 h after digits.
  fill(39, F_ERROR);
  set(39, DIGIT_CLASSES, 39);
  set(39, {C_HEX_UP, C_E_UP}, 39);
  set(39, {C_H}, 42);
  // A word row, except that digits and uppercase hex letters stay here and h moves to 41. "FFh"
  // goes 40, 40, 41 and then F_HEX, while "Fx" leaves for WORD on 'x'.
  copy_row(40, WORD);
  set(40, DIGIT_CLASSES, 40);
  set(40, {C_HEX_UP, C_E_UP}, 40);
  set(40, {C_H}, 41);
  // Row 41 is the word row except for the two sets below. For example "FFha" turns back into a
  // word on 'a'.
  copy_row(41, WORD);
  // A < ends the number as it ends a word or digits: read on as a word, `EEh<` gave the
  // word EEh, which molds as text that reads as the integer 238.
  set(41, ENDS, F_HEX);
  set(41, {C_LESS}, F_HEX);
  // After digits and h the token must end; for example "12hx" is an error.
  fill(42, F_ERROR);
  set(42, ENDS, F_HEX);
  set(42, {C_COMMA, C_LESS}, F_HEX);
  // 43: after <; 44 tag body; 45, 46 quoted runs in a tag.
  fill(43, 44);
  set(43, {C_LESS, C_EQUAL, C_GREATER}, 58);
  set(43, ENDS, F_WORD);
  // Quoted runs inside a tag hide >, so the tag <a href=">"> closes only at its last >.
  fill(44, 44);
  set(44, {C_QUOTE}, 45);
  set(44, {C_APOSTROPHE}, 46);
  set(44, {C_GREATER}, F_TAG);
  set(44, {C_END}, F_ERROR);
  // Inside a double-quoted run of a tag, only the next double quote returns to the tag body.
  fill(45, 45);
  set(45, {C_QUOTE}, 44);
  set(45, {C_END}, F_ERROR);
  // Inside a single-quoted run of a tag, only the next apostrophe returns to the tag body.
  fill(46, 46);
  set(46, {C_APOSTROPHE}, 44);
  set(46, {C_END}, F_ERROR);
  // 49: after a dot.
  fill(49, F_ERROR);
  set(49, DIGIT_CLASSES, 25);
  set(49, LETTERS, WORD);
  set(49, {C_DOT, C_PLUS, C_MINUS, C_EQUAL, C_GREATER}, WORD);
  set(49, ENDS, F_WORD);
  // 51: after an apostrophe or colon.
  fill(51, F_ERROR);
  set(51, LETTERS, WORD);
  set(51, {C_PLUS, C_MINUS, C_CARET, C_DOT}, WORD);
  set(51, {C_LESS, C_GREATER, C_EQUAL}, 58);
  set(51, {C_SLASH}, 54);
  // 53: word then colon (set-word, or url when more follows); 55 url body.
  fill(53, 55);
  set(53, ENDS, F_WORD);
  set(53, {C_COLON, C_COMMA}, F_ERROR);
  // The url body runs to any of ENDS.
  fill(55, 55);
  set(55, ENDS, F_URL);
  // 56: email; 57 ref.
  fill(56, 56);
  set(56, ENDS, F_EMAIL);
  // A ref runs from @ to any of ENDS.
  fill(57, 57);
  set(57, ENDS, F_REF);
  // 58: operator words of < = > and friends.
  fill(58, F_ERROR);
  set(58, {C_LESS, C_GREATER, C_EQUAL, C_PLUS, C_MINUS, C_CARET, C_WORD}, 58);
  set(58, {C_X, C_T, C_H, C_E_LOW, C_E_UP, C_HEX_LOW, C_HEX_UP, C_CONTINUATION}, WORD);
  set(58, {C_COLON}, 53);
  set(58, ENDS, F_WORD);
  // 59-64: path items.
  fill(59, F_ERROR);
  set(59, DIGIT_CLASSES, 60);
  set(59, {C_PAREN_OPEN}, F_PAREN);
  set(59, {C_QUOTE}, STRING);
  set(59, {C_SHARP}, 63);
  set(59, {C_APOSTROPHE, C_COLON}, 61);
  set(59, LETTERS, 62);
  set(59, {C_CARET, C_EQUAL, C_GREATER}, 62);
  set(59, {C_LESS}, 43);
  set(59, {C_AT}, 57);
  set(59, {C_DOLLAR}, 36);
  set(59, {C_PERCENT}, FILE_START);
  set(59, SIGNS, 64);
  // An integer path item also ends at / : , or <, so a following path item can start.
  fill(60, F_ERROR);
  set(60, DIGIT_CLASSES, 60);
  set(60, {C_APOSTROPHE}, 60);
  set(60, ENDS, F_INTEGER);
  set(60, {C_SLASH, C_COLON, C_COMMA, C_LESS}, F_INTEGER);
  // After ' or : inside a path, only a letter may follow.
  fill(61, F_ERROR);
  set(61, LETTERS, 62);
  // A word path item ends at ENDS or at / : <; comma, %, backslash, @ and $ are errors here.
  fill(62, 62);
  set(62, ENDS, F_WORD);
  set(62, {C_SLASH, C_COLON, C_LESS}, F_WORD);
  set(62, {C_COMMA, C_PERCENT, C_BACKSLASH, C_AT, C_DOLLAR}, F_ERROR);
  // A # inside a path reads as it does at the start of a token.
  copy_row(63, SHARP);
  // A sign as a path item: digits make an integer and letters make a word.
  fill(64, F_ERROR);
  set(64, DIGIT_CLASSES, 60);
  set(64, LETTERS, 62);
  set(64, ENDS, F_WORD);
  set(64, {C_SLASH, C_COLON}, F_WORD);
  // Every row: invalid bytes end the token as an error.
  for (int s = 0; s < ROW_COUNT; ++s) transition[s][C_INVALID] = F_ERROR;
}

// Only state 0 skips blanks. Every type starts at zero, then the guesses and the finals are
// written over it.
void build_state_tables() {
  for (int s = 0; s < TYPE_STATES; ++s) {
    blank_skip[s] = s == 0;
    type_table[s] = 0;
  }
  // Guesses for unfinished tokens.
  auto guess = [](std::initializer_list<int> states, int type) {
    for (int s : states) type_table[s] = int8_t(type);
  };
  guess({2, 3, 4, 5, 10, 11, 12}, T_STRING);
  guess({6, 7, 8, 9, 50}, T_FILE);
  guess({13, 15}, T_REFINEMENT);
  guess({14, 47, 48, 49, 51, 52, 54, 58, 40, 41, 43}, T_WORD);
  guess({16, 22}, T_ISSUE);
  guess({17, 18}, T_BINARY);
  guess({19, 20}, T_CHAR);
  guess({23, 39, 42}, T_INTEGER);
  guess({24, 25, 26, 27, 28}, T_FLOAT);
  guess({29}, T_TUPLE);
  guess({30}, T_DATE);
  guess({31, 32}, T_TIME);
  guess({33, 34}, T_PAIR);
  guess({35}, T_POINT2D);
  guess({36, 37, 38}, T_MONEY);
  guess({44, 45, 46}, T_TAG);
  guess({53}, T_SET_WORD);
  guess({55}, T_URL);
  guess({56}, T_EMAIL);
  guess({57}, T_REF);
  guess({59, 60, 61, 62, 63, 64}, T_PATH);
  // Finals: the type of their token.
  static const int8_t finals[SLOT_COUNT] = {
      0, 34, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 7, 15, 20, 11, 19, 10, 8,
      41, 38, 12, 12, 39, 47, 37, 51, 43, 49, 44, 9, 45, 11, 7, 50};
  // Entry i of finals is the type of state FIRST_FINAL + i, the same index that scanners and
  // loaders use.
  for (int i = 0; i < SLOT_COUNT; ++i) type_table[FIRST_FINAL + i] = finals[i];
}

// Unicode blanks skipped before a word and cutting it inside.
bool unicode_blank_q(int32_t c) {
  // Takes a decoded code point, not a byte, so the caller decodes UTF-8 first.
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0x180E;
}

// A single byte buffer for all scans, allocated in init. Its fill is reset on every init and on
// shutdown.
uint8_t* shared_buffer = nullptr;
int32_t shared_fill = 0;

// Memory that runs out here is the script's error to catch: the old stack is kept, and the
// scans unwinding leave nothing half-built in sight.
void grow_value_stack() {
  // Doubling must stay within int32. At 1073741824 cells the test is true and no_memory is raised
  // before any multiplication.
  if (value_capacity > INT32_MAX / 2) error::raise(err::internal::no_memory);
  // Depends on init having set a nonzero capacity, since doubling zero stays zero.
  int32_t capacity = value_capacity * 2;
  Cell* bigger =
      static_cast<Cell*>(rt::realloc_or_null(value_stack, size_t(capacity) * sizeof(Cell)));
  if (!bigger) error::raise(err::internal::no_memory);
  value_stack = bigger;
  value_capacity = capacity;
}

}  // namespace

// The exported form of unicode_blank_q.
bool unicode_blank(int32_t c) { return unicode_blank_q(c); }

// Builds the classes first, because build_transitions indexes its rows by the class constants.
void init_static() {
  if (tables_built) return;
  build_classes();
  build_transitions();
  build_state_tables();
  for (int i = 0; i < SLOT_COUNT; ++i) {
    scanners[i] = handler_pairs[i].scanner;
    loaders[i] = handler_pairs[i].loader;
  }
  tables_built = true;
}

// The buffers are allocated on the first call only, but every call empties the chain. A scan still
// linked then would drop out of mark_states' walk.
void init() {
  init_static();
  if (!value_stack) {
    value_capacity = VALUE_STACK_CELLS;
    value_stack = static_cast<Cell*>(rt::alloc(size_t(value_capacity) * sizeof(Cell)));
  }
  if (!shared_buffer) shared_buffer = static_cast<uint8_t*>(rt::alloc(BUFFER_BYTES));
  shared_fill = 0;
  chain = nullptr;
  // Makes the collector call mark_states, so the cells of every active scan stay marked.
  gc::state().roots.mark_lexer_states = &mark_states;
}

// Frees both buffers and clears the chain; init must run again before the next scan.
void shutdown() {
  if (value_stack) rt::free(value_stack);
  if (shared_buffer) rt::free(shared_buffer);
  value_stack = nullptr;
  shared_buffer = nullptr;
  value_capacity = 0;
  shared_fill = 0;
  chain = nullptr;
}

uint8_t* buffer() { return shared_buffer; }
// Returns a reference, so callers move the fill of the shared buffer directly.
int32_t& buffer_fill() { return shared_fill; }

// ---- Chain ----

State* chain_head() { return chain; }
// Walks from the head along next each time, so its cost grows with the number of active scans.
State* innermost() {
  State* s = chain;
  while (s && s->next) s = s->next;
  return s;
}
// Appends behind the current innermost scan; the first scan linked becomes the head.
void link(State* s) {
  s->next = nullptr;
  s->prev = innermost();
  if (s->prev) s->prev->next = s;
  else chain = s;
}
// Cuts only the link from prev. Unlinking a scan that is not innermost also cuts off every scan
// after it, so scans unlink in the reverse order of linking.
void unlink(State* s) {
  if (s->prev) s->prev->next = nullptr;
  else if (chain == s) chain = nullptr;
  s->prev = nullptr;
}

// ---- Value stack ----

Cell* stack_cell(int32_t index) { return value_stack + index; }
int32_t stack_capacity() { return value_capacity; }

// Grows the stack when the tail reaches capacity. The new cell is none, and carries NEW_LINE when
// a line feed came before its token.
Cell* push_cell(State* s) {
  if (s->tail >= value_capacity) grow_value_stack();
  Cell* c = value_stack + s->tail++;
  *c = Cell{T_NONE | (s->lines_passed > 0 ? hdr::NEW_LINE : 0u), 0, 0, 0};
  return c;
}

// A marker cell keeps the gap from the old head to the tail in w1, the series type in w2 and the
// source offset in w3. With head 0 and tail 3, the marker sits at 3 and head becomes 4.
void open_series(State* s, uint32_t type, int32_t offset) {
  int32_t gap = s->tail - s->head;
  Cell* m = push_cell(s);
  m->header = (m->header & hdr::NEW_LINE) | T_TRIPLE;
  m->w1 = uint32_t(gap);
  m->w2 = type;
  m->w3 = uint32_t(offset);
  s->head = s->tail;
}

// A marker exists only above the scan's base; at the top level head equals base and the result is
// null.
Cell* open_marker(State* s) {
  if (s->head <= s->base) return nullptr;
  Cell* m = value_stack + s->head - 1;
  return cell::type(m) == T_TRIPLE ? m : nullptr;
}

namespace {
// Relies on the path types lying in one range, from T_PATH to T_GET_PATH.
bool path_type_q(uint32_t t) { return t >= T_PATH && t <= T_GET_PATH; }
}  // namespace

// Undoes open_series: with the marker at 3 and w1 = 3, head returns to 0. When loading, the built
// series replaces the marker and keeps its new-line bit. Otherwise the items and the marker are
// dropped.
void close_series(State* s, uint32_t type) {
  Cell* m = value_stack + s->head - 1;
  int32_t marker = s->head - 1;
  int32_t previous_head = marker - int32_t(m->w1);
  uint32_t new_line = m->header & hdr::NEW_LINE;
  if (s->load) {
    Cell value = load::series_from_cells(s, type, s->head, s->tail);
    value.header = (value.header & ~hdr::NEW_LINE) | new_line;
    value_stack[marker] = value;
    s->tail = marker + 1;
  } else {
    s->tail = marker;
  }
  s->head = previous_head;
  Cell* outer = open_marker(s);
  // The type is read from the low 16 bits of w2. When the enclosing series is a path, the next
  // token is scanned as a path item.
  s->entry_state = (outer && path_type_q(outer->w2 & 0xFFFF)) ? st::PATH_ITEM : st::START;
}

// Pops every open marker back to base without building anything, so an error leaves no half-built
// series on the stack.
void drop_open_series(State* s) {
  while (Cell* m = open_marker(s)) {
    int32_t marker = s->head - 1;
    s->head = marker - int32_t(m->w1);
    s->tail = marker;
  }
}

// ---- Input ----

const uint8_t* input(const State* s) {
  // A fixed byte pointer wins over the source series. scan_loop calls this again after handlers
  // rather than keeping an earlier pointer.
  if (s->fixed) return s->fixed;
  SeriesBuffer* b = memory::node_buffer(s->source.w2);
  return memory::data(b) + s->source_head;
}

// ---- Syntax errors ----

namespace {

// Near text: from start to a line feed, the end or 30 bytes, whole characters only.
int32_t near_end(const uint8_t* in, int32_t start, int32_t length) {
  // Stops before a line feed, at the input end, or at 30 bytes, without splitting a character.
  // With 29 ASCII bytes followed by a 3-byte character, 29 + 3 exceeds 30 and the result is 29.
  int32_t e = start;
  while (e < length && e - start < 30 && in[e] != '\n') {
    int32_t n = 1;
    uint8_t b = in[e];
    if (b >= 0xF0) n = 4;
    else if (b >= 0xE0) n = 3;
    else if (b >= 0xC0) n = 2;
    if (e + n - start > 30 || e + n > length) break;
    e += n;
  }
  return e;
}

// An offending closer means its opener is missing: ']' for a block gives '[', any other byte gives
// ']'. Types not listed give 0.
uint32_t missing_char(uint32_t type, int32_t offending) {
  switch (type) {
    case T_BLOCK: case T_MAP: return offending == ']' ? '[' : ']';
    case T_PAREN: case T_POINT2D: case T_POINT3D: return offending == ')' ? '(' : ')';
    case T_STRING: return '}';
    default: return 0;
  }
}

}  // namespace

// Outside loading, the token is only marked T_ERROR and the scan escapes. Otherwise a callback may
// take the error. The codes are -1 bad character, -2 malformed construct, -3 or -4 missing, and a
// positive code is a datatype id reported as invalid.
void syntax_error(State* s, int32_t start, int32_t end, int32_t code) {
  (void)end;
  if (!s->load) {
    s->token_type = T_ERROR;
    escape();
  }
  if (start < 0) {
    Cell* m = open_marker(s);
    // A negative start means the error position is where the open series began, or 0 when there is
    // none.
    start = m ? int32_t(m->w3) : 0;
  }
  if (s->native_callback || cell::type(&s->callback) != T_NONE) {
    // The type sent with the event is the first positive value among code, the pending type, the
    // token type and the forced type, falling back to T_ERROR.
    int32_t type = code > 0 ? code
                   : s->pending_type > 0 ? s->pending_type
                   : s->token_type > 0 ? s->token_type
                   : s->forced_type > 0 ? s->forced_type
                   : int32_t(T_ERROR);
    if (Cell* m = open_marker(s)) {
      if (path_type_q(m->w2 & 0xFFFF)) close_series(s, m->w2 & 0xFFFF);
    }
    // Cleared before the event so that only a move made by the callback counts.
    s->moved_to = -1;
    bool raise_it = send_event(s, ev::ERROR, type, nullptr, start, s->token_end);
    if (!raise_it) {
      if (s->moved_to >= 0) {
        s->pos = s->moved_to;
      } else if (s->pos <= s->token_start) {
        // Nothing consumed: step over one character so the scan cannot stall.
        const uint8_t* in = input(s);
        int32_t p = s->token_start;
        int32_t n = 1;
        if (p < s->length) {
          uint8_t b = in[p];
          // The character length comes from the lead byte. Continuation bytes, C0, C1 and bytes
          // from F8 up step over a single byte.
          n = b >= 0xF8 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
        }
        s->pos = p + n > s->length ? s->length : p + n;
      }
      s->moved_to = -1;
      s->pending_type = 0;
      s->token_type = 0;
      escape();
    }
  }
  uint32_t pending = uint32_t(s->pending_type);
  // An error inside a pending path is always reported as a bad character.
  if (pending >= T_PATH && pending <= T_GET_PATH) code = -1;
  drop_open_series(s);
  const uint8_t* in = input(s);
  if (start > s->length) start = s->length;
  // For -4, '_' is a byte that missing_char never compares against, so the missing character
  // depends on the type alone.
  int32_t offending = code == -4 ? '_' : (s->token_end < s->length ? in[s->token_end] : 0);
  int32_t near_stop = near_end(in, start, s->length);
  load::ErrorTexts texts = load::error_texts(s, start, near_stop);
  // The texts are rooted because raising the error allocates.
  gc::Root r1(&texts.line_text), r2(&texts.near_text);
  if (code == -1) error::raise(err::syntax::bad_char, &texts.line_text, &texts.near_text);
  if (code == -2) error::raise(err::syntax::malconstruct, &texts.line_text, &texts.near_text);
  if (code == -3 || code == -4) {
    Cell c{T_CHAR, 0, missing_char(pending, offending), 0};
    error::raise(err::syntax::missing, &texts.line_text, &c, &texts.near_text);
  }
  Cell type{T_DATATYPE, uint32_t(code), 0, 0};
  error::raise(err::syntax::invalid, &texts.line_text, &type, &texts.near_text);
}

// ---- The scan loop ----

namespace {

// Bytes of the token's stopping character that belong to the token.
int32_t closing_bytes(const State* s, int state, const uint8_t* in) {
  // Closers that the token owns (a quote, }, >, ) or the % of a percent) add one byte, unless the
  // token stopped at the input end.
  switch (state) {
    case st::F_STRING: case st::F_CHAR: case st::F_BINARY: case st::F_TAG: case st::F_POINT:
    case st::F_PERCENT: case st::F_CONSTRUCT:
      return s->token_end < s->length ? 1 : 0;
    case st::F_FILE:
      // Only a quoted file owns its closing quote; an unquoted one ends before any delimiter.
      return s->token_end < s->length && in[s->token_end] == '"' &&
                     s->token_start + 1 < s->token_end && in[s->token_start + 1] == '"'
                 ? 1
                 : 0;
    default:
      return 0;
  }
}

bool has_callback(const State* s) {
  return s->native_callback || cell::type(&s->callback) != T_NONE;
}

// Runs a handler; true when it ended by the lexer's escape. A token's working copy that
// finds no memory is the script's error to catch; the handler pushes nothing before its
// value is whole.
template <class F>
bool escaped(F&& f) {
  // Only the lexer's ESCAPE unwind is absorbed; other unwinds pass on. A failed allocation in a
  // handler becomes the script error no_memory.
  try {
    f();
  } catch (const Unwind& u) {
    if (u.code != ESCAPE) throw;
    return true;
  } catch (const std::bad_alloc&) {
    error::raise(err::internal::no_memory);
  }
  return false;
}

}  // namespace

void scan_loop(State* s, bool one_value, bool prescan) {
  // Lines crossed by Unicode blanks that step 6 skipped, added to the next token so that it still
  // carries NEW_LINE.
  int32_t carry_lines = 0;
  for (;;) {
    // 1. Start a token.
    int entry = s->entry_state;
    int state = entry;
    int prev = state;
    int32_t start = s->pos;
    int32_t skip = 0;
    uint32_t flags = 0;
    int32_t line = s->line;
    // 2. Two table loads per byte.
    {
      const uint8_t* in = input(s);
      const uint8_t* p = in + s->pos;
      const uint8_t* end = in + s->length;
      while (p < end) {
        // A byte takes two table loads: its class entry, then the transition on that class.
        uint32_t entry_bits = class_table[*p];
        flags |= entry_bits & flag::MASK;
        prev = state;
        state = transition[state][entry_bits & 0xFF];
        // Counts the bytes that leave the scan in state 0, the blanks before the token. For "
        // foo", skip is 2 and the token starts at 2.
        skip += state == 0;
        // The byte that reaches a final is not consumed. token_end points at the delimiter, and a
        // line feed that ends a token is counted with the next token.
        if (state > 65) break;
        line += (entry_bits & 0xFF) == C_LF;
        ++p;
      }
      // 3. The NUL column at the input end.
      if (p >= end) {
        // At the input end the C_END column gives the final state.
        prev = state;
        state = transition[state][C_END];
      }
      // 4. Record the token.
      s->token_start = start + skip;
      s->pos = s->token_end = int32_t(p - in);
    }
    // The line feeds crossed since the last token; push_cell turns a positive count into NEW_LINE.
    s->lines_passed = line - s->line + carry_lines;
    carry_lines = 0;
    if (entry == st::POINT) s->lines_passed += s->point_lines;  // the paren's, before it
    s->line = line;
    s->prev_state = prev;
    s->forced_type = -1;
    s->token_type = type_table[state];
    s->error_datatype = false;
    s->moved_to = -1;
    int slot = state - FIRST_FINAL;
    // 5. Prescan: structure scanners run at once.
    bool structure_done = false;
    // In a prescan, structure tokens (slots up to 13) run their scanner at once without loading.
    if (prescan && slot <= 13) {
      structure_done = true;
      if (escaped([&] { scanners[slot](s, s->token_start, s->token_end, flags, false); }))
        return;
    }
    // 6. Unicode blanks before a word, or before a path's head.
    if ((state == st::F_WORD || (state == st::F_PATH && entry != st::PATH_ITEM)) &&
        (flags & (flag::UTF8_2_3 | flag::UTF8_4))) {
      const uint8_t* in = input(s);
      int32_t q = s->token_start;
      while (q < s->token_end) {
        int32_t c;
        const uint8_t* next = load::read_char(in + q, in + s->token_end, &c);
        if (!unicode_blank_q(c)) break;
        q = int32_t(next - in);
      }
      if (q > s->token_start) {
        // The blanks only led the token, so the scan restarts at the first other character and
        // keeps the lines crossed.
        if (q < s->token_end) {
          s->pos = q;  // rescan from the first character after the blanks
          carry_lines = s->lines_passed;
          continue;
        }
        // The token was all blanks and more input follows, so the scan goes on from token_end.
        if (s->token_end < s->length) {
          carry_lines = s->lines_passed;
          continue;
        }
        // Blanks that reach the input end become the end token, with slot 0 and no type.
        state = st::F_END;
        slot = 0;
        s->token_type = 0;
        s->token_start = s->token_end;
      }
    }
    // 7. Whether to go on with this token.
    bool go;
    if (has_callback(s)) {
      if (entry == st::BRACED) {
        go = true;
      } else {
        // A token without a type is sent as -(slot + 1); slot 0, for example, gives -1.
        int32_t type = s->token_type > 0 ? s->token_type : -(slot + 1);
        go = send_event(s, ev::PRESCAN, type, nullptr, s->token_start, s->pos);
      }
    } else {
      // Without a callback, a prescan only scans.
      go = !prescan;
    }
    // 8. Scan and load.
    const uint8_t* in = input(s);
    // Moves past a closer that the token owns; structure tokens already handled in the prescan
    // keep their position.
    if (slot >= 13 && !structure_done) s->pos = s->token_end + closing_bytes(s, state, in);
    if (slot >= 13) load::finish_token(s, state);
    if (go && !(prescan && slot <= 13)) {
      bool load_due = s->load;
      // Structure slots run once, loading or not, under s->load.
      if (slot <= 12) {
        if (escaped([&] { scanners[slot](s, s->token_start, s->token_end, flags, s->load); }) &&
            !load_due)
          return;
      } else {
        Handler scanner = scanners[slot];
        Handler loader = loaders[slot];
        bool scan_events = has_callback(s) && (s->event_mask & ev::SCAN);
        // A loader checks its own token, so loading without scan events needs no separate
        // check pass (the errors are the same).
        bool check = !s->load || scan_events || (scanner && slot != 13);
        if (check) {
          bool esc = escaped([&] {
            if (scanner) scanner(s, s->token_start, s->token_end, flags, false);
            else loader(s, s->token_start, s->token_end, flags, false);
          });
          // A failed check while loading skips this token's load, and the loop goes on.
          if (esc) {
            if (!s->load) return;
            load_due = false;
          } else if (has_callback(s)) {
            int32_t type = s->forced_type > 0 ? s->forced_type : s->token_type;
            // The SCAN event can forbid the load.
            load_due = send_event(s, ev::SCAN, type, nullptr, s->token_start, s->pos) &&
                       load_due;
          }
        }
        if (load_due && loader) {
          int32_t before = s->tail;
          bool esc = escaped([&] { loader(s, s->token_start, s->token_end, flags, true); });
          // The LOAD event sees the new top value, rooted. A false answer resets tail, dropping
          // the value.
          if (!esc && has_callback(s) && s->tail > before) {
            int32_t type = s->forced_type > 0 ? s->forced_type : s->token_type;
            Cell value = *stack_cell(s->tail - 1);
            gc::Root keep(&value);
            if (!send_event(s, ev::LOAD, type, &value, s->token_start, s->pos))
              s->tail = before;
          }
        }
      }
    }
    // A move made by a callback wins. Otherwise a token that consumed nothing steps one character;
    // the end token, slot 0, is exempt.
    if (s->moved_to >= 0) {
      s->pos = s->moved_to;
      s->moved_to = -1;
    } else if (s->pos <= s->token_start && s->pos < s->length && slot != 0) {
      // A token skipped by an event consumed nothing: step over its first character.
      s->pos = load::next_char_offset(s, s->token_start);
    }
    // 9. Path continuation.
    if (s->entry_state == st::PATH_ITEM && state != st::F_PATH && state != st::F_ERROR) {
      // After a path item, continue_path decides whether the path goes on or closes.
      if (escaped([&] { load::continue_path(s); }) && !s->load) return;
    }
    // 10. One value (or prescan): stop after the first complete top-level value.
    // Not inside a braced string: a nested brace's close ends no value.
    if ((one_value || prescan) && s->token_type > 0 && !open_marker(s) && s->brace_depth == 0) {
      int32_t produced = s->tail - s->base;
      // Stops once the scan holds nothing new, or holds one value that is not an open marker.
      if (produced == 0 || (produced == 1 && cell::type(stack_cell(s->base)) != T_TRIPLE)) {
        return;
      }
    }
    // 11. At the input end.
    s->last_type = s->token_type;
    // A braced string still open at the input end is reported as missing its }, at the position
    // where the brace opened.
    if (s->pos >= s->length) {
      if (s->entry_state == st::BRACED && s->brace_depth > 0) {
        s->pending_type = T_STRING;
        s->token_end = s->length;
        syntax_error(s, s->brace_start, s->length, -4);
      }
      return;
    }
  }
}

// ---- Collector root ----

void mark_states() {
  // Marks each scan's own range of the value stack, from base to tail, along with its source and
  // callback cells; cells above tail are not marked.
  for (State* s = chain; s; s = s->next) {
    if (s->tail > s->base) gc::mark_cells(value_stack + s->base, value_stack + s->tail);
    gc::mark_cells(&s->source, &s->source + 1);
    gc::mark_cells(&s->callback, &s->callback + 1);
  }
}

}  // namespace kel::lexer

namespace kel {
// Forwards to lexer::init.
void lexer_init() { lexer::init(); }
// Forwards to lexer::mark_states.
void lexer_mark_states() { lexer::mark_states(); }
}  // namespace kel
