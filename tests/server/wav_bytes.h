// WAV files made byte by byte for the tests of the alerts' sounds, and what
// ALSA's file PCM wrote when it was given a sound (FORMAT=wav).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "file_text.h"

// `value` in its low `bytes` bytes, little-endian.
inline std::string Le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A chunk with its name, size and pad byte.
inline std::string RiffChunk(const std::string& id, const std::string& body) {
  std::string chunk = id + Le(body.size(), 4) + body;
  if (body.size() % 2 != 0) chunk += '\0';
  return chunk;
}

struct WavFormat {
  std::uint16_t tag = 1;  // 1 integer PCM, 3 float, 0xFFFE extensible
  std::uint16_t channels = 1;
  std::uint32_t rate = 8000;
  std::uint16_t bits = 16;
  std::optional<std::uint16_t> blockAlign{};  // else channels * bits / 8
  std::uint16_t subFormat = 1;                // of an extensible one
};

inline std::string FmtChunk(const WavFormat& f) {
  const std::uint16_t align = f.blockAlign.value_or(static_cast<std::uint16_t>(f.channels * f.bits / 8));
  std::string body = Le(f.tag, 2) + Le(f.channels, 2) + Le(f.rate, 4) + Le(std::uint64_t{f.rate} * align, 4) +
                     Le(align, 2) + Le(f.bits, 2);
  if (f.tag == 0xFFFE) {
    // The sub-format's GUID: its first two bytes name the format; the rest,
    // the same for every format, is not looked at.
    body += Le(22, 2) + Le(f.bits, 2) + Le(f.channels == 2 ? 3 : 4, 4) + Le(f.subFormat, 2);
    body.resize(40, '\0');
  }
  return RiffChunk("fmt ", body);
}

inline std::string Riff(const std::string& chunks) { return "RIFF" + Le(4 + chunks.size(), 4) + "WAVE" + chunks; }

inline std::string Wav(const WavFormat& f, const std::string& samples) {
  return Riff(FmtChunk(f) + RiffChunk("data", samples));
}

inline std::string Floats(const std::vector<float>& values) {
  std::string out(values.size() * sizeof(float), '\0');
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// What ALSA's file PCM wrote as a WAV file: its format and its 16-bit samples.
struct Played {
  unsigned channels = 0, rate = 0, bits = 0;
  std::vector<std::int16_t> samples;
};

inline Played ReadPlayed(const std::string& path) {
  const std::string b = ReadFile(path);
  Played played;
  if (b.size() < 44) return played;
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
  };
  played.channels = u16(22);
  played.rate = u16(24) | (u16(26) << 16);
  played.bits = u16(34);
  played.samples.resize((b.size() - 44) / 2);
  std::memcpy(played.samples.data(), b.data() + 44, played.samples.size() * 2);
  return played;
}
