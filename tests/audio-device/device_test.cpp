// The live engine on a real output: PortAudio through ALSA's "pulse" device
// into a private PulseAudio null sink, recorded with parec. These run one at a
// time (a busy machine underruns any small period) and are skipped only where
// no sound server can start.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/metronome.h"
#include "audio/track.h"
#include "audio_device/portaudio_device.h"
#include "sound_server.h"

namespace tf::audio_device {
namespace {

using namespace std::chrono_literals;
using test::RATE;

class Device : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = server.start();
    if (!why.empty()) GTEST_SKIP() << "no sound server: " << why;
    device = std::make_unique<PortAudioDevice>();
    if (!device->available()) GTEST_SKIP() << "PortAudio did not start: " << device->lastError();
    output = std::make_unique<audio::AudioOutput>(*device);
    ASSERT_TRUE(output->ensure()) << output->lastError();
    ASSERT_EQ(output->engine()->sampleRate(), RATE);
    // Running: the clock moves.
    const int64_t f0 = output->engine()->renderedFrames();
    std::this_thread::sleep_for(300ms);
    ASSERT_GT(output->engine()->renderedFrames(), f0);
  }
  void TearDown() override {
    if (device) {
      std::cout << "[ figures  ] output latency: stated by the stream "
                << device->statedLatency() * 1000 << " ms, per-callback "
                << device->measuredLatency() * 1000 << " ms over " << device->callbacks()
                << " callbacks, the engine clock's "
                << output->engine()->latencyFrames() * 1000.0 / RATE << " ms; period "
                << device->periodFrames() << " frames; underruns " << device->underruns() << "\n";
    }
    output.reset();
    device.reset();
  }
  std::string recording(const char* name) { return server.dir() + "/" + name; }
  // What one dropout too short for the engine to skip over may move a sound by.
  static double slackFrames() { return audio::LiveEngine::STALL_THRESHOLD * RATE + 256; }
  // The next frame-aligned engine time at least `ahead` seconds from now.
  double alignedAhead(double ahead) {
    return std::ceil((output->engine()->now() + ahead) * RATE) / RATE;
  }

  test::SoundServer server;
  std::unique_ptr<PortAudioDevice> device;
  std::unique_ptr<audio::AudioOutput> output;
};

TEST_F(Device, ClicksOnTheEngineClockAreRecordedTheirScheduledSpacingApart) {
  test::Recorder rec(recording("clicks.wav"));
  audio::LiveEngine& e = *output->engine();
  const double t0 = alignedAhead(0.3);
  for (int i = 0; i < 20; ++i) e.playClick(audio::ClickKind::Down, t0 + i * 0.5, nullptr);
  std::this_thread::sleep_for(10500ms);
  e.collectEnds();
  const auto samples = rec.stop();
  const auto on = test::onsets(samples, 300, RATE * 15 / 100);
  ASSERT_EQ(on.size(), 20u) << "recorded " << samples.size() << " samples";
  // Exact to the sample; on a machine too busy to feed the output in time,
  // a dropout (counted) may move a click by less than the engine's stall
  // threshold (a longer one is skipped over, so the click keeps its place).
  const double slack = output->underruns() == 0 ? 1 : slackFrames();
  for (size_t i = 1; i < on.size(); ++i) {
    EXPECT_NEAR(on[i] - on[i - 1], RATE / 2, slack) << "click " << i;
  }
  std::cout << "[ figures  ] first click recorded at sample " << on[0]
            << " (the constant offset)\n";
}

TEST_F(Device, PlayAtPutsTheMarkerWhereItBelongsAndTheClockHoldsOver30Seconds) {
  // Silence with single-sample markers: 1.5 s (where play starts), 2.0 s and 32.0 s.
  auto sound = std::make_shared<audio::DecodedAudio>();
  sound->sampleRate = RATE;
  sound->left.assign(static_cast<size_t>(33 * RATE), 0.0f);
  for (double at : {1.5, 2.0, 32.0}) sound->left[static_cast<size_t>(at * RATE)] = 0.9f;
  sound->right = sound->left;
  audio::AudioTrack track(*output, audio::Bus::Music);
  ASSERT_TRUE(track.setBuffer(sound));
  test::Recorder rec(recording("marker.wav"));
  const double clockAtPlay = output->engine()->now();
  const double firstHeard = output->engine()->safeStart();
  track.playAt(1.5);
  std::this_thread::sleep_for(15s);
  // The track's position is the heard position: the engine clock since its
  // first sample was heard, what the device had buffered and the start
  // margin after play.
  const double pos = track.position();
  const double clock = *output->now();
  const double hold = firstHeard - clockAtPlay;
  EXPECT_NEAR(pos - 1.5, clock - clockAtPlay - hold,
              0.011 + (output->underruns() == 0 ? 0 : slackFrames() / RATE));
  std::this_thread::sleep_for(16s);
  const auto samples = rec.stop();
  const auto on = test::onsets(samples, 1000, RATE / 10);
  ASSERT_EQ(on.size(), 3u) << "recorded " << samples.size() << " samples";
  EXPECT_NEAR(on[1] - on[0], RATE / 2, 1) << "the marker 0.5 s after the recorded start";
  // 30 s of engine clock are 30 s of recorded samples: no drift at all, and
  // on a busy machine no more than the dropouts (counted) moved it.
  EXPECT_NEAR(on[2] - on[1], 30 * RATE,
              output->underruns() == 0 ? 0 : slackFrames() * output->underruns());
}

TEST_F(Device, MetronomeDownbeatOnceNoFlamSeekAndASecondMetronome) {
  ManualScheduler scheduler;
  audio::LiveEngine& e = *output->engine();
  // A transport on the engine clock: play and seeks hold the playhead until
  // their first sound can be heard, and say how clock and playhead relate.
  double phAtPress = 0, clockAtPress = 0;
  auto press = [&](double ph) {
    phAtPress = ph;
    clockAtPress = e.safeStart();
  };
  auto playhead = [&] { return phAtPress + std::max(0.0, e.now() - clockAtPress); };
  auto offset = [&] { return std::optional<double>(clockAtPress - phAtPress); };
  auto grid = [](double first) {
    std::vector<audio::ClickEvent> out;
    for (int i = 0; i < 80; ++i) {
      out.push_back(
          {first + i * 0.5, i % 4 == 0 ? audio::ClickKind::Down : audio::ClickKind::Beat});
    }
    return out;
  };
  audio::Metronome first(*output, scheduler, playhead, [&] { return grid(0); });
  audio::Metronome second(*output, scheduler, playhead, [&] { return grid(0.25); });
  first.setClockOffset(offset);
  second.setClockOffset(offset);
  first.setEnabled(true);
  second.setEnabled(true);
  // Runs the timers on the real clock; `frame` runs on every display frame.
  auto runFor = [&](std::chrono::milliseconds d, const std::function<void()>& frame) {
    const auto begin = std::chrono::steady_clock::now();
    auto last = begin;
    while (std::chrono::steady_clock::now() - begin < d) {
      std::this_thread::sleep_for(16ms);
      const auto now = std::chrono::steady_clock::now();
      scheduler.advance(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
      last = now;
      if (frame) frame();
    }
  };

  test::Recorder rec(recording("metronome.wav"));
  std::vector<double> expected;  // engine times of the clicks that must sound
  std::vector<audio::ClickKind> kinds;
  // Play pressed exactly on a downbeat, start() called on every frame.
  press(0);
  const double t0 = clockAtPress;
  first.start();
  runFor(2200ms, [&] { first.start(); });
  for (double b : {0.0, 0.5, 1.0, 1.5, 2.0}) expected.push_back(t0 + b);
  kinds = {audio::ClickKind::Down, audio::ClickKind::Beat, audio::ClickKind::Beat,
           audio::ClickKind::Beat, audio::ClickKind::Down};
  // A seek to 10.2: nothing may sound at 2.5 any more; 10.5 sounds 0.3 s on.
  press(10.2);
  const double seek = clockAtPress;
  first.notifySeek();
  runFor(1000ms, nullptr);
  for (double b : {10.5, 11.0}) expected.push_back(seek + b - 10.2);
  kinds.insert(kinds.end(), {audio::ClickKind::Beat, audio::ClickKind::Beat});
  // A second metronome stops the first: only its off-beat grid sounds on.
  const double p2 = playhead();
  second.start();
  EXPECT_FALSE(first.running());
  runFor(1200ms, nullptr);
  const double stopClock = e.now();
  second.stop();
  for (const auto& ev : grid(0.25)) {
    const double at = seek + ev.time - 10.2;
    if (ev.time > p2 - audio::SEEK_GRACE && at < stopClock - 0.1) {
      expected.push_back(at);
      kinds.push_back(ev.kind);
    }
  }
  e.collectEnds();
  const auto samples = rec.stop();
  const auto on = test::onsets(samples, 150, RATE / 10);
  ASSERT_GE(on.size(), expected.size()) << "recorded " << samples.size() << " samples";
  // A quieter click passes the threshold a few samples later: onsets are
  // measured back to the click's first sample with each kind's own delay.
  auto delay = [](audio::ClickKind kind) {
    audio::LiveEngine ref(RATE);
    ref.setGain(audio::Bus::Click, static_cast<float>(audio::DEFAULT_VOLUME));
    ref.playClick(kind, 0, nullptr);
    std::vector<float> out(2 * 1000);
    ref.render(out.data(), 1000);
    for (int i = 0; i < 1000; ++i) {
      if (std::abs(out[2 * i] * 32767.0f) > 150) return i;
    }
    return 0;
  };
  const int64_t start0 = on[0] - delay(kinds[0]);
  // Exact to the sample unless a dropout (counted) moved what followed it.
  const double slack = output->underruns() == 0 ? 1.0 : slackFrames() * output->underruns();
  for (size_t i = 0; i < expected.size(); ++i) {
    const double want = (expected[i] - expected[0]) * RATE;
    EXPECT_NEAR(static_cast<double>(on[i] - delay(kinds[i]) - start0), want, slack)
        << "click " << i;
  }
  EXPECT_LE(on.size(), expected.size() + 1) << "clicks beyond the schedule";
  // Each click is one voice, never two stacked: its energy is that of one
  // downbeat at most.
  audio::LiveEngine ref(RATE);
  ref.setGain(audio::Bus::Click, static_cast<float>(audio::DEFAULT_VOLUME));
  ref.playClick(audio::ClickKind::Down, 0, nullptr);
  std::vector<float> one(2 * 4000);
  ref.render(one.data(), 4000);
  double downEnergy = 0;
  for (int i = 0; i < 4000; ++i) downEnergy += std::pow(one[2 * i] * 32767.0, 2);
  for (size_t k = 0; k < on.size(); ++k) {
    double energy = 0;
    for (int64_t i = on[k] - 50; i < on[k] + 3800 && i < static_cast<int64_t>(samples.size());
         ++i) {
      energy += std::pow(double(samples[static_cast<size_t>(i)]), 2);
    }
    EXPECT_LT(energy, downEnergy * 1.15) << "click " << k << " is louder than one downbeat: a flam";
  }
}

TEST_F(Device, ListsOutputsAndMovesToOneById) {
  const auto list = output->devices();
  ASSERT_FALSE(list.empty());
  const auto def =
      std::find_if(list.begin(), list.end(), [](const auto& d) { return d.isDefault; });
  ASSERT_NE(def, list.end());
  EXPECT_EQ(def->id, "ALSA:pulse") << "the sound server's device is the default";
  const double before = output->engine()->now();
  EXPECT_TRUE(output->selectDevice(def->id));
  EXPECT_EQ(output->selectedDevice(), def->id);
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(output->engine()->now(), before) << "the clock runs on across the move";
  EXPECT_FALSE(output->selectDevice("ALSA:no such device"));
  EXPECT_TRUE(output->running()) << "back on the default output";
}

}  // namespace
}  // namespace tf::audio_device
