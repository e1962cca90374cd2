#include "lcu-sim/simulator.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>

#include "common/cli.h"
#include "core/client/lockfile.h"
#include "lcu-sim/client_docs.h"
#include "platform/fs.h"
#include "platform/system.h"

namespace corvane::tools::sim {

namespace {

using testing::Request;
using testing::Response;
using testing::TestServer;

constexpr const char* kSessionUri = "/lol-champ-select/v1/session";
constexpr const char* kPhaseUri = "/lol-gameflow/v1/gameflow-phase";
constexpr const char* kGameflowUri = "/lol-gameflow/v1/session";
constexpr const char* kSubscribe = "[5,\"OnJsonApiEvent\"]";
constexpr const char* kLiveAllData = "/liveclientdata/allgamedata";

// How often a wait looks again at what it waits for (it also wakes on stop).
constexpr std::chrono::milliseconds kRecheck(20);

// Phases in which the gameflow session knows the game's id.
const std::set<std::string, std::less<>> kPhasesWithGame = {
    "ChampSelect",     "GameStart",    "InProgress", "Reconnect",
    "WaitingForStats", "PreEndOfGame", "EndOfGame",
};

Response Json(int status, const Value& v) {
  return Response{
      status, Encode(v).value_or("null"), {{"Content-Type", "application/json"}}, false, false};
}

Response Error(int status, const std::string& code, const std::string& message) {
  return Json(status, Value::Obj({{"errorCode", Value::String(code)},
                                  {"httpStatus", Value::Int(status)},
                                  {"implementationDetails", Value::Obj(Object())},
                                  {"message", Value::String(message)}}));
}

std::string PathOf(const std::string& target) { return target.substr(0, target.find('?')); }

// The client's passwords: 22 characters of the URL-safe Base64 alphabet.
bool RandomPassword(std::string* out, std::string* err) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  unsigned char bytes[22];
  if (!platform::SecureRandom(bytes, sizeof bytes, err)) return false;
  out->clear();
  for (unsigned char b : bytes) out->push_back(alphabet[b & 63]);
  return true;
}

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", s);
  return buf;
}

std::string Bytes(std::size_t n) {
  char buf[32];
  if (n >= 1 << 20) {
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(n) / (1 << 20));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(n) / 1024);
  }
  return buf;
}

}  // namespace

Simulator::Simulator(const Scenario& scenario, SimOptions opts, Context& stop)
    : s_(scenario),
      opts_(std::move(opts)),
      stop_(stop),
      lockfile_(platform::PathJoin(opts_.dir, "lockfile")),
      game_id_(scenario.game_id),
      queue_id_(scenario.queue_id),
      champ_(scenario) {}

Simulator::~Simulator() {
  StopClient();
  live_.reset();
}

bool Simulator::Check(const Scenario& scenario, std::string* err) {
  Context never;
  Simulator dry(scenario, SimOptions{}, never);
  bool stopped = false;
  return dry.Play(false, &stopped, err);
}

std::string Simulator::Who(int cell) const {
  const Player& p = s_.players[static_cast<std::size_t>(cell)];
  return std::string(cell < 5 ? "Blue " : "Red ") + std::to_string(cell % 5 + 1) + " (" +
         p.game_name + ")";
}

std::string Simulator::ChampionName(std::int64_t id) const {
  const Champion* c = ChampionById(id);
  return c != nullptr ? std::string(c->name) : "champion " + std::to_string(id);
}

std::int64_t Simulator::GameIdLocked() const {
  if (kPhasesWithGame.count(phase_) == 0) return 0;
  return game_id_override_ != 0 ? game_id_override_ : game_id_;
}

double Simulator::GameTimeLocked() const {
  if (game_state_ != GameState::kRunning || !game_) return 0;
  double real =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - game_started_).count();
  return std::min(game_->end_s(), real * s_.game.rate * opts_.speed);
}

bool Simulator::Apply(const Step& st, std::vector<Push>* pushes, std::string* what,
                      std::string* err) {
  using K = Step::Kind;
  auto session_push = [&](const char* type) {
    session_ = champ_.Session(scenario_ms_, NowMs());
    pushes->push_back({kSessionUri, type, session_});
  };
  auto need_draft = [&]() {
    if (champ_.active()) return true;
    *err = "no champion select is open";
    return false;
  };
  std::string champion = st.champion != nullptr ? std::string(st.champion->name) : "";
  std::int64_t champion_id = st.champion != nullptr ? st.champion->id : 0;
  switch (st.kind) {
    case K::kPhase:
      phase_ = st.text;
      pushes->push_back({kPhaseUri, "Update", Value::String(phase_)});
      pushes->push_back(
          {kGameflowUri, "Update", GameflowSession(s_, phase_, GameIdLocked(), queue_id_)});
      *what = "phase " + phase_;
      return true;
    case K::kGameflow:
      game_id_override_ = st.number;
      if (st.queue_id != 0) queue_id_ = st.queue_id;
      pushes->push_back(
          {kGameflowUri, "Update", GameflowSession(s_, phase_, GameIdLocked(), queue_id_)});
      *what = "gameflow session, game " + std::to_string(GameIdLocked()) + ", queue " +
              std::to_string(queue_id_);
      return true;
    case K::kChampSelectStart:
      if (champ_.active()) {
        *err = "champion select is open already";
        return false;
      }
      if (st.number != 0) {
        game_id_ = st.number;
        game_id_override_ = 0;
      }
      champ_.Start(scenario_ms_, game_id_);
      session_push("Create");
      *what =
          "champion select opens (" + s_.queue_name + ", game " + std::to_string(game_id_) + ")";
      return true;
    case K::kTimer:
      if (!champ_.SetTimer(st.text, scenario_ms_, err)) return false;
      session_push("Update");
      *what = "timer " + st.text;
      return true;
    case K::kIntent:
      if (!need_draft() || !champ_.Intent(st.cell, champion_id, err)) return false;
      session_push("Update");
      *what = Who(st.cell) + " would like " + champion;
      return true;
    case K::kHover:
      if (!need_draft() || !champ_.Hover(st.cell, champion_id, err)) return false;
      session_push("Update");
      *what = Who(st.cell) + " hovers " + champion;
      return true;
    case K::kBan:
      if (!need_draft() || !champ_.Ban(st.cell, champion_id, scenario_ms_, err)) return false;
      session_push("Update");
      *what = Who(st.cell) + " bans " + champion;
      return true;
    case K::kPick:
      if (!need_draft() || !champ_.Pick(st.cell, champion_id, scenario_ms_, err)) return false;
      session_push("Update");
      *what = Who(st.cell) + " locks in " + champion;
      if (champ_.timer_phase() == "FINALIZATION") *what += "; finalization";
      return true;
    case K::kTradeRequest:
      if (!need_draft() || !champ_.TradeRequest(st.cell, st.other, err)) return false;
      session_push("Update");
      *what = Who(st.cell) + " offers " + Who(st.other) + " a trade";
      return true;
    case K::kTradeAccept:
      if (!need_draft() || !champ_.TradeAccept(st.cell, st.other, err)) return false;
      session_push("Update");
      *what = Who(st.other) + " accepts: " + Who(st.cell) + " now plays " +
              ChampionName(champ_.ChampionOf(st.cell)) + ", " + Who(st.other) + " " +
              ChampionName(champ_.ChampionOf(st.other));
      return true;
    case K::kTouch:
      if (!need_draft()) return false;
      session_push("Update");
      *what = "session update (" + champ_.timer_phase() + " timer)";
      return true;
    case K::kChampSelectEnd:
      if (!need_draft()) return false;
      champ_.End();
      session_ = Value();
      pushes->push_back({kSessionUri, "Delete", Value()});
      *what = "champion select closes";
      return true;
    case K::kNoise: {
      std::size_t size = 0;
      std::string uri;
      for (std::int64_t i = 0; i < st.count; ++i) {
        ClientEvent e = Noise(s_, st.text, noise_n_++, st.number, session_);
        if (uri.empty()) uri = e.uri;
        if (i == 0) size = Encode(e.data).value_or("").size();
        pushes->push_back({e.uri, e.event_type, std::move(e.data)});
      }
      // Long resource paths are cut after their fourth part, to keep the line short.
      std::size_t cut = 0;
      for (int slash = 0; slash < 3 && cut != std::string::npos; ++slash) {
        cut = uri.find('/', cut + 1);
      }
      if (uri.size() > 48 && cut != std::string::npos) uri = uri.substr(0, cut) + "/...";
      *what = std::to_string(st.count) + " unrelated event" + (st.count == 1 ? "" : "s") + " (" +
              uri + (size >= 65536 ? ", " + Bytes(size) : "") + ")";
      return true;
    }
    case K::kGame:
      if (!s_.game.present) {
        *err = "the scenario has no game";
        return false;
      }
      if (st.text == "loading") {
        if (game_state_ != GameState::kNone && game_state_ != GameState::kClosed) {
          *err = "a game is loaded already";
          return false;
        }
        game_state_ = GameState::kLoading;
        *what = "game loading (live data not yet served)";
      } else if (st.text == "running") {
        if (game_state_ == GameState::kRunning) {
          *err = "the game runs already";
          return false;
        }
        std::vector<const Champion*> champions;
        for (const Player& p : s_.players) {
          const Champion* c = ChampionById(champ_.ChampionOf(p.cell));
          if (c == nullptr) c = p.champion;
          if (c == nullptr) {
            *err = "cell " + std::to_string(p.cell) +
                   " has no champion for the game (no pick, no \"champion\" in players)";
            return false;
          }
          champions.push_back(c);
        }
        game_ = std::make_shared<const LiveGame>(s_, std::move(champions));
        game_started_ = std::chrono::steady_clock::now();
        game_state_ = GameState::kRunning;
        *what = "game running: " + Seconds(s_.game.end_s) + " s of game time at x" +
                Seconds(s_.game.rate * opts_.speed);
      } else {
        if (game_state_ != GameState::kLoading && game_state_ != GameState::kRunning) {
          *err = "no game is loading or running";
          return false;
        }
        game_state_ = GameState::kClosed;
        *what = "game closed";
      }
      return true;
    default:
      *err = "not a state step";
      return false;
  }
}

bool Simulator::Play(bool live, bool* stopped, std::string* err) {
  using K = Step::Kind;
  *stopped = false;
  bool client_up = true;  // the client starts before the first step
  bool published = !s_.lockfile_late;
  for (std::size_t i = 0; i < s_.steps.size(); ++i) {
    const Step& st = s_.steps[i];
    auto fail = [&](const std::string& why) {
      *err = "step " + std::to_string(i) + " (" + st.name + "): " + why;
      return false;
    };
    {
      std::lock_guard<std::mutex> lock(mu_);
      scenario_ms_ += st.after_ms;
    }
    if (live && st.after_ms > 0 &&
        !Sleep(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::milli>(static_cast<double>(st.after_ms) /
                                                      opts_.speed)))) {
      *stopped = true;
      return true;
    }
    std::string what, why;
    std::vector<Push> pushes;
    std::vector<std::string> busy_rest;  // frames a busy step pushed after its last line
    switch (st.kind) {
      case K::kWaitRecorder: {
        if (!client_up || !published) return fail("no client with a lockfile is running");
        if (!live) break;
        bool connected = false;
        if (!WaitRecorder(std::chrono::milliseconds(st.number), &connected)) {
          *stopped = true;
          return true;
        }
        what = connected
                   ? "recorder connected and read the snapshot"
                   : "no recorder connected within " + Seconds(st.number / 1000.0) + " s; going on";
        break;
      }
      case K::kWaitGameTime: {
        double now_s = 0;
        {
          std::lock_guard<std::mutex> lock(mu_);
          if (game_state_ != GameState::kRunning) return fail("no game is running");
          if (st.seconds > s_.game.end_s) return fail("the game ends before that");
          now_s = GameTimeLocked();
        }
        if (live && st.seconds > now_s) {
          double real = (st.seconds - now_s) / (s_.game.rate * opts_.speed);
          if (!Sleep(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double>(real)))) {
            *stopped = true;
            return true;
          }
        }
        what = "game clock at " + Seconds(st.seconds) + " s";
        break;
      }
      case K::kWaitLivePolls: {
        {
          std::lock_guard<std::mutex> lock(mu_);
          if (game_state_ != GameState::kRunning) return fail("no game is running");
        }
        if (!live) break;
        bool polled = false;
        if (!WaitLivePolls(st.count, std::chrono::milliseconds(st.number), &polled)) {
          *stopped = true;
          return true;
        }
        what = polled ? "live data read " + std::to_string(st.count) + " more time" +
                            (st.count == 1 ? "" : "s")
                      : "live data not read within " + Seconds(st.number / 1000.0) + " s; going on";
        break;
      }
      case K::kSocketDrop:
        if (!client_up) return fail("the client is not running");
        if (live) client_->DropWebSockets();
        what = "event socket dropped";
        break;
      case K::kClientRestart:
      case K::kClientClose:
        if (!client_up) return fail("the client is not running");
        if (live) StopClient();
        client_up = false;
        what = "client closed, lockfile removed";
        if (st.kind == K::kClientClose) break;
        [[fallthrough]];
      case K::kClientStart:
        if (client_up) return fail("the client is running already");
        if (live && !StartClient(true, &why)) return fail(why);
        client_up = true;
        published = true;
        what = st.kind == K::kClientStart ? "client started" : "client restarted";
        if (live) {
          what += " on " + client_->host() + " with a new password; lockfile " + lockfile_;
        }
        break;
      case K::kBusy: {
        {
          std::lock_guard<std::mutex> lock(mu_);
          if (!champ_.active()) return fail("no champion select is open");
          if (!live) scenario_ms_ += static_cast<std::int64_t>(st.seconds * 1000);
        }
        if (!client_up) return fail("the client is not running");
        if (live && !Busy(st, i, &busy_rest, &what)) {
          *stopped = true;
          return true;
        }
        break;
      }
      case K::kPublishLockfile:
        if (!client_up || published) return fail("the lockfile is there already (or no client)");
        if (live && !PublishLockfile(&why)) return fail(why);
        published = true;
        what = "lockfile written: " + lockfile_;
        break;
      default: {
        std::lock_guard<std::mutex> lock(mu_);
        if (!Apply(st, &pushes, &what, &why)) return fail(why);
        break;
      }
    }
    if (!live) continue;
    std::vector<std::string> uris = std::move(busy_rest);
    if (client_up && client_) {
      for (const Push& p : pushes) {
        client_->PushText(EventFrame(p.uri, p.event_type, p.data));
        uris.push_back(p.event_type + " " + p.uri);
      }
    }
    PrintLine(Head(i) + what + (st.note.empty() ? "" : "  -- " + st.note));
    PrintStep(st.name, i, uris);
  }
  return true;
}

std::string Simulator::Head(std::size_t index) const {
  double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  char head[48];
  std::snprintf(head, sizeof head, "[%6.1fs] #%02zu ", at, index);
  return head;
}

void Simulator::PrintStep(const std::string& name, std::size_t index,
                          const std::vector<std::string>& uris) {
  List pushed;
  for (const std::string& u : uris) pushed.push_back(Value::String(u));
  const std::int64_t us = NowUs();
  Value machine = Value::Obj({{"do", Value::String(name)},
                              {"i", Value::Int(static_cast<std::int64_t>(index))},
                              {"pushed", Value::Array(std::move(pushed))},
                              {"t_ms", Value::Int(us / 1000)},
                              {"t_us", Value::Int(us)}});
  PrintLine("@step " + Encode(machine).value_or("{}"));
}

bool Simulator::Busy(const Step& st, std::size_t index, std::vector<std::string>* rest,
                     std::string* what) {
  using Clock = std::chrono::steady_clock;
  auto span = [](double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  const double seconds = (opts_.busy_seconds > 0 ? opts_.busy_seconds : st.seconds) / opts_.speed;
  const double rate = st.rate * opts_.speed;
  const double noise_rate = st.noise_rate * opts_.speed;
  const auto size = static_cast<std::size_t>(st.number);
  // The small unrelated resources in turn; after each session update the
  // client's older champion-select resource mirrors it, as a real client's does.
  static constexpr std::string_view kSmall[] = {"chat",     "friend",   "hovercard",
                                                "summoner", "settings", "patcher"};
  std::int64_t base_ms = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    base_ms = scenario_ms_;
  }
  char rates[160];
  std::snprintf(rates, sizeof rates,
                "busy for %.1f s: %.0f session updates%s and %.0f unrelated events a second",
                seconds, rate, size > 0 ? (" of about " + Bytes(size)).c_str() : "", noise_rate);
  PrintLine(Head(index) + rates);

  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + span(seconds);
  std::int64_t sessions = 0, noise = 0, small = 0;
  bool mirror = false;
  std::vector<std::string> uris;
  for (;;) {
    Clock::time_point next_session = start + span(static_cast<double>(sessions) / rate);
    Clock::time_point next_noise = noise_rate > 0
                                       ? start + span(static_cast<double>(noise) / noise_rate)
                                       : Clock::time_point::max();
    bool session = next_session <= next_noise;
    Clock::time_point next = session ? next_session : next_noise;
    if (next >= end) break;
    Clock::time_point now = Clock::now();
    if (next > now && !Sleep(next - now)) return false;
    std::string uri, type;
    Value data;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (session) {
        double elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        scenario_ms_ = base_ms + static_cast<std::int64_t>(elapsed_ms * opts_.speed);
        session_ = champ_.Session(scenario_ms_, NowMs(), size);
        uri = kSessionUri;
        type = "Update";
        data = session_;
      } else {
        std::string_view kind = mirror ? "team-builder" : kSmall[small++ % std::size(kSmall)];
        ClientEvent e = Noise(s_, kind, noise_n_++, 0, session_);
        uri = std::move(e.uri);
        type = std::move(e.event_type);
        data = std::move(e.data);
        mirror = false;
      }
    }
    client_->PushText(EventFrame(uri, type, data));
    uris.push_back(type + " " + uri);
    if (session) {
      ++sessions;
      mirror = true;
      PrintStep(st.name, index, uris);
      uris.clear();
    } else {
      ++noise;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    scenario_ms_ = base_ms + static_cast<std::int64_t>(seconds * opts_.speed * 1000);
  }
  *rest = std::move(uris);
  *what = "busy: " + std::to_string(sessions) + " session updates and " + std::to_string(noise) +
          " unrelated events in " + Seconds(seconds) + " s";
  return true;
}

bool Simulator::Run(bool* stopped, std::string* err) {
  started_ = std::chrono::steady_clock::now();
  try {
    TestServer::Options o;
    o.port = static_cast<std::uint16_t>(opts_.live_port);
    live_ = std::make_unique<TestServer>(o);
  } catch (const std::exception& e) {
    *err = "cannot serve the game's live data on 127.0.0.1:" + std::to_string(opts_.live_port) +
           " (is a game or another simulator running?): " + e.what();
    return false;
  }
  live_->SetHandler([this](const Request& r) { return HandleLive(r); });
  if (!StartClient(!s_.lockfile_late, err)) return false;
  PrintLine("client running on " + client_->host() + "; lockfile " + lockfile_ +
            (s_.lockfile_late ? " (written later)" : ""));
  PrintLine("game live data on " + live_->url(kLiveAllData));
  PrintLine("playing \"" + s_.name + "\" (" + std::to_string(s_.steps.size()) +
            " steps) at speed " + Seconds(opts_.speed));
  bool ok = Play(true, stopped, err);
  StopClient();
  live_.reset();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  if (ok) {
    PrintLine(*stopped ? "stopped before the scenario ended; lockfile removed"
                       : "scenario finished in " + Seconds(took) + " s; lockfile removed");
  }
  return ok;
}

bool Simulator::StartClient(bool publish, std::string* err) {
  std::string password;
  if (!RandomPassword(&password, err)) return false;
  std::string auth = "Basic " + base64Encode("riot:" + password);
  try {
    client_ = std::make_unique<TestServer>();
  } catch (const std::exception& e) {
    *err = std::string("cannot start the client's server: ") + e.what();
    return false;
  }
  client_->SetHandler([this, auth](const Request& r) { return HandleClient(r, auth); });
  client_->SetUpgradeHandler(
      [this, auth](const Request& r, std::string* sub) { return HandleUpgrade(r, sub, auth); });
  {
    std::lock_guard<std::mutex> lock(mu_);
    session_reads_ = 0;
    client_running_ = true;
  }
  lockfile_text_ = "LeagueClient:" + std::to_string(::getpid()) + ":" +
                   std::to_string(client_->port()) + ":" + password + ":https";
  if (publish && !PublishLockfile(err)) {
    client_.reset();
    return false;
  }
  return true;
}

bool Simulator::PublishLockfile(std::string* err) {
  std::string tmp = lockfile_ + ".tmp";
  // Written whole and renamed, so a reader never sees half a lockfile.
  if (!platform::WriteFileTruncate(tmp, lockfile_text_) || !platform::RenameFile(tmp, lockfile_)) {
    platform::RemoveFile(tmp);
    *err = "cannot write the lockfile " + lockfile_;
    return false;
  }
  return true;
}

void Simulator::StopClient() {
  if (!client_) return;
  platform::RemoveFile(lockfile_);
  client_.reset();
  std::lock_guard<std::mutex> lock(mu_);
  client_running_ = false;
}

Response Simulator::HandleClient(const Request& r, const std::string& auth) {
  if (r.header("authorization") != auth) {
    return Error(401, "RPC_ERROR", "Unauthorized request");
  }
  if (r.method != "GET") return Error(405, "RPC_ERROR", "Only GET is served here");
  std::string path = PathOf(r.target);
  std::lock_guard<std::mutex> lock(mu_);
  if (path == kPhaseUri) return Json(200, Value::String(phase_));
  if (path == kGameflowUri) {
    return Json(200, GameflowSession(s_, phase_, GameIdLocked(), queue_id_));
  }
  if (path == kSessionUri) {
    ++session_reads_;
    cv_.notify_all();
    if (session_.is_null()) return Error(404, "RPC_ERROR", "No active delegate");
    return Json(200, session_);
  }
  return Error(404, "RESOURCE_NOT_FOUND", "Unknown resource " + path);
}

int Simulator::HandleUpgrade(const Request& r, std::string* subprotocol, const std::string& auth) {
  if (r.header("authorization") != auth) return 401;
  for (std::string p : Split(r.header("sec-websocket-protocol"), ',')) {
    p.erase(0, p.find_first_not_of(' '));
    p.erase(p.find_last_not_of(' ') + 1);
    if (p == "wamp") {
      *subprotocol = "wamp";
      return 101;
    }
  }
  return 400;
}

Response Simulator::HandleLive(const Request& r) {
  if (r.method != "GET") return Error(405, "RPC_ERROR", "Only GET is served here");
  std::string path = PathOf(r.target);
  std::shared_ptr<const LiveGame> game;
  double t = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (game_state_ == GameState::kRunning) {
      game = game_;
      t = GameTimeLocked();
    }
  }
  if (!game) return Error(404, "RESOURCE_NOT_FOUND", "No game data available");
  const Player& me = s_.players[static_cast<std::size_t>(s_.local_cell)];
  Value doc;
  if (path == kLiveAllData) {
    doc = game->AllGameData(t);
  } else if (path == "/liveclientdata/activeplayer") {
    doc = game->ActivePlayer(t);
  } else if (path == "/liveclientdata/activeplayername") {
    doc = Value::String(me.game_name + "#" + me.tag_line);
  } else if (path == "/liveclientdata/playerlist") {
    doc = game->PlayerList(t);
  } else if (path == "/liveclientdata/eventdata") {
    doc = game->EventData(t);
  } else if (path == "/liveclientdata/gamestats") {
    doc = game->GameStats(t);
  } else {
    return Error(404, "RESOURCE_NOT_FOUND", "Unknown resource " + path);
  }
  Response resp = Json(200, doc);
  if (path == kLiveAllData) {
    std::lock_guard<std::mutex> lock(mu_);
    ++live_polls_;
    cv_.notify_all();
  }
  return resp;
}

bool Simulator::Sleep(std::chrono::steady_clock::duration d) { return !stop_.WaitFor(d); }

bool Simulator::WaitRecorder(std::chrono::milliseconds timeout, bool* connected) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  ScopedCallback wake(stop_, [this] {
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  });
  for (;;) {
    if (stop_.Done()) return false;
    // The recorder is there once a subscribed socket is open and it has read
    // the champion-select session after subscribing (its snapshot). Each of
    // its connections subscribes once and reads the session once; each
    // listener opens and subscribes one socket, and reads nothing.
    const std::int64_t listeners = opts_.listeners;
    std::size_t open = client_->OpenWebSockets();
    std::vector<std::string> messages = client_->WebSocketMessages();
    std::int64_t subscriptions = std::count(messages.begin(), messages.end(), kSubscribe);
    std::unique_lock<std::mutex> lock(mu_);
    if (static_cast<std::int64_t>(open) > listeners && subscriptions > listeners &&
        session_reads_ >= subscriptions - listeners) {
      *connected = true;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      *connected = false;
      return true;
    }
    cv_.wait_for(lock, kRecheck);
  }
}

bool Simulator::WaitLivePolls(std::int64_t n, std::chrono::milliseconds timeout, bool* polled) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  ScopedCallback wake(stop_, [this] {
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu_);
  std::int64_t target = live_polls_ + n;
  bool reached =
      cv_.wait_until(lock, deadline, [&] { return stop_.Done() || live_polls_ >= target; });
  if (stop_.Done()) return false;
  *polled = reached;
  return true;
}

}  // namespace corvane::tools::sim
