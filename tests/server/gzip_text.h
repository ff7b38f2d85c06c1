// Text compressed as gzip does it (one member), and a .gz read back as zcat
// reads it, for the compressed days of the tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <zlib.h>

inline std::string Gzip(std::string_view text) {
  z_stream z{};
  // 16 + 15: a gzip wrapper, the largest window.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

// A .gz file as zcat reads it: every member, one after the other; "(cannot
// open)" or "(damaged)" when it cannot be read to its end.
inline std::string Gunzip(const std::filesystem::path& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return "(cannot open)";
  std::string text;
  char buffer[65536];
  int got = 0;
  while ((got = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  gzclose(file);
  return got == 0 ? text : "(damaged)";
}
