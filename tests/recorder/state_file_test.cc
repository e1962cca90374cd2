#include "recorder/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/fault_env.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "corvane-state-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = (fs::path(dir_) / std::string(kStateFileName)).string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void Write(const std::string& path, const std::string& contents) {
    std::ofstream f(path, std::ios::binary);
    f << contents;
  }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  static TrackerMemory Sample() {
    TrackerMemory m;
    m.draft = "0123456789abcde";
    m.seq = 40;
    m.chat = "c1~a";
    m.champGame = 7;
    m.sentInfo = {{"queue_id", 420}};
    m.heldEnd = "fedcba987654321";
    m.lastDraft = "fedcba987654321";
    m.lastChampGame = 6;
    m.live.started = true;
    m.live.lastEventID = 12;
    m.live.sentMilestonesS = {600};
    return m;
  }

  platform::Env* env_ = platform::Env::Default();
  std::string dir_, path_;
};

TEST_F(StateFileTest, WrittenWholeOwnerOnlyAndReadBack) {
  ASSERT_TRUE(WriteStateFile(env_, path_, Sample(), nullptr));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
  TrackerMemory back;
  std::string line;
  ASSERT_TRUE(ReadStateFile(env_, path_, &back, &line));
  EXPECT_EQ(back, Sample());
  EXPECT_EQ(line, "");
}

TEST_F(StateFileTest, NoFileIsAnEmptyMemory) {
  TrackerMemory back = Sample();
  std::string line;
  EXPECT_TRUE(ReadStateFile(env_, path_, &back, &line));
  EXPECT_EQ(back, TrackerMemory());
  EXPECT_EQ(line, "");
}

TEST_F(StateFileTest, AFileThatCannotBeReadIsMovedAsideAndTheRunStartsAfresh) {
  struct Case {
    const char* name;
    std::string contents;
    const char* why;
  } cases[] = {
      {"not JSON", "{\"draft\":", "it is not JSON"},
      {"cut short by a crash", "", "it is not JSON"},
      {"not a memory", R"({"draft":"../x"})", R"("draft" is not a draft id)"},
      {"too large", std::string(kMaxStateBytes + 1, ' '), "larger than a state file can be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_ + ".unreadable");
    Write(path_, c.contents);
    TrackerMemory back = Sample();
    std::string line;
    EXPECT_FALSE(ReadStateFile(env_, path_, &back, &line));
    EXPECT_EQ(back, TrackerMemory());
    EXPECT_NE(line.find("The state file " + path_ + " could not be read ("), std::string::npos)
        << line;
    EXPECT_NE(line.find(c.why), std::string::npos) << line;
    EXPECT_NE(line.find("it was moved to " + path_ + ".unreadable and the recorder starts afresh."),
              std::string::npos)
        << line;
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(Read(path_ + ".unreadable"), c.contents);
  }
}

TEST_F(StateFileTest, LinksAtThePathAreNeverFollowed) {
  const std::string target = dir_ + "/elsewhere";
  Write(target, "kept");
  fs::create_symlink(target, path_);
  TrackerMemory back;
  std::string line;
  // Read: refused and moved aside; the link goes, not its target.
  EXPECT_FALSE(ReadStateFile(env_, path_, &back, &line));
  EXPECT_TRUE(fs::is_symlink(path_ + ".unreadable"));
  // Written: the link is replaced by a file of the recorder's.
  fs::create_symlink(target, path_);
  fs::create_symlink(target, path_ + ".tmp");
  ASSERT_TRUE(WriteStateFile(env_, path_, Sample(), nullptr));
  EXPECT_FALSE(fs::is_symlink(path_));
  EXPECT_EQ(Read(target), "kept");
  ASSERT_TRUE(ReadStateFile(env_, path_, &back, &line));
  EXPECT_EQ(back, Sample());
}

TEST_F(StateFileTest, AFailedWriteLeavesTheFileBeforeIt) {
  using Op = testing::FaultEnv::Op;
  TrackerMemory before;
  before.lastDraft = "0123456789abcde";
  ASSERT_TRUE(WriteStateFile(env_, path_, before, nullptr));
  for (Op op : {Op::kOpen, Op::kWrite, Op::kRename}) {
    SCOPED_TRACE(static_cast<int>(op));
    testing::FaultEnv faults;
    faults.Arm({op, 1, testing::FaultEnv::Effect::kFail, "Input/output error"});
    std::string err;
    EXPECT_FALSE(WriteStateFile(&faults, path_, Sample(), &err));
    EXPECT_NE(err.find("Input/output error"), std::string::npos) << err;
    TrackerMemory back;
    std::string line;
    ASSERT_TRUE(ReadStateFile(env_, path_, &back, &line));
    EXPECT_EQ(back, before);
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));
  }
}

}  // namespace
}  // namespace corvane
