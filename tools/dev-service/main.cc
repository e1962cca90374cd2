// dev-service: a local event service for the recorder, printing every event
// that arrives and keeping it in a JSONL file.
//
//   dev-service --user NAME --password SECRET [--port N] [--port-file FILE]
//               [--jsonl FILE] [--arrivals FILE] [--tls-cert PEM --tls-key PEM] [--nagle]
//               [--statuses 503,401,...] [--login-statuses 400,...]
//               [--outage EVENTS:MS]... [--max-body BYTES]
//               [--chaos SEED [--faults KIND=P,...] [--outage-ms MIN:MAX]]
//               [--requests FILE]
//
// --chaos fails requests at random in the order the seed fixes (kinds 5xx,
// hang, 401, 413, close, outage; see service::Chaos for the default
// chances); POST /chaos/calm ends it.
//
// Connections have TCP_NODELAY, as web servers set it; --nagle instead
// writes each answer's head and body apart with Nagle's algorithm on.
//
// SIGUSR1 takes it down, SIGUSR2 brings it back; SIGINT/SIGTERM end it.
// Exit codes: 0 after a stop by signal, 1 when it cannot serve, 2 for a bad
// command line.
#include <atomic>
#include <string>
#include <vector>

#include "common/cli.h"
#include "dev-service/service.h"
#include "platform/system.h"
#include "sync/context.h"

namespace {

using namespace corvane::tools;

bool ParseStatuses(const std::string& list, std::deque<int>* out, std::string* err) {
  if (list.empty()) return true;
  for (const std::string& part : Split(list, ',')) {
    std::int64_t n = 0;
    if (!ParseInt(part, &n) || n < 100 || n > 599) {
      *err = "\"" + part + "\" is not an HTTP status";
      return false;
    }
    out->push_back(static_cast<int>(n));
  }
  return true;
}

bool ParseOutage(const std::string& text, service::Outage* out, std::string* err) {
  std::vector<std::string> parts = Split(text, ':');
  if (parts.size() != 2 || !ParseInt(parts[0], &out->after_events) ||
      !ParseInt(parts[1], &out->ms) || out->after_events < 1 || out->ms < 0) {
    *err = "--outage takes EVENTS:MS (for example 12:2500), not \"" + text + "\"";
    return false;
  }
  return true;
}

// "5xx=0.1,hang=0" and so on: the chances of the kinds named; the others
// keep theirs.
bool ParseFaults(const std::string& list, service::Chaos* c, std::string* err) {
  if (list.empty()) return true;
  for (const std::string& part : Split(list, ',')) {
    std::vector<std::string> kv = Split(part, '=');
    double p = -1;
    if (kv.size() != 2 || !ParseDouble(kv[1], &p) || !(p >= 0 && p <= 1)) {
      *err = "--faults takes KIND=CHANCE pairs (for example 5xx=0.1,hang=0), not \"" + part + "\"";
      return false;
    }
    const std::string& kind = kv[0];
    double* slot = kind == "5xx"      ? &c->server_error
                   : kind == "hang"   ? &c->hang
                   : kind == "401"    ? &c->unauthorized
                   : kind == "413"    ? &c->too_large
                   : kind == "close"  ? &c->close
                   : kind == "outage" ? &c->outage
                                      : nullptr;
    if (slot == nullptr) {
      *err = "unknown fault \"" + kind + "\" (5xx, hang, 401, 413, close, outage)";
      return false;
    }
    *slot = p;
  }
  double sum = c->server_error + c->hang + c->unauthorized + c->too_large + c->close + c->outage;
  if (sum > 1) {
    *err = "the chances of --faults add up to more than 1";
    return false;
  }
  return true;
}

bool ParseRange(const std::string& text, service::Chaos* c, std::string* err) {
  if (text.empty()) return true;
  std::vector<std::string> parts = Split(text, ':');
  if (parts.size() != 2 || !ParseInt(parts[0], &c->outage_min_ms) ||
      !ParseInt(parts[1], &c->outage_max_ms) || c->outage_min_ms < 0 ||
      c->outage_max_ms < c->outage_min_ms) {
    *err = "--outage-ms takes MIN:MAX (for example 500:4000), not \"" + text + "\"";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  Context stop;
  std::atomic<service::DevService*> running{nullptr};
  ToolSignals signals(stop, [&running](int sig) {
    service::DevService* s = running.load();
    if (s == nullptr) return;
    if (sig == SIGUSR1) s->Down();
    if (sig == SIGUSR2) s->Up();
  });

  service::ServiceOptions o;
  std::int64_t port = 0, max_body = static_cast<std::int64_t>(o.max_body);
  std::string statuses, login_statuses, chaos_seed, faults, outage_range;
  std::vector<std::string> outages;
  Flags flags("dev-service");
  flags.String("user", &o.user, "the recorder account's user name (required)");
  flags.String("password", &o.password, "the recorder account's password (required)");
  flags.Int("port", &port, "port on 127.0.0.1 (default 0: a free one, printed)");
  flags.String("port-file", &o.port_file, "write the port to this file once listening");
  flags.String("jsonl", &o.jsonl, "keep every event received in this file, one per line");
  flags.String("arrivals", &o.arrivals,
               "also write each event with its arrival time (rx_ms) to this file");
  flags.String("tls-cert", &o.cert_file, "serve https with this PEM certificate (with --tls-key)");
  flags.String("tls-key", &o.key_file, "the PEM private key for --tls-cert");
  flags.Switch("nagle", &o.nagle,
               "answer in two writes (head, then body) with Nagle's algorithm on");
  flags.String("statuses", &statuses, "answer the next uploads with these statuses (200: normal)");
  flags.String("login-statuses", &login_statuses, "the same for logins");
  flags.List("outage", &outages, "EVENTS:MS: once EVENTS events were taken, go down for MS ms");
  flags.Int("max-body", &max_body, "uploads larger than this get 413 (default 2 MiB)");
  flags.String("chaos", &chaos_seed, "SEED: fail requests at random, in the order this seed fixes");
  flags.String("faults", &faults, "KIND=CHANCE,...: the chances of --chaos's faults per request");
  flags.String("outage-ms", &outage_range, "MIN:MAX: how long a --chaos outage lasts");
  flags.String("requests", &o.requests, "write one line per login and upload request here");
  bool help = false;
  std::string err;
  if (!flags.Parse(platform::Arguments(argc, argv), &help, &err) ||
      !ParseStatuses(statuses, &o.upload_statuses, &err) ||
      !ParseStatuses(login_statuses, &o.login_statuses, &err)) {
    PrintError("dev-service: " + err);
    PrintError(flags.Usage());
    return 2;
  }
  if (help) {
    PrintLine(flags.Usage());
    return 0;
  }
  for (const std::string& text : outages) {
    service::Outage out;
    if (!ParseOutage(text, &out, &err)) {
      PrintError("dev-service: " + err);
      return 2;
    }
    o.outages.push_back(out);
  }
  if (o.user.empty() || o.password.empty() || port < 0 || port > 65535 || max_body < 1 ||
      o.cert_file.empty() != o.key_file.empty()) {
    PrintError(
        "dev-service: --user and --password are required, --port is 0 to 65535, "
        "--tls-cert and --tls-key go together");
    PrintError(flags.Usage());
    return 2;
  }
  if (!chaos_seed.empty()) {
    std::int64_t seed = 0;
    service::Chaos c;
    if (!ParseInt(chaos_seed, &seed) || seed < 0) {
      PrintError("dev-service: --chaos takes a seed, a whole number from 0, not \"" + chaos_seed +
                 "\"");
      return 2;
    }
    c.seed = static_cast<std::uint64_t>(seed);
    if (!ParseFaults(faults, &c, &err) || !ParseRange(outage_range, &c, &err)) {
      PrintError("dev-service: " + err);
      return 2;
    }
    o.chaos = c;
  } else if (!faults.empty() || !outage_range.empty()) {
    PrintError("dev-service: --faults and --outage-ms go with --chaos");
    return 2;
  }
  o.port = static_cast<int>(port);
  o.max_body = static_cast<std::size_t>(max_body);

  service::DevService svc(std::move(o), stop);
  running.store(&svc);
  bool ok = svc.Run(&err);
  running.store(nullptr);
  if (!ok) {
    PrintError("dev-service: " + err);
    return 1;
  }
  return 0;
}
