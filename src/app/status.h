// What the program is doing, in a few words, for the console window's title
// (and, on Windows, the tray's tooltip): followed from the console lines, so
// it tells the same facts the player reads there, not a second set of rules.
#ifndef CORVANE_APP_STATUS_H_
#define CORVANE_APP_STATUS_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/log.h"

namespace corvane {

class Status {
 public:
  using Clock = std::chrono::steady_clock;

  // Follows one console line (as given to the log function, without its
  // time), said at `now`. True when Text() changed.
  bool Follow(std::string_view line, Clock::time_point now = {});

  // What needs the player, for a notification, once a stretch: the login
  // refused (with the console's hint), the service away for 10 minutes
  // (seen at the first line after them) with events kept, events that could
  // not be kept on disk. Empty when there is nothing new; taking it clears
  // it.
  std::string TakeNotice();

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
  Clock::time_point away_since_{};
  bool away_told_ = false;     // this stretch of the service away
  bool refused_told_ = false;  // until a sign-in
  bool lost_told_ = false;     // until the service has taken the spool
  std::string notice_;
};

// "corvane recorder 2.0 - recording a draft".
std::string StatusTitle(const Status& status);

// `log`, then `on_change` with the title at the first line and whenever a
// line changed the status. Lines come from several threads: one at a time, so the titles
// follow in the order of the lines.
// `on_notice` (may be empty) gets each notice, with `now` the time of each
// line.
LogFn FollowStatus(LogFn log, std::function<void(const std::string& title)> on_change,
                   std::function<void(const std::string& notice)> on_notice = {},
                   std::function<Status::Clock::time_point()> now = {});

}  // namespace corvane

#endif  // CORVANE_APP_STATUS_H_
