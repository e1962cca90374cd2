// Realistic client and game documents for the benchmarks, made by code
// (deterministic: the same text on every run and machine). Their shapes
// follow what the League Client and the game send: every member the client
// sends, not only those the trackers read, so decoding costs what it costs
// in a real champion select or game.
#ifndef CORVANE_BENCH_DOCUMENTS_H_
#define CORVANE_BENCH_DOCUMENTS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace corvane::bench {

// A champion-select session event frame as the event socket delivers it:
// [8,"OnJsonApiEvent",{"data":SESSION,"eventType":"Update","uri":...}] for a
// ranked draft of ten players in the middle of the pick phase (about 13 KB
// as the client sends it). A larger `size` adds player-like objects under a
// member that the tracker does not read, up to about that many bytes.
// `counter` changes the session's own counter and timer, as successive
// updates of one draft do.
std::string SessionFrame(int counter, std::size_t size = 0);

// The game's all-game-data document of a ranked game at `game_time_s`: the
// active player with abilities, stats and full runes, ten players with items,
// runes, spells and scores, `events` game events, and the game data (about
// 46 KB with 100 events). A larger `size` adds player objects under a member
// that the tracker does not read, up to about that many bytes.
std::string LiveDocument(double game_time_s, int events, std::size_t size = 0);

// An event frame about a resource the recorder does not read (chat,
// hovercards, patcher, store), `size` bytes long within a few bytes, full of
// "/lol-" paths but holding none of the wanted ones. `variant` picks one of
// several resources.
std::string UnwantedFrame(std::size_t size, int variant);

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_DOCUMENTS_H_
