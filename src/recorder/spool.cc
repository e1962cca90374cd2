#include "recorder/spool.h"

#include "platform/fs.h"

namespace corvane {

std::string spoolTempPath(const std::string& spool) { return spool + ".tmp"; }

bool readSpool(const std::string& spool, std::vector<queued>* out, std::string* err) {
  std::string contents, read_err;
  bool missing = false;
  bool ok = platform::ReadWholeFile(spool, &contents, &read_err, &missing);
  if (!ok && missing) {
    out->clear();
    return true;
  }
  // A read error keeps what was read before it; a cut last line then fails
  // to decode and is skipped like any other damaged line.
  *out = ParseSpoolLines(contents);
  if (!ok && err) *err = read_err;
  return ok;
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
