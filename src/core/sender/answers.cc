// Reading the service's answers the way a Go struct decoder reads them, since
// that is the contract the service was built against: names match without
// regard to case, unknown members are skipped, null leaves a member alone (or
// clears a list or the room), a repeated member decodes again into the same
// place, and one member of the wrong kind fails the whole answer.
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <system_error>

#include "core/sender/rules.h"

namespace corvane::sender_internal {

namespace {

namespace bj = boost::json;

// Go's own bound on nesting; the reader is iterative, so this costs no stack.
constexpr std::size_t kAnswerMaxDepth = 10000;

// Compares a member name with an ASCII lower-case field name under Go's
// folding (upper case of lower case, rune by rune). Besides the ASCII
// letters, four runes fold onto ASCII ones: U+0130 and U+0131 onto "i",
// U+017F onto "s", U+212A (Kelvin) onto "k".
bool FoldEquals(std::string_view key, std::string_view field) {
  std::size_t i = 0, j = 0;
  while (i < key.size() && j < field.size()) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    char want = field[j];
    if (c < 0x80) {
      char k = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      if (k != want) return false;
      ++i;
    } else {
      auto starts = [&](std::string_view seq) { return key.substr(i, seq.size()) == seq; };
      char folded;
      std::size_t n;
      if (starts("\xC4\xB0") || starts("\xC4\xB1")) {
        folded = 'i', n = 2;
      } else if (starts("\xC5\xBF")) {
        folded = 's', n = 2;
      } else if (starts("\xE2\x84\xAA")) {
        folded = 'k', n = 3;
      } else {
        return false;
      }
      if (folded != want) return false;
      i += n;
    }
    ++j;
  }
  return i == key.size() && j == field.size();
}

// Go puts U+FFFD in place of each byte that is not valid UTF-8.
std::string ValidUtf8(std::string s) {
  std::string out;
  std::size_t i = 0;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  bool clean = true;
  while (i < s.size()) {
    unsigned char c = b(i);
    std::size_t n = 0;
    if (c < 0x80) {
      n = 1;
    } else {
      char32_t v = 0, min = 0;
      std::size_t len = 0;
      if (c >= 0xC2 && c <= 0xDF) {
        len = 2, v = c & 0x1F, min = 0x80;
      } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, v = c & 0x0F, min = 0x800;
      } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, v = c & 0x07, min = 0x10000;
      }
      bool ok = len != 0 && i + len <= s.size();
      for (std::size_t k = 1; ok && k < len; ++k) {
        ok = (b(i + k) & 0xC0) == 0x80;
        v = (v << 6) | (b(i + k) & 0x3F);
      }
      if (ok && v >= min && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) n = len;
    }
    if (n == 0) {
      if (clean) {
        out.assign(s, 0, i);
        clean = false;
      }
      out.append("\xEF\xBF\xBD");
      ++i;
      continue;
    }
    if (!clean) out.append(s, i, n);
    i += n;
  }
  return clean ? s : out;
}

// Where the value being read goes.
enum class Slot {
  kIgnore,     // unknown member, or inside one
  kTop,        // the answer object itself
  kToken,      // string
  kRejected,   // list of rejections
  kRejection,  // one element of it (an object)
  kIndex,      // integer
  kReason,     // string
  kRoom,       // optional object
  kRoomID,     // string
  kRoomURL,    // string
};

// Reads either answer: the login answer fills `login`, the upload answer
// `upload`; the member names decide which fields exist.
class AnswerReader {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  explicit AnswerReader(bool is_login) : is_login_(is_login) {}

  loginAnswer login;
  uploadAnswer upload;
  bool type_error = false;

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  bool on_object_begin(bj::error_code&) {
    Slot s = Begin();
    switch (s) {
      case Slot::kTop:
        frames_.push_back({Frame::kTopObject, 0, Slot::kIgnore});
        break;
      case Slot::kRoom:
        if (!upload.Room) upload.Room.emplace();
        frames_.push_back({Frame::kRoomObject, 0, Slot::kIgnore});
        break;
      case Slot::kRejection:
        frames_.push_back({Frame::kRejectionObject, current_elem_, Slot::kIgnore});
        break;
      case Slot::kIgnore:
        frames_.push_back({Frame::kSkip, 0, Slot::kIgnore});
        break;
      default:
        Mistyped();
        frames_.push_back({Frame::kSkip, 0, Slot::kIgnore});
    }
    return true;
  }
  bool on_object_end(std::size_t, bj::error_code&) {
    frames_.pop_back();
    return true;
  }
  bool on_array_begin(bj::error_code&) {
    Slot s = Begin();
    if (s == Slot::kRejected) {
      frames_.push_back({Frame::kRejectedList, 0, Slot::kIgnore});
    } else {
      if (s != Slot::kIgnore) Mistyped();
      frames_.push_back({Frame::kSkip, 0, Slot::kIgnore});
    }
    return true;
  }
  bool on_array_end(std::size_t, bj::error_code&) {
    // A list decoded again keeps only as many elements as it has now.
    if (frames_.back().kind == Frame::kRejectedList) upload.Rejected.resize(frames_.back().elem);
    frames_.pop_back();
    return true;
  }

  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    buf_.append(s.data(), s.size());
    Frame& f = frames_.back();
    f.next = FieldFor(f.kind, buf_);
    buf_.clear();
    return true;
  }

  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    buf_.append(s.data(), s.size());
    Slot slot = Begin();
    if (std::string* target = StringTarget(slot)) {
      *target = ValidUtf8(std::move(buf_));
    } else if (slot != Slot::kIgnore) {
      Mistyped();
    }
    buf_.clear();
    return true;
  }

  bool on_number_part(bj::string_view s, bj::error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, bj::string_view s, bj::error_code&) { return Number(s); }
  bool on_uint64(std::uint64_t, bj::string_view s, bj::error_code&) { return Number(s); }
  bool on_double(double, bj::string_view s, bj::error_code&) { return Number(s); }

  bool on_bool(bool, bj::error_code&) {
    if (Begin() != Slot::kIgnore) Mistyped();
    return true;
  }
  bool on_null(bj::error_code&) {
    switch (Begin()) {
      case Slot::kRejected:
        upload.Rejected.clear();
        break;
      case Slot::kRoom:
        upload.Room.reset();
        break;
      default:
        break;  // null leaves strings, integers and objects as they are
    }
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  struct Frame {
    enum Kind { kSkip, kTopObject, kRejectedList, kRejectionObject, kRoomObject } kind;
    std::size_t elem;  // kRejectedList: elements seen; kRejectionObject: its index
    Slot next;         // objects: where the value after the last key goes
  };

  // The slot of the value that starts now. Inside the list of rejections each
  // value is the next element, decoded into the element already there when
  // the list is read a second time.
  Slot Begin() {
    if (frames_.empty()) return Slot::kTop;
    Frame& f = frames_.back();
    switch (f.kind) {
      case Frame::kSkip:
        return Slot::kIgnore;
      case Frame::kRejectedList:
        current_elem_ = f.elem++;
        if (upload.Rejected.size() <= current_elem_) upload.Rejected.resize(current_elem_ + 1);
        return Slot::kRejection;
      default:
        return f.next;
    }
  }

  Slot FieldFor(Frame::Kind kind, std::string_view key) const {
    switch (kind) {
      case Frame::kTopObject:
        if (is_login_) return FoldEquals(key, "token") ? Slot::kToken : Slot::kIgnore;
        if (FoldEquals(key, "rejected")) return Slot::kRejected;
        if (FoldEquals(key, "room")) return Slot::kRoom;
        return Slot::kIgnore;
      case Frame::kRejectionObject:
        if (FoldEquals(key, "index")) return Slot::kIndex;
        if (FoldEquals(key, "reason")) return Slot::kReason;
        return Slot::kIgnore;
      case Frame::kRoomObject:
        if (FoldEquals(key, "id")) return Slot::kRoomID;
        if (FoldEquals(key, "url")) return Slot::kRoomURL;
        return Slot::kIgnore;
      default:
        return Slot::kIgnore;
    }
  }

  std::string* StringTarget(Slot s) {
    switch (s) {
      case Slot::kToken:
        return &login.Token;
      case Slot::kReason:
        return &upload.Rejected[RejectionIndex()].Reason;
      case Slot::kRoomID:
        return &upload.Room->ID;
      case Slot::kRoomURL:
        return &upload.Room->URL;
      default:
        return nullptr;
    }
  }

  std::size_t RejectionIndex() const { return frames_.back().elem; }

  bool Number(bj::string_view s) {
    buf_.append(s.data(), s.size());
    Slot slot = Begin();
    if (slot == Slot::kIndex) {
      // Only a plain integer in the 64-bit range: 1.0 and 1e2 are mistyped.
      std::int64_t n = 0;
      const char* first = buf_.data();
      const char* last = first + buf_.size();
      auto [ptr, ec] = std::from_chars(first, last, n);
      if (ec != std::errc() || ptr != last) {
        Mistyped();
      } else {
        upload.Rejected[RejectionIndex()].Index = n;
      }
    } else if (slot != Slot::kIgnore) {
      Mistyped();
    }
    buf_.clear();
    return true;
  }

  // The decoder goes on to the end (the whole text must still be JSON), but
  // the answer as a whole does not count.
  void Mistyped() { type_error = true; }

  const bool is_login_;
  std::vector<Frame> frames_;
  std::size_t current_elem_ = 0;
  std::string buf_;
};

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Runs the reader over the whole body; false for malformed JSON, text after
// the value, or a mistyped member.
bool ReadAnswer(std::string_view body, AnswerReader** out, bj::basic_parser<AnswerReader>* p) {
  bj::error_code ec;
  std::size_t n = p->write_some(false, body.data(), body.size(), ec);
  if (ec || !p->done()) return false;
  while (n < body.size() && IsJsonSpace(body[n])) ++n;
  if (n < body.size()) return false;
  *out = &p->handler();
  return !p->handler().type_error;
}

bj::parse_options AnswerOptions() {
  bj::parse_options o;
  o.max_depth = kAnswerMaxDepth;
  o.allow_invalid_utf8 = true;  // Go's reader accepts such bytes in strings
  return o;
}

}  // namespace

std::optional<loginAnswer> decodeLoginAnswer(std::string_view body) {
  bj::basic_parser<AnswerReader> p(AnswerOptions(), /*is_login=*/true);
  AnswerReader* r = nullptr;
  if (!ReadAnswer(body, &r, &p)) return std::nullopt;
  return std::move(r->login);
}

std::optional<uploadAnswer> decodeUploadAnswer(std::string_view body) {
  bj::basic_parser<AnswerReader> p(AnswerOptions(), /*is_login=*/false);
  AnswerReader* r = nullptr;
  if (!ReadAnswer(body, &r, &p)) return std::nullopt;
  return std::move(r->upload);
}

}  // namespace corvane::sender_internal
