// The random generator every backend shares, so that a fixed seed gives the
// same snow on every platform. SplitMix64: small, fast and well mixed; the
// top 53 bits of each output make a double in [0, 1).
#include <chrono>

#include "platform/platform.h"

namespace plat {
namespace {
constexpr uint64_t kInitialState = 0x5EED'F1A4'E5u;  // fixed start of every run
uint64_t state = kInitialState;
}  // namespace

double Rnd() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

void Randomize() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    state = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) ^ kInitialState;
}

void SeedRandom(uint64_t seed) { state = seed; }

}  // namespace plat
