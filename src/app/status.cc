#include "app/status.h"

#include <memory>
#include <mutex>
#include <utility>

#include "core/version.h"
#include "recorder/recorder.h"

namespace corvane {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The digits of `s` from `at`, empty when there are none.
std::string DigitsAt(std::string_view s, std::size_t at) {
  std::size_t end = at;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  return std::string(s.substr(at, end - at));
}

}  // namespace

namespace {
constexpr std::chrono::minutes kAwayNotice(10);
}  // namespace

std::string Status::TakeNotice() { return std::exchange(notice_, std::string()); }

bool Status::Follow(std::string_view line, Clock::time_point now) {
  const std::string before = Text();
  const bool was_away = service_ == Service::kAway;
  if (line.find(" could not be kept in ") != std::string_view::npos &&
      StartsWith(line, "Sender: ") && !lost_told_) {
    lost_told_ = true;
    notice_ = std::string(line.substr(std::string_view("Sender: ").size()));
  }
  if (StartsWith(line, "Waiting for the League Client") ||
      StartsWith(line, "Disconnected from the League Client") ||
      StartsWith(line, "The League Client") || line == kNoGameLine) {
    client_ = Client::kWaiting;
    without_client_ = false;
  } else if (line == "Connected to the League Client.") {
    client_ = Client::kConnected;
    without_client_ = false;
  } else if (line == kDraftStartedLine || line == kDraftContinuedLine) {
    client_ = Client::kDraft;
  } else if (line == kDraftEndedLine) {
    client_ = Client::kConnected;
  } else if (line == kGameStartedLine || line == kGameJoinedLine) {
    client_ = Client::kGame;
  } else if (StartsWith(line, "Following the game without the League Client")) {
    client_ = Client::kGame;
    without_client_ = true;
  } else if (line == kGameEndedLine) {
    client_ = without_client_ ? Client::kWaiting : Client::kConnected;
    without_client_ = false;
  } else if (StartsWith(line, "Sender: server not reachable, ")) {
    service_ = Service::kAway;
    // "N events could not be kept in the spool" keeps none.
    kept_ = line.find(" could not be kept") == std::string_view::npos
                ? DigitsAt(line, std::string_view("Sender: server not reachable, ").size())
                : "";
  } else if (StartsWith(line, "Sender: the service is still not reachable")) {
    service_ = Service::kAway;
    // "...; N events wait in the spool file" ("1 event waits"): the count
    // after the last "; ".
    std::size_t at = line.rfind("; ");
    if (at != std::string_view::npos) kept_ = DigitsAt(line, at + 2);
  } else if (StartsWith(line, "Sender: cannot reach the service at ")) {
    service_ = Service::kAway;
  } else if (line.find(" because the service refused the recorder account") !=
                 std::string_view::npos ||
             (StartsWith(line, "Sender: ") &&
              line.find(" in the spool file; the service refused the recorder account") !=
                  std::string_view::npos)) {
    // What waits while the account is refused: still the refusal.
    service_ = Service::kRefused;
  } else if (StartsWith(line, "Sender: login was refused")) {
    service_ = Service::kRefused;
    if (!refused_told_) {
      refused_told_ = true;
      notice_ = std::string(line.substr(std::string_view("Sender: ").size()));
    }
  } else if (StartsWith(line, "Sender: signed in to ") || StartsWith(line, "Sender: caught up")) {
    service_ = Service::kReached;
    kept_.clear();
    refused_told_ = false;
    if (StartsWith(line, "Sender: caught up")) lost_told_ = false;
  }
  if (service_ == Service::kAway) {
    if (!was_away) {
      away_since_ = now;
      away_told_ = false;
    } else if (!away_told_ && !kept_.empty() && kept_ != "0" && now - away_since_ >= kAwayNotice) {
      away_told_ = true;
      notice_ = "The service has been away for 10 minutes; " + kept_ +
                (kept_ == "1" ? " event is" : " events are") +
                " kept on this computer and will be sent when it is back.";
    }
  }
  return Text() != before;
}

std::string Status::Text() const {
  if (service_ == Service::kRefused) return "the login refused";
  if (service_ == Service::kAway) {
    return kept_.empty()
               ? "the service away"
               : "the service away, " + kept_ + (kept_ == "1" ? " event" : " events") + " kept";
  }
  switch (client_) {
    case Client::kWaiting:
      return "waiting for the League Client";
    case Client::kConnected:
      return "connected";
    case Client::kDraft:
      return "recording a draft";
    case Client::kGame:
      return "recording a game";
  }
  return "";
}

std::string StatusTitle(const Status& status) {
  return std::string("corvane recorder ") + kVersion + " - " + status.Text();
}

LogFn FollowStatus(LogFn log, std::function<void(const std::string& title)> on_change,
                   std::function<void(const std::string& notice)> on_notice,
                   std::function<Status::Clock::time_point()> now) {
  struct Followed {
    std::mutex mu;
    Status status;        // guarded by mu
    bool titled = false;  // guarded by mu
  };
  auto followed = std::make_shared<Followed>();
  return [log = std::move(log), on_change = std::move(on_change), on_notice = std::move(on_notice),
          now = std::move(now), followed](std::string_view line) {
    log(line);
    std::lock_guard<std::mutex> lock(followed->mu);
    // The first line tells the title too: the run has begun.
    if (followed->status.Follow(line, now ? now() : Status::Clock::time_point{}) ||
        !followed->titled) {
      on_change(StatusTitle(followed->status));
    }
    followed->titled = true;
    if (std::string notice = followed->status.TakeNotice(); !notice.empty() && on_notice)
      on_notice(notice);
  };
}

}  // namespace corvane
