// Runs a fuzz target without libFuzzer: every seed file of the corpus folder,
// then a fixed number of deterministic mutations of them (bit flips, truncations,
// insertions, splices, random bytes). Under the sanitizers this is what makes
// an out-of-bounds read fail the test run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// The fuzz target linked with this driver defines this function. Its return value is ignored
// below, so a target reports a failure by trapping or through a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

using Input = std::vector<std::uint8_t>;

// Works on a copy of one seed and applies one to four rounds, each to the result of the round
// before. Without seeds it starts from an empty input, which only the insertion and random-bytes
// cases can make longer. Each choice comes from rng, so adding or removing a draw changes the
// inputs that follow.
static Input mutate(const std::vector<Input>& seeds, std::mt19937_64& rng) {
    Input in = seeds.empty() ? Input{} : seeds[rng() % seeds.size()];
    const int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds; ++r) {
        switch (rng() % 6) {
            case 0:  // flip a bit
                if (!in.empty()) {
                    in[rng() % in.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                }
                break;
            case 1:  // truncate
                // The new length runs from 0 to size - 1, so this shortens the input by at least
                // one byte.
                if (!in.empty()) in.resize(rng() % in.size());
                break;
            case 2:  // insert random bytes
                for (int k = static_cast<int>(rng() % 8); k > 0; --k) {
                    // The position may equal the size, which appends.
                    in.insert(
                        in.begin() + static_cast<long>(in.empty() ? 0 : rng() % (in.size() + 1)),
                        static_cast<std::uint8_t>(rng()));
                }
                break;
            case 3:  // set a byte to an interesting value
                if (!in.empty()) {
                    static const std::uint8_t vals[] = {0x00, 0x01, 0x7f, 0x80,
                                                        0x81, 0x82, 0x84, 0xff};
                    in[rng() % in.size()] = vals[rng() % sizeof vals];
                }
                break;
            case 4:  // splice with another seed
                if (!seeds.empty()) {
                    const Input& other = seeds[rng() % seeds.size()];
                    if (!other.empty()) {
                        const std::size_t from = rng() % other.size();
                        // Keeps a strictly shorter prefix of the input, then adds the other seed's
                        // tail from a random offset.
                        in.resize(in.empty() ? 0 : rng() % in.size());
                        in.insert(in.end(), other.begin() + static_cast<long>(from), other.end());
                    }
                }
                break;
            default:  // random bytes
                // Drops what earlier rounds made; the new length is 0 to 511.
                in.resize(rng() % 512);
                for (auto& b : in) b = static_cast<std::uint8_t>(rng());
                break;
        }
    }
    return in;
}

int main(int argc, char** argv) {
    std::vector<Input> seeds;
    if (argc > 1 && std::filesystem::is_directory(argv[1])) {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
            files.push_back(e.path());
        }
        // Directory order is unspecified, and mutate picks seeds by index, so sorting keeps the
        // choice the same from run to run.
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        }
    }
    // Text that is not a number gives 0, which runs the seeds alone.
    const long runs = argc > 2 ? std::atol(argv[2]) : 10000;
    for (const Input& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
    // A fixed start value lets a failing mutation be met again with the same corpus.
    std::mt19937_64 rng(0x637578);
    for (long i = 0; i < runs; ++i) {
        const Input in = mutate(seeds, rng);
        LLVMFuzzerTestOneInput(in.data(), in.size());
    }
    std::printf("%zu seeds, %ld mutations\n", seeds.size(), runs);
    return 0;
}
