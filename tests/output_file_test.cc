#include "output/output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "algebra.h"
#include "faulty_platform.h"
#include "platform/platform.h"
#include "policy/policy.h"
#include "scratch_folder.h"
#include "tasks/tasks.h"
#include "text.h"

namespace {

using Call = FaultyPlatform::Call;
using Names = std::vector<std::string>;

const std::string kOld =
    "the old output, which must stay unless it is replaced whole\n";

// `count` numbered lines, which take a write each of the run's buffer
// several times over.
std::string new_text(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += "line " + std::to_string(i) + " of the new text\n";
  }
  return text;
}

// The text as the file holds it, with the platform's line ends.
std::string as_written(const std::string& text) {
  if (!Platform::system().crlf_line_ends()) return text;
  std::string written;
  for (const char c : text) {
    if (c == '\n') written += '\r';
    written += c;
  }
  return written;
}

// Writes `text` a kilobyte at a time, as a run hands its text on in pieces.
std::function<void(std::ostream&)> writing(const std::string& text) {
  return [&text](std::ostream& out) {
    for (std::size_t i = 0; i < text.size(); i += 1000) {
      out << text.substr(i, 1000);
    }
  };
}

}  // namespace

TEST(WriteOutputFile, KeepsTheOldOutputWhenTheDiskFills) {
  const std::string text = new_text(20000);
  const std::uint64_t size = as_written(text).size();
  const std::uint64_t old_size = kOld.size();
  const struct {
    const char* what;
    bool old;          // whether there is an output to replace
    bool folder_shut;  // whether its folder takes no new file
    std::uint64_t room;
  } cases[] = {
      {"replaced, full at once", true, false, 0},
      {"replaced, full amid the text", true, false, size / 2},
      {"replaced, full at the last byte", true, false, size - 1},
      {"new, full amid the text", false, false, size / 2},
      {"written over, full before the old text is aside", true, true,
       old_size / 2},
      {"written over, full amid the text", true, true, old_size + size / 2},
      {"written over, full at the last byte", true, true, old_size + size - 1},
  };
  for (const auto& c : cases) {
    for (const std::size_t threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) +
                   " threads");
      ScratchFolder folder;
      const std::string out = folder.path("out.txt");
      if (c.old) write_file(out, kOld);
      FaultyPlatform faults;
      faults.disk_room = c.room;
      if (c.folder_shut) faults.refused[Call::kCreateTemporary] = EACCES;
      EXPECT_EQ(ENOSPC, write_output_file(out, writing(text),
                                          RunPolicy{threads, true}));
      EXPECT_EQ(c.old ? Names{"out.txt"} : Names{}, folder.names());
      if (c.old) {
        EXPECT_EQ(kOld, read_file(out));
      }
    }
  }
}

TEST(WriteOutputFile, StopsTheWriterAtTheFirstFailedWrite) {
  ScratchFolder folder;
  const std::string out = folder.path("out.txt");
  write_file(out, kOld);
  FaultyPlatform faults;
  constexpr std::uint64_t kRoom = 100000;
  faults.disk_room = kRoom;
  // A writer that would go on for 200 MB, as an accidental product of two
  // relations does.
  const std::string line = "a line of 20 bytes.\n";
  std::size_t lines = 0;
  const int error = write_output_file(out, [&](std::ostream& stream) {
    for (; lines < 10000000; ++lines) stream << line;
  });
  EXPECT_EQ(ENOSPC, error);
  EXPECT_EQ(1u, faults.failed_writes);
  // What the disk took and a buffer more.
  EXPECT_LT(lines * line.size(), kRoom + (std::size_t{1} << 17));
  EXPECT_EQ(kOld, read_file(out));
  EXPECT_EQ(Names{"out.txt"}, folder.names());
}

TEST(WriteOutputFile, ReturnsTheErrorOfACallRefusedAndKeepsTheOldOutput) {
  const struct {
    const char* what;
    bool old;
    std::map<Call, int> refused;
    int want;
  } cases[] = {
      {"a read-only output", true, {{Call::kCheckWritable, EACCES}}, EACCES},
      {"no room for a new file",
       true,
       {{Call::kCreateTemporary, ENOSPC}},
       ENOSPC},
      {"a new file that cannot be made",
       false,
       {{Call::kCreateTemporary, EROFS}},
       EROFS},
      {"a close that fails", true, {{Call::kCloseFile, EIO}}, EIO},
      {"a rename that fails", true, {{Call::kReplaceFile, EXDEV}}, EXDEV},
      {"written over, not opened",
       true,
       {{Call::kCreateTemporary, EACCES}, {Call::kOpenToOverwrite, EPERM}},
       EPERM},
      {"written over, no room aside",
       true,
       {{Call::kCreateTemporary, EACCES}, {Call::kCreateAside, ENOSPC}},
       ENOSPC},
      {"written over, not read",
       true,
       {{Call::kCreateTemporary, EPERM}, {Call::kReadSome, EIO}},
       EIO},
      {"written over, not cut to size",
       true,
       {{Call::kCreateTemporary, EACCES}, {Call::kTruncateFile, EFBIG}},
       EFBIG},
      {"new, in a folder that takes no new file",
       false,
       {{Call::kCreateTemporary, EACCES}, {Call::kOpenInPlace, EACCES}},
       EACCES},
  };
  const std::string text = new_text(10000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    const std::string out = folder.path("out.txt");
    if (c.old) write_file(out, kOld);
    FaultyPlatform faults;
    faults.refused = c.refused;
    EXPECT_EQ(c.want,
              write_output_file(out, writing(text), RunPolicy{4, true}));
    EXPECT_EQ(c.old ? Names{"out.txt"} : Names{}, folder.names());
    if (c.old) {
      EXPECT_EQ(kOld, read_file(out));
    }
  }
}

TEST(WriteOutputFile, WritesOverAFileInAFolderThatTakesNoNewFile) {
  ScratchFolder folder;
  const std::string out = folder.path("out.txt");
  const std::string other_name = folder.path("other-name.txt");
  // Longer than the new text, which must not end in its last bytes.
  write_file(out, kOld + new_text(2000));
  std::error_code no_links;
  std::filesystem::create_hard_link(out, other_name, no_links);
  FaultyPlatform faults;
  faults.refused[Call::kCreateTemporary] = EACCES;
  const std::string text = new_text(1000);
  EXPECT_EQ(0, write_output_file(out, writing(text)));
  EXPECT_EQ(as_written(text), read_file(out));
  if (!no_links) {
    EXPECT_EQ(as_written(text), read_file(other_name));
    EXPECT_EQ((Names{"other-name.txt", "out.txt"}), folder.names());
  } else {
    EXPECT_EQ(Names{"out.txt"}, folder.names());
  }
}

TEST(WriteOutputFile, WritesTheWholeTextOnTheThreadsGiven) {
  // Past the first stretches that the writes to disk are started for, and
  // an old output whose cached pages are freed on a thread of their own:
  // the paths of large work take them at a few hundred KB.
  const std::string text = new_text(20000);
  const RunPolicy large{4, true, true};
  ASSERT_GT(text.size(), 4 * large.writeback_stretch());
  const struct {
    std::size_t threads;
    std::size_t given;
  } cases[] = {{1, SIZE_MAX}, {4, SIZE_MAX}, {4, 1}, {4, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " +
                 std::to_string(c.given) + " given");
    ScratchFolder folder;
    const std::string out = folder.path("out.txt");
    write_file(out, new_text(100000));
    FaultyPlatform faults;
    faults.threads_given = c.given;
    EXPECT_EQ(0, write_output_file(out, writing(text),
                                   RunPolicy{c.threads, true, true}));
    EXPECT_TRUE(as_written(text) == read_file(out));
    EXPECT_EQ(Names{"out.txt"}, folder.names());
    if (c.threads == 1) {
      EXPECT_EQ(0u, faults.threads_asked.load());
    } else {
      EXPECT_EQ(2u, faults.threads_asked.load());
    }
    EXPECT_LE(faults.threads_started.load(), c.given);
  }
}

TEST(WriteOutputFile, KeepsTheOldOutputWhenPagesAreRefused) {
  const Algebra algebra = parse<Algebra>(
      "join(A,B)\nA(k int, a int)\n1,2\n3,4\n\nB(k int, b int)\n1,5\n3,6\n");
  const auto run = [&algebra](std::ostream& out) {
    out << algebra;
    // On two threads, the index of the join takes pages.
    ResultWriter(algebra, RunPolicy{2, true}).write(out);
  };
  ScratchFolder folder;
  const std::string out = folder.path("out.txt");
  write_file(out, kOld);
  {
    FaultyPlatform faults;
    faults.pages_refused = true;
    EXPECT_THROW(write_output_file(out, run), std::bad_alloc);
    EXPECT_GT(faults.pages_asked.load(), 0u);
  }
  EXPECT_EQ(kOld, read_file(out));
  EXPECT_EQ(Names{"out.txt"}, folder.names());
  EXPECT_EQ(0, write_output_file(out, run));
  std::ostringstream text;
  run(text);
  EXPECT_EQ(as_written(text.str()), read_file(out));
}
