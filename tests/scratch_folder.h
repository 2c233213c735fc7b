#ifndef NATJOIN_TESTS_SCRATCH_FOLDER_H_
#define NATJOIN_TESTS_SCRATCH_FOLDER_H_

// A folder of a test's own, for the files a test gives the code and the
// ones the code leaves, removed with everything in it at the end.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device random;
    for (;;) {
      folder_ = std::filesystem::path(::testing::TempDir()) /
                ("natjoin-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(folder_)) break;
    }
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The path of `name` in the folder.
  std::string path(const std::string& name) const {
    return (folder_ / name).string();
  }

  // The names of the files in the folder, in order.
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path folder_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

#endif  // NATJOIN_TESTS_SCRATCH_FOLDER_H_
