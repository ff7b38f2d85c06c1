// Playing a short sound through ALSA, on a thread of its own, one sound at a
// time for the whole program. Knows samples and devices, nothing of what the
// sound means.
//
// The device is an ALSA PCM name. On a desktop, ALSA's "default" goes
// through PipeWire or PulseAudio; SoundDevice() lets the environment variable
// VELTRAD_SOUND_DEVICE name another: a card of one's choice ("plughw:1"), or
// ALSA's file PCM ("file:FILE=/tmp/out.raw,FORMAT=raw"), which writes the
// samples into a file and lets a machine without a sound card check them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/worker_thread.h"

namespace platform {

// One sound: interleaved signed 16-bit samples, `channels` of them a frame,
// `rate` frames a second.
struct SoundSamples {
  unsigned rate = 0;
  unsigned channels = 0;
  std::vector<std::int16_t> samples;
};

// VELTRAD_SOUND_DEVICE when set and not empty, else "default".
std::string SoundDevice();

// One sound playing: opened, written and drained on a thread of its own, so
// that no step of ALSA (a device that takes its time to open, the wait for
// the samples to be played) holds up the thread that asked for it.
class SoundPlayback {
 public:
  // Starts playing `sound` on `device`; nullptr, and nothing started, while
  // another sound of this program is still playing. Starting it needs no
  // event loop: the end is seen by asking Ended().
  static std::unique_ptr<SoundPlayback> Start(std::string device, std::shared_ptr<const SoundSamples> sound);

  // Only Start can make one: it holds the program's one place for a sound.
  class Started {
    friend class SoundPlayback;
    Started() = default;
  };
  SoundPlayback(Started, std::string device, std::shared_ptr<const SoundSamples> sound);

  // Cuts a sound that still plays short (within about a tenth of a second,
  // unless the device's open itself is slow) and waits for its thread.
  ~SoundPlayback();
  SoundPlayback(const SoundPlayback&) = delete;
  SoundPlayback& operator=(const SoundPlayback&) = delete;

  // Nothing while the sound plays; once it has been played to its end, or
  // could not be, how it ended: a failure names the ALSA call
  // ("snd_pcm_open", "snd_pcm_set_params", "snd_pcm_writei", "snd_pcm_drain",
  // "snd_pcm_close") with the device and the text of its error number. A
  // sound cut short by the destructor is no failure.
  std::optional<Error> Ended() const;

 private:
  // The thread's body: plays, then lets the next sound of the program start
  // and leaves the result in ended_.
  void Play(WorkerThread& self);
  Error Output(const WorkerThread& self) const;

  const std::string device_;
  const std::shared_ptr<const SoundSamples> sound_;
  mutable std::mutex mutex_;
  std::optional<Error> ended_;            // under mutex_
  std::unique_ptr<WorkerThread> thread_;  // last: starts once everything above exists
};

}  // namespace platform
