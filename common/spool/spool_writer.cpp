#include "common/spool/spool_writer.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/spool/spool_files.h"
#include "platform/append_file.h"
#include "platform/checked_open.h"
#include "platform/mapped_file.h"
#include "platform/unique_fd.h"
#include "platform/whole_file.h"

namespace spool {

SpoolWriter::SpoolWriter(Options options) : options_(std::move(options)) {}

SpoolWriter::~SpoolWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

platform::Error SpoolWriter::Open() {
  std::lock_guard lock(mutex_);
  if (opened_) return platform::Error();
  // A folder that is not there yet holds nothing to take over, and is made
  // by the first write: a spool never used leaves nothing behind.
  struct stat st {};
  folderMissing_ = lstat(options_.folder.c_str(), &st) != 0 && errno == ENOENT;
  platform::Error err;
  if (!folderMissing_) {
    err = PrepareFolder(options_.folder);
    if (err.ok()) err = Adopt();
  }
  if (!err.ok()) {
    failure_ = err;
    return err;
  }
  openNumber_ = nextNumber_++;
  opened_ = true;
  thread_ = std::thread([this] { Run(); });
  return platform::Error();
}

platform::Error SpoolWriter::Adopt() {
  std::vector<PieceFile> open;
  if (platform::Error err = ListPieces(options_.folder, open, kOpenSuffix); !err.ok()) return err;
  for (const PieceFile& piece : open) {
    nextNumber_ = std::max(nextNumber_, piece.number + 1);
    const std::string path = options_.folder + "/" + PieceName(piece.number, kOpenSuffix);
    platform::UniqueFd fd;
    if (platform::Error err = platform::OpenOwnFile(path, O_RDWR, 0600, fd); !err.ok()) return err;
    std::string content(static_cast<std::size_t>(piece.size), '\0');
    std::size_t got = 0;
    if (platform::Error err = platform::ReadFullyAt(fd, 0, content, got, path); !err.ok()) return err;
    content.resize(got);
    const std::size_t whole = WholeLinesLength(content);
    if (whole == 0) {
      if (unlink(path.c_str()) != 0) return platform::Error::FromErrno("unlink", path);
      continue;
    }
    // A line cut short by the writer's end is not a line: only whole ones are kept.
    if (ftruncate(fd.get(), static_cast<off_t>(whole)) != 0) return platform::Error::FromErrno("ftruncate", path);
    if (fsync(fd.get()) != 0) return platform::Error::FromErrno("fsync", path);
    const std::string closed = options_.folder + "/" + PieceName(piece.number);
    if (rename(path.c_str(), closed.c_str()) != 0) return platform::Error::FromErrno("rename", path);
  }
  if (!open.empty()) {
    if (platform::Error err = platform::SyncFolder(options_.folder); !err.ok()) return err;
  }
  std::vector<PieceFile> closed;
  if (platform::Error err = ListPieces(options_.folder, closed); !err.ok()) return err;
  closedCount_ = closed.size();
  closedBytes_ = 0;
  for (const PieceFile& piece : closed) {
    closedBytes_ += piece.size;
    nextNumber_ = std::max(nextNumber_, piece.number + 1);
  }
  scannedAt_ = std::chrono::steady_clock::now();
  return platform::Error();
}

bool SpoolWriter::Waiting() const {
  std::lock_guard lock(mutex_);
  return closedCount_ != 0 || closing_ || !open_.empty();
}

bool SpoolWriter::Append(std::string_view lines, std::size_t ringRoom) {
  std::unique_lock lock(mutex_);
  if (!opened_ || !failure_.ok()) return false;
  if (closedBytes_ + closingBytes_ + open_.size() + lines.size() > options_.bound) return false;
  if (closingBytes_ + open_.size() + lines.size() > kMemoryMax) return false;
  const bool wasEmpty = open_.empty();
  try {
    open_.append(lines);
  } catch (const std::bad_alloc&) {
    return false;
  }
  lastAppend_ = std::chrono::steady_clock::now();
  if (wasEmpty) openSince_ = lastAppend_;
  ringRoom_ = ringRoom;
  const bool full = open_.size() >= options_.pieceBytes;
  lock.unlock();
  // The thread sleeps while there is nothing to write; the first line wakes it.
  if (wasEmpty || full) wake_.notify_one();
  return true;
}

void SpoolWriter::CloseSoon() {
  {
    std::lock_guard lock(mutex_);
    if (open_.empty() || closeSoon_) return;
    closeSoon_ = true;
  }
  wake_.notify_one();
}

bool SpoolWriter::TakeBack(std::size_t room, const std::function<void(std::string_view)>& toRing) {
  std::lock_guard lock(mutex_);
  if (!opened_ || closing_ || closedCount_ != 0 || open_.size() > room) return false;
  if (openFd_.valid() && openFdOf_ == openNumber_) {
    // Removed before its lines go to the ring: a receiver killed in between
    // loses them (as any line it held), but none comes twice.
    const std::string path = options_.folder + "/" + PieceName(openNumber_, kOpenSuffix);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      failure_ = platform::Error::FromErrno("unlink", path);
      return false;
    }
  }
  toRing(open_);
  open_.clear();
  open_.shrink_to_fit();
  openWritten_ = 0;
  closeSoon_ = false;
  ++generation_;
  openNumber_ = nextNumber_++;
  return true;
}

std::uint64_t SpoolWriter::BytesInUse() const {
  std::lock_guard lock(mutex_);
  return closedBytes_ + closingBytes_ + open_.size();
}

int SpoolWriter::Error() const {
  std::lock_guard lock(mutex_);
  return failure_.code();
}

platform::Error SpoolWriter::LastFailure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void SpoolWriter::Fail(const platform::Error& err) { failure_ = err; }

void SpoolWriter::WriteOut(std::unique_lock<std::mutex>& lock) {
  if (open_.size() == openWritten_) return;
  const std::string path = options_.folder + "/" + PieceName(openNumber_, kOpenSuffix);
  if (openFd_.valid() && openFdOf_ != openNumber_) openFd_.reset();  // of a piece TakeBack dropped
  if (folderMissing_) {
    if (platform::Error err = PrepareFolder(options_.folder); !err.ok()) {
      Fail(err);
      return;
    }
    folderMissing_ = false;
  }
  if (!openFd_.valid()) {
    if (platform::Error err = platform::OpenOwnFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600, openFd_); !err.ok()) {
      Fail(err);
      return;
    }
    openFdOf_ = openNumber_;
  }
  const std::uint64_t generation = generation_;
  const std::size_t offset = openWritten_;
  std::string bytes;
  try {
    bytes.assign(open_, openWritten_);
  } catch (const std::bad_alloc&) {
    return;  // tried again at the next turn
  }
  lock.unlock();
  // openFd_ is moved or closed only on this thread.
  std::size_t written = 0;
  const platform::Error err = platform::WriteAllAt(openFd_, offset, bytes, written, path);
  lock.lock();
  if (generation != generation_) return;  // dropped meanwhile: its lines went to the ring
  openWritten_ += written;
  if (err.ok()) {
    failure_ = platform::Error();
  } else {
    Fail(err);
  }
}

void SpoolWriter::ClosePiece(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t number = openNumber_;
  const platform::UniqueFd fd = std::move(openFd_);
  std::string bytes = std::move(open_);  // kept until the piece is closed
  closing_ = true;
  closingBytes_ = bytes.size();
  open_ = std::string();
  openWritten_ = 0;
  closeSoon_ = false;
  openNumber_ = nextNumber_++;
  const std::string path = options_.folder + "/" + PieceName(number, kOpenSuffix);
  const std::string closed = options_.folder + "/" + PieceName(number);
  for (;;) {
    lock.unlock();
    platform::Error err;
    if (fsync(fd.get()) != 0) {
      err = platform::Error::FromErrno("fsync", path);
    } else if (rename(path.c_str(), closed.c_str()) != 0) {
      err = platform::Error::FromErrno("rename", path);
    } else {
      err = platform::SyncFolder(options_.folder);
    }
    lock.lock();
    if (err.ok()) break;
    Fail(err);
    // The lines stay in memory and in the file; the close is tried again.
    if (stop_) return;
    wake_.wait_for(lock, options_.scanInterval);
  }
  closing_ = false;
  closingBytes_ = 0;
  closedBytes_ += bytes.size();
  ++closedCount_;
  failure_ = platform::Error();
}

void SpoolWriter::Scan(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  std::vector<PieceFile> pieces;
  const platform::Error err = ListPieces(options_.folder, pieces);
  lock.lock();
  scannedAt_ = std::chrono::steady_clock::now();
  if (!err.ok()) return;  // the counts stay: the bound holds as before
  // Only this thread closes pieces, so nothing was added while the lock was free.
  closedCount_ = pieces.size();
  closedBytes_ = 0;
  for (const PieceFile& piece : pieces) closedBytes_ += piece.size;
}

void SpoolWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const bool stopping = stop_;
    WriteOut(lock);
    const auto now = std::chrono::steady_clock::now();
    const bool ending = open_.size() < ringRoom_ && now - lastAppend_ < options_.pieceAge;
    const bool full = open_.size() >= options_.pieceBytes || now - openSince_ >= options_.pieceAge;
    const bool due = !open_.empty() && openWritten_ == open_.size() && (stopping || closeSoon_ || (full && !ending));
    if (due && failure_.ok()) ClosePiece(lock);
    if (stopping) return;
    if (closedCount_ != 0 && std::chrono::steady_clock::now() - scannedAt_ >= options_.scanInterval) Scan(lock);
    if (!failure_.ok() && open_.size() == openWritten_) {
      // Nothing left to try the failed write with: the next line tries again.
      failure_ = platform::Error();
    }
    if (stop_) continue;
    if (open_.empty() && closedCount_ == 0) {
      wake_.wait(lock, [this] { return stop_ || !open_.empty(); });
    } else {
      // Bytes are written a few times a piece's age; the folder is looked at
      // as often while closed pieces wait.
      wake_.wait_for(lock, std::min(options_.scanInterval, options_.pieceAge / 4));
    }
  }
}

}  // namespace spool
