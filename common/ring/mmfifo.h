// TMMFIFO: the byte ring in shared memory through which veltrad_rp hands its
// log lines to veltrad.
//
// Layout (little-endian, 10,000,016 bytes, the same in both processes):
//
//   offset      size        field       written by
//   0           4           WP          the receiver (WriteFifo); 0 at creation
//   4           4           RP1         the server's display drain; 0 at creation
//   8           4           RP2         the server's log drain; 0 at creation
//   12          2           PortNumber  the server, once, before it starts the receiver
//   14          FIFO_SIZE   Data        the receiver
//   10,000,014  2           (reserved, never touched)
//
// Invariants:
//   * WP, RP1, RP2 lie in [0, FIFO_SIZE); every advance is (p + 1) mod FIFO_SIZE.
//     (Checked on every use, not trusted: see "Checked positions" below.)
//   * The bytes pending for a reader are Data[RPn .. WP), wrapping at the end;
//     their number is (WP - RPn + FIFO_SIZE) mod FIFO_SIZE. WP == RPn: nothing.
//   * WP never catches up with RP2 from behind: one place always stays free, so
//     at most FIFO_SIZE - 1 bytes are pending for the log drain. RP1 has no such
//     protection: when the display drain falls a lap behind, WP may pass it and
//     the display loses that lap (the log file does not).
//   * A line is stored whole or not at all, and WP moves past whole lines
//     only, so every line in the ring ends with its own CR LF and what a drain
//     takes ends at the end of a line. (RP2 may still stand inside a line: a
//     log file that took only part of what it was given.)
//
// Memory order (no lock is taken between the processes):
//   * each position has exactly one writer; the other process only reads it;
//   * positions are aligned 32-bit values, always loaded and stored whole, as
//     atomics (std::atomic_ref keeps the record a plain struct);
//   * the writer copies a whole line into the free places, then publishes the
//     WP after it (release), once per line; a reader reads WP (acquire), reads
//     the bytes, then publishes the position that frees them (release), which
//     the writer reads (acquire); a drain never publishes before it has read
//     the bytes it frees;
//   * a drain works from one reading of WP; the writer reads RP2 afresh.
//   * the log drain may also run in two steps (PeekFifoLog, CommitFifoLog): the
//     bytes are read in place first and RP2 is published (release) only
//     afterwards, so until the commit the writer still counts them as taken
//     and cannot overwrite them.
//   The bytes pending for the log drain are never written while it reads them,
//   so it reads them plainly (and the server writes them to its files straight
//   from the ring). The writer copies plainly too. The display drain reads its
//   bytes one at a time as relaxed atomic loads, which the compiler may not
//   merge, repeat or tear: a drain that the writer (in the receiver's
//   process) has lapped may read a place while a line is copied over it, and
//   gets a stale or a new byte there. Within one process (the tests) the
//   writer never laps the display drain.
//
// Checked positions: the header lies in memory that any process of the same
// user can write, and a ring left behind by a crashed run is found again by
// the next server. So every operation checks the positions it reads before it
// indexes Data with them, and an impossible header costs at most the bytes
// that were pending, never a read or write outside Data:
//   * a position outside [0, FIFO_SIZE) is impossible. Each side repairs only
//     its own position (so each still has one writer), from the other side's
//     one when that is possible: the writer with WP out of range takes the
//     ring as empty (WP := RP2) and stores its line; with RP2 out of range it
//     stores nothing until the server has repaired RP2. A drain whose own
//     position is out of range sets it to WP (nothing pending) and returns
//     nothing; with WP out of range it returns nothing and moves nothing.
//     When both sides' positions are out of range, each sets its own to 0,
//     so whichever side comes second finds the other's in range and follows.
//   * the receiver stores only line text (printable ASCII, CR, LF), so any
//     other byte among those pending for the log drain (the zeros of memory
//     never written, when the header says WP = RP2 - 1) shows positions that
//     are not the receiver's: the log drain returns nothing of them and takes
//     the ring as empty (RP2 := the WP it read). The test runs over the bytes
//     just copied, so a log file never gets a byte the receiver did not
//     store. The display drain does not test: it shows at worst stale bytes
//     of an overtaken lap, as it may anyway.
//   * every checked operation has a form that says what it met (FifoFault),
//     apart from "full" or "nothing pending", so the caller can report a
//     broken header once; the plain forms repair the same way and say nothing.
//   * at its start the server takes over what it finds (TakeOverFifoHeader):
//     lines a previous run left pending for the log file are kept, a line cut
//     short by a killed receiver is dropped, and an impossible header is reset;
//     a ring whose receiver still runs is taken over as it stands
//     (TakeOverLiveFifoHeader), its positions checked.
//
// Threads: one writer (the receiver's main thread) and two readers (both on
// the server's main thread, so the two drains never overlap each other).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::int32_t FIFO_SIZE = 10'000'000;

struct TMMFIFO {
  std::int32_t WP;
  std::int32_t RP1;
  std::int32_t RP2;
  std::uint16_t PortNumber;
  unsigned char Data[FIFO_SIZE];
  unsigned char Reserved[2];
};

static_assert(sizeof(TMMFIFO) == 10'000'016);
static_assert(alignof(TMMFIFO) == 4);
static_assert(offsetof(TMMFIFO, WP) == 0);
static_assert(offsetof(TMMFIFO, RP1) == 4);
static_assert(offsetof(TMMFIFO, RP2) == 8);
static_assert(offsetof(TMMFIFO, PortNumber) == 12);
static_assert(offsetof(TMMFIFO, Data) == 14);

// What an operation met in the header that the receiver and the server
// working together never leave there; None when all was well. When more than
// one check fails, the one named is the caller's own position first.
enum class FifoFault : std::uint8_t {
  None,           // every position read lay in [0, FIFO_SIZE) (the ring may still be full or empty)
  WPOutOfRange,   // WP lay outside [0, FIFO_SIZE)
  RP1OutOfRange,  // RP1 lay outside [0, FIFO_SIZE)
  RP2OutOfRange,  // RP2 lay outside [0, FIFO_SIZE)
  NotLineText,    // a byte pending for the log drain was neither printable ASCII nor CR or LF
};

// What was wrong, for reports: "WP out of range", "bytes that are not line
// text pending", or "" for None.
const char* FifoFaultText(FifoFault fault);

// Resets all three positions to 0 (WP, RP1, RP2 in that order) and stores the
// low 16 bits of the server's port setting. The server calls it, or
// TakeOverFifoHeader, before it starts the receiver.
void InitFifoHeader(TMMFIFO& ring, long portSetting);
// A port chosen while the server runs: stored between the close of one
// receiver and the start of the next, which reads it at its activation.
void SetFifoPort(TMMFIFO& ring, long portSetting);

// What TakeOverFifoHeader did.
struct FifoTakeOver {
  FifoFault fault;       // None: the header was kept; otherwise why it was reset
  std::int32_t kept;     // bytes left pending for the log drain: whole lines only
  std::int32_t dropped;  // bytes of a cut last line taken back from WP
  bool reset() const { return fault != FifoFault::None; }
};

// The server's start, before it starts the receiver (so no writer runs): takes
// over the header of a ring that may be left from an earlier run. When WP and
// RP2 are in range and the bytes pending for the log drain are line text, RP2
// stays, WP moves back to just after the last LF among them (a line cut short
// is dropped whole), RP1 := WP (the display does not show old lines again),
// and the port is stored as InitFifoHeader does. Otherwise the header is reset
// exactly as InitFifoHeader does. A bad RP1 alone is no reason to reset. A new
// ring (all zeros) comes out as InitFifoHeader would leave it.
FifoTakeOver TakeOverFifoHeader(TMMFIFO& ring, long portSetting);

// The server's start while the receiver that writes the ring still runs (a
// server before this one was killed and its receiver went on): WP, RP2 and
// the port stay, and RP1 := the WP read (the display does not show old
// lines). A live writer publishes whole lines only, so nothing is cut. When
// WP or RP2 lies out of range, or a byte pending for the log drain is not
// line text, nothing is changed and `fault` says why: the caller is to close
// the writer and take the ring over with TakeOverFifoHeader.
FifoTakeOver TakeOverLiveFifoHeader(TMMFIFO& ring);

// Appends one line at WP: copies it into the free places (in two pieces when
// it crosses the end of Data) and then publishes WP once, after the whole
// line. Returns false, storing nothing, when the line does not fit whole into
// the free places (RP2 - WP - 1 + FIFO_SIZE) mod FIFO_SIZE; the caller counts
// it. With WP out of range it first sets WP := RP2 (the ring taken as empty);
// with RP2 out of range it stores nothing and returns false (and sets a bad
// WP to 0). The second form also sets `fault` to what it met.
bool WriteFifo(std::string_view text, TMMFIFO& ring);
bool WriteFifo(std::string_view text, TMMFIFO& ring, FifoFault& fault);

// The display drain for a view that keeps only its newest lines gets this
// many when it is to take every byte.
inline constexpr int kAllDisplayLines = -1;

// Drains every byte pending for RP1 (the display) and for RP2 (the log file).
// The log drain publishes RP2 after each block of bytes read (at most 4 KiB)
// and at the end, so the writer sees places freed a block at a time. Bytes
// stored after the drain read WP stay pending for the next drain. An
// allocation failure ends the drain with what it had copied; nothing is lost
// or returned twice. An impossible header, or pending log bytes that are not
// line text, give nothing (see the top of this file).
std::string ReadFifoDisp(TMMFIFO& ring);
std::string ReadFifoLog(TMMFIFO& ring);

// The same drains, appending to `out` (which keeps its capacity between
// calls); the forms with `fault` also set it to what they met.
void ReadFifoDisp(TMMFIFO& ring, std::string& out);
void ReadFifoLog(TMMFIFO& ring, std::string& out);
void ReadFifoDisp(TMMFIFO& ring, std::string& out, FifoFault& fault);
void ReadFifoLog(TMMFIFO& ring, std::string& out, FifoFault& fault);

// The display drain of a view that shows only its newest `linesMax` lines:
// RP1 moves past everything pending, but only the bytes such a view can still
// show are copied: the newest `linesMax` lines (a line without its end counts
// as one), with the LF before them when there are older bytes, so that a memo
// taking them (AppendToMemo) replaces what it showed. Nothing for linesMax 0
// or less; every byte for kAllDisplayLines.
void ReadFifoDisp(TMMFIFO& ring, std::string& out, int linesMax, FifoFault& fault);

// The bytes pending for the log drain, read in place: `first` begins at RP2,
// and `second` at the start of Data when they cross its end. They stay as
// they are until CommitFifoLog frees them.
struct FifoLogBytes {
  std::string_view first;
  std::string_view second;
  std::size_t size() const { return first.size() + second.size(); }
};

// The log drain in two steps, for a caller that writes the bytes straight
// from the ring and must not lose what it could not write. PeekFifoLog gives
// every byte pending for RP2 (up to the WP it reads once) without moving RP2:
// the bytes keep their places and the writer's full test still counts them.
// CommitFifoLog then moves RP2 past the first `count` of them (clamped to what
// is pending), which frees their places; a caller may commit in several
// steps. Between a peek and its commits no other drain of RP2 may run. Both
// check the header as ReadFifoLog does, and only to repair it may PeekFifoLog
// move RP2 (to WP, giving nothing). The forms with `fault` also set it to
// what they met.
FifoLogBytes PeekFifoLog(TMMFIFO& ring);
FifoLogBytes PeekFifoLog(TMMFIFO& ring, FifoFault& fault);
void CommitFifoLog(TMMFIFO& ring, std::int32_t count);
void CommitFifoLog(TMMFIFO& ring, std::int32_t count, FifoFault& fault);

// A read-only walk behind the log drain, for a reader of the server's own
// whose position (`position`) is kept by the caller, not in the header, so
// the ring's layout and the writer do not know of it. It gives the bytes from
// `position` up to the WP it reads once, but only while `position` lies among
// the bytes still pending for RP2 (from RP2 up to WP): the writer leaves those
// alone until the log drain commits past them, so they are read in place,
// without a race. Nothing in the ring moves; the caller moves `position`
// itself past what it used (NextFifoPosition), and must walk before the log
// drain commits past it (the same thread, as both drains are).
//   * `position` out of range, or no longer among those bytes (RP2 passed
//     it): it is set to WP and nothing is given; what lay between is lost to
//     this reader, never read while it may be overwritten.
//   * WP or RP2 out of range: nothing is given and nothing moves; the drains
//     repair the header, and the next walk follows.
//   * bytes that are not line text: nothing is given and `position` is set
//     to WP, as the log drain would take the ring as empty.
// `fault` says what it met (None also after a position that RP2 passed,
// which the caller sees by its new value).
FifoLogBytes PeekFifoFrom(const TMMFIFO& ring, std::int32_t& position, FifoFault& fault);

// `position` moved on by `count` bytes (at most FIFO_SIZE), wrapping at the
// end of Data.
std::int32_t NextFifoPosition(std::int32_t position, std::int32_t count);

// The three positions, each loaded whole and unchecked, for traces.
struct FifoPositions {
  std::int32_t WP;
  std::int32_t RP1;
  std::int32_t RP2;
};
FifoPositions LoadFifoPositions(const TMMFIFO& ring);

// Bytes pending for RP1 / RP2 at this moment; 0 when WP or that reader's
// position is out of range.
std::int32_t PendingDisp(const TMMFIFO& ring);
std::int32_t PendingLog(const TMMFIFO& ring);
