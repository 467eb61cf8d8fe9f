// A bounded stand-in for libFuzzer: feeds every seed file of the folder given on the command line,
// then random mutations of them (and of nothing), to LLVMFuzzerTestOneInput. The sanitizers of the
// test build catch what goes wrong. QV_FUZZ_RUNS sets the number of mutated inputs (default 20000).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    std::vector<std::string> seeds;
    if (argc > 1 && std::filesystem::is_directory(argv[1])) {
        for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
            std::ifstream f(e.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
    }
    seeds.emplace_back();
    for (const auto& s : seeds)
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());

    long runs = 20000;
    if (const char* r = std::getenv("QV_FUZZ_RUNS"))
        runs = std::strtol(r, nullptr, 10);
    std::mt19937_64 rng(0x51ED5EED);
    for (long i = 0; i < runs; ++i) {
        std::string in = seeds[rng() % seeds.size()];
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < edits; ++k) {
            switch (rng() % 5) {
            case 0: // flip a byte
                if (!in.empty())
                    in[rng() % in.size()] = static_cast<char>(rng());
                break;
            case 1: // insert a byte
                in.insert(in.begin() + static_cast<long>(in.empty() ? 0 : rng() % (in.size() + 1)),
                          static_cast<char>(rng()));
                break;
            case 2: // erase a run
                if (!in.empty()) {
                    std::size_t at = rng() % in.size();
                    in.erase(at, 1 + rng() % 16);
                }
                break;
            case 3: // duplicate a run
                if (!in.empty()) {
                    std::size_t at = rng() % in.size();
                    std::string run = in.substr(at, 1 + rng() % 32);
                    in.insert(rng() % (in.size() + 1), run);
                }
                break;
            default: // cut
                if (!in.empty())
                    in.resize(rng() % in.size());
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(in.data()), in.size());
    }
    std::cout << "fuzz: " << seeds.size() << " seeds, " << runs << " mutated inputs" << std::endl;
    return 0;
}
