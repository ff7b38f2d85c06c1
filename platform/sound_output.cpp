#include "platform/sound_output.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <utility>

#include <alsa/asoundlib.h>

namespace platform {

namespace {

// Whether a sound of this program plays: set by Start, cleared by the thread
// once its device is closed.
std::atomic<bool> g_playing{false};

// The samples reach the device in pieces of about this many frames a second,
// so that a stop is seen between two of them.
constexpr unsigned kPiecesPerSecond = 20;
// What ALSA may hold ahead of the speaker, in microseconds.
constexpr unsigned kLatencyUs = 100000;

// ALSA's own messages on stderr ("ALSA lib pcm.c:...: Unknown PCM ...") say
// again what the caller is told with the failed call and its error number,
// and would come with every sound a missing device refuses.
void QuietAlsa(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/, const char* /*fmt*/, ...) {}

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const {
    // Only reached on a failure, which is what the caller is told.
    (void)snd_pcm_close(pcm);
  }
};

}  // namespace

std::string SoundDevice() {
  const char* device = std::getenv("VELTRAD_SOUND_DEVICE");
  return device != nullptr && *device != '\0' ? std::string(device) : std::string("default");
}

std::unique_ptr<SoundPlayback> SoundPlayback::Start(std::string device, std::shared_ptr<const SoundSamples> sound) {
  if (g_playing.exchange(true)) return nullptr;
  static const int quiet = snd_lib_error_set_handler(QuietAlsa);
  (void)quiet;  // it returns 0: there is nothing that can fail
  try {
    return std::make_unique<SoundPlayback>(Started(), std::move(device), std::move(sound));
  } catch (...) {
    g_playing.store(false);
    throw;
  }
}

SoundPlayback::SoundPlayback(Started, std::string device, std::shared_ptr<const SoundSamples> sound)
    : device_(std::move(device)), sound_(std::move(sound)) {
  thread_ = std::make_unique<WorkerThread>([this](WorkerThread& self) { Play(self); });
}

SoundPlayback::~SoundPlayback() = default;  // the thread's destructor stops and joins it

std::optional<Error> SoundPlayback::Ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void SoundPlayback::Play(WorkerThread& self) {
  Error result = Output(self);
  g_playing.store(false);
  std::lock_guard lock(mutex_);
  ended_ = std::move(result);
}

Error SoundPlayback::Output(const WorkerThread& self) const {
  if (sound_ == nullptr || sound_->channels == 0 || sound_->rate == 0) return Error(EINVAL, "SoundPlayback");
  snd_pcm_t* opened = nullptr;
  // Not blocking: a device that another program holds is refused at once
  // instead of waited for.
  if (const int rc = snd_pcm_open(&opened, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK); rc < 0) {
    return Error(-rc, "snd_pcm_open", device_);
  }
  std::unique_ptr<snd_pcm_t, PcmCloser> pcm(opened);
  if (const int rc = snd_pcm_nonblock(pcm.get(), 0); rc < 0) return Error(-rc, "snd_pcm_nonblock", device_);
  // Resampling allowed: a device that cannot take the sound's rate gets it
  // converted by ALSA.
  if (const int rc = snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, sound_->channels,
                                        sound_->rate, 1, kLatencyUs);
      rc < 0) {
    return Error(-rc, "snd_pcm_set_params", device_);
  }
  const std::size_t channels = sound_->channels;
  const std::size_t frames = sound_->samples.size() / channels;
  const std::size_t piece = std::max<std::size_t>(1, sound_->rate / kPiecesPerSecond);
  bool stopped = false;
  for (std::size_t done = 0; done < frames;) {
    if (self.StopRequested()) {
      stopped = true;
      break;
    }
    const std::size_t count = std::min(piece, frames - done);
    snd_pcm_sframes_t written = snd_pcm_writei(pcm.get(), sound_->samples.data() + done * channels, count);
    if (written < 0) {
      // An underrun (the device ran dry) or a suspend is recovered from, and
      // the piece written again; anything else ends the sound.
      if (const int rc = snd_pcm_recover(pcm.get(), static_cast<int>(written), 1); rc < 0) {
        return Error(-rc, "snd_pcm_writei", device_);
      }
      continue;
    }
    done += static_cast<std::size_t>(written);
  }
  if (stopped || self.StopRequested()) {
    (void)snd_pcm_drop(pcm.get());  // cut short: what waits is thrown away, nothing to tell
  } else if (const int rc = snd_pcm_drain(pcm.get()); rc < 0) {
    return Error(-rc, "snd_pcm_drain", device_);
  }
  if (const int rc = snd_pcm_close(pcm.release()); rc < 0) return Error(-rc, "snd_pcm_close", device_);
  return {};
}

}  // namespace platform
