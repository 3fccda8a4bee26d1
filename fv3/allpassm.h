#pragma once

namespace fv3
{
// All-pass whose delay is read at a moving, fractional position: the read
// offset depth × (m + 1) sweeps the delay between n − mod and n + mod.
class allpassm_f
{
public:
    allpassm_f() = default;
    ~allpassm_f();
    allpassm_f (const allpassm_f&) = delete;
    allpassm_f& operator= (const allpassm_f&) = delete;

    // m is the modulation value in [-1, 1].
    float process (float x, float m);

    // Starts from silence; n <= 0 changes nothing.
    void setsize (int n, int mod);
    void mute();
    void free();
    void setfeedback (float value) { feedback = feedbackNow = value; }
    void setdecay (float value) { decay = value; }

    float feedback = 0.0f;
    float feedbackNow = 0.0f; // owners may modulate it before each sample
    float* buffer = nullptr;
    float interpState = 0.0f;
    float decay = 1.0f;
    float depth = 0.0f;
    int size = 0;
    int readIndex = 0;
    int writeIndex = 0;
    int mod = 0;
};

// Two nested all-pass stages: the inner one sits in the outer one's delay path.
class allpass2_f
{
public:
    allpass2_f() = default;
    ~allpass2_f();
    allpass2_f (const allpass2_f&) = delete;
    allpass2_f& operator= (const allpass2_f&) = delete;

    float process (float x);

    // Starts from silence; a length <= 0 changes nothing.
    void setsize (int len1, int len2);
    void mute();
    void free();
    void setfeedback1 (float value) { feedback1 = value; }
    void setfeedback2 (float value) { feedback2 = value; }
    void setdecay1 (float value) { decay1 = value; }
    void setdecay2 (float value) { decay2 = value; }

    float feedback1 = 0.0f;
    float feedback2 = 0.0f;
    float decay1 = 1.0f;
    float decay2 = 1.0f;
    float* buffer1 = nullptr;
    float* buffer2 = nullptr;
    int size1 = 0;
    int index1 = 0;
    int size2 = 0;
    int index2 = 0;
};

// Three nested all-pass stages; the innermost delay is read at a moving
// position with linear interpolation.
class allpass3_f
{
public:
    allpass3_f() = default;
    ~allpass3_f();
    allpass3_f (const allpass3_f&) = delete;
    allpass3_f& operator= (const allpass3_f&) = delete;

    // m is the modulation value in [-1, 1].
    float process (float x, float m);

    // Starts from silence; a length <= 0 changes nothing.
    void setsize (int len1, int mod, int len2, int len3);
    void mute();
    void free();
    void setfeedback1 (float value) { feedback1 = value; }
    void setfeedback2 (float value) { feedback2 = value; }
    void setfeedback3 (float value) { feedback3 = value; }
    void setdecay1 (float value) { decay1 = value; }
    void setdecay2 (float value) { decay2 = value; }
    void setdecay3 (float value) { decay3 = value; }

    float feedback1 = 0.0f;
    float feedback2 = 0.0f;
    float feedback3 = 0.0f;
    float* buffer1 = nullptr;
    float* buffer2 = nullptr;
    float* buffer3 = nullptr;
    float decay1 = 1.0f;
    float decay2 = 1.0f;
    float decay3 = 1.0f;
    float depth = 0.0f;
    int size1 = 0;
    int readIndex1 = 0;
    int writeIndex1 = 0;
    int size2 = 0;
    int index2 = 0;
    int size3 = 0;
    int index3 = 0;
    int mod = 0;
};
} // namespace fv3
