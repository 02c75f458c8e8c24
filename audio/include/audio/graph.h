#pragma once
// A small sample-accurate audio graph: sources started and stopped at clock
// times, a triangle oscillator, a buffer source, gain with scheduled
// automation, a band-pass filter and summing nodes, rendered block by block
// either offline (renderOffline) or by a device callback driving
// AudioGraph::renderBlock.
//
// The clock is the graph's frame counter: time t seconds is frame t × rate.
// A source started at t sounds from the first frame at or after t.
//
// The graph is not thread-safe: a live engine serialises scheduling and
// rendering (one lock around renderBlock and the calls that schedule).

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace tf::audio {

class AudioGraph;

constexpr int64_t FOREVER = std::numeric_limits<int64_t>::max();

// The frames [begin, end) in which a node may produce sound.
struct FrameSpan {
  int64_t begin = FOREVER;
  int64_t end = std::numeric_limits<int64_t>::min();
  bool empty() const { return begin >= end; }
};

// The first frame at or after time t (a hair of tolerance keeps 4.0 s on
// frame 4 × rate despite floating-point noise).
int64_t frameAtOrAfter(double seconds, double sampleRate);

// A parameter with scheduled values. Before the first event it holds its
// intrinsic value; after the last one it holds that event's value.
class AudioParam {
 public:
  explicit AudioParam(double value) : value_(value) {}

  double value() const { return value_; }
  void setValue(double v) { value_ = v; }

  void setValueAtTime(double value, double time);
  // Moves from the previous event's value A at time tA to value B at time tB
  // as A × (B / A)^((t − tA) / (tB − tA)). When A and B are not both positive
  // (or both negative) the value stays at A until tB.
  void exponentialRampToValueAtTime(double value, double time);

  double valueAt(double time) const;
  // out[i] = valueAt((frame0 + i) / sampleRate).
  void fill(int64_t frame0, int n, double sampleRate, float* out) const;
  bool automated() const { return !events_.empty(); }

 private:
  struct Event {
    double time;
    double value;
    bool ramp;
  };
  void insert(Event e);
  double value_;
  std::vector<Event> events_;
};

class AudioNode : public std::enable_shared_from_this<AudioNode> {
 public:
  explicit AudioNode(AudioGraph& graph) : graph_(&graph) {}
  virtual ~AudioNode() = default;
  AudioNode(const AudioNode&) = delete;
  AudioNode& operator=(const AudioNode&) = delete;

  // Feeds this node's output into `dest` (inputs of a node are summed).
  void connect(const std::shared_ptr<AudioNode>& dest);

  // A node that releases when done leaves its destinations once every
  // source feeding it has ended (the voice of one click, for example).
  // Sources always do; processing nodes stay connected unless asked.
  void setReleaseWhenDone(bool release) { releaseWhenDone_ = release; }
  bool releaseWhenDone() const { return releaseWhenDone_; }

  AudioGraph& graph() const { return *graph_; }
  FrameSpan span();
  size_t inputCount() const { return inputs_.size(); }

  // Renders frames [frame0, frame0 + n) into out (n ≤ MAX_BLOCK). Answers
  // false when the node is silent there; out is then left untouched.
  bool render(int64_t frame0, int n, float* out);

  static constexpr int MAX_BLOCK = 1024;

 protected:
  virtual bool process(int64_t frame0, int n, float* out) = 0;
  virtual FrameSpan computeSpan() { return inputsSpan(); }
  FrameSpan inputsSpan();
  // Sum of the inputs into out; false (out untouched) when all are silent.
  bool mixInputs(int64_t frame0, int n, float* out);

 private:
  AudioGraph* graph_;
  std::vector<std::shared_ptr<AudioNode>> inputs_;
  bool releaseWhenDone_ = false;
  int outputs_ = 0;
  uint64_t sortedEpoch_ = ~uint64_t{0};
  uint64_t spanEpoch_ = ~uint64_t{0};
  FrameSpan span_;
  FrameSpan released_;  // what finished inputs covered before they left
  // Output of the last block, kept when the node feeds several destinations.
  int64_t cachedFrame_ = -1;
  int cachedN_ = 0;
  bool cachedSound_ = false;
  std::vector<float> cache_;
};

// A plain summing point.
class MixerNode : public AudioNode {
 public:
  using AudioNode::AudioNode;

 protected:
  bool process(int64_t frame0, int n, float* out) override { return mixInputs(frame0, n, out); }
};

class GainNode : public AudioNode {
 public:
  explicit GainNode(AudioGraph& g, double gain = 1.0) : AudioNode(g), gain(gain) {}
  AudioParam gain;

 protected:
  bool process(int64_t frame0, int n, float* out) override;
};

// Second-order band-pass with constant 0 dB peak gain (Audio EQ Cookbook).
class BiquadBandPassNode : public AudioNode {
 public:
  BiquadBandPassNode(AudioGraph& g, double frequency, double q);
  void set(double frequency, double q);

 protected:
  bool process(int64_t frame0, int n, float* out) override;
  FrameSpan computeSpan() override;

 private:
  double b0_ = 0, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// A source that starts and stops once, at clock times.
class ScheduledSourceNode : public AudioNode {
 public:
  using AudioNode::AudioNode;
  void start(double when);
  void stop(double when);
  bool started() const { return startFrame_ != FOREVER; }
  double startTime() const { return startTime_; }

 protected:
  FrameSpan computeSpan() override;
  virtual int64_t naturalEnd() const { return FOREVER; }
  int64_t startFrame_ = FOREVER;
  int64_t stopFrame_ = FOREVER;
  double startTime_ = 0;
};

// A naive triangle of amplitude 1 whose phase is 0 (rising) at its start time.
class TriangleOscillatorNode : public ScheduledSourceNode {
 public:
  TriangleOscillatorNode(AudioGraph& g, double frequency)
      : ScheduledSourceNode(g), frequency_(frequency) {}
  double frequency() const { return frequency_; }

 protected:
  bool process(int64_t frame0, int n, float* out) override;

 private:
  double frequency_;
};

// One channel of samples at the graph's rate.
struct AudioBuffer {
  double sampleRate = 48000;
  std::vector<float> samples;
};

class BufferSourceNode : public ScheduledSourceNode {
 public:
  BufferSourceNode(AudioGraph& g, std::shared_ptr<const AudioBuffer> buffer);

 protected:
  bool process(int64_t frame0, int n, float* out) override;
  int64_t naturalEnd() const override;

 private:
  std::shared_ptr<const AudioBuffer> buffer_;
};

class AudioGraph {
 public:
  explicit AudioGraph(double sampleRate);

  double sampleRate() const { return sampleRate_; }
  int64_t currentFrame() const { return frame_; }
  double currentTime() const { return static_cast<double>(frame_) / sampleRate_; }
  const std::shared_ptr<MixerNode>& destination() const { return destination_; }

  std::shared_ptr<GainNode> createGain(double gain = 1.0);
  std::shared_ptr<BiquadBandPassNode> createBandPass(double frequency, double q);
  std::shared_ptr<TriangleOscillatorNode> createTriangle(double frequency);
  std::shared_ptr<BufferSourceNode> createBufferSource(std::shared_ptr<const AudioBuffer> buffer);

  // Renders the next n frames (any n) of the destination into out and
  // advances the clock.
  void renderBlock(float* out, int64_t n);

  // Bumped when connections or source times change; nodes cache their
  // sorted inputs and spans against these.
  uint64_t structureEpoch() const { return structureEpoch_; }
  uint64_t spanEpoch() const { return spanEpoch_; }
  void structureChanged() {
    ++structureEpoch_;
    ++spanEpoch_;
  }
  void spanChanged() { ++spanEpoch_; }

 private:
  double sampleRate_;
  int64_t frame_ = 0;
  uint64_t structureEpoch_ = 0;
  uint64_t spanEpoch_ = 0;
  std::shared_ptr<MixerNode> destination_;
};

// Renders `frames` frames of the graph's destination from its current clock.
std::vector<float> renderOffline(AudioGraph& graph, int64_t frames);

}  // namespace tf::audio
