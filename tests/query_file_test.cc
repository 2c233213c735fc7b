#include "input/query_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "diagnostics.h"
#include "faulty_platform.h"
#include "memory/pages.h"
#include "policy/policy.h"
#include "scratch_folder.h"

namespace {

using Call = FaultyPlatform::Call;

const std::string kQuery =
    "join(A,B)\nA(k int, a int)\n1,2\n3,4\n\nB(k int, b int)\n1,5\n3,6\n";

// Gives the file at `path` a time of change long past, so that any change
// made now changes its time too, however coarse the system's clock is.
void date_back(const std::string& path) {
  std::filesystem::last_write_time(
      path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
}

}  // namespace

TEST(QueryReader, ReadsTheSameTextMappedOrNot) {
  const struct {
    const char* what;
    bool map_refused;
    bool output_is_query;  // which is never mapped
  } cases[] = {
      {"mapped where the system maps", false, false},
      {"mapping refused", true, false},
      {"the output file itself", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    const std::string path = folder.path("query.txt");
    // A byte order mark goes whatever the way.
    write_file(path, "\xEF\xBB\xBF" + kQuery);
    FaultyPlatform faults;
    if (c.map_refused) faults.refused[Call::kMap] = ENOMEM;
    QueryReader reader(path, c.output_is_query ? path : folder.path("out"));
    const QueryFile file = reader.read();
    ASSERT_TRUE(file.text);
    EXPECT_EQ(kQuery, file.text->view());
    if (c.output_is_query) {
      EXPECT_EQ(0u, faults.maps_given);
    } else {
      EXPECT_EQ(1u, faults.maps_asked);
    }
    EXPECT_TRUE(reader.unchanged());
  }
}

// A large mapped text gives up its pages where a pass says so; read
// again, they hold the same bytes. Only the mapped text's own pages go,
// and a small text, or one read into memory of its own, keeps them all.
TEST(QueryReader, GivesUpThePagesOfALargeMappedTextOnly) {
  ScratchFolder folder;
  const std::string path = folder.path("query.txt");
  std::string query = kQuery;
  for (int i = 0; query.size() < (std::size_t{1} << 20); ++i) {
    query += std::to_string(i * 7919) + ',' + std::to_string(i) + '\n';
  }
  write_file(path, query);
  for (const bool large : {true, false}) {
    SCOPED_TRACE(large ? "large" : "small");
    FaultyPlatform faults;
    RunPolicy policy;
    policy.large_paths = large;
    QueryReader reader(path, folder.path("out"), policy);
    const QueryFile file = reader.read();
    ASSERT_TRUE(file.text);
    const char* const begin = file.text->data();
    const char* const end = begin + file.text->size();
    std::string own(1 << 16, 'x');
    let_go_of_text(own.data(), own.data() + own.size());
    let_go_of_text(begin - 4096, begin + 10);
    let_go_of_text(end - 10, end + 4096);
    let_go_of_text(begin, end);
    // Where the system maps nothing, as on Windows, nothing lets go.
    if (large && faults.maps_given > 0) {
      EXPECT_EQ(begin, faults.let_go_from.load());
      EXPECT_EQ(end, faults.let_go_to.load());
    } else {
      EXPECT_EQ(nullptr, faults.let_go_from.load());
    }
    EXPECT_EQ(query, file.text->view());
    EXPECT_EQ(std::string(1 << 16, 'x'), own);
  }
  FaultyPlatform after;
  let_go_of_text(query.data(), query.data() + query.size());
  EXPECT_EQ(nullptr, after.let_go_from.load());
}

TEST(QueryReader, TellsWhyTheFileCannotBeRead) {
  const struct {
    Call call;
    int error;
  } cases[] = {{Call::kOpenToRead, ENOENT},
               {Call::kOpenToRead, EACCES},
               {Call::kReadSome, EIO}};
  for (const auto& c : cases) {
    SCOPED_TRACE(reason(c.error));
    ScratchFolder folder;
    const std::string path = folder.path("query.txt");
    write_file(path, kQuery);
    FaultyPlatform faults;
    faults.refused[c.call] = c.error;
    QueryReader reader(path, folder.path("out"));
    EXPECT_EQ("", reader.start());
    const QueryFile file = reader.read();
    EXPECT_FALSE(file.text);
    EXPECT_EQ(reason(c.error), file.error);
  }
}

TEST(QueryReader, TellsWhetherTheFileStillHoldsTheTextRead) {
  ScratchFolder folder;
  const std::string path = folder.path("query.txt");
  const std::string next = folder.path("next.txt");
  const std::string other = "join(B)\nB(b int)\n1\n";
  const struct {
    const char* what;
    std::function<void()> change;
    bool unchanged;  // for a mapped file: a copy is what the file was
  } cases[] = {
      {"emptied", [&] { write_file(path, ""); }, false},
      {"cut in half",
       [&] { std::filesystem::resize_file(path, kQuery.size() / 2); }, false},
      {"rewritten at the same size",
       [&] {
         std::fstream file(path,
                           std::ios::in | std::ios::out | std::ios::binary);
         file << std::string(kQuery).replace(10, 1, "B");
       },
       false},
      {"copied over", [&] { write_file(path, other); }, false},
      {"appended to",
       [&] { std::ofstream(path, std::ios::app) << "C(c int)\n1\n"; }, true},
      {"replaced by a rename",
       [&] {
         write_file(next, other);
         std::filesystem::rename(next, path);
       },
       true},
      {"touched",
       [&] {
         std::filesystem::last_write_time(
             path, std::filesystem::file_time_type::clock::now());
       },
       true},
  };
  for (const auto& c : cases) {
    for (const bool map_refused : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (map_refused ? ", copied" : ""));
      write_file(path, kQuery);
      date_back(path);
      FaultyPlatform faults;
      if (map_refused) faults.refused[Call::kMap] = ENOMEM;
      QueryReader reader(path, folder.path("out"));
      const QueryFile file = reader.read();
      ASSERT_TRUE(file.text);
      c.change();
      EXPECT_EQ(faults.maps_given == 0 || c.unchanged, reader.unchanged());
    }
  }
}
