// The overflow spool on disk: a private folder of pieces, each a file of
// whole log lines, exactly the bytes the receiver would have stored in the
// ring.
//
//   NNNNNNNNNNNNNNNNNNNN.open   the piece the receiver is writing (at most one
//                               of a running receiver); not for the server
//   NNNNNNNNNNNNNNNNNNNN.piece  a closed piece: synced and renamed, so whole;
//                               the server writes its lines and removes it
//
// N is a 20-digit decimal number that grows with every piece: the order of
// the numbers is the order of the lines. The folder is made 0700, and used
// only when it is a folder (not a symbolic link), of this user, and closed
// to the group and others. A piece is opened without following a symbolic
// link and made 0600. Other names in the folder are left alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace spool {

inline constexpr std::string_view kOpenSuffix = ".open";
inline constexpr std::string_view kPieceSuffix = ".piece";

// "<20 digits of number><suffix>".
std::string PieceName(std::uint64_t number, std::string_view suffix = kPieceSuffix);
// The number of a name PieceName makes with `suffix`; nullopt for any other name.
std::optional<std::uint64_t> PieceNumber(std::string_view name, std::string_view suffix = kPieceSuffix);

// Makes `folder` (and its parents) 0700 when missing, then checks it: ELOOP
// for a symbolic link, ENOTDIR for something that is not a folder, EPERM for
// a folder of another user or one the group or others may enter.
platform::Error PrepareFolder(const std::string& folder);

struct PieceFile {
  std::uint64_t number = 0;
  std::uint64_t size = 0;
  bool operator==(const PieceFile&) const = default;
};

// The files of the folder that end in `suffix`, by number; ENOENT when the
// folder is missing.
platform::Error ListPieces(const std::string& folder, std::vector<PieceFile>& pieces,
                           std::string_view suffix = kPieceSuffix);

// Reads the closed piece `number` whole (a regular file of this user's own,
// not through a symbolic link).
platform::Error ReadPiece(const std::string& folder, std::uint64_t number, std::string& content);
platform::Error RemovePiece(const std::string& folder, std::uint64_t number);

// The length of the whole lines at the start of `bytes`: up to and with its
// last LF (0 without one).
std::size_t WholeLinesLength(std::string_view bytes);

}  // namespace spool
