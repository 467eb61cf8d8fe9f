#include "common/crypto/blowfish.h"

#include "common/base/cpufeatures.h"
#include "common/crypto/blowfishsliced.h"
#include "common/crypto/blowfishtables.h"
#include "common/crypto/xxbase64.h"

#include <string.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

inline std::uint32_t LoadBE(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

inline std::uint64_t LoadBE64(const unsigned char* p) {
    return static_cast<std::uint64_t>(LoadBE(p)) << 32 | LoadBE(p + 4);
}

inline void StoreBE(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline void StoreBE64(unsigned char* p, std::uint64_t v) {
    StoreBE(p, static_cast<std::uint32_t>(v >> 32));
    StoreBE(p + 4, static_cast<std::uint32_t>(v));
}

#if defined(__x86_64__) || defined(__i386__)
// Bits 16 to 23 of x (BMI's bit field extract; written out, as its intrinsic is declared only for
// units built for BMI as a whole).
[[gnu::always_inline]] inline std::uint32_t SecondByteBextr(std::uint32_t x) {
    std::uint32_t byte;
    asm("bextr %2, %1, %0" : "=r"(byte) : "r"(x), "r"(16u | 8u << 8) : "cc");
    return byte;
}
#endif

} // namespace

// F(x) = ((S1[a] + S2[b]) ^ S3[c]) + S4[d], a the most significant byte.
#define QV_BF_F(x)                                                                                           \
    (((s_[0][(x) >> 24] + s_[1][((x) >> 16) & 0xFF]) ^ s_[2][((x) >> 8) & 0xFF]) + s_[3][(x)&0xFF])
#define QV_BF_ROUND(a, b, i) (a) ^= QV_BF_F(b) ^ p_[i]
#if defined(__x86_64__) || defined(__i386__)
// The same with the second byte (bits 16 to 23) taken by one BMI instruction, where a shift and a
// zero extension take two: only in a function entered where the processor has BMI.
#define QV_BF_F_BEXTR(x)                                                                                     \
    (((s_[0][(x) >> 24] + s_[1][SecondByteBextr(x)]) ^ s_[2][((x) >> 8) & 0xFF]) + s_[3][(x)&0xFF])
#else
#define QV_BF_F_BEXTR(x) QV_BF_F(x)
#endif

TBlowCore::TBlowCore() {
    std::memcpy(p_, blowfish_tables::kInitialP, sizeof p_);
    std::memcpy(s_, blowfish_tables::kInitialS, sizeof s_);
}

TBlowCore::~TBlowCore() {
    explicit_bzero(p_, sizeof p_);
    explicit_bzero(s_, sizeof s_);
}

void TBlowCore::EncryptBlock(std::uint32_t& left, std::uint32_t& right) const {
    std::uint32_t l = left ^ p_[0], r = right;
    QV_BF_ROUND(r, l, 1);
    QV_BF_ROUND(l, r, 2);
    QV_BF_ROUND(r, l, 3);
    QV_BF_ROUND(l, r, 4);
    QV_BF_ROUND(r, l, 5);
    QV_BF_ROUND(l, r, 6);
    QV_BF_ROUND(r, l, 7);
    QV_BF_ROUND(l, r, 8);
    QV_BF_ROUND(r, l, 9);
    QV_BF_ROUND(l, r, 10);
    QV_BF_ROUND(r, l, 11);
    QV_BF_ROUND(l, r, 12);
    QV_BF_ROUND(r, l, 13);
    QV_BF_ROUND(l, r, 14);
    QV_BF_ROUND(r, l, 15);
    QV_BF_ROUND(l, r, 16);
    left = r ^ p_[17];
    right = l;
}

void TBlowCore::DecryptBlock(std::uint32_t& left, std::uint32_t& right) const {
    std::uint32_t l = left ^ p_[17], r = right;
    QV_BF_ROUND(r, l, 16);
    QV_BF_ROUND(l, r, 15);
    QV_BF_ROUND(r, l, 14);
    QV_BF_ROUND(l, r, 13);
    QV_BF_ROUND(r, l, 12);
    QV_BF_ROUND(l, r, 11);
    QV_BF_ROUND(r, l, 10);
    QV_BF_ROUND(l, r, 9);
    QV_BF_ROUND(r, l, 8);
    QV_BF_ROUND(l, r, 7);
    QV_BF_ROUND(r, l, 6);
    QV_BF_ROUND(l, r, 5);
    QV_BF_ROUND(r, l, 4);
    QV_BF_ROUND(l, r, 3);
    QV_BF_ROUND(r, l, 2);
    QV_BF_ROUND(l, r, 1);
    left = r ^ p_[0];
    right = l;
}

// The rounds of several blocks at once, interleaved: each block waits for its own table loads, the
// others run meanwhile. A block is one 64-bit word, the half the next round reads in the low 32
// bits and the other above it, so a round is F of the low half, a rotation and an xor, and eight
// blocks stay in eight registers (as two 32-bit halves each they did not, and CBC encryption of
// four to eight chains took a tenth to a third more time). In: the left half xor-ed with the first
// P word in the low 32 bits, the right half above. Out: the left half (still to be xor-ed with the
// last P word) above, the right half in the low 32 bits. Decryption takes the P words the other
// way round. The P word is xor-ed before F's result comes, off the path from one round to the
// next (a tenth faster with four chains).
template <int N, bool Decrypt, bool Bextr>
[[gnu::always_inline]] inline void TBlowCore::Rounds(std::uint64_t block[N]) const {
#pragma GCC unroll 16
    for (int i = 1; i <= 16; ++i) {
        const std::uint32_t p = p_[Decrypt ? 17 - i : i];
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) {
            const auto x = static_cast<std::uint32_t>(block[k]);
            if constexpr (Bextr)
                block[k] = (std::rotl(block[k], 32) ^ p) ^ QV_BF_F_BEXTR(x);
            else
                block[k] = (std::rotl(block[k], 32) ^ p) ^ QV_BF_F(x);
        }
    }
}

#undef QV_BF_ROUND
#undef QV_BF_F_BEXTR
#undef QV_BF_F

void TBlowCore::SetKey(const unsigned char* key, std::size_t length) {
    std::memcpy(p_, blowfish_tables::kInitialP, sizeof p_);
    std::memcpy(s_, blowfish_tables::kInitialS, sizeof s_);
    std::size_t j = 0;
    for (auto& word : p_) {
        std::uint32_t k = 0;
        for (int b = 0; b < 4; ++b) {
            k = k << 8 | key[j];
            j = (j + 1) % length;
        }
        word ^= k;
    }
    std::uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        EncryptBlock(l, r);
        p_[i] = l;
        p_[i + 1] = r;
    }
    for (auto& box : s_) {
        for (int i = 0; i < 256; i += 2) {
            EncryptBlock(l, r);
            box[i] = l;
            box[i + 1] = r;
        }
    }
}

namespace {

// A schedule kept with its key.
struct TKeptSchedule {
    std::string key;
    std::shared_ptr<const TBlowCore> core;
};
constexpr std::size_t kKeptSchedules = 4;

} // namespace

std::shared_ptr<const TBlowCore> TBlowCore::SharedSchedule(std::string_view key) {
    // Every message of a conversation uses the same keys. A schedule pushed out of the list lives
    // on while a cipher holds it, and is wiped with its last holder.
    thread_local TKeptSchedule kept[kKeptSchedules];
    thread_local std::size_t nextKept = 0;
    for (const TKeptSchedule& k : kept) {
        if (k.core && k.key == key)
            return k.core;
    }
    auto core = std::make_shared<TBlowCore>();
    core->SetKey(reinterpret_cast<const unsigned char*>(key.data()), key.size());
    TKeptSchedule& slot = kept[nextKept++ % kKeptSchedules];
    explicit_bzero(slot.key.data(), slot.key.size());
    slot.key.assign(key);
    slot.core = core;
    return core;
}

void TBlowCore::EncryptECB(unsigned char* data, std::size_t blocks) const {
    for (std::size_t i = 0; i < blocks; ++i, data += 8) {
        std::uint32_t l = LoadBE(data), r = LoadBE(data + 4);
        EncryptBlock(l, r);
        StoreBE(data, l);
        StoreBE(data + 4, r);
    }
}

void TBlowCore::DecryptECB(unsigned char* data, std::size_t blocks) const {
    for (std::size_t i = 0; i < blocks; ++i, data += 8) {
        std::uint32_t l = LoadBE(data), r = LoadBE(data + 4);
        DecryptBlock(l, r);
        StoreBE(data, l);
        StoreBE(data + 4, r);
    }
}

void TBlowCore::EncryptCBC(unsigned char* data, std::size_t blocks, unsigned char chain[8]) const {
    std::uint32_t cl = LoadBE(chain), cr = LoadBE(chain + 4);
    for (std::size_t i = 0; i < blocks; ++i, data += 8) {
        cl ^= LoadBE(data);
        cr ^= LoadBE(data + 4);
        EncryptBlock(cl, cr);
        StoreBE(data, cl);
        StoreBE(data + 4, cr);
    }
    StoreBE(chain, cl);
    StoreBE(chain + 4, cr);
}

template <int N, bool Bextr> [[gnu::always_inline]] inline void TBlowCore::ChainGroup(TChain* group) const {
    std::size_t common = group[0].blocks;
    for (std::size_t k = 1; k < N; ++k)
        common = std::min(common, group[k].blocks);
    // Each chain register as Rounds takes a block, less the first P word: the left half below.
    std::uint64_t v[N];
    for (std::size_t k = 0; k < N; ++k)
        v[k] = std::rotl(LoadBE64(group[k].chain), 32);
    for (std::size_t i = 0; i < common; ++i) {
#pragma GCC unroll 8
        for (std::size_t k = 0; k < N; ++k)
            v[k] ^= std::rotl(LoadBE64(group[k].data + 8 * i), 32) ^ p_[0];
        Rounds<N, false, Bextr>(v);
#pragma GCC unroll 8
        for (std::size_t k = 0; k < N; ++k) {
            const std::uint64_t out = v[k] ^ static_cast<std::uint64_t>(p_[17]) << 32;
            StoreBE64(group[k].data + 8 * i, out);
            v[k] = std::rotl(out, 32);
        }
    }
    // What is left of the longer ones, each on its own.
    for (std::size_t k = 0; k < N; ++k) {
        StoreBE64(group[k].chain, std::rotl(v[k], 32));
        EncryptCBC(group[k].data + 8 * common, group[k].blocks - common, group[k].chain);
    }
}

template <int N> void TBlowCore::EncryptChainGroup(TChain* group) const {
    ChainGroup<N, false>(group);
}

#if defined(__x86_64__) || defined(__i386__)
// Where the processor has it (every one with AVX2 does), BMI takes the rounds' second byte in one
// instruction instead of a shift and a zero extension. The rounds of several chains are bound by
// the integer units, eleven operations a block and round, and this saves one: 5-10 % faster with
// two to eight chains on the AMD processor we measured, where it is one micro-op.
template <int N> [[gnu::target("bmi")]] void TBlowCore::EncryptChainGroupBextr(TChain* group) const {
    ChainGroup<N, true>(group);
}
#endif

void TBlowCore::EncryptCBCChains(TChain* chains, std::size_t count) const {
    // As many lanes as chains: a spare lane would cost as much as a used one.
    using TGroup = void (TBlowCore::*)(TChain*) const;
    static constexpr TGroup kGroups[kMaxChains + 1] = {
        nullptr,
        nullptr,
        &TBlowCore::EncryptChainGroup<2>,
        &TBlowCore::EncryptChainGroup<3>,
        &TBlowCore::EncryptChainGroup<4>,
        &TBlowCore::EncryptChainGroup<5>,
        &TBlowCore::EncryptChainGroup<6>,
        &TBlowCore::EncryptChainGroup<7>,
        &TBlowCore::EncryptChainGroup<8>,
    };
#if defined(__x86_64__) || defined(__i386__)
    static constexpr TGroup kBextrGroups[kMaxChains + 1] = {
        nullptr,
        nullptr,
        &TBlowCore::EncryptChainGroupBextr<2>,
        &TBlowCore::EncryptChainGroupBextr<3>,
        &TBlowCore::EncryptChainGroupBextr<4>,
        &TBlowCore::EncryptChainGroupBextr<5>,
        &TBlowCore::EncryptChainGroupBextr<6>,
        &TBlowCore::EncryptChainGroupBextr<7>,
        &TBlowCore::EncryptChainGroupBextr<8>,
    };
    static const bool bextr = CpuHasAvx2() && __builtin_cpu_supports("bmi");
    const TGroup* groups = bextr ? kBextrGroups : kGroups;
#else
    const TGroup* groups = kGroups;
#endif
    for (std::size_t c = 0; c < count;) {
        const std::size_t real = std::min<std::size_t>(kMaxChains, count - c);
        TChain* group = chains + c;
        c += real;
        if (real == 1)
            EncryptCBC(group[0].data, group[0].blocks, group[0].chain);
        else
            (this->*groups[real])(group);
    }
}

namespace {

// Threads that encrypt in CBC under one key at the same time (a friend's blocks in flight, each
// answered by its own serving thread) meet here. One of them encrypts while the others queue: it
// goes through its messages a segment at a time, up to kLanes chains at once (EncryptCBCChains),
// and between segments a queued message of the key takes a free lane; the others wait for their
// bytes. A message that finds nobody encrypting goes at once. When the lanes are full and messages
// still queue, the first of them starts encrypting too, up to kEncryptors threads at once: one
// thread alone would hold every block in flight to its pace (a chain's blocks wait for each other,
// so more lanes make each message slower). A chain alone costs four times as much per byte as one
// of eight (each round waits for its table loads), so the lanes are filled before another thread
// starts: with three threads of three lanes, a fifth of a download's bytes went through a lane
// alone and a third through two. Measured on downloads with 16 blocks in flight, two threads of
// eight lanes took a fifth to a quarter less of the friend's processor time per byte than three
// threads of three lanes did (with 8 blocks in flight or 16), and moved the download as fast or
// faster; two threads of six did about as well, three of eight no better. An encrypting thread that
// waited up to a millisecond or two for more messages before going on with few lanes took no less
// time per byte, and slowed the download. Once its own message is done an encrypting thread leaves
// at once, so its answer goes out: the lanes it still holds go back to the front of the queue, to
// be taken by another encrypting thread, or their first owner takes the turn. Each waiting thread
// is woken only for its own message (done, or its turn to encrypt), never all of them at each step.
// Keys are spread over a few slots by their hash; a message of another key in a slot is never a
// lane, it takes a turn of its own.
struct TTogetherJob {
    std::string_view key;
    TBlowCore::TChain rest; // what is left to encrypt
    bool done = false;
    bool turn = false; // given the turn to encrypt
    std::condition_variable wake;
};

struct TTogetherSlot {
    std::mutex lock;
    int encrypting = 0;
    std::deque<TTogetherJob*> waiting; // in arrival order, lanes handed back in front
};

constexpr std::size_t kTogetherSlots = 16;
constexpr std::size_t kSegmentBlocks = 1024; // 8 KiB of each lane between looks at the queue
constexpr std::size_t kLanes = 8;
constexpr int kEncryptors = 2;
static_assert(kLanes <= TBlowCore::kMaxChains);

TTogetherSlot& SlotOf(std::string_view key) {
    static TTogetherSlot slots[kTogetherSlots];
    return slots[std::hash<std::string_view>{}(key) % kTogetherSlots];
}

// Under the slot's lock: the first queued message starts encrypting, while there is room for it.
void GiveTurn(TTogetherSlot& slot) {
    if (slot.encrypting >= kEncryptors || slot.waiting.empty())
        return;
    TTogetherJob* next = slot.waiting.front();
    slot.waiting.pop_front();
    next->turn = true;
    ++slot.encrypting;
    next->wake.notify_one();
}

} // namespace

void EncryptCBCTogether(const TBlowCore& core, std::string_view key, unsigned char* data, std::size_t blocks,
                        unsigned char chain[8]) {
    TTogetherSlot& slot = SlotOf(key);
    TTogetherJob job;
    job.key = key;
    job.rest = {data, blocks, chain};
    std::unique_lock<std::mutex> guard(slot.lock);
    if (slot.encrypting > 0) {
        slot.waiting.push_back(&job);
        // Woken when done, or when given the turn (then out of the queue already).
        job.wake.wait(guard, [&] { return job.done || job.turn; });
        if (job.done)
            return;
    } else {
        ++slot.encrypting;
    }
    TTogetherJob* lanes[kLanes] = {&job};
    std::size_t count = 1;
    while (!job.done) {
        for (auto it = slot.waiting.begin(); it != slot.waiting.end() && count < kLanes;) {
            if ((*it)->key == key) {
                lanes[count++] = *it;
                it = slot.waiting.erase(it);
            } else {
                ++it;
            }
        }
        // What is still queued did not fit (or is of another key).
        GiveTurn(slot);
        std::size_t segment = kSegmentBlocks;
        for (std::size_t k = 0; k < count; ++k)
            segment = std::min(segment, lanes[k]->rest.blocks);
        TBlowCore::TChain chains[kLanes];
        for (std::size_t k = 0; k < count; ++k)
            chains[k] = {lanes[k]->rest.data, segment, lanes[k]->rest.chain};
        guard.unlock();
        core.EncryptCBCChains(chains, count);
        guard.lock();
        std::size_t left = 0;
        for (std::size_t k = 0; k < count; ++k) {
            TTogetherJob* lane = lanes[k];
            lane->rest.data += 8 * segment;
            lane->rest.blocks -= segment;
            if (lane->rest.blocks == 0) {
                lane->done = true;
                if (lane != &job)
                    lane->wake.notify_one();
            } else {
                lanes[left++] = lane;
            }
        }
        count = left;
    }
    // The lanes still running go back in front, in their order, and the first waiting message
    // (theirs, or one of another key) takes the turn.
    for (std::size_t k = count; k-- > 0;)
        slot.waiting.push_front(lanes[k]);
    --slot.encrypting;
    GiveTurn(slot);
}

void TBlowCore::DecryptCBC(unsigned char* data, std::size_t blocks, unsigned char chain[8]) const {
    // A long text goes 64 blocks at a time through the vector registers where the processor has
    // them (the S-boxes rearranged for it cost about as much as 64 blocks the way below).
    if (blocks >= kSlicedFrom) {
        const std::size_t done = blowfish_sliced::DecryptCBC(p_, s_, data, blocks, chain);
        data += 8 * done;
        blocks -= done;
    }
    std::uint32_t cl = LoadBE(chain), cr = LoadBE(chain + 4);
    std::size_t i = 0;
    // Each round waits for the one before it, but in CBC decryption the blocks do not wait for each
    // other: eight at once, then four, keep the processor's table loads busy.
    const auto several = [&]<int N>() {
        for (; i + N <= blocks; i += N, data += 8 * N) {
            std::uint64_t x[N], v[N];
            for (int k = 0; k < N; ++k) {
                x[k] = LoadBE64(data + 8 * k);
                v[k] = std::rotl(x[k], 32) ^ p_[17];
            }
            Rounds<N, true>(v);
            const std::uint64_t c = static_cast<std::uint64_t>(cl) << 32 | cr;
            StoreBE64(data, v[0] ^ static_cast<std::uint64_t>(p_[0]) << 32 ^ c);
            for (int k = 1; k < N; ++k)
                StoreBE64(data + 8 * k, v[k] ^ static_cast<std::uint64_t>(p_[0]) << 32 ^ x[k - 1]);
            cl = static_cast<std::uint32_t>(x[N - 1] >> 32);
            cr = static_cast<std::uint32_t>(x[N - 1]);
        }
    };
    several.template operator()<8>();
    several.template operator()<4>();
    for (; i < blocks; ++i, data += 8) {
        std::uint32_t xl = LoadBE(data), xr = LoadBE(data + 4);
        std::uint32_t l = xl, r = xr;
        DecryptBlock(l, r);
        StoreBE(data, l ^ cl);
        StoreBE(data + 4, r ^ cr);
        cl = xl;
        cr = xr;
    }
    StoreBE(chain, cl);
    StoreBE(chain + 4, cr);
}

void TBlowCore::EncryptCFB(unsigned char* data, std::size_t blocks, unsigned char chain[8]) const {
    std::uint32_t cl = LoadBE(chain), cr = LoadBE(chain + 4);
    for (std::size_t i = 0; i < blocks; ++i, data += 8) {
        EncryptBlock(cl, cr);
        cl ^= LoadBE(data);
        cr ^= LoadBE(data + 4);
        StoreBE(data, cl);
        StoreBE(data + 4, cr);
    }
    StoreBE(chain, cl);
    StoreBE(chain + 4, cr);
}

void TBlowCore::DecryptCFB(unsigned char* data, std::size_t blocks, unsigned char chain[8]) const {
    std::uint32_t cl = LoadBE(chain), cr = LoadBE(chain + 4);
    for (std::size_t i = 0; i < blocks; ++i, data += 8) {
        std::uint32_t xl = LoadBE(data), xr = LoadBE(data + 4);
        EncryptBlock(cl, cr);
        StoreBE(data, xl ^ cl);
        StoreBE(data + 4, xr ^ cr);
        cl = xl;
        cr = xr;
    }
    StoreBE(chain, cl);
    StoreBE(chain + 4, cr);
}

void TBlowCore::CryptOFB(unsigned char* data, std::size_t blocks, unsigned char chain[8]) const {
    std::uint32_t cl = LoadBE(chain), cr = LoadBE(chain + 4);
    for (std::size_t i = 0; i < blocks; ++i, data += 8) {
        EncryptBlock(cl, cr);
        StoreBE(data, LoadBE(data) ^ cl);
        StoreBE(data + 4, LoadBE(data + 4) ^ cr);
    }
    StoreBE(chain, cl);
    StoreBE(chain + 4, cr);
}

TBlowfish::TBlowfish() = default;

TBlowfish::~TBlowfish() {
    explicit_bzero(chain_, sizeof chain_);
    explicit_bzero(key_.data(), key_.size());
}

void TBlowfish::SetKey(const std::string& key) {
    if (key.empty() || key.size() > 56)
        throw EKeyError("Blowfish: Key must be between 1 and 56 bytes");
    core_ = TBlowCore::SharedSchedule(key);
    key_ = key;
    keySet_ = true;
}

void TBlowfish::SetIV(const std::string& iv) {
    // Byte i of the text folds onto byte i % 8 of the chain: eight at a time (a conversation's
    // phrase is set twice a message), then the rest.
    std::uint64_t folded = 0;
    std::size_t i = 0;
    for (; i + 8 <= iv.size(); i += 8) {
        std::uint64_t group = 0;
        std::memcpy(&group, iv.data() + i, 8);
        folded ^= group;
    }
    std::memcpy(chain_, &folded, sizeof chain_);
    for (; i < iv.size(); ++i)
        chain_[i % 8] ^= static_cast<unsigned char>(iv[i]);
    ivSet_ = true;
}

void TBlowfish::CheckState() const {
    if (!keySet_)
        throw EKeyError("Blowfish: Key not set");
    if (CipherMode != TCipherMode::ECB && !ivSet_)
        throw EKeyError("Blowfish: IV not set");
}

void TBlowfish::Transform(unsigned char* data, std::size_t blocks, bool encrypt) {
    switch (CipherMode) {
    case TCipherMode::ECB:
        encrypt ? core_->EncryptECB(data, blocks) : core_->DecryptECB(data, blocks);
        break;
    case TCipherMode::CBC:
        if (!encrypt)
            core_->DecryptCBC(data, blocks, chain_);
        else if (EncryptTogether && blocks >= kTogetherBlocks)
            EncryptCBCTogether(*core_, key_, data, blocks, chain_);
        else
            core_->EncryptCBC(data, blocks, chain_);
        break;
    case TCipherMode::CFB:
        encrypt ? core_->EncryptCFB(data, blocks, chain_) : core_->DecryptCFB(data, blocks, chain_);
        break;
    case TCipherMode::OFB:
        core_->CryptOFB(data, blocks, chain_);
        break;
    }
}

std::string TBlowfish::EncryptString(const std::string& text) {
    std::string data;
    data.reserve(text.size() + 8);
    data.append(text);
    return EncryptString(std::move(data));
}

std::string TBlowfish::EncryptString(std::string&& text) {
    CheckState();
    if (text.empty())
        return {};
    std::string data = std::move(text);
    const std::size_t pad = 8 - data.size() % 8;
    data.append(pad, static_cast<char>(pad));
    Transform(reinterpret_cast<unsigned char*>(data.data()), data.size() / 8, true);
    if (StringMode == TStringMode::smEncode)
        return XXBase64Encode(data);
    return data;
}

std::string TBlowfish::DecryptString(const std::string& text) {
    CheckState();
    if (text.empty())
        return {};
    return DecryptBlocks(StringMode == TStringMode::smEncode ? XXBase64Decode(text) : text);
}

std::string TBlowfish::DecryptString(std::string&& text) {
    CheckState();
    if (text.empty())
        return {};
    return DecryptBlocks(StringMode == TStringMode::smEncode ? XXBase64Decode(text) : std::move(text));
}

std::string TBlowfish::DecryptBlocks(std::string data) {
    DecryptFrom(data, 0);
    return data;
}

void TBlowfish::EncryptTail(std::string& text, std::size_t from) {
    // Refused before text is touched.
    CheckState();
    if (StringMode != TStringMode::smNormal)
        throw EInputError("Blowfish: EncryptTail takes raw bytes only");
    if (from >= text.size())
        return;
    const std::size_t size = text.size();
    text.append(8 - (size - from) % 8, '\0'); // the padding's room
    text.resize(EncryptTail(text.data(), size, from));
}

std::size_t TBlowfish::EncryptTail(char* data, std::size_t size, std::size_t from) {
    CheckState();
    if (StringMode != TStringMode::smNormal)
        throw EInputError("Blowfish: EncryptTail takes raw bytes only");
    if (from >= size)
        return size;
    const std::size_t pad = 8 - (size - from) % 8;
    std::memset(data + size, static_cast<int>(pad), pad);
    Transform(reinterpret_cast<unsigned char*>(data) + from, (size + pad - from) / 8, true);
    return size + pad;
}

void TBlowfish::DecryptTail(std::string& text, std::size_t from) {
    CheckState();
    if (StringMode != TStringMode::smNormal)
        throw EInputError("Blowfish: DecryptTail takes raw bytes only");
    if (from < text.size())
        DecryptFrom(text, from);
}

void TBlowfish::DecryptFrom(std::string& data, std::size_t from) {
    const std::size_t size = data.size() - from;
    if (size < 8)
        throw EInputError("Blowfish: Input not valid - too short");
    // A trailing partial block cannot come from EncryptString: refuse it rather than guess.
    if (size % 8 != 0)
        throw EInputError("Blowfish: Input not valid - incorrect length");
    Transform(reinterpret_cast<unsigned char*>(data.data()) + from, size / 8, false);
    const unsigned n = static_cast<unsigned char>(data.back());
    data.erase(data.size() - (n >= 1 && n <= 8 ? n : 1));
}

std::string TBlowfish::CBCMAC() {
    if (CipherMode != TCipherMode::CBC)
        throw EKeyError("Blowfish: Mode must be CBC for CBCMAC");
    CheckState();
    return std::string(reinterpret_cast<const char*>(chain_), sizeof chain_);
}

std::string TBlowfish::CBCMACText() {
    static const char kHex[] = "0123456789ABCDEF";
    std::string mac = CBCMAC();
    std::string out;
    out.reserve(16);
    for (unsigned char c : mac) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}
