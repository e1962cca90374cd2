#include "recorder/spool.h"

#include "platform/fs.h"

namespace corvane {

std::string spoolTempPath(const std::string& spool) { return spool + ".tmp"; }

std::vector<queued> readSpool(const std::string& spool) {
  std::string contents, err;
  // A read error keeps what was read before it; a cut last line then fails
  // to decode and is skipped like any other damaged line.
  bool missing = false;
  if (!platform::ReadWholeFile(spool, &contents, &err, &missing) && missing) return {};
  return ParseSpoolLines(contents);
}

bool spoolAppend(const std::string& spool, std::string_view raw, std::string* err) {
  return platform::AppendToFile(spool, SpoolLine(raw), err);
}

bool spoolRewrite(const std::string& spool, const std::deque<queued>& pending, std::string* err) {
  const std::string tmp = spoolTempPath(spool);
  std::string reason;
  if (!platform::WriteFileTruncate(tmp, SpoolContent(pending), &reason)) {
    if (err) *err = "cannot write " + tmp + ": " + reason;
    return false;
  }
  if (!platform::RenameFile(tmp, spool, &reason)) {
    if (err) *err = "cannot rename " + tmp + " to " + spool + ": " + reason;
    return false;
  }
  return true;
}

}  // namespace corvane
