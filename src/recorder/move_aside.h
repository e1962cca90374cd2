// Whole-file operations the spool file and the state file share: setting
// aside a file this run cannot read (it may hold what an earlier run kept,
// so it is never overwritten or removed, only moved to a name no file has),
// and replacing a file by a new one written whole.
#ifndef CORVANE_RECORDER_MOVE_ASIDE_H_
#define CORVANE_RECORDER_MOVE_ASIDE_H_

#include <functional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace corvane {

// Moves the file at `path` to "PATH.unreadable" (or "PATH.unreadable-N" for
// N up to 100), the first name no file has, into *aside. False with *err
// when it cannot be moved ("no free name" when every name is taken).
bool MoveAside(platform::Env* env, const std::string& path, std::string* aside, std::string* err);

// Writes `content` to a new file `tmp` (owner-only; anything already there,
// left by a write that did not finish or put there by someone else, is
// removed first: a link goes, not its target), then renames it over
// `path`, after `before_rename` (may be empty; the spool closes its own
// handle there, since Windows does not replace an open file). On failure
// `tmp` is removed and *err says which step failed; the file at `path` is
// then the one before.
bool ReplaceWhole(platform::Env* env, const std::string& path, const std::string& tmp,
                  std::string_view content, const std::function<void()>& before_rename,
                  std::string* err);

}  // namespace corvane

#endif  // CORVANE_RECORDER_MOVE_ASIDE_H_
