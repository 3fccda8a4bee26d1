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
class LateReverbReference : public fv3::progenitor2_f
{
public:
    void process (const float* inL, const float* inR, float* outL, float* outR, int n) override;

private:
    // The output taps after this sample's writes into the tank, summed and weighted.
    void taps (float& lateL, float& lateR) const;
};
