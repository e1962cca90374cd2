#include "recorder/spool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fault_env.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "corvane-spool-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = (fs::path(dir_) / "corvane-recorder-spool.jsonl").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& contents) {
    std::ofstream f(path_, std::ios::binary);
    f << contents;
  }
  std::string Read(const std::string& p) const {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static std::vector<std::string> Raws(const std::vector<queued>& q) {
    std::vector<std::string> out;
    for (const queued& e : q) out.push_back(e.raw);
    return out;
  }
  static mode_t Mode(const std::string& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }
  static std::deque<queued> Queue(std::initializer_list<const char*> raws) {
    std::deque<queued> q;
    for (const char* r : raws) q.push_back(queued{eventType(*Decode(r)), r});
    return q;
  }

  // The file's events; the read must succeed.
  std::vector<queued> Read() {
    std::vector<queued> out;
    std::string err;
    EXPECT_TRUE(readSpool(path_, &out, &err)) << err;
    return out;
  }
  // A journal that has read the file (which must succeed), with the queue
  // it follows in *queue.
  SpoolFile Journal(std::deque<queued>* queue) {
    SpoolFile j(platform::Env::Default(), path_);
    std::vector<queued> events;
    std::string err;
    EXPECT_TRUE(j.Read(&events, &err)) << err;
    queue->assign(events.begin(), events.end());
    return j;
  }
  // Appends each to the journal and the queue, as Send does.
  static void Add(SpoolFile* j, std::deque<queued>* q, std::initializer_list<const char*> raws) {
    for (const char* r : raws) {
      q->push_back(queued{eventType(*Decode(r)), r});
      std::string err;
      EXPECT_TRUE(j->Append(r, *q, &err)) << err;
    }
  }
  // Takes the first n, as consume does after a delivery.
  static void Take(SpoolFile* j, std::deque<queued>* q, std::size_t n) {
    q->erase(q->begin(), q->begin() + static_cast<std::ptrdiff_t>(n));
    std::string err;
    EXPECT_TRUE(j->Taken(n, *q, &err)) << err;
  }
  static std::vector<std::string> Raws(const std::deque<queued>& q) {
    return Raws(std::vector<queued>(q.begin(), q.end()));
  }
  static std::uintmax_t Size(const std::string& p) { return fs::file_size(p); }

  std::string dir_;
  std::string path_;
};

TEST_F(SpoolTest, MissingFileGivesNothing) { EXPECT_TRUE(Read().empty()); }

TEST_F(SpoolTest, WhatIsNotARegularFileIsAFailureNotAnEmptyQueue) {
  const std::string target = (fs::path(dir_) / "target").string();
  Write("{\"a\":1}\n");
  fs::rename(path_, target);
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }, "it is not a regular file"},
      {"a folder", [&] { fs::create_directory(path_); }, "it is a folder"},
      // Followed, the link would have the sender send and write another file.
      {"a symbolic link", [&] { fs::create_symlink(target, path_); }, "it is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    c.make();
    std::vector<queued> out{queued{}};
    std::string err;
    EXPECT_FALSE(readSpool(path_, &out, &err));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(err, c.reason);
  }
  EXPECT_EQ(Read(target), "{\"a\":1}\n");
}

TEST_F(SpoolTest, ReadsTheFileByItsLineFormat) {
  Write("{\"type\":\"a\"}\r\n\nnot json\n  {\"type\":\"b\"}\xC2\xA0\n\xEF\xBB\xBF{\"type\":\"c\"}");
  EXPECT_THAT(Raws(Read()),
              ElementsAre("{\"type\":\"a\"}", "{\"type\":\"b\"}", "{\"type\":\"c\"}"));
  Write("");
  EXPECT_TRUE(Read().empty());
}

TEST_F(SpoolTest, KeepsNumbersAndTextExactlyAsTheFileHoldsThem) {
  const std::string line =
      R"({"client_ts":1700000000123,"n":1.50,"e":2E3,"s":"a\u003cb","type":"draft_\u0065nd"})";
  Write(line + "\n");
  std::vector<queued> got = Read();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].raw, line);
  EXPECT_EQ(got[0].type, "draft_end");
}

TEST_F(SpoolTest, AppendAddsOneLineAndKeepsTheFileOwnerOnly) {
  std::deque<queued> q;
  SpoolFile j = Journal(&q);
  EXPECT_FALSE(fs::exists(path_)) << "reading makes no file";
  EXPECT_FALSE(j.Touched());
  Add(&j, &q, {"{\"a\":1}", "{\"b\":2}"});
  EXPECT_EQ(Read(path_), "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(Mode(path_), 0600u);
  EXPECT_TRUE(j.Touched());
  EXPECT_TRUE(j.InStepWith(2));
  EXPECT_TRUE(j.Tidy());
  // A file of an earlier run open to others becomes owner-only.
  Write("{\"old\":1}\n");
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  SpoolFile k = Journal(&q);
  Add(&k, &q, {"{\"c\":3}"});
  EXPECT_EQ(Read(path_), "{\"old\":1}\n{\"c\":3}\n");
  EXPECT_EQ(Mode(path_), 0600u);
}

TEST_F(SpoolTest, AppendToAnUnwritablePlaceFailsWithTheSystemsReason) {
  const std::string where = (fs::path(dir_) / "missing" / "spool.jsonl").string();
  SpoolFile j(platform::Env::Default(), where);
  std::string err;
  EXPECT_FALSE(j.Append("{}", {}, &err));
  EXPECT_EQ(err, std::strerror(ENOENT));
  EXPECT_FALSE(j.Append("{}", {}, nullptr));
  EXPECT_FALSE(fs::exists(where));
  EXPECT_FALSE(j.InStepWith(0));
}

// A file that ends inside a line (a full disk, an editor, a write cut
// short) does not swallow the next event.
TEST_F(SpoolTest, AppendStartsOnANewLine) {
  struct Case {
    const char* name;
    std::string contents;
    std::vector<std::string> want;
  } cases[] = {
      {"a last event without a line feed", "{\"a\":1}", {"{\"a\":1}", "{\"new\":1}"}},
      {"a last line cut short", "{\"a\":1}\n{\"type\":\"dra", {"{\"a\":1}", "{\"new\":1}"}},
      {"a CR without its line feed", "{\"a\":1}\r", {"{\"a\":1}", "{\"new\":1}"}},
      {"white space only", "  ", {"{\"new\":1}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.contents);
    std::deque<queued> q;
    SpoolFile j = Journal(&q);
    Add(&j, &q, {"{\"new\":1}"});
    EXPECT_THAT(Raws(Read()), ElementsAreArray(c.want));
    EXPECT_EQ(Read(path_), c.contents + "\n{\"new\":1}\n");
  }
}

// What the service took is blanked where it stands, its line feeds kept:
// the same file, one write, and every reader sees blank lines there. Lines
// the journal did not write (skipped at the start) are left as they are.
TEST_F(SpoolTest, TakenEventsAreBlankedInPlace) {
  Write("{\"a\":1}\r\n\xEF\xBB\xBF{\"b\":2}\ngarbage\n{\"c\":3}\n");
  std::deque<queued> q;
  SpoolFile j = Journal(&q);
  ASSERT_THAT(Raws(q), ElementsAre("{\"a\":1}", "{\"b\":2}", "{\"c\":3}"));
  Add(&j, &q, {"{\"d\":4}"});
  Take(&j, &q, 2);
  EXPECT_EQ(Read(path_), std::string(8, ' ') + "\n" + std::string(10, ' ') +
                             "\ngarbage\n{\"c\":3}\n{\"d\":4}\n");
  EXPECT_TRUE(j.InStepWith(2));
  EXPECT_FALSE(j.Tidy());
  Take(&j, &q, 1);
  EXPECT_EQ(Read(path_), std::string(8, ' ') + "\n" + std::string(10, ' ') + "\ngarbage\n" +
                             std::string(7, ' ') + "\n{\"d\":4}\n");
  EXPECT_THAT(Raws(Read()), ElementsAre("{\"d\":4}"));
  // A file with lines of others is cut once the queue is empty.
  Take(&j, &q, 1);
  EXPECT_EQ(Read(path_), "");
  EXPECT_TRUE(j.Tidy());
}

// The queue empty, a file of the journal's own lines is written again from
// its start: it does not grow, and never holds a taken event.
TEST_F(SpoolTest, AnEmptiedFileIsWrittenFromItsStartAgain) {
  std::deque<queued> q;
  SpoolFile j = Journal(&q);
  Add(&j, &q, {"{\"a\":\"long event\"}", "{\"b\":2}"});
  Take(&j, &q, 2);
  EXPECT_EQ(Read(path_), std::string(18, ' ') + "\n" + std::string(7, ' ') + "\n");
  Add(&j, &q, {"{\"c\":3}"});
  EXPECT_EQ(Read(path_), "{\"c\":3}\n" + std::string(10, ' ') + "\n" + std::string(7, ' ') + "\n");
  EXPECT_THAT(Raws(Read()), ElementsAre("{\"c\":3}"));
  // A longer event runs over the old line ends.
  Take(&j, &q, 1);
  Add(&j, &q, {"{\"d\":\"a longer event than those before\"}"});
  EXPECT_EQ(Read(path_), "{\"d\":\"a longer event than those before\"}\n");
  EXPECT_THAT(Raws(Read()), ElementsAre("{\"d\":\"a longer event than those before\"}"));
  // Read back after a restart, the blank rest is white space and the next
  // event goes at the end.
  Take(&j, &q, 1);
  Add(&j, &q, {"{\"e\":5}"});
  std::deque<queued> again;
  SpoolFile k = Journal(&again);
  EXPECT_THAT(Raws(again), ElementsAre("{\"e\":5}"));
  Add(&k, &again, {"{\"f\":6}"});
  EXPECT_EQ(Read(path_), "{\"e\":5}\n" + std::string(32, ' ') + "\n{\"f\":6}\n");
  Take(&k, &again, 2);
  Add(&k, &again, {"{\"g\":7}"});
  EXPECT_EQ(Size(path_), 49u);
  EXPECT_THAT(Raws(Read()), ElementsAre("{\"g\":7}"));
}

TEST_F(SpoolTest, AnEmptiedFileLargerThanTheReuseBoundIsCut) {
  const std::string big = "{\"pad\":\"" + std::string(SpoolFile::kReuseMax, 'x') + "\"}";
  std::deque<queued> q;
  SpoolFile j = Journal(&q);
  Add(&j, &q, {big.c_str()});
  Take(&j, &q, 1);
  EXPECT_EQ(Size(path_), 0u);
  Add(&j, &q, {"{\"a\":1}"});
  EXPECT_EQ(Read(path_), "{\"a\":1}\n");
}

// Blank lines far outweighing the events left: the file is rewritten with
// the queue. Below the bounds it is not.
TEST_F(SpoolTest, MostlyBlankFileIsRewrittenWithTheRest) {
  const std::uint64_t event_bytes = 100 * 1024;
  const std::string pad(event_bytes - 16, 'x');
  std::vector<std::string> raws;
  for (int i = 0; i < 50; ++i)
    raws.push_back("{\"n\":" + std::to_string(10 + i) + ",\"p\":\"" + pad + "\"}");
  std::deque<queued> q;
  SpoolFile j = Journal(&q);
  for (const std::string& r : raws) Add(&j, &q, {r.c_str()});
  const std::uint64_t whole = Size(path_);
  // 30 taken: 3 MB blank, less than kCompactMinBlank.
  Take(&j, &q, 30);
  EXPECT_EQ(Size(path_), whole);
  EXPECT_FALSE(j.Tidy());
  // 45 taken: 4.5 MB blank, nine times the 5 left.
  Take(&j, &q, 15);
  std::vector<std::string> rest(raws.begin() + 45, raws.end());
  std::string want;
  for (const std::string& r : rest) want += r + "\n";
  EXPECT_EQ(Read(path_), want);
  EXPECT_TRUE(j.Tidy());
  EXPECT_FALSE(fs::exists(spoolTempPath(path_)));
  // And the journal goes on from there.
  Take(&j, &q, 1);
  EXPECT_THAT(Raws(Read()),
              ElementsAreArray(std::vector<std::string>(raws.begin() + 46, raws.end())));
}

// A write that failed leaves the journal out of step; the next change
// replaces the file with the queue.
TEST_F(SpoolTest, AFileOutOfStepIsRewrittenAtTheNextChange) {
  const std::string elsewhere = (fs::path(dir_) / "elsewhere").string();
  fs::create_symlink(elsewhere, path_);
  std::deque<queued> q;
  SpoolFile j(platform::Env::Default(), path_);
  q.push_back(queued{"", "{\"a\":1}"});
  std::string err;
  EXPECT_FALSE(j.Append("{\"a\":1}", q, &err));
  EXPECT_EQ(err, "it is a symbolic link");
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_FALSE(j.InStepWith(1));
  fs::remove(path_);
  Add(&j, &q, {"{\"b\":2}", "{\"c\":3}"});
  EXPECT_FALSE(j.InStepWith(3));
  Take(&j, &q, 1);
  EXPECT_EQ(Read(path_), "{\"b\":2}\n{\"c\":3}\n");
  EXPECT_TRUE(j.InStepWith(2));
  EXPECT_TRUE(j.Tidy());
}

TEST_F(SpoolTest, RewriteReplacesTheFileWithTheQueue) {
  Write("{\"old\":1}\ngarbage\n");
  SpoolFile j(platform::Env::Default(), path_);
  std::string err;
  ASSERT_TRUE(j.Rewrite(Queue({"{\"a\":1}", "{\"b\":2}"}), &err)) << err;
  EXPECT_EQ(Read(path_), "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(Mode(path_), 0600u);
  EXPECT_FALSE(fs::exists(spoolTempPath(path_)));
  EXPECT_EQ(spoolTempPath(path_), path_ + ".tmp");
  EXPECT_THAT(Raws(Read()), ElementsAre("{\"a\":1}", "{\"b\":2}"));
  EXPECT_TRUE(j.InStepWith(2));
  EXPECT_TRUE(j.Tidy());
}

// Whatever stands at the temporary file's name, the rewrite writes a new
// owner-only file of its own: a link there is not followed.
TEST_F(SpoolTest, RewriteMakesTheTemporaryFileNew) {
  const std::string target = (fs::path(dir_) / "target").string();
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a file left by an earlier rewrite",
       [](const std::string& p) { std::ofstream(p) << "{\"x\":0}\n"; }},
      {"a file open to all",
       [](const std::string& p) {
         std::ofstream(p) << "x";
         ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
       }},
      {"a link to another file", [&](const std::string& p) { fs::create_symlink(target, p); }},
      {"a dangling link", [](const std::string& p) { fs::create_symlink("nowhere", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(target) << "keep\n";
    c.make(spoolTempPath(path_));
    SpoolFile j(platform::Env::Default(), path_);
    std::string err;
    ASSERT_TRUE(j.Rewrite(Queue({"{\"a\":1}"}), &err)) << err;
    EXPECT_EQ(Read(path_), "{\"a\":1}\n");
    EXPECT_EQ(Mode(path_), 0600u);
    EXPECT_FALSE(fs::exists(spoolTempPath(path_)) || fs::is_symlink(spoolTempPath(path_)));
    EXPECT_EQ(Read(target), "keep\n");
    EXPECT_FALSE(fs::exists(fs::path(dir_) / "nowhere"));
  }
}

TEST_F(SpoolTest, RewriteThatCannotWriteLeavesTheOldFileAndSaysWhy) {
  Write("{\"old\":1}\n");
  fs::create_directory(spoolTempPath(path_));  // the temporary file cannot be made
  SpoolFile j(platform::Env::Default(), path_);
  std::string err;
  EXPECT_FALSE(j.Rewrite(Queue({"{\"a\":1}"}), &err));
  EXPECT_EQ(err, "cannot write " + spoolTempPath(path_) + ": " + std::strerror(EISDIR));
  EXPECT_EQ(Read(path_), "{\"old\":1}\n");
  EXPECT_FALSE(j.Rewrite(Queue({"{\"a\":1}"}), nullptr));
}

TEST_F(SpoolTest, RewriteThatCannotRenameFails) {
  fs::create_directory(path_);  // a non-empty folder cannot be replaced by a file
  std::ofstream(fs::path(path_) / "keep") << "x";
  SpoolFile j(platform::Env::Default(), path_);
  std::string err;
  EXPECT_FALSE(j.Rewrite(Queue({"{\"a\":1}"}), &err));
  EXPECT_EQ(
      err, "cannot rename " + spoolTempPath(path_) + " to " + path_ + ": " + std::strerror(EISDIR));
  EXPECT_FALSE(fs::exists(spoolTempPath(path_)));
}

// The same through a fault Env: the temporary file's write cut short by a
// full disk, or its rename refused. Either way it goes, the old file stays
// and the cause is named.
TEST_F(SpoolTest, RewriteCutShortOrNotRenamedLeavesTheOldFile) {
  using testing::FaultEnv;
  const struct {
    const char* name;
    FaultEnv::Op kind;
    FaultEnv::Effect effect;
    std::string err;
  } cases[] = {
      {"short write", FaultEnv::Op::kWrite, FaultEnv::Effect::kShort,
       "cannot write " + spoolTempPath(path_) + ": " + testing::kNoSpace},
      {"rename fails", FaultEnv::Op::kRename, FaultEnv::Effect::kFail,
       "cannot rename " + spoolTempPath(path_) + " to " + path_ + ": " + testing::kIoError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("{\"old\":1}\n");
    FaultEnv env;
    FaultEnv::Fault fault;
    fault.kind = c.kind;
    fault.effect = c.effect;
    env.Arm(fault);
    SpoolFile j(&env, path_);
    std::string err;
    EXPECT_FALSE(j.Rewrite(Queue({"{\"a\":1}", "{\"b\":2}"}), &err));
    EXPECT_TRUE(env.Struck());
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(Read(path_), "{\"old\":1}\n");
    EXPECT_FALSE(fs::exists(spoolTempPath(path_)));
    // The next try, with the disk well again, succeeds.
    EXPECT_TRUE(j.Rewrite(Queue({"{\"a\":1}"}), &err)) << err;
    EXPECT_EQ(Read(path_), "{\"a\":1}\n");
  }
}

TEST_F(SpoolTest, RemoveClosesAndRemovesTheFile) {
  std::deque<queued> q;
  SpoolFile j = Journal(&q);
  Add(&j, &q, {"{\"a\":1}"});
  std::string err;
  EXPECT_TRUE(j.Remove(&err)) << err;
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(j.Remove(&err));
  EXPECT_EQ(err, std::strerror(ENOENT));
}

// Someone else changes the file at the path while the journal holds it (a
// cleaner deletes it, an editor or a backup puts an older copy there, it is
// emptied in place): the next write finds out and writes the whole queue to
// the path, so what is there is the queue, whatever came before.
TEST_F(SpoolTest, AFileChangedBySomeoneElseIsWrittenAgainWithTheQueue) {
  auto event = [](int i) {
    return "{\"client_ts\":" + std::to_string(i) + ",\"type\":\"draft_state\"}";
  };
  struct Case {
    const char* what;
    std::function<void(const std::string& path, const std::string& older)> change;
  } cases[] = {
      {"deleted", [](const std::string& p, const std::string&) { fs::remove(p); }},
      {"replaced by an older copy",
       [](const std::string& p, const std::string& older) {
         const std::string tmp = p + ".editor";
         fs::copy_file(older, tmp);
         fs::rename(tmp, p);
       }},
      {"emptied in place", [](const std::string& p, const std::string&) { fs::resize_file(p, 0); }},
      {"cut in place",
       [](const std::string& p, const std::string&) { fs::resize_file(p, fs::file_size(p) - 5); }},
      {"renamed away",
       [](const std::string& p, const std::string&) { fs::rename(p, p + ".moved"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path_);
    const std::string older = path_ + ".older";
    fs::remove(older);
    std::deque<queued> q;
    SpoolFile j = Journal(&q);
    for (int i = 1; i <= 3; ++i) Add(&j, &q, {event(i).c_str()});
    fs::copy_file(path_, older);
    for (int i = 4; i <= 10; ++i) Add(&j, &q, {event(i).c_str()});
    c.change(path_, older);
    // The next event: the file holds all eleven (a process killed now
    // loses none of them).
    Add(&j, &q, {event(11).c_str()});
    EXPECT_EQ(Raws(Read()), Raws(q));
    EXPECT_EQ(j.Replaced(), 1u);
    // A delivery after another change: the rest.
    c.change(path_, older);
    Take(&j, &q, 4);
    EXPECT_EQ(Raws(Read()), Raws(q));
    EXPECT_EQ(j.Replaced(), 2u);
    // Left alone, the journal goes on in place, and finds nothing new.
    Add(&j, &q, {event(12).c_str()});
    Take(&j, &q, 2);
    EXPECT_EQ(Raws(Read()), Raws(q));
    EXPECT_EQ(j.Replaced(), 2u);
    // At the stop: Recheck says whether the file must be written again.
    EXPECT_FALSE(j.Recheck());
    c.change(path_, older);
    EXPECT_TRUE(j.Recheck());
    EXPECT_FALSE(j.InStepWith(q.size()));
    fs::remove(path_ + ".moved");
  }
}

// A file another program cut to nothing while the journal held it open
// would, written on at the old offset, begin with a hole of NUL bytes that
// joins the next event's line.
TEST_F(SpoolTest, NoHoleOfNulBytesAfterTheFileWasEmptied) {
  std::deque<queued> q;
  SpoolFile j = Journal(&q);
  Add(&j, &q, {"{\"a\":1}", "{\"b\":2}"});
  ASSERT_EQ(::truncate(path_.c_str(), 0), 0);
  Add(&j, &q, {"{\"c\":3}"});
  const std::string text = Read(path_);
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_EQ(text, "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n");
}

}  // namespace
}  // namespace corvane
