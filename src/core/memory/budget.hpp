#pragma once
// What a request and the process may hold, in one place. The code that holds the memory
// keeps its own constant and points here; a change to one of them changes this too.
//
// A request holds, while it runs:
//  - its body, read whole before the handler: 2 MiB by default (api/router.hpp),
//    20 MiB and 64 KiB for a data upload, 1 GiB for a scenario's replacement file (a whole
//    forcing record). A body of known length of 4 MiB or more is prefaulted (prefault.hpp).
//  - the output tables it parses, each about the size of its file's text: every parse and
//    every table in use counts against one budget for the whole program, half of the
//    machine's memory (results/output_tables.hpp); a file whose parse could never fit in it
//    is refused.
//  - its answer's text and the columns it is built from. An answer of kLargeAnswer or more,
//    or one that took kLongAnswer, is followed by a release of free memory once quiet.
// While requests come in, the allocator keeps up to kTrimThreshold free at the end of each
// of its kArenas arenas.
//
// The process holds, once it is quiet:
//  - the last output table it parsed, kept for the next request about that file, replaced by
//    the next file's and let go sooner when a parse needs its room (results/output_tables.cpp):
//    12 MB for a century of daily flows at 20 gauges.
//  - the kept text buffers of output reads: kTextBufferCount of at most kTextBufferBytes,
//    two of 32 MiB, so 64 MiB at most (text_buffers() in kept_buffers.hpp).
//  - the free memory the allocator keeps: up to kKeptFree over all its arenas.
// release_free_memory (allocator.hpp) gives back free memory only; the kept table and the
// kept buffers are live blocks it cannot give back, so an idle process holds up to their
// sum and kKeptFree on top of its code and its threads' stacks.
#include <chrono>
#include <cstddef>

namespace tolvane::memory {

// Answers at least this large, or that took at least this long to compute (a large file
// read for a small answer), are followed by a release of free memory once quiet.
inline constexpr std::size_t kLargeAnswer = std::size_t{1} << 20;
inline constexpr std::chrono::milliseconds kLongAnswer{20};
// How long after the last large answer the free memory goes back.
inline constexpr std::chrono::milliseconds kQuietBeforeRelease{1000};

// Free memory the allocator keeps once quiet: what one large request leaves free (the
// metrics of a 100-year, 20-gauge output leave more than 64 MB over the arenas). Were it
// given back, the next such request after each pause would fault it all in again
// (thousands of page faults).
inline constexpr std::size_t kKeptFree = std::size_t{128} << 20;

// Free memory an arena keeps at its end while requests come in (a large file's text, its
// columns and the answer fit), and the arenas the threads share.
inline constexpr std::size_t kTrimThreshold = std::size_t{64} << 20;
inline constexpr int kArenas = 4;
// Blocks up to this size come from the arenas and are reused from request to request.
inline constexpr std::size_t kMmapThreshold = std::size_t{32} << 20;

}  // namespace tolvane::memory
