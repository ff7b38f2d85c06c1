// The alert action that plays a sound: a short chime made here, or a WAV
// file of the user's choice, played through ALSA (platform/sound_output.h)
// on a thread of its own. At most one sound plays in the whole program: a
// sound asked for while one plays is skipped (the rate limit bounds how many
// are asked for anyway).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/sound_output.h"
#include "server/alerts/alert_event.h"
#include "server/view/trouble.h"

namespace server {

// The built-in sound: a soft chime of two falling tones, about 0.3 s of
// mono 16-bit samples at 48 kHz, each tone faded in and out so that neither
// clicks.
std::shared_ptr<const platform::SoundSamples> BuiltInSound();

// The bounds of a sound file: at most this long, and at most this many bytes
// of 16-bit samples once converted; a file beyond either is refused.
inline constexpr unsigned kSoundSecondsMax = 10;
inline constexpr std::size_t kSoundBytesMax = std::size_t{4} << 20;

// Reads the WAV file `path` (RIFF, "fmt " and "data" chunks): integer PCM of
// 8 (unsigned), 16, 24 or 32 bits, or 32-bit float, mono or stereo, at 8000
// to 192000 frames a second, into 16-bit samples of the same rate and
// channels (the top 16 bits of wider integers; floats scaled by 32767 and
// clipped to -1..1). Empty on success, else why the file cannot be played,
// as words to follow its name: "is not given as a full path", "is no WAV
// file", "has 6 channels: only
// mono and stereo are played", "lasts 12.5 s: at most 10 s are played", or
// the read's own failure.
std::string ReadWavFile(const std::string& path, platform::SoundSamples& sound);

class SoundAction {
 public:
  // `file` empty: the built-in sound. `troubles` hears a failure (the file
  // cannot be read or is refused, the device cannot play) once per run of
  // failures: the next is told only after a sound was played to its end.
  SoundAction(std::string file, TroubleSink troubles);

  // Plays the sound for `event`, unless a sound of the program plays still:
  // then this one is skipped. The file is read (on this thread, at most
  // 16 MiB) at the first play that finds it good, and kept from then on.
  void Play(const AlertEvent& event);
  // Sees whether the sound ended, and how: on every tick of the server.
  void Poll();

  bool playing() const { return playback_ != nullptr; }

 private:
  void Failed(const std::string& reason);

  std::string file_;
  TroubleSink troubles_;
  TroubleOnce failing_;
  std::string rule_;
  std::shared_ptr<const platform::SoundSamples> sound_;
  std::unique_ptr<platform::SoundPlayback> playback_;
};

}  // namespace server
