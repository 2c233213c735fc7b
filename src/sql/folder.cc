// The folder's files, through std::filesystem: these few calls need no
// platform code of their own.
#include "sql/folder.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "utils.h"

namespace {

// Names that Windows keeps for devices, whatever follows the dot.
bool device_name(const std::string& lowered) {
  // The match is on the whole name and case-sensitive, so callers pass it already lowered.
  return lowered == "con" || lowered == "prn" || lowered == "aux" ||
         lowered == "nul";
}

}  // namespace

// `places` is indexed alongside `relation_names` and must be at least as long.
std::vector<std::string> file_names(
    const std::vector<std::string>& relation_names,
    const std::vector<std::size_t>& places) {
  std::set<std::string> taken;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < relation_names.size(); ++i) {
    const std::string& name = relation_names[i];
    std::string file = name;
    if (name.empty()) {
      file = "relation-" + std::to_string(places[i]);
    } else if (device_name(lower_case(name)) ||
               taken.count(lower_case(name)) != 0) {
      file = name + "-" + std::to_string(places[i]);
    }
    // Records the name given out, not the relation's: R and r at places 1 and 2 give "R" and
    // "r-2", leaving "r" and "r-2" taken.
    taken.insert(lower_case(file));
    names.push_back(file);
  }
  return names;
}

std::string path_in(const std::string& dir, const std::string& name) {
  // Without this, an empty `dir` would yield "/name", a path at the root.
  if (dir.empty()) return name;
  const char last = dir.back();
  return last == '/' || last == '\\' ? dir + name : dir + '/' + name;
}

bool free_or_written_by_natjoin(const std::string& path,
                                const std::string& marker) {
  std::error_code error;
  // Does not follow links, so a symbolic link is refused below, even one whose target is missing.
  const std::filesystem::file_status status =
      std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return true;
  if (status.type() != std::filesystem::file_type::regular) return false;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // An empty or unreadable file fails the read, and a line shorter than `marker` compares unequal;
  // both count as not natjoin's.
  return std::getline(in, line) && line.compare(0, marker.size(), marker) == 0;
}

std::string make_folder(const std::string& dir) {
  std::error_code error;
  if (std::filesystem::is_directory(dir, error)) return "";
  if (std::filesystem::exists(dir, error)) {
    return std::make_error_code(std::errc::not_a_directory).message();
  }
  // Creates one level only: a missing parent is reported as a failure.
  std::filesystem::create_directory(dir, error);
  return error ? error.message() : "";
}

std::string remove_if_there(const std::string& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  return error ? error.message() : "";
}
