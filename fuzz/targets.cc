#include "fuzz/targets.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/client/events.h"
#include "core/client/lockfile.h"
#include "core/json/json.h"
#include "core/sender/spool_lines.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/websocket.h"
#include "recorder/sender_internal.h"
#include "recorder/spool.h"
#include "core/tracker.h"
#include "sync/notification.h"
#include "tests/support/raw_ws_peer.h"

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

std::string_view Bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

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

int FuzzDecode(const std::uint8_t* data, std::size_t size) {
  std::string_view in = Bytes(data, size);
  std::string err;
  std::optional<Value> first = Decode(in, &err);
  std::optional<Value> whole = Decode(in, nullptr, /*whole=*/true);
  // A budget from the input's first byte: from one value to a few thousand
  // bytes, around what fuzzed inputs decode to.
  CheckBudget(in, first, err, 16 + (size > 0 ? std::size_t{data[0]} * 24 : 0));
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
    p->impl = std::make_unique<SenderImpl>(platform::Env::Default(), 
        Settings{"https://127.0.0.1:9", "fuzz", "secret"}, "6f1c2a9e-4b7d-4c3e-9a21-5d8e7f0b3c64",
        ScratchDir() + "/no-such-folder/spool.jsonl", std::move(opts));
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
  if (std::optional<sender_internal::loginAnswer> login = sender_internal::decodeLoginAnswer(body)) {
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
    Check(text::ToValidUtf8(a->Room->ID) == a->Room->ID && text::ToValidUtf8(a->Room->URL) == a->Room->URL,
          "a room that is not valid UTF-8");
  }
  Check(p.rooms.size() <= 1, "more than one room reported for one answer");
  for (const std::string& room : p.rooms) Check(!room.empty(), "an empty room was reported");
  return 0;
}

// ---------------------------------------------------------------------------

namespace {

bool IsDraftID(std::string_view s) {
  if (s.size() != 15) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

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
  static constexpr char kOps[] = {'C', 'U', 'D', 'S', 'P', 'G', 'L'};
  std::string_view in = Bytes(data, size);
  Tracker tracker("6f1c2a9e-4b7d-4c3e-9a21-5d8e7f0b3c64");
  DraftModel model;
  std::int64_t ts = 1734567890000;
  while (!in.empty()) {
    std::size_t nl = in.find('\n');
    std::string_view line = in.substr(0, nl);
    in.remove_prefix(nl == in.npos ? in.size() : nl + 1);
    if (line.empty()) continue;
    char op = line[0];
    if (std::string_view("CUDSPGL").find(op) == std::string_view::npos) {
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
        events = tracker.OnPhase(asString(doc).value_or(rest), ts);
        break;
      case 'G':
        events = tracker.OnGameflowSession(doc, ts);
        break;
      case 'L':
        events = tracker.OnLiveGame(doc, ts);
        break;
      default:
        events = tracker.OnSession(kind, doc, ts);
        break;
    }
    for (const Value& e : events) model.Record(e, ts, kind);
  }
  return 0;
}

// ---------------------------------------------------------------------------

namespace {

using WsClock = std::chrono::steady_clock;

// How long one input may take at most: the handshake, and the server's wait
// for the client to consume the stream or give up. Far above what an input
// costs (well under a millisecond); reaching it is a hang.
constexpr std::chrono::milliseconds kWsHandshakeTimeout{2000};
constexpr std::chrono::milliseconds kWsInputTimeout{5000};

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
  std::vector<std::string> messages;  // what Read returns, in order
  std::vector<std::string> pings;     // whole pings before the end
  // The ways the stream may end: several when a frame is cut short after a
  // fault that its first bytes already show.
  bool eof = false;       // the stream ends (Read: connection closed)
  bool protocol = false;  // a protocol error (close 1002)
  bool too_big = false;   // a message above the limit (close 1009)
  bool close = false;     // the peer's close, with its body
  std::string close_body;
};

std::uint64_t WsBigEndian(std::string_view b) {
  std::uint64_t v = 0;
  for (char c : b) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

// A close body an endpoint may send (RFC 6455 sections 5.5.1 and 7.4): none,
// or a code that is defined for the wire, then any reason.
bool WsValidCloseBody(std::string_view body) {
  if (body.empty()) return true;
  if (body.size() < 2) return false;
  const std::uint64_t code = WsBigEndian(body.substr(0, 2));
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

WsExpected WsModel(std::string_view s, std::size_t limit, bool refusing) {
  WsExpected e;
  std::string cur;
  bool in_message = false;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t left = s.size() - pos;
    if (left < 2) {
      e.eof = true;
      return e;
    }
    const auto b0 = static_cast<unsigned char>(s[pos]);
    const auto b1 = static_cast<unsigned char>(s[pos + 1]);
    const bool fin = (b0 & 0x80) != 0;
    const unsigned op = b0 & 0x0F;
    const unsigned len7 = b1 & 0x7F;
    const bool control = op >= 8;
    bool fault = (b0 & 0x70) != 0 || (b1 & 0x80) != 0;  // reserved bits, a mask
    if (control) {
      fault = fault || op > 0xA || !fin;
    } else {
      fault = fault || op > 2 || (op == 0) != in_message;  // misplaced continuation
    }
    const std::size_t extra = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
    if (left < 2 + extra) {
      e.eof = true;
      e.protocol = fault;
      return e;
    }
    const std::uint64_t len = extra == 0 ? len7 : WsBigEndian(s.substr(pos + 2, extra));
    // A length in a longer form than it needs is taken as the length it
    // says, for control frames too.
    if (fault || len >> 63 != 0 || (control && len > 125)) {
      e.protocol = true;
      return e;
    }
    if (!control && len > limit - cur.size()) {
      e.too_big = true;
      return e;
    }
    pos += 2 + extra;
    if (s.size() - pos < len) {
      e.eof = true;
      return e;
    }
    std::string_view payload = s.substr(pos, static_cast<std::size_t>(len));
    pos += static_cast<std::size_t>(len);
    if (op == 0x9) e.pings.emplace_back(payload);
    if (op == 0x8) {
      if (!WsValidCloseBody(payload)) {
        e.protocol = true;
        return e;
      }
      e.close = true;
      e.close_body = std::string(payload);
      return e;
    }
    if (control) continue;
    cur.append(payload);
    in_message = true;
    if (!fin) continue;
    if (!refusing || WsRefusingFilter(cur)) e.messages.push_back(cur);
    cur.clear();
    in_message = false;
  }
}

// A WebSocket server on 127.0.0.1 for one connection at a time, on a thread
// and a listening socket kept between inputs: it answers the upgrade, writes
// the stream after its 101, shuts its write side down and reads what the
// client writes until the client's side ends.
class WsServer {
 public:
  struct Result {
    bool hung = false;        // the client took too long to end its side
    std::string from_client;  // what the client wrote after its upgrade request
  };

  WsServer() {
    std::string err;
    if (!peer_.Listen(4, &err)) {
      std::fprintf(stderr, "fuzz WebSocket server: %s\n", err.c_str());
      std::abort();
    }
    std::thread([this] { Serve(); }).detach();  // lives as long as the process
  }

  std::string url() const { return peer_.url(); }

  // Hands the next connection its stream; `cancel` is raised when the
  // client takes too long.
  void Post(std::string stream, Notification* cancel) {
    std::lock_guard<std::mutex> lock(mu_);
    stream_ = std::move(stream);
    cancel_ = cancel;
    result_ = Result{};
    posted_ = true;
    done_ = false;
    cv_.notify_all();
  }

  // Waits until the posted connection is over.
  Result Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return done_; });
    return std::move(result_);
  }

 private:
  void Serve() {
    for (;;) {
      std::string stream;
      Notification* cancel = nullptr;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return posted_; });
        posted_ = false;
        stream = std::move(stream_);
        cancel = cancel_;
      }
      Result r = ServeOne(stream, cancel);
      std::lock_guard<std::mutex> lock(mu_);
      result_ = std::move(r);
      done_ = true;
      cv_.notify_all();
    }
  }

  static int MillisLeft(WsClock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - WsClock::now()).count();
    return static_cast<int>(std::max<std::int64_t>(left, 0));
  }

  Result ServeOne(const std::string& stream, Notification* cancel) {
    Result r;
    std::string err;
    if (!peer_.Accept(kWsHandshakeTimeout + std::chrono::milliseconds(500), &err)) return r;
    const int fd = peer_.fd();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    WsClock::time_point deadline = WsClock::now() + kWsInputTimeout;
    std::string in;   // what the client wrote
    std::string out;  // what is left to write
    bool answered = false, write_open = true;
    char buf[4096];
    for (;;) {
      if (answered && out.empty() && write_open) {
        peer_.ShutdownWrite();
        write_open = false;
      }
      pollfd p{fd, static_cast<short>(POLLIN | (write_open && !out.empty() ? POLLOUT : 0)), 0};
      int n = ::poll(&p, 1, MillisLeft(deadline));
      if (n == 0) {
        if (r.hung) break;  // not even the cancel ended it
        r.hung = true;
        cancel->Notify();
        deadline = WsClock::now() + kWsInputTimeout;
        continue;
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if ((p.revents & POLLOUT) != 0) {
        ssize_t w = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (w > 0) {
          out.erase(0, static_cast<std::size_t>(w));
        } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          out.clear();  // the client is gone; keep reading to its end
          write_open = false;
        }
      }
      if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          break;
        }
        if (got > 0) in.append(buf, static_cast<std::size_t>(got));
        std::string head;
        if (!answered && testing::TakeRequestHead(&in, &head)) {
          // Without a key there is no 101 to give: the client's upgrade fails.
          if (!testing::UpgradeAnswer(head, "", &out, &err)) break;
          out += stream;
          answered = true;
        }
      }
    }
    // An abortive close: no TIME_WAIT left behind by tens of thousands of
    // connections a run.
    peer_.CloseConnection(true);
    r.from_client = answered ? std::move(in) : std::string();
    return r;
  }

  testing::RawWsPeer peer_;  // its listening socket kept between inputs
  std::mutex mu_;
  std::condition_variable cv_;
  bool posted_ = false;
  bool done_ = true;
  std::string stream_;
  Notification* cancel_ = nullptr;
  Result result_;
};

WsServer& TheWsServer() {
  static WsServer* server = new WsServer;  // its thread outlives every input
  return *server;
}

struct WsClientFrame {
  unsigned char opcode;
  std::string payload;
};

// The client's frames, each of which must be a whole, final, masked pong or
// close, the close last.
bool WsClientFrames(std::string_view in, std::vector<WsClientFrame>* out) {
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
    if (!Check(op != 0x8 || WsValidCloseBody(payload),
               "the client wrote a close with a body no endpoint may send: " + Show(payload))) {
      return false;
    }
    out->push_back({op, std::move(payload)});
    in.remove_prefix(2 + extra + 4 + static_cast<std::size_t>(len));
  }
  return true;
}

}  // namespace

int FuzzWebSocketFrames(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned char choice = data[0];
  const std::string_view stream = Bytes(data + 1, size - 1);
  const bool refusing = (choice & 1) != 0;
  const std::size_t limit = kWsLimits[(choice >> 1) & 3];
  const WsExpected want = WsModel(stream, limit, refusing);

  WsServer& server = TheWsServer();
  Notification cancel;
  server.Post(std::string(stream), &cancel);
  platform::WebSocketOptions opts;
  opts.handshake_timeout = kWsHandshakeTimeout;
  opts.read_limit = limit;
  opts.accept = refusing ? std::function<bool(std::string_view)>(WsRefusingFilter)
                         : [](std::string_view) { return true; };
  const WsClock::time_point start = WsClock::now();
  std::string err;
  std::unique_ptr<platform::WebSocket> ws =
      platform::DialWebSocket(server.url(), opts, &cancel, &err);
  if (!ws) {
    Check(false, "the upgrade with the fuzz server failed: " + err);
    server.Wait();
    return 0;
  }
  std::vector<std::string> got;
  std::string msg;
  // A stream of n bytes holds at most n / 2 messages; one Read more is a
  // Read that should have failed.
  while (ws->Read(&msg, &cancel, &err)) {
    Check(msg.size() <= limit, "Read returned a message above the limit");
    got.push_back(msg);
    if (!Check(got.size() <= stream.size() / 2, "Read returns messages the stream does not hold")) {
      break;
    }
  }
  const double seconds = std::chrono::duration<double>(WsClock::now() - start).count();
  ws.reset();
  WsServer::Result served = server.Wait();
  if (!Check(!served.hung, "the client neither read the whole stream nor failed in time")) return 0;

  const std::string where = " (stream " + Show(stream.substr(0, 60)) + ", error " + err + ")";
  bool same = got.size() == want.messages.size();
  for (std::size_t i = 0; same && i < got.size(); ++i) same = got[i] == want.messages[i];
  Check(same, "Read returned " + std::to_string(got.size()) + " messages, not the " +
                  std::to_string(want.messages.size()) + " the frames make" + where);

  // How the read ended, and the close the client wrote for it.
  std::vector<WsClientFrame> frames;
  if (!WsClientFrames(served.from_client, &frames)) return 0;
  const WsClientFrame* close =
      !frames.empty() && frames.back().opcode == 0x8 ? &frames.back() : nullptr;
  if (err.find("protocol error") != std::string::npos) {
    Check(want.protocol, "a protocol error the frames do not hold" + where);
    Check(close && close->payload == std::string("\x03\xEA", 2),
          "no close 1002 after a protocol error" + where);
  } else if (err == "WebSocket message above the read limit") {
    Check(want.too_big, "a message above the limit the frames do not hold" + where);
    Check(close && close->payload == std::string("\x03\xF1", 2),
          "no close 1009 after a message above the limit" + where);
  } else if (err.rfind("WebSocket read: closed by the peer", 0) == 0) {
    Check(want.close, "a close by the peer the frames do not hold" + where);
    std::string said = "WebSocket read: closed by the peer";
    if (want.close_body.size() >= 2) {
      said += " (code " + std::to_string(WsBigEndian(want.close_body.substr(0, 2))) + ")";
    }
    Check(err == said, "the peer's close is told as \"" + err + "\", not \"" + said + "\"");
    Check(close && close->payload == want.close_body.substr(0, 2),
          "the peer's close was not echoed with its code" + where);
  } else if (err == "WebSocket read: connection closed by the peer") {
    Check(want.eof, "the client saw the stream end before its frames did" + where);
    Check(!close, "the client wrote a close at the end of the stream" + where);
  } else {
    Check(false, "Read failed for an unexpected reason" + where);
  }

  // Pongs echo pings in order: the first five always, then at a bounded rate.
  std::size_t pongs = 0, next_ping = 0;
  for (const WsClientFrame& f : frames) {
    if (f.opcode != 0xA) continue;
    ++pongs;
    while (next_ping < want.pings.size() && want.pings[next_ping] != f.payload) ++next_ping;
    if (!Check(next_ping < want.pings.size(), "a pong that echoes no ping in order" + where)) break;
    if (pongs <= 5) {
      Check(next_ping == pongs - 1, "one of the first five pings got no pong" + where);
    }
    ++next_ping;
  }
  Check(pongs >= std::min<std::size_t>(want.pings.size(), 5),
        "one of the first five pings got no pong" + where);
  Check(static_cast<double>(pongs) <= 6 + 5 * seconds, "pongs above the bounded rate" + where);
  return 0;
}

}  // namespace corvane::fuzz
