#include "support/fault_env.h"

#include <cstdint>
#include <utility>

namespace corvane::testing {

namespace {

using Op = FaultEnv::Op;

// A file of the wrapped Env whose writes ask the FaultEnv first.
class FaultFile : public platform::WritableFile {
 public:
  FaultFile(FaultEnv* env, std::string path, std::unique_ptr<platform::WritableFile> inner)
      : env_(env), path_(std::move(path)), inner_(std::move(inner)) {}

  std::uint64_t Size() const override { return inner_->Size(); }
  bool Append(std::string_view data, std::string* err) override {
    FaultEnv::Verdict v = env_->Decide(Op::kWrite, "Append", path_, true);
    if (v.what == FaultEnv::Verdict::kProceed) return inner_->Append(data, err);
    if (v.what == FaultEnv::Verdict::kShort)
      inner_->Append(data.substr(0, data.size() / 2), nullptr);
    return Fail(v, err);
  }
  bool WriteAt(std::uint64_t offset, std::string_view data, std::string* err) override {
    FaultEnv::Verdict v = env_->Decide(Op::kWrite, "WriteAt", path_, true);
    if (v.what == FaultEnv::Verdict::kProceed) return inner_->WriteAt(offset, data, err);
    if (v.what == FaultEnv::Verdict::kShort) {
      inner_->WriteAt(offset, data.substr(0, data.size() / 2), nullptr);
    }
    return Fail(v, err);
  }
  bool ReadAt(std::uint64_t offset, std::size_t n, std::string* out, std::string* err) override {
    return inner_->ReadAt(offset, n, out, err);
  }
  bool Truncate(std::uint64_t size, std::string* err) override {
    FaultEnv::Verdict v = env_->Decide(Op::kWrite, "Truncate", path_, false);
    if (v.what == FaultEnv::Verdict::kProceed) return inner_->Truncate(size, err);
    return Fail(v, err);
  }
  bool Close(std::string* err) override { return inner_->Close(err); }
  bool Identity(platform::FileIdentity* id, std::string* err) override {
    return inner_->Identity(id, err);
  }

 private:
  static bool Fail(const FaultEnv::Verdict& v, std::string* err) {
    if (err) *err = v.reason;
    return false;
  }

  FaultEnv* env_;
  std::string path_;
  std::unique_ptr<platform::WritableFile> inner_;
};

bool Fail(const FaultEnv::Verdict& v, std::string* err) {
  if (err) *err = v.reason;
  return false;
}

}  // namespace

FaultEnv::FaultEnv(platform::Env* target) : EnvWrapper(target) {}

void FaultEnv::Arm(Fault fault) {
  std::lock_guard<std::mutex> lock(mu_);
  fault_ = std::move(fault);
  armed_ = true;
  struck_ = false;
}

void FaultEnv::SetDiskFull(bool full) {
  std::lock_guard<std::mutex> lock(mu_);
  disk_full_ = full;
}

bool FaultEnv::DiskFull() const {
  std::lock_guard<std::mutex> lock(mu_);
  return disk_full_;
}

std::vector<FaultEnv::Seen> FaultEnv::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

std::size_t FaultEnv::Count(Op kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  return kind == Op::kAny ? log_.size() : counts_[static_cast<int>(kind)];
}

bool FaultEnv::Struck() const {
  std::lock_guard<std::mutex> lock(mu_);
  return struck_;
}

std::size_t FaultEnv::Failures() const {
  std::lock_guard<std::mutex> lock(mu_);
  return failures_;
}

FaultEnv::Verdict FaultEnv::Decide(Op kind, const char* name, const std::string& path,
                                   bool data_write) {
  std::lock_guard<std::mutex> lock(mu_);
  log_.push_back(Seen{kind, name, path});
  const std::size_t of_kind = ++counts_[static_cast<int>(kind)];
  Verdict v;
  if (armed_ && !struck_ && (fault_.kind == Op::kAny ? log_.size() : of_kind) == fault_.nth &&
      (fault_.kind == Op::kAny || fault_.kind == kind)) {
    struck_ = true;
    switch (fault_.effect) {
      case Effect::kFail:
        v.what = Verdict::kFail;
        v.reason = fault_.reason;
        break;
      case Effect::kShort:
        v.what = data_write ? Verdict::kShort : Verdict::kFail;
        v.reason = data_write ? kNoSpace : fault_.reason;
        break;
      case Effect::kDiskFull:
        disk_full_ = true;
        break;
    }
  }
  if (v.what == Verdict::kProceed && disk_full_ && data_write) {
    v.what = Verdict::kFail;
    v.reason = kNoSpace;
  }
  if (v.what != Verdict::kProceed) ++failures_;
  return v;
}

bool FaultEnv::AppendToFile(const std::string& path, std::string_view data, std::string* err) {
  Verdict v = Decide(Op::kWrite, "AppendToFile", path, true);
  if (v.what == Verdict::kProceed) return EnvWrapper::AppendToFile(path, data, err);
  if (v.what == Verdict::kShort) EnvWrapper::AppendToFile(path, data.substr(0, data.size() / 2));
  return Fail(v, err);
}

bool FaultEnv::WriteFileTruncate(const std::string& path, std::string_view data, std::string* err) {
  Verdict v = Decide(Op::kWrite, "WriteFileTruncate", path, true);
  if (v.what == Verdict::kProceed) return EnvWrapper::WriteFileTruncate(path, data, err);
  if (v.what == Verdict::kShort) {
    EnvWrapper::WriteFileTruncate(path, data.substr(0, data.size() / 2));
  }
  return Fail(v, err);
}

bool FaultEnv::OpenWritable(const std::string& path, platform::OpenMode mode,
                            std::unique_ptr<platform::WritableFile>* file, std::string* err,
                            bool* exists) {
  Verdict v = Decide(Op::kOpen, "OpenWritable", path, false);
  if (v.what != Verdict::kProceed) {
    if (exists) *exists = false;
    return Fail(v, err);
  }
  std::unique_ptr<platform::WritableFile> inner;
  if (!EnvWrapper::OpenWritable(path, mode, &inner, err, exists)) return false;
  *file = std::make_unique<FaultFile>(this, path, std::move(inner));
  return true;
}

bool FaultEnv::RenameFile(const std::string& from, const std::string& to, std::string* err) {
  Verdict v = Decide(Op::kRename, "RenameFile", from, false);
  if (v.what != Verdict::kProceed) return Fail(v, err);
  return EnvWrapper::RenameFile(from, to, err);
}

bool FaultEnv::RemoveFile(const std::string& path, std::string* err) {
  Verdict v = Decide(Op::kRemove, "RemoveFile", path, false);
  if (v.what != Verdict::kProceed) return Fail(v, err);
  return EnvWrapper::RemoveFile(path, err);
}

bool FaultEnv::LockFile(const std::string& path, std::unique_ptr<platform::FileLock>* lock,
                        bool* held_elsewhere, std::string* err) {
  Verdict v = Decide(Op::kLock, "LockFile", path, false);
  if (v.what != Verdict::kProceed) {
    if (held_elsewhere) *held_elsewhere = false;
    return Fail(v, err);
  }
  return EnvWrapper::LockFile(path, lock, held_elsewhere, err);
}

bool FaultEnv::LockUser(const EnvLookup& vars, const std::string& folder,
                        std::unique_ptr<platform::FileLock>* lock, bool* held_elsewhere,
                        std::string* holder, std::string* err) {
  Verdict v = Decide(Op::kLock, "LockUser", folder, false);
  if (v.what != Verdict::kProceed) {
    if (held_elsewhere) *held_elsewhere = false;
    if (holder) holder->clear();
    if (err) *err = "the user's lock: " + v.reason;
    return false;
  }
  return EnvWrapper::LockUser(vars, folder, lock, held_elsewhere, holder, err);
}

}  // namespace corvane::testing
