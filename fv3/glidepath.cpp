// The late reverb while its room glides: process's flow through the blocks'
// gliding steps (see the overview in progenitor.h), with their arithmetic, so
// that the reference's sample-at-a-time flow gives the same bits. As on the
// fast path, where the lines read is worked out ahead of the loops that step
// them, and the loops take a left and a right block (or two stages of both
// chains) side by side. What a read takes from before its loop began is read
// ahead of the loop, four samples at a time where they lie side by side; the
// guard copies around a ring's ends let those loads run across them.

#include "progenitor.h"

#include <algorithm>

namespace fv3
{
namespace
{
constexpr int maxRun = modsweep::maxRun;
// The tank's sub-runs here: short enough that all they work out stays in the cache.
constexpr int glideRun = 64;

// A ring's position `ahead` samples on.
int onward (int index, int size, int ahead)
{
    index += ahead % size;
    return index >= size ? index - size : index;
}

// The distances a glide gives a length through n samples at their progress.
void distances (const glide& g, const float* progress, int n, float* out)
{
    int i = 0;
    const quad start = quad::both (g.start), distance = quad::both (g.distance);
    for (; i + 4 <= n; i += 4)
        (start + distance * quad::load (progress + i)).store (out + i);
    for (; i < n; ++i)
        out[i] = g.at (progress[i]);
}

// A modulated line's distances, as allpassdetail::glidingread has them, with
// t where its sweep w puts samples first .. first + n (offset and fraction together).
void sweptdistances (const allpassm_f& line, const modsweep& w, int first, const float* progress, int n, float* out)
{
    distances (line.reach, progress, n, out);
    int i = 0;
    const quad room = quad::both ((float) line.mod), furthest = quad::both ((float) (line.size - 1));
    for (; i + 4 <= n; i += 4)
    {
        const quad d = (quad::load (out + i) - room) + (tofloat (quadint::load (w.offset + first + i)) + quad::load (w.frac + first + i));
        select (d < furthest, d, furthest).store (out + i);
    }
    for (; i < n; ++i)
        out[i] = allpassdetail::glidingread (out[i], line.mod, (float) w.offset[first + i] + w.frac[first + i], line.size);
}

// Whether a line's reads at these distances through n samples all take
// samples from before the n began: each at least `newest` + 1 + its sample
// number back, where the distance moves one way (its ends bound it).
bool before (const float* distance, int n, int newest)
{
    return (int) std::min (distance[0], distance[n - 1]) >= n + newest;
}

// Reads of a line through n samples, sample j distance[j] back from position
// from + j, as readback (between two samples) or readcubic (between the middle
// two of four) has them, into out: four at a time where they take
// consecutive slots (the same whole number back, and no wrap), across the
// ring's guards.
template <bool cubicread>
void readsahead (const float* ring, int from, int size, const float* distance, int n, float newest, float* out)
{
    // Where the reads fall (from + j less the whole part of distance[j]), not
    // yet wrapped: the distance moves one way, so its ends bound them. Where
    // they all lie in one lap, none needs wrapping.
    const float nearest = std::min (distance[0], distance[n - 1]), furthest = std::max (distance[0], distance[n - 1]);
    int lowest = from - (int) furthest, highest = from + n - 1 - (int) nearest;
    if (highest < 0)
    {
        lowest += size;
        highest += size;
        from += size;
    }
    if (lowest >= 0 && highest < size && (! cubicread || ((int) nearest >= 2 && (int) furthest + 3 <= size)))
    {
        const auto one = [&] (int j)
        {
            const int whole = (int) distance[j];
            const float* const p = ring + (from + j - whole);
            const float frac = distance[j] - (float) whole;
            out[j] = cubicread ? cubic (p[1], p[0], p[-1], p[-2], frac) : lerp (p[0], p[-1], frac);
        };
        int j = 0;
        for (; j + 4 <= n; j += 4)
        {
            const int whole = (int) distance[j];
            if (whole != (int) distance[j + 3])
            {
                for (int i = j; i < j + 4; ++i)
                    one (i);
                continue;
            }
            const quad d = quad::load (distance + j), frac = d - tofloat (truncate (d));
            const float* const p = ring + (from + j - whole);
            if (cubicread)
                cubic (quad::load (p + 1), quad::load (p), quad::load (p - 1), quad::load (p - 2), frac).store (out + j);
            else
                lerp (quad::load (p), quad::load (p - 1), frac).store (out + j);
        }
        for (; j < n; ++j)
            one (j);
        return;
    }

    int j = 0;
    for (int at = from; size >= 4 && j + 4 <= n; j += 4)
    {
        const int whole = (int) distance[j];
        int q = at - whole;
        q += q < 0 ? size : 0;
        if (whole == (int) distance[j + 3] && q + 3 < size && (! cubicread || (whole >= 2 && whole + 5 <= size)))
        {
            const quad d = quad::load (distance + j), frac = d - tofloat (truncate (d));
            const float* const p = ring + q;
            if (cubicread)
                cubic (quad::load (p + 1), quad::load (p), quad::load (p - 1), quad::load (p - 2), frac).store (out + j);
            else
                lerp (quad::load (p), quad::load (p - 1), frac).store (out + j);
        }
        else
            for (int i = 0; i < 4; ++i)
            {
                const int a = onward (at, size, i);
                out[j + i] = cubicread ? readcubic (ring, a, size, distance[j + i], newest) : readback (ring, a, size, distance[j + i]);
            }
        at += 4;
        at -= at >= size ? size : 0;
    }
    for (; j < n; ++j)
    {
        const int a = onward (from, size, j);
        out[j] = cubicread ? readcubic (ring, a, size, distance[j], newest) : readback (ring, a, size, distance[j]);
    }
}

// A ring's newest sample.
float newestof (const float* ring, int index, int size)
{
    return ring[index == 0 ? size - 1 : index - 1];
}

// x into a left and a right ring, and their positions on.
[[gnu::always_inline]] inline void push (float* l, int& il, int sl, float* r, int& ir, int sr, stereo x)
{
    l[il] = x.left();
    r[ir] = x.right();
    if (++il == sl)
        il = 0;
    if (++ir == sr)
        ir = 0;
}

// A left and a right ring's writes through m samples, left and right side by
// side, laid into the rings after the loop that made them: for lines that
// loop reads nothing back from.
void layin (float* l, int& il, int sl, float* r, int& ir, int sr, const float* both, int m)
{
    // In stretches where neither ring wraps.
    for (int j = 0; j < m;)
    {
        const int stretch = std::min ({ m - j, sl - il, sr - ir });
        float* const toL = l + il - j;
        float* const toR = r + ir - j;
        for (const int end = j + stretch; j < end; ++j)
        {
            toL[j] = both[2 * j];
            toR[j] = both[2 * j + 1];
        }
        il += stretch;
        ir += stretch;
        il = il == sl ? 0 : il;
        ir = ir == sr ? 0 : ir;
    }
}

// A left and a right line's cubic reads through a tank sub-run: ahead of its
// loop where they take nothing it writes (side by side), else in it, a
// sample at a time from where the line then is. `newest` stands where a read
// lies less than two back: the line's own newest (an all-pass's), or its
// step's input (a delay's, given to at).
struct cubicpair
{
    struct line
    {
        const float* ring;
        const int* index;
        int size;
        bool ownNewest;
        bool ahead;
        bool still; // at its length: the cubic on a whole sample is that sample, the one the line hands out
        float distance[glideRun];
        float made[glideRun]; // the reads, where ahead
    };

    void set (int lane, const float* ring, const int& index, int size, const glide& reach, const float* progress, int m, bool ownNewest)
    {
        line& l = lines[lane];
        l.ring = ring;
        l.index = &index;
        l.size = size;
        l.ownNewest = ownNewest;
        distances (reach, progress, m, l.distance);
        l.ahead = before (l.distance, m, 1);
        l.still = reach.distance == 0.0f;
        if (l.ahead)
            readsahead<true> (ring, index, size, l.distance, m, newestof (ring, index, size), l.made);
        ahead = lane == 0 ? l.ahead : ahead && l.ahead;
        if (lane == 1 && ahead)
            for (int j = 0; j < m; ++j)
            {
                both[2 * j] = lines[0].made[j];
                both[2 * j + 1] = l.made[j];
            }
    }

    [[gnu::always_inline]] stereo at (int j, stereo input) const
    {
        if (ahead)
            return stereo::load (both + 2 * j);
        return stereo::of (at (0, j, input.left()), at (1, j, input.right()));
    }
    float at (int lane, int j, float input) const
    {
        const line& l = lines[lane];
        if (l.ahead)
            return l.made[j];
        if (l.still)
            return l.ring[*l.index];
        return readcubic (l.ring, *l.index, l.size, l.distance[j], l.ownNewest ? newestof (l.ring, *l.index, l.size) : input);
    }

    line lines[2];
    bool ahead;
    float both[2 * glideRun];
};
} // namespace

void progenitor2_f::glidepath (const float* inL, const float* inR, float* outL, float* outR, int n)
{
    float room[maxRun];
    for (int i = 0; i < n; ++i)
        room[i] = roomGlide.progress (i);

    float y[2 * maxRun];
    float gs[maxRun], gn[maxRun], es[maxRun], en[maxRun];
    front (inL, inR, n, y, gs, gn, es, en);

    // The input chains, two stages of both at a time over the run: the left
    // ones swept by -g and +g in turn, all with feedback offset +e; the right
    // ones all by +g, with offset -e and +e in turn.
    chainUp.locate (chainL[0], gs, n);
    chainDown.locate (chainL[0], gn, n);
    // Where each stage reads: the older of its two slots (the copy at -1 for
    // slot 0) and its weight, the read nominal - mod + t back, t the sweep's
    // offset and fraction together; four samples at a time, by
    // allpassdetail::glidingread's and readback's arithmetic.
    const auto locate = [&] (const allpassm_f& line, const modsweep& shared, const float* m, modsweep& spare, int* older, float* weight)
    {
        const modsweep* w = &shared;
        if (! shared.fits (line))
        {
            spare.locate (line, m, n);
            w = &spare;
        }
        // The distance, as sweptdistances has it, and the read, as readback has it.
        int i = 0, at = line.writeIndex;
        const int size = line.size;
        if (size >= 4)
        {
            const quad start = quad::both (line.reach.start), distance = quad::both (line.reach.distance);
            const quad mod = quad::both ((float) line.mod), furthest = quad::both ((float) (size - 1));
            const quadint ring = quadint::both (size), last = quadint::both (size - 1), zero = quadint::both (0);
            quadint ats = quadint::of (at, at + 1, at + 2, at + 3);
            ats = ats - ((ats > last) & ring);
            for (; i + 4 <= n; i += 4)
            {
                const quad nominal = start + distance * quad::load (room + i);
                quad d = (nominal - mod) + (tofloat (quadint::load (w->offset + i)) + quad::load (w->frac + i));
                d = select (d < furthest, d, furthest);
                const quadint k = truncate (d);
                quadint q = ats - k;
                q = q + ((q < zero) & ring);
                (q - quadint::both (1)).store (older + i);
                (quad::both (1.0f) - (d - tofloat (k))).store (weight + i);
                ats = ats + quadint::both (4);
                ats = ats - ((ats > last) & ring);
            }
            at = onward (at, size, i);
        }
        for (; i < n; ++i)
        {
            const float d = allpassdetail::glidingread (line.reach.at (room[i]), line.mod, (float) w->offset[i] + w->frac[i], size);
            const backread r = readback (at, size, d);
            older[i] = r.newer - 1;
            weight[i] = 1.0f - r.frac;
            if (++at == size)
                at = 0;
        }
    };
    // Every two stages take the same feedback offsets, side by side once.
    float offsets[4 * maxRun];
    allpassm_f::infours (es, en, es, es, n, offsets);
    for (int k = 0; k < 10; k += 2)
    {
        allpassm_f* const lines[4] = { &chainL[k], &chainR[k], &chainL[k + 1], &chainR[k + 1] };
        if (std::any_of (lines, lines + 4, [] (const allpassm_f* line) { return line->mod == 0; }))
        {
            // A line with no modulation room reads by the straight line: each by its own step.
            for (int stage = k; stage < k + 2; ++stage)
            {
                const bool odd = stage % 2 != 0;
                allpassm_f &l = chainL[stage], &r = chainR[stage];
                for (int i = 0; i < n; ++i)
                {
                    l.feedbackNow = l.feedback + es[i];
                    y[2 * i] = l.process (y[2 * i], odd ? gs[i] : gn[i], room[i]);
                    r.feedbackNow = r.feedback + (odd ? es[i] : en[i]);
                    y[2 * i + 1] = r.process (y[2 * i + 1], gs[i], room[i]);
                }
            }
            continue;
        }
        int older[4][maxRun];
        float weight[4][maxRun];
        locate (*lines[0], chainDown, gn, spareL[0], older[0], weight[0]);
        locate (*lines[1], chainUp, gs, spareR[0], older[1], weight[1]);
        locate (*lines[2], chainUp, gs, spareL[1], older[2], weight[2]);
        locate (*lines[3], chainUp, gs, spareR[1], older[3], weight[3]);
        allpassm_f::process (*lines[0], *lines[1], *lines[2], *lines[3], { y, older[0], older[1], weight[0], weight[1], es, en },
                             { y, older[2], older[3], weight[2], weight[3], es, es }, offsets, n);
    }

    // The tails, each sample through the four stages in turn; only the
    // cross-feed hears them.
    float yL[maxRun], yR[maxRun], tL[maxRun], tR[maxRun];
    for (int i = 0; i < n; ++i)
    {
        yL[i] = tL[i] = y[2 * i];
        yR[i] = tR[i] = y[2 * i + 1];
    }
    {
        // Their reads a chunk at a time, ahead of each chunk's loop where they
        // take nothing it writes, else in it from where the tail then is.
        allpass_f* const tails[2][4] = { { &tailL[0], &tailL[1], &tailL[2], &tailL[3] }, { &tailR[0], &tailR[1], &tailR[2], &tailR[3] } };
        stereo feedback[4];
        for (int j = 0; j < 4; ++j)
            feedback[j] = stereo::of (tailL[j].feedback, tailR[j].feedback);
        for (int start = 0; start < n; start += glideRun)
        {
            const int m = std::min (n - start, glideRun);
            float distance[2][4][glideRun], ahead[4][2 * glideRun];
            bool allAhead = true;
            for (int j = 0; j < 4; ++j)
                for (int side = 0; side < 2; ++side)
                {
                    allpass_f& tail = *tails[side][j];
                    distances (tail.reach, room + start, m, distance[side][j]);
                    allAhead = allAhead && before (distance[side][j], m, 0);
                }
            if (allAhead)
                for (int j = 0; j < 4; ++j)
                {
                    float made[2][glideRun];
                    for (int side = 0; side < 2; ++side)
                    {
                        allpass_f& tail = *tails[side][j];
                        guards::refresh (tail.buffer, tail.size);
                        readsahead<false> (tail.buffer, tail.index, tail.size, distance[side][j], m, 0.0f, made[side]);
                    }
                    for (int i = 0; i < m; ++i)
                    {
                        ahead[j][2 * i] = made[0][i];
                        ahead[j][2 * i + 1] = made[1][i];
                    }
                }
            if (allAhead)
            {
                // Nothing read in the loop: the writes wait for its end.
                float written[4][2 * glideRun];
                for (int i = 0; i < m; ++i)
                {
                    stereo v = stereo::of (tL[start + i], tR[start + i]);
                    for (int j = 0; j < 4; ++j)
                    {
                        stereo w;
                        v = allpass_f::step (stereo::load (ahead[j] + 2 * i), feedback[j], v, w);
                        w.store (written[j] + 2 * i);
                    }
                    tL[start + i] = v.left();
                    tR[start + i] = v.right();
                }
                for (int j = 0; j < 4; ++j)
                {
                    allpass_f &l = *tails[0][j], &r = *tails[1][j];
                    layin (l.buffer, l.index, l.size, r.buffer, r.index, r.size, written[j], m);
                }
                continue;
            }
            for (int i = 0; i < m; ++i)
            {
                stereo v = stereo::of (tL[start + i], tR[start + i]);
                for (int j = 0; j < 4; ++j)
                {
                    allpass_f &l = *tails[0][j], &r = *tails[1][j];
                    const stereo read = stereo::of (readback (l.buffer, l.index, l.size, distance[0][j][i]),
                                                    readback (r.buffer, r.index, r.size, distance[1][j][i]));
                    stereo w;
                    v = allpass_f::step (read, feedback[j], v, w);
                    push (l.buffer, l.index, l.size, r.buffer, r.index, r.size, w);
                }
                tL[start + i] = v.left();
                tR[start + i] = v.right();
            }
        }
    }

    // The sweeps of the tank's modulated lines, as processrun has them.
    tankL1.locate (apmL1, gs, n);
    tankR1.locate (apmR1, gn, n);
    const auto& tankL2 = tankR1.fits (apmL2) ? tankR1 : (tankL2own.locate (apmL2, gn, n), tankL2own);
    const auto& tankR2 = tankL1.fits (apmR2) ? tankL1 : (tankR2own.locate (apmR2, gs, n), tankR2own);
    const float* const nestedM[2] = { gs, gn };

    // The tank's lines read across their guards.
    float* const guarded[][2] = {
        { delayL1.buffer, delayR1.buffer }, { delayL2.buffer, delayR2.buffer }, { delayL3.buffer, delayR3.buffer },
        { delayL4.buffer, delayR4.buffer }, { ap2L.buffer1, ap2R.buffer1 }, { ap2L.buffer2, ap2R.buffer2 },
        { ap3L.buffer1, ap3R.buffer1 }, { ap3L.buffer2, ap3R.buffer2 }, { ap3L.buffer3, ap3R.buffer3 },
    };
    const int* const guardedSizes[][2] = {
        { &delayL1.size, &delayR1.size }, { &delayL2.size, &delayR2.size }, { &delayL3.size, &delayR3.size },
        { &delayL4.size, &delayR4.size }, { &ap2L.size1, &ap2R.size1 }, { &ap2L.size2, &ap2R.size2 },
        { &ap3L.size1, &ap3R.size1 }, { &ap3L.size2, &ap3R.size2 }, { &ap3L.size3, &ap3R.size3 },
    };
    const auto refresh = [&]
    {
        for (int q = 0; q < 9; ++q)
            for (int side = 0; side < 2; ++side)
                guards::refresh (guarded[q][side], *guardedSizes[q][side]);
        for (allpassm_f* line : { &apmL1, &apmR1, &apmL2, &apmR2 })
            line->buffer[-1] = line->buffer[line->size - 1];
    };

    for (int start = 0; start < n; start += glideRun)
    {
        const int m = std::min (n - start, glideRun);
        const float* const p = room + start;
        refresh();

        // The tank's plain lines, read where they are before each sample writes.
        cubicpair ends, d1, d2, d3, ap2first, ap2second, ap3second, ap3third;
        const auto delays = [&] (cubicpair& c, const delay_f& l, const delay_f& r)
        {
            c.set (0, l.buffer, l.index, l.size, l.reach, p, m, false);
            c.set (1, r.buffer, r.index, r.size, r.reach, p, m, false);
        };
        // Each branch is fed from the end of the other.
        delays (ends, delayR4, delayL4);
        delays (d1, delayL1, delayR1);
        delays (d2, delayL2, delayR2);
        delays (d3, delayL3, delayR3);
        ap2first.set (0, ap2L.buffer1, ap2L.index1, ap2L.size1, ap2L.reach1, p, m, true);
        ap2first.set (1, ap2R.buffer1, ap2R.index1, ap2R.size1, ap2R.reach1, p, m, true);
        ap2second.set (0, ap2L.buffer2, ap2L.index2, ap2L.size2, ap2L.reach2, p, m, true);
        ap2second.set (1, ap2R.buffer2, ap2R.index2, ap2R.size2, ap2R.reach2, p, m, true);
        ap3second.set (0, ap3L.buffer2, ap3L.index2, ap3L.size2, ap3L.reach2, p, m, true);
        ap3second.set (1, ap3R.buffer2, ap3R.index2, ap3R.size2, ap3R.reach2, p, m, true);
        ap3third.set (0, ap3L.buffer3, ap3L.index3, ap3L.size3, ap3L.reach3, p, m, true);
        ap3third.set (1, ap3R.buffer3, ap3R.index3, ap3R.size3, ap3R.reach3, p, m, true);

        // The modulated all-passes' two samples (nominal - mod + t back; with
        // no room, the plain delay by the straight line), and line 1 of the
        // three-stage ones (its room gliding as well): all ahead where they
        // can be, else in the loop from where the line then is.
        float apmDistance[4][glideRun], apmNewer[4][glideRun], apmOlder[4][glideRun], nestedDistance[2][glideRun], nestedRead[2][glideRun];
        bool apmAhead[4], nestedAhead[2];
        allpassm_f* const apms[4] = { &apmL1, &apmR1, &apmL2, &apmR2 };
        {
            const modsweep* const sweeps[4] = { &tankL1, &tankR1, &tankL2, &tankR2 };
            for (int q = 0; q < 4; ++q)
            {
                const allpassm_f& line = *apms[q];
                if (line.mod == 0)
                    distances (line.reach, p, m, apmDistance[q]);
                else
                    sweptdistances (line, *sweeps[q], start, p, m, apmDistance[q]);
                apmAhead[q] = before (apmDistance[q], m, 0);
                if (apmAhead[q])
                {
                    // Four at a time where they take consecutive slots (its
                    // ring keeps a copy of its last slot before its first).
                    const float* d = apmDistance[q];
                    int j = 0;
                    for (int at = line.writeIndex; line.size >= 4 && j + 4 <= m; j += 4)
                    {
                        const int whole = (int) d[j];
                        int slot = at - whole;
                        slot += slot < 0 ? line.size : 0;
                        if (whole == (int) d[j + 3] && slot + 3 < line.size)
                        {
                            quad::load (line.buffer + slot).store (apmNewer[q] + j);
                            quad::load (line.buffer + slot - 1).store (apmOlder[q] + j);
                        }
                        else
                            for (int i = j; i < j + 4; ++i)
                            {
                                const backread r = readback (onward (at, line.size, i - j), line.size, d[i]);
                                apmNewer[q][i] = line.buffer[r.newer];
                                apmOlder[q][i] = line.buffer[r.older];
                            }
                        at += 4;
                        at -= at >= line.size ? line.size : 0;
                    }
                    for (; j < m; ++j)
                    {
                        const backread r = readback (onward (line.writeIndex, line.size, j), line.size, d[j]);
                        apmNewer[q][j] = line.buffer[r.newer];
                        apmOlder[q][j] = line.buffer[r.older];
                    }
                }
            }
            for (int side = 0; side < 2; ++side)
            {
                const allpass3_f& ap = side == 0 ? ap3L : ap3R;
                for (int j = 0; j < m; ++j)
                {
                    const float depthNow = ap.room.at (p[j]);
                    nestedDistance[side][j] = (ap.reach1.at (p[j]) - depthNow) + allpassdetail::sweep (depthNow, nestedM[side][start + j]);
                }
                nestedAhead[side] = before (nestedDistance[side], m, 0);
                if (nestedAhead[side])
                    for (int j = 0, at = ap.writeIndex1; j < m; ++j)
                    {
                        const backread r = readback (at, ap.size1, nestedDistance[side][j]);
                        nestedRead[side][j] = allpass3<float>::interpolate (r.frac, ap.buffer1[r.newer], ap.buffer1[r.older]);
                        if (++at == ap.size1)
                            at = 0;
                    }
            }
        }

        // What the loop takes that does not depend on the tank, left and right side by side.
        float x2[2 * glideRun], feedback1[2 * glideRun], feedback2[2 * glideRun];
        float loop[glideRun], g1[glideRun], g2[glideRun], g3[glideRun];
        for (int j = 0; j < m; ++j)
        {
            const int i = start + j;
            x2[2 * j] = tR[i] * crossFeed + yL[i];
            x2[2 * j + 1] = tL[i] * crossFeed + yR[i];
            feedback1[2 * j] = apmL1.feedback + es[i];
            feedback1[2 * j + 1] = apmR1.feedback + en[i];
            feedback2[2 * j] = apmL2.feedback + en[i];
            feedback2[2 * j + 1] = apmR2.feedback + es[i];
            // Each pass round the loop takes the gains of the lengths it has now.
            loop[j] = loopGainGlide.at (p[j]);
            g1[j] = decayGlide[0].at (p[j]);
            g2[j] = decayGlide[1].at (p[j]);
            g3[j] = decayGlide[2].at (p[j]);
        }

        // The output taps, where they read after each sample's writes: t back
        // from each line's position then (line 1 of the three-stage all-passes
        // from its reference position, 2 x room ahead of where it writes,
        // which is nominal - room back). Those the sub-run cannot write over
        // before its end are read after its loop, the rest in it.
        struct tapline
        {
            const float* ring;
            const int& index;
            int size;
        };
        const tapline l2 { delayL2.buffer, delayL2.index, delayL2.size }, l3 { delayL3.buffer, delayL3.index, delayL3.size },
            l4 { delayL4.buffer, delayL4.index, delayL4.size }, r2 { delayR2.buffer, delayR2.index, delayR2.size },
            r3 { delayR3.buffer, delayR3.index, delayR3.size }, r4 { delayR4.buffer, delayR4.index, delayR4.size },
            ap2l1 { ap2L.buffer1, ap2L.index1, ap2L.size1 }, ap2l2 { ap2L.buffer2, ap2L.index2, ap2L.size2 },
            ap2r1 { ap2R.buffer1, ap2R.index1, ap2R.size1 }, ap2r2 { ap2R.buffer2, ap2R.index2, ap2R.size2 },
            ap3l1 { ap3L.buffer1, ap3L.writeIndex1, ap3L.size1 }, ap3l2 { ap3L.buffer2, ap3L.index2, ap3L.size2 },
            ap3l3 { ap3L.buffer3, ap3L.index3, ap3L.size3 }, ap3r1 { ap3R.buffer1, ap3R.writeIndex1, ap3R.size1 },
            ap3r2 { ap3R.buffer2, ap3R.index2, ap3R.size2 }, ap3r3 { ap3R.buffer3, ap3R.index3, ap3R.size3 };
        const glide *const o = outputReach, *const x = extraReach;
        struct tapsource
        {
            const tapline& line;
            const glide& reach;
            const allpass3_f* first = nullptr; // line 1 of this three-stage all-pass
        };
        const tapsource sources[31] = {
            { l3, o[7] }, { r3, o[9] }, { l3, o[0] }, { r2, x[0] }, { r3, o[1] }, // left: a
            { l2, o[8] }, // b
            { l4, o[10] }, { ap2l1, x[4] }, { ap2l2, x[6] }, { ap2r2, x[8] }, { ap3l1, x[10], &ap3L }, { ap3l2, x[12] }, { ap3l3, x[14] },
            { ap3r2, x[18] }, // c
            { l4, x[16] }, // d
            { r3, o[1] }, { l3, o[3] }, { r3, o[5] }, { l4, o[6] }, { l2, x[1] }, { l3, x[3] }, // right: a
            { r2, o[2] }, // b
            { r4, o[4] }, { ap2r1, x[5] }, { ap2r2, x[7] }, { ap2l2, x[9] }, { ap3r1, x[11], &ap3R }, { ap3r2, x[13] }, { ap3r3, x[15] },
            { ap3l2, x[19] }, // c
            { r4, x[17] }, // d
        };
        float tapDistance[31][glideRun];
        int inLoop[31], inLoopCount = 0;
        bool afterLoop[31];
        for (int k = 0; k < 31; ++k)
        {
            const tapsource& t = sources[k];
            float* const d = tapDistance[k];
            distances (t.reach, p, m, d);
            if (t.first != nullptr)
                for (int j = 0; j < m; ++j)
                {
                    const float nominal = t.first->reach1.at (p[j]), depthNow = t.first->room.at (p[j]);
                    d[j] += nominal - depthNow;
                    if (d[j] > nominal + depthNow)
                        d[j] -= nominal + depthNow;
                }
            // The slots the sub-run writes after sample j are the next m - 1 - j
            // from its position then: both samples read must lie further back
            // (and not at the position itself, less than a sample back). A
            // plain tap's distance moves one way through the sub-run, so its
            // ends bound it; line 1's may wrap round.
            float nearest = std::min (d[0], d[m - 1]), furthest = std::max (d[0], d[m - 1]);
            if (t.first != nullptr)
                for (int j = 0; j < m; ++j)
                {
                    nearest = std::min (nearest, d[j]);
                    furthest = std::max (furthest, d[j]);
                }
            afterLoop[k] = (int) nearest >= 1 && (int) furthest + 1 < t.line.size - (m - 1);
            if (! afterLoop[k])
                inLoop[inLoopCount++] = k;
        }
        // The same tap heard on both sides (right a's first is left a's last)
        // is read once after the loop; in it (where the first is), both read.
        constexpr int twice = 15, first = 4;
        afterLoop[twice] = false;

        // The lines the loop reads nothing back from (their reads all ahead,
        // no tap on them in it) take its writes at its end.
        const auto tappedInLoop = [&] (const float* l, const float* r)
        {
            for (int q = 0; q < inLoopCount; ++q)
                if (sources[inLoop[q]].line.ring == l || sources[inLoop[q]].line.ring == r)
                    return true;
            return false;
        };
        struct deferred
        {
            bool defer;
            float both[2 * glideRun];
        };
        const auto aside = [&] (deferred& w, bool ahead, const float* l, const float* r) { w.defer = ahead && ! tappedInLoop (l, r); };
        deferred wApm1, wApm2, wDelay2, wAp2first, wAp2second, wDelay3, wAp3third, wAp3second, wAp3first, wDelay4;
        aside (wApm1, apmAhead[0] && apmAhead[1], nullptr, nullptr);
        aside (wApm2, apmAhead[2] && apmAhead[3], nullptr, nullptr);
        aside (wDelay2, d2.ahead, delayL2.buffer, delayR2.buffer);
        aside (wAp2first, ap2first.ahead, ap2L.buffer1, ap2R.buffer1);
        aside (wAp2second, ap2second.ahead, ap2L.buffer2, ap2R.buffer2);
        aside (wDelay3, d3.ahead, delayL3.buffer, delayR3.buffer);
        aside (wAp3third, ap3third.ahead, ap3L.buffer3, ap3R.buffer3);
        aside (wAp3second, ap3second.ahead, ap3L.buffer2, ap3R.buffer2);
        aside (wAp3first, nestedAhead[0] && nestedAhead[1], ap3L.buffer1, ap3R.buffer1);
        aside (wDelay4, ends.ahead, delayL4.buffer, delayR4.buffer);
        const auto write = [] (deferred& w, int j, float* l, int& il, int sl, float* r, int& ir, int sr, stereo x)
        {
            if (w.defer)
                x.store (w.both + 2 * j);
            else
                push (l, il, sl, r, ir, sr, x);
        };

        // The branches' blocks side by side through the sub-run.
        auto inputDamp = join (inputDampL, inputDampR), damp = join (dampL, dampR);
        auto diffuser = join (diffuserL, diffuserR), bassLpf = join (bassLpfL, bassLpfR);
        auto apm1 = join (apmL1, apmR1), apm2 = join (apmL2, apmR2);
        auto ap2 = join (ap2L, ap2R);
        auto ap3 = join (ap3L, ap3R);
        const stereo boost = stereo::both (bassBoost);
        // A modulated all-pass's two samples and the weight its interpolator
        // takes, from ahead or from where the line then is.
        const auto swept = [&] (int q, int j, float& newer, float& older)
        {
            if (apmAhead[q])
            {
                newer = apmNewer[q][j];
                older = apmOlder[q][j];
            }
            else
            {
                const allpassm_f& line = *apms[q];
                const backread r = readback (line.writeIndex, line.size, apmDistance[q][j]);
                newer = line.buffer[r.newer];
                older = line.buffer[r.older];
            }
        };
        // A pair read ahead, with room, side by side for the loop.
        struct pairahead
        {
            bool all;
            float newer[2 * glideRun], older[2 * glideRun], weight[2 * glideRun];
        } sweptahead[2];
        for (int pair = 0; pair < 2; ++pair)
        {
            const int ql = 2 * pair, qr = ql + 1;
            pairahead& a = sweptahead[pair];
            a.all = apmAhead[ql] && apmAhead[qr] && apms[ql]->mod != 0 && apms[qr]->mod != 0;
            for (int j = 0; a.all && j < m; ++j)
                for (const int q : { ql, qr })
                {
                    const int lane = q - ql;
                    a.newer[2 * j + lane] = apmNewer[q][j];
                    a.older[2 * j + lane] = apmOlder[q][j];
                    a.weight[2 * j + lane] = 1.0f - (apmDistance[q][j] - (float) (int) apmDistance[q][j]);
                }
        }
        float nestedBoth[2 * glideRun];
        const bool nestedAll = nestedAhead[0] && nestedAhead[1];
        for (int j = 0; nestedAll && j < m; ++j)
        {
            nestedBoth[2 * j] = nestedRead[0][j];
            nestedBoth[2 * j + 1] = nestedRead[1][j];
        }
        // Their read: all-pass interpolated, or the straight line where a line has no room.
        const auto sweptread = [&] (const allpassm<stereo>& s, int ql, int qr, int j)
        {
            const pairahead& a = sweptahead[ql / 2];
            if (a.all)
                return s.interpolate (stereo::load (a.weight + 2 * j), stereo::load (a.newer + 2 * j), stereo::load (a.older + 2 * j));
            float nl, ol, nr, orr;
            swept (ql, j, nl, ol);
            swept (qr, j, nr, orr);
            const stereo newer = stereo::of (nl, nr), older = stereo::of (ol, orr);
            const float fl = apmDistance[ql][j] - (float) (int) apmDistance[ql][j], fr = apmDistance[qr][j] - (float) (int) apmDistance[qr][j];
            stereo read = s.interpolate (stereo::of (1.0f - fl, 1.0f - fr), newer, older);
            if (apms[ql]->mod == 0 || apms[qr]->mod == 0)
            {
                const stereo straight = lerp (newer, older, stereo::of (fl, fr));
                read = stereo::of (apms[ql]->mod == 0 ? straight.left() : read.left(), apms[qr]->mod == 0 ? straight.right() : read.right());
            }
            return read;
        };
        const auto nestedat = [&] (int side, int j)
        {
            if (nestedAhead[side])
                return nestedRead[side][j];
            const allpass3_f& ap = side == 0 ? ap3L : ap3R;
            const backread r = readback (ap.writeIndex1, ap.size1, nestedDistance[side][j]);
            return allpass3<float>::interpolate (r.frac, ap.buffer1[r.newer], ap.buffer1[r.older]);
        };
        float tapped[31][tankRun];
        for (int j = 0; j < m; ++j)
        {
            const stereo xin = stereo::load (x2 + 2 * j);
            const stereo f = ends.at (j, stereo::both (0.0f));
            const stereo g1j = stereo::both (g1[j]), g2j = stereo::both (g2[j]);
            apm1.decay = g2j;
            apm2.decay = stereo::both (g3[j]);
            ap2.decay1 = g1j;
            ap2.decay2 = g2j;
            ap3.decay1 = g1j;
            ap3.decay2 = g1j;
            ap3.decay3 = g2j;

            const stereo d = inputDamp.process (xin);
            stereo a = damp.process ((bassLpf.process (diffuser.process (f)) * boost + f) * stereo::both (loop[j]) + d);

            stereo in;
            apm1.feedbackNow = stereo::load (feedback1 + 2 * j);
            a = apm1.step (sweptread (apm1, 0, 1, j), a, in);
            write (wApm1, j, apmL1.buffer, apmL1.writeIndex, apmL1.size, apmR1.buffer, apmR1.writeIndex, apmR1.size, in);

            const stereo delayed1 = d1.at (j, a);
            push (delayL1.buffer, delayL1.index, delayL1.size, delayR1.buffer, delayR1.index, delayR1.size, a);

            apm2.feedbackNow = stereo::load (feedback2 + 2 * j);
            a = apm2.step (sweptread (apm2, 2, 3, j), delayed1, in);
            write (wApm2, j, apmL2.buffer, apmL2.writeIndex, apmL2.size, apmR2.buffer, apmR2.writeIndex, apmR2.size, in);

            const stereo delayed2 = d2.at (j, a);
            write (wDelay2, j, delayL2.buffer, delayL2.index, delayL2.size, delayR2.buffer, delayR2.index, delayR2.size, a);

            stereo w, dd;
            a = ap2.step (delayed2, ap2first.at (j, stereo::both (0.0f)), ap2second.at (j, stereo::both (0.0f)), w, dd);
            write (wAp2first, j, ap2L.buffer1, ap2L.index1, ap2L.size1, ap2R.buffer1, ap2R.index1, ap2R.size1, w);
            write (wAp2second, j, ap2L.buffer2, ap2L.index2, ap2L.size2, ap2R.buffer2, ap2R.index2, ap2R.size2, dd);

            const stereo delayed3 = d3.at (j, a);
            write (wDelay3, j, delayL3.buffer, delayL3.index, delayL3.size, delayR3.buffer, delayR3.index, delayR3.size, a);

            stereo to3, to2, u1;
            a = ap3.step (delayed3, ap3third.at (j, stereo::both (0.0f)), ap3second.at (j, stereo::both (0.0f)),
                          nestedAll ? stereo::load (nestedBoth + 2 * j) : stereo::of (nestedat (0, j), nestedat (1, j)), to3, to2, u1);
            write (wAp3third, j, ap3L.buffer3, ap3L.index3, ap3L.size3, ap3R.buffer3, ap3R.index3, ap3R.size3, to3);
            write (wAp3second, j, ap3L.buffer2, ap3L.index2, ap3L.size2, ap3R.buffer2, ap3R.index2, ap3R.size2, to2);
            write (wAp3first, j, ap3L.buffer1, ap3L.writeIndex1, ap3L.size1, ap3R.buffer1, ap3R.writeIndex1, ap3R.size1, u1);
            write (wDelay4, j, delayL4.buffer, delayL4.index, delayL4.size, delayR4.buffer, delayR4.index, delayR4.size, a);

            for (int q = 0; q < inLoopCount; ++q)
            {
                const int k = inLoop[q];
                const tapline& t = sources[k].line;
                tapped[k][j] = readback (t.ring, t.index, t.size, tapDistance[k][j]);
            }
        }
        split (inputDamp, inputDampL, inputDampR);
        split (damp, dampL, dampR);
        split (diffuser, diffuserL, diffuserR);
        split (bassLpf, bassLpfL, bassLpfR);
        split (apm1, apmL1, apmR1);
        split (apm2, apmL2, apmR2);
        split (ap2, ap2L, ap2R);
        split (ap3, ap3L, ap3R);
        const auto lay = [m] (const deferred& w, float* l, int& il, int sl, float* r, int& ir, int sr)
        {
            if (w.defer)
                layin (l, il, sl, r, ir, sr, w.both, m);
        };
        lay (wApm1, apmL1.buffer, apmL1.writeIndex, apmL1.size, apmR1.buffer, apmR1.writeIndex, apmR1.size);
        lay (wApm2, apmL2.buffer, apmL2.writeIndex, apmL2.size, apmR2.buffer, apmR2.writeIndex, apmR2.size);
        lay (wDelay2, delayL2.buffer, delayL2.index, delayL2.size, delayR2.buffer, delayR2.index, delayR2.size);
        lay (wAp2first, ap2L.buffer1, ap2L.index1, ap2L.size1, ap2R.buffer1, ap2R.index1, ap2R.size1);
        lay (wAp2second, ap2L.buffer2, ap2L.index2, ap2L.size2, ap2R.buffer2, ap2R.index2, ap2R.size2);
        lay (wDelay3, delayL3.buffer, delayL3.index, delayL3.size, delayR3.buffer, delayR3.index, delayR3.size);
        lay (wAp3third, ap3L.buffer3, ap3L.index3, ap3L.size3, ap3R.buffer3, ap3R.index3, ap3R.size3);
        lay (wAp3second, ap3L.buffer2, ap3L.index2, ap3L.size2, ap3R.buffer2, ap3R.index2, ap3R.size2);
        lay (wAp3first, ap3L.buffer1, ap3L.writeIndex1, ap3L.size1, ap3R.buffer1, ap3R.writeIndex1, ap3R.size1);
        lay (wDelay4, delayL4.buffer, delayL4.index, delayL4.size, delayR4.buffer, delayR4.index, delayR4.size);
        for (allpassm_f* line : apms)
            line->readIndex = onward (line->readIndex, line->size, m);
        ap3L.readIndex1 = onward (ap3L.readIndex1, ap3L.size1, m);
        ap3R.readIndex1 = onward (ap3R.readIndex1, ap3R.size1, m);
        loopGain = loop[m - 1];

        // The taps the loop's writes left alone, from the positions they read
        // after its first sample.
        refresh();
        for (int k = 0; k < 31; ++k)
            if (afterLoop[k])
            {
                const tapline& t = sources[k].line;
                readsahead<false> (t.ring, onward (t.index, t.size, t.size - (m - 1)), t.size, tapDistance[k], m, 0.0f, tapped[k]);
            }
        if (afterLoop[first])
            std::copy_n (tapped[first], m, tapped[twice]);

        outputstage (tapped, start, m, inL, inR, outL, outR);
    }
}
} // namespace fv3
