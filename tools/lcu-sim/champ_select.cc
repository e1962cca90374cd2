/*
 * Simulates a draft as a list of action groups worked through in order: the bans, the reveal, then
 * six pick turns. Start builds the groups, SetTimer opens the bans, and Ban and Pick complete
 * single actions. Complete moves on when a whole group is done and enters finalization after the
 * last one, where trades swap champions. Session renders the current state from the local player's
 * side, hiding what that client could not see. The position in the groups and the timer phase
 * together decide which steps are accepted.
 */
#include "lcu-sim/champ_select.h"

#include <algorithm>

#include "common/cli.h"
#include "lcu-sim/game_data.h"

namespace corvane::tools::sim {

namespace {

// The pick turns of a ranked draft by cell: blue 1, red 2, blue 2, red 2,
// blue 2, red 1.
const std::vector<std::vector<int>> kPickTurns = {{0}, {5, 6}, {1, 2}, {7, 8}, {3, 4}, {9}};

// Milliseconds. The total of 0 makes Session show no time left for GAME_STARTING, however long it
// lasts.
std::int64_t PhaseTotalMs(const std::string& phase) {
  if (phase == "GAME_STARTING") return 0;
  return 30000;
}

Value Ids(const std::vector<std::int64_t>& ids) {
  List l;
  for (std::int64_t id : ids) l.push_back(Value::Int(id));
  return Value::Array(std::move(l));
}

}  // namespace

// Keeps a reference to the scenario, which must outlive this object. The champion and intent lists
// get their full size here, so ChampionOf can be asked before the first Start.
ChampSelect::ChampSelect(const Scenario& scenario)
    : s_(scenario), champion_(kPlayers, 0), intent_(kPlayers, 0) {}

// Resets the draft, so one object can serve several games in turn. The trade ids are not reset and
// keep growing from one draft to the next. No action is in progress yet: the bans open only when
// SetTimer enters BAN_PICK.
void ChampSelect::Start(std::int64_t now_ms, std::int64_t game_id) {
  game_id_ = game_id;
  active_ = true;
  timer_phase_ = "PLANNING";
  phase_start_ms_ = now_ms;
  counter_ = 0;
  groups_.clear();
  // Action ids run on through all groups: with ten players the bans get 1 to 10, the reveal 11 and
  // the picks 12 to 21.
  std::int64_t id = 1;
  std::vector<Action> bans;
  for (int cell = 0; cell < kPlayers; ++cell)
    bans.push_back({id++, cell, "ban", 0, false, false, 1});
  groups_.push_back(std::move(bans));
  // The reveal belongs to no cell, hence actor -1. It is never put in progress; Complete marks it
  // done in passing.
  groups_.push_back({{id++, -1, "ten_bans_reveal", 0, false, false, 1}});
  int turn = 1;
  for (const std::vector<int>& cells : kPickTurns) {
    std::vector<Action> picks;
    for (int cell : cells) picks.push_back({id++, cell, "pick", 0, false, false, turn});
    groups_.push_back(std::move(picks));
    ++turn;
  }
  group_ = 0;
  revealed_ = false;
  std::fill(champion_.begin(), champion_.end(), 0);
  std::fill(intent_.begin(), intent_.end(), 0);
  trades_.clear();
  requests_.clear();
}

// Only the flag changes. The steps refuse from here on, while ChampionOf still gives the final
// champions until the next Start.
void ChampSelect::End() { active_ = false; }

// A refused change leaves both the phase and its start time as they were.
bool ChampSelect::SetTimer(const std::string& phase, std::int64_t now_ms, std::string* err) {
  if (!active_) {
    *err = "no champion select is open";
    return false;
  }
  if (phase == "BAN_PICK") {
    if (timer_phase_ != "PLANNING") {
      *err = "the bans begin after planning";
      return false;
    }
    // The current group is still the bans here, because only Complete moves it and that needs
    // BAN_PICK. All cells ban at the same time.
    for (Action& a : groups_[group_]) a.in_progress = true;
  } else if (phase == "FINALIZATION") {
    // By the time every group is done, Complete has entered this phase itself, so a step that
    // names it then restarts its timer.
    if (group_ < groups_.size()) {
      *err = "finalization comes when every pick is locked in (it begins by itself then)";
      return false;
    }
  } else if (phase == "GAME_STARTING") {
    if (timer_phase_ != "FINALIZATION") {
      *err = "the game starts after finalization";
      return false;
    }
  } else if (phase == "PLANNING") {
    if (timer_phase_ != "PLANNING") {
      *err = "planning is only the first phase";
      return false;
    }
  }
  timer_phase_ = phase;
  phase_start_ms_ = now_ms;
  return true;
}

// Finds the open action of this cell in the current group, or null when it is not the cell's turn.
// An empty type matches a ban or a pick. The pointer leads into groups_ and is good only until
// Start rebuilds them.
ChampSelect::Action* ChampSelect::Current(int cell, const std::string& type) {
  if (!active_ || timer_phase_ != "BAN_PICK" || group_ >= groups_.size()) return nullptr;
  for (Action& a : groups_[group_]) {
    if (a.actor == cell && a.in_progress && !a.completed && (type.empty() || a.type == type)) {
      return &a;
    }
  }
  return nullptr;
}

// Hovers do not count, since only completed actions do. Bans count once revealed, which is always
// so by the first pick turn. Ban does not ask this, so two cells may ban the same champion.
bool ChampSelect::Taken(std::int64_t champion) const {
  for (const auto& group : groups_) {
    for (const Action& a : group) {
      if (!a.completed || a.champion != champion) continue;
      if (a.type == "pick" || (a.type == "ban" && revealed_)) return true;
    }
  }
  return false;
}

bool ChampSelect::Intent(int cell, std::int64_t champion, std::string* err) {
  if (!active_ || (timer_phase_ != "PLANNING" && timer_phase_ != "BAN_PICK")) {
    *err = "pick intents are shown while planning and banning";
    return false;
  }
  if (!s_.Ally(cell)) {
    *err = "the other team's intents are not visible to this client";
    return false;
  }
  // Kept apart from the hovered or locked champion, so Member can show both; Pick sets it back to
  // 0.
  intent_[static_cast<std::size_t>(cell)] = champion;
  return true;
}

// Changes what is shown without completing the action, so the turn does not move on.
bool ChampSelect::Hover(int cell, std::int64_t champion, std::string* err) {
  if (!s_.Ally(cell)) {
    *err = "the other team's hovers are not visible to this client";
    return false;
  }
  Action* a = Current(cell, "");
  if (a == nullptr) {
    *err = "cell " + std::to_string(cell) + " has no ban or pick in progress";
    return false;
  }
  a->champion = champion;
  // Only a pick hover reaches the team list; a ban hover shows in the action alone.
  if (a->type == "pick") champion_[static_cast<std::size_t>(cell)] = champion;
  return true;
}

// Unlike Hover this takes cells of both teams; Actions hides the other team's champion until the
// reveal.
bool ChampSelect::Ban(int cell, std::int64_t champion, std::int64_t now_ms, std::string* err) {
  Action* a = Current(cell, "ban");
  if (a == nullptr) {
    *err = "cell " + std::to_string(cell) + " has no ban in progress";
    return false;
  }
  a->champion = champion;
  a->completed = true;
  a->in_progress = false;
  // Must come after the action is marked completed, since Complete reads those flags to see
  // whether the group is done.
  Complete(now_ms);
  return true;
}

bool ChampSelect::Pick(int cell, std::int64_t champion, std::int64_t now_ms, std::string* err) {
  Action* a = Current(cell, "pick");
  if (a == nullptr) {
    *err = "cell " + std::to_string(cell) + " has no pick in progress";
    return false;
  }
  std::size_t c = static_cast<std::size_t>(cell);
  // Checked before anything is written, so a refused pick leaves the cell's hover and its turn as
  // they were.
  if (Taken(champion)) {
    *err = "that champion is banned or picked already";
    return false;
  }
  a->champion = champion;
  a->completed = true;
  a->in_progress = false;
  // The action records who picked the champion, this list who plays it. They are equal now and can
  // differ after a trade.
  champion_[c] = champion;
  intent_[c] = 0;
  Complete(now_ms);
  return true;
}

void ChampSelect::Complete(std::int64_t now_ms) {
  // A turn with two cells waits for both: when cell 5 locks in and cell 6 has not, nothing moves
  // on and the timer keeps running.
  for (const Action& a : groups_[group_]) {
    if (!a.completed) return;
  }
  for (Action& a : groups_[group_]) a.in_progress = false;
  ++group_;
  // After the last ban the index goes from 0 to 1, the reveal, which completes at once; the index
  // then goes to 2, the first pick turn.
  if (group_ < groups_.size() && groups_[group_][0].type == "ten_bans_reveal") {
    groups_[group_][0].completed = true;
    revealed_ = true;
    ++group_;
  }
  // Each new group gets a fresh timer, and so does finalization when no group is left.
  phase_start_ms_ = now_ms;
  if (group_ < groups_.size()) {
    for (Action& a : groups_[group_]) a.in_progress = true;
    return;
  }
  timer_phase_ = "FINALIZATION";
  // The trade list is the local player's view: one entry for each teammate, none for the local
  // player.
  for (const Player& p : s_.players) {
    if (s_.Ally(p.cell) && p.cell != s_.local_cell) {
      trades_.push_back({p.cell, next_trade_id_++, "AVAILABLE"});
    }
  }
}

bool ChampSelect::TradeRequest(int cell, int other, std::string* err) {
  if (!active_ || timer_phase_ != "FINALIZATION") {
    *err = "trades happen in finalization";
    return false;
  }
  if (cell == other || !s_.Ally(cell) || !s_.Ally(other)) {
    *err = "a trade is between two different players of this client's team";
    return false;
  }
  // The order in the pair matters: TradeAccept finds the request only with the asker first.
  requests_.emplace_back(cell, other);
  // Entries exist only for trades with the local player. If that is cell 2, a request from 2 to 4
  // marks the entry of cell 4 SENT, one from 4 to 2 marks it RECEIVED, and one from 1 to 3 changes
  // no entry.
  for (Trade& t : trades_) {
    if (cell == s_.local_cell && t.cell == other) t.state = "SENT";
    if (other == s_.local_cell && t.cell == cell) t.state = "RECEIVED";
  }
  return true;
}

// `cell` is the one that asked and `other` the one that accepts, the same order as in
// TradeRequest.
bool ChampSelect::TradeAccept(int cell, int other, std::string* err) {
  auto it = std::find(requests_.begin(), requests_.end(), std::make_pair(cell, other));
  if (!active_ || it == requests_.end()) {
    *err = "cell " + std::to_string(cell) + " has not asked cell " + std::to_string(other) +
           " for a trade";
    return false;
  }
  requests_.erase(it);
  // Only the list of champions played is swapped. The pick actions keep the original champions, so
  // a reader must take the final ones from the team lists.
  std::swap(champion_[static_cast<std::size_t>(cell)], champion_[static_cast<std::size_t>(other)]);
  for (Trade& t : trades_) {
    if (t.cell == cell || t.cell == other) t.state = "AVAILABLE";
  }
  return true;
}

// Renders one player as this client sees them. The player is looked up by position, so the
// scenario's players must be in cell order.
Value ChampSelect::Member(int cell) const {
  const Player& p = s_.players[static_cast<std::size_t>(cell)];
  std::size_t c = static_cast<std::size_t>(cell);
  std::int64_t champion = champion_[c];
  int turn = 0;
  // Each cell stands in exactly one turn, and turns count from 1: cell 7 is in the fourth entry,
  // so its turn is 4.
  for (std::size_t i = 0; i < kPickTurns.size(); ++i) {
    for (int x : kPickTurns[i]) {
      if (x == cell) turn = static_cast<int>(i) + 1;
    }
  }
  Value skin = Value::Int(champion * 1000);
  Value team = Value::Int(cell < 5 ? 1 : 2);
  // Teammates get their full identity, spells and intent. The other team's members keep the same
  // shape with those blanked, but still show the champion, which stays 0 until Pick because Hover
  // refuses their cells.
  if (s_.Ally(cell)) {
    return Value::Obj({
        {"assignedPosition", Value::String(p.position)},
        {"cellId", Value::Int(cell)},
        {"championId", Value::Int(champion)},
        {"championPickIntent", Value::Int(intent_[c])},
        {"gameName", Value::String(p.game_name)},
        {"internalName", Value::String("")},
        {"isHumanoid", Value::Bool(false)},
        {"nameVisibilityType", Value::String("VISIBLE")},
        {"obfuscatedPuuid", Value::String("")},
        {"obfuscatedSummonerId", Value::Int(0)},
        {"pickMode", Value::Int(0)},
        {"pickTurn", Value::Int(turn)},
        {"playerAlias", Value::String("")},
        {"playerType", Value::String("PLAYER")},
        {"puuid", Value::String(p.puuid)},
        {"selectedSkinId", skin},
        {"spell1Id", Value::Int(FindSpell(p.spell1)->id)},
        {"spell2Id", Value::Int(FindSpell(p.spell2)->id)},
        {"summonerId", Value::Int(p.summoner_id)},
        {"tagLine", Value::String(p.tag_line)},
        {"team", team},
        {"wardSkinId", Value::Int(-1)},
    });
  }
  // Ranked drafts hide who the other team is until the game loads.
  return Value::Obj({
      {"assignedPosition", Value::String("")},
      {"cellId", Value::Int(cell)},
      {"championId", Value::Int(champion)},
      {"championPickIntent", Value::Int(0)},
      {"gameName", Value::String("")},
      {"internalName", Value::String("")},
      {"isHumanoid", Value::Bool(false)},
      {"nameVisibilityType", Value::String("HIDDEN")},
      {"obfuscatedPuuid", Value::String(p.puuid.substr(0, 9) + SeededHex("hidden" + p.puuid, 27))},
      {"obfuscatedSummonerId", Value::Int(p.summoner_id / 7)},
      {"pickMode", Value::Int(0)},
      {"pickTurn", Value::Int(turn)},
      {"playerAlias", Value::String("")},
      {"playerType", Value::String("PLAYER")},
      {"puuid", Value::String("")},
      {"selectedSkinId", skin},
      {"spell1Id", Value::Int(0)},
      {"spell2Id", Value::Int(0)},
      {"summonerId", Value::Int(0)},
      {"tagLine", Value::String("")},
      {"team", team},
      {"wardSkinId", Value::Int(-1)},
  });
}

Value ChampSelect::Actions() const {
  List groups;
  for (const auto& group : groups_) {
    List actions;
    for (const Action& a : group) {
      // The test for -1 comes first so that the reveal's actor is never looked up as a cell.
      bool ally = a.actor >= 0 && s_.Ally(a.actor);
      // The other team's bans stay hidden until the reveal.
      std::int64_t shown = (a.type == "ban" && !ally && !revealed_) ? 0 : a.champion;
      // Only the champion is masked: a hidden ban still shows as completed, with championId 0.
      // Groups yet to come are listed too, with completed false.
      actions.push_back(Value::Obj({
          {"actorCellId", Value::Int(a.actor)},
          {"championId", Value::Int(shown)},
          {"completed", Value::Bool(a.completed)},
          {"id", Value::Int(a.id)},
          {"isAllyAction", Value::Bool(ally)},
          {"isInProgress", Value::Bool(a.in_progress)},
          {"pickTurn", Value::Int(a.pick_turn)},
          {"type", Value::String(a.type)},
      }));
    }
    groups.push_back(Value::Array(std::move(actions)));
  }
  return Value::Array(std::move(groups));
}

Value ChampSelect::Session(std::int64_t now_ms, std::int64_t wall_ms, std::size_t size) {
  ++counter_;
  std::vector<std::int64_t> my_bans, their_bans;
  // Before the reveal both ban lists are empty, even for this client's own bans, which can be seen
  // in the actions by then.
  if (revealed_) {
    for (const Action& a : groups_[0]) {
      (s_.Ally(a.actor) ? my_bans : their_bans).push_back(a.champion);
    }
  }
  List my_team, their_team, trades;
  // Going by cell keeps each team list in cell order.
  for (int cell = 0; cell < kPlayers; ++cell) {
    (s_.Ally(cell) ? my_team : their_team).push_back(Member(cell));
  }
  for (const Trade& t : trades_) {
    trades.push_back(Value::Obj({{"cellId", Value::Int(t.cell)},
                                 {"id", Value::Int(t.id)},
                                 {"state", Value::String(t.state)}}));
  }
  std::int64_t total = PhaseTotalMs(timer_phase_);
  // The scenario's time is scaled by draft_clock. With a total of 30000, 5000 ms since the phase
  // began and a clock of 2, 20000 is left; past the end it stays at 0.
  double elapsed = static_cast<double>(now_ms - phase_start_ms_) * s_.draft_clock;
  std::int64_t left = std::max<std::int64_t>(0, total - static_cast<std::int64_t>(elapsed));
  std::string game = std::to_string(game_id_);
  Value doc = Value::Obj({
      {"actions", Actions()},
      {"allowBattleBoost", Value::Bool(false)},
      {"allowDuplicatePicks", Value::Bool(false)},
      {"allowLockedEvents", Value::Bool(false)},
      {"allowRerolling", Value::Bool(false)},
      {"allowSkinSelection", Value::Bool(true)},
      {"bans", Value::Obj({{"myTeamBans", Ids(my_bans)},
                           {"numBans", Value::Int(10)},
                           {"theirTeamBans", Ids(their_bans)}})},
      {"benchChampions", Value::Array({})},
      {"benchEnabled", Value::Bool(false)},
      {"boostableSkinCount", Value::Int(1)},
      {"chatDetails",
       Value::Obj({{"mucJwtDto", Value::Obj({{"channelClaim", Value::String("")},
                                             {"domain", Value::String("champ-select")},
                                             {"jwt", Value::String(SeededHex("jwt" + game, 96))},
                                             {"targetRegion", Value::String("eu1")}})},
                   {"multiUserChatId", Value::String(SeededHex("chat" + game, 36))},
                   {"multiUserChatPassword", Value::String(SeededHex("pw" + game, 32))}})},
      {"counter", Value::Int(counter_)},
      {"gameId", Value::Int(game_id_)},
      {"hasSimultaneousBans", Value::Bool(true)},
      {"hasSimultaneousPicks", Value::Bool(false)},
      {"isCustomGame", Value::Bool(false)},
      {"isLegacyChampSelect", Value::Bool(false)},
      {"isSpectating", Value::Bool(false)},
      {"localPlayerCellId", Value::Int(s_.local_cell)},
      {"lockedEventIndex", Value::Int(-1)},
      {"myTeam", Value::Array(std::move(my_team))},
      {"pickOrderSwaps", Value::Array({})},
      {"positionSwaps", Value::Array({})},
      {"recoveryCounter", Value::Int(0)},
      {"rerollsRemaining", Value::Int(0)},
      {"showQuitButton", Value::Bool(false)},
      {"skipChampionSelect", Value::Bool(false)},
      {"theirTeam", Value::Array(std::move(their_team))},
      {"timer", Value::Obj({{"adjustedTimeLeftInPhase", Value::Int(left)},
                            {"internalNowInEpochMs", Value::Int(wall_ms)},
                            {"isInfinite", Value::Bool(false)},
                            {"phase", Value::String(timer_phase_)},
                            {"totalTimeInPhase", Value::Int(total)}})},
      {"trades", Value::Array(std::move(trades))},
  });
  if (size == 0) return doc;
  // The first padded call always builds, since padding_for_ starts at 0 and a size of 0 has
  // returned above. A new draft keeps the padding.
  if (padding_for_ != size) {
    std::size_t plain = Encode(doc).value_or("").size();
    List players;
    // Adds members, cycling through the cells, until the estimate reaches the size; the 1 is for
    // the comma between them. The result can overshoot by about one member. A size below the plain
    // document's adds none and leaves an empty list.
    for (std::size_t used = 0, i = 0; plain + used < size; ++i) {
      Value p = Member(static_cast<int>(i % kPlayers));
      used += Encode(p).value_or("").size() + 1;
      players.push_back(std::move(p));
    }
    padding_ = Value::Array(std::move(players));
    padding_for_ = size;
  }
  // The members are copied so that the padding can be appended last, after the ones the client
  // has.
  std::vector<Object::Member> members(doc.object().begin(), doc.object().end());
  members.emplace_back("benchPadding", padding_);
  return Value::Obj(std::move(members));
}

}  // namespace corvane::tools::sim
