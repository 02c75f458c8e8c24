/*
 * Renders audio by pulling: renderBlock asks the destination for a block, and each node mixes its
 * inputs on the way back from the sources. Every node also reports a span, the frames in which it
 * can sound, which lets mixInputs skip inputs that have not begun and release those that are over.
 * Spans and input order are cached against epochs held by the graph, so a change to connections or
 * timing must be reported to it. A render that returns false means silence and may leave the
 * buffer unwritten.
 */
#include "audio/graph.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace tf::audio {

int64_t frameAtOrAfter(double seconds, double sampleRate) {
  // The small slack keeps rounding noise from costing a frame: a product of 4800.0000001 gives
  // 4800, while 4800.5 gives 4801.
  return static_cast<int64_t>(std::ceil(seconds * sampleRate - 1e-6));
}

// ---- AudioParam ----

void AudioParam::insert(Event e) {
  // An event goes after those already at the same time, so the one added last decides the value
  // from that time on.
  auto at = std::upper_bound(events_.begin(), events_.end(), e.time,
                             [](double t, const Event& x) { return t < x.time; });
  events_.insert(at, e);
}

void AudioParam::setValueAtTime(double value, double time) { insert({time, value, false}); }

void AudioParam::exponentialRampToValueAtTime(double value, double time) {
  insert({time, value, true});
}

static double expRamp(double a, double ta, double b, double tb, double t) {
  if (tb <= ta) return b;
  // A geometric curve cannot touch or cross zero, so the start value is held until the ramp's end
  // time. Otherwise equal times give equal ratios: from 1 to 0.01 the value halfway is 0.1.
  if (!(a * b > 0)) return a;
  return a * std::pow(b / a, (t - ta) / (tb - ta));
}

double AudioParam::valueAt(double time) const {
  if (events_.empty()) return value_;
  // Finds the first event strictly after the time, so an event takes effect exactly at its own
  // time. A ramp is stored at its end, which is why the following event decides how the value
  // moves now.
  auto next = std::upper_bound(events_.begin(), events_.end(), time,
                               [](double t, const Event& x) { return t < x.time; });
  // A ramp with no event before it starts from the intrinsic value at time 0.
  double prevValue = value_, prevTime = 0;
  if (next != events_.begin()) {
    prevValue = std::prev(next)->value;
    prevTime = std::prev(next)->time;
  }
  if (next != events_.end() && next->ramp) {
    return expRamp(prevValue, prevTime, next->value, next->time, time);
  }
  return prevValue;
}

void AudioParam::fill(int64_t frame0, int n, double sampleRate, float* out) const {
  if (events_.empty()) {
    std::fill(out, out + n, static_cast<float>(value_));
    return;
  }
  // One walk through the events: `next` is the first event after the frame.
  int i = 0;
  double t = static_cast<double>(frame0) / sampleRate;
  auto next = std::upper_bound(events_.begin(), events_.end(), t,
                               [](double x, const Event& e) { return x < e.time; });
  // Each pass covers the frames up to the next event and must agree with valueAt. Events that
  // share a time give passes that write no frame and only move on; after the last event the limit
  // is infinite, so the block gets filled.
  while (i < n) {
    double prevValue = value_, prevTime = 0;
    if (next != events_.begin()) {
      prevValue = std::prev(next)->value;
      prevTime = std::prev(next)->time;
    }
    const double until = next == events_.end() ? INFINITY : next->time;
    const bool ramp = next != events_.end() && next->ramp;
    if (ramp && prevValue * next->value > 0 && next->time > prevTime) {
      // A × (B / A)^x computed as A × exp(x × ln(B / A)).
      const double logRatio = std::log(next->value / prevValue);
      const double span = next->time - prevTime;
      for (; i < n && (t = static_cast<double>(frame0 + i) / sampleRate) < until; ++i) {
        out[i] = static_cast<float>(prevValue * std::exp(logRatio * ((t - prevTime) / span)));
      }
    } else {
      const auto v = static_cast<float>(prevValue);
      for (; i < n && static_cast<double>(frame0 + i) / sampleRate < until; ++i) out[i] = v;
    }
    if (next != events_.end()) ++next;
  }
}

// ---- AudioNode ----

void AudioNode::connect(const std::shared_ptr<AudioNode>& dest) {
  if (!dest || dest.get() == this) throw std::invalid_argument("cannot connect a node to itself");
  // The destination owns its inputs, so a source stays alive while it is connected even if the
  // caller lets it go. This node must itself be held by a shared_ptr.
  dest->inputs_.push_back(shared_from_this());
  ++outputs_;
  graph_->structureChanged();
}

FrameSpan AudioNode::span() {
  if (spanEpoch_ != graph_->spanEpoch()) {
    span_ = computeSpan();
    spanEpoch_ = graph_->spanEpoch();
  }
  return span_;
}

FrameSpan AudioNode::inputsSpan() {
  // Inputs that have finished and left still count: their time is past.
  FrameSpan out = released_;
  for (auto& in : inputs_) {
    FrameSpan s = in->span();
    if (s.empty()) continue;
    out.begin = std::min(out.begin, s.begin);
    out.end = std::max(out.end, s.end);
  }
  return out;
}

bool AudioNode::render(int64_t frame0, int n, float* out) {
  if (outputs_ <= 1) return process(frame0, n, out);
  // With several outputs the block is computed once and copied to the others. Processing it again
  // would advance a filter's state twice for the same frames.
  if (cachedFrame_ != frame0 || cachedN_ != n) {
    cache_.resize(MAX_BLOCK);
    cachedSound_ = process(frame0, n, cache_.data());
    cachedFrame_ = frame0;
    cachedN_ = n;
  }
  if (cachedSound_) std::copy(cache_.begin(), cache_.begin() + n, out);
  return cachedSound_;
}

bool AudioNode::mixInputs(int64_t frame0, int n, float* out) {
  AudioGraph& g = *graph_;
  // Connecting or starting a node can change which input sounds first, so the order is rebuilt
  // before the early exit below relies on it.
  if (sortedEpoch_ != g.structureEpoch()) {
    std::stable_sort(inputs_.begin(), inputs_.end(), [](const auto& a, const auto& b) {
      return a->span().begin < b->span().begin;
    });
    sortedEpoch_ = g.structureEpoch();
  }
  const int64_t end = frame0 + n;
  float tmp[MAX_BLOCK];
  bool sound = false;
  bool dropped = false;
  size_t keep = 0, i = 0;
  // Inputs are in order of their first sounding frame: stop at the first one
  // that has not begun yet, and let finished one-shot inputs go.
  for (; i < inputs_.size(); ++i) {
    auto& in = inputs_[i];
    const FrameSpan s = in->span();
    if (s.begin >= end) break;
    // The end is exclusive, so an input ending exactly at frame0 has nothing left to play. Empty
    // spans are kept, since a source may not have been started yet.
    if (in->releaseWhenDone_ && !s.empty() && s.end <= frame0) {
      --in->outputs_;
      released_.begin = std::min(released_.begin, s.begin);
      released_.end = std::max(released_.end, s.end);
      dropped = true;
      continue;
    }
    if (s.end > frame0) {
      // The first input that sounds writes straight into out, which needs no clearing; later ones
      // are added through tmp.
      if (!sound) {
        sound = in->render(frame0, n, out);
      } else if (in->render(frame0, n, tmp)) {
        for (int j = 0; j < n; ++j) out[j] += tmp[j];
      }
    }
    if (keep != i) inputs_[keep] = std::move(inputs_[i]);
    ++keep;
  }
  if (dropped) {
    // Moves down the inputs the loop never reached. With five inputs, the first dropped and the
    // loop stopped at index 3, keep is 2 and the last two move to 2 and 3.
    for (; i < inputs_.size(); ++i, ++keep) inputs_[keep] = std::move(inputs_[i]);
    inputs_.resize(keep);
    g.spanChanged();
  }
  return sound;
}

// ---- GainNode ----

bool GainNode::process(int64_t frame0, int n, float* out) {
  if (!mixInputs(frame0, n, out)) return false;
  if (gain.automated()) {
    float g[MAX_BLOCK];
    gain.fill(frame0, n, graph().sampleRate(), g);
    for (int i = 0; i < n; ++i) out[i] *= g[i];
  } else {
    const float g = static_cast<float>(gain.value());
    for (int i = 0; i < n; ++i) out[i] *= g;
  }
  return true;
}

// ---- BiquadBandPassNode ----

BiquadBandPassNode::BiquadBandPassNode(AudioGraph& g, double frequency, double q) : AudioNode(g) {
  set(frequency, q);
}

void BiquadBandPassNode::set(double frequency, double q) {
  // Band-pass with unit gain at the centre frequency. Dividing by a0 here saves it per sample, and
  // a2_ ends up as the squared pole radius for complex poles, which computeSpan uses.
  const double w0 = 2 * std::numbers::pi * frequency / graph().sampleRate();
  const double alpha = std::sin(w0) / (2 * q);
  const double a0 = 1 + alpha;
  b0_ = alpha / a0;
  b1_ = 0;
  b2_ = -alpha / a0;
  a1_ = -2 * std::cos(w0) / a0;
  a2_ = (1 - alpha) / a0;
}

FrameSpan BiquadBandPassNode::computeSpan() {
  FrameSpan s = inputsSpan();
  // An endless span is returned as it is, since adding a tail to it could overflow.
  if (s.empty() || s.end == FOREVER) return s;
  // Ring-out: frames until the poles (radius sqrt(a2)) decay by 180 dB,
  // at most ten seconds.
  const double r = std::sqrt(std::max(a2_, 0.0));
  const double maxTail = 10 * graph().sampleRate();
  // A radius of 0.99 needs ln(1e-9) / ln(0.99), about 2062 frames, to decay.
  const double tail = r > 0 && r < 1 ? std::min(maxTail, std::log(1e-9) / std::log(r)) : 0;
  s.end += static_cast<int64_t>(std::ceil(tail)) + 2;
  return s;
}

bool BiquadBandPassNode::process(int64_t frame0, int n, float* out) {
  if (!mixInputs(frame0, n, out)) {
    // Silent input does not mean silent output: until the stored samples have died away, the
    // filter is run on zeros.
    if (std::abs(y1_) + std::abs(y2_) + std::abs(x1_) + std::abs(x2_) < 1e-20) {
      x1_ = x2_ = y1_ = y2_ = 0;
      return false;
    }
    std::fill(out, out + n, 0.0f);
  }
  // Past the ring-out the output is silence, whatever the block size.
  const int last = static_cast<int>(std::clamp<int64_t>(span().end - frame0, 0, n));
  for (int i = last; i < n; ++i) out[i] = 0.0f;
  for (int i = 0; i < last; ++i) {
    const double x = out[i];
    const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    out[i] = static_cast<float>(y);
  }
  // Clears the state at the end of the span, so no remainder of the tail leaks into later sound.
  if (last < n) x1_ = x2_ = y1_ = y2_ = 0;
  return true;
}

// ---- Sources ----

void ScheduledSourceNode::start(double when) {
  if (started()) return;  // a source plays once
  startTime_ = when;
  // The frame decides when output begins, while the exact time is kept for the oscillator's phase.
  // The new start also affects input order, hence the structure change.
  startFrame_ = frameAtOrAfter(when, graph().sampleRate());
  graph().structureChanged();
}

void ScheduledSourceNode::stop(double when) {
  // Unlike start, a later call replaces the earlier stop time.
  stopFrame_ = frameAtOrAfter(when, graph().sampleRate());
  graph().spanChanged();
}

FrameSpan ScheduledSourceNode::computeSpan() {
  if (!started()) return {};
  // Whichever comes first ends the source: the requested stop or the end of its material.
  return {startFrame_, std::min(stopFrame_, naturalEnd())};
}

static bool sourceWindow(FrameSpan s, int64_t frame0, int n, int& from, int& to) {
  // Clamps in 64 bits before narrowing. A span of 100–300 in a 128-frame block at frame 256 gives
  // from 0 and to 44.
  from = static_cast<int>(std::clamp<int64_t>(s.begin - frame0, 0, n));
  to = static_cast<int>(std::clamp<int64_t>(s.end - frame0, 0, n));
  return from < to;
}

bool TriangleOscillatorNode::process(int64_t frame0, int n, float* out) {
  int from, to;
  if (!sourceWindow(span(), frame0, n, from, to)) return false;
  const double sr = graph().sampleRate();
  // Phase measured from the exact start time, not the start frame.
  const double lead = static_cast<double>(startFrame_) / sr - startTime_;
  std::fill(out, out + from, 0.0f);
  for (int i = from; i < to; ++i) {
    const double t = static_cast<double>(frame0 + i - startFrame_) / sr + lead;
    double p = frequency_ * t;
    p -= std::floor(p);
    // Rises from 0 to 1 at a quarter period, falls to -1 at three quarters and returns to 0, so a
    // tone starts without a jump.
    const double v = p < 0.25 ? 4 * p : (p < 0.75 ? 2 - 4 * p : 4 * p - 4);
    out[i] = static_cast<float>(v);
  }
  std::fill(out + to, out + n, 0.0f);
  return true;
}

BufferSourceNode::BufferSourceNode(AudioGraph& g, std::shared_ptr<const AudioBuffer> buffer)
    : ScheduledSourceNode(g), buffer_(std::move(buffer)) {
  if (!buffer_) throw std::invalid_argument("buffer source without a buffer");
  // Samples are copied one per frame with no conversion, so a different rate would change pitch
  // and length.
  if (buffer_->sampleRate != g.sampleRate()) {
    throw std::invalid_argument("buffer sample rate differs from the graph's");
  }
}

int64_t BufferSourceNode::naturalEnd() const {
  return startFrame_ + static_cast<int64_t>(buffer_->samples.size());
}

bool BufferSourceNode::process(int64_t frame0, int n, float* out) {
  int from, to;
  if (!sourceWindow(span(), frame0, n, from, to)) return false;
  std::fill(out, out + from, 0.0f);
  // For a source started at frame 100, a block at frame 256 reads from sample 156. The span ends
  // no later than the buffer, which keeps the copy inside it.
  const float* src = buffer_->samples.data() + (frame0 + from - startFrame_);
  std::copy(src, src + (to - from), out + from);
  std::fill(out + to, out + n, 0.0f);
  return true;
}

// ---- AudioGraph ----

AudioGraph::AudioGraph(double sampleRate) : sampleRate_(sampleRate) {
  // Written as a negation so that NaN is refused too.
  if (!(sampleRate > 0)) throw std::invalid_argument("sample rate must be positive");
  destination_ = std::make_shared<MixerNode>(*this);
}

std::shared_ptr<GainNode> AudioGraph::createGain(double gain) {
  return std::make_shared<GainNode>(*this, gain);
}

std::shared_ptr<BiquadBandPassNode> AudioGraph::createBandPass(double frequency, double q) {
  return std::make_shared<BiquadBandPassNode>(*this, frequency, q);
}

std::shared_ptr<TriangleOscillatorNode> AudioGraph::createTriangle(double frequency) {
  return std::make_shared<TriangleOscillatorNode>(*this, frequency);
}

std::shared_ptr<BufferSourceNode> AudioGraph::createBufferSource(
    std::shared_ptr<const AudioBuffer> buffer) {
  return std::make_shared<BufferSourceNode>(*this, std::move(buffer));
}

void AudioGraph::renderBlock(float* out, int64_t n) {
  while (n > 0) {
    const int m = static_cast<int>(std::min<int64_t>(n, AudioNode::MAX_BLOCK));
    // Silence still advances the clock, so later starts keep their place.
    if (!destination_->render(frame_, m, out)) std::fill(out, out + m, 0.0f);
    frame_ += m;
    out += m;
    n -= m;
  }
}

std::vector<float> renderOffline(AudioGraph& graph, int64_t frames) {
  std::vector<float> out(static_cast<size_t>(std::max<int64_t>(0, frames)));
  // Continues from the graph's current frame, so a second call returns the sound that follows; a
  // negative count gives an empty result.
  graph.renderBlock(out.data(), static_cast<int64_t>(out.size()));
  return out;
}

}  // namespace tf::audio
