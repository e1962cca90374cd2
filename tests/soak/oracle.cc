#include "soak/oracle.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "core/json/json.h"

namespace corvane::soak {

namespace {

constexpr const char* kUploadPath = "/api/corvane/lcu/events";

// A client state's wall-clock stamp (the session's timer.internalNowInEpochMs).
std::optional<std::int64_t> StampOf(const Value& state) {
  return asInt(state["timer"]["internalNowInEpochMs"]);
}

// Bans and picks completed in a draft state.
int Completed(const Value& state) {
  int n = 0;
  if (const List* groups = asList(state["actions"])) {
    for (const Value& g : *groups) {
      const List* actions = asList(g);
      if (actions == nullptr) continue;
      for (const Value& a : *actions) {
        std::optional<std::string_view> type = asString(a["type"]);
        if (a["completed"].is_bool() && a["completed"].bool_value() &&
            (type == "ban" || type == "pick")) {
          ++n;
        }
      }
    }
  }
  return n;
}

struct Event {
  std::string raw;
  Value v;
  std::string type;
  std::string draft;
  std::int64_t seq = 0;
  std::int64_t client_ts = 0;
  int step = -1;  // draft_state: the client step whose session it carries
  int life = -1;  // the recorder run that made it (by its client_ts)
};

// A draft may go on in a later recorder run (the recorder keeps it across a
// restart), never back in an earlier one.
struct Draft {
  std::vector<const Event*> events;  // distinct, in order of first arrival
  int life = -1;                     // the latest run that made one of its events
  std::set<int> lives;
};

class Judge_ {
 public:
  explicit Judge_(const OracleInput& in) : in_(in) {}

  OracleReport Run() {
    if (in_.played.size() != in_.planned.size()) {
      Fail("the simulator played " + std::to_string(in_.played.size()) + " of the " +
           std::to_string(in_.planned.size()) + " steps");
    }
    for (std::size_t i = 0; i < in_.played.size(); ++i) {
      if (in_.played[i].index != static_cast<int>(i)) {
        Fail("the simulator's steps came out of order at step " + std::to_string(i));
        return r_;
      }
    }
    ReadRequests();
    ReadConsoles();
    CheckDrafts();
    CheckLives();
    CheckCoverage();
    return r_;
  }

 private:
  void Fail(const std::string& what) { r_.failures.push_back(what); }

  // The session step whose document carries `stamp`: the simulator stamps a
  // session when it applies the step, after the line of the step before.
  int StepOf(std::int64_t stamp) const {
    auto it = std::lower_bound(in_.played.begin(), in_.played.end(), stamp,
                               [](const PlayedStep& p, std::int64_t t) { return p.t_ms < t; });
    if (it == in_.played.end()) return -1;
    std::size_t i = static_cast<std::size_t>(it - in_.played.begin());
    if (i > 0 && in_.played[i - 1].t_ms >= stamp) return -1;
    if (!in_.planned[i].session_push || !in_.played[i].session_pushed) return -1;
    return static_cast<int>(i);
  }

  int LifeOf(std::int64_t client_ts) const {
    for (std::size_t i = 0; i < in_.lives.size(); ++i) {
      if (client_ts >= in_.lives[i].spawn_ms && client_ts <= in_.lives[i].end_ms) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  std::optional<Event> Parse(const std::string& raw) {
    std::optional<Value> v = Decode(raw, nullptr, true);
    if (!v || !v->is_object()) return std::nullopt;
    Event e;
    e.raw = raw;
    e.type = std::string(asString((*v)["type"]).value_or(""));
    e.draft = std::string(asString((*v)["draft"]).value_or(""));
    e.seq = asInt((*v)["seq"]).value_or(0);
    e.client_ts = asInt((*v)["client_ts"]).value_or(0);
    if (e.type == "draft_state") {
      std::optional<std::int64_t> stamp = StampOf((*v)["state"]);
      e.step = stamp ? StepOf(*stamp) : -1;
    }
    e.v = std::move(*v);
    return e;
  }

  void ReadRequests() {
    for (const ServiceRequest& q : in_.requests) {
      if (!q.fault.empty()) ++r_.faults;
      if (q.path != kUploadPath) continue;
      ++r_.uploads;
      if (q.answer == "413" && q.events.size() == 1) {
        ++r_.single_413;
        if (std::optional<Event> e = Parse(q.events[0])) dropped_.push_back(std::move(*e));
      }
      if (q.answer != "200") continue;
      for (const std::string& raw : q.events) {
        auto seen = arrivals_.find(raw);
        if (seen != arrivals_.end()) {
          ++seen->second;
          continue;
        }
        std::optional<Event> e = Parse(raw);
        if (!e) {
          Fail("the service took an event that is not a JSON object: " + raw.substr(0, 120));
          continue;
        }
        if (e->type == "heartbeat") continue;
        arrivals_[raw] = 1;
        events_.push_back(std::make_unique<Event>(std::move(*e)));
      }
    }
    r_.events_received = static_cast<int>(events_.size());
    std::set<std::string> spooled;
    for (const RecorderLife& l : in_.lives)
      spooled.insert(l.spool_after.begin(), l.spool_after.end());
    for (const auto& [raw, n] : arrivals_) {
      if (n < 2) continue;
      r_.duplicates += n - 1;
      // The only way to a second arrival: the batch was taken, but its
      // recorder ended before it could strike it from its spool file.
      if (spooled.count(raw) == 0) {
        Fail("an event arrived " + std::to_string(n) +
             " times but never stood in a spool file at a recorder's end: " + raw.substr(0, 160));
      }
    }
  }

  bool Dropped(const std::string& type, const std::string& draft, std::int64_t seq = 0) const {
    for (const Event& e : dropped_) {
      if (e.type == type && e.draft == draft && (type != "draft_state" || e.seq == seq))
        return true;
    }
    return false;
  }

  void ReadConsoles() {
    const char* bad[] = {"Skipped one event", "could not be encoded", "could not be kept",
                         "rejected a", "refused as malformed"};
    for (std::size_t i = 0; i < in_.lives.size(); ++i) {
      const RecorderLife& l = in_.lives[i];
      std::size_t pos = 0;
      int spool_lines = -1;
      while (pos < l.out.size()) {
        std::size_t end = l.out.find('\n', pos);
        if (end == std::string::npos) end = l.out.size();
        std::string line = l.out.substr(pos, end - pos);
        pos = end + 1;
        if (line.find("one event is too big for the server and was dropped") != std::string::npos) {
          ++r_.drop_lines;
        }
        for (const char* b : bad) {
          if (line.find(b) != std::string::npos) {
            Fail("recorder run " + std::to_string(i + 1) + " says: " + line);
          }
        }
        const std::string marker = " from the spool file will be sent first";
        std::size_t m = line.find(marker);
        std::size_t s = line.find("Sender: ");
        if (m != std::string::npos && s != std::string::npos && spool_lines < 0) {
          spool_lines = std::atoi(line.c_str() + s + 8);
        }
      }
      std::size_t before = i == 0 ? 0 : in_.lives[i - 1].spool_after.size();
      if (static_cast<std::size_t>(std::max(spool_lines, 0)) != before) {
        Fail("recorder run " + std::to_string(i + 1) + " found " +
             std::to_string(std::max(spool_lines, 0)) + " events in the spool file, which held " +
             std::to_string(before));
      }
    }
    if (r_.drop_lines > r_.single_413) {
      Fail(std::to_string(r_.drop_lines) + " events were dropped as too big, but only " +
           std::to_string(r_.single_413) + " uploads of one event were answered 413");
    }
    // A recorder ended between the answer and its message is the only gap.
    if (r_.drop_lines + static_cast<int>(in_.lives.size()) < r_.single_413) {
      Fail(std::to_string(r_.single_413) + " uploads of one event were answered 413, but only " +
           std::to_string(r_.drop_lines) + " drops were reported");
    }
    if (!in_.lives.empty() && in_.lives.back().spool_file_after) {
      Fail("the spool file is still there after the last recorder stopped");
    }
  }

  void CheckDrafts() {
    std::map<int, std::string> content;  // client step -> the state's text
    for (const auto& e : events_) {
      if (e->draft.empty()) {
        if (e->type != "heartbeat")
          Fail("a " + e->type + " event without a draft: " + e->raw.substr(0, 120));
        continue;
      }
      Draft& d = drafts_[e->draft];
      d.events.push_back(e.get());
      int life = LifeOf(e->client_ts);
      e->life = life;
      if (life < 0) Fail("an event stamped outside every recorder run: " + e->raw.substr(0, 120));
      if (life < d.life) {
        Fail("draft " + e->draft + " has an event of recorder run " + std::to_string(life + 1) +
             " after one of run " + std::to_string(d.life + 1));
      }
      d.life = std::max(d.life, life);
      if (life >= 0) d.lives.insert(life);
      if (e->type != "draft_state") continue;
      if (e->step < 0) {
        Fail("a draft_state matches no session the client pushed: " + e->raw.substr(0, 160));
        continue;
      }
      const PlannedStep& p = in_.planned[static_cast<std::size_t>(e->step)];
      const Value& state = e->v["state"];
      std::string text = Encode(state).value_or("");
      auto [it, fresh] = content.emplace(e->step, text);
      if (!fresh && it->second != text) {
        Fail("two draft_state events carry step " + std::to_string(e->step) +
             "'s session with different contents");
      }
      int completed = Completed(state);
      std::string timer(asString(state["timer"]["phase"]).value_or(""));
      if (completed != p.completed || timer != p.timer) {
        Fail("the state of step " + std::to_string(e->step) + " (" + p.kind + ") shows " +
             std::to_string(completed) + " bans and picks in " + timer + ", the client had " +
             std::to_string(p.completed) + " in " + p.timer);
      }
    }
    r_.drafts_received = static_cast<int>(drafts_.size());

    for (const auto& [id, d] : drafts_) {
      const Event* start = nullptr;
      const Event* end = nullptr;
      std::int64_t last_seq = 0;
      int last_step = -1, client_draft = -1;
      std::set<std::int64_t> seqs;
      std::size_t first_state = d.events.size(), last_state = 0;
      for (std::size_t i = 0; i < d.events.size(); ++i) {
        const Event* e = d.events[i];
        if (e->type == "draft_start") {
          if (start != nullptr) Fail("draft " + id + " started twice");
          start = e;
          if (i > first_state) Fail("draft " + id + ": its draft_start came after its states");
        } else if (e->type == "draft_end") {
          if (end != nullptr) Fail("draft " + id + " ended twice");
          end = e;
        } else if (e->type == "draft_state") {
          first_state = std::min(first_state, i);
          last_state = i;
          if (end != nullptr) Fail("draft " + id + ": a state came after its draft_end");
          if (e->seq <= last_seq) {
            Fail("draft " + id + ": seq " + std::to_string(e->seq) + " came after seq " +
                 std::to_string(last_seq));
          }
          last_seq = std::max(last_seq, e->seq);
          seqs.insert(e->seq);
          if (e->step < 0) continue;
          if (e->step < last_step) {
            Fail("draft " + id + ": seq " + std::to_string(e->seq) + " carries step " +
                 std::to_string(e->step) + ", older than step " + std::to_string(last_step) +
                 " before it");
          }
          last_step = std::max(last_step, e->step);
          int cd = in_.planned[static_cast<std::size_t>(e->step)].draft;
          if (client_draft >= 0 && cd != client_draft) {
            Fail("draft " + id + " holds states of two client drafts");
          }
          client_draft = cd;
          step_life_[e->step].insert(e->life);
          if (e->seq == 1 && start != nullptr && start->v["resumed"].is_bool() &&
              !start->v["resumed"].bool_value() &&
              in_.planned[static_cast<std::size_t>(e->step)].kind != "champ_select_start") {
            Fail("draft " + id + " began with resumed false, but not at the client's Create");
          }
        }
      }
      // A run that was killed may leave seqs out: the states on their way in,
      // and those a new run skips past to be above every seq the killed one
      // sent. Only between a killed run's last seq and a later run's first.
      const Draft& draft = d;  // a structured binding cannot be captured (clang 14)
      auto across_a_kill = [&](std::int64_t s) {
        int before = -1, after = -1;
        for (const Event* e : draft.events) {
          if (e->type != "draft_state") continue;
          if (e->seq < s) before = e->life;
          if (e->seq > s && after < 0) after = e->life;
        }
        return before >= 0 && after > before && in_.lives[static_cast<std::size_t>(before)].killed;
      };
      for (std::int64_t s = 1; s < last_seq; ++s) {
        if (seqs.count(s) == 0 && !Dropped("draft_state", id, s) && !across_a_kill(s)) {
          Fail("draft " + id + ": seq " + std::to_string(s) + " never arrived, but seq " +
               std::to_string(last_seq) + " did");
        }
      }
      if (first_state < d.events.size() && start == nullptr && !Dropped("draft_start", id)) {
        Fail("draft " + id + " has states but no draft_start");
      }
      if (end != nullptr && last_state > 0 && end->client_ts < d.events[last_state]->client_ts) {
        Fail("draft " + id + " ended before its last state");
      }
      for (int life : d.lives) {
        life_drafts_[life].push_back({start != nullptr ? start->client_ts : d.events[0]->client_ts,
                                      id, client_draft, end != nullptr});
      }
    }
  }

  // Within one recorder run, events go out in the order they were made: a
  // draft that a later draft followed has ended first.
  void CheckLives() {
    for (auto& [life, list] : life_drafts_) {
      std::sort(list.begin(), list.end());
      for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        const auto& [ts, id, cd, ended] = list[i];
        const auto& next = list[i + 1];
        if (!ended && !Dropped("draft_end", id)) {
          Fail("draft " + id + " never ended, yet draft " + std::get<1>(next) +
               " of the same recorder run followed it");
        }
        if (cd >= 0 && std::get<2>(next) >= 0 && std::get<2>(next) <= cd) {
          Fail("drafts " + id + " and " + std::get<1>(next) +
               " hold the same or swapped client drafts");
        }
      }
    }
  }

  // The recorder that was connected to the client when step `t` pushed; -1
  // for none.
  int ConnectedLife(std::int64_t t) const {
    std::vector<std::int64_t> drops;
    for (std::size_t i = 0; i < in_.played.size(); ++i) {
      const std::string& k = in_.planned[i].kind;
      if (k == "socket_drop" || k == "client_restart") drops.push_back(in_.played[i].t_ms);
    }
    for (std::size_t li = 0; li < in_.lives.size(); ++li) {
      const RecorderLife& l = in_.lives[li];
      for (std::int64_t c : l.connected_ms) {
        std::int64_t stop = l.end_ms;
        for (std::int64_t d : drops) {
          if (d > c) {
            stop = std::min(stop, d);
            break;
          }
        }
        if (t > c && t <= stop) return static_cast<int>(li);
      }
    }
    return -1;
  }

  void CheckCoverage() {
    std::map<int, int> last_delivered;  // life -> the newest client step it delivered
    for (const auto& [step, lives] : step_life_) {
      for (int l : lives)
        last_delivered[l] = std::max(last_delivered.count(l) ? last_delivered[l] : -1, step);
    }
    std::set<int> dropped_steps;
    for (const Event& e : dropped_) {
      if (e.step >= 0) dropped_steps.insert(e.step);
    }
    for (std::size_t i = 0; i < in_.planned.size() && i < in_.played.size(); ++i) {
      if (!in_.planned[i].session_push || !in_.played[i].session_pushed) continue;
      ++r_.client_states;
      int step = static_cast<int>(i);
      if (step_life_.count(step) != 0) {
        ++r_.states_received;
        continue;
      }
      if (dropped_steps.count(step) != 0) {
        ++r_.dropped_413;
        continue;
      }
      std::int64_t t = in_.played[i].t_ms;
      int life = ConnectedLife(t);
      if (life < 0) {
        ++r_.unseen;
        continue;
      }
      const RecorderLife& l = in_.lives[static_cast<std::size_t>(life)];
      int newest = last_delivered.count(life) ? last_delivered[life] : -1;
      // The sender keeps every queued event in its spool file, so a kill
      // can only lose what had not yet reached it.
      bool in_flight = t > l.end_ms - in_.grace_ms;
      if (l.killed && in_flight && step > newest) {
        ++r_.lost_at_kill;
        continue;
      }
      std::string why = !l.killed        ? "the recorder run was stopped normally"
                        : step <= newest ? "a later state of the same recorder run arrived"
                                         : "it was pushed long before the kill, so the recorder's "
                                           "spool file should have kept it";
      Fail("the state of step " + std::to_string(step) + " (" + in_.planned[i].kind +
           ", client draft " + std::to_string(in_.planned[i].draft + 1) +
           ") never reached the service, and " + why + " (recorder run " +
           std::to_string(life + 1) + ")");
    }
  }

  const OracleInput& in_;
  OracleReport r_;
  std::map<std::string, int> arrivals_;         // raw -> how many times it was taken
  std::vector<std::unique_ptr<Event>> events_;  // distinct, in order of first arrival
  std::vector<Event> dropped_;                  // refused alone with 413
  std::map<std::string, Draft> drafts_;
  std::map<int, std::set<int>> step_life_;  // client step -> the runs that delivered it
  std::map<int, std::vector<std::tuple<std::int64_t, std::string, int, bool>>> life_drafts_;
};

}  // namespace

OracleReport Judge(const OracleInput& in) { return Judge_(in).Run(); }

}  // namespace corvane::soak
