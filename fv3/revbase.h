#pragma once

#include "delay.h"
#include "glide.h"

namespace fv3
{
// Common base of the stereo reverbs: rate and room factor, the initial delay
// lines, wet/dry levels and width, and the length scaling to primes.
// Subclasses override the destructor, rescale, mute and process.
class revbase_f
{
public:
    revbase_f();
    virtual ~revbase_f() = default;

    virtual void setfs (float newFs);
    virtual float getfs() const;
    virtual float getprocessfs() const;
    virtual void setroomfactor (float factor);
    virtual float getroomfactor() const;
    virtual float getscaledfs() const;
    // Subclasses begin their own rescale with this one: it re-applies the
    // initial delay for the current rate.
    virtual void rescale();
    virtual void setmode (int newMode);
    virtual int getmode() const;
    virtual void setinitialdelay (int samples);
    virtual int getinitialdelay() const;
    virtual void setinitialdelayms (float ms);
    virtual float getinitialdelayms() const;
    // Sizes every line for room factors up to `factor` and initial delays up
    // to delayMs at the current rate. From then on a new room factor or
    // initial delay glides every line it moves to its new length within that
    // memory (see glide), so the sound goes on and bends; only mute clears
    // them, and a muted reverb takes new lengths at once. A new rate resizes
    // the lines in place, growing the memory where it must; reserve again
    // after it to fit the new rate.
    virtual void reserve (float factor, float delayMs);
    virtual int getzero() const;
    virtual void mute();
    // inL/inR must not overlap outL/outR.
    virtual void process (const float* inL, const float* inR, float* outL, float* outR, int n) = 0;
    virtual void setwetdb (float db);
    virtual float getwetdb() const;
    virtual void setwet (float level);
    virtual float getwet() const;
    virtual void setdrydb (float db);
    virtual float getdrydb() const;
    virtual void setdry (float level);
    virtual float getdry() const;
    virtual void setwidth (float width);
    virtual float getwidth() const;
    virtual void setprimemode (bool on);
    virtual bool getprimemode() const;
    virtual void setmuteonchange (bool on);
    virtual bool getmuteonchange() const;
    virtual void printconfig() const;
    virtual void updatewet();
    virtual float limitnyquist (float hz) const;
    virtual int scaledlength (float length, float factor) const;
    virtual int scaledlength (int length, float factor) const;
    virtual int primelength (float length, float factor) const;
    virtual int primelength (int length, float factor) const;

protected:
    // Truncation toward zero that saturates (NaN gives 0) where a plain
    // conversion to int would be undefined.
    static int toint (double v);

    // How rescale sizes a line: afresh by its setsize; once reserve has run,
    // in place by its resize, which keeps what the line holds; and where the
    // lengths glide, by its glideto on the room's clock.
    template <class Line, class... Lengths>
    void sizeline (Line& line, Lengths... lengths)
    {
        sizeline (roomGlide, line, lengths...);
    }
    template <class Line, class... Lengths>
    void sizeline (glideclock& clock, Line& line, Lengths... lengths)
    {
        if (glides())
            clock.heading (line.glideto (lengths..., clock.progress()));
        else
            keepline (line, lengths...);
    }
    // The same for a line that never glides.
    template <class Line, class... Lengths>
    void keepline (Line& line, Lengths... lengths)
    {
        if (reserved)
            line.resize (lengths...);
        else
            line.setsize (lengths...);
    }
    // An output tap's distance, gliding with the lines it reads where they glide.
    void placetap (int& tap, glide& reach, int distance);
    // A gain that goes with the room's lengths: it glides with them (a new
    // target while they glide arrives with them), or takes its value at once.
    void placegain (gainglide& gain, float value);
    // A reserved reverb with sound in it glides to new lengths, except for a new rate.
    bool glides() const { return reserved && ! snapping && ! silent; }
    // The lines of the room's clock at their new lengths.
    virtual void settleroom() {}

    // While a glide runs, the subclasses' process takes its per-sample path:
    // this many samples of n, up to where the first running clock arrives;
    // and after m samples of it, the clocks on and the lines of any that
    // arrived settled.
    bool gliding() const { return roomGlide.running() || delayGlide.running(); }
    int glidespan (int n) const;
    void glided (int m);

    bool reserved = false;
    bool snapping = false;  // a new rate: the lines take their lengths at once
    bool silent = true;     // nothing processed since construction or mute
    bool rerooming = false; // a new room's lengths are setting off
    // The room's lengths glide on one clock, the initial delay's on another.
    glideclock roomGlide, delayGlide;

    int initialDelay = 0;
    delay_f dryDelayL, dryDelayR;
    delay_f wetDelayL, wetDelayR;
    float fs = 48000.0f;
    float roomFactor = 1.0f;
    float initialDelayMs = 0.0f;
    float wetLevelDb = 0.0f;
    float wetLevel = 1.0f;
    float wet1 = 1.0f;
    float wet2 = 0.0f;
    float dryLevelDb = 0.0f;
    float dryLevel = 1.0f;
    float stereoWidth = 1.0f;
    bool primeMode = true;
    bool muteOnChange = false;
    int mode = 0;

private:
    // A glide takes at least this long, and longer where a length would move
    // more than glidePace samples per sample (its pitch bending by up to a
    // quarter; see glideclock).
    static constexpr float glideSeconds = 0.05f, glidePace = 0.25f;
    // Each length of the clock has set off: start it, or settle at once.
    void setoff (glideclock& clock);
    void settledelay();
    // Any glide ends where it was heading.
    void halt();

    // The initial delay as last asked for: a count at `rate`, or milliseconds
    // (rate 0). Rescaling derives the count from this, not from a count that
    // has already been truncated once.
    struct DelayRequest
    {
        float ms = 0.0f;
        int samples = 0;
        float rate = 0.0f;
    };
    DelayRequest delayRequest;
};
} // namespace fv3
