// The binary text form on every path this processor runs (the plain loops and the vector units):
// the same answer, the same bytes or the same refusal, for any text. The input: a control byte,
// then a body. The body is decoded as it comes (behind "!" when the control's lowest bit is set),
// and it is encoded, on every path to the same text that decodes back to it; that text is then
// decoded once more with its length field lowered (bit 1) and one character replaced (bit 2), the
// new length, the place and the character taken from the body.
#include "common/base/binarytext.h"

#include "common/base/binarytextpath.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Outcome(TBinaryTextPath path, const std::string& text) {
    std::string out = "left over";
    try {
        DecodeDataIntoOn(path, text, out);
        return "bytes:" + out;
    } catch (const EConvertError& e) {
        if (!out.empty())
            std::abort();
        return std::string("refused:") + e.what();
    }
}

// The length field and the first two bytes of a text, as its first eight characters.
std::string Head(std::uint32_t n, unsigned char b0, unsigned char b1) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char six[6] = {static_cast<unsigned char>(n),
                                  static_cast<unsigned char>(n >> 8),
                                  static_cast<unsigned char>(n >> 16),
                                  static_cast<unsigned char>(n >> 24),
                                  b0,
                                  b1};
    std::string s;
    for (int g = 0; g < 6; g += 3) {
        const unsigned v =
            static_cast<unsigned>(six[g]) << 16 | static_cast<unsigned>(six[g + 1]) << 8 | six[g + 2];
        for (int k = 18; k >= 0; k -= 6)
            s += alphabet[(v >> k) & 63];
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const unsigned control = data[0];
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<TBinaryTextPath> paths;
    for (TBinaryTextPath p : {TBinaryTextPath::Scalar, TBinaryTextPath::Avx2, TBinaryTextPath::Avx512Vbmi})
        if (BinaryTextPathRuns(p))
            paths.push_back(p);
    const auto sameOnEveryPath = [&](const std::string& text) {
        const std::string plain = Outcome(TBinaryTextPath::Scalar, text);
        for (TBinaryTextPath p : paths)
            if (Outcome(p, text) != plain)
                std::abort();
    };

    sameOnEveryPath(control & 1 ? "!" + body : body);

    std::string text;
    AppendEncodedDataOn(TBinaryTextPath::Scalar, body, text);
    for (TBinaryTextPath p : paths) {
        std::string other;
        AppendEncodedDataOn(p, body, other);
        if (other != text || Outcome(p, text) != "bytes:" + body)
            std::abort();
    }
    const auto at = [&](std::size_t i) -> unsigned {
        return i < body.size() ? static_cast<unsigned char>(body[i]) : 0u;
    };
    if (control & 2) {
        const std::uint32_t n = static_cast<std::uint32_t>(body.size() * (control >> 3) / 31);
        text.replace(1, 8, Head(n, static_cast<unsigned char>(at(0)), static_cast<unsigned char>(at(1))));
    }
    if (control & 4 && body.size() >= 3) {
        const std::size_t place = (at(body.size() - 2) << 8 | at(body.size() - 1)) % (text.size() - 1) + 1;
        text[place] = body[body.size() / 2];
    }
    sameOnEveryPath(text);
    return 0;
}
