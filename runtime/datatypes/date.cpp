// date!: calendar dates with an optional time of day and zone (packed word plus universal
// seconds), the day-number calendar, fields, setters, arithmetic, make/to, text and compare.
#include "runtime/datatypes/date.h"

#include <cmath>
#include <cstring>
#include <string>

#include "runtime/cell_api.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/locale.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/time.h"
#include "runtime/datatypes/string.h"
#include "runtime/dtoa.h"
#include "runtime/error.h"
#include "runtime/random.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/unicode.h"

namespace kel::date {

namespace {

// Seconds in a day.
constexpr double DAY = 86400.0;
inline bool year_outside_q(int64_t year) { return year < -YEAR_LIMIT || year > YEAR_LIMIT; }

// Division rounding toward negative infinity. For example, -7 / 2 gives q = -3 with a nonzero
// remainder and mixed signs, so the result is -4; floor_mod(-7, 2) is then 1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// The packed word holds the year, as a signed value from bit 17 up, read with an arithmetic shift;
// the month in 4 bits at 12; and the day in 5 bits at 7. The time flag and zone bits sit alongside
// them.
int32_t year_of(uint32_t p) { return int32_t(p) >> 17; }
int32_t month_of(uint32_t p) { return int32_t((p >> 12) & 15); }
int32_t day_of(uint32_t p) { return int32_t((p >> 7) & 31); }
bool has_time(uint32_t p) { return (p & TIME_FLAG) != 0; }

Cell word_cell(const char* name) {
  return Cell{T_WORD, 0, uint32_t(symbol::intern_c_text(name)), 0xFFFFFFFF};
}
Cell datatype_cell(uint32_t t) { return Cell{T_DATATYPE, t, 0, 0}; }

[[noreturn]] void raise_limit() {
  Cell w = word_cell("date!");
  error::raise(err::script::type_limit, &w);
}
[[noreturn]] void raise_bad_to(const Cell* spec) {
  Cell w = word_cell("date!");
  error::raise(err::script::bad_to_arg, &w, spec);
}
[[noreturn]] void raise_invalid_arg(const Cell* value) {
  error::raise(err::script::invalid_arg, value);
}

int64_t jan_first(uint32_t p) { return to_day_number(year_of(p), 1, 1); }

// Zone bits are kept only when the date has a time. Month and day are not checked here.
uint32_t pack(int32_t year, int32_t month, int32_t day, uint32_t zone, bool time) {
  if (year_outside_q(year)) raise_limit();
  return (uint32_t(year) << 17) | (time ? TIME_FLAG : 0) | uint32_t(month) << 12 |
         uint32_t(day) << 7 | (time ? zone & ZONE_MASK : 0);
}

// Moves whole days between the seconds and the day number, so that the local time
// (seconds + offset) lies in [0, 86400).
int64_t carry_days(int64_t day_number, double* seconds, uint32_t zone) {
  // For example, with zone 0 and 90000 seconds, m is 1, so the seconds become 3600 and the day
  // number grows by one. At offset 7200, -3600 seconds give local 3600, so nothing moves. A shift
  // beyond 1e8 days, or one that is not finite, raises type_limit.
  int32_t offset = zone_offset(zone);
  double m = std::floor((*seconds + offset) / DAY);
  if (!std::isfinite(m) || std::fabs(m) > 1e8) raise_limit();
  *seconds -= m * DAY;
  // Rounding can push the local time up to a whole day (a tiny negative time carried back a
  // day) or a hair below zero: either is midnight.
  double local = *seconds + offset;
  if (local >= DAY) ++m;
  // Resetting the seconds to -offset puts the local time exactly at 0.
  if (local >= DAY || local < 0) *seconds = -offset;
  return day_number + int64_t(m);
}

// The date rebuilt from a day number and universal seconds (zone and time flag kept).
void store(Cell* d, int64_t day_number, double seconds, uint32_t zone, bool time) {
  // Without a time, both the seconds and the zone are forced to 0, which valid_q requires.
  if (time) day_number = carry_days(day_number, &seconds, zone);
  else seconds = 0, zone = 0;
  d->header = T_DATE;
  d->w1 = from_day_number(day_number, zone, time);
  cell::put_double(d, seconds);
}

// With to_utc, the seconds are local time and the zone offset is taken off to make them universal.
// The time flag is always set.
void normalize(Cell* d, double seconds, bool to_utc) {
  uint32_t p = d->w1;
  uint32_t zone = p & ZONE_MASK;
  if (to_utc) seconds -= zone_offset(zone);
  store(d, day_number_of(p), seconds, zone, true);
}

double local_seconds(const Cell* d) { return seconds_of(d) + zone_offset(d->w1 & ZONE_MASK); }

// Start of ISO week 1 of the year and the ISO weekday (1-7) of its 1 January.
int64_t iso_week_one(int32_t year, int32_t* weekday) {
  // floor_mod(j + 2, 7) is the weekday counted from Monday as 0 (weekday field 10 adds 1). Week 1
  // starts on the Monday on or before 1 January, or on the next Monday when 1 January falls on
  // Friday through Sunday (w ≥ 4).
  int64_t j = to_day_number(year, 1, 1);
  int64_t w = floor_mod(j + 2, 7);
  if (weekday) *weekday = int32_t(w) + 1;
  int64_t start = j - w;
  if (w >= 4) start += 7;
  return start;
}

int32_t iso_week(uint32_t p) {
  int32_t year = year_of(p);
  int64_t d = day_number_of(p);
  int32_t wd;
  int64_t s = iso_week_one(year, &wd);
  // Days before week 1 belong to the previous year's last week: 53 when 1 January is a Friday, 53
  // when it is a Saturday after a leap year, and 52 otherwise.
  if (d < s) {
    if (wd == 5) return 53;
    if (wd == 6) return leap_year_q(year - 1) ? 53 : 52;
    return 52;
  }
  int64_t next = iso_week_one(year + 1, nullptr);
  // Days on or after the next year's week 1 already belong to its week 1.
  if (d < next) return int32_t((d - s) / 7 + 1);
  return 1;
}

// e is 1 January's weekday counted from Sunday as 0. Days up to the first Saturday are week 1. For
// example, with e = 3 and yearday 5, (5 + 3 - 1) / 7 + 1 gives 2.
int32_t sunday_week(uint32_t p) {
  int64_t j = jan_first(p);
  int64_t e = floor_mod(j + 3, 7);
  int64_t yd = day_number_of(p) - j + 1;
  if (yd > 7 - e) return int32_t((yd + e - 1) / 7 + 1);
  return 1;
}

Cell time_cell(double seconds) {
  Cell t{T_TIME, 0, 0, 0};
  cell::put_double(&t, seconds);
  return t;
}

// Fields 1–14 in field_index order. The hour, minute, second and weekday come from local time.
// Field 1 is the date with its time flag and zone bits cleared. The zone (5 or 12) and time (6)
// fields are none when there is no time.
void field_value(const Cell* d, int32_t field, Cell* out) {
  uint32_t p = d->w1;
  double local = local_seconds(d);
  int64_t whole = int64_t(std::floor(local));
  switch (field) {
    case 1:
      *out = Cell{T_DATE, p & ~(TIME_FLAG | ZONE_MASK), 0, 0};
      return;
    case 2: cell::set_integer(out, year_of(p)); return;
    case 3: cell::set_integer(out, month_of(p)); return;
    case 4: cell::set_integer(out, day_of(p)); return;
    case 5: case 12:
      *out = has_time(p) ? time_cell(zone_offset(p & ZONE_MASK)) : Cell{T_NONE, 0, 0, 0};
      return;
    case 6:
      *out = has_time(p) ? time_cell(local) : Cell{T_NONE, 0, 0, 0};
      return;
    case 7: cell::set_integer(out, int32_t(whole / 3600)); return;
    case 8: cell::set_integer(out, int32_t(whole % 3600 / 60)); return;
    case 9: {
      Cell f{T_FLOAT, 0, 0, 0};
      cell::put_double(&f, std::fmod(local, 60.0));
      *out = f;
      return;
    }
    case 10: cell::set_integer(out, int32_t(floor_mod(day_number_of(p) + 2, 7)) + 1); return;
    case 11: cell::set_integer(out, int32_t(day_number_of(p) - jan_first(p) + 1)); return;
    case 13: cell::set_integer(out, sunday_week(p)); return;
    default: cell::set_integer(out, iso_week(p)); return;
  }
}

// Field number of a path element or pick index (integer 1-14 or field word), else 0.
int32_t selector_field(const Cell* e) {
  if (cell::type(e) == T_INTEGER) {
    int32_t i = cell::get_int(e);
    return i >= 1 && i <= 14 ? i : 0;
  }
  int32_t f = field_index(e);
  return f > 0 ? f : 0;
}

// |n| for a zone's hours or minutes. Min-int has no positive int32_t: it becomes max-int,
// which zone_bits refuses as it refuses any other count out of range.
int32_t zone_magnitude(int32_t n) {
  if (n >= 0) return n;
  return n == INT32_MIN ? INT32_MAX : -n;
}

// Zone bits from a setter's value: integer hours, or a time!'s hours and minutes.
bool zone_from_value(const Cell* v, uint32_t* bits) {
  if (cell::type(v) == T_INTEGER) {
    int32_t n = cell::get_int(v);
    return zone_bits(n < 0, zone_magnitude(n), 0, bits);
  }
  if (cell::type(v) == T_TIME) {
    double s = cell::get_double(v);
    if (!std::isfinite(s) || std::fabs(s) >= DAY) return false;
    int64_t whole = int64_t(std::fabs(s));
    if (double(whole) != std::fabs(s) || whole % 60 != 0) return false;
    return zone_bits(s < 0, int32_t(whole / 3600), int32_t(whole % 3600 / 60), bits);
  }
  return false;
}

// n may lie outside 1–12 and rolls the year, so 14 means month 2 of the next year. The day is
// added to the first of the month, so day 31 in a 28-day month spills over into the next month.
uint32_t set_month(uint32_t p, int64_t n) {
  int64_t year = year_of(p) + floor_div(n - 1, 12);
  int64_t month = floor_mod(n - 1, 12) + 1;
  if (year_outside_q(year)) raise_limit();
  int64_t dn = to_day_number(int32_t(year), int32_t(month), 1) + day_of(p) - 1;
  return from_day_number(dn, p & ZONE_MASK, has_time(p));
}

// Only the calendar part changes; the zone, the time flag and the stored seconds stay as they are.
void set_day_number(Cell* d, int64_t dn) {
  uint32_t p = d->w1;
  d->w1 = from_day_number(dn, p & ZONE_MASK, has_time(p));
}

int32_t integer_arg(const Cell* v) {
  if (cell::type(v) != T_INTEGER) raise_invalid_arg(v);
  return cell::get_int(v);
}

// Counts outside a field's range roll over through the day number or through normalize: day 0 is
// the previous month's last day, and hour 25 is 1:00 on the next day. Values of the wrong type
// raise invalid_arg.
void set_field(Cell* d, int32_t field, const Cell* v) {
  uint32_t p = d->w1;
  uint32_t zone = p & ZONE_MASK;
  double secs = seconds_of(d);
  switch (field) {
    case 1: {
      if (cell::type(v) != T_DATE) raise_invalid_arg(v);
      uint32_t q = v->w1;
      d->w1 = pack(year_of(q), month_of(q), day_of(q), zone, has_time(p));
      return;
    }
    case 2: {
      int32_t y = integer_arg(v);
      if (year_outside_q(y)) raise_limit();
      set_day_number(d, to_day_number(y, month_of(p), day_of(p)));
      return;
    }
    case 3: d->w1 = set_month(p, integer_arg(v)); return;
    case 4: set_day_number(d, to_day_number(year_of(p), month_of(p), 1) - 1 + integer_arg(v)); return;
    // Field 5 keeps the wall-clock time and moves the instant, while field 12 keeps the instant
    // and moves the wall-clock time. For example, 10:00 at zone 0 set to 2 hours gives 10:00+02:00
    // under field 5 and 12:00+02:00 under field 12.
    case 5: case 12: {
      uint32_t bits;
      if (!zone_from_value(v, &bits)) raise_invalid_arg(v);
      double local = has_time(p) ? secs + zone_offset(zone) : 0;
      if (field == 5) {
        store(d, day_number_of(p), local - zone_offset(bits), bits, true);
      } else {
        double utc = has_time(p) ? secs : 0;
        store(d, day_number_of(p), utc, bits, true);
      }
      return;
    }
    // none drops the time and the zone. A time! sets the local time of day, and a time over a day
    // carries into the days.
    case 6:
      if (cell::type(v) == T_NONE) {
        store(d, day_number_of(p), 0, 0, false);
        return;
      }
      if (cell::type(v) != T_TIME) raise_invalid_arg(v);
      d->w1 = p | TIME_FLAG;
      normalize(d, cell::get_double(v), true);
      return;
    // Rebuilds local hours, minutes and seconds from the current local time, then replaces one of
    // them. Only the second field accepts a float.
    case 7: case 8: case 9: {
      uint32_t tv = cell::type(v);
      if (tv != T_INTEGER && !(field == 9 && tv == T_FLOAT)) raise_invalid_arg(v);
      double local = has_time(p) ? secs + zone_offset(zone) : 0;
      double h = std::floor(local / 3600), m = std::floor((local - h * 3600) / 60);
      double s = local - h * 3600 - m * 60;
      double n = tv == T_INTEGER ? double(cell::get_int(v)) : cell::get_double(v);
      if (field == 7) h = n;
      else if (field == 8) m = n;
      else s = n;
      d->w1 = p | TIME_FLAG;
      normalize(d, h * 3600 + m * 60 + s, true);
      return;
    }
    // Moves to weekday n (Monday 1) within the same Monday-based week.
    case 10: {
      int64_t dn = day_number_of(p);
      set_day_number(d, dn - floor_mod(dn + 2, 7) + integer_arg(v) - 1);
      return;
    }
    case 11: set_day_number(d, jan_first(p) + integer_arg(v) - 1); return;
    // Week 1 or less gives 1 January. Week n starts on the Sunday on or before 1 January (j - e)
    // plus 7(n - 1) days.
    case 13: {
      int64_t n = integer_arg(v);
      int64_t j = jan_first(p);
      int64_t e = floor_mod(j + 3, 7);
      set_day_number(d, n > 1 ? j + 7 * n - e - 7 : j);
      return;
    }
    // Field 14 gives the Monday of ISO week n.
    default:
      set_day_number(d, iso_week_one(year_of(p), nullptr) + 7 * int64_t(integer_arg(v)) - 7);
      return;
  }
}

// The text up to the time (day, month, year); the time and zone follow through the buffer.
std::string date_text(const Cell* d) {
  uint32_t p = d->w1;
  int32_t year = year_of(p);
  std::string s = std::to_string(day_of(p));
  char sep = year < 0 ? '/' : '-';
  s += sep;
  int32_t abbreviation[3];
  int32_t n = locale::month_abbreviation(month_of(p), abbreviation);
  for (int32_t i = 0; i < n; ++i) {
    uint8_t bytes[4];
    int32_t k = unicode::encode_utf8_char(abbreviation[i], bytes);
    s.append(reinterpret_cast<const char*>(bytes), size_t(k));
  }
  s += sep;
  if (year < 0) s += '-';
  int32_t a = year < 0 ? -year : year;
  std::string ys = std::to_string(a);
  if (a < 100) ys.insert(0, 4 - ys.size(), '0');
  s += ys;
  return s;
}

// "+hh:mm" or "-hh:mm"; nothing for zone 0.
std::string zone_text(uint32_t p) {
  std::string s;
  uint32_t zone = p & ZONE_MASK;
  if (!zone) return s;
  s += (zone & ZONE_SIGN) ? '-' : '+';
  int32_t h = int32_t((zone >> 2) & 15);
  if (h < 10) s += '0';
  s += std::to_string(h);
  s += ':';
  static const char* const quarters[4] = {"00", "15", "30", "45"};
  s += quarters[zone & 3];
  return s;
}

// The 14-state reader of make and to: values by class integer (0), time (1), float (2).
struct Spec {
  int32_t day = 0, month = 0, year = 0;
  double time = 0, second = 0;
  int32_t hour = 0, minute = 0;
  bool time_given = false, hour_given = false;
  int32_t zone_hours = 0, zone_minutes = 0;
  bool zone_negative = false, zone_given = false;
  int32_t count = 0;
};

// The table rows are states and the columns are value classes; -1 rejects. Day, month and year are
// followed by either integer hour, minute and second (states 8, 9, 10) or one time! (state 4),
// then a zone as an integer with optional minutes, or as a time!. For example, [d m y 10 30 0 2]
// ends in state 12. States 5, 7, 11 and 13 accept nothing more.
void read_spec(Cell* spec, Spec* out) {
  struct Step { int8_t next; int8_t slot; };
  // Slots: 1 day, 2 month, 3 year, 4 hour, 5 time, 6 zone hours, 7 zone as time,
  // 8 zone minutes, 9 minute, 10 second.
  static const Step table[14][3] = {
      {{1, 1}, {-1, 0}, {-1, 0}},  {{2, 2}, {-1, 0}, {-1, 0}},  {{3, 3}, {-1, 0}, {-1, 0}},
      {{8, 4}, {4, 5}, {-1, 0}},   {{6, 6}, {5, 7}, {-1, 0}},   {{-1, 0}, {-1, 0}, {-1, 0}},
      {{7, 8}, {-1, 0}, {-1, 0}},  {{-1, 0}, {-1, 0}, {-1, 0}}, {{9, 9}, {-1, 0}, {-1, 0}},
      {{10, 10}, {-1, 0}, {10, 10}}, {{12, 6}, {11, 7}, {-1, 0}}, {{-1, 0}, {-1, 0}, {-1, 0}},
      {{13, 8}, {-1, 0}, {-1, 0}}, {{-1, 0}, {-1, 0}, {-1, 0}}};
  int32_t n = block::count_from_head(spec);
  int32_t state = 0;
  for (int32_t i = 0; i < n; ++i) {
    Cell v = *block::cell_at_index(spec, int32_t(spec->w1) + i);
    int32_t cls;
    switch (cell::type(&v)) {
      case T_INTEGER: cls = 0; break;
      case T_TIME: cls = 1; break;
      case T_FLOAT: cls = 2; break;
      default: raise_bad_to(spec);
    }
    Step s = table[state][cls];
    if (s.next < 0) raise_bad_to(spec);
    // An integer fills both iv and dv, while a time! or float! fills only dv, so integer slots
    // never read a time.
    int32_t iv = cls == 0 ? cell::get_int(&v) : 0;
    double dv = cls == 0 ? double(iv) : cell::get_double(&v);
    switch (s.slot) {
      case 1: out->day = iv; break;
      case 2: out->month = iv; break;
      case 3: out->year = iv; break;
      case 4: out->hour = iv, out->hour_given = true; break;
      case 5: out->time = dv, out->time_given = true; break;
      case 6: out->zone_hours = iv, out->zone_negative = iv < 0, out->zone_given = true; break;
      case 7: {
        double a = std::fabs(dv);
        if (!std::isfinite(a) || a >= DAY) raise_bad_to(spec);
        out->zone_negative = dv < 0;
        out->zone_hours = int32_t(a / 3600);
        out->zone_minutes = int32_t(std::fmod(a, 3600) / 60);
        if (std::fmod(a, 60) != 0) raise_bad_to(spec);
        out->zone_given = true;
        break;
      }
      case 8: out->zone_minutes = iv; break;
      case 9: out->minute = iv; break;
      default: out->second = dv; break;
    }
    state = s.next;
    ++out->count;
  }
  // Fewer than three values raises, as does ending after an hour with no minute (state 8). Ending
  // in state 4 is accepted.
  if (out->count < 3) raise_bad_to(spec);
  if (state == 4 || state == 8) {
    // A time must be complete up to the minute when given as numbers.
    if (state == 8) raise_bad_to(spec);
  }
}

// validate is true for make and false for to.
void from_block(Cell* out, Cell* spec, bool validate) {
  Spec s;
  read_spec(spec, &s);
  // A first value above 99 with a smaller last value is read as the year, so [2000 1 15] means day
  // 15 of year 2000.
  if (s.day > 99 && s.year < s.day) std::swap(s.day, s.year);
  uint32_t zone = 0;
  if (s.zone_given) {
    int32_t h = zone_magnitude(s.zone_hours), m = zone_magnitude(s.zone_minutes);
    if (!zone_bits(s.zone_negative || s.zone_minutes < 0, h, m, &zone)) raise_bad_to(spec);
  }
  double time = s.time_given ? s.time
                             : double(s.hour) * 3600 + double(s.minute) * 60 + s.second;
  if (validate) {
    bool ok = true;
    if (s.time_given) ok = s.time >= 0 && s.time < DAY;
    else if (s.hour_given)
      ok = s.hour >= 0 && s.hour < 24 && s.minute >= 0 && s.minute < 60 && s.second >= 0 &&
           s.second < 60;
    if (!ok) raise_bad_to(spec);
  }
  if (year_outside_q(s.year)) {
    if (validate) raise_bad_to(spec);
    raise_limit();
  }
  // The month counts from year y, day 1, through set_month, so months outside 1–12 roll the year.
  // The day is then added to the first of that month.
  uint32_t month_start = set_month(uint32_t(s.year) << 17 | 1u << 7, s.month);
  int64_t dn = day_number_of(month_start) - 1 + s.day;
  // More than three values means a time was given.
  bool time_flag = s.count > 3;
  uint32_t p = from_day_number(dn, zone, time_flag);
  // Under make, a day that rolled over raises; for example, [31 2 2001] is rejected by make but
  // becomes day 3 of month 3 under to.
  if (validate && (year_of(p) != s.year || month_of(p) != s.month || day_of(p) != s.day))
    raise_bad_to(spec);
  Cell d{T_DATE, p, 0, 0};
  // The given time is local to the zone and becomes universal seconds here.
  if (time_flag) normalize(&d, time, true);
  *out = d;
}

// ---- The literal reader: the text is checked by the lexer beforehand ----

const char* const MONTH_NAMES[12] = {"january", "february", "march",     "april",
                                     "may",     "june",     "july",      "august",
                                     "september", "october", "november", "december"};

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool at(uint8_t b) const { return p < end && *p == b; }
  // Reads at most max digits and returns how many it read; with none read, the value is 0.
  int32_t digits(int32_t max, int32_t* value) {
    int32_t n = 0, v = 0;
    while (p < end && *p >= '0' && *p <= '9' && n < max) v = v * 10 + (*p++ - '0'), ++n;
    *value = v;
    return n;
  }
};

// Seconds with an optional fraction (ss[.fff]).
double read_seconds(Reader& r) {
  const uint8_t* start = r.p;
  int32_t v;
  r.digits(2, &v);
  if (r.at('.') || r.at(',')) {
    ++r.p;
    while (r.p < r.end && *r.p >= '0' && *r.p <= '9') ++r.p;
  }
  std::string text(reinterpret_cast<const char*>(start), size_t(r.p - start));
  for (char& c : text)
    if (c == ',') c = '.';
  return dtoa::text_to_float(text.data(), text.data() + text.size(), 0, nullptr);
}

// Z, or a signed zone of hours with optional ':' and minutes. False for minutes that are
// not quarters.
bool read_zone(Reader& r, uint32_t* zone) {
  *zone = 0;
  if (r.p >= r.end) return true;
  if (*r.p == 'Z' || *r.p == 'z') return true;
  bool negative = *r.p == '-';
  ++r.p;
  int32_t h = 0, m = 0;
  r.digits(2, &h);
  if (r.at(':')) ++r.p;
  r.digits(2, &m);
  return zone_bits(negative, h, m, zone);
}

// Reads hh[:]mm[:ss[.fff]] as seconds of local time, then the zone. Its result is read_zone's.
bool read_time(Reader& r, double* seconds, uint32_t* zone) {
  int32_t h = 0, m = 0;
  r.digits(2, &h);
  if (r.at(':')) ++r.p;
  r.digits(2, &m);
  double s = 0;
  if (r.at(':')) {
    ++r.p;
    s = read_seconds(r);
  }
  *seconds = h * 3600.0 + m * 60.0 + s;
  return read_zone(r, zone);
}

}  // namespace

int64_t iso_week_one_start(int32_t year) { return iso_week_one(year, nullptr); }

// ---- The calendar ----

bool leap_year_q(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Counts months from March (m 0 is March, 11 is February), so the leap day comes last and (306m +
// 5) / 10 gives the days from 1 March to the month's start. January and February count in the
// previous year. to_day_number(1970, 1, 1) is 719468.
int64_t to_day_number(int32_t year, int32_t month, int32_t day) {
  int64_t m = floor_mod(int64_t(month) + 9, 12);
  int64_t y = int64_t(year) + floor_div(int64_t(month) - 3, 12);
  return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400) + (306 * m + 5) / 10 +
         (day - 1);
}

int64_t day_number_of(uint32_t p) { return to_day_number(year_of(p), month_of(p), day_of(p)); }

// The inverse of to_day_number. The March-based year is estimated from the mean year length of
// 365.2425 days and stepped back once when the estimate leaves a negative remainder. The month
// index then comes from the remainder and is mapped back to a January-based month and year. For
// example, g = 730485 gives y 2000, r 0 and mi 0, which is month 3, day 1 of year 2000.
uint32_t from_day_number(int64_t g, uint32_t zone, bool time) {
  auto year_start = [](int64_t y) {
    return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
  };
  int64_t y = int64_t(std::floor((10000.0 * double(g) + 14780.0) / 3652425.0));
  int64_t r = g - year_start(y);
  if (r < 0) {
    --y;
    r = g - year_start(y);
  }
  int64_t mi = (100 * r + 52) / 3060;
  int64_t month = (mi + 2) % 12 + 1;
  int64_t year = y + (mi + 2) / 12;
  int64_t day = r - (306 * mi + 5) / 10 + 1;
  if (year_outside_q(year)) raise_limit();
  return pack(int32_t(year), int32_t(month), int32_t(day), zone, time);
}

// Hours in bits 2–5 and quarters in bits 0–1; for example, hours 5 with quarter 2 give 19800
// seconds.
int32_t zone_offset(uint32_t zone) {
  int32_t s = int32_t((zone >> 2) & 15) * 3600 + int32_t(zone & 3) * 900;
  return (zone & ZONE_SIGN) ? -s : s;
}

// Accepts hours 0–15 and minutes on a quarter hour. The sign is set only for a nonzero zone, so
// there is never a negative zero zone.
bool zone_bits(bool negative, int32_t hours, int32_t minutes, uint32_t* bits) {
  if (hours < 0 || hours > 15 || minutes < 0 || minutes >= 60 || minutes % 15 != 0) return false;
  uint32_t b = uint32_t(hours) << 2 | uint32_t(minutes / 15);
  *bits = b && negative ? b | ZONE_SIGN : b;
  return true;
}

// ---- Cells ----

void init_cell(Cell* cell, int32_t year, int32_t month, int32_t day, double seconds,
               uint32_t zone, bool time) {
  *cell = Cell{T_DATE, pack(year, month, day, zone, time), 0, 0};
  // Through the carry: a fraction that rounds up to a whole day is the next midnight.
  if (time) store(cell, day_number_of(cell->w1), seconds - zone_offset(zone), zone, true);
}

// Builds a zone-0 date with a time from parts; nanoseconds become a fraction of a second.
void init_cell_from_hms(Cell* cell, int32_t year, int32_t month, int32_t day, int32_t hour,
                        int32_t minute, int32_t second, int32_t nanoseconds) {
  init_cell(cell, year, month, day,
            hour * 3600.0 + minute * 60.0 + second + nanoseconds * 1e-9, 0, true);
}

// Checks packed words and seconds made elsewhere. The day is checked against the month, with 29
// February only in leap years. A date without a time must have zone 0 and seconds 0. A date with a
// time needs zone bits in zone_bits' own form and local seconds in [0, 86400).
bool valid_q(uint32_t p, double seconds) {
  static const int32_t days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int32_t m = month_of(p), d = day_of(p);
  if (m < 1 || m > 12 || d < 1 || d > days[m - 1]) return false;
  if (m == 2 && d == 29 && !leap_year_q(year_of(p))) return false;
  if (year_outside_q(year_of(p))) return false;
  uint32_t zone = p & ZONE_MASK, canonical;
  if (!has_time(p)) return zone == 0 && seconds == 0.0;
  // Only the bits zone_bits makes: no negative zero.
  zone_bits(zone & ZONE_SIGN, int32_t(zone >> 2) & 15, int32_t(zone & 3) * 15, &canonical);
  if (zone != canonical) return false;
  double local = seconds + zone_offset(zone);
  return std::isfinite(seconds) && local >= 0 && local < DAY;
}

// Returns null, pushing nothing, when the parts fail valid_q.
Cell* push_new(uint32_t packed, double seconds) {
  if (!valid_q(packed, seconds)) return nullptr;
  Cell d{T_DATE, packed, 0, 0};
  cell::put_double(&d, seconds);
  return stack::push_copy(&d);
}

Cell* add_to_block(Cell* block, uint32_t packed, double seconds) {
  if (!valid_q(packed, seconds)) return nullptr;
  Cell d{T_DATE, packed, 0, 0};
  cell::put_double(&d, seconds);
  return block::append_copy(block, &d);
}

double seconds_of(const Cell* d) { return cell::get_double(d); }

// Seconds are rounded to the nearest whole second. A total outside the int32 range raises
// type_limit for integer!.
int32_t seconds_since_1970(const Cell* d) {
  int64_t days = day_number_of(d->w1) - to_day_number(1970, 1, 1);
  double s = std::floor(seconds_of(d) + 0.5);
  double total = double(days) * DAY + s;
  if (!(total >= -2147483648.0 && total <= 2147483647.0)) {
    Cell w = word_cell("integer!");
    error::raise(err::script::type_limit, &w);
  }
  return int32_t(total);
}

// Replaces a with a time! of a minus b in universal seconds, days included.
void time_between(Cell* a, const Cell* b) {
  double days = double(day_number_of(a->w1) - day_number_of(b->w1));
  Cell t = time_cell(days * DAY + (seconds_of(a) - seconds_of(b)));
  *a = t;
}

// Any word type from T_WORD to T_REFINEMENT is matched through canonical symbol ids. The fifteenth
// word, julian, maps to field 11; -1 means no match.
int32_t field_index(const Cell* word) {
  uint32_t t = cell::type(word);
  if (t < T_WORD || t > T_REFINEMENT) return -1;
  using runtime::runtime_word_index;
  using runtime::WordKind;
  // Field words in field order; julian names field 11 as yearday does.
  static constexpr size_t words[] = {
      runtime_word_index("date", WordKind::SYMBOL),     runtime_word_index("year", WordKind::SYMBOL),
      runtime_word_index("month", WordKind::SYMBOL),    runtime_word_index("day", WordKind::SYMBOL),
      runtime_word_index("zone", WordKind::SYMBOL),     runtime_word_index("time", WordKind::SYMBOL),
      runtime_word_index("hour", WordKind::SYMBOL),     runtime_word_index("minute", WordKind::SYMBOL),
      runtime_word_index("second", WordKind::SYMBOL),   runtime_word_index("weekday", WordKind::SYMBOL),
      runtime_word_index("yearday", WordKind::SYMBOL),  runtime_word_index("timezone", WordKind::SYMBOL),
      runtime_word_index("week", WordKind::SYMBOL),     runtime_word_index("isoweek", WordKind::SYMBOL),
      runtime_word_index("julian", WordKind::SYMBOL)};
  int32_t id = symbol::canonical_id(int32_t(word->w2));
  for (int32_t i = 0; i < 15; ++i)
    if (symbol::canonical_id(symbol::runtime_id(words[i])) == id) return i < 14 ? i + 1 : 11;
  return -1;
}

// ---- Arithmetic ----

namespace {

// An integer! shifts days, and a time! shifts seconds and gives the date a time. A date minus a
// date gives whole days after carry_days. For example, day 2 at 1:00 minus day 1 at 23:00, zone 0,
// gives days 1 and diff -79200, which carries to 0. A date plus a date raises not_related.
Cell* math(bool subtract) {
  Cell* a = stack::state().base;
  Cell* b = a + 1;
  uint32_t p = a->w1;
  int64_t dn = day_number_of(p);
  double secs = seconds_of(a);
  bool time = has_time(p);
  uint32_t zone = p & ZONE_MASK;
  switch (cell::type(b)) {
    case T_INTEGER: {
      int64_t n = cell::get_int(b);
      dn += subtract ? -n : n;
      break;
    }
    case T_TIME: {
      double t = cell::get_double(b);
      secs += subtract ? -t : t;
      time = true;
      break;
    }
    case T_DATE: {
      if (!subtract) {
        Cell w = word_cell("add");
        Cell d = word_cell("date!");
        error::raise(err::script::not_related, &w, &d);
      }
      int64_t days = dn - day_number_of(b->w1);
      double diff = secs - seconds_of(b);
      days = carry_days(days, &diff, zone);
      if (days < INT32_MIN || days > INT32_MAX) raise_limit();
      cell::set_integer(a, int32_t(days));
      return a;
    }
    default: {
      Cell d = datatype_cell(cell::type(b));
      error::raise(err::script::invalid_type, &d);
    }
  }
  // Day numbers beyond ±7,000,000 raise type_limit before store rebuilds the date.
  if (dn < -7000000 || dn > 7000000) raise_limit();
  store(a, dn, secs, zone, time);
  return a;
}

}  // namespace

Cell* add() { return math(false); }
Cell* subtract() { return math(true); }

// Swaps the arguments so that number + date reaches add with the date first.
Cell* add_number_first() {
  Cell* a = stack::state().base;
  std::swap(a[0], a[1]);
  return add();
}

// ---- Slots ----

Cell* to(Cell* proto, Cell* spec, uint32_t) {
  // A date! comes back as is. A block is read without range checks. An integer is seconds from day
  // 719468, universal time; for example, -1 gives floor_div -1 day and 86399 seconds.
  switch (cell::type(spec)) {
    case T_DATE: return spec;
    case T_BLOCK: case T_PAREN: case T_HASH: from_block(proto, spec, false); return proto;
    case T_INTEGER: {
      int64_t n = cell::get_int(spec);
      Cell d{T_DATE, 0, 0, 0};
      store(&d, to_day_number(1970, 1, 1) + floor_div(n, 86400), double(floor_mod(n, 86400)), 0,
            true);
      *proto = d;
      return proto;
    }
    default: raise_bad_to(spec);
  }
}

// Blocks are validated, so make rejects rolled-over days and out-of-range times; other specs go
// through to.
Cell* make(Cell* proto, Cell* spec, uint32_t type) {
  switch (cell::type(spec)) {
    case T_DATE: return spec;
    case T_BLOCK: case T_PAREN: case T_HASH: from_block(proto, spec, true); return proto;
    default: return to(proto, spec, type);
  }
}

// With seed, the packed word plus the truncated seconds seed the generator and the value becomes
// unset. Otherwise the day number is clamped to int32, and one less than pick_1_to_n of it becomes
// the new day number.
Cell* random(Cell* value, bool seed, bool secure, bool) {
  uint32_t p = value->w1;
  if (seed) {
    random::seed(int32_t(p + uint32_t(int64_t(std::trunc(seconds_of(value))))));
    cell::set_unset(value);
    return value;
  }
  int64_t dn = day_number_of(p);
  int32_t n = dn > INT32_MAX ? INT32_MAX : dn < INT32_MIN ? INT32_MIN : int32_t(dn);
  int64_t r = random::pick_1_to_n(secure, n) - 1;
  uint32_t zone = p & ZONE_MASK;
  if (!has_time(p)) {
    store(value, r, 0, 0, false);
    return value;
  }
  // A random zone is drawn. Bits with no hours and no quarters become 0, so a sign bit is never
  // left on zone 0.
  uint32_t bits = uint32_t(secure ? random::secure_31() : random::next_word()) & ZONE_MASK;
  if (((bits >> 2) & 15) == 0 && (bits & 3) == 0) bits = 0;
  zone = bits;
  double h;
  if (secure) {
    double first = random::secure_31(), second = random::secure_31();
    h = (second + first / 2147483647.0) / (2147483648.0 / 3600.0);
  } else {
    h = double(uint32_t(random::next_word()) & 0x7FFFFFFF) / 2147483647.0 * 3600.0;
  }
  double secs = 24 * std::floor(h);
  value->w1 = from_day_number(r, zone, true);
  normalize(value, secs, true);
  return value;
}

// A date without a time writes only its date text. The budget is charged by the bytes of each text
// part written.
int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell*, int32_t limit, int32_t) {
  std::string s = date_text(value);
  if (!has_time(value->w1)) {
    string::add_c_text(buffer, s.c_str());
    return limit - int32_t(s.size());
  }
  double local = local_seconds(value);
  // When the written seconds round up to a full day, the next day's midnight is written instead.
  // normalize with to_utc false takes DAY - offset as universal seconds, which carry one day
  // forward.
  if (time::written_seconds(local) >= DAY) {
    if (year_of(value->w1) < YEAR_LIMIT || month_of(value->w1) < 12 || day_of(value->w1) < 31) {
      // A time written as 24:00:00 would not load back: it is the next day's midnight.
      Cell next = *value;
      normalize(&next, DAY - zone_offset(value->w1 & ZONE_MASK), false);
      return mold(&next, buffer, false, false, false, nullptr, limit, 0);
    }
    // The last day has no next one: its last instants are written just below midnight.
    local = DAY - 1e-4;
  }
  s += '/';
  string::add_c_text(buffer, s.c_str());
  // Writes "date/" first, then the local time through time::write_text, then the zone text.
  limit = time::write_text(local, buffer, limit - int32_t(s.size()));
  std::string z = zone_text(value->w1);
  string::add_c_text(buffer, z.c_str());
  return limit - int32_t(z.size());
}

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
  return mold(value, buffer, false, false, false, part, limit, 0);
}

// Any non-date gives -2. Op 9 compares the packed word from bit 7 up, ignoring the time flag, and
// both stored seconds words. Other ops compare instants: the day difference is folded into a's
// seconds. Ops up to 2 and op 12 give 0 or 1; the rest give -1, 0 or 1.
int32_t compare(const Cell* a, const Cell* b, int32_t op) {
  if (cell::type(b) != T_DATE) return -2;
  int64_t days = day_number_of(a->w1) - day_number_of(b->w1);
  double sa = seconds_of(a), sb = seconds_of(b);
  if (op == 9) {
    bool same = (a->w1 >> 7 & ~(TIME_FLAG >> 7)) == (b->w1 >> 7 & ~(TIME_FLAG >> 7)) &&
                a->w2 == b->w2 && a->w3 == b->w3;
    return same ? 0 : 1;
  }
  // One instant: the day difference folded into a's seconds.
  double x = sa + double(days) * DAY;
  bool equal = float_::equal_double_q(x, sb);
  if (op <= 2 || op == 12) return equal ? 0 : 1;
  if (equal) return 0;
  return x < sb ? -1 : 1;
}

// Takes an integer 1–14 or a field word; anything else raises out_of_range.
Cell* pick(Cell* value, int32_t, Cell* index_cell) {
  int32_t f = selector_field(index_cell);
  if (!f) error::raise(err::script::out_of_range, index_cell);
  Cell out;
  field_value(value, f, &out);
  *value = out;
  return value;
}

// With a value, this sets the field on the parent in place and returns the value. Without one, it
// pushes a copy of the field.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t,
                bool, bool, bool, bool) {
  int32_t f = selector_field(element);
  if (!f) error::raise(err::script::invalid_path, path, element);
  if (value) {
    set_field(parent, f, value);
    return value;
  }
  Cell out;
  field_value(parent, f, &out);
  return stack::push_copy(&out);
}

void install_type() {
  datatype::register_type(
      {.id = T_DATE, .parent = 0, .name = "date!",
       .slots = {.make = make, .random = random, .to = to, .form = form, .mold = mold,
                 .eval_path = eval_path, .compare = compare, .add = add,
                 .subtract = subtract, .pick = pick}});
}

}  // namespace kel::date

namespace kel::lexer::hook {

// Reads the compact form yyyymmddThhmm[ss][zone], the week form yyyy-Www[-d], the ordinal form
// yyyy-ddd, and day-month-year or year-month-day with a numeric month or a month name. Any of the
// last three forms may take "/time" or "Ttime".
void load_date(Cell* out, const uint8_t* text, int32_t length) {
  using namespace kel::date;
  Reader r{text, text + length};
  int32_t year = 0, month = 0, day = 0;
  double seconds = 0;
  uint32_t zone = 0;
  bool time = false, ok = true;
  // Only eight digits make the compact form: `1-Jan-99T10:00` has its T there too.
  bool compact = length >= 13 && text[8] == 'T';
  for (int32_t i = 0; i < 8 && compact; ++i) compact = text[i] >= '0' && text[i] <= '9';
  if (compact) {
    r.digits(4, &year);
    r.digits(2, &month);
    r.digits(2, &day);
    ++r.p;
    int32_t h, m;
    r.digits(2, &h);
    r.digits(2, &m);
    double s = 0;
    if (r.p < r.end && *r.p >= '0' && *r.p <= '9') s = read_seconds(r);
    seconds = h * 3600.0 + m * 60.0 + s;
    time = true;
    ok = read_zone(r, &zone);
  } else {
    bool negative_first = r.at('-');
    if (negative_first) ++r.p;
    int32_t first;
    int32_t first_digits = r.digits(5, &first);
    uint8_t sep = *r.p++;
    int32_t last = 0;
    bool negative_last = false;
    int32_t last_digits = 0;
    // The ISO week form starts from week 1's Monday, as iso_week_one does; the weekday defaults to
    // 1.
    if (sep == '-' && (r.at('W') || r.at('w'))) {
      ++r.p;
      int32_t w, wd = 1;
      r.digits(2, &w);
      if (r.at('-')) {
        ++r.p;
        r.digits(1, &wd);
      }
      year = negative_first ? -first : first;
      int64_t dn = to_day_number(year, 1, 1);
      int64_t j = floor_mod(dn + 2, 7);
      int64_t start = dn - j + (j >= 4 ? 7 : 0);
      uint32_t p = from_day_number(start + 7 * (w - 1) + wd - 1, 0, false);
      year = year_of(p), month = month_of(p), day = day_of(p);
    } else {
      const uint8_t* mstart = r.p;
      int32_t mdigits = r.digits(3, &month);
      // Three digits in the month place are a day of the year.
      if (mdigits == 3) {
        year = negative_first ? -first : first;
        uint32_t p = from_day_number(to_day_number(year, 1, 1) + month - 1, 0, false);
        year = year_of(p), month = month_of(p), day = day_of(p);
      } else {
        // A run of letters matches the first full month name it is a case-insensitive prefix of,
        // so "ma" gives month 3.
        if (mdigits == 0) {
          while (r.p < r.end && ((*r.p | 0x20) >= 'a' && (*r.p | 0x20) <= 'z')) ++r.p;
          int32_t n = int32_t(r.p - mstart);
          for (int32_t m = 0; m < 12 && month == 0; ++m) {
            bool match = int32_t(std::strlen(MONTH_NAMES[m])) >= n;
            for (int32_t i = 0; i < n && match; ++i)
              match = (mstart[i] | 0x20) == uint8_t(MONTH_NAMES[m][i]);
            if (match) month = m + 1;
          }
        }
        ++r.p;  // the second separator
        negative_last = r.at('-');
        if (negative_last) ++r.p;
        last_digits = r.digits(5, &last);
        // A first part of at least three digits followed by an unsigned last part of at most 31 is
        // year-first. Otherwise the first part is the day.
        if (first_digits >= 3 && !negative_last && last <= 31) {
          year = negative_first ? -first : first;
          day = last;
        } else {
          day = first;
          year = negative_last ? -last : last;
          // An unsigned year of one or two digits is placed in a century: below 50 gives 2000 + n,
          // otherwise 1900 + n, so 99 becomes 1999.
          if (!negative_last && last_digits <= 2) year = last < 50 ? 2000 + last : 1900 + last;
        }
      }
    }
    if (r.at('/') || r.at('T')) {
      ++r.p;
      time = true;
      ok = read_time(r, &seconds, &zone);
    }
  }
  // A zone that is not on a quarter hour, a month outside 1–12 or a day below 1 raises a syntax
  // error for date!.
  if (!ok || month < 1 || month > 12 || day < 1) {
    Cell d{T_DATATYPE, T_DATE, 0, 0};
    error::raise(err::syntax::invalid, &d);
  }
  init_cell(out, year, month, day, seconds, zone, time);
}

}  // namespace kel::lexer::hook
