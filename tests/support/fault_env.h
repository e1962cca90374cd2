// An Env whose file operations can fail on purpose: it counts the opens,
// writes, renames, removes and locks it sees (the writes of the files it
// hands out too), keeps a log of them, and fails a chosen one with a
// system-like reason, writes part of it as a full disk does, or makes the
// disk full from then on. A test runs a scenario once to learn how many
// operations it makes, then again with a fault at each of them in turn.
// Reads are never counted nor failed. Everything else is the wrapped Env's.
// Thread-safe: a sender's worker and its caller may both write files.
#ifndef CORVANE_TESTS_SUPPORT_FAULT_ENV_H_
#define CORVANE_TESTS_SUPPORT_FAULT_ENV_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace corvane::testing {

inline constexpr const char kIoError[] = "Input/output error";
inline constexpr const char kNoSpace[] = "No space left on device";

class FaultEnv : public platform::EnvWrapper {
 public:
  enum class Op {
    kOpen,    // OpenWritable
    kWrite,   // Append, WriteAt, Truncate of a file it handed out; AppendToFile, WriteFileTruncate
    kRename,  // RenameFile
    kRemove,  // RemoveFile
    kLock,    // LockFile, LockUser
    kAny,     // in a Fault: an operation of any kind
  };
  enum class Effect {
    kFail,      // the operation does nothing and fails with the reason
    kShort,     // a write writes the first half of its data, then fails with kNoSpace
                // (other operations fail as with kFail)
    kDiskFull,  // from this operation on the disk is full (as SetDiskFull(true))
  };
  struct Fault {
    Op kind = Op::kAny;
    std::size_t nth = 1;  // 1 is the first operation of `kind` counted since the making
    Effect effect = Effect::kFail;
    std::string reason = kIoError;
  };
  struct Seen {
    Op kind;
    std::string name;  // "OpenWritable", "WriteAt", ...
    std::string path;
  };

  explicit FaultEnv(platform::Env* target = platform::Env::Default());

  // The one fault to make; replaces an earlier one.
  void Arm(Fault fault);
  // While full, every Append, WriteAt, AppendToFile and WriteFileTruncate
  // fails with kNoSpace having written nothing. Truncate, which frees
  // space, and the other operations still work.
  void SetDiskFull(bool full);
  bool DiskFull() const;

  // The operations seen so far, in order, and how many of a kind (kAny: all).
  std::vector<Seen> Log() const;
  std::size_t Count(Op kind = Op::kAny) const;
  // Whether the armed fault has struck, and how many operations failed in all.
  bool Struck() const;
  std::size_t Failures() const;

  bool AppendToFile(const std::string& path, std::string_view data,
                    std::string* err = nullptr) override;
  bool WriteFileTruncate(const std::string& path, std::string_view data,
                         std::string* err = nullptr) override;
  bool OpenWritable(const std::string& path, platform::OpenMode mode,
                    std::unique_ptr<platform::WritableFile>* file, std::string* err,
                    bool* exists = nullptr) override;
  bool RenameFile(const std::string& from, const std::string& to,
                  std::string* err = nullptr) override;
  bool RemoveFile(const std::string& path, std::string* err = nullptr) override;
  bool LockFile(const std::string& path, std::unique_ptr<platform::FileLock>* lock,
                bool* held_elsewhere, std::string* err) override;
  // A fault fails it as the system would for a folder it cannot use: not
  // held elsewhere, the path and the reason in *err.
  bool LockUser(const EnvLookup& vars, const std::string& folder,
                std::unique_ptr<platform::FileLock>* lock, bool* held_elsewhere,
                std::string* holder, std::string* err) override;

  // What becomes of one operation: done, failed, or (a write) done in part
  // and failed. Public for the files it hands out.
  struct Verdict {
    enum { kProceed, kFail, kShort } what = kProceed;
    std::string reason;
  };
  // Counts and logs the operation and decides its fate. `data_write`: it
  // writes data (a full disk refuses it).
  Verdict Decide(Op kind, const char* name, const std::string& path, bool data_write);

 private:
  mutable std::mutex mu_;
  std::vector<Seen> log_;
  std::size_t counts_[5] = {};
  bool armed_ = false;
  Fault fault_;
  bool struck_ = false;
  bool disk_full_ = false;
  std::size_t failures_ = 0;
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_FAULT_ENV_H_
