// The spool file: the sender's queue on disk, so that what the service has
// not yet taken outlives the service being away, a restart and the process
// being killed. The line format is core/sender/spool_lines.h: one event per
// line, and any line that is not an event is skipped by every reader.
//
// The journal keeps the file open and holds it equal to the queue:
//   - a new event is one write at the end of the file (on a line of its own
//     even when the file ended without a line feed);
//   - events the service took are overwritten with spaces where they stand
//     (their line feeds kept), one write per batch, so a reader sees blank
//     lines there; once the queue is empty, new events are written from the
//     start of the file again, over those blank lines (a file of more than
//     kReuseMax bytes, or one holding lines of others, is cut to nothing
//     instead), so a busy draft costs two writes in place per event and no
//     change of the file's size or blocks;
//   - when the blank lines far outweigh the events left, the file is
//     rewritten with the queue: a new temporary file renamed over it.
// So every event not yet taken is in the file whenever the process can die,
// and each byte is written a bounded number of times. Links at either path
// are never followed; files are owner-only.
//
// Not synchronised: the sender calls it with its lock held. Nothing guards
// against a second process using the same path (the folder lock does).
#ifndef CORVANE_RECORDER_SPOOL_H_
#define CORVANE_RECORDER_SPOOL_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/sender/rules.h"
#include "core/sender/spool_lines.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace corvane {

// The temporary file of a rewrite: the spool path plus ".tmp".
std::string spoolTempPath(const std::string& spool);

// The events of the file (ParseSpoolLines) into *out; a missing file has
// none. A symbolic link at the path is not followed but refused. False with
// the reason when the file is there but cannot be read; *out then holds the
// events read whole before the failure.
bool readSpool(platform::Env* env, const std::string& spool, std::vector<queued>* out,
               std::string* err);
// The same on the system's Env.
bool readSpool(const std::string& spool, std::vector<queued>* out, std::string* err);

class SpoolFile {
 public:
  // Blank lines make up at least this many bytes, and this many times the
  // bytes of the events left, before the file is rewritten; and a rewrite
  // while events are taken writes at most kCompactMaxLive bytes, so that it
  // never holds the sender's lock for long.
  static constexpr std::uint64_t kCompactMinBlank = std::uint64_t{4} << 20;
  static constexpr std::uint64_t kCompactRatio = 4;
  static constexpr std::uint64_t kCompactMaxLive = std::uint64_t{16} << 20;
  // The largest file that is written again from its start when the queue
  // empties; a larger one is cut to nothing.
  static constexpr std::uint64_t kReuseMax = std::uint64_t{1} << 20;

  // `env` holds the files and must outlive the journal.
  SpoolFile(platform::Env* env, std::string path);
  SpoolFile(SpoolFile&&) = default;
  SpoolFile& operator=(SpoolFile&&) = default;

  const std::string& path() const { return path_; }

  // readSpool, once, before any write: the file's events become the queue
  // the journal follows.
  bool Read(std::vector<queued>* out, std::string* err);

  // A new last event; `queue` is the whole queue, the event included. When
  // the file at the path is no longer the one the journal left (removed,
  // replaced by another file, cut or grown by someone else), the queue is
  // written to a new file there instead (Rewrite). False with the reason
  // when the event could not be written; the file is then out of step.
  bool Append(std::string_view raw, const std::deque<queued>& queue, std::string* err);

  // The first `n` events were taken; `rest` is the queue without them. A
  // file that is no longer the journal's (see Append) or out of step is
  // rewritten with `rest`; otherwise an empty queue empties the file, and
  // the taken lines are blanked, the file rewritten when blank lines far
  // outweigh the rest.
  bool Taken(std::size_t n, const std::deque<queued>& rest, std::string* err);

  // Replaces the file with the queue: writes a new temporary file (made
  // with O_EXCL, owner-only) and renames it over the spool file. On failure
  // returns false with the cause in *err ("cannot write TMP: REASON",
  // "cannot rename TMP to SPOOL: REASON") and leaves the old file as it was.
  bool Rewrite(const std::deque<queued>& pending, std::string* err);

  // Looks at the path again: when the file there is no longer the one the
  // journal left, the journal counts itself out of step (so the caller
  // rewrites it) and says so with true.
  bool Recheck();
  // How many times the file at the path was found changed by someone else.
  std::size_t Replaced() const { return replaced_; }
  // Whether the file holds exactly the `queued` events of the queue, in
  // order (besides blank and skipped lines).
  bool InStepWith(std::size_t queued) const;
  // Whether the file holds the events' lines and nothing else.
  bool Tidy() const;
  // Whether this run has written the file or made it.
  bool Touched() const { return touched_; }

  // Closes the file and removes it: a clean stop with nothing left.
  bool Remove(std::string* err);

 private:
  // An empty file's state: no lines, in step, clean.
  void forgetLines();

  struct Line {
    std::uint64_t offset;
    std::uint64_t length;  // without the line feed
  };

  // Opens the file when it is not open. Learns whether it ends on a line
  // feed, and finds the journal out of step when its size is not the one
  // last written.
  bool open(std::string* err);
  // The last `n` events were taken: the file is blank from here on.
  bool clear(std::size_t n, std::string* err);
  bool blank(std::size_t n, std::string* err);
  void outOfStep();
  // Whether the file at the path is the one this journal left: the one it
  // holds open (same device and file, still linked) of the size it left,
  // or when none is open, one of that size (or none while it left none).
  // A question the system cannot answer counts as yes.
  bool unchanged();
  // The file at the path was changed by someone else: the held one goes,
  // and the journal is out of step.
  void lost();
  // lost(), and `queue` is written to a new file at the path.
  bool replace(const std::deque<queued>& queue, std::string* err);

  platform::Env* env_;
  std::string path_;
  std::unique_ptr<platform::WritableFile> file_;
  // The events' lines, in queue order, while the journal is in step.
  std::deque<Line> lines_;
  std::uint64_t live_bytes_ = 0;  // their lengths plus a line feed each
  std::uint64_t size_ = 0;        // the file's size as last written or read
  // Where the next event goes: the end of the file, or the end of the last
  // event once the file is written from its start again; all after it is
  // white space.
  std::uint64_t end_ = 0;
  bool in_step_ = true;
  // The file may hold bytes other than white space outside the events'
  // lines (lines of others, or what a failed write left): it is never
  // written over, only cut or replaced.
  bool foreign_ = false;
  // The byte before end_ is a line feed, or end_ is 0; false when unknown.
  bool ends_clean_ = true;
  bool touched_ = false;
  bool read_ = false;  // Read was called: the file then is what it found
  std::size_t replaced_ = 0;
  // A replacement could not be written: the next ones wait for the usual
  // repair (a rewrite at the next change), not one per new event.
  bool replace_failed_ = false;
};

}  // namespace corvane

#endif  // CORVANE_RECORDER_SPOOL_H_
