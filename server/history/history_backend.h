// The History window's back end as the program gives it: the days of the log
// folder (ListDays), the chosen days as one sequence (HistoryRange over their
// LineIndex), the search over them (SearchJob on every core) and the export
// (ExportLines). The window knows only the interfaces of history_source.h;
// this is where they meet the reading core.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/history/day_file.h"
#include "server/history/history_source.h"

namespace server {

// The back end over the files themselves: the server's own (FileOwner::Self),
// or, for a viewer of a folder another user writes, the regular files of any
// owner that can be read (FileOwner::Any).
HistoryBackend MakeHistoryBackend(history::FileOwner owner = history::FileOwner::Self);

// The days as one source, their indexing started; for the back end and its
// tests.
std::unique_ptr<HistorySource> OpenHistoryDays(const std::vector<HistoryDay>& days,
                                               history::FileOwner owner = history::FileOwner::Self);

// Writes the lines `lines` (numbers of `source`'s lines, ascending) of
// `source` in `format` to `path` (ExportLines, with its `progress` and
// `cancel`); a line gone with a file cut short meanwhile is left out.
ExportResult ExportHistoryLines(const HistorySource& source, const std::vector<std::uint64_t>& lines,
                                ExportFormat format, const std::string& path, const ExportProgress& progress = {},
                                const std::atomic<bool>* cancel = nullptr);

}  // namespace server
