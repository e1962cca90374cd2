#include "recorder/spool.h"

#include <algorithm>
#include <utility>

#include "recorder/move_aside.h"

namespace corvane {

namespace {

// Only ASCII white space: partly written over, it still leaves nothing a
// reader could take for an event (a line of other bytes might).
bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == s.npos; }

}  // namespace

std::string spoolTempPath(const std::string& spool) { return spool + ".tmp"; }

bool readSpool(platform::Env* env, const std::string& spool, std::vector<queued>* out,
               std::string* err) {
  return SpoolFile(env, spool).Read(out, err);
}

bool readSpool(const std::string& spool, std::vector<queued>* out, std::string* err) {
  return readSpool(platform::Env::Default(), spool, out, err);
}

SpoolFile::SpoolFile(platform::Env* env, std::string path) : env_(env), path_(std::move(path)) {}

void SpoolFile::forgetLines() {
  lines_.clear();
  live_bytes_ = 0;
  size_ = end_ = 0;
  in_step_ = true;
  foreign_ = false;
  ends_clean_ = true;
}

bool SpoolFile::Read(std::vector<queued>* out, std::string* err) {
  file_.reset();
  forgetLines();
  read_ = true;
  std::string contents, read_err;
  bool missing = false;
  bool ok = env_->ReadFileNoFollow(path_, &contents, &read_err, &missing);
  if (!ok && missing) {
    out->clear();
    return true;
  }
  // A read error keeps what was read before it; a cut last line then fails
  // to decode and is skipped like any other damaged line.
  std::vector<SpoolSpan> spans;
  *out = ParseSpoolLines(contents, &spans);
  if (!ok) {
    outOfStep();
    if (err) *err = read_err;
    return false;
  }
  std::string_view text = contents;
  std::size_t at = 0;
  for (const SpoolSpan& s : spans) {
    foreign_ = foreign_ || !Blank(text.substr(at, s.offset - at));
    at = s.offset + s.length;
    lines_.push_back(Line{s.offset, s.length});
    live_bytes_ += s.length + 1;
  }
  foreign_ = foreign_ || !Blank(text.substr(at));
  size_ = end_ = contents.size();
  ends_clean_ = contents.empty() || contents.back() == '\n';
  return true;
}

bool SpoolFile::open(std::string* err) {
  if (file_) return true;
  std::unique_ptr<platform::WritableFile> f;
  if (!env_->OpenWritable(path_, platform::OpenMode::kOpenOrCreate, &f, err)) return false;
  touched_ = true;
  // Another size than the one this journal left: someone else changed the
  // file, and where its lines stand is no longer known.
  if (f->Size() != size_) {
    outOfStep();
    end_ = f->Size();
  }
  size_ = f->Size();
  ends_clean_ = true;
  if (end_ > 0) {
    std::string last;
    ends_clean_ = f->ReadAt(end_ - 1, 1, &last, nullptr) && last == "\n";
  }
  file_ = std::move(f);
  return true;
}

void SpoolFile::outOfStep() {
  in_step_ = false;
  foreign_ = true;
  lines_.clear();
  live_bytes_ = 0;
}

bool SpoolFile::unchanged() {
  std::string why;
  platform::FileIdentity held;
  const bool know_held = file_ && file_->Identity(&held, &why);
  // Removed while held (on Windows also a removal still pending).
  if (know_held && held.links == 0) return false;
  platform::FileIdentity at;
  bool missing = false;
  if (!env_->PathIdentity(path_, &at, &missing, &why)) {
    // Gone: fine only when nothing is held and nothing was left there.
    if (missing) return !file_ && size_ == 0 && lines_.empty();
    return true;
  }
  if (at.size != size_) return false;
  return !know_held || held.SameFile(at);
}

void SpoolFile::lost() {
  file_.reset();
  outOfStep();
  ++replaced_;
}

bool SpoolFile::replace(const std::deque<queued>& queue, std::string* err) {
  lost();
  replace_failed_ = !Rewrite(queue, err);
  return !replace_failed_;
}

bool SpoolFile::Recheck() {
  if (unchanged()) return false;
  lost();
  return true;
}

bool SpoolFile::Append(std::string_view raw, const std::deque<queued>& queue, std::string* err) {
  // The file an editor, a sync client or a cleaner put in the place of ours
  // (or none) would take this event and lose the rest: the whole queue
  // goes to the path instead.
  if (!replace_failed_ && (touched_ || read_) && !unchanged()) return replace(queue, err);
  if (!open(err)) {
    outOfStep();
    return false;
  }
  // A line cut short (a full disk, an editor, an earlier failed write) is
  // ended first, so the event does not join it and both are lost.
  std::string line;
  line.reserve(raw.size() + 2);
  if (!ends_clean_) line.push_back('\n');
  line.append(raw).push_back('\n');
  const std::uint64_t at = end_ + (ends_clean_ ? 0 : 1);
  if (!file_->WriteAt(end_, line, err)) {
    // Part of the line may stand there now: the next one goes after all of
    // it, on a line of its own.
    outOfStep();
    size_ = file_->Size();
    end_ = size_;
    ends_clean_ = false;
    return false;
  }
  end_ += line.size();
  size_ = std::max(size_, end_);
  ends_clean_ = true;
  if (in_step_) {
    lines_.push_back(Line{at, raw.size()});
    live_bytes_ += raw.size() + 1;
  }
  return true;
}

bool SpoolFile::Taken(std::size_t n, const std::deque<queued>& rest, std::string* err) {
  if ((touched_ || read_) && !unchanged()) return replace(rest, err);
  if (rest.empty()) return clear(n, err);
  if (!InStepWith(n + rest.size())) return Rewrite(rest, err);
  if (!blank(n, err)) return false;
  const std::uint64_t blank_bytes = size_ > live_bytes_ ? size_ - live_bytes_ : 0;
  if (blank_bytes >= kCompactMinBlank && blank_bytes >= kCompactRatio * live_bytes_ &&
      live_bytes_ <= kCompactMaxLive) {
    return Rewrite(rest, err);
  }
  return true;
}

bool SpoolFile::blank(std::size_t n, std::string* err) {
  if (!open(err)) {
    outOfStep();
    return false;
  }
  // One write for each run of lines that follow one another: spaces over
  // the lines, their line feeds kept, so every reader sees blank lines.
  std::string spaces;
  std::size_t i = 0;
  while (i < n) {
    const std::uint64_t start = lines_[i].offset;
    std::uint64_t end = start + lines_[i].length;
    std::size_t j = i + 1;
    while (j < n && lines_[j].offset == end + 1) {
      end = lines_[j].offset + lines_[j].length;
      ++j;
    }
    spaces.assign(static_cast<std::size_t>(end - start), ' ');
    for (std::size_t k = i + 1; k < j; ++k) {
      spaces[static_cast<std::size_t>(lines_[k].offset - 1 - start)] = '\n';
    }
    if (!file_->WriteAt(start, spaces, err)) {
      // The taken events may still stand in the file: sent twice after a
      // restart, never lost. The next change rewrites or cuts the file.
      outOfStep();
      return false;
    }
    i = j;
  }
  for (std::size_t k = 0; k < n; ++k) {
    live_bytes_ -= lines_.front().length + 1;
    lines_.pop_front();
  }
  return true;
}

bool SpoolFile::clear(std::size_t n, std::string* err) {
  // A small file of this journal's own lines is blanked and written again
  // from its start: no change of size, no blocks freed and taken again.
  if (InStepWith(n) && !foreign_ && size_ <= kReuseMax && blank(n, nullptr)) {
    end_ = 0;
    ends_clean_ = true;
    return true;
  }
  if (!open(err) || !file_->Truncate(0, err)) {
    outOfStep();
    return false;
  }
  forgetLines();
  return true;
}

bool SpoolFile::Rewrite(const std::deque<queued>& pending, std::string* err) {
  const std::string content = SpoolContent(pending);
  // The old file is closed before the rename: Windows does not replace an
  // open file.
  if (!ReplaceWhole(
          env_, path_, spoolTempPath(path_), content, [this] { file_.reset(); }, err)) {
    return false;
  }
  touched_ = true;
  replace_failed_ = false;
  lines_.clear();
  std::uint64_t at = 0;
  for (const queued& q : pending) {
    lines_.push_back(Line{at, q.raw.size()});
    at += q.raw.size() + 1;
  }
  live_bytes_ = content.size();
  size_ = end_ = content.size();
  in_step_ = true;
  foreign_ = false;
  ends_clean_ = true;
  return true;
}

bool SpoolFile::InStepWith(std::size_t queued) const { return in_step_ && lines_.size() == queued; }

bool SpoolFile::Tidy() const { return in_step_ && !foreign_ && size_ == live_bytes_; }

bool SpoolFile::Remove(std::string* err) {
  file_.reset();
  forgetLines();
  return env_->RemoveFile(path_, err);
}

}  // namespace corvane
