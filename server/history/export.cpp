#include "server/history/export.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include <QByteArray>
#include <QString>
#include <fcntl.h>
#include <unistd.h>

#include "common/syslog/syslog_fields.h"
#include "platform/append_file.h"
#include "platform/checked_open.h"
#include "platform/unique_fd.h"
#include "platform/whole_file.h"
#include "server/view/line_table.h"
#include "server/view/line_view.h"

namespace server {

namespace {

using platform::Error;

// Written out whenever this much waits; one line's text more may come on top
// (at most a few times LogLineBuilder::kLineMax as a CSV row).
constexpr std::size_t kBlockBytes = 256 * 1024;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where an export failed, for the words about it.
enum class Step { kTarget, kTemporary, kSource, kWrite, kSyncFolder };

std::string Words(Step step, const Error& err, const std::string& path) {
  const std::string head = "Not exported: ";
  const int code = err.code();
  if (step == Step::kSyncFolder) {
    // The rename has happened: the export is there, only perhaps not yet on the disk.
    return path + " is written, but its folder could not be synced (" + err.Describe() + ").";
  }
  if (code == ENOSPC || code == EDQUOT) {
    return head + "the disk is full (" + platform::ErrorText(code) + "); " + path + " is as it was.";
  }
  if (code == EROFS) return head + FolderOf(path) + " is on a read-only file system.";
  switch (step) {
    case Step::kTarget:
      switch (code) {
        case ELOOP: return head + path + " is a symbolic link; choose another name.";
        case EISDIR: return head + path + " is a folder.";
        case ENXIO: return head + path + " " + platform::RefusalReason(err, 0) + ".";
        case EPERM: return head + path + " belongs to another user.";
        case EACCES: return head + path + " may not be written.";
        case ENOTDIR: return head + "a part of " + FolderOf(path) + " is no folder.";
        default: break;
      }
      break;
    case Step::kTemporary:
      switch (code) {
        case ENOENT: return head + "the folder " + FolderOf(path) + " does not exist.";
        case ENOTDIR: return head + "a part of " + FolderOf(path) + " is no folder.";
        case EACCES: return head + "no permission to write into the folder " + FolderOf(path) + ".";
        default: break;
      }
      break;
    case Step::kSource: return head + "the lines could not be read (" + err.Describe() + ").";
    case Step::kWrite:
    case Step::kSyncFolder: break;
  }
  return head + err.Describe() + ".";
}

// Success when nothing has the name `path` yet, or a regular file of this
// user that it may write: the open that a log file's append makes, without
// creating anything and without changing the file.
Error CheckTarget(const std::string& path) {
  platform::UniqueFd fd;
  Error err = platform::OpenOwnFile(path, O_WRONLY, 0, fd);
  return err.code() == ENOENT ? Error() : err;
}

// A new hidden file beside `path` that no reader of the folder mistakes for
// an export: ".NAME.PID-N.tmp".
Error CreateTemporary(const std::string& path, std::string& temp, platform::UniqueFd& fd) {
  static std::atomic<unsigned> counter{0};
  const std::string stem = FolderOf(path) + "/." + BaseOf(path) + "." + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = stem + std::to_string(counter++) + ".tmp";
    Error err = platform::OpenOwnFile(temp, O_WRONLY | O_CREAT | O_EXCL, 0600, fd);
    if (err.code() != EEXIST) return err;
  }
  return Error(EEXIST, "open", temp);
}

void AppendUtf8(std::string& out, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  out.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// One CSV cell, guarded and quoted as the header says.
void AppendCell(std::string& out, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  const std::string_view cell(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  const bool formula = !cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos;
  const bool quoted = cell.find_first_of(",\"\r\n") != std::string_view::npos;
  if (quoted) out += '"';
  if (formula) out += '\'';
  if (quoted) {
    for (const char c : cell) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  } else {
    out += cell;
  }
}

void AppendHeader(std::string& out) {
  // The titles the live view's table shows, from the table itself.
  const LineTableModel titles;
  for (int column = 0; column < LineTableModel::kColumnCount; ++column) {
    if (column > 0) out += ',';
    AppendCell(out, titles.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
  }
  out += "\r\n";
}

void AppendLine(ExportFormat format, std::string_view line, std::string& out) {
  switch (format) {
    case ExportFormat::StoredLines:
      out += line;
      if (!line.ends_with("\r\n")) out += "\r\n";
      return;
    case ExportFormat::Text:
      AppendUtf8(out, ShownLine(line, true));
      out += '\n';
      return;
    case ExportFormat::Csv: {
      const SyslogFields fields = ParseLogLine(line);
      for (int column = 0; column < LineTableModel::kColumnCount; ++column) {
        if (column > 0) out += ',';
        AppendCell(out, ColumnText(fields, line, column, true));
      }
      out += "\r\n";
      return;
    }
  }
}

// The temporary file of one export: removed again unless Commit renamed it.
class Temporary {
 public:
  ~Temporary() {
    fd_.reset();
    if (created_ && !committed_) {
      // The failure in hand is what the caller reports; a hidden leftover
      // that could not be removed is never read as an export.
      (void)platform::RemoveName(name_);
    }
  }
  Error Create(const std::string& path) {
    Error err = CreateTemporary(path, name_, fd_);
    // Only a file made here is removed again: a name that was taken is another's.
    created_ = err.ok();
    return err;
  }
  Error Write(std::string_view bytes) {
    std::size_t written = 0;
    Error err = platform::WriteAll(fd_, bytes, written);
    return err.ok() ? err : Error(err.code(), err.call(), name_);
  }
  // Syncs and closes the file and renames it to `path`; the folder is synced
  // after by the caller.
  Error Commit(const std::string& path) {
    if (fsync(fd_.get()) != 0) return Error::FromErrno("fsync", name_);
    if (Error closed = platform::CloseFile(fd_); !closed.ok()) return Error(closed.code(), closed.call(), name_);
    if (std::rename(name_.c_str(), path.c_str()) != 0) return Error::FromErrno("rename", path);
    committed_ = true;
    return Error();
  }

 private:
  std::string name_;
  platform::UniqueFd fd_;
  bool created_ = false;
  bool committed_ = false;
};

ExportResult Failed(Step step, Error err, const std::string& path) {
  ExportResult result;
  result.outcome = ExportResult::Outcome::kFailed;
  result.text = Words(step, err, path);
  result.error = std::move(err);
  return result;
}

ExportResult Cancelled() {
  ExportResult result;
  result.outcome = ExportResult::Outcome::kCancelled;
  return result;
}

}  // namespace

ExportResult ExportLines(ExportSource& source, ExportFormat format, const std::string& path,
                         const ExportProgress& progress, const std::atomic<bool>* cancel) {
  if (path.empty() || path.back() == '/') return Failed(Step::kTarget, Error(EISDIR, "ExportLines", path), path);
  if (Error err = CheckTarget(path); !err.ok()) return Failed(Step::kTarget, std::move(err), path);
  Temporary temp;
  if (Error err = temp.Create(path); !err.ok()) return Failed(Step::kTemporary, std::move(err), path);

  const std::uint64_t total = source.Total();
  std::uint64_t lines = 0;
  std::string block;
  block.reserve(kBlockBytes + 4 * 8192);
  if (format == ExportFormat::Csv) AppendHeader(block);
  const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };
  std::string_view line;
  while (!cancelled() && source.Next(line)) {
    AppendLine(format, line, block);
    ++lines;
    if (block.size() >= kBlockBytes) {
      if (Error err = temp.Write(block); !err.ok()) return Failed(Step::kWrite, std::move(err), path);
      block.clear();
      if (progress) progress(lines, total);
    }
  }
  // A cancel that came with the last line still keeps the target as it was.
  if (cancelled()) return Cancelled();
  if (Error err = source.error(); !err.ok()) return Failed(Step::kSource, std::move(err), path);
  if (Error err = temp.Write(block); !err.ok()) return Failed(Step::kWrite, std::move(err), path);
  if (Error err = temp.Commit(path); !err.ok()) return Failed(Step::kWrite, std::move(err), path);
  if (progress) progress(lines, total);
  if (Error err = platform::SyncFolder(FolderOf(path)); !err.ok()) {
    ExportResult result = Failed(Step::kSyncFolder, std::move(err), path);
    result.lines = lines;
    return result;
  }
  ExportResult result;
  result.lines = lines;
  return result;
}

ExportJob::ExportJob(Run run) {
  thread_ = std::jthread([this, run = std::move(run)] {
    const ExportProgress progress = [this](std::uint64_t done, std::uint64_t total) {
      total_.store(total, std::memory_order_relaxed);
      done_.store(done, std::memory_order_relaxed);
    };
    result_ = run(progress, &cancel_);
    finished_.store(true, std::memory_order_release);
  });
}

ExportJob::~ExportJob() {
  Cancel();
  Wait();
}

void ExportJob::Wait() {
  if (thread_.joinable()) thread_.join();
}

double ExportJob::Progress() const {
  const std::uint64_t total = total_.load(std::memory_order_relaxed);
  if (total == 0) return 0;
  return std::min(1.0, static_cast<double>(done_.load(std::memory_order_relaxed)) / static_cast<double>(total));
}

}  // namespace server
