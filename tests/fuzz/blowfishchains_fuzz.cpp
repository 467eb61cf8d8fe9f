// Several messages encrypted in CBC at once (up to eight interleaved) against each encrypted alone: the
// same bytes and chain registers for any key, any number of chains and any lengths. The input: a
// key length and key, a chain count, one length per chain, then the bytes the chains are filled
// with (repeated as needed).
#include "common/crypto/blowfish.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t pos = 0;
    const auto next = [&]() -> std::uint8_t { return pos < size ? data[pos++] : 0; };
    const std::size_t keyLength = 1 + next() % 56;
    std::string key(keyLength, '\0');
    for (auto& c : key)
        c = static_cast<char>(next());
    const std::size_t count = next() % 12;
    std::vector<std::size_t> lengths(count);
    for (auto& n : lengths)
        n = next() % 48;
    std::size_t fill = pos;
    const auto filler = [&]() -> char {
        if (fill >= size)
            fill = pos;
        return fill < size ? static_cast<char>(data[fill++]) : '\x5a';
    };
    TBlowCore core;
    core.SetKey(reinterpret_cast<const unsigned char*>(key.data()), key.size());
    std::vector<std::string> alone(count), together(count);
    std::vector<std::array<unsigned char, 8>> aloneChains(count), togetherChains(count);
    std::vector<TBlowCore::TChain> chains;
    for (std::size_t i = 0; i < count; ++i) {
        alone[i].resize(8 * lengths[i]);
        for (auto& c : alone[i])
            c = filler();
        for (auto& c : aloneChains[i])
            c = static_cast<unsigned char>(filler());
        together[i] = alone[i];
        togetherChains[i] = aloneChains[i];
        core.EncryptCBC(reinterpret_cast<unsigned char*>(alone[i].data()), lengths[i], aloneChains[i].data());
        chains.push_back(
            {reinterpret_cast<unsigned char*>(together[i].data()), lengths[i], togetherChains[i].data()});
    }
    core.EncryptCBCChains(chains.data(), chains.size());
    for (std::size_t i = 0; i < count; ++i)
        if (together[i] != alone[i] || togetherChains[i] != aloneChains[i])
            __builtin_trap();
    return 0;
}
