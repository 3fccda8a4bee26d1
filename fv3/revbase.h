#pragma once

#include "delay.h"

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
    // initial delay resizes the lines within that memory and keeps what they
    // hold, so the sound goes on; only mute clears them. A new rate grows the
    // memory where it must; reserve again after it to fit the new rate.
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

    // How rescale sizes a line: afresh by its setsize, or once reserve has
    // run, by its resize, which keeps what the line holds.
    template <class Line, class... Lengths>
    void sizeline (Line& line, Lengths... lengths) const
    {
        if (reserved)
            line.resize (lengths...);
        else
            line.setsize (lengths...);
    }
    bool reserved = false;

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
