#pragma once

namespace fv3
{
// The reverb's noise wants the C library's classic generator: integers
// 0..32767, unseeded. glibc's rand has a 31-bit range and takes a lock, so we
// carry our own: a per-thread linear congruential sequence starting from
// seed 1, with no lock and no shared state between audio threads.
int rand15();

// Tests substitute a constant or scripted source; nullptr restores rand15's
// own sequence. Returns the source that was in place.
using rand15source = int (*)();
rand15source setrand15source (rand15source source);

// Restarts the calling thread's own sequence, as if nothing had drawn yet.
void resetrand15();
} // namespace fv3
