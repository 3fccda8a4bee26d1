#pragma once

#include "fv3/progenitor.h"

// The late reverb's flow written plainly: one sample at a time, each stage in
// its documented order through the blocks' own per-sample steps. The library's
// process reaches the same bits through runs, pairs and quads; the tests hold
// it to this. Being a progenitor2_f, the reference shares every parameter,
// length, rescale and mute with the real object; only process differs.
//
// Like the real process it assumes sized lines: a setfs or setroomfactor has
// run (and not failed).
//
// While a glide runs (a room or initial delay moving in a reserved reverb)
// every line and tap reads where its glide has got to, through the blocks'
// gliding steps, and the glide's clocks advance a sample at a time.
class LateReverbReference : public fv3::progenitor2_f
{
public:
    void process (const float* inL, const float* inR, float* outL, float* outR, int n) override;

private:
    void sample (const float* inL, const float* inR, float* outL, float* outR, int i);
    // The output taps after this sample's writes into the tank, summed and
    // weighted; gliding, each where its glide has got to at progress.
    void taps (float& lateL, float& lateR, bool moving, float progress) const;
};
