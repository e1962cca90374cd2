// Setting aside a file this run cannot read (the spool file, the state
// file): it may hold what an earlier run kept, so it is never overwritten
// or removed, only moved to a name no file has.
#ifndef CORVANE_RECORDER_MOVE_ASIDE_H_
#define CORVANE_RECORDER_MOVE_ASIDE_H_

#include <string>

#include "platform/env.h"

namespace corvane {

// Moves the file at `path` to "PATH.unreadable" (or "PATH.unreadable-N" for
// N up to 100), the first name no file has, into *aside. False with *err
// when it cannot be moved ("no free name" when every name is taken).
bool MoveAside(platform::Env* env, const std::string& path, std::string* aside, std::string* err);

}  // namespace corvane

#endif  // CORVANE_RECORDER_MOVE_ASIDE_H_
