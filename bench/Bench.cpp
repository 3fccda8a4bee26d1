// Reports how many times faster than real time each stage, the reverb engine
// and the whole chain run on one core, stereo, next to JUCE's own reverb; and
// whether a decaying tail (silence after a burst) costs more than noise.
//
// The contenders of a row take turns, one timed run each, and each figure is
// the median of its runs: a machine busy for a while slows all of them alike,
// so the ratio to JUCE's reverb printed next to each figure holds better than
// the figure itself.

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
constexpr double secondsPerRun = 5.0;
constexpr int runs = 7;
constexpr double tailSeconds = 10.0;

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

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 != 0 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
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

// A contender set up for one rate and block size; it keeps its state from run to run.
struct Column
{
    const char* name;
    std::function<BlockFunction (double rate, int blockSize)> make;
};

template <typename Stage>
BlockFunction stageFunction (std::shared_ptr<Stage> stage)
{
    return [stage] (juce::AudioBuffer<float>& b) { stage->process (b); };
}

template <typename Cut>
BlockFunction makeCut (double rate, float hz)
{
    auto cut = std::make_shared<Cut>();
    cut->prepare (rate, numChannels);
    cut->cutoff.setTargetValue (hz);
    return stageFunction (cut);
}

BlockFunction makeChainFunction (double rate, int block, bool airAndWarmth)
{
    std::shared_ptr<VelmoraAudioProcessor> p = makeChain (rate, block, airAndWarmth);
    return [p, midi = juce::MidiBuffer()] (juce::AudioBuffer<float>& b) mutable { p->processBlock (b, midi); };
}

// The last column, the measure of the others.
const char* const reference = "juce::dsp::Reverb";

const std::vector<Column> columns {
    { "lo-cut", [] (double rate, int) { return makeCut<LoCutFilter> (rate, 120.0f); } },
    { "hi-cut", [] (double rate, int) { return makeCut<HiCutFilter> (rate, 9000.0f); } },
    { "air",
      [] (double rate, int)
      {
          auto air = std::make_shared<AirShelf>();
          air->prepare (rate, numChannels);
          air->gainDb.setTargetValue (6.0f);
          return stageFunction (air);
      } },
    { "warmth",
      [] (double rate, int block)
      {
          auto warmth = std::make_shared<WarmthDrive>();
          warmth->prepare (rate, block, numChannels);
          warmth->setDrive (50.0f);
          return stageFunction (warmth);
      } },
    { "focus",
      [] (double rate, int block) -> BlockFunction
      {
          auto focus = std::make_shared<FocusDucker>();
          focus->prepare (rate, block, numChannels);
          focus->thresholdDb = -30.0f;
          focus->thresholdGain = juce::Decibels::decibelsToGain (-30.0f);
          auto key = std::make_shared<juce::AudioBuffer<float>> (makeNoise (rate));
          key->setSize (numChannels, block, true);
          return [focus, key] (juce::AudioBuffer<float>& b) { focus->process (b, *key); };
      } },
    { "engine",
      [] (double rate, int block) -> BlockFunction
      {
          auto engine = std::make_shared<ReverbEngine>();
          engine->prepare (rate);
          ++engine->settings.changeCount;
          auto wet = std::make_shared<juce::AudioBuffer<float>> (numChannels, block);
          return [engine, wet] (juce::AudioBuffer<float>& b)
          { engine->process (b.getArrayOfReadPointers(), wet->getArrayOfWritePointers(), b.getNumSamples()); };
      } },
    { "chain", [] (double rate, int block) { return makeChainFunction (rate, block, false); } },
    { "chain+air+warmth", [] (double rate, int block) { return makeChainFunction (rate, block, true); } },
    { reference,
      [] (double rate, int block) -> BlockFunction
      {
          auto reverb = std::make_shared<juce::dsp::Reverb>();
          reverb->prepare ({ rate, (juce::uint32) block, (juce::uint32) numChannels });
          return [reverb] (juce::AudioBuffer<float>& b)
          {
              juce::dsp::AudioBlock<float> audio (b);
              reverb->process (juce::dsp::ProcessContextReplacing<float> (audio));
          };
      } },
};

// Median multiples of real time for every column, the contenders taking turns.
std::vector<double> measureRow (double rate, int blockSize, const juce::AudioBuffer<float>& noise)
{
    std::vector<BlockFunction> contenders;
    for (const auto& c : columns)
        contenders.push_back (c.make (rate, blockSize));

    // Untimed: fills the reverbs' lines and lets the ramps settle.
    for (const auto& process : contenders)
        timeOnce (process, noise, blockSize, rate, 1.0);

    const auto audioSeconds = std::ceil (secondsPerRun * rate / blockSize) * blockSize / rate;
    std::vector<std::vector<double>> factors (columns.size());
    for (int run = 0; run < runs; ++run)
        for (size_t c = 0; c < columns.size(); ++c)
            factors[c].push_back (audioSeconds / timeOnce (contenders[c], noise, blockSize, rate, secondsPerRun));

    std::vector<double> medians;
    for (const auto& f : factors)
        medians.push_back (median (f));
    return medians;
}

// Ten seconds of the tail of a one-second burst, timed against ten seconds of noise.
double silenceOverNoise (double rate, int blockSize, bool airAndWarmth, float decay)
{
    const auto noise = makeNoise (rate);
    juce::AudioBuffer<float> silence (numChannels, (int) rate);
    silence.clear();

    auto p = makeChain (rate, blockSize, airAndWarmth, decay);
    const BlockFunction process = [&p, midi = juce::MidiBuffer()] (juce::AudioBuffer<float>& b) mutable { p->processBlock (b, midi); };
    auto noiseTime = 1e30, silenceTime = 1e30;

    for (int run = 0; run < runs; ++run)
    {
        noiseTime = std::min (noiseTime, timeOnce (process, noise, blockSize, rate, tailSeconds));
        timeOnce (process, noise, blockSize, rate, 1.0);
        silenceTime = std::min (silenceTime, timeOnce (process, silence, blockSize, rate, tailSeconds));
    }

    return silenceTime / noiseTime;
}

// Space Size moved before every block, up and down a fifth of its range every
// two seconds, timed against the same blocks held still: the engine alone
// and the whole chain, each the ratio of the medians of runs taken in turns.
struct MovingOverStill
{
    double engine, chain;
};

MovingOverStill movingOverStill (double rate, int blockSize)
{
    const auto noise = makeNoise (rate);
    auto size = [rate, blockSize, block = 0] () mutable
    {
        const auto t = std::fmod ((double) block++ * blockSize / rate, 2.0);
        return (float) (40.0 + 20.0 * (1.0 - std::abs (t - 1.0)));
    };
    const auto engine = [&] (bool moving) -> BlockFunction
    {
        auto e = std::make_shared<ReverbEngine>();
        e->prepare (rate);
        ++e->settings.changeCount;
        auto wet = std::make_shared<juce::AudioBuffer<float>> (numChannels, blockSize);
        return [e, wet, moving, size] (juce::AudioBuffer<float>& b) mutable
        {
            if (moving)
            {
                e->settings.roomSize = size() * 0.01f;
                ++e->settings.changeCount;
            }
            e->process (b.getArrayOfReadPointers(), wet->getArrayOfWritePointers(), b.getNumSamples());
        };
    };
    const auto chain = [&] (bool moving) -> BlockFunction
    {
        std::shared_ptr<VelmoraAudioProcessor> p = makeChain (rate, blockSize, false);
        return [p, moving, size, midi = juce::MidiBuffer()] (juce::AudioBuffer<float>& b) mutable
        {
            if (moving)
                setParameter (*p, "roomSize", size());
            p->processBlock (b, midi);
        };
    };

    const auto measure = [&] (const std::function<BlockFunction (bool)>& make)
    {
        const BlockFunction contenders[] = { make (false), make (true) };
        std::vector<double> times[2];
        for (const auto& process : contenders)
            timeOnce (process, noise, blockSize, rate, 1.0);
        for (int run = 0; run < runs; ++run)
            for (int c = 0; c < 2; ++c)
                times[c].push_back (timeOnce (contenders[c], noise, blockSize, rate, secondsPerRun / 2.0));
        return median (times[1]) / median (times[0]);
    };
    return { measure (engine), measure (chain) };
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    std::printf ("Velmora: times faster than real time, one core, stereo (%s build); median of %d runs of %.0f s of\n"
                 "audio each, the contenders of a row taking turns; in brackets, the ratio to %s of the same row\n",
                 VELMORA_BUILD_TYPE, runs, secondsPerRun, reference);

    const auto width = [] (const Column& c) { return (int) std::max<size_t> (13, std::string (c.name).size()); };
    std::printf ("%-8s %-6s", "rate", "block");
    for (const auto& c : columns)
        std::printf (" %*s", width (c), c.name);
    std::printf ("\n");

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto noise = makeNoise (rate);

        for (const auto block : { 64, 512 })
        {
            const auto factors = measureRow (rate, block, noise);
            std::printf ("%-8.0f %-6d", rate, block);
            for (size_t c = 0; c < columns.size(); ++c)
            {
                char cell[32];
                std::snprintf (cell, sizeof cell, "%.0f (%.2f)", factors[c], factors[c] / factors.back());
                std::printf (" %*s", width (columns[c]), cell);
            }
            std::printf ("\n");
            std::fflush (stdout);
        }
    }

    std::printf ("\nTen seconds of tail after a burst, timed against ten seconds of noise (whole chain, 48000 Hz):\n");
    for (const auto decay : { 0.0f, 0.1f })
        for (const auto airAndWarmth : { false, true })
            for (const auto block : { 64, 512 })
                std::printf ("  %-14s %3d-sample blocks%-20s silence takes %.2f times as long as noise\n",
                             decay > 0.0f ? "decay 0.1 s," : "default preset,", block,
                             airAndWarmth ? ", air and warmth on:" : ":",
                             silenceOverNoise (48000.0, block, airAndWarmth, decay));

    std::printf ("\nSpace Size moved before every block, timed against the same blocks held still:\n");
    for (const auto& [rate, block] : { std::pair { 48000.0, 64 }, { 48000.0, 512 }, { 96000.0, 512 }, { 192000.0, 64 }, { 384000.0, 16 } })
    {
        const auto r = movingOverStill (rate, block);
        std::printf ("  %6.0f Hz, %3d-sample blocks: a moving block takes %.2f times as long (engine), %.2f (whole chain)\n", rate,
                     block, r.engine, r.chain);
        std::fflush (stdout);
    }

    return 0;
}
