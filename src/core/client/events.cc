#include "core/client/events.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/tracker.h"

namespace corvane {

namespace {

// The pre-filter runs on every message the client sends, for every resource,
// so it must be much faster than decoding. A multi-pattern Horspool search
// (Wu-Manber with two-byte blocks): a window as long as the shortest wanted
// path slides along, shifted by how far its last two bytes are from the end
// of any wanted path's prefix; only where the shift is zero are the paths
// compared. Portable (no memmem) and several GB/s on client traffic, which
// is full of "/" and "/lol-" that defeat a first-byte search. The shifts are
// kept for a 12-bit hash of the two bytes, not all 65,536 pairs: a 4 KiB
// table stays in the first-level cache, even for a thread that wakes for a
// message now and then; pairs that share a slot share the smaller shift,
// which is only slower, never wrong.
class WantedSearch {
 public:
  constexpr WantedSearch() {
    window_ = wantedURIs[0].size();
    for (std::string_view w : wantedURIs) window_ = std::min(window_, w.size());
    for (auto& s : shift_) s = static_cast<std::uint8_t>(window_ - 1);
    for (std::string_view w : wantedURIs) {
      for (std::size_t j = 1; j < window_; ++j) {
        auto& s = shift_[pair(w[j - 1], w[j])];
        s = std::min(s, static_cast<std::uint8_t>(window_ - 1 - j));
      }
    }
  }

  // Whether bytes contain a wanted path anywhere. The client writes an
  // event's uri after its data, so a wanted message's path is most often in
  // its last bytes: they are searched first, which spares the full pass over
  // a large champion-select session. The answer is the same either way.
  bool operator()(std::string_view bytes) const {
    if (bytes.size() > 2 * kTail && Search(bytes.substr(bytes.size() - kTail))) return true;
    return Search(bytes);
  }

 private:
  static constexpr std::size_t kTail = 128;

  bool Search(std::string_view bytes) const {
    const std::size_t n = bytes.size();
    if (n < window_) return false;
    const char* p = bytes.data();
    const char* last = p + (n - window_);
    for (const char* i = p; i <= last;) {
      std::uint8_t s = shift_[pair(i[window_ - 2], i[window_ - 1])];
      if (s != 0) {
        i += s;
        continue;
      }
      const std::size_t rest = static_cast<std::size_t>(p + n - i);
      for (std::string_view w : wantedURIs) {
        if (w.size() <= rest && std::memcmp(i, w.data(), w.size()) == 0) return true;
      }
      ++i;
    }
    return false;
  }

  static constexpr std::size_t pair(char a, char b) {
    return ((std::size_t{static_cast<unsigned char>(a)} << 4) ^ static_cast<unsigned char>(b)) &
           0xFFF;
  }

  std::size_t window_ = 0;
  std::uint8_t shift_[1 << 12] = {};
};

static_assert(kSubscription.size() == 20);

// The members of a champion-select session that the tracker reads
// (Tracker::OnSession: the draft state's, the bans' count and which
// champion select it is); the rest of an event's data is not decoded.
constexpr auto kSessionMembers = [] {
  std::array<std::string_view, champSelectKeys.size() + 3> all{};
  std::copy(champSelectKeys.begin(), champSelectKeys.end(), all.begin());
  all[champSelectKeys.size()] = "bans";
  all[champSelectKeys.size() + 1] = "chatDetails";
  all[champSelectKeys.size() + 2] = "gameId";
  return all;
}();
constexpr std::string_view kDataPath[] = {"data"};
constexpr Prune kSessionPrune{kDataPath, kSessionMembers};

// Whether the frame's last bytes name the session as a text: the client
// writes an event's uri after its data. Only a guess; the decoded uri
// decides.
bool EndsOnSession(std::string_view bytes) {
  static constexpr std::string_view kQuoted = "\"/lol-champ-select/v1/session\"";
  static_assert(kQuoted.substr(1, kQuoted.size() - 2) == kSessionURI);
  constexpr std::size_t kTail = 128;
  return bytes.substr(bytes.size() > kTail ? bytes.size() - kTail : 0).find(kQuoted) !=
         std::string_view::npos;
}

std::optional<message> fromFrame(const Value& v) {
  const List* frame = asList(v);
  if (frame == nullptr || frame->size() < 3) return std::nullopt;
  if (asInt((*frame)[0]) != 8) return std::nullopt;
  const Value& event = (*frame)[2];
  if (!event.is_object()) return std::nullopt;
  std::optional<std::string_view> uri = asString(event["uri"]);
  if (!uri) return std::nullopt;
  message m;
  m.uri = std::string(*uri);
  m.kind = std::string(asString(event["eventType"]).value_or(""));
  m.data = event["data"];
  return m;
}

}  // namespace

bool wanted(std::string_view bytes) {
  static constexpr WantedSearch kSearch;
  return kSearch(bytes);
}

std::optional<message> parseMessage(std::string_view bytes) {
  if (!wanted(bytes)) return std::nullopt;
  // A champion-select session, the largest and most frequent of the wanted
  // messages, is decoded without the members the tracker does not read:
  // most of its bytes. A frame about another resource with members left
  // out is decoded again whole.
  if (EndsOnSession(bytes)) {
    bool pruned = false;
    std::optional<Value> v = Decode(bytes, kSessionPrune, &pruned);
    if (!v) return std::nullopt;
    std::optional<message> m = fromFrame(*v);
    if (!pruned || (m && m->uri == kSessionURI)) return m;
  }
  std::optional<Value> v = Decode(bytes);
  if (!v) return std::nullopt;
  return fromFrame(*v);
}

}  // namespace corvane
