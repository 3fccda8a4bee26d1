/*
 * Holds the 21 algorithm presets, one per reverb choice in table order, and turns a row into the
 * 18 parameter values that loading it writes. Rows store size, width, diffusion and modulation
 * depth as fractions, while those parameters run 0 to 100, so presetParameterValues scales these
 * four by 100. The other fourteen pass through unchanged, already inside their parameters' ranges.
 */
#include "Presets.h"

// Row order is choice order: the algorithm choice's index selects the row that loadAlgorithmPreset
// reads. The last three columns are 1 in every row.
const std::array<AlgorithmPreset, 21> algorithmPresets { {
    // name               size  width decay diff  pre  depth rate  hiMul loMul loFrq hiFrq  inHi    inLo  eqHi    eqLo  send  early late
    { "Classic Room S",   0.33f, 0.65f, 0.8f,  0.6f,  20, 0.3f,  0.15f, 0.6f,  0.0f,  200, 3000, 18000, 40,  17000, 80,  1, 1, 1 },
    { "Classic Room M",   0.45f, 0.65f, 1.2f,  0.65f, 25, 0.35f, 0.18f, 0.6f,  0.0f,  200, 3000, 17500, 40,  16000, 80,  1, 1, 1 },
    { "Classic Room L",   0.6f,  0.65f, 1.8f,  0.7f,  30, 0.4f,  0.2f,  0.6f,  0.0f,  200, 3000, 17000, 40,  15000, 80,  1, 1, 1 },
    { "Bright Room S",    0.3f,  1.0f,  0.7f,  0.75f, 12, 0.4f,  0.22f, 0.45f, 0.0f,  160, 8000, 18000, 80,  16000, 120, 1, 1, 1 },
    { "Bright Room M",    0.4f,  1.0f,  1.1f,  0.75f, 15, 0.45f, 0.25f, 0.45f, 0.0f,  160, 8000, 17500, 80,  15000, 120, 1, 1, 1 },
    { "Bright Room L",    0.52f, 1.0f,  1.75f, 0.75f, 18, 0.5f,  0.28f, 0.45f, 0.0f,  160, 8000, 17000, 80,  14000, 120, 1, 1, 1 },
    { "Dark Room S",      0.3f,  0.3f,  0.9f,  0.55f, 8,  0.25f, 0.12f, 0.8f,  0.5f,  80,  1500, 10000, 60,  6500,  150, 1, 1, 1 },
    { "Dark Room M",      0.42f, 0.3f,  1.35f, 0.55f, 10, 0.3f,  0.15f, 0.8f,  0.5f,  80,  1500, 10000, 60,  6500,  150, 1, 1, 1 },
    { "Dark Room L",      0.55f, 0.3f,  2.0f,  0.55f, 12, 0.35f, 0.18f, 0.8f,  0.5f,  80,  1500, 10000, 60,  6500,  150, 1, 1, 1 },
    { "Clear Chamber S",  0.45f, 0.65f, 1.3f,  0.7f,  16, 0.4f,  0.25f, 0.55f, 0.3f,  200, 4500, 17000, 80,  15500, 120, 1, 1, 1 },
    { "Clear Chamber M",  0.57f, 0.65f, 1.85f, 0.7f,  19, 0.45f, 0.28f, 0.55f, 0.3f,  200, 4500, 16500, 80,  15000, 120, 1, 1, 1 },
    { "Clear Chamber L",  0.7f,  0.65f, 2.6f,  0.7f,  22, 0.5f,  0.3f,  0.55f, 0.3f,  200, 4500, 16000, 80,  14500, 120, 1, 1, 1 },
    { "Dark Chamber S",   0.45f, 0.3f,  1.4f,  0.6f,  14, 0.45f, 0.25f, 0.75f, 0.55f, 90,  1700, 9000,  60,  7000,  150, 1, 1, 1 },
    { "Dark Chamber M",   0.58f, 0.3f,  2.05f, 0.6f,  17, 0.5f,  0.28f, 0.75f, 0.55f, 90,  1700, 9000,  60,  7000,  150, 1, 1, 1 },
    { "Dark Chamber L",   0.7f,  0.3f,  2.8f,  0.6f,  20, 0.55f, 0.3f,  0.75f, 0.55f, 90,  1700, 9000,  60,  7000,  150, 1, 1, 1 },
    { "Dense Room S",     0.4f,  0.65f, 1.0f,  0.9f,  10, 0.6f,  0.3f,  0.55f, 0.25f, 250, 6000, 14000, 80,  10000, 120, 1, 1, 1 },
    { "Dense Room M",     0.52f, 0.65f, 1.45f, 0.9f,  12, 0.65f, 0.33f, 0.55f, 0.25f, 250, 6000, 13500, 80,  9500,  120, 1, 1, 1 },
    { "Dense Room L",     0.65f, 0.65f, 2.0f,  0.9f,  14, 0.7f,  0.35f, 0.55f, 0.25f, 250, 6000, 13000, 80,  9000,  120, 1, 1, 1 },
    { "Vocal Room S",     0.25f, 0.65f, 0.6f,  0.7f,  6,  0.35f, 0.18f, 0.5f,  0.2f,  120, 6500, 14000, 100, 12000, 150, 1, 1, 1 },
    { "Vocal Room M",     0.35f, 0.65f, 0.9f,  0.7f,  8,  0.4f,  0.2f,  0.5f,  0.2f,  120, 6500, 14000, 100, 12000, 150, 1, 1, 1 },
    { "Vocal Room L",     0.45f, 0.65f, 1.2f,  0.7f,  10, 0.45f, 0.22f, 0.5f,  0.2f,  120, 6500, 14000, 100, 12000, 150, 1, 1, 1 },
} };

std::array<float, 18> presetParameterValues (const AlgorithmPreset& row)
{
    // The order must match presetParameterIds position by position, because freshValue and
    // loadAlgorithmPreset pair value i with id i. For example, a row's roomSize of 0.33 becomes 33
    // on Space Size's 0 to 100 scale, and the processor's 0.01 factor turns it back into 0.33 for
    // the engine.
    return { row.preDelay, row.decay, row.roomSize * 100.0f, row.width * 100.0f, row.diffusion * 100.0f,
             row.modRate, row.modDepth * 100.0f, row.dampingHiMult, row.dampingLoMult, row.dampingLoFreq,
             row.dampingHiFreq, row.earlySend, row.earlyLvl, row.lateLvl, row.inHiCut, row.inLoCut,
             row.eqHiCut, row.eqLoCut };
}
