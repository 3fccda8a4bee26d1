#pragma once

namespace fv3
{
// Owner of one 32-byte aligned channel of samples (the noise table).
class slot_f
{
public:
    slot_f() = default;
    virtual ~slot_f();
    slot_f (const slot_f&) = delete;
    slot_f& operator= (const slot_f&) = delete;

    void alloc (int newSize);
    void free();
    void mute();
    float* getchannel (int index) const;

    float* L = nullptr;
    float* R = nullptr;
    int size = 0;
    int channels = 0;
    float** data = nullptr;
};
} // namespace fv3
