#ifndef NATJOIN_SQL_CSV_H_
#define NATJOIN_SQL_CSV_H_

// One relation as a CSV file for an SQL engine: its values as natjoin reads
// them, by position, beside each row's place in the relation.

#include <cstddef>
#include <ostream>
#include <string>

#include "table.h"

// The column of a row's number, from 1 in file order, which is also the
// start of the header line that marks a CSV file as natjoin's own.
extern const char kRowColumn[];
// The column of a row's values past its head, joined by ','.
extern const char kRestColumn[];
// A value that a row lacks, which an engine reads as NULL.
extern const char kMissingValue[];

// "c1" for the first value of a row, "c2" for the next, and so on.
std::string value_column(std::size_t i);

// Returns at least the size of the longest line that write_csv() gives for
// `table`, line end excluded.
std::size_t longest_csv_line(const Table& table, bool with_rest);

// Writes the header line "natjoin_row,c1,...,cN", N the number of the
// head's attributes, with ",rest" after it when `with_rest`; then a line
// per row: its number, its first N values, \N for each value it lacks, and
// when `with_rest` its values past N, joined by ',' and in double quotes,
// or \N when it has none. Values hold letters, digits and apostrophes
// only, so nothing else is quoted.
void write_csv(std::ostream& out, const Table& table, bool with_rest);

#endif  // NATJOIN_SQL_CSV_H_
