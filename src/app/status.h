// What the program is doing, in a few words, for the console window's title
// (and, on Windows, the tray's tooltip): followed from the console lines, so
// it tells the same facts the player reads there, not a second set of rules.
#ifndef CORVANE_APP_STATUS_H_
#define CORVANE_APP_STATUS_H_

#include <functional>
#include <string>
#include <string_view>

#include "core/log.h"

namespace corvane {

class Status {
 public:
  // Follows one console line (as given to the log function, without its
  // time). True when Text() changed.
  bool Follow(std::string_view line);

  // "waiting for the League Client", "connected", "recording a draft",
  // "recording a game", "the service away, N events kept" or "the login
  // refused": what needs the player first, then what the client is doing.
  std::string Text() const;

 private:
  enum class Client { kWaiting, kConnected, kDraft, kGame };
  enum class Service { kUnknown, kReached, kAway, kRefused };
  Client client_ = Client::kWaiting;
  // A game followed without the client: its end is a wait for the client.
  bool without_client_ = false;
  Service service_ = Service::kUnknown;
  std::string kept_;  // the count of the last line that said one, digits
};

// "corvane recorder 2.0 - recording a draft".
std::string StatusTitle(const Status& status);

// `log`, then `on_change` with the title at the first line and whenever a
// line changed the status. Lines come from several threads: one at a time, so the titles
// follow in the order of the lines.
LogFn FollowStatus(LogFn log, std::function<void(const std::string& title)> on_change);

}  // namespace corvane

#endif  // CORVANE_APP_STATUS_H_
