/*
 * Runs each processing stage after preparing it in unusual ways: at low sample rates with blocks
 * larger than prepared, and for zero channels. Only finiteness of the output is checked.
 */
#include "StageSignals.h"
#include "support/Buffers.h"
#include "processor/AirShelf.h"
#include "processor/CutFilters.h"
#include "processor/FocusDucker.h"
#include "processor/WarmthDrive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace stagetest;

TEST (Stages, LowRatesAndBlocksTwiceThePreparedSizeGiveFiniteOutput)
{
    for (double rate : { 22050.0, 32000.0, 40000.0 })
    {
        SCOPED_TRACE (rate);
        LoCutFilter loCut;
        HiCutFilter hiCut;
        AirShelf air;
        WarmthDrive warmth;
        FocusDucker ducker;
        for (auto* f : std::initializer_list<CutFilter*> { &loCut, &hiCut })
        {
            f->prepare (rate, 2);
            // A 20 kHz cutoff is above Nyquist at 22050 and 32000 Hz, and exactly at it for 40000
            // Hz.
            f->cutoff.setTargetValue (20000.0f);
        }
        air.prepare (rate, 2);
        air.gainDb.setTargetValue (12.0f);
        warmth.prepare (rate, 256, 2);
        warmth.setDrive (100.0f);
        ducker.prepare (rate, 256, 2);

        auto key = makeNoise (2 * (int) rate, 1.0f);
        auto wet = key;
        // Blocks of 512 samples, twice the 256 passed to prepare. The ducker's key is the
        // unprocessed noise, cut into the same views.
        for (int start = 0; start < wet.getNumSamples(); start += 512)
        {
            const auto length = std::min (512, wet.getNumSamples() - start);
            Buffer view (wet.getArrayOfWritePointers(), 2, start, length);
            const Buffer keyView (key.getArrayOfWritePointers(), 2, start, length);
            hiCut.process (view);
            loCut.process (view);
            ducker.process (view, keyView);
            air.process (view);
            warmth.process (view);
        }
        EXPECT_TRUE (allFinite (wet));
    }
}

TEST (Stages, PreparingForNoChannelsStillProcessesOne)
{
    LoCutFilter cut;
    cut.prepare (48000.0, 0);
    AirShelf air;
    air.prepare (48000.0, 0);
    FocusDucker ducker;
    ducker.prepare (48000.0, 64, 0);

    auto b = makeNoise (64, 1.0f, 1, 1);
    cut.process (b);
    air.process (b);
    // The same buffer serves as both signal and key.
    ducker.process (b, b);
    EXPECT_TRUE (allFinite (b));
}
