// Reports how many times faster than real time each stage, the reverb engine
// and the whole chain run on one core, stereo, next to JUCE's own reverb; and
// whether a decaying tail (silence after a burst) costs more than noise.

#include "processor/AirShelf.h"
#include "processor/CutFilters.h"
#include "processor/FocusDucker.h"
#include "processor/PluginProcessor.h"
#include "processor/ReverbEngine.h"
#include "processor/WarmthDrive.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int numChannels = 2;
constexpr double secondsPerRun = 10.0;
constexpr int runs = 3;

// One second of stereo noise at -12 dBFS, cycled through block by block.
juce::AudioBuffer<float> makeNoise (double rate)
{
    juce::AudioBuffer<float> noise (numChannels, (int) rate);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> dist (-0.25f, 0.25f);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (ch, i, dist (random));
    return noise;
}

using BlockFunction = std::function<void (juce::AudioBuffer<float>&)>;

// Seconds of processor time for `seconds` of audio fed from `source` in blocks,
// the copying of the input included.
double timeOnce (const BlockFunction& process, const juce::AudioBuffer<float>& source, int blockSize, double rate,
                 double seconds)
{
    // As on a host's audio thread that leaves denormals on: the chain must
    // switch them off itself (preparing the ducker switched them off here).
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (false);

    juce::AudioBuffer<float> block (numChannels, blockSize);
    const auto totalBlocks = (int) std::ceil (seconds * rate / blockSize);
    int position = 0;
    const auto start = std::chrono::steady_clock::now();

    for (int b = 0; b < totalBlocks; ++b)
    {
        if (position + blockSize > source.getNumSamples())
            position = 0;
        for (int ch = 0; ch < numChannels; ++ch)
            block.copyFrom (ch, 0, source, ch, position, blockSize);
        position += blockSize;
        process (block);
    }

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

double realTimeFactor (const BlockFunction& process, const juce::AudioBuffer<float>& source, int blockSize, double rate)
{
    auto best = 1e30;
    for (int run = 0; run < runs; ++run)
        best = std::min (best, timeOnce (process, source, blockSize, rate, secondsPerRun));

    const auto audioSeconds = std::ceil (secondsPerRun * rate / blockSize) * blockSize / rate;
    return audioSeconds / best;
}

void setParameter (VelmoraAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// The default algorithm ("Classic Room M"); a decay of 0 keeps the algorithm's.
std::unique_ptr<VelmoraAudioProcessor> makeChain (double rate, int blockSize, bool airAndWarmth, float decay = 0.0f)
{
    auto p = std::make_unique<VelmoraAudioProcessor>();
    if (decay > 0.0f)
        setParameter (*p, "decay", decay);
    if (airAndWarmth)
    {
        setParameter (*p, "colorAir", 50.0f);
        setParameter (*p, "colorWarmth", 50.0f);
    }
    p->prepareToPlay (rate, blockSize);
    return p;
}

BlockFunction chainFunction (VelmoraAudioProcessor& p)
{
    return [&p, midi = juce::MidiBuffer()] (juce::AudioBuffer<float>& b) mutable { p.processBlock (b, midi); };
}

struct Column
{
    const char* name;
    std::function<double (double rate, int blockSize, const juce::AudioBuffer<float>& noise)> measure;
};

template <typename Cut>
double measureCut (double rate, int blockSize, const juce::AudioBuffer<float>& noise, float hz)
{
    Cut cut;
    cut.prepare (rate, numChannels);
    cut.cutoff.setTargetValue (hz);
    return realTimeFactor ([&] (auto& b) { cut.process (b); }, noise, blockSize, rate);
}

const std::vector<Column> columns {
    { "lo-cut", [] (double rate, int block, const auto& noise) { return measureCut<LoCutFilter> (rate, block, noise, 120.0f); } },
    { "hi-cut", [] (double rate, int block, const auto& noise) { return measureCut<HiCutFilter> (rate, block, noise, 9000.0f); } },
    { "air",
      [] (double rate, int block, const auto& noise)
      {
          AirShelf air;
          air.prepare (rate, numChannels);
          air.gainDb.setTargetValue (6.0f);
          return realTimeFactor ([&] (auto& b) { air.process (b); }, noise, block, rate);
      } },
    { "warmth",
      [] (double rate, int block, const auto& noise)
      {
          WarmthDrive warmth;
          warmth.prepare (rate, block, numChannels);
          warmth.setDrive (50.0f);
          return realTimeFactor ([&] (auto& b) { warmth.process (b); }, noise, block, rate);
      } },
    { "focus",
      [] (double rate, int block, const auto& noise)
      {
          FocusDucker focus;
          focus.prepare (rate, block, numChannels);
          focus.thresholdDb = -30.0f;
          focus.thresholdGain = juce::Decibels::decibelsToGain (-30.0f);
          juce::AudioBuffer<float> key (noise);
          return realTimeFactor ([&] (auto& b) { focus.process (b, key); }, noise, block, rate);
      } },
    { "engine",
      [] (double rate, int block, const auto& noise)
      {
          ReverbEngine engine;
          engine.prepare (rate);
          ++engine.settings.changeCount;
          juce::AudioBuffer<float> wet (numChannels, block);
          return realTimeFactor ([&] (auto& b) { engine.process (b.getArrayOfReadPointers(), wet.getArrayOfWritePointers(), b.getNumSamples()); },
                                 noise, block, rate);
      } },
    { "chain",
      [] (double rate, int block, const auto& noise)
      {
          auto p = makeChain (rate, block, false);
          return realTimeFactor (chainFunction (*p), noise, block, rate);
      } },
    { "chain+air+warmth",
      [] (double rate, int block, const auto& noise)
      {
          auto p = makeChain (rate, block, true);
          return realTimeFactor (chainFunction (*p), noise, block, rate);
      } },
    { "juce::dsp::Reverb",
      [] (double rate, int block, const auto& noise)
      {
          juce::dsp::Reverb reverb;
          reverb.prepare ({ rate, (juce::uint32) block, (juce::uint32) numChannels });
          return realTimeFactor ([&] (auto& b)
                                 {
                                     juce::dsp::AudioBlock<float> audio (b);
                                     reverb.process (juce::dsp::ProcessContextReplacing<float> (audio));
                                 },
                                 noise, block, rate);
      } },
};

// Ten seconds of the tail of a one-second burst, timed against ten seconds of noise.
double silenceOverNoise (double rate, int blockSize, bool airAndWarmth, float decay)
{
    const auto noise = makeNoise (rate);
    juce::AudioBuffer<float> silence (numChannels, (int) rate);
    silence.clear();

    auto p = makeChain (rate, blockSize, airAndWarmth, decay);
    const auto process = chainFunction (*p);
    auto noiseTime = 1e30, silenceTime = 1e30;

    for (int run = 0; run < 2 * runs; ++run)
    {
        noiseTime = std::min (noiseTime, timeOnce (process, noise, blockSize, rate, secondsPerRun));
        timeOnce (process, noise, blockSize, rate, 1.0);
        silenceTime = std::min (silenceTime, timeOnce (process, silence, blockSize, rate, secondsPerRun));
    }

    return silenceTime / noiseTime;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    std::printf ("Velmora: times faster than real time, one core, stereo (%s build)\n", VELMORA_BUILD_TYPE);
    std::printf ("%-8s %-6s", "rate", "block");
    for (const auto& c : columns)
        std::printf (" %*s", (int) std::max<size_t> (8, std::string (c.name).size()), c.name);
    std::printf ("\n");

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto noise = makeNoise (rate);

        for (const auto block : { 64, 512 })
        {
            std::printf ("%-8.0f %-6d", rate, block);
            for (const auto& c : columns)
            {
                std::printf (" %*.0f", (int) std::max<size_t> (8, std::string (c.name).size()), c.measure (rate, block, noise));
                std::fflush (stdout);
            }
            std::printf ("\n");
        }
    }

    // The shortest decay lets the tails reach the subnormal range within the ten seconds.
    std::printf ("\nTen seconds of tail after a burst, timed against ten seconds of noise (whole chain, 48000 Hz):\n");
    for (const auto decay : { 0.0f, 0.1f })
        for (const auto airAndWarmth : { false, true })
            for (const auto block : { 64, 512 })
                std::printf ("  %-14s %3d-sample blocks%-20s silence takes %.2f times as long as noise\n",
                             decay > 0.0f ? "decay 0.1 s," : "default preset,", block,
                             airAndWarmth ? ", air and warmth on:" : ":",
                             silenceOverNoise (48000.0, block, airAndWarmth, decay));

    return 0;
}
