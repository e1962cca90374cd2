#include "recorder/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "support/fault_env.h"
#include "support/process.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kWait(10000);
const platform::TimeOfDay kAt{9, 5, 7, 2026, 3, 4};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST(OlderLogPathTest, KeepsTheExtension) {
  EXPECT_EQ(OlderLogPath("/x/corvane-recorder.log"), "/x/corvane-recorder.old.log");
  EXPECT_EQ(OlderLogPath("corvane-recorder.log"), "corvane-recorder.old.log");
  EXPECT_EQ(OlderLogPath("/x/log"), "/x/log.old");
}

TEST_F(LogFileTest, AppendsEachLineWithItsDate) {
  const std::string path = Path("corvane-recorder.log");
  std::ofstream(path, std::ios::binary) << "from before\n";
  LogFile log(platform::Env::Default());
  log.Add(kAt, "dropped: not open yet");
  log.Open(path);
  log.Add(kAt, "Streaming drafts to https://c.example");
  log.Add(platform::TimeOfDay{23, 59, 60, 2027, 12, 31}, "");
  ASSERT_TRUE(log.Flush(kWait));
  EXPECT_EQ(Read(path),
            "from before\n"
            "2026-03-04 09:05:07 | Streaming drafts to https://c.example\n"
            "2027-12-31 23:59:60 | \n");
  EXPECT_EQ(log.Dropped(), 0u);
}

// The file is set aside before a write would take it past the limit; one
// older copy is kept, the one before it is gone.
TEST_F(LogFileTest, RotatesAtTheLimitKeepingOneOlderCopy) {
  const std::string path = Path("corvane-recorder.log");
  const std::string older = Path("corvane-recorder.old.log");
  // 22 bytes of stamp, 7 of text and a line break: 30 a line, 3 a file.
  constexpr std::size_t kLimit = 100;
  LogFile log(platform::Env::Default());
  log.Open(path, kLimit);
  auto line = [](int i) { return "line " + std::string(i < 10 ? "0" : "") + std::to_string(i); };
  auto written = [&](int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += "2026-03-04 09:05:07 | " + line(i) + "\n";
    return out;
  };
  for (int i = 1; i <= 3; ++i) {
    log.Add(kAt, line(i));
    ASSERT_TRUE(log.Flush(kWait));
  }
  EXPECT_EQ(Read(path), written(1, 3));
  EXPECT_FALSE(Exists(older));

  log.Add(kAt, line(4));
  ASSERT_TRUE(log.Flush(kWait));
  EXPECT_EQ(Read(older), written(1, 3));
  EXPECT_EQ(Read(path), written(4, 4));

  for (int i = 5; i <= 7; ++i) {
    log.Add(kAt, line(i));
    ASSERT_TRUE(log.Flush(kWait));
  }
  EXPECT_EQ(Read(older), written(4, 6));
  EXPECT_EQ(Read(path), written(7, 7));
}

// What earlier runs left counts: a file already at the limit is set aside
// by the first line of this one.
TEST_F(LogFileTest, CountsWhatEarlierRunsLeft) {
  const std::string path = Path("corvane-recorder.log");
  std::ofstream(path, std::ios::binary) << std::string(95, 'x') << "\n";
  LogFile log(platform::Env::Default());
  log.Open(path, 100);
  log.Add(kAt, "new run");
  ASSERT_TRUE(log.Flush(kWait));
  EXPECT_EQ(Read(Path("corvane-recorder.old.log")), std::string(95, 'x') + "\n");
  EXPECT_EQ(Read(path), "2026-03-04 09:05:07 | new run\n");
}

// A folder that cannot be written loses the lines, never the caller's time;
// once it can be written again, the file says how many are missing.
TEST_F(LogFileTest, AFolderThatCannotBeWrittenDropsLinesAndSaysSoLater) {
  // A file where the folder should be: no one, root included, writes there.
  const std::string folder = Path("logs");
  std::ofstream(folder) << "not a folder";
  const std::string path = folder + "/corvane-recorder.log";
  LogFile log(platform::Env::Default());
  log.Open(path);
  log.Add(kAt, "one");
  ASSERT_TRUE(log.Flush(kWait));
  log.Add(kAt, "two");
  ASSERT_TRUE(log.Flush(kWait));
  EXPECT_EQ(log.Dropped(), 2u);

  ASSERT_EQ(::unlink(folder.c_str()), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  log.Add(kAt, "three");
  ASSERT_TRUE(log.Flush(kWait));
  EXPECT_EQ(Read(path),
            "2026-03-04 09:05:07 | (2 lines could not be written to this file)\n"
            "2026-03-04 09:05:07 | three\n");
  EXPECT_EQ(log.Dropped(), 2u);
}

// A link in the place of the log (or of its older copy) never makes the
// writer write another file: its lines are dropped instead, and the
// rotation replaces the older copy's link itself.
TEST_F(LogFileTest, NeverWritesThroughALink) {
  const std::string path = Path("corvane-recorder.log");
  const std::string older = Path("corvane-recorder.old.log");
  const std::string target = Path("someone-elses.txt");
  struct Case {
    const char* what;
    std::string link;  // made a link to target
  } cases[] = {{"the log", path}, {"the older copy", older}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(path.c_str());
    ::unlink(older.c_str());
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "theirs\n";
    ASSERT_EQ(::symlink(target.c_str(), c.link.c_str()), 0);
    LogFile log(platform::Env::Default());
    // Two lines a file where the older copy is the link.
    log.Open(path, c.link == path ? kLogFileLimit : 60);
    for (const char* line : {"line 1", "line 2", "line 3"}) {
      log.Add(kAt, line);
      ASSERT_TRUE(log.Flush(kWait));
    }
    EXPECT_EQ(Read(target), "theirs\n");
    if (c.link == path) {
      EXPECT_EQ(log.Dropped(), 3u);
    } else {
      // The log itself is written; setting it aside renames over the link.
      struct stat st;
      ASSERT_EQ(::lstat(older.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(Read(path), "2026-03-04 09:05:07 | line 3\n");
    }
  }
}

// The same with a full disk (a fault Env): the lines that found it full
// are dropped and counted in the first line written once it has room.
TEST_F(LogFileTest, AFullDiskDropsLinesAndSaysSoLater) {
  testing::FaultEnv env;
  const std::string path = Path("corvane-recorder.log");
  LogFile log(&env);
  log.Open(path);
  env.SetDiskFull(true);
  log.Add(kAt, "one");
  ASSERT_TRUE(log.Flush(kWait));
  log.Add(kAt, "two");
  ASSERT_TRUE(log.Flush(kWait));
  EXPECT_EQ(log.Dropped(), 2u);
  EXPECT_GT(env.Failures(), 0u);

  env.SetDiskFull(false);
  log.Add(kAt, "three");
  ASSERT_TRUE(log.Flush(kWait));
  EXPECT_EQ(Read(path),
            "2026-03-04 09:05:07 | (2 lines could not be written to this file)\n"
            "2026-03-04 09:05:07 | three\n");
}

// A disk that does not come back (here a FIFO nobody reads, in which every
// open waits): adding lines still returns at once, what waits is bounded,
// and the stop does not wait for it either.
TEST_F(LogFileTest, ADiskThatHangsNeverHoldsUpTheCaller) {
  const std::string path = Path("corvane-recorder.log");
  auto log = std::make_unique<LogFile>(platform::Env::Default());
  log->Open(path);
  log->Add(kAt, "first");
  ASSERT_TRUE(log->Flush(kWait));
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);

  log->Add(kAt, "stuck");  // the writer now waits in open()
  const std::string text(1000, 'x');
  for (int i = 0; i < 2000; ++i) log->Add(kAt, text);  // 2 MB, far past what may wait
  EXPECT_FALSE(log->Flush(milliseconds(50)));
  EXPECT_GT(log->Dropped(), 1000u);

  // A reader lets the writer go on; it writes what waited, then says how
  // many lines it had to refuse.
  std::atomic<bool> done{false};
  std::string got;
  std::thread reader([&] {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    char buf[65536];
    while (!done) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
      } else {
        std::this_thread::sleep_for(milliseconds(1));
      }
    }
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  });
  const bool flushed = log->Flush(kWait);
  done = true;
  reader.join();
  ASSERT_TRUE(flushed);
  EXPECT_EQ(got.rfind("2026-03-04 09:05:07 | stuck\n", 0), 0u) << got.substr(0, 100);
  // Each note follows the lines that waited while the ones it counts were
  // refused (one note, or more when the writer took the lines in parts),
  // and together they count every line dropped.
  const std::regex note(
      "2026-03-04 09:05:07 \\| \\((\\d+) lines could not be written to this file\\)\n");
  std::size_t counted = 0;
  std::size_t last_end = 0;
  for (auto it = std::sregex_iterator(got.begin(), got.end(), note); it != std::sregex_iterator();
       ++it) {
    counted += std::stoul((*it)[1].str());
    last_end = static_cast<std::size_t>(it->position() + it->length());
  }
  EXPECT_EQ(counted, log->Dropped());
  EXPECT_EQ(last_end, got.size());

  // Stuck again at the stop: the destructor gives up after its moment.
  log->Add(kAt, "at the stop");
  log.reset();
  SUCCEED();
}

}  // namespace
}  // namespace corvane
