// The receiver's side of the overflow spool (spool_files.h): whole lines that
// the ring has no room for, appended in order to the open piece, which a
// thread of the writer's own writes out, closes (fsync), and renames to a
// closed piece once it holds kPieceBytes, is kPieceAge old, or is asked to
// close (CloseSoon: the ring has room again). Only a closed piece counts as
// kept and is seen by the server. The main thread only copies the lines into
// memory: no file is written, synced or renamed there.
//
// Ending the spool. The receiver stores every line here from the first one
// the ring has no room for until TakeBack succeeds: when no closed piece is
// left in the folder (the server has written and removed them all), none is
// being closed, and the ring has room for everything not yet closed, TakeBack
// hands those bytes to the ring and drops the open piece, so the ring goes on
// where the spool ended. (Waiting until the open piece is empty instead would
// never end under steady traffic: a line comes every few microseconds.)
//
// Adoption. Open() takes over what a killed writer left: the whole lines of an
// open piece become a closed piece (a line cut short at its end is dropped),
// an open piece without one is removed, and numbering goes on after the
// highest number found.
//
// The bound counts the bytes of closed pieces in the folder (looked at again
// every scan interval while there are any), of a piece being closed and of the
// open piece. A line that would pass it is refused, and so is every line
// while the open piece cannot be written (Error() says why; the writer tries
// again each scan interval and takes lines again once a write works). The
// open piece's bytes stay in memory until their piece is closed, so that
// TakeBack can hand them over; at most kMemoryMax of them are held.
//
// Thread-safe, but meant for one caller (the receiver's main thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace spool {

class SpoolWriter {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
  static constexpr std::chrono::milliseconds kPieceAge{200};
  static constexpr std::size_t kMemoryMax = std::size_t{64} << 20;

  struct Options {
    std::string folder;
    std::uint64_t bound = 0;  // bytes in use at most
    std::size_t pieceBytes = kPieceBytes;
    std::chrono::milliseconds pieceAge = kPieceAge;
    std::chrono::milliseconds scanInterval{50};
  };

  explicit SpoolWriter(Options options);
  // Publishes the open piece as a closed one and ends the thread.
  ~SpoolWriter();
  SpoolWriter(const SpoolWriter&) = delete;
  SpoolWriter& operator=(const SpoolWriter&) = delete;

  // Prepares the folder (PrepareFolder), adopts what an earlier writer left
  // and starts the thread. On failure nothing is taken (Append refuses). A
  // folder that does not exist is made (and checked) only by the first write.
  platform::Error Open();

  // Lines wait in the spool: closed pieces (also adopted ones), one being
  // closed, or an open piece. A receiver that starts with lines waiting
  // stores into the spool from its first line on.
  bool Waiting() const;

  // Appends whole lines to the open piece. False, taking nothing, when they
  // would pass the bound, the memory held is at kMemoryMax, the spool is not
  // open, or its open piece cannot be written (Error()). `ringRoom`: what
  // the ring could take now. While the open piece fits it and lines keep
  // coming, the piece is not closed at its size or age: the spool is about to
  // end, and TakeBack hands the piece to the ring as soon as the closed
  // pieces are written (closing one piece after another under a steady
  // stream would keep a closed piece waiting at every moment, and the spool
  // would never end). Once lines stop for a piece's age it is closed.
  bool Append(std::string_view lines, std::size_t ringRoom = 0);

  // The ring has room again: the open piece is closed at the thread's next
  // turn rather than at its age.
  void CloseSoon();

  // The end of the spool, as described above: when no closed piece is left
  // or being closed and the bytes of the open piece are at most `room`,
  // passes them (whole lines; possibly none) to `toRing`, which stores them,
  // drops the open piece and returns true. Otherwise false, and nothing
  // changes.
  bool TakeBack(std::size_t room, const std::function<void(std::string_view)>& toRing);

  std::uint64_t BytesInUse() const;
  std::uint64_t Bound() const { return options_.bound; }
  const std::string& Folder() const { return options_.folder; }
  // 0, or the error number of the last failure to prepare the folder or
  // write a piece while it lasts.
  int Error() const;
  // The failure itself (call and path), for the words that report it.
  platform::Error LastFailure() const;

 private:
  void Run();
  // Called with the lock held; may release it while writing.
  void WriteOut(std::unique_lock<std::mutex>& lock);
  void ClosePiece(std::unique_lock<std::mutex>& lock);
  void Scan(std::unique_lock<std::mutex>& lock);
  void Fail(const platform::Error& err);
  platform::Error Adopt();

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool opened_ = false;
  bool folderMissing_ = false;  // made by the first write
  bool stop_ = false;
  bool closeSoon_ = false;

  // The open piece: its number, every byte taken into it, how many the thread
  // wrote to its file, and when its first byte came.
  std::uint64_t openNumber_ = 0;
  std::string open_;
  std::size_t openWritten_ = 0;
  std::chrono::steady_clock::time_point openSince_{};
  std::chrono::steady_clock::time_point lastAppend_{};
  std::size_t ringRoom_ = 0;      // as the last Append said
  platform::UniqueFd openFd_;     // the thread's descriptor of the open piece's file
  std::uint64_t openFdOf_ = 0;    // the piece number it belongs to
  std::uint64_t generation_ = 0;  // grows when TakeBack drops the open piece
  std::uint64_t nextNumber_ = 1;

  std::uint64_t closingBytes_ = 0;  // of a piece being synced and renamed
  bool closing_ = false;
  std::uint64_t closedBytes_ = 0;  // of closed pieces in the folder
  std::size_t closedCount_ = 0;
  std::chrono::steady_clock::time_point scannedAt_{};

  platform::Error failure_;
};

}  // namespace spool
