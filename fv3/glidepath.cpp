// The late reverb while its room glides: process's flow through the blocks'
// gliding steps (see the overview in progenitor.h), with their arithmetic, so
// that the reference's sample-at-a-time flow gives the same bits. As on the
// fast path, where each line reads is located ahead of the loop that steps it,
// the loops take a left and a right block side by side, and the lines are
// read across the ends of their rings through the guards around them.

#include "progenitor.h"

#include <algorithm>

namespace fv3
{
namespace
{
constexpr int maxRun = modsweep::maxRun;
// The tank's sub-runs here: short enough that all they locate stays in the cache.
constexpr int glideRun = 32;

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

// Where a gliding line reads through n samples: sample i reads distance[i]
// back from where the line then is (position from + i): the slot `whole`
// samples back, and the fraction toward the one before it, as readback has
// them. Four samples at a time where the ring holds four.
template <int capacity>
struct located
{
    void locate (int from, int size, const float* distance, int n)
    {
        int i = 0, at = from;
        if (size >= 4)
        {
            const quadint ring = quadint::both (size), last = quadint::both (size - 1), zero = quadint::both (0);
            quadint ats = quadint::of (from, from + 1, from + 2, from + 3);
            ats = ats - ((ats > last) & ring);
            for (; i + 4 <= n; i += 4)
            {
                const quad d = quad::load (distance + i);
                const quadint k = truncate (d);
                quadint q = ats - k;
                q = q + ((q < zero) & ring);
                q.store (slot + i);
                k.store (whole + i);
                (d - tofloat (k)).store (frac + i);
                ats = ats + quadint::both (4);
                ats = ats - ((ats > last) & ring);
            }
            at = onward (from, size, i);
        }
        for (; i < n; ++i)
        {
            const int k = (int) distance[i];
            const int q = at - k;
            slot[i] = q < 0 ? q + size : q;
            whole[i] = k;
            frac[i] = distance[i] - (float) k;
            if (++at == size)
                at = 0;
        }
    }
    // The straight-line read at sample i: the older neighbour just before,
    // in the guard before the ring where the read is at its first slot.
    float straight (const float* ring, int i) const { return lerp (ring[slot[i]], ring[slot[i] - 1], frac[i]); }

    int slot[capacity], whole[capacity];
    float frac[capacity];
};

// A left and a right line's cubic reads through a sub-run, as readcubic has
// them: the four samples around each read lie side by side across the guards,
// where the read is at least two back and none of them is older than the
// ring's oldest; elsewhere (short lines, and reads at the far end of a ring)
// the read is readcubic's own.
struct cubicpair
{
    struct line
    {
        const float* ring;
        int size;
        bool newestInLine; // the newest sample where a read lies less than two back: the line's own newest, or the step's input
        located<glideRun> where;
    };

    void locate (int lane, const float* ring, int from, int size, const glide& reach, const float* progress, int m, bool newestInLine)
    {
        line& l = lines[lane];
        l.ring = ring;
        l.size = size;
        l.newestInLine = newestInLine;
        float distance[glideRun];
        distances (reach, progress, m, distance);
        l.where.locate (from, size, distance, m);
        for (int j = 0; j < m; ++j)
        {
            frac[2 * j + lane] = l.where.frac[j];
            const int k = l.where.whole[j];
            const bool across = k >= 2 && k + 2 <= size;
            odd[j] = lane == 0 ? ! across : (odd[j] || ! across);
        }
    }

    [[gnu::always_inline]] stereo read (int j, stereo newest) const
    {
        if (odd[j])
            return stereo::of (alone (lines[0], j, newest.left()), alone (lines[1], j, newest.right()));
        // Oldest to newest: the samples k + 2, k + 1, k and k - 1 back.
        const quad l = quad::load (lines[0].ring + lines[0].where.slot[j] - 2), r = quad::load (lines[1].ring + lines[1].where.slot[j] - 2);
        stereo y0, y1, y2, y3;
        transpose (l.low(), r.low(), y3, y2);
        transpose (l.high(), r.high(), y1, y0);
        const stereo f = stereo::load (frac + 2 * j);
        const stereo y = cubic (y0, y1, y2, y3, f);
        return stereo::of (f.left() == 0.0f ? y1.left() : y.left(), f.right() == 0.0f ? y1.right() : y.right());
    }
    static float alone (const line& l, int j, float newest)
    {
        const int at = onward (l.where.slot[j], l.size, l.where.whole[j] % l.size);
        return readcubic (l.ring, at, l.size, (float) l.where.whole[j] + l.where.frac[j], l.newestInLine ? l.ring[at == 0 ? l.size - 1 : at - 1] : newest);
    }

    line lines[2];
    float frac[2 * glideRun];
    bool odd[glideRun];
};

// x into a left and a right ring, through their guards, and their positions on.
[[gnu::always_inline]] inline void push (float* l, int& il, int sl, float* r, int& ir, int sr, stereo x)
{
    guards::write (l, sl, il, x.left());
    guards::write (r, sr, ir, x.right());
    if (++il == sl)
        il = 0;
    if (++ir == sr)
        ir = 0;
}
} // namespace

void progenitor2_f::glidepath (const float* inL, const float* inR, float* outL, float* outR, int n)
{
    float room[maxRun];
    for (int i = 0; i < n; ++i)
        room[i] = roomGlide.progress (i);

    float y[2 * maxRun];
    float gs[maxRun], gn[maxRun], es[maxRun], en[maxRun];
    front (inL, inR, n, y, gs, gn, es, en);

    // The input chains, a pair of stages at a time over the run: the left ones
    // swept by -g and +g in turn, all with feedback offset +e; the right ones
    // all by +g, with offset -e and +e in turn.
    chainUp.locate (chainL[0], gs, n);
    chainDown.locate (chainL[0], gn, n);
    for (int k = 0; k < 10; ++k)
    {
        const bool odd = k % 2 != 0;
        allpassm_f &l = chainL[k], &r = chainR[k];
        const float *ml = odd ? gs : gn, *el = es, *er = odd ? es : en;
        if (l.mod == 0 || r.mod == 0)
        {
            // A line with no modulation room reads by the straight line: each by its own step.
            for (int i = 0; i < n; ++i)
            {
                l.feedbackNow = l.feedback + el[i];
                y[2 * i] = l.process (y[2 * i], ml[i], room[i]);
                r.feedbackNow = r.feedback + er[i];
                y[2 * i + 1] = r.process (y[2 * i + 1], gs[i], room[i]);
            }
            continue;
        }
        // The read's older slot (the copy at -1 for slot 0) and its weight side by side.
        int older[2][maxRun];
        float weight[2 * maxRun], offset[2 * maxRun];
        const auto locate = [&] (const allpassm_f& line, const modsweep& shared, const float* m, modsweep& spare, int lane)
        {
            const modsweep* w = &shared;
            if (! shared.fits (line))
            {
                spare.locate (line, m, n);
                w = &spare;
            }
            float distance[maxRun];
            sweptdistances (line, *w, 0, room, n, distance);
            located<maxRun> r;
            r.locate (line.writeIndex, line.size, distance, n);
            for (int i = 0; i < n; ++i)
            {
                older[lane][i] = r.slot[i] - 1;
                weight[2 * i + lane] = 1.0f - r.frac[i];
            }
        };
        locate (l, odd ? chainUp : chainDown, ml, spareL[0], 0);
        locate (r, chainUp, gs, spareR[0], 1);
        for (int i = 0; i < n; ++i)
        {
            offset[2 * i] = el[i];
            offset[2 * i + 1] = er[i];
        }
        allpassm_f::process (l, r, { y, older[0], older[1], weight, offset }, n);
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
        located<maxRun> where[2][4];
        float distance[maxRun];
        allpass_f* const tails[2][4] = { { &tailL[0], &tailL[1], &tailL[2], &tailL[3] }, { &tailR[0], &tailR[1], &tailR[2], &tailR[3] } };
        stereo feedback[4];
        for (int j = 0; j < 4; ++j)
        {
            for (int side = 0; side < 2; ++side)
            {
                const allpass_f& tail = *tails[side][j];
                guards::refresh (tail.buffer, tail.size);
                distances (tail.reach, room, n, distance);
                where[side][j].locate (tail.index, tail.size, distance, n);
            }
            feedback[j] = stereo::of (tailL[j].feedback, tailR[j].feedback);
        }
        for (int i = 0; i < n; ++i)
        {
            stereo v = stereo::of (tL[i], tR[i]);
            for (int j = 0; j < 4; ++j)
            {
                allpass_f &l = *tails[0][j], &r = *tails[1][j];
                const stereo b = stereo::of (where[0][j].straight (l.buffer, i), where[1][j].straight (r.buffer, i));
                stereo w;
                v = allpass_f::step (b, feedback[j], v, w);
                push (l.buffer, l.index, l.size, r.buffer, r.index, r.size, w);
            }
            tL[i] = v.left();
            tR[i] = v.right();
        }
    }

    // The sweeps of the tank's modulated lines, as processrun has them.
    tankL1.locate (apmL1, gs, n);
    tankR1.locate (apmR1, gn, n);
    const auto& tankL2 = tankR1.fits (apmL2) ? tankR1 : (tankL2own.locate (apmL2, gn, n), tankL2own);
    const auto& tankR2 = tankL1.fits (apmR2) ? tankL1 : (tankR2own.locate (apmR2, gs, n), tankR2own);
    const float* const nestedM[2] = { gs, gn };

    // The tank's lines that a glide reads through their guards.
    float* const guarded[][2] = {
        { delayL1.buffer, delayR1.buffer }, { delayL2.buffer, delayR2.buffer }, { delayL3.buffer, delayR3.buffer },
        { delayL4.buffer, delayR4.buffer }, { ap2L.buffer1, ap2R.buffer1 }, { ap2L.buffer2, ap2R.buffer2 },
        { ap3L.buffer1, ap3R.buffer1 }, { ap3L.buffer2, ap3R.buffer2 }, { ap3L.buffer3, ap3R.buffer3 },
    };
    const int guardedSizes[][2] = {
        { delayL1.size, delayR1.size }, { delayL2.size, delayR2.size }, { delayL3.size, delayR3.size },
        { delayL4.size, delayR4.size }, { ap2L.size1, ap2R.size1 }, { ap2L.size2, ap2R.size2 },
        { ap3L.size1, ap3R.size1 }, { ap3L.size2, ap3R.size2 }, { ap3L.size3, ap3R.size3 },
    };
    for (int q = 0; q < 9; ++q)
        for (int side = 0; side < 2; ++side)
            guards::refresh (guarded[q][side], guardedSizes[q][side]);

    for (int start = 0; start < n; start += glideRun)
    {
        const int m = std::min (n - start, glideRun);
        const float* const p = room + start;
        float distance[glideRun];

        // The tank's plain lines, read where they are before each sample writes.
        cubicpair ends, d1, d2, d3, ap2first, ap2second, ap3second, ap3third;
        const auto pair = [&] (cubicpair& c, const delay_f& l, const delay_f& r)
        {
            c.locate (0, l.buffer, l.index, l.size, l.reach, p, m, false);
            c.locate (1, r.buffer, r.index, r.size, r.reach, p, m, false);
        };
        // Each branch is fed from the end of the other.
        pair (ends, delayR4, delayL4);
        pair (d1, delayL1, delayR1);
        pair (d2, delayL2, delayR2);
        pair (d3, delayL3, delayR3);
        ap2first.locate (0, ap2L.buffer1, ap2L.index1, ap2L.size1, ap2L.reach1, p, m, true);
        ap2first.locate (1, ap2R.buffer1, ap2R.index1, ap2R.size1, ap2R.reach1, p, m, true);
        ap2second.locate (0, ap2L.buffer2, ap2L.index2, ap2L.size2, ap2L.reach2, p, m, true);
        ap2second.locate (1, ap2R.buffer2, ap2R.index2, ap2R.size2, ap2R.reach2, p, m, true);
        ap3second.locate (0, ap3L.buffer2, ap3L.index2, ap3L.size2, ap3L.reach2, p, m, true);
        ap3second.locate (1, ap3R.buffer2, ap3R.index2, ap3R.size2, ap3R.reach2, p, m, true);
        ap3third.locate (0, ap3L.buffer3, ap3L.index3, ap3L.size3, ap3L.reach3, p, m, true);
        ap3third.locate (1, ap3R.buffer3, ap3R.index3, ap3R.size3, ap3R.reach3, p, m, true);

        // The modulated all-passes' two neighbours (nominal - mod + t back;
        // without room, the plain delay by the straight line), and line 1 of
        // the three-stage ones (its room gliding as well).
        located<glideRun> apm[4], nested[2];
        {
            const allpassm_f* const lines[4] = { &apmL1, &apmR1, &apmL2, &apmR2 };
            const modsweep* const sweeps[4] = { &tankL1, &tankR1, &tankL2, &tankR2 };
            for (int q = 0; q < 4; ++q)
            {
                const allpassm_f& line = *lines[q];
                if (line.mod == 0)
                    distances (line.reach, p, m, distance);
                else
                    sweptdistances (line, *sweeps[q], start, p, m, distance);
                apm[q].locate (line.writeIndex, line.size, distance, m);
            }
            for (int side = 0; side < 2; ++side)
            {
                const allpass3_f& ap = side == 0 ? ap3L : ap3R;
                for (int j = 0; j < m; ++j)
                {
                    const float depthNow = ap.room.at (p[j]);
                    distance[j] = (ap.reach1.at (p[j]) - depthNow) + allpassdetail::sweep (depthNow, nestedM[side][start + j]);
                }
                nested[side].locate (ap.writeIndex1, ap.size1, distance, m);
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
            int size, position;
        };
        const auto after = [] (const float* ring, int size, int index) { return tapline { ring, size, onward (index, size, 1) }; };
        const tapline l2 = after (delayL2.buffer, delayL2.size, delayL2.index), l3 = after (delayL3.buffer, delayL3.size, delayL3.index),
                      l4 = after (delayL4.buffer, delayL4.size, delayL4.index), r2 = after (delayR2.buffer, delayR2.size, delayR2.index),
                      r3 = after (delayR3.buffer, delayR3.size, delayR3.index), r4 = after (delayR4.buffer, delayR4.size, delayR4.index),
                      ap2l1 = after (ap2L.buffer1, ap2L.size1, ap2L.index1), ap2l2 = after (ap2L.buffer2, ap2L.size2, ap2L.index2),
                      ap2r1 = after (ap2R.buffer1, ap2R.size1, ap2R.index1), ap2r2 = after (ap2R.buffer2, ap2R.size2, ap2R.index2),
                      ap3l1 = after (ap3L.buffer1, ap3L.size1, ap3L.writeIndex1), ap3l2 = after (ap3L.buffer2, ap3L.size2, ap3L.index2),
                      ap3l3 = after (ap3L.buffer3, ap3L.size3, ap3L.index3), ap3r1 = after (ap3R.buffer1, ap3R.size1, ap3R.writeIndex1),
                      ap3r2 = after (ap3R.buffer2, ap3R.size2, ap3R.index2), ap3r3 = after (ap3R.buffer3, ap3R.size3, ap3R.index3);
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
        located<glideRun> taps[31];
        int inLoop[31], inLoopCount = 0;
        bool afterLoop[31];
        for (int k = 0; k < 31; ++k)
        {
            const tapsource& t = sources[k];
            distances (t.reach, p, m, distance);
            if (t.first != nullptr)
                for (int j = 0; j < m; ++j)
                {
                    const float nominal = t.first->reach1.at (p[j]), depthNow = t.first->room.at (p[j]);
                    distance[j] += nominal - depthNow;
                    if (distance[j] > nominal + depthNow)
                        distance[j] -= nominal + depthNow;
                }
            taps[k].locate (t.line.position, t.line.size, distance, m);
            // The slots the sub-run writes after sample j are the next m - 1 - j
            // from its position then: both samples read must lie further back
            // (and not at the position itself, less than a sample back).
            // A plain tap's distance moves one way through the sub-run, so its
            // ends bound it; line 1's may wrap round.
            int nearest = std::min (taps[k].whole[0], taps[k].whole[m - 1]), furthest = std::max (taps[k].whole[0], taps[k].whole[m - 1]);
            if (t.first != nullptr)
                for (int j = 0; j < m; ++j)
                {
                    nearest = std::min (nearest, taps[k].whole[j]);
                    furthest = std::max (furthest, taps[k].whole[j]);
                }
            afterLoop[k] = nearest >= 1 && furthest + 1 < t.line.size - (m - 1);
            if (! afterLoop[k])
                inLoop[inLoopCount++] = k;
        }

        // The branches' blocks side by side through the sub-run.
        auto inputDamp = join (inputDampL, inputDampR), damp = join (dampL, dampR);
        auto diffuser = join (diffuserL, diffuserR), bassLpf = join (bassLpfL, bassLpfR);
        auto apm1 = join (apmL1, apmR1), apm2 = join (apmL2, apmR2);
        auto ap2 = join (ap2L, ap2R);
        auto ap3 = join (ap3L, ap3R);
        const stereo boost = stereo::both (bassBoost);
        // The modulated all-passes' read: all-pass interpolated, or the
        // straight line where a line has no room. Their rings keep a copy of
        // the last slot before the first.
        const auto swept = [] (const allpassm<stereo>& s, const allpassm_f& l, const allpassm_f& r, const located<glideRun>& a,
                               const located<glideRun>& b, int j)
        {
            stereo older, newer;
            transpose (stereo::load (l.buffer + a.slot[j] - 1), stereo::load (r.buffer + b.slot[j] - 1), older, newer);
            stereo read = s.interpolate (stereo::of (1.0f - a.frac[j], 1.0f - b.frac[j]), newer, older);
            if (l.mod == 0 || r.mod == 0)
            {
                const stereo straight = lerp (newer, older, stereo::of (a.frac[j], b.frac[j]));
                read = stereo::of (l.mod == 0 ? straight.left() : read.left(), r.mod == 0 ? straight.right() : read.right());
            }
            return read;
        };
        for (allpassm_f* line : { &apmL1, &apmR1, &apmL2, &apmR2 })
            line->buffer[-1] = line->buffer[line->size - 1];
        const auto pushswept = [] (allpassm_f& l, allpassm_f& r, stereo in)
        {
            for (auto [line, x] : { std::pair { &l, in.left() }, std::pair { &r, in.right() } })
            {
                line->buffer[line->writeIndex] = x;
                if (line->writeIndex == line->size - 1)
                    line->buffer[-1] = x;
                if (++line->writeIndex == line->size)
                    line->writeIndex = 0;
            }
        };
        float tapped[31][tankRun];
        for (int j = 0; j < m; ++j)
        {
            const stereo xin = stereo::load (x2 + 2 * j);
            const stereo f = ends.read (j, stereo::both (0.0f));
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
            a = apm1.step (swept (apm1, apmL1, apmR1, apm[0], apm[1], j), a, in);
            pushswept (apmL1, apmR1, in);

            const stereo delayed1 = d1.read (j, a);
            push (delayL1.buffer, delayL1.index, delayL1.size, delayR1.buffer, delayR1.index, delayR1.size, a);

            apm2.feedbackNow = stereo::load (feedback2 + 2 * j);
            a = apm2.step (swept (apm2, apmL2, apmR2, apm[2], apm[3], j), delayed1, in);
            pushswept (apmL2, apmR2, in);

            const stereo delayed2 = d2.read (j, a);
            push (delayL2.buffer, delayL2.index, delayL2.size, delayR2.buffer, delayR2.index, delayR2.size, a);

            stereo w, dd;
            a = ap2.step (delayed2, ap2first.read (j, stereo::both (0.0f)), ap2second.read (j, stereo::both (0.0f)), w, dd);
            push (ap2L.buffer1, ap2L.index1, ap2L.size1, ap2R.buffer1, ap2R.index1, ap2R.size1, w);
            push (ap2L.buffer2, ap2L.index2, ap2L.size2, ap2R.buffer2, ap2R.index2, ap2R.size2, dd);

            const stereo delayed3 = d3.read (j, a);
            push (delayL3.buffer, delayL3.index, delayL3.size, delayR3.buffer, delayR3.index, delayR3.size, a);

            const located<glideRun> &nl = nested[0], &nr = nested[1];
            const stereo read1 = ap3.interpolate (stereo::of (nl.frac[j], nr.frac[j]), stereo::of (ap3L.buffer1[nl.slot[j]], ap3R.buffer1[nr.slot[j]]),
                                                  stereo::of (ap3L.buffer1[nl.slot[j] - 1], ap3R.buffer1[nr.slot[j] - 1]));
            stereo to3, to2, u1;
            a = ap3.step (delayed3, ap3third.read (j, stereo::both (0.0f)), ap3second.read (j, stereo::both (0.0f)), read1, to3, to2, u1);
            push (ap3L.buffer3, ap3L.index3, ap3L.size3, ap3R.buffer3, ap3R.index3, ap3R.size3, to3);
            push (ap3L.buffer2, ap3L.index2, ap3L.size2, ap3R.buffer2, ap3R.index2, ap3R.size2, to2);
            push (ap3L.buffer1, ap3L.writeIndex1, ap3L.size1, ap3R.buffer1, ap3R.writeIndex1, ap3R.size1, u1);
            push (delayL4.buffer, delayL4.index, delayL4.size, delayR4.buffer, delayR4.index, delayR4.size, a);

            for (int q = 0; q < inLoopCount; ++q)
            {
                const int k = inLoop[q];
                tapped[k][j] = taps[k].straight (sources[k].line.ring, j);
            }
        }
        for (int k = 0; k < 31; ++k)
            if (afterLoop[k])
                for (int j = 0; j < m; ++j)
                    tapped[k][j] = taps[k].straight (sources[k].line.ring, j);
        split (inputDamp, inputDampL, inputDampR);
        split (damp, dampL, dampR);
        split (diffuser, diffuserL, diffuserR);
        split (bassLpf, bassLpfL, bassLpfR);
        split (apm1, apmL1, apmR1);
        split (apm2, apmL2, apmR2);
        split (ap2, ap2L, ap2R);
        split (ap3, ap3L, ap3R);
        for (allpassm_f* line : { &apmL1, &apmR1, &apmL2, &apmR2 })
            line->readIndex = onward (line->readIndex, line->size, m);
        ap3L.readIndex1 = onward (ap3L.readIndex1, ap3L.size1, m);
        ap3R.readIndex1 = onward (ap3R.readIndex1, ap3R.size1, m);
        loopGain = loop[m - 1];

        outputstage (tapped, start, m, inL, inR, outL, outR);
    }
}
} // namespace fv3
