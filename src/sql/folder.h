#ifndef NATJOIN_SQL_FOLDER_H_
#define NATJOIN_SQL_FOLDER_H_

// The folder that natjoin --sql writes into: the names of its files, which
// of them natjoin wrote, and the folder itself.

#include <cstddef>
#include <string>
#include <vector>

// Returns a file name, without ".csv", for each of `relation_names`, in
// order, whose places in the query line, from 1, are `places`: the name
// itself, unless it is empty, names a device on Windows (CON, PRN, AUX,
// NUL), or differs only in letter case from a name before it; then
// "relation-N" or "NAME-N", N its place. No two names differ only in case.
std::vector<std::string> file_names(
    const std::vector<std::string>& relation_names,
    const std::vector<std::size_t>& places);

// Returns `dir` and `name` joined into a path.
std::string path_in(const std::string& dir, const std::string& name);

// Whether nothing is at `path`, or a file whose first line starts with
// `marker`: one that natjoin wrote.
bool free_or_written_by_natjoin(const std::string& path,
                                const std::string& marker);

// Creates the folder `dir` unless it exists; returns "", or the system's
// text for the failure.
std::string make_folder(const std::string& dir);

// Removes the file at `path`, if there is one; returns "", or the system's
// text for why it cannot be removed.
std::string remove_if_there(const std::string& path);

#endif  // NATJOIN_SQL_FOLDER_H_
