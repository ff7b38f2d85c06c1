/*
 * Gets a rule's sound as 16-bit samples, either a computed chime or a converted WAV file, and
 * plays it. Play loads the samples on first need, keeps them for later matches and starts a
 * playback; Poll, called by the server's tick and by Play itself, drops the playback once it has
 * ended and reports how. ReadWavFile makes its checks before it fills the caller's samples, so a
 * refused file leaves them untouched.
 */
#include "server/alerts/sound_action.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string_view>
#include <utility>

#include "platform/checked_open.h"
#include "platform/report.h"

namespace server {

namespace {

// The most bytes of a sound file that are read: ten seconds of 32-bit stereo
// at 192 kHz and room for other chunks (a cover picture, tags).
constexpr std::size_t kWavFileBytesMax = std::size_t{16} << 20;
constexpr unsigned kRateMin = 8000;
constexpr unsigned kRateMax = 192000;

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Reads little-endian; the caller must make sure that both bytes exist, as the index is not
// checked. The casts keep bytes above 127 from turning negative.
std::uint16_t U16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t U32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(U16(b, at)) | (static_cast<std::uint32_t>(U16(b, at + 2)) << 16);
}

// The sample that begins at `p`, as 16 bits.
std::int16_t Convert(const unsigned char* p, std::uint16_t format, unsigned bits) {
  if (format == kFormatFloat) {
    float value = 0;
    std::memcpy(&value, p, sizeof value);  // little-endian, as the machine
    if (!(value == value)) return 0;       // NaN
    value = std::clamp(value, -1.0F, 1.0F);
    return static_cast<std::int16_t>(std::lround(value * 32767.0F));
  }
  switch (bits) {
    // 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
    case 8: return static_cast<std::int16_t>((p[0] - 128) * 256);  // unsigned, 128 the middle
    case 16: return static_cast<std::int16_t>(p[0] | (p[1] << 8));
    // The lowest byte comes first and is dropped, which keeps the top 16 bits without rounding;
    // the 32-bit case drops two.
    case 24: return static_cast<std::int16_t>(p[1] | (p[2] << 8));
    default: return static_cast<std::int16_t>(p[2] | (p[3] << 8));
  }
}

std::string OneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// A falling tone of the chime, starting at `start` seconds: faded in over
// 5 ms, then dying away.
double Tone(double t, double start, double hz) {
  if (t < start) return 0;
  const double u = t - start;
  // The ramp reaches half at 2.5 ms and stays at 1 from 5 ms on; the decay leaves about 30% after
  // 0.1 s.
  return std::sin(2 * std::numbers::pi * hz * u) * std::min(1.0, u / 0.005) * std::exp(-u * 12);
}

}  // namespace

std::shared_ptr<const platform::SoundSamples> BuiltInSound() {
  // Computed once, at the first call; later callers share the same samples.
  static const std::shared_ptr<const platform::SoundSamples> chime = [] {
    auto sound = std::make_shared<platform::SoundSamples>();
    sound->rate = 48000;
    sound->channels = 1;
    // 14400 frames at 48 kHz, of which the fade below covers the last 1200.
    const std::size_t frames = sound->rate * 3 / 10;
    const std::size_t fadeOut = sound->rate / 40;  // the last 25 ms
    sound->samples.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / sound->rate;
      double value = Tone(t, 0.0, 880.0) + Tone(t, 0.13, 659.25);
      // The tones have not died away by the end, so this ramp brings the last frame down to 1/1200
      // of its value and avoids a click.
      if (frames - i < fadeOut) value *= static_cast<double>(frames - i) / static_cast<double>(fadeOut);
      // Two tones add up to at most 2 in size, so the factor 0.3 keeps the sum within 0.6 of full
      // scale and it cannot overflow.
      sound->samples[i] = static_cast<std::int16_t>(std::lround(value * 0.3 * 32767));
    }
    return sound;
  }();
  return chime;
}

std::string ReadWavFile(const std::string& path, platform::SoundSamples& sound) {
  if (path.empty() || path.front() != '/') return "is not given as a full path";
  std::string content;
  if (const platform::Error err = platform::ReadRegularFile(path, kWavFileBytesMax, content); !err.ok()) {
    if (std::string refused = platform::RefusalReason(err, kWavFileBytesMax); !refused.empty()) return refused;
    return "cannot be read (" + err.Describe() + ")";
  }
  const std::string_view b = content;
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return "is no WAV file";
  std::string_view fmt, data;
  bool hasData = false;
  // Each chunk: its name, its size, its bytes, and a pad byte after an odd
  // size. A data chunk that claims more than the file holds (a recording cut
  // short, a writer that never filled in the size) gives what is there.
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string_view id = b.substr(at, 4);
    const std::size_t size = U32(b, at + 4);
    // The loop's condition guarantees the 8 header bytes, so the subtraction cannot wrap.
    const std::string_view body = b.substr(at + 8, std::min(size, b.size() - at - 8));
    if (id == "fmt " && fmt.empty()) fmt = body;
    // The first data chunk counts even when empty, hence the flag; such a file is refused further
    // down as having no samples.
    if (id == "data" && !hasData) {
      data = body;
      hasData = true;
    }
    // A chunk of size 5 takes 8 + 5 + 1 = 14 bytes. A size beyond the file moves `at` past the end
    // and ends the loop.
    at += 8 + size + (size & 1);
  }
  // The fields read below lie within the first 16 bytes.
  if (fmt.size() < 16) return "is no WAV file: it has no format chunk";
  if (!hasData) return "has no samples: it has no data chunk";
  std::uint16_t format = U16(fmt, 0);
  const unsigned channels = U16(fmt, 2);
  const unsigned rate = U32(fmt, 4);
  const unsigned blockAlign = U16(fmt, 12);
  const unsigned bits = U16(fmt, 14);
  // WAVE_FORMAT_EXTENSIBLE names its format in the first two bytes of its
  // sub-format's GUID.
  if (format == kFormatExtensible && fmt.size() >= 40) format = U16(fmt, 24);
  const std::string kinds = ": only 8, 16, 24 or 32-bit integer PCM and 32-bit float are played";
  // An extensible header shorter than 40 bytes still has format 65534 here and is refused too.
  if (format != kFormatPcm && format != kFormatFloat) {
    return "holds samples of format " + std::to_string(format) + " (compressed, or no PCM)" + kinds;
  }
  if (format == kFormatFloat && bits != 32) return "has " + std::to_string(bits) + "-bit float samples" + kinds;
  if (format == kFormatPcm && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return "has " + std::to_string(bits) + "-bit integer samples" + kinds;
  }
  if (channels != 1 && channels != 2) {
    return "has " + std::to_string(channels) + " channels: only mono and stereo are played";
  }
  if (rate < kRateMin || rate > kRateMax) {
    return "has " + std::to_string(rate) + " frames a second: only " + std::to_string(kRateMin) + " to " +
           std::to_string(kRateMax) + " are played";
  }
  // The checks above leave 1 to 8 bytes a frame, so the division below is never by zero; 16-bit
  // stereo gives 2 * 16 / 8 = 4.
  const std::size_t frameBytes = channels * bits / 8;
  if (blockAlign != frameBytes) return "is damaged: its block size does not fit its samples";
  // An incomplete last frame is dropped: 1003 bytes at 4 a frame give 250 frames.
  const std::size_t frames = data.size() / frameBytes;
  if (frames == 0) return "has no samples";
  if (frames > std::size_t{rate} * kSoundSecondsMax) {
    return "lasts " + OneDecimal(static_cast<double>(frames) / rate) + " s: at most " +
           std::to_string(kSoundSecondsMax) + " s are played";
  }
  // This bound can be met before the ten seconds: stereo at 192000 frames takes 768000 bytes a
  // second and reaches 4 MiB after about 5.5 s.
  if (frames * channels * 2 > kSoundBytesMax) {
    return "holds " + OneDecimal(static_cast<double>(frames * channels * 2) / (1 << 20)) +
           " MiB of samples at 16 bits: at most " + std::to_string(kSoundBytesMax >> 20) + " MiB are played";
  }
  sound.rate = rate;
  sound.channels = channels;
  sound.samples.resize(frames * channels);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  // Channels stay interleaved as in the file. The count comes from whole frames, so no read goes
  // past the data.
  for (std::size_t i = 0; i < sound.samples.size(); ++i) sound.samples[i] = Convert(p + i * (bits / 8), format, bits);
  return {};
}

SoundAction::SoundAction(std::string file, TroubleSink troubles)
    : file_(std::move(file)), troubles_(std::move(troubles)) {}

void SoundAction::Play(const AlertEvent& event) {
  // A sound that ended since the last tick is cleared first, so that it does not make this one
  // skip.
  Poll();
  if (playing()) return;  // its own sound still plays: skipped
  rule_ = event.rule;
  if (sound_ == nullptr && file_.empty()) sound_ = BuiltInSound();
  if (sound_ == nullptr) {
    auto read = std::make_shared<platform::SoundSamples>();
    // On failure sound_ stays null, so the next match reads the file again and a file repaired
    // meanwhile is picked up.
    if (std::string reason = ReadWavFile(file_, *read); !reason.empty()) {
      Failed("the sound file " + file_ + " " + reason);
      return;
    }
    sound_ = std::move(read);
  }
  // Nothing when another sound of the program plays: this one is skipped.
  playback_ = platform::SoundPlayback::Start(platform::SoundDevice(), sound_);
}

void SoundAction::Poll() {
  if (playback_ == nullptr) return;
  const std::optional<platform::Error> ended = playback_->Ended();
  if (!ended) return;
  // `ended` is a copy, so it outlives the playback; from here on playing() is false and the next
  // match may start a sound.
  playback_.reset();
  if (ended->ok()) {
    failing_.Succeed();
    return;
  }
  Failed((file_.empty() ? std::string("the built-in sound") : "the sound file " + file_) +
         " cannot be played: " + ended->Describe());
}

void SoundAction::Failed(const std::string& reason) {
  const Trouble trouble{TroubleLevel::Warning, "alert \"" + rule_ + "\": " + reason};
  if (failing_.Fail(troubles_, trouble)) platform::ReportText(trouble.text);
}

}  // namespace server
