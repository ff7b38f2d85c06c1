#include "platform/mapped_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <utility>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The mappings of this process, for the fault handler: a fixed table that it
// reads without a lock. A slot is taken by storing its end, then its start;
// it is freed by storing 0 to its start before the unmap.
constexpr std::size_t kSlots = 1024;  // days of a range open at once, with room to spare
struct Slot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
};
Slot g_slots[kSlots];
std::uintptr_t g_pageSize = 4096;
struct sigaction g_previous {};

bool InMapping(std::uintptr_t address) {
  for (const Slot& slot : g_slots) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (begin != 0 && address >= begin && address < slot.end.load(std::memory_order_acquire)) return true;
  }
  return false;
}

// A page of a mapping past its file's end: a page of zeros in its place, and
// the faulting read runs again. mmap is a plain system call here, safe in a
// handler. Any other fault is the earlier handler's, or the default's.
void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (InMapping(address)) {
    void* page = reinterpret_cast<void*>(address & ~(g_pageSize - 1));
    if (::mmap(page, g_pageSize, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) return;
  }
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(signal, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN && g_previous.sa_handler != nullptr) {
    g_previous.sa_handler(signal);
    return;
  }
  // The default: the fault comes again when the handler returns and ends the
  // program as it would have without us.
  ::signal(SIGBUS, SIG_DFL);
}

void InstallBusHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) g_pageSize = static_cast<std::uintptr_t>(page);
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    // Without the handler a cut file's page ends the program, as before;
    // nothing else changes, so a failure here is left at that.
    ::sigaction(SIGBUS, &action, &g_previous);
  });
}

void Register(const char* data, std::uint64_t size) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  for (Slot& slot : g_slots) {
    std::uintptr_t expected = 0;
    // Taken slots have a start; a free one is claimed by its end first.
    if (slot.begin.load(std::memory_order_acquire) != 0) continue;
    if (!slot.end.compare_exchange_strong(expected, begin + size, std::memory_order_acq_rel)) continue;
    slot.begin.store(begin, std::memory_order_release);
    return;
  }
  // More than kSlots mappings at once: this one goes without the guard.
}

void Unregister(const char* data) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  for (Slot& slot : g_slots) {
    if (slot.begin.load(std::memory_order_acquire) != begin) continue;
    slot.begin.store(0, std::memory_order_release);
    slot.end.store(0, std::memory_order_release);
    return;
  }
}

}  // namespace

Error IdentifyFile(const UniqueFd& fd, const std::string& path, FileIdentity& identity) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::FromErrno("fstat", path);
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.inode = static_cast<std::uint64_t>(st.st_ino);
  identity.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return Error();
}

MappedFile::~MappedFile() { Unmap(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    Unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Error MappedFile::Map(const UniqueFd& fd, std::uint64_t size, const std::string& path) {
  Unmap();
  if (size == 0) return Error();
  void* data = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd.get(), 0);
  if (data == MAP_FAILED) return Error::FromErrno("mmap", path);
  data_ = static_cast<const char*>(data);
  size_ = size;
  InstallBusHandler();
  Register(data_, size_);
  return Error();
}

void MappedFile::Unmap() {
  if (data_ == nullptr) return;
  Unregister(data_);
  // munmap of a mapping of ours fails only for arguments we never give it.
  ::munmap(const_cast<char*>(std::exchange(data_, nullptr)), static_cast<std::size_t>(std::exchange(size_, 0)));
}

Error ReadAt(const UniqueFd& fd, std::uint64_t offset, std::span<char> buffer, std::size_t& read,
             const std::string& path) {
  for (;;) {
    const ssize_t n = ::pread(fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) {
      read = static_cast<std::size_t>(n);
      return Error();
    }
    if (errno != EINTR) return Error::FromErrno("pread", path);
  }
}

Error ReadFullyAt(const UniqueFd& fd, std::uint64_t offset, std::span<char> buffer, std::size_t& read,
                  const std::string& path) {
  read = 0;
  while (read < buffer.size()) {
    std::size_t got = 0;
    if (Error err = ReadAt(fd, offset + read, buffer.subspan(read), got, path); !err.ok()) return err;
    if (got == 0) break;
    read += got;
  }
  return Error();
}

Error NextData(const UniqueFd& fd, std::uint64_t offset, std::uint64_t end, std::uint64_t& data,
               const std::string& path) {
  const off_t found = ::lseek(fd.get(), static_cast<off_t>(offset), SEEK_DATA);
  if (found >= 0) {
    data = std::min(static_cast<std::uint64_t>(found), end);
    return Error();
  }
  // ENXIO: no data at or after `offset`, only a hole up to the end (or the
  // file ended meanwhile). EINVAL: SEEK_DATA is not known; take it all as data.
  if (errno == ENXIO) {
    data = end;
    return Error();
  }
  if (errno == EINVAL) {
    data = offset;
    return Error();
  }
  return Error::FromErrno("lseek", path);
}

}  // namespace platform
