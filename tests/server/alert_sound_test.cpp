// The alert rules' sound: the built-in chime and WAV files played through
// real ALSA onto its file PCM (VELTRAD_SOUND_DEVICE), which writes what the
// device was given into a file, so no sound card is needed; one sound at a
// time for the program, the failures told once, bad files refused.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "file_text.h"
#include "platform/sound_output.h"
#include "scoped_env.h"
#include "server/alerts/rule_actions.h"
#include "server/alerts/sound_action.h"
#include "temp_dir.h"
#include "wait_until.h"
#include "wav_bytes.h"

namespace {

namespace fs = std::filesystem;
using server::AlertEvent;
using server::SoundAction;
using server::Trouble;

class AlertSoundTest : public ::testing::Test {
 protected:
  // A file PCM writing a WAV file of what it was given to `name`.
  std::string Device(const std::string& name) const { return "file:FILE=" + tmp_.file(name) + ",FORMAT=wav"; }
  SoundAction Action(const std::string& file) {
    return SoundAction(file, [this](const Trouble& t) { troubles_.push_back(t.text); });
  }
  static AlertEvent Match(const std::string& rule) {
    AlertEvent event;
    event.rule = rule;
    return event;
  }
  // Plays `action`'s sound for rule "r" to its end.
  static void PlayOut(SoundAction& action) {
    action.Play(Match("r"));
    ASSERT_TRUE(WaitUntil(
        [&] {
          action.Poll();
          return !action.playing();
        },
        std::chrono::seconds(60)));
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    WriteFile(tmp_.file(name), bytes);
    return tmp_.file(name);
  }

  TempDir tmp_;
  std::vector<std::string> troubles_;
  ScopedEnv device_{"VELTRAD_SOUND_DEVICE", Device("out.wav")};
};

// Each kind of WAV file reaches the device as 16-bit samples of its own rate
// and channels: the top 16 bits of wider integers, 8-bit's middle at 128,
// floats scaled and clipped.
TEST_F(AlertSoundTest, AWavFileReachesTheDeviceAsItsSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::string wav;
    unsigned channels, rate;
    std::vector<std::int16_t> expected;
  };
  const Case cases[] = {
      {"8-bit mono", Wav({.bits = 8}, std::string("\x00\x80\xFF\x01", 4)), 1, 8000, {-32768, 0, 32512, -32512}},
      {"16-bit stereo",
       Wav({.channels = 2, .rate = 44100}, Le(0x8000, 2) + Le(0x7FFF, 2) + Le(1, 2) + Le(0xFFFF, 2)),
       2,
       44100,
       {-32768, 32767, 1, -1}},
      {"24-bit mono",
       Wav({.rate = 96000, .bits = 24}, Le(0x7FFFFF, 3) + Le(0x800000, 3) + Le(0x0001FF, 3) + Le(0xFFFFFF, 3)),
       1,
       96000,
       {32767, -32768, 1, -1}},
      {"32-bit stereo",
       Wav({.channels = 2, .rate = 48000, .bits = 32},
           Le(0x7FFFFFFF, 4) + Le(0x80000000, 4) + Le(0x0001FFFF, 4) + Le(0xFFFF0000, 4)),
       2,
       48000,
       {32767, -32768, 1, -1}},
      {"32-bit float mono",
       Wav({.tag = 3, .rate = 22050, .bits = 32}, Floats({0.0F, 1.0F, -1.0F, 0.5F, 2.0F, -3.0F, nan})),
       1,
       22050,
       {0, 32767, -32767, 16384, 32767, -32767, 0}},
      // Extensible, after a chunk of odd size with its pad byte, its data
      // chunk claiming more than the file holds: what is there plays.
      {"extensible 24-bit stereo, cut short",
       Riff(RiffChunk("LIST", "abc") + FmtChunk({.tag = 0xFFFE, .channels = 2, .rate = 192000, .bits = 24}) + "data" +
            Le(600, 4) + Le(0x123456, 3) + Le(0xFEDCBA, 3) + Le(0x000100, 3)),
       2,
       192000,
       {0x1234, static_cast<std::int16_t>(0xFEDC)}},
      {"extensible float mono", Wav({.tag = 0xFFFE, .bits = 32, .subFormat = 3}, Floats({0.25F})), 1, 8000, {8192}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tmp_.file("out.wav"));
    SoundAction action = Action(Write("sound.wav", c.wav));
    PlayOut(action);
    EXPECT_TRUE(troubles_.empty()) << troubles_.front();
    const Played played = ReadPlayed(tmp_.file("out.wav"));
    EXPECT_EQ(played.channels, c.channels);
    EXPECT_EQ(played.rate, c.rate);
    EXPECT_EQ(played.bits, 16u);
    EXPECT_EQ(played.samples, c.expected);
  }
}

// The built-in sound: a short mono chime that starts and ends at rest, so
// it does not click, and stays well below full scale.
TEST_F(AlertSoundTest, TheBuiltInSoundReachesTheDeviceAsASoftChime) {
  SoundAction action = Action("");
  PlayOut(action);
  EXPECT_TRUE(troubles_.empty()) << troubles_.front();
  const Played played = ReadPlayed(tmp_.file("out.wav"));
  const std::shared_ptr<const platform::SoundSamples> chime = server::BuiltInSound();
  EXPECT_EQ(played.channels, 1u);
  EXPECT_EQ(played.rate, chime->rate);
  EXPECT_EQ(played.samples, chime->samples);
  const double seconds = static_cast<double>(chime->samples.size()) / chime->rate;
  EXPECT_GE(seconds, 0.2);
  EXPECT_LE(seconds, 0.5);
  int peak = 0;
  for (std::int16_t s : chime->samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_GT(peak, 32767 / 10);
  EXPECT_LT(peak, 32767 / 2);
  EXPECT_LT(std::abs(chime->samples.front()), 100);
  EXPECT_LT(std::abs(chime->samples.back()), 100);
}

// While a sound plays (its device, a FIFO, held by nobody reading), every
// other sound of the program is skipped, the playing rule's own among them;
// the device gets the one sound, and the next plays once it has ended.
TEST_F(AlertSoundTest, OneSoundPlaysAtATimeInTheWholeProgram) {
  const std::string fifo = tmp_.file("device.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ScopedEnv device("VELTRAD_SOUND_DEVICE", "file:FILE=" + fifo + ",FORMAT=raw");
  const std::string other = Write("other.wav", Wav({}, Le(1000, 2) + Le(2000, 2)));
  SoundAction chime = Action("");
  SoundAction file = Action(other);
  server::RuleActions rules([this](const Trouble& t) { troubles_.push_back(t.text); });

  chime.Play(Match("a"));
  ASSERT_TRUE(chime.playing());
  file.Play(Match("b"));
  EXPECT_FALSE(file.playing());
  rules.Sound({.name = "c"}, Match("c"));
  chime.Play(Match("a"));

  std::future<std::string> heard = std::async(std::launch::async, [&] { return ReadFile(fifo); });
  ASSERT_EQ(heard.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const std::string bytes = heard.get();
  const std::vector<std::int16_t>& samples = server::BuiltInSound()->samples;
  ASSERT_EQ(bytes.size(), samples.size() * 2) << "the chime once, and nothing else";
  EXPECT_EQ(std::memcmp(bytes.data(), samples.data(), bytes.size()), 0);
  ASSERT_TRUE(WaitUntil([&] {
    chime.Poll();
    rules.Poll();
    return !chime.playing();
  }));
  EXPECT_TRUE(troubles_.empty()) << troubles_.front();

  ScopedEnv toFile("VELTRAD_SOUND_DEVICE", Device("after.wav"));
  file.Play(Match("b"));
  ASSERT_TRUE(WaitUntil([&] {
    file.Poll();
    return !file.playing();
  }));
  EXPECT_EQ(ReadPlayed(tmp_.file("after.wav")).samples, (std::vector<std::int16_t>{1000, 2000}));
  EXPECT_TRUE(troubles_.empty()) << troubles_.front();
}

// A device that cannot be opened and a file that is missing are each told
// once per run of failures, and again after a sound has played.
TEST_F(AlertSoundTest, AFailureIsToldOncePerRunOfFailures) {
  const std::string noDevice = "veltrad_test_no_such_device";
  {
    ScopedEnv device("VELTRAD_SOUND_DEVICE", noDevice);
    SoundAction action = Action("");
    PlayOut(action);
    PlayOut(action);
    const std::string told =
        "alert \"r\": the built-in sound cannot be played: snd_pcm_open " + noDevice + ": No such file or directory";
    EXPECT_EQ(troubles_, std::vector<std::string>{told});
    {
      ScopedEnv works("VELTRAD_SOUND_DEVICE", Device("out.wav"));
      PlayOut(action);
    }
    EXPECT_EQ(troubles_.size(), 1u);
    PlayOut(action);
    EXPECT_EQ(troubles_, (std::vector<std::string>{told, told}));
  }

  troubles_.clear();
  const std::string path = tmp_.file("later.wav");
  SoundAction action = Action(path);
  PlayOut(action);
  PlayOut(action);
  ASSERT_EQ(troubles_.size(), 1u);
  EXPECT_EQ(troubles_[0],
            "alert \"r\": the sound file " + path + " cannot be read (open " + path + ": No such file or directory)");
  // Once there, it is read and played; and kept, though it goes away again.
  Write("later.wav", Wav({}, Le(7, 2)));
  PlayOut(action);
  fs::remove(path);
  PlayOut(action);
  EXPECT_EQ(troubles_.size(), 1u);
  EXPECT_EQ(ReadPlayed(tmp_.file("out.wav")).samples, std::vector<std::int16_t>{7});
}

// What cannot be played is refused with its reason, and nothing reaches
// the device.
TEST_F(AlertSoundTest, ABadWavFileIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    std::string wav;
    const char* reason;
  };
  const Case cases[] = {
      {"text", "just some text, not a sound at all", "is no WAV file"},
      {"RIFF of another kind", "RIFF" + Le(4, 4) + "AVI ", "is no WAV file"},
      {"no format", Riff(RiffChunk("data", Le(1, 2))), "is no WAV file: it has no format chunk"},
      {"no data", Riff(FmtChunk({})), "has no samples: it has no data chunk"},
      {"empty data", Wav({}, ""), "has no samples"},
      {"ADPCM", Wav({.tag = 2, .bits = 4, .blockAlign = 256}, std::string(256, '\0')),
       "holds samples of format 2 (compressed, or no PCM): only 8, 16, 24 or 32-bit integer PCM and 32-bit float "
       "are played"},
      {"12-bit", Wav({.bits = 12, .blockAlign = 2}, Le(0, 2)), "has 12-bit integer samples: only 8, 16, 24"},
      {"64-bit float", Wav({.tag = 3, .bits = 64}, std::string(8, '\0')), "has 64-bit float samples: only"},
      {"extensible A-law", Wav({.tag = 0xFFFE, .bits = 8, .subFormat = 6}, Le(0, 1)), "holds samples of format 6"},
      {"six channels", Wav({.channels = 6}, std::string(12, '\0')), "has 6 channels: only mono and stereo are played"},
      {"4 kHz", Wav({.rate = 4000}, Le(0, 2)), "has 4000 frames a second: only 8000 to 192000 are played"},
      {"bad block", Wav({.channels = 2, .blockAlign = 2}, Le(0, 4)),
       "is damaged: its block size does not fit its samples"},
      {"11 s", Wav({.bits = 8}, std::string(88000, '\x80')), "lasts 11.0 s: at most 10 s are played"},
      {"4.4 MiB", Wav({.channels = 2, .rate = 192000}, std::string(6 * 192000 * 4, '\0')),
       "holds 4.4 MiB of samples at 16 bits: at most 4 MiB are played"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SoundSamples sound;
    EXPECT_EQ(server::ReadWavFile(Write("bad.wav", c.wav), sound).rfind(c.reason, 0), 0u)
        << server::ReadWavFile(tmp_.file("bad.wav"), sound);
    EXPECT_TRUE(sound.samples.empty());
  }
  platform::SoundSamples sound;
  EXPECT_EQ(server::ReadWavFile("sound.wav", sound), "is not given as a full path");
  EXPECT_EQ(server::ReadWavFile(tmp_.path().string(), sound), "is a folder");

  // Played as an alert: told with the file's name, and the device untouched.
  SoundAction action = Action(Write("bad.wav", cases[0].wav));
  PlayOut(action);
  EXPECT_EQ(troubles_,
            std::vector<std::string>{"alert \"r\": the sound file " + tmp_.file("bad.wav") + " is no WAV file"});
  EXPECT_FALSE(fs::exists(tmp_.file("out.wav")));
}

}  // namespace
