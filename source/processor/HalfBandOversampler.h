#pragma once

#include <array>
#include <cstddef>
#include <vector>

// juce::dsp::Oversampling's two-times polyphase IIR stage (filterHalfBandPolyphaseIIR
// at maximum quality): the same arithmetic in the same order, so the results
// match it to the bit when its states are flushed near zero after each pair of
// calls as it does. The cascades' states are held in locals, a pair of channels
// in one register, where JUCE's reads and writes them in memory one channel at a time.
class HalfBandOversampler
{
public:
    void prepare (int numChannels, int maxSamples);
    int getNumChannels() const { return (int) delays.size(); }
    // Samples start .. start + numSamples of each channel, at most maxSamples, into twice as many.
    void processUp (const float* const* input, int numChannels, int start, int numSamples);
    float* getUpsampled (int channel);
    // From numSamples * 2 upsampled samples into samples start .. start + numSamples of each channel.
    void processDown (float* const* output, int numChannels, int start, int numSamples);
    // Every state within 1e-8 of zero becomes zero, so that nothing decays on for good.
    void flushNearZero();

    // Each polyphase path a cascade of first-order allpasses in z^-2.
    template <size_t Direct, size_t Delayed>
    struct Paths
    {
        using State = std::array<float, Direct + Delayed>;
        State alpha {};

        template <size_t From, size_t To>
        float run (State& s, float x) const
        {
            for (size_t n = From; n < To; ++n)
            {
                const auto out = alpha[n] * x + s[n];
                s[n] = x - alpha[n] * out;
                x = out;
            }
            return x;
        }

        float direct (State& s, float x) const { return run<0, Direct> (s, x); }
        float delayed (State& s, float x) const { return run<Direct, Direct + Delayed> (s, x); }
    };

private:
    template <size_t Count>
    void upChannels (const float* const* input, int first, int start, int numSamples);
    template <size_t Count>
    void downChannels (float* const* output, int first, int start, int numSamples);

    Paths<4, 3> up;
    Paths<3, 3> down;
    std::vector<Paths<4, 3>::State> upStates;
    std::vector<Paths<3, 3>::State> downStates;
    std::vector<float> delays;
    std::vector<float> upsampled;
    int maxSamples = 0;
};
