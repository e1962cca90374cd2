// The soak's verdict: what the client side caused (the generated scenario
// as the simulator played it), what the service took (its request log) and
// what each recorder process did (its lifetime, console and spool file),
// checked against what the recorder promises. Pure: no process, no clock.
#ifndef CORVANE_TESTS_SOAK_ORACLE_H_
#define CORVANE_TESTS_SOAK_ORACLE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "soak/scenario_gen.h"

namespace corvane::soak {

// One step as the simulator played it (its "@step" line).
struct PlayedStep {
  int index = 0;
  std::int64_t t_ms = 0;  // wall clock after its pushes
  bool session_pushed = false;
};

// One line of the service's request log.
struct ServiceRequest {
  std::int64_t rx_ms = 0;
  std::string path;                 // "/api/corvane/lcu/events" or the login
  std::string session;              // the upload's recorder session
  std::string answer;               // "200", "413", ..., "hang", "close", "down"
  std::string fault;                // the chaos fault, "" for none
  std::vector<std::string> events;  // raw event texts
};

// One run of the recorder, from its start to its end.
struct RecorderLife {
  std::int64_t spawn_ms = 0;
  std::int64_t end_ms = 0;  // when the soak killed or stopped it
  bool killed = false;      // by SIGKILL; else stopped with SIGINT
  // When the soak saw "Connected to the League Client." lines.
  std::vector<std::int64_t> connected_ms;
  std::string out;                       // its whole console
  std::vector<std::string> spool_after;  // the spool file's event lines after its end
  bool spool_file_after = false;         // the file existed after its end
};

struct OracleInput {
  std::vector<PlannedStep> planned;
  std::vector<PlayedStep> played;
  std::vector<ServiceRequest> requests;
  std::vector<RecorderLife> lives;
  // A missing state pushed this long before a SIGKILL may not have reached
  // the sender (and so its spool file) yet.
  std::int64_t grace_ms = 2000;
};

struct OracleReport {
  std::vector<std::string> failures;
  // Figures for the summary.
  int client_states = 0;    // session documents the client pushed
  int states_received = 0;  // of those, how many reached the service
  int unseen = 0;           // pushed while no recorder was connected
  int lost_at_kill = 0;     // on its way into a killed recorder
  int dropped_413 = 0;      // refused with 413 alone, dropped by the sender
  int duplicates = 0;       // events that arrived more than once
  int drafts_received = 0;  // draft ids at the service
  int events_received = 0;  // distinct events (heartbeats aside)
  int drop_lines = 0;       // "one event is too big" in the consoles
  int single_413 = 0;       // 413 answers to an upload of one event
  int uploads = 0;
  int faults = 0;
};

OracleReport Judge(const OracleInput& in);

}  // namespace corvane::soak

#endif  // CORVANE_TESTS_SOAK_ORACLE_H_
