#pragma once
// Dates read from cells: day-first or year-first texts, and spreadsheet serial
// day numbers. Pure functions; an absent date is a normal answer, not an error.
#include <optional>
#include <string_view>

#include "tallo/records.hpp"

namespace tallo::import {

// A date written as text: white space trimmed (Unicode White_Space), cut at the
// first U+0020 or capital 'T' (drops a time of day), split at every '/', '.'
// and '-' into exactly three parts of [+]digits (32-bit). A first part of
// exactly four characters means year-month-day; otherwise day-month-year, and
// a year below 100 gets 2000 added. None when the calendar date does not exist.
//   "15/01/2024", "15.01.24", "2024-01-15T10:30:00" -> 2024-01-15
//   "2024-01-15t10:30", "31/02/2024", "15/01", "" -> none
std::optional<Date> parse_date_text(std::string_view text);

// A serial day number of the 1900 date system (day 0 = 30 December 1899),
// accepted only when 20000 <= serial < 80000 (3 Oct 1954 .. 10 Jan 2119);
// the fraction (time of day) is dropped. NaN and anything outside give none.
//   45292.75 -> 2024-01-01; 19999.99 -> none; 80000 -> none
std::optional<Date> excel_serial_date(double serial);

}  // namespace tallo::import
