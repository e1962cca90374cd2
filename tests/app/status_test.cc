#include "app/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorder/recorder.h"

namespace corvane {
namespace {

// Each case: the console lines of a run so far, in order, and the few words
// they leave for the title and the tray.
TEST(StatusTest, FollowsTheConsoleLines) {
  const std::string started(kGameStartedLine), ended(kGameEndedLine);
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* want;
  } cases[] = {
      {"at the start", {}, "waiting for the League Client"},
      {"lines of no state change nothing",
       {"Streaming drafts to https://corvane.example",
        "Sender: 4 events from the spool file will be sent first"},
       "waiting for the League Client"},
      {"connected", {"Connected to the League Client."}, "connected"},
      {"a draft",
       {"Connected to the League Client.", "Champ select opened.", "Draft started."},
       "recording a draft"},
      {"after the draft",
       {"Connected to the League Client.", "Draft started.", "Draft ended."},
       "connected"},
      {"a game", {"Connected to the League Client.", "Draft ended.", started}, "recording a game"},
      {"a draft continued after a restart",
       {"Connected to the League Client.", "Draft continued."},
       "recording a draft"},
      {"a game joined under way",
       {"Connected to the League Client.", "The game is under way and is being recorded."},
       "recording a game"},
      {"after the game", {"Connected to the League Client.", started, ended}, "connected"},
      {"a game without the client, then its end",
       {"Following the game without the League Client; it is still recorded.", ended},
       "waiting for the League Client"},
      {"a game without the client that never answered",
       {"Following the game without the League Client; it is still recorded.",
        std::string(kNoGameLine)},
       "waiting for the League Client"},
      {"the client lost during a draft",
       {"Connected to the League Client.", "Draft started.",
        "Disconnected from the League Client; retrying in 5 seconds..."},
       "waiting for the League Client"},
      {"a lockfile that leads nowhere",
       {"Connected to the League Client.",
        "The League Client does not answer at the port in its lockfile C:\\x\\lockfile (the client "
        "may have been "
        "closed or have crashed)."},
       "waiting for the League Client"},
      {"the service away with events kept",
       {"Draft started.",
        "Sender: server not reachable, 12 events kept in the spool (the connection was refused)"},
       "the service away, 12 events kept"},
      {"one event kept",
       {"Sender: server not reachable, 1 event kept in the spool (no answer in time)"},
       "the service away, 1 event kept"},
      {"the reminder gives the newer count",
       {"Sender: server not reachable, 12 events kept in the spool",
        "Sender: the service is still not reachable (no answer in time); 30 events wait in the "
        "spool file"},
       "the service away, 30 events kept"},
      {"away with the events not kept",
       {"Sender: server not reachable, 3 events could not be kept in the spool C:\\s.jsonl: disk "
        "full"},
       "the service away"},
      {"away at the first try, nothing counted",
       {"Sender: cannot reach the service at https://corvane.example: the connection was refused"},
       "the service away"},
      {"back again: the client's state shows",
       {"Draft started.", "Sender: server not reachable, 3 events kept in the spool",
        "Sender: caught up, the spool file is empty again"},
       "recording a draft"},
      {"the login refused comes first",
       {"Draft started.",
        "Sender: login was refused (401); check the user and password of this recorder"},
       "the login refused"},
      {"events waiting for a refused account: the refusal",
       {"Sender: server not reachable, 3 events kept in the spool",
        "Sender: 3 events wait in the spool because the service refused the recorder account "
        "(400); check the recorder account"},
       "the login refused"},
      {"the reminder while refused: still the refusal",
       {"Sender: server not reachable, 3 events kept in the spool",
        "Sender: 5 events wait in the spool file; the service refused the recorder account (400); "
        "check the recorder account"},
       "the login refused"},
      {"signed in after a refusal",
       {"Sender: login was refused (401)", "Sender: signed in to https://corvane.example as \"r\""},
       "waiting for the League Client"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status status;
    for (const std::string& line : c.lines) status.Follow(line);
    EXPECT_EQ(status.Text(), c.want);
    EXPECT_EQ(StatusTitle(status), std::string("corvane recorder 2.0 - ") + c.want);
  }
}

TEST(StatusTest, SaysWhenTheTextChanged) {
  Status status;
  EXPECT_FALSE(status.Follow("Streaming drafts to https://corvane.example"));
  EXPECT_TRUE(status.Follow("Connected to the League Client."));
  EXPECT_FALSE(status.Follow("Connected to the League Client."));
  EXPECT_TRUE(status.Follow("Sender: server not reachable, 2 events kept in the spool"));
  // The client's state moves under the service's: the text stays.
  EXPECT_FALSE(status.Follow("Draft started."));
  EXPECT_TRUE(status.Follow("Sender: caught up, the spool file is empty again"));
  EXPECT_EQ(status.Text(), "recording a draft");
}

// What needs the player, once a stretch; `at` is the minute of each line.
TEST(StatusTest, NoticesOnceAStretch) {
  const std::string refused =
      "Sender: login was refused (401); check the recorder account, or download a new "
      "corvane-recorder.json";
  const std::string away = "Sender: server not reachable, 12 events kept in the spool";
  const std::string still =
      "Sender: the service is still not reachable; 20 events wait in the spool file";
  const std::string lost =
      "Sender: server not reachable, 3 events could not be kept in the spool C:\\s.jsonl: full";
  const std::string caught_up = "Sender: caught up, the spool file is empty again";
  const std::string signed_in = "Sender: signed in to https://corvane.example as \"r\"";
  const std::string away_notice =
      "The service has been away for 10 minutes; 20 events are kept on this computer and will be "
      "sent when it is "
      "back.";
  struct Line {
    int at;
    std::string line;
  };
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::vector<std::string> want;
  } cases[] = {
      {"ordinary progress: none",
       {{0, "Connected to the League Client."}, {1, "Draft started."}, {2, caught_up}},
       {}},
      {"the login refused, once until a sign-in",
       {{0, refused}, {1, refused}, {2, signed_in}, {3, refused}},
       {refused.substr(8), refused.substr(8)}},
      {"away for 10 minutes, seen at the next line",
       {{0, away}, {9, still}, {10, still}, {15, still}},
       {away_notice}},
      {"away twice, each stretch once",
       {{0, away}, {10, still}, {11, caught_up}, {12, away}, {22, still}},
       {away_notice, away_notice}},
      {"away less than 10 minutes", {{0, away}, {5, caught_up}, {6, away}, {14, still}}, {}},
      {"events lost, once until the service took the spool",
       {{0, lost}, {1, lost}, {2, caught_up}, {3, lost}},
       {lost.substr(8), lost.substr(8)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status status;
    std::vector<std::string> got;
    for (const Line& l : c.lines) {
      status.Follow(l.line, Status::Clock::time_point(std::chrono::minutes(l.at)));
      if (std::string notice = status.TakeNotice(); !notice.empty()) got.push_back(notice);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(StatusTest, FollowStatusLogsEveryLineAndTellsEachChange) {
  std::vector<std::string> logged, titles;
  LogFn log = FollowStatus([&](std::string_view line) { logged.emplace_back(line); },
                           [&](const std::string& title) { titles.push_back(title); });
  for (const char* line :
       {"Streaming drafts to https://corvane.example", "Connected to the League Client.",
        "Champ select opened.", "Draft started.", "Draft ended."}) {
    log(line);
  }
  EXPECT_EQ(logged.size(), 5u);
  EXPECT_EQ(logged[3], "Draft started.");
  EXPECT_EQ(titles,
            (std::vector<std::string>{"corvane recorder 2.0 - waiting for the League Client",
                                      "corvane recorder 2.0 - connected",
                                      "corvane recorder 2.0 - recording a draft",
                                      "corvane recorder 2.0 - connected"}));
}

}  // namespace
}  // namespace corvane
