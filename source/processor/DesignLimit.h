#pragma once

// At 40 kHz and below, our highest design frequencies (the 20 kHz cuts and
// damping, the 10 kHz shelf at 20 kHz) would reach half the sample rate, where
// the filter designs blow up. Nothing is limited at 44.1 kHz and above.
inline float limitBelowNyquist (float hz, float sampleRate)
{
    const float highest = 0.49f * sampleRate;
    return highest < hz ? highest : hz;
}
