#!/usr/bin/env bash
# Sets up, builds everything and runs every test: everything under
# AddressSanitizer and UndefinedBehaviorSanitizer, the processor tests under
# ThreadSanitizer (parameter changes from other threads while audio runs), then
# the library, processor, editor and bundle tests (under Xvfb, for the editor windows).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
export CCACHE_BASEDIR="$PWD"

# Everything under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S . -B build/sanitize -DVELMORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/sanitize -j "$jobs"
(cd build/sanitize && xvfb-run -a -s "-screen 0 1280x1024x24" ctest -j "$jobs" --output-on-failure)

# Only what the processor tests need, in one process: about two minutes.
cmake -S . -B build/tsan -DVELMORA_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/tsan -j "$jobs" --target processor_tests
(cd build/tsan && TSAN_OPTIONS=halt_on_error=1 xvfb-run -a tests/processor_tests)

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test -j "$jobs"
(cd build/test && xvfb-run -a -s "-screen 0 1280x1024x24" ctest -j "$jobs" --output-on-failure)
