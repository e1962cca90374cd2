/*
 * Checks one event record and renders it as one line of text, keeping no state between calls.
 * RejectReason tests the fields that later code needs and stops at the first failure. Summarize
 * picks a renderer by event type and puts fixed-width columns for type, draft and seq before its
 * text. It does not call RejectReason, so the renderers fall back to defaults when a member is
 * missing or of another type.
 */
#include "dev-service/summary.h"

#include <cstdio>
#include <set>
#include <string_view>
#include <vector>

#include "common/champions.h"

namespace corvane::tools::service {

namespace {

// The views point at string literals, which live as long as the program. Each name here also has a
// branch in Summarize, so a new type needs both.
const std::set<std::string_view> kTypes = {"draft_start", "draft_state",     "draft_end",
                                           "game_info",   "game_live_start", "game_live_update",
                                           "heartbeat"};

// Only lowercase digits pass: "0123456789abcde" is a draft id, the same text with "E" is not.
bool IsDraftId(std::string_view s) {
  if (s.size() != 15) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// An id that the champion table lacks still prints, as "#" and the number.
std::string Name(std::int64_t id) {
  const Champion* c = ChampionById(id);
  return c != nullptr ? std::string(c->name) : "#" + std::to_string(id);
}

// An empty list becomes "-", so a summary shows "bans -" rather than a gap.
std::string Join(const std::vector<std::string>& parts, const char* sep = ", ") {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : sep) + p;
  return out.empty() ? "-" : out;
}

std::string Text(const Value& v) { return std::string(asString(v).value_or("")); }

std::string DraftState(const Value& state) {
  std::vector<std::string> bans;
  std::set<std::int64_t> picked_cells;
  if (const List* groups = asList(state["actions"])) {
    for (const Value& g : *groups) {
      const List* actions = asList(g);
      if (actions == nullptr) continue;
      for (const Value& a : *actions) {
        // Only an explicit false skips the action; one without a "completed" flag counts as done.
        if (a["completed"].is_bool() && !a["completed"].bool_value()) continue;
        // A missing champion becomes 0, and the test for bans below drops it, so a ban with no
        // visible champion is not listed.
        std::int64_t champion = asInt(a["championId"]).value_or(0);
        std::string type = Text(a["type"]);
        if (type == "ban" && champion > 0) bans.push_back(Name(champion));
        // The default here is -1 and the one in the team lookup is -2, so an action and a member
        // that both lack a cell id never match.
        if (type == "pick") picked_cells.insert(asInt(a["actorCellId"]).value_or(-1));
      }
    }
  }
  // The team lists show champions after trades. A champion not locked in
  // yet (a hover, or the intent while planning) gets a "?".
  auto team = [&](const Value& members) {
    std::vector<std::string> out;
    if (const List* l = asList(members)) {
      for (const Value& m : *l) {
        std::int64_t champion = asInt(m["championId"]).value_or(0);
        std::int64_t intent = asInt(m["championPickIntent"]).value_or(0);
        // Locked in means a completed pick by this cell, whatever champion that pick named; after
        // a trade both cells still count as locked.
        if (champion > 0 && picked_cells.count(asInt(m["cellId"]).value_or(-2)) != 0) {
          out.push_back(Name(champion));
        } else if (champion > 0 || intent > 0) {
          // A hover wins over an intent. A member with neither adds nothing, so a list can be
          // shorter than the team.
          out.push_back(Name(champion > 0 ? champion : intent) + "?");
        }
      }
    }
    return out;
  };
  std::string timer = Text(state["timer"]["phase"]);
  return (timer.empty() ? "" : timer + "  ") + "bans " + Join(bans) + " | us " +
         Join(team(state["myTeam"])) + " | them " + Join(team(state["theirTeam"]));
}

// Minutes do not roll over into hours: 754 s gives "12:34" and 3600 s gives "60:00".
std::string Clock(std::int64_t s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(s / 60),
                static_cast<long long>(s % 60));
  return buf;
}

std::string LiveUpdate(const Value& e) {
  std::int64_t order = 0, chaos = 0;
  if (const List* players = asList(e["players"])) {
    for (const Value& p : *players) {
      std::int64_t k = asInt(p["kills"]).value_or(0);
      (Text(p["team"]) == "CHAOS" ? chaos : order) += k;
    }
  }
  std::vector<std::string> news;
  if (const List* events = asList(e["new_events"])) {
    for (const Value& ev : *events) {
      std::string n = Text(ev["event_name"]);
      std::string killer = Text(ev["killer_name"]), victim = Text(ev["victim_name"]);
      // The order of these tests matters: a dragon event may also name a killer, so the killer
      // alone is tried last, after the more telling members.
      if (!victim.empty()) {
        n += " (" + killer + " > " + victim + ")";
      } else if (!Text(ev["dragon_type"]).empty()) {
        n += " (" + Text(ev["dragon_type"]) + ", " + killer + ")";
      } else if (!Text(ev["result"]).empty()) {
        n += " (" + Text(ev["result"]) + ")";
      } else if (!killer.empty()) {
        n += " (" + killer + ")";
      }
      news.push_back(n);
    }
  }
  std::string out = "game time " + Clock(asInt(e["game_time_s"]).value_or(0)) + "  kills " +
                    std::to_string(order) + ":" + std::to_string(chaos);
  if (!news.empty()) out += "  new: " + Join(news);
  return out;
}

}  // namespace

// The order is from general to specific: later checks read *type, which is only valid once the
// type is known to be there.
std::string RejectReason(const Value& e) {
  if (!e.is_object()) return "an event must be an object";
  std::optional<std::string_view> type = asString(e["type"]);
  if (!type) return "the event has no type";
  if (kTypes.count(*type) == 0) return "unknown event type \"" + std::string(*type) + "\"";
  std::optional<std::int64_t> ts = asInt(e["client_ts"]);
  if (!ts || *ts <= 0) return "client_ts must be a positive whole number of milliseconds";
  // A heartbeat belongs to no draft, so it returns before the draft id is checked.
  if (*type == "heartbeat") {
    if (!asString(e["lcu"]) || !asString(e["version"])) return "a heartbeat needs lcu and version";
    return "";
  }
  if (!IsDraftId(asString(e["draft"]).value_or(""))) {
    return "draft must be a draft id of 15 hexadecimal characters";
  }
  if (*type == "draft_state") {
    // A missing seq reads as 0 and fails the same test as a seq that is too low.
    if (asInt(e["seq"]).value_or(0) < 1) return "a draft_state needs a seq of 1 or more";
    if (!e["state"].is_object()) return "a draft_state needs a state object";
  }
  if ((*type == "game_live_start" || *type == "game_live_update") && !e["players"].is_list()) {
    return "a live event needs its players";
  }
  return "";
}

std::string Summarize(const Value& e) {
  std::string type = Text(e["type"]);
  std::string draft = Text(e["draft"]);
  std::string seq = e["seq"].is_number() ? "#" + std::string(e["seq"].text()) : "";
  std::string what;
  if (type == "draft_start") {
    what = e["resumed"].bool_value() ? "draft opened (the recorder joined it under way)"
                                     : "draft opened";
  } else if (type == "draft_state") {
    what = DraftState(e["state"]);
  } else if (type == "draft_end") {
    what = e["next_phase"].is_string() ? "draft closed, next phase " + Text(e["next_phase"])
                                       : "draft closed (a new session replaced it)";
  } else if (type == "game_info") {
    std::vector<std::string> facts;
    // The label is the key up to its underscore, so "queue_id" prints as "queue" and its number.
    // Members that are not numbers are left out, and with none left Join gives "-".
    for (const char* k : {"queue_id", "map_id", "game_id"}) {
      if (e[k].is_number())
        facts.push_back(std::string(k, std::string_view(k).find('_')) + " " +
                        std::string(e[k].text()));
    }
    what = Join(facts);
  } else if (type == "game_live_start") {
    std::size_t players = asList(e["players"]) ? asList(e["players"])->size() : 0;
    what = "game started: " + Text(e["game_mode"]) + ", " + std::to_string(players) +
           " players, local player " + Text(e["active_riot_id"]);
  } else if (type == "game_live_update") {
    what = LiveUpdate(e);
  } else if (type == "heartbeat") {
    what = Text(e["lcu"]) + (e["phase"].is_string() ? ", " + Text(e["phase"]) : "") +
           " (recorder " + Text(e["version"]) + ")";
  } else {
    what = "(not an event this service knows)";
  }
  // The widths fit "game_live_update" (16 characters) and a draft id (15). Longer values push the
  // columns along, and snprintf cuts the head at 95 characters; the text after it is never cut.
  char head[96];
  std::snprintf(head, sizeof head, "%-16s %-15s %-4s ", type.c_str(), draft.c_str(), seq.c_str());
  return head + what;
}

}  // namespace corvane::tools::service
