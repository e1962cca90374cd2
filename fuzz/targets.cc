#include "fuzz/targets.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/client/events.h"
#include "core/client/lockfile.h"
#include "core/json/json.h"
#include "core/sender/spool_lines.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/tracker.h"
#include "core/ws_frames.h"
#include "platform/posix/ws_upgrade.h"
#include "platform/websocket.h"
#include "recorder/sender_internal.h"
#include "recorder/spool.h"

namespace corvane::fuzz {

namespace {

void DefaultFailure(const std::string& what) {
  std::fprintf(stderr, "fuzz property failed: %s\n", what.c_str());
  std::abort();
}

FailureHandler g_failure = DefaultFailure;

// False when the property failed (the handler may return, as in tests).
bool Check(bool ok, const std::string& what) {
  if (!ok) g_failure(what);
  return ok;
}

bool Check(bool ok, const char* what) {
  if (!ok) g_failure(what);
  return ok;
}

// The same with the description made only when the property failed, for
// the targets that check many things on every input.
template <typename What>
requires std::is_invocable_r_v<std::string, What>
bool Check(bool ok, What what) {
  if (!ok) g_failure(what());
  return ok;
}

std::string_view Bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// For a target's own oracle and driver, whose branches are nothing to steer
// by: libFuzzer's cost per input grows with the coverage features an input
// hits, so an oracle as busy as the code under test halves the inputs run.
#if defined(__clang__)
#define CORVANE_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define CORVANE_NO_COVERAGE
#endif

// A private folder for the targets that read files, removed at exit.
const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "corvane-fuzz-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    static std::string removed = templ;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removed, ec);
    });
    return templ;
  }();
  return dir;
}

// Writes the input to the file `name` in the scratch folder; its path.
std::string WriteScratch(const char* name, std::string_view contents) {
  std::string path = ScratchDir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
  return path;
}

std::string Show(std::string_view s) {
  std::string out = sender_internal::quote(s, 200);
  return out;
}

// Every conversion on every value of the tree, without recursion: none may
// fail loudly, whatever the value.
void Convert(const Value& root) {
  std::vector<const Value*> stack{&root};
  while (!stack.empty()) {
    const Value* v = stack.back();
    stack.pop_back();
    (void)asMap(*v);
    (void)asList(*v);
    (void)asString(*v);
    (void)nonEmpty(*v);
    (void)asInt(*v);
    if (std::optional<double> d = asNumber(*v)) (void)round1(*d);
    (void)pick(*v, {"id", "type", "a"});
    for (const Value& e : v->list()) stack.push_back(&e);
    for (const auto& [key, member] : v->object()) stack.push_back(&member);
  }
}

}  // namespace

void SetFailureHandler(FailureHandler handler) { g_failure = handler ? handler : DefaultFailure; }

// ---------------------------------------------------------------------------

namespace {

bool TooLarge(const std::string& err) { return err.rfind(kTooLargeError, 0) == 0; }

// Decoding with a small budget gives what decoding with the default gives,
// or fails as too large; and what a budget refuses as too large, half of it
// refuses too.
void CheckBudget(std::string_view in, const std::optional<Value>& full, const std::string& full_err,
                 std::size_t budget) {
  std::string err;
  std::optional<Value> small = Decode(in, &err, false, budget);
  if (small) {
    Check(full && Encode(*small) == Encode(*full),
          "a budget changed what decoded: " + Show(in.substr(0, 200)));
    return;
  }
  if (!TooLarge(err)) {
    Check(!full && err == full_err, "a budget changed the error: " + err + " against " + full_err);
    return;
  }
  std::string half_err;
  Check(!Decode(in, &half_err, false, budget / 2) && TooLarge(half_err),
        "half a budget did not refuse what the whole refused as too large: " + half_err);
}

}  // namespace

// What a Decode with a Prune must make: the decoded value with the members
// its path leads to that it does not keep taken out.
Value Pruned(const Value& v, const Prune& prune, std::size_t step = 0) {
  if (v.is_list()) {
    List out;
    for (const Value& e : v.list()) out.push_back(Pruned(e, prune, step));
    return Value::Array(std::move(out));
  }
  if (!v.is_object()) return v;
  std::vector<Object::Member> out;
  for (const auto& [key, member] : v.object()) {
    if (step == prune.path.size()) {
      if (std::find(prune.keep.begin(), prune.keep.end(), key.view()) != prune.keep.end()) {
        out.emplace_back(key, member);
      }
    } else {
      out.emplace_back(key, key == prune.path[step] ? Pruned(member, prune, step + 1) : member);
    }
  }
  return Value::Obj(std::move(out));
}

// Decode with a Prune agrees with Decode and a pruning of its value.
void CheckPrune(std::string_view in, const std::optional<Value>& first, const Prune& prune) {
  bool pruned = false;
  std::string err;
  std::optional<Value> v = Decode(in, prune, &pruned, &err);
  if (!first) {
    Check(!v, "a Decode with a Prune took what Decode refused");
    return;
  }
  if (!Check(v.has_value(), "a Decode with a Prune refused what Decode took: " + err)) return;
  const std::optional<std::string> want = Encode(Pruned(*first, prune));
  Check(Encode(*v) == want, "a Decode with a Prune left out other members");
  if (!pruned) Check(Encode(*first) == want, "a Decode with a Prune left out members unsaid");
}

int FuzzDecode(const std::uint8_t* data, std::size_t size) {
  std::string_view in = Bytes(data, size);
  std::string err;
  std::optional<Value> first = Decode(in, &err);
  std::optional<Value> whole = Decode(in, nullptr, /*whole=*/true);
  // A budget from the input's first byte: from one value to a few thousand
  // bytes, around what fuzzed inputs decode to.
  CheckBudget(in, first, err, 16 + (size > 0 ? std::size_t{data[0]} * 24 : 0));
  static constexpr std::string_view kTop[] = {"a", "b", "k"};
  static constexpr std::string_view kDataPath[] = {"data"};
  static constexpr std::string_view kData[] = {"myTeam", "timer"};
  CheckPrune(in, first, Prune{{}, kTop});
  CheckPrune(in, first, Prune{kDataPath, kData});
  if (!first) {
    Check(!err.empty(), "a failed Decode gave no error text");
    Check(!TooLarge(err), "an input of at most a few KB is too large: " + err);
    Check(!whole, "Decode of the whole input succeeded where the first value failed");
    return 0;
  }
  Convert(*first);
  std::optional<std::string> text = Encode(*first, &err);
  if (!Check(text.has_value(), "Encode refused a decoded value: " + err)) return 0;
  // One round of decoding the encoding reaches the fixed point. (Not the
  // first text itself: an invalid UTF-8 byte is written as the escape
  // \ufffd, which reads back as U+FFFD and is then written as that
  // character.)
  std::optional<Value> again = Decode(*text, &err, /*whole=*/true);
  if (!Check(again.has_value(), "the encoding does not decode: " + err + " in " + Show(*text))) {
    return 0;
  }
  std::optional<std::string> text2 = Encode(*again);
  std::optional<Value> again2 = text2 ? Decode(*text2, nullptr, /*whole=*/true) : std::nullopt;
  Check(again2 && Encode(*again2) == text2,
        "encoding the decoded encoding does not settle: " + Show(*text));
  if (whole) Check(Encode(*whole) == text, "the whole input decodes to another value");
  return 0;
}

int FuzzParseMessage(const std::uint8_t* data, std::size_t size) {
  std::string_view in = Bytes(data, size);
  bool mentions = false;
  for (std::string_view uri : wantedURIs) mentions = mentions || in.find(uri) != in.npos;
  Check(wanted(in) == mentions, std::string("wanted says ") + (mentions ? "no" : "yes") +
                                    " where a substring search says otherwise");
  std::optional<message> m = parseMessage(in);
  if (!m) return 0;
  Check(mentions, "parseMessage took a frame that mentions no wanted path");
  std::optional<Value> frame = Decode(in);
  if (!Check(frame.has_value(), "parseMessage took a frame that does not decode")) return 0;
  Check(frame->list().size() >= 3 && asInt(frame->at(0)) == 8 && frame->at(2).is_object(),
        "parseMessage took something that is no event frame");
  Check(asString(frame->at(2)["uri"]) == m->uri, "the message's uri is not the frame's");
  Check(Encode(m->data).has_value(), "the message's data does not encode");
  // Only a session's data leaves members out; any other keeps all of it.
  if (m->uri != kSessionURI) {
    Check(Encode(m->data) == Encode(frame->at(2)["data"]),
          "the data of a message that is no session lost members");
  }
  return 0;
}

int FuzzParseLockfile(const std::uint8_t* data, std::size_t size) {
  credentials c;
  std::string err;
  if (!ParseLockfile(Bytes(data, size), &c, &err)) {
    Check(!err.empty(), "ParseLockfile refused a lockfile without a message");
    return 0;
  }
  Check(!c.port.empty() && !c.password.empty(), "an empty port or password was accepted");
  Check(c.port.find(':') == std::string::npos && c.password.find(':') == std::string::npos,
        "a field with \":\" was accepted");
  std::string auth = basicAuth(c);
  Check(auth.rfind("Basic ", 0) == 0 && (auth.size() - 6) % 4 == 0 &&
            (auth.size() - 6) / 4 == (5 + c.password.size() + 2) / 3,
        "the authorization is not Basic and Base64 of riot:password");
  return 0;
}

int FuzzReadSpool(const std::uint8_t* data, std::size_t size) {
  std::string_view in = Bytes(data, size);
  std::string path = WriteScratch("corvane-recorder-spool.jsonl", in);
  std::vector<queued> events;
  std::string read_err;
  Check(readSpool(path, &events, &read_err), "a written spool file cannot be read back");
  std::size_t lines = 0;
  for (char c : in) lines += c == '\n';
  Check(events.size() <= lines + 1, "more events than lines");
  for (const queued& q : events) {
    Check(!q.raw.empty() && q.raw.size() < kSpoolMaxLine, "an event of a bad length");
    Check(q.raw.find('\n') == std::string::npos, "an event holds a line feed");
    Check(in.find(q.raw) != in.npos, "an event's text is not in the file");
    std::optional<Value> v = Decode(q.raw, nullptr, /*whole=*/true);
    Check(v && v->is_object(), "an event's text is not one whole JSON object: " + Show(q.raw));
    Check(v && Encode(*v).has_value(), "an event does not encode");
    Check(v && q.type == eventType(*v), "an event's type is not its text's: " + Show(q.type));
  }
  // The file is read by the line format alone, and what a rewrite writes
  // reads back as the same events.
  std::vector<queued> parsed = ParseSpoolLines(in);
  Check(parsed.size() == events.size(), "the file and its text give other events");
  for (std::size_t i = 0; i < parsed.size() && i < events.size(); ++i) {
    Check(parsed[i].raw == events[i].raw, "the file and its text give other events");
  }
  std::deque<queued> queue(events.begin(), events.end());
  std::vector<queued> again = ParseSpoolLines(SpoolContent(queue));
  Check(again.size() == events.size(), "a rewritten spool reads back other events");
  for (std::size_t i = 0; i < again.size() && i < events.size(); ++i) {
    Check(again[i].raw == events[i].raw, "a rewritten spool reads back other events");
  }
  // The journal on that file, as the sender keeps it: after each change the
  // file reads back as the queue, whatever the file held before (a last
  // line without a line feed, blank lines, lines of others).
  SpoolFile journal(platform::Env::Default(), path);
  std::vector<queued> read;
  if (!Check(journal.Read(&read, &read_err), "the journal cannot read the file")) return 0;
  auto same = [&](const char* what) {
    std::vector<queued> now;
    std::string err;
    if (!Check(readSpool(path, &now, &err), std::string(what) + ": cannot read back: " + err)) {
      return;
    }
    bool ok = now.size() == queue.size();
    for (std::size_t i = 0; ok && i < now.size(); ++i) ok = now[i].raw == queue[i].raw;
    Check(ok, std::string(what) + ": the file does not read back as the queue");
  };
  auto add = [&](std::string raw) {
    std::string err;
    queue.push_back(queued{eventType(*Decode(raw)), raw});
    Check(journal.Append(raw, queue, &err), "an append failed: " + err);
  };
  auto take = [&](std::size_t n) {
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    std::string err;
    Check(journal.Taken(n, queue, &err), "taking events failed: " + err);
  };
  add(R"({"client_ts":1,"type":"draft_state"})");
  same("after an append");
  take(1);
  same("after the first was taken");
  add(R"({"client_ts":2,"type":"draft_end"})");
  same("after another append");
  take(queue.size());
  same("after all were taken");
  add(R"({"type":"x"})");
  same("after an append to the emptied file");
  return 0;
}

int FuzzLoadSettings(const std::uint8_t* data, std::size_t size) {
  EnvLookup none = [](std::string_view) { return std::string(); };
  Settings from_file;
  std::string err;
  if (!DecodeSettings(Bytes(data, size), &from_file, &err)) {
    Check(!err.empty(), "settings refused without a reason");
    return 0;
  }
  LoadedSettings r = ResolveSettings(none, from_file);
  const Settings& s = r.settings;
  if (!r.error.empty()) {
    Check(!r.found, "an error together with found settings");
  } else if (r.found) {
    Check(!s.URL.empty() && !s.User.empty() && !s.Password.empty(),
          "found settings with an empty value");
    Check(s.URL.back() != '/', "the address keeps a trailing /");
  } else {
    Check(s.URL.empty() && s.User.empty() && s.Password.empty(),
          "not found, yet settings are filled");
  }
  return 0;
}

namespace {

struct ResponseProbe {
  std::vector<std::string> logs;
  std::vector<std::string> rooms;
  std::unique_ptr<SenderImpl> impl;
};

ResponseProbe& Probe() {
  static ResponseProbe* probe = [] {
    auto* p = new ResponseProbe;
    Options opts;
    opts.Log = [p](std::string_view line) { p->logs.emplace_back(line); };
    opts.OnRoom = [p](std::string_view room) { p->rooms.emplace_back(room); };
    // Never started and never online: only handleResponse is called.
    p->impl = std::make_unique<SenderImpl>(
        platform::Env::Default(), Settings{"https://127.0.0.1:9", "fuzz", "secret"},
        "6f1c2a9e-4b7d-4c3e-9a21-5d8e7f0b3c64", ScratchDir() + "/no-such-folder/spool.jsonl",
        std::move(opts));
    return p;
  }();
  return *probe;
}

}  // namespace

int FuzzHandleResponse(const std::uint8_t* data, std::size_t size) {
  std::string_view body = Bytes(data, size);
  ResponseProbe& p = Probe();
  static const std::vector<queued> batch = {
      {"draft_state", R"({"type":"draft_state"})"},
      {"heartbeat", R"({"type":"heartbeat"})"},
      {"", R"({"type":3})"},
  };
  p.logs.clear();
  p.rooms.clear();
  p.impl->handleResponse(batch, body);
  std::optional<sender_internal::uploadAnswer> a = sender_internal::decodeUploadAnswer(body);
  if (std::optional<sender_internal::loginAnswer> login =
          sender_internal::decodeLoginAnswer(body)) {
    Check(text::ToValidUtf8(login->Token) == login->Token, "a token that is not valid UTF-8");
  }
  if (!a) {
    Check(p.logs.empty() && p.rooms.empty(), "an answer that does not decode had effects");
    return 0;
  }
  Check(p.logs.size() <= a->Rejected.size(), "more messages than rejections");
  for (const std::string& line : p.logs) {
    Check(line.rfind("Sender: the server rejected a ", 0) == 0, "an unexpected message: " + line);
  }
  for (const sender_internal::rejection& r : a->Rejected) {
    Check(text::ToValidUtf8(r.Reason) == r.Reason, "a rejection reason that is not valid UTF-8");
  }
  if (a->Room) {
    Check(text::ToValidUtf8(a->Room->ID) == a->Room->ID &&
              text::ToValidUtf8(a->Room->URL) == a->Room->URL,
          "a room that is not valid UTF-8");
  }
  Check(p.rooms.size() <= 1, "more than one room reported for one answer");
  for (const std::string& room : p.rooms) Check(!room.empty(), "an empty room was reported");
  return 0;
}

// ---------------------------------------------------------------------------

namespace {

// What the records say about the drafts so far.
class DraftModel {
 public:
  void Record(const Value& e, std::int64_t ts, std::string_view kind) {
    std::optional<std::string> text = Encode(e);
    if (!Check(text.has_value(), "a record does not encode")) return;
    const std::string where = " in " + Show(*text);
    std::optional<std::string_view> type = asString(e["type"]);
    if (!Check(type.has_value(), "a record without a type" + where)) return;
    Check(asInt(e["client_ts"]) == ts, "a record without its message's client_ts" + where);
    std::optional<std::string_view> d = asString(e["draft"]);
    if (!Check(d && IsDraftID(*d), "a record without a draft id" + where)) return;
    std::string draft(*d);
    if (*type == "draft_start") {
      Check(!started_.count(draft), "a draft started twice" + where);
      Check(open_.empty(), "a draft started while another is open" + where);
      Check(e["resumed"].is_bool() && e["resumed"].bool_value() == (kind != "Create"),
            "resumed does not follow the event type" + where);
      started_.insert(draft);
      open_ = draft;
    } else if (*type == "draft_state") {
      Check(draft == open_, "a state of a draft that is not open" + where);
      Check(asInt(e["seq"]) == ++seq_[draft], "seq is not consecutive" + where);
      const Value& state = e["state"];
      Check(state["myTeam"].is_list() && state["theirTeam"].is_list() && state["actions"].is_list(),
            "a state without its lists" + where);
    } else if (*type == "draft_end") {
      Check(started_.count(draft) == 1, "the end of a draft that never started" + where);
      Check(ended_.insert(draft).second, "a draft ended twice" + where);
      Check(e["next_phase"].is_null() || e["next_phase"].is_string(), "a bad next_phase" + where);
      if (open_ == draft) open_.clear();
      last_ended_ = draft;
    } else if (*type == "game_info") {
      Check(draft == open_ || (open_.empty() && draft == last_ended_),
            "game facts for a draft that is neither open nor the last ended" + where);
      int facts = 0;
      for (const char* name : {"queue_id", "map_id", "game_id"}) {
        if (e.object().contains(name)) {
          ++facts;
          Check(asInt(e[name]).value_or(0) > 0, "a game fact that is not above 0" + where);
        }
      }
      Check(facts > 0, "game_info without facts" + where);
    } else if (*type == "game_live_start" || *type == "game_live_update") {
      Check(!last_ended_.empty() && draft == last_ended_,
            "live records for a draft that is not the last ended" + where);
      Check(e["players"].is_list(), "live records without players" + where);
      if (*type == "game_live_update") {
        Check(asInt(e["game_time_s"]).value_or(-1) >= 0, "a negative game time" + where);
      }
    } else {
      Check(false, "a record of an unknown type" + where);
    }
  }

 private:
  std::set<std::string> started_, ended_;
  std::map<std::string, std::int64_t> seq_;
  std::string open_, last_ended_;
};

}  // namespace

int FuzzTracker(const std::uint8_t* data, std::size_t size) {
  static constexpr char kOps[] = {'C', 'U', 'D', 'S', 'P', 'G', 'L', 'R'};
  std::string_view in = Bytes(data, size);
  auto tracker = std::make_unique<Tracker>("6f1c2a9e-4b7d-4c3e-9a21-5d8e7f0b3c64");
  DraftModel model;
  std::int64_t ts = 1734567890000;
  while (!in.empty()) {
    std::size_t nl = in.find('\n');
    std::string_view line = in.substr(0, nl);
    in.remove_prefix(nl == in.npos ? in.size() : nl + 1);
    if (line.empty()) continue;
    char op = line[0];
    if (std::string_view("CUDSPGLR").find(op) == std::string_view::npos) {
      op = kOps[static_cast<unsigned char>(op) % sizeof kOps];
    }
    std::string_view rest = line.substr(1);
    Value doc = Decode(rest).value_or(Value());
    ts += 1000;
    std::string_view kind;
    Events events;
    switch (op) {
      case 'C':
        kind = "Create";
        break;
      case 'U':
        kind = "Update";
        break;
      case 'D':
        kind = "Delete";
        break;
      case 'S':
        kind = "Snapshot";
        break;
      default:
        break;
    }
    switch (op) {
      case 'P':
        events = tracker->OnPhase(asString(doc).value_or(rest), ts);
        break;
      case 'G':
        events = tracker->OnGameflowSession(doc, ts);
        break;
      case 'L':
        events = tracker->OnLiveGame(doc, ts);
        break;
      case 'R': {
        // A restart: the memory through its text into a new tracker; the
        // records go on as from one.
        const TrackerMemory memory = tracker->Memory();
        std::optional<std::string> text = Encode(EncodeMemory(memory));
        if (!Check(text.has_value(), "the memory does not encode")) break;
        TrackerMemory back;
        std::string err;
        std::optional<Value> v = Decode(*text);
        Check(v && DecodeMemory(*v, &back, &err), "the memory does not read back: " + err);
        Check(back == memory, "the memory reads back changed: " + Show(*text));
        tracker = std::make_unique<Tracker>("6f1c2a9e-4b7d-4c3e-9a21-5d8e7f0b3c64");
        tracker->Restore(back);
        break;
      }
      default:
        events = tracker->OnSession(kind, doc, ts);
        break;
    }
    for (const Value& e : events) model.Record(e, ts, kind);
    std::int64_t seq = -1;
    const TrackerMemory now = tracker->Memory();
    Check(tracker->MemoryIsBut(now, &seq) && seq == now.seq,
          "the memory is not the one the tracker compares with");
  }
  return 0;
}

// ---------------------------------------------------------------------------

namespace {

// The read limits the first byte chooses from (bits 1 and 2): the default,
// and small ones that fuzzed messages reach.
constexpr std::size_t kWsLimits[] = {platform::kMaxMessageBytes, 1024, 64, 1};

// The refusing pre-filter (bit 0 of the first byte): messages of odd length
// are dropped.
bool WsRefusingFilter(std::string_view m) { return m.size() % 2 == 0; }

// What the event socket's client must make of a server's byte stream: RFC
// 6455's frames, with text taken whatever its bytes and lengths in a longer
// form than needed taken as they say. Written apart from the client's own
// frame reader.
struct WsExpected {
  // Texts kept one after the other, each ending where its entry says: the
  // buffers of one WsExpected serve every input, so a run makes no
  // allocation of its own for them once warm.
  struct Texts {
    std::string bytes;
    std::vector<std::size_t> ends;
    std::size_t size() const { return ends.size(); }
    CORVANE_NO_COVERAGE std::string_view operator[](std::size_t i) const {
      const std::size_t from = i == 0 ? 0 : ends[i - 1];
      return std::string_view(bytes).substr(from, ends[i] - from);
    }
    void clear() {
      bytes.clear();
      ends.clear();
    }
  };
  Texts messages;  // what Read returns, in order
  Texts pings;     // whole pings before the end
  enum End { kEof, kProtocol, kTooBig, kClose } end = kEof;
  std::string fault;       // kProtocol: which
  std::string close_body;  // kClose
};

CORVANE_NO_COVERAGE std::uint64_t WsBigEndian(std::string_view b) {
  std::uint64_t v = 0;
  for (char c : b) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

// A close body an endpoint may send (RFC 6455 sections 5.5.1 and 7.4): none,
// or a code that is defined for the wire, then any reason.
CORVANE_NO_COVERAGE bool WsValidCloseBody(std::string_view body) {
  if (body.empty()) return true;
  if (body.size() < 2) return false;
  const std::uint64_t code = WsBigEndian(body.substr(0, 2));
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

CORVANE_NO_COVERAGE void WsModel(std::string_view s, std::size_t limit, bool refusing,
                                 WsExpected* out) {
  WsExpected& e = *out;
  e.messages.clear();
  e.pings.clear();
  e.end = WsExpected::kEof;
  e.fault.clear();
  e.close_body.clear();
  auto fault = [&e](std::string what) {
    e.end = WsExpected::kProtocol;
    e.fault = std::move(what);
  };
  // The message being assembled is the end of e.messages.bytes.
  std::size_t cur = 0;
  bool in_message = false;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t left = s.size() - pos;
    if (left < 2) return;
    const auto b0 = static_cast<unsigned char>(s[pos]);
    const auto b1 = static_cast<unsigned char>(s[pos + 1]);
    const bool fin = (b0 & 0x80) != 0;
    const unsigned op = b0 & 0x0F;
    const unsigned len7 = b1 & 0x7F;
    const bool control = op >= 8;
    // The first two bytes show these faults before the rest of the header.
    if ((b0 & 0x70) != 0) return fault("reserved bits set");
    if ((b1 & 0x80) != 0) return fault("a masked frame from the server");
    const std::size_t extra = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
    if (left < 2 + extra) return;
    const std::uint64_t len = extra == 0 ? len7 : WsBigEndian(s.substr(pos + 2, extra));
    if (len >> 63 != 0) return fault("a frame length above 2^63");
    if ((control && op > 0xA) || (!control && op > 2)) {
      return fault("reserved opcode " + std::to_string(op));
    }
    // A length in a longer form than it needs is taken as the length it
    // says, for control frames too.
    if (control && (!fin || len > 125)) return fault("a bad control frame");
    if (!control && op == 0 && !in_message) return fault("a continuation without a message");
    if (!control && op != 0 && in_message) return fault("a new message inside another");
    if (!control && len > limit - cur) {
      e.end = WsExpected::kTooBig;
      return;
    }
    pos += 2 + extra;
    if (s.size() - pos < len) return;
    std::string_view payload = s.substr(pos, static_cast<std::size_t>(len));
    pos += static_cast<std::size_t>(len);
    if (op == 0x9) {
      e.pings.bytes.append(payload);
      e.pings.ends.push_back(e.pings.bytes.size());
    }
    if (op == 0x8) {
      if (!WsValidCloseBody(payload)) return fault("a bad close frame");
      e.end = WsExpected::kClose;
      e.close_body = std::string(payload);
      return;
    }
    if (control) continue;
    e.messages.bytes.append(payload);
    cur += payload.size();
    in_message = true;
    if (!fin) continue;
    const std::size_t start = e.messages.bytes.size() - cur;
    if (!refusing || WsRefusingFilter(std::string_view(e.messages.bytes).substr(start))) {
      e.messages.ends.push_back(e.messages.bytes.size());
    } else {
      e.messages.bytes.resize(start);
    }
    cur = 0;
    in_message = false;
  }
}

struct WsClientFrame {
  unsigned char opcode;
  std::string payload;
};

// The client's frames, each of which must be a whole, final, masked pong or
// close, the close last.
CORVANE_NO_COVERAGE bool WsClientFrames(std::string_view in, std::vector<WsClientFrame>* out) {
  while (!in.empty()) {
    if (in.size() < 2) return Check(false, "the client wrote part of a frame");
    const auto b0 = static_cast<unsigned char>(in[0]);
    const auto b1 = static_cast<unsigned char>(in[1]);
    const std::size_t len7 = b1 & 0x7F;
    const std::size_t extra = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
    if (!Check((b1 & 0x80) != 0, "the client wrote an unmasked frame")) return false;
    if (!Check(in.size() >= 2 + extra + 4, "the client wrote part of a frame")) return false;
    const std::uint64_t len = extra == 0 ? len7 : WsBigEndian(in.substr(2, extra));
    if (!Check(in.size() - 2 - extra - 4 >= len, "the client wrote part of a frame")) return false;
    std::string payload(in.substr(2 + extra + 4, static_cast<std::size_t>(len)));
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= in[2 + extra + i % 4];
    const unsigned char op = b0 & 0x0F;
    if (!Check(b0 == (0x80 | op) && (op == 0xA || op == 0x8),
               "the client wrote a frame other than a pong or a close")) {
      return false;
    }
    if (!Check(out->empty() || out->back().opcode != 0x8, "the client wrote after its close")) {
      return false;
    }
    if (!Check(op != 0x8 || WsValidCloseBody(payload), [&] {
          return "the client wrote a close with a body no endpoint may send: " + Show(payload);
        })) {
      return false;
    }
    out->push_back({op, std::move(payload)});
    in.remove_prefix(2 + extra + 4 + static_cast<std::size_t>(len));
  }
  return true;
}

// Our frame for `payload` as the peer reads it back: one masked frame of
// `opcode` with that payload.
CORVANE_NO_COVERAGE void WsCheckOurFrame(unsigned char opcode, std::string_view payload,
                                         std::uint32_t seed) {
  const std::array<unsigned char, 4> mask = {
      static_cast<unsigned char>(seed), static_cast<unsigned char>(seed >> 8),
      static_cast<unsigned char>(seed >> 16), static_cast<unsigned char>(seed >> 24)};
  std::vector<WsClientFrame> frames;
  if (!WsClientFrames(ws::ClientFrame(opcode, payload, mask), &frames)) return;
  Check(frames.size() == 1 && frames[0].opcode == opcode && frames[0].payload == payload,
        [&] { return "our frame does not read back as its payload: " + Show(payload); });
}

// How the stream is cut into the pieces the reader is fed: bits 3 to 7 of
// the first byte; 0 gives the whole stream, 1 a byte at a time, others
// pieces of random lengths up to a bound they choose. Some payload is
// written straight into the message, as the socket does for long runs.
class WsPieces {
 public:
  WsPieces(unsigned choice, std::size_t size)
      : choice_(choice),
        state_(0x9E3779B9u ^ (choice * 0x85EBCA6Bu) ^ static_cast<std::uint32_t>(size)) {}

  CORVANE_NO_COVERAGE std::size_t Next(std::size_t left) {
    if (choice_ == 0) return left;
    if (choice_ == 1) return std::min<std::size_t>(left, 1);
    const std::size_t bound = std::size_t{1} << (1 + choice_ % 12);
    return std::min<std::size_t>(left, 1 + Random() % bound);
  }
  CORVANE_NO_COVERAGE bool Straight() { return choice_ > 1 && (Random() & 3) == 0; }
  CORVANE_NO_COVERAGE std::uint32_t Random() {  // xorshift32
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  unsigned choice_;
  std::uint32_t state_;
};

}  // namespace

CORVANE_NO_COVERAGE int FuzzWebSocketFrames(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned char choice = data[0];
  const std::string_view stream = Bytes(data + 1, size - 1);
  const bool refusing = (choice & 1) != 0;
  const std::size_t limit = kWsLimits[(choice >> 1) & 3];
  static WsExpected want;
  WsModel(stream, limit, refusing, &want);

  WsPieces pieces(choice >> 3, stream.size());
  const std::uint32_t seed = pieces.Random();
  ws::FrameReader reader(limit);
  const auto where = [&] {
    return " (stream " + Show(stream.substr(0, 60)) + ", end " + reader.what() + ")";
  };
  // One buffer for every input, as the socket keeps one for its messages.
  static std::string msg;
  std::size_t messages = 0, pings = 0;
  std::string_view rest = stream;
  ws::Got end = ws::Got::kNeedMore;
  while (end == ws::Got::kNeedMore) {
    // Payload the socket would read straight into the message; only what
    // the stream holds, so a length it never delivers costs no filling.
    if (const std::uint64_t left = reader.PayloadLeft();
        left > 0 && left <= rest.size() && pieces.Straight()) {
      const std::span<char> room = reader.PayloadRoom(&msg);
      if (!Check(room.size() == left, "the room for the payload is not what is left of it")) {
        return 0;
      }
      const std::size_t n = pieces.Next(room.size());
      std::memcpy(room.data(), rest.data(), n);
      rest.remove_prefix(n);
      reader.Filled(n);
    }
    std::string_view in(rest.data(), pieces.Next(rest.size()));
    rest.remove_prefix(in.size());
    for (;;) {
      const ws::Got g = reader.Next(&in, &msg);
      if (g == ws::Got::kNeedMore) {
        if (!Check(in.empty(), "the reader wants more bytes and left some untaken")) return 0;
        break;
      }
      if (g == ws::Got::kMessage) {
        if (!Check(msg.size() <= limit, "a message above the limit")) return 0;
        if (refusing && !WsRefusingFilter(msg)) continue;  // the socket's pre-filter
        if (!Check(messages < want.messages.size() && msg == want.messages[messages], [&] {
              return "message " + std::to_string(messages) + " is " + Show(msg.substr(0, 60)) +
                     ", not the one the frames make" + where();
            })) {
          return 0;
        }
        ++messages;
        continue;
      }
      if (g == ws::Got::kPing) {
        if (!Check(pings < want.pings.size() && reader.control() == want.pings[pings], [&] {
              return "ping " + std::to_string(pings) + " is " + Show(reader.control()) +
                     ", not the one the frames hold" + where();
            })) {
          return 0;
        }
        if (pings == 0) WsCheckOurFrame(ws::kOpPong, reader.control(), seed);
        ++pings;
        continue;
      }
      // The end: what follows is not taken, and the reader stays there.
      std::string_view more = in.empty() ? std::string_view("\x81\x00", 2) : in;
      const std::size_t before = more.size();
      Check(reader.Next(&more, &msg) == g && more.size() == before,
            "the reader goes on after the connection's end");
      end = g;
      break;
    }
    if (end == ws::Got::kNeedMore && rest.empty()) break;
  }

  Check(messages == want.messages.size(), [&] {
    return "the reader made " + std::to_string(messages) + " messages, not the " +
           std::to_string(want.messages.size()) + " the frames make" + where();
  });
  Check(pings == want.pings.size(), [&] {
    return "the reader told " + std::to_string(pings) + " pings, not the " +
           std::to_string(want.pings.size()) + " the frames hold" + where();
  });
  switch (want.end) {
    case WsExpected::kEof:
      Check(end == ws::Got::kNeedMore,
            [&] { return "the reader ended a stream that only ran out" + where(); });
      break;
    case WsExpected::kProtocol:
      Check(end == ws::Got::kError && reader.close_code() == ws::kCloseProtocolError &&
                reader.what() == "WebSocket read: protocol error: " + want.fault,
            [&] { return "not the protocol error \"" + want.fault + "\"" + where(); });
      break;
    case WsExpected::kTooBig:
      Check(end == ws::Got::kError && reader.close_code() == ws::kCloseTooBig &&
                reader.what() == "WebSocket message above the read limit",
            [&] { return "no error for the message above the limit" + where(); });
      break;
    case WsExpected::kClose: {
      const std::uint64_t code =
          want.close_body.size() >= 2 ? WsBigEndian(want.close_body.substr(0, 2)) : 0;
      const auto said = [&] {
        std::string s = "WebSocket read: closed by the peer";
        if (code != 0) s += " (code " + std::to_string(code) + ")";
        return s;
      };
      Check(end == ws::Got::kClose && reader.control() == want.close_body &&
                reader.close_code() == code && reader.what() == said(),
            [&] { return "not the peer's close as \"" + said() + "\"" + where(); });
      break;
    }
  }
  // The close we would write back: the peer's code echoed, or ours.
  if (end == ws::Got::kClose) WsCheckOurFrame(ws::kOpClose, reader.control().substr(0, 2), seed);
  if (end == ws::Got::kError) {
    const std::array<char, 2> body = ws::CloseBody(reader.close_code());
    WsCheckOurFrame(ws::kOpClose, std::string_view(body.data(), body.size()), seed);
  }
  return 0;
}

// ---------------------------------------------------------------------------

namespace {

// RFC 6455's example key and its answer.
constexpr std::string_view kUpgradeKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view kUpgradeAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// The answer's head as the client read it before Beast did, written apart
// from the parser under test: the status line's code and the four headers
// it looks at (the last of each), and whether that makes an upgrade.
struct UpgradeModel {
  bool http = false;
  int status = 0;
  bool upgrade = false;
  bool subprotocol_chosen = false;
};

CORVANE_NO_COVERAGE std::string_view UpgradeTrim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

CORVANE_NO_COVERAGE UpgradeModel ModelUpgrade(std::string_view head, std::string_view subprotocol) {
  UpgradeModel m;
  std::size_t eol = head.find("\r\n");
  const std::string_view status_line = head.substr(0, eol);
  if (status_line.size() < 12 || status_line.substr(0, 5) != "HTTP/" || status_line[8] != ' ') {
    return m;
  }
  for (char c : status_line.substr(9, 3)) {
    if (c < '0' || c > '9') return m;
    m.status = m.status * 10 + (c - '0');
  }
  m.http = true;
  // The header lines, a line that begins with a space or a tab continuing
  // the value before it (the obsolete folding HTTP/1.1 readers accept, as a
  // space).
  std::vector<std::pair<std::string_view, std::string>> fields;
  head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
  while (!head.empty()) {
    eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
      std::string& value = fields.back().second;
      value = std::string(UpgradeTrim(value + " " + std::string(UpgradeTrim(line))));
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    fields.emplace_back(line.substr(0, colon), std::string(UpgradeTrim(line.substr(colon + 1))));
  }
  std::string_view upgrade, connection, accept, protocol;
  for (const auto& [name, value] : fields) {
    if (text::EqualsIgnoreCase(name, "upgrade")) upgrade = value;
    if (text::EqualsIgnoreCase(name, "connection")) connection = value;
    if (text::EqualsIgnoreCase(name, "sec-websocket-accept")) accept = value;
    if (text::EqualsIgnoreCase(name, "sec-websocket-protocol")) protocol = value;
  }
  bool token = false;
  for (std::string_view list = connection; !token;) {
    const std::size_t comma = list.find(',');
    token = text::EqualsIgnoreCase(UpgradeTrim(list.substr(0, comma)), "upgrade");
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  m.upgrade = m.status == 101 && text::EqualsIgnoreCase(upgrade, "websocket") && token &&
              accept == kUpgradeAccept;
  // A server may choose none of those offered.
  m.subprotocol_chosen = subprotocol.empty() || protocol.empty() || protocol == subprotocol;
  return m;
}

}  // namespace

CORVANE_NO_COVERAGE int FuzzWebSocketUpgrade(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view subprotocol = (data[0] & 1) != 0 ? "wamp" : "";
  const std::string_view answer = Bytes(data + 1, size - 1);
  // The model holds the answer to RFC 6455's example, the expectation what
  // the client computes for its key.
  static const std::string accept = platform::posix::AcceptFor(kUpgradeKey);
  const platform::posix::UpgradeExpectation expect{"fuzz:1", accept, subprotocol};
  std::size_t head = 0;
  std::string why;
  const platform::posix::UpgradeAnswer got =
      platform::posix::ReadUpgradeAnswer(answer, expect, &head, &why);
  const std::size_t end = answer.find("\r\n\r\n");
  const bool whole = end != std::string_view::npos && end + 4 <= platform::posix::kMaxUpgradeAnswer;
  const auto where = [&] { return " (answer " + Show(answer.substr(0, 80)) + ")"; };
  const std::string step = "WebSocket handshake with fuzz:1: ";
  using platform::posix::UpgradeAnswer;

  // Beast wants the 8 bytes of an HTTP version before it judges them.
  if (got == UpgradeAnswer::kNeedMore) {
    Check((!whole || answer.size() < 8) && answer.size() < platform::posix::kMaxUpgradeAnswer,
          [&] { return "more bytes wanted after a whole head" + where(); });
    return 0;
  }
  if (got == UpgradeAnswer::kFailed && why == step + "the answer's headers are too long") {
    Check(!whole && answer.size() >= platform::posix::kMaxUpgradeAnswer,
          [&] { return "a head within the bound told as too long" + where(); });
    return 0;
  }
  // Beast may see that bytes are no HTTP before the head would end.
  if (got == UpgradeAnswer::kFailed && why == step + "the answer is not HTTP") return 0;
  if (!Check(whole, [&] { return "a head judged before its end" + where(); })) return 0;
  const UpgradeModel m = ModelUpgrade(answer.substr(0, end + 2), subprotocol);
  if (got == UpgradeAnswer::kUpgraded) {
    Check(head == end + 4, [&] { return "the head taken is not the answer's head" + where(); });
    Check(m.http && m.upgrade && m.subprotocol_chosen,
          [&] { return "an upgrade the answer's head does not make" + where(); });
    // The same at the head's end exactly, and nothing before it.
    std::size_t again = 0;
    std::string unused;
    Check(platform::posix::ReadUpgradeAnswer(answer.substr(0, head), expect, &again, &unused) ==
                  UpgradeAnswer::kUpgraded &&
              again == head,
          [&] { return "the head alone is read otherwise" + where(); });
    Check(platform::posix::ReadUpgradeAnswer(answer.substr(0, head - 1), expect, &again, &unused) ==
              UpgradeAnswer::kNeedMore,
          [&] { return "an upgrade before the head's end" + where(); });
    return 0;
  }
  // Everything else is an HTTP answer that refuses.
  Check(got == UpgradeAnswer::kRefused,
        [&] { return "a failure of an HTTP answer not told as a refusal: " + why + where(); });
  // Refused, as the status line says.
  const std::string refused = "WebSocket upgrade refused by fuzz:1: HTTP ";
  if (why.rfind(refused, 0) == 0) {
    const std::string code = std::to_string(m.status);
    Check(m.http && m.status != 101 && why.compare(refused.size(), code.size(), code) == 0 &&
              (why.size() == refused.size() + code.size() ||
               why[refused.size() + code.size()] == ' ') &&
              why.size() <= refused.size() + code.size() + 1 + 100,
          [&] { return "a refusal the status line does not say: " + why + where(); });
  } else if (why == step + "the answer is not a WebSocket upgrade") {
    Check(m.http && m.status == 101,
          [&] { return "a 101 told as no upgrade is no 101" + where(); });
  } else if (const std::string_view end = ", not \"wamp\"";
             why.rfind("WebSocket server fuzz:1 chose the subprotocol \"", 0) == 0 &&
             why.size() >= end.size() &&
             std::string_view(why).substr(why.size() - end.size()) == end) {
    Check(!subprotocol.empty() && m.http && m.upgrade && !m.subprotocol_chosen,
          [&] { return "a subprotocol told unchosen that was" + where(); });
  } else {
    Check(false, [&] { return "an unknown failure: " + why + where(); });
  }
  return 0;
}

}  // namespace corvane::fuzz
