// Peer and service texts through the cipher layer: the first byte picks the reader, the rest is
// the text. Every failure must be one of the system's exceptions; nothing may read or write out of
// range or allocate without bound.
#include "common/crypto/vxsecurity.h"

#include "common/crypto/blowfish.h"
#include "common/crypto/rsa.h"
#include "common/crypto/xxbase64.h"
#include "tests/common/support/rsa_vectors.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string key = "fuzz key", phrase = "fuzz phrase";
    try {
        switch (data[0] % 9) {
        case 0:
            XXBase64Decode(text);
            break;
        case 1: {
            TBlowfish bf;
            bf.CipherMode = static_cast<TCipherMode>(text.size() % 4);
            bf.StringMode = text.size() % 2 ? TStringMode::smEncode : TStringMode::smNormal;
            bf.SetKey(key);
            bf.SetIV(phrase);
            bf.DecryptString(text);
            break;
        }
        case 2:
            DecodeString(true, text.size() % 2 == 0, text, phrase, key);
            VXInternalDecodeString(text);
            break;
        case 3:
            VXConversationDecodeString(text, phrase, key);
            break;
        case 4:
            // Arbitrary bytes as a compressed payload that passed its check.
            VXConversationDecodeString(EncodeString(true, true, "C" + text, phrase, key), phrase, key);
            break;
        case 5: {
            TRSA rsa;
            rsa.SetPublicKey(text);
            rsa.EncryptString("probe");
            break;
        }
        case 6:
            VXSSLDecodeString(text, vectors::kPrivate512);
            break;
        case 7: {
            TRSA rsa;
            rsa.SetSignature(text);
            break;
        }
        default: {
            TRSA rsa;
            rsa.SetPrivateKey(text);
            rsa.DecryptString(XXBase64Encode(std::string(64, 'c')));
            break;
        }
        }
    } catch (const Exception&) {
        // Refused input: what the callers see.
    }
    return 0;
}
