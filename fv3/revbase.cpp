/*
 * Holds what the stereo reverbs share: rate, room factor, initial delay lines, wet/dry gains and
 * width, and the room and delay glide clocks. setfs, setroomfactor and reserve each set a flag
 * around the virtual rescale, and sizeline reads it through glides() to choose between sizing a
 * line at once and gliding it. If rescale throws, snapping and rerooming are cleared again. A
 * subclass's process walks a running glide with glidespan and glided.
 */
#include "revbase.h"

#include "utils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace fv3
{
int revbase_f::toint (double v)
{
    if (std::isnan (v))
        return 0;
    if (v >= (double) INT_MAX)
        return INT_MAX;
    if (v <= (double) INT_MIN)
        return INT_MIN;
    return (int) v;
}

revbase_f::revbase_f()
{
    setwet (1.0f);
    setdry (1.0f);
    stereoWidth = 1.0f;
    updatewet();
    primeMode = true;
    muteOnChange = false;
    roomFactor = 1.0f;
    fs = 48000.0f;
    setinitialdelay (0);
    mode = 0;
}

void revbase_f::setfs (float newFs)
{
    if (newFs <= 0.0f)
        return;
    fs = newFs;
    // Every length changes its meaning with the rate: no glide.
    halt();
    // With snapping set, glides() is false, so rescale sizes lines directly; the flag is dropped
    // on both paths so a throw cannot leave it set.
    snapping = true;
    try
    {
        rescale();
    }
    catch (...)
    {
        snapping = false;
        throw;
    }
    snapping = false;
    if (muteOnChange)
        mute();
}

float revbase_f::getfs() const
{
    return fs;
}

float revbase_f::getprocessfs() const
{
    return getfs();
}

void revbase_f::setroomfactor (float factor)
{
    if (factor <= 0.0f)
        return;
    roomFactor = factor;
    // True only when the lengths will glide; placegain then aims each gain to arrive with the new
    // room.
    rerooming = glides();
    try
    {
        rescale();
    }
    catch (...)
    {
        rerooming = false;
        throw;
    }
    rerooming = false;
    // Every line gave its heading during rescale; setoff now starts the room clock.
    setoff (roomGlide);
    if (muteOnChange)
        mute();
}

float revbase_f::getroomfactor() const
{
    return roomFactor;
}

float revbase_f::getscaledfs() const
{
    return getfs() * getroomfactor();
}

void revbase_f::rescale()
{
    // A count given at the current rate is reused; otherwise the milliseconds are converted
    // afresh, e.g. 10 ms at a new rate of 44100 gives 441 samples. Both setters overwrite the
    // request, so it is put back afterwards.
    const DelayRequest request = delayRequest;
    if (request.rate == getfs())
        setinitialdelay (request.samples);
    else
        setinitialdelayms (request.ms);
    delayRequest = request;
}

void revbase_f::setmode (int newMode)
{
    mode = newMode;
}

int revbase_f::getmode() const
{
    return mode;
}

void revbase_f::setinitialdelay (int samples)
{
    // -INT_MIN has no int; one sample less keeps the dry sizes defined.
    const int n = samples == INT_MIN ? -INT_MAX : samples;
    const bool moved = n != initialDelay;
    initialDelay = n;
    initialDelayMs = (float) n * 1000.0f / fs;
    delayRequest = { initialDelayMs, n, fs };
    // Gliding, the lines are at n or on their way there already.
    if (glides() && ! moved)
        return;
    // A negative delay delays the dry side instead: -5 gives dry 5 and wet 0, while 5 gives dry 0
    // and wet 5.
    const int dry = n >= 0 ? 0 : -n, wet = n >= 0 ? n : 0;
    sizeline (delayGlide, dryDelayL, dry);
    sizeline (delayGlide, dryDelayR, dry);
    sizeline (delayGlide, wetDelayL, wet);
    sizeline (delayGlide, wetDelayR, wet);
    setoff (delayGlide);
}

int revbase_f::getinitialdelay() const
{
    return initialDelay;
}

void revbase_f::setinitialdelayms (float ms)
{
    // E.g. 10.5 ms at 48000 becomes 504 samples; the request is then stored as milliseconds (rate
    // 0), so every later rescale converts from ms again.
    setinitialdelay (toint ((double) (ms * fs) / 1000.0));
    delayRequest = { ms, 0, 0.0f };
}

float revbase_f::getinitialdelayms() const
{
    return initialDelayMs;
}

void revbase_f::reserve (float factor, float delayMs)
{
    // Sized afresh at the largest room, each line holds just what that takes
    // (lengths only grow with the factor); then back to the room it had,
    // within that memory.
    const float room = roomFactor;
    // With no glide left and reserved cleared, the first rescale sizes every line afresh by
    // setsize at the larger of the two factors.
    halt();
    reserved = false;
    roomFactor = std::max (factor, room);
    rescale();
    // The wet lines also fit the longest initial delay (100 ms at 48000 is 4800 samples), growing
    // only if shorter.
    const int longest = toint ((double) (delayMs * fs) / 1000.0);
    if (longest > wetDelayL.size)
    {
        wetDelayL.setsize (longest);
        wetDelayR.setsize (longest);
    }
    reserved = true;
    roomFactor = room;
    // reserved and snapping together make sizeline resize in place to the actual room, without
    // gliding.
    snapping = true;
    try
    {
        rescale();
    }
    catch (...)
    {
        snapping = false;
        throw;
    }
    snapping = false;
}

void revbase_f::placetap (int& tap, glide& reach, int distance)
{
    tap = distance;
    // tap takes the final distance at once; while gliding, reach moves there on the room clock,
    // which records what to returns.
    if (glides())
        roomGlide.heading (reach.to (distance, roomGlide.progress()));
    else
        reach.set (distance);
}

void revbase_f::placegain (gainglide& gain, float value)
{
    // A room setting off aims the glide from the clock's progress; a clock already running
    // retargets the glide in flight; with no glide the value is set at once.
    if (rerooming)
        gain.to (value, roomGlide.progress());
    else if (roomGlide.running())
        gain.retarget (value, roomGlide.progress());
    else
        gain.set (value);
}

void revbase_f::setoff (glideclock& clock)
{
    if (! glides())
        return;
    // At least fs*glideSeconds samples, e.g. 2400 at 48000; if the clock is still stopped after
    // start, its lines settle here at once.
    clock.start (fs * glideSeconds, glidePace);
    if (clock.running())
        return;
    if (&clock == &roomGlide)
        settleroom();
    else
        settledelay();
}

void revbase_f::settledelay()
{
    dryDelayL.settle();
    dryDelayR.settle();
    wetDelayL.settle();
    wetDelayR.settle();
}

void revbase_f::halt()
{
    roomGlide.stop();
    delayGlide.stop();
    settleroom();
    settledelay();
}

int revbase_f::glidespan (int n) const
{
    // E.g. n 256, with the room clock 100 samples from arrival and the delay clock 300, gives 100.
    for (const auto* clock : { &roomGlide, &delayGlide })
        if (clock->running())
            n = std::min (n, clock->left());
    return n;
}

void revbase_f::glided (int m)
{
    for (auto* clock : { &roomGlide, &delayGlide })
    {
        if (! clock->running())
            continue;
        clock->advance (m);
        if (clock->running())
            continue;
        if (clock == &roomGlide)
            settleroom();
        else
            settledelay();
    }
}

int revbase_f::getzero() const
{
    return 0;
}

void revbase_f::mute()
{
    // Silent, the lines need no glide: each mute settles its own.
    roomGlide.stop();
    delayGlide.stop();
    silent = true;
    dryDelayL.mute();
    dryDelayR.mute();
    wetDelayL.mute();
    wetDelayR.mute();
}

void revbase_f::setwetdb (float db)
{
    wetLevelDb = db;
    wetLevel = dbtolin (db);
    updatewet();
}

float revbase_f::getwetdb() const
{
    return wetLevelDb;
}

void revbase_f::setwet (float level)
{
    wetLevel = level;
    wetLevelDb = level == 0.0f ? 2.0f : lintodb (level);
    updatewet();
}

float revbase_f::getwet() const
{
    return wetLevel;
}

void revbase_f::setdrydb (float db)
{
    dryLevelDb = db;
    dryLevel = dbtolin (db);
}

float revbase_f::getdrydb() const
{
    return dryLevelDb;
}

void revbase_f::setdry (float level)
{
    dryLevel = level;
    dryLevelDb = level == 0.0f ? 2.0f : lintodb (level);
}

float revbase_f::getdry() const
{
    return dryLevel;
}

void revbase_f::setwidth (float width)
{
    stereoWidth = width;
    updatewet();
}

float revbase_f::getwidth() const
{
    return stereoWidth;
}

void revbase_f::setprimemode (bool on)
{
    primeMode = on;
}

bool revbase_f::getprimemode() const
{
    return primeMode;
}

void revbase_f::setmuteonchange (bool on)
{
    muteOnChange = on;
}

bool revbase_f::getmuteonchange() const
{
    return muteOnChange;
}

void revbase_f::printconfig() const
{
    std::fprintf (stderr, "*** revbase config ***\n");
    std::fprintf (stderr, "Fs = %f[Hz]\n", (double) fs);
    std::fprintf (stderr, "Wet %f Dry %f Width %f\n", (double) wetLevel, (double) dryLevel, (double) stereoWidth);
}

void revbase_f::updatewet()
{
    // Width 1 gives wet1 = wetLevel and wet2 = 0; width 0 gives each half of wetLevel.
    wet1 = (stereoWidth * 0.5f + 0.5f) * wetLevel;
    wet2 = ((1.0f - stereoWidth) * 0.5f) * wetLevel;
}

float revbase_f::limitnyquist (float hz) const
{
    // NaN and negatives fail the test and become 0; e.g. 30000 Hz at 48000 is held to 24000.
    const float r = hz > 0.0f ? hz : 0.0f;
    const float half = getprocessfs() * 0.5f;
    return r > half ? half : r;
}

int revbase_f::scaledlength (float length, float factor) const
{
    const int v = toint ((double) (length * factor));
    // Truncated and never below 1: 2.9 becomes 2, and 0.4 or a negative product becomes 1.
    return v <= 0 ? 1 : v;
}

int revbase_f::scaledlength (int length, float factor) const
{
    return scaledlength ((float) length, factor);
}

int revbase_f::primelength (float length, float factor) const
{
    const int n = scaledlength (length, factor);
    return primeMode ? nextprime (n) : n;
}

int revbase_f::primelength (int length, float factor) const
{
    return primelength ((float) length, factor);
}
} // namespace fv3
