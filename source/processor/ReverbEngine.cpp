#include "ReverbEngine.h"

#include "DesignLimit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <new>
#include <utility>

namespace
{
// Space Size 0..1 spans these room factors: the late reverb's from 0.25 to
// 0.95, the early reflections' from 0.12 to 1.
constexpr float smallestLateRoom = 0.25f, lateRoomSpan = 0.7f;
constexpr float smallestEarlyRoom = 0.12f, earlyRoomSpan = 0.88f;
constexpr float longestPreDelayMs = 250.0f;

struct RoomFactors
{
    float early, late;
};

RoomFactors roomFactors (float roomSize)
{
    const auto late = roomSize * lateRoomSpan + smallestLateRoom;
    return { ((late - smallestLateRoom) * earlyRoomSpan) / lateRoomSpan + smallestEarlyRoom, late };
}

// The feedback noise is the delay noise's amount times this.
constexpr float goldenRatio = 1.618f;

// The fixed all-pass pair ahead of the late reverb's bass filters.
constexpr float diffuserHz = 200.0f, diffuserOctaves = 0.7f;
} // namespace

ReverbEngine::ReverbEngine()
{
    // The processor mixes the dry signal itself: the reverbs give the wet signal only.
    earlyReflections.setdry (0.0f);
    lateReverb.setdry (0.0f);
}

void ReverbEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    // The lines take here all the memory the largest room and the longest
    // pre-delay need at this rate, so that moving either later allocates
    // nothing. Should an allocation fail, the reverbs stay silent, and the
    // next block sizes them again.
    reverbsSized = false;
    try
    {
        earlyReflections.setfs ((float) sampleRate);
        lateReverb.setfs ((float) sampleRate);
        // A fresh late reverb's own room is larger than Space Size's largest:
        // the rooms the settings ask for first, so it reserves no more.
        const auto room = roomFactors (settings.roomSize);
        earlyReflections.setroomfactor (room.early);
        lateReverb.setroomfactor (room.late);
        const auto largest = roomFactors (1.0f);
        earlyReflections.reserve (largest.early, longestPreDelayMs);
        lateReverb.reserve (largest.late, 0.0f);
        reverbsSized = true;
    }
    catch (const std::bad_alloc&)
    {
    }

    for (auto* ramp : { &earlySendRamp, &earlyLevelRamp, &lateLevelRamp, &crossRamp })
        ramp->reset (sampleRate, 0.01);

    modRateRamp.reset (sampleRate, 0.02);

    reset();
    updateDampingFilters();
}

void ReverbEngine::reset()
{
    earlyReflections.mute();
    lateReverb.mute();
    for (auto* state : { &preLateState, &lateHighState, &lateLowState })
        *state = {};
    earlyQuiet = lateQuiet = {};
    stretchPosition = 0;

    // Each ramp glides up from 0 again, as in a fresh engine, to the target it has.
    for (auto* ramp : { &earlySendRamp, &earlyLevelRamp, &lateLevelRamp, &crossRamp, &modRateRamp })
    {
        const auto target = ramp->getTargetValue();
        ramp->setCurrentAndTargetValue (0.0f);
        ramp->setTargetValue (target);
    }
}

void ReverbEngine::process (const float* const* inputs, float* const* outputs, int numSamples)
{
    juce::ScopedNoDenormals noDenormals;

    const auto rate = modRateRamp.getTargetValue(), cross = crossRamp.getTargetValue();
    applySettings();
    // A new rate or width takes its first step at once, not at the next stretch.
    auto stepNow = modRateRamp.getTargetValue() != rate || crossRamp.getTargetValue() != cross;

    if (! reverbsSized)
    {
        for (int c = 0; c < 2; ++c)
            std::fill_n (outputs[c], std::max (0, numSamples), 0.0f);
        return;
    }

    for (int offset = 0, k = 0; offset < numSamples; offset += k)
    {
        k = std::min (numSamples - offset, chunkSize - stretchPosition);
        const float* in[2] = { inputs[0] + offset, inputs[1] + offset };
        const auto stretchEnds = stretchPosition + k == chunkSize;

        // The late reverb takes its rate and cross-feed once per stretch, at the
        // values their ramps reach by its end, so they keep their times.
        if (stretchPosition == 0 || stepNow)
        {
            const auto rest = chunkSize - stretchPosition;
            lateReverb.setlfo1freq (modRateRamp.skip (rest));
            lateReverb.setcrossfeed (crossRamp.skip (rest));
            stepNow = false;
        }

        runOrSleep (earlyReflections, earlyQuiet, in[0], in[1], earlyBuffer[0], earlyBuffer[1], k, stretchEnds);

        float lateInput[2][chunkSize];

        // A ramp that has arrived is read once, which keeps the loops lean.
        const auto feedLate = [&] (auto nextSend)
        {
            const auto filter = preLate;
            auto state = fv3::stereo::of (preLateState[0], preLateState[1]);

            for (int j = 0; j < k; ++j)
            {
                const auto s = fv3::stereo::both (nextSend());
                const auto x = fv3::stereo::of (in[0][j], in[1][j]) + s * fv3::stereo::of (earlyBuffer[0][j], earlyBuffer[1][j]);
                const auto y = filter.process (state, x);
                lateInput[0][j] = y.left();
                lateInput[1][j] = y.right();
            }

            preLateState = { state.left(), state.right() };
        };

        if (earlySendRamp.isSmoothing())
            feedLate ([this] { return earlySendRamp.getNextValue(); });
        else
            feedLate ([s = earlySendRamp.getTargetValue()] { return s; });

        runOrSleep (lateReverb, lateQuiet, lateInput[0], lateInput[1], lateBuffer[0], lateBuffer[1], k, stretchEnds);

        const auto mix = [&] (auto nextLevels)
        {
            using fv3::stereo;
            const auto low = lateLow, high = lateHigh;
            auto lowState = stereo::of (lateLowState[0], lateLowState[1]);
            auto highState = stereo::of (lateHighState[0], lateHighState[1]);
            const auto lowG = stereo::both (lowGain), highG = stereo::both (highGain);
            float* out[2] = { outputs[0] + offset, outputs[1] + offset };

            for (int j = 0; j < k; ++j)
            {
                const auto x = stereo::of (lateBuffer[0][j], lateBuffer[1][j]);
                const auto late = low.process (lowState, x) * lowG + high.process (highState, x) * highG;
                const auto [e, l] = nextLevels();
                const auto y = clipSamples (stereo::both (e) * stereo::of (earlyBuffer[0][j], earlyBuffer[1][j])
                                            + stereo::both (l) * late);
                out[0][j] = y.left();
                out[1][j] = y.right();
            }

            lateLowState = { lowState.left(), lowState.right() };
            lateHighState = { highState.left(), highState.right() };
        };

        if (earlyLevelRamp.isSmoothing() || lateLevelRamp.isSmoothing())
            mix ([this] { return std::pair { earlyLevelRamp.getNextValue(), lateLevelRamp.getNextValue() }; });
        else
            mix ([e = earlyLevelRamp.getTargetValue(), l = lateLevelRamp.getTargetValue()] { return std::pair { e, l }; });

        stretchPosition = stretchEnds ? 0 : stretchPosition + k;
    }
}

void ReverbEngine::runOrSleep (fv3::revbase_f& reverb, Quiet& quiet, const float* inL, const float* inR, float* outL,
                               float* outR, int k, bool stretchEnds) const
{
    // Some 600 dB down, with nothing coming in, a tail can circle for good at
    // the bottom of the float range: its smallest terms flush to zero and leave
    // the loops without loss, and every flush check then guesses wrong half the
    // time. So once input and output have stayed that quiet for a second (longer
    // than anything takes to come through), the reverb is cleared and sleeps,
    // writing silence, until its input rises again; it wakes at that very sample.
    // The level is compared by the bits, which the compiler runs four samples
    // at a time; a NaN counts as quiet, as it does not raise a peak.
    constexpr float quietLevel = 1.0e-30f;
    const auto bits = [] (float x)
    {
        std::uint32_t u;
        std::memcpy (&u, &x, sizeof u);
        return u;
    };
    const auto loud = [&bits] (float x)
    {
        const auto level = bits (quietLevel), infinity = 0x7f800000u;
        return (std::uint32_t) ((bits (x) & 0x7fffffffu) - level <= infinity - level);
    };
    const auto anyLoud = [&loud] (const float* a, const float* b, int n)
    {
        std::uint32_t any = 0;
        for (int j = 0; j < n; ++j)
            any |= loud (a[j]) | loud (b[j]);
        return any != 0;
    };

    const auto second = (int) sampleRate;
    int from = 0;
    if (quiet.samples >= second)
    {
        while (from < k && (loud (inL[from]) | loud (inR[from])) == 0)
            ++from;
        std::fill_n (outL, from, 0.0f);
        std::fill_n (outR, from, 0.0f);
        if (from == k)
            return;

        quiet = { 0, true };
    }

    reverb.process (inL + from, inR + from, outL + from, outR + from, k - from);
    quiet.loudInStretch = quiet.loudInStretch || anyLoud (inL + from, inR + from, k - from)
                          || anyLoud (outL + from, outR + from, k - from);

    if (stretchEnds)
    {
        quiet.samples = quiet.loudInStretch ? 0 : quiet.samples + chunkSize;
        quiet.loudInStretch = false;
        if (quiet.samples >= second)
            reverb.mute();
    }
}

void ReverbEngine::applySettings()
{
    if (settings == lastApplied && reverbsSized)
        return;

    const auto& s = settings;

    earlySendRamp.setTargetValue (juce::jlimit (0.0f, 1.0f, s.earlySend));
    earlyLevelRamp.setTargetValue (juce::jlimit (0.0f, 1.0f, s.earlyLvl));
    lateLevelRamp.setTargetValue (juce::jlimit (0.0f, 1.0f, s.lateLvl));
    crossRamp.setTargetValue (1.0f - juce::jlimit (0.0f, 1.0f, s.width));

    // A new room factor or pre-delay glides the lines to their new lengths
    // within what prepare reserved, keeping their sound; only a value that
    // really changed (or reverbs not yet sized) gets that far. Sizing them after a failed prepare
    // allocates: a failure must not reach the host, the reverbs then stay
    // silent and the next block tries again.
    try
    {
        const auto room = roomFactors (s.roomSize);
        if (! reverbsSized || room.early != earlyReflections.getroomfactor())
            earlyReflections.setroomfactor (room.early);
        if (! reverbsSized || room.late != lateReverb.getroomfactor())
            lateReverb.setroomfactor (room.late);
        if (! reverbsSized || ! (s.preDelay == lastApplied.preDelay))
            earlyReflections.setinitialdelayms (juce::jlimit (0.0f, longestPreDelayMs, s.preDelay));
    }
    catch (const std::bad_alloc&)
    {
        reverbsSized = false;
        return;
    }

    // Whatever a failed attempt left in the lines is not worth hearing.
    if (! reverbsSized)
        reset();

    reverbsSized = true;

    const auto d = s.diffusion * 0.95f;
    lateReverb.setchaindiffusion (d);
    lateReverb.setallpassfeedback (d);
    lateReverb.setrt60 (juce::jlimit (0.1f, 10.0f, s.decay));

    const auto m = juce::jlimit (0.05f, 5.0f, s.modRate);
    modRateRamp.setTargetValue (m);
    const auto t = juce::jlimit (2.0f, 25.0f, 25.0f - (m - 0.05f) * 23.0f / 4.95f) * 0.001f;
    const auto depth = modulationScale (s.modDepth);
    lateReverb.setnoisemod1 (t);
    lateReverb.setnoisemod2 (t * goldenRatio * depth);
    lateReverb.setlfo1factor (lfo1Amount * depth);
    lateReverb.setlfo2factor (lfo2Amount * depth);
    lateReverb.setdiffuser (diffuserHz, diffuserOctaves);

    // Written as negations so that a NaN counts as a change.
    const auto& last = lastApplied;
    if (! (s.dampingHiFreq == last.dampingHiFreq && s.dampingLoFreq == last.dampingLoFreq
           && s.dampingHiMult == last.dampingHiMult && s.dampingLoMult == last.dampingLoMult))
        updateDampingFilters();

    lastApplied = settings;
}

void ReverbEngine::updateDampingFilters()
{
    using Design = juce::dsp::IIR::ArrayCoefficients<float>;

    const auto rate = (float) sampleRate;
    const auto lowPass = normaliseDesign (Design::makeFirstOrderLowPass (sampleRate, limitBelowNyquist (settings.dampingHiFreq, rate)));
    const auto highPass = normaliseDesign (Design::makeFirstOrderHighPass (sampleRate, limitBelowNyquist (settings.dampingLoFreq, rate)));

    preLate.c = lowPass;
    preLateState = {};
    lateHigh.c = highPass;
    lateLow.c = lowPass;

    highGain = juce::Decibels::decibelsToGain (-20.0f * settings.dampingHiMult);
    lowGain = juce::Decibels::decibelsToGain (-10.0f * settings.dampingLoMult);
}

float ReverbEngine::modulationScale (float depth)
{
    // The depth the parameter's default gives keeps the late reverb's own
    // amounts; none stills every line, the largest doubles them, which uses the
    // whole modulation room the lines have.
    constexpr float defaultDepth = 0.32f, largestDepth = 0.8f;
    const auto x = depth > 0.0f ? std::min (depth, largestDepth) : 0.0f; // NaN: none
    return x <= defaultDepth ? x / defaultDepth : 1.0f + (x - defaultDepth) / (largestDepth - defaultDepth);
}

fv3::stereo ReverbEngine::clipSamples (fv3::stereo x)
{
    // To within +-1.1; min and max take their second operand for a NaN, so a NaN passes.
    return fv3::min (fv3::stereo::both (1.1f), fv3::max (fv3::stereo::both (-1.1f), x));
}
