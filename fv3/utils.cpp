#include "utils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fv3
{
namespace
{
bool trialdivision (int n)
{
    if (n == 2)
        return true;
    if (n % 2 == 0)
        return false;
    // Negative numbers have no real root; they try no divisor and pass.
    const int limit = n > 0 ? (int) std::sqrt ((double) n) + 1 : 0;
    for (int i = 3; i < limit; i += 2)
        if (n % i == 0)
            return false;
    return true;
}

// A room that moves every block seeks some sixty primes each time: below this
// they are looked up (the lengths of rooms at rates up to some 1.5 MHz).
constexpr int tabled = 1 << 17;

// The odd numbers below `tabled` that trial division takes apart (1 is
// prime to it), a bit each, by a sieve.
struct primetable
{
    primetable()
    {
        for (int p = 3; p * p < tabled; p += 2)
            if (! composite (p))
                for (int n = p * p; n < tabled; n += 2 * p)
                    bits[n / 128] |= std::uint64_t { 1 } << (n / 2 % 64);
    }
    bool composite (int n) const { return (bits[n / 128] >> (n / 2 % 64) & 1) != 0; }

    std::uint64_t bits[tabled / 128] = {};
};

const primetable& table()
{
    static const primetable primes;
    return primes;
}
} // namespace

bool isprime (int n)
{
    if (n > 0 && n < tabled && n % 2 != 0)
        return ! table().composite (n);
    return trialdivision (n);
}

int nextprime (int n)
{
    if (n <= 2 || n >= tabled)
    {
        // INT_MAX is prime, so the search never passes it.
        while (! isprime (n))
            ++n;
        return n;
    }
    // The first odd number from n on whose bit is clear, a word at a time.
    const primetable& t = table();
    int odd = n / 2; // n or n + 1 is 2 odd + 1
    for (int word = odd / 64; word < tabled / 128; ++word)
    {
        std::uint64_t open = ~t.bits[word];
        if (word == odd / 64)
            open &= ~std::uint64_t { 0 } << (odd % 64);
        if (open != 0)
            return 2 * (64 * word + __builtin_ctzll (open)) + 1;
    }
    return nextprime (tabled);
}

float lintodb (float x)
{
    return (float) (20.0 * (double) std::log (x) / (double) std::log (10.0f));
}

float dbtolin (float x)
{
    return (float) std::pow (10.0, (double) x / 20.0);
}

void* alignedmalloc (std::size_t bytes)
{
    if (bytes > SIZE_MAX - 40)
        return nullptr;
    void* raw = std::malloc (bytes + 40);
    if (raw == nullptr)
        return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t> (raw);
    const auto aligned = ((base + 8) & ~(std::uintptr_t) 31) + 32;
    void* p = reinterpret_cast<void*> (aligned);
    std::memcpy (static_cast<char*> (p) - sizeof (void*), &raw, sizeof (void*));
    return p;
}

void alignedfree (void* p)
{
    if (p == nullptr)
        return;
    void* raw;
    std::memcpy (&raw, static_cast<char*> (p) - sizeof (void*), sizeof (void*));
    std::free (raw);
}

void clearbuffer (float* buffer, int count)
{
    if (buffer != nullptr && count > 0)
        std::memset (buffer, 0, sizeof (float) * (std::size_t) count);
}

void growline (float*& buffer, int& capacity, int size, int n)
{
    if (n <= capacity)
        return;
    float* fresh = new float[(std::size_t) n]();
    std::copy_n (buffer, size, fresh);
    delete[] buffer;
    buffer = fresh;
    capacity = n;
}

namespace
{
void move (float* buffer, int to, int from, int count)
{
    if (count > 0 && to != from)
        std::memmove (buffer + to, buffer + from, sizeof (float) * (std::size_t) count);
}
} // namespace

int relayring (float* buffer, int size, int oldest, int n)
{
    // A line gliding runs on the same slots at every move: nothing to do.
    if (n == size)
        return oldest;
    if (n >= size)
    {
        // The silence goes in just ahead of the oldest sample.
        const int added = n - size;
        move (buffer, oldest + added, oldest, size - oldest);
        std::fill_n (buffer + oldest, added, 0.0f);
        return oldest;
    }
    // The oldest samples go, from `oldest` on, wrapping past the end or not.
    const int dropped = size - n;
    if (oldest + dropped <= size)
    {
        move (buffer, oldest, oldest + dropped, size - oldest - dropped);
        return oldest < n ? oldest : 0;
    }
    move (buffer, 0, oldest + dropped - size, n);
    return 0;
}

int relayringdown (float* buffer, int size, int newest, int n)
{
    if (n == size)
        return newest;
    if (n >= size)
    {
        // The silence goes in just below the newest sample.
        const int added = n - size;
        move (buffer, newest + added, newest, size - newest);
        std::fill_n (buffer + newest, added, 0.0f);
        return newest + added < n ? newest + added : 0;
    }
    // The oldest samples go, from just below `newest` down, wrapping past the start or not.
    const int dropped = size - n;
    if (newest >= dropped)
    {
        move (buffer, newest - dropped, newest, size - newest);
        return newest - dropped;
    }
    move (buffer, 0, newest, n);
    return 0;
}
} // namespace fv3
