// The XML record API on the system's hot road: the binary text form of a 102400-byte file chunk
// beside a plain base64 of the same bytes (libcrypto's, in the same run), and a 150 KB peer
// envelope holding one such chunk, parsed and read, and built. Throughput is bytes of the
// binary value (codec) or of the envelope text (parse, build). Then the envelopes of one request
// and of its reply holding a chunk, read as the two peers read them in the form our peers write,
// beside the DOM reading of the same texts. Last the three texts of a block's read inside those
// envelopes: the opened request as the receiving side reads it, the same message as the file
// plug-in reads it, and the plug-in's reply of one byte and of a chunk as the asking side reads
// it, each flat beside the DOM; and the asking side's whole work on a block's reply.
#include "common/base/binarytext.h"
#include "common/base/binarytextpath.h"
#include "common/base/cpufeatures.h"
#include "common/crypto/vxsecurity.h"
#include "common/xml/xmlrecord.h"
#include "network/peerenvelope.h"
#include "network/tessalypool.h"
#include "plugins/files/fsrequest.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>

namespace {

constexpr std::size_t kChunk = 102400;

std::string RandomBytes(std::size_t n) {
    std::mt19937 rng(42);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

const std::string& Chunk() {
    static const std::string chunk = RandomBytes(kChunk);
    return chunk;
}

void BM_EncodeData(benchmark::State& state) {
    const std::string& chunk = Chunk();
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeData(chunk));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_EncodeData);

void BM_PlainBase64Encode(benchmark::State& state) {
    const std::string& chunk = Chunk();
    std::string out;
    for (auto _ : state) {
        // Allocated per call as EncodeData does.
        out.assign(4 * ((kChunk + 2) / 3) + 1, '\0');
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(kChunk));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_PlainBase64Encode);

void BM_DecodeData(benchmark::State& state) {
    const std::string text = EncodeData(Chunk());
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeData(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_DecodeData);

void BM_PlainBase64Decode(benchmark::State& state) {
    std::string b64(4 * ((kChunk + 2) / 3) + 1, '\0');
    int len =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                        reinterpret_cast<const unsigned char*>(Chunk().data()), static_cast<int>(kChunk));
    b64.resize(static_cast<std::size_t>(len));
    std::string out;
    for (auto _ : state) {
        out.assign(b64.size() / 4 * 3, '\0');
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(b64.data()), len);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_PlainBase64Decode);

// Each path of the binary text form over a block (100 KiB) and a large block (1 MiB): the plain
// loops (0), AVX2 (1) and AVX-512 VBMI (2), into buffers reused as a download reuses them.
// Throughput is bytes of the value. A path this processor lacks is reported as skipped.
void BM_EncodePath(benchmark::State& state) {
    const auto path = static_cast<TBinaryTextPath>(state.range(0));
    if (!BinaryTextPathRuns(path)) {
        state.SkipWithError("this processor lacks the units of the path");
        return;
    }
    const std::string bytes = RandomBytes(static_cast<std::size_t>(state.range(1)));
    std::string out;
    for (auto _ : state) {
        out.clear();
        AppendEncodedDataOn(path, bytes, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
}
BENCHMARK(BM_EncodePath)->ArgsProduct({{0, 1, 2}, {102400, 1048576}});

void BM_DecodePath(benchmark::State& state) {
    const auto path = static_cast<TBinaryTextPath>(state.range(0));
    if (!BinaryTextPathRuns(path)) {
        state.SkipWithError("this processor lacks the units of the path");
        return;
    }
    const std::string text = EncodeData(RandomBytes(static_cast<std::size_t>(state.range(1))));
    std::string out;
    for (auto _ : state) {
        DecodeDataIntoOn(path, text, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
}
BENCHMARK(BM_DecodePath)->ArgsProduct({{0, 1, 2}, {102400, 1048576}});

// A file-content reply as a peer sends it: header fields, a listing, and one chunk.
void FillEnvelope(const IXmlRecordPtr& env) {
    IXmlRecordPtr body = env->AddChild("Body");
    body->SetString("conversationId", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
    body->SetString("id", "4711");
    body->SetString("command", "FSReadFile");
    IXmlRecordPtr msg = body->AddChild("VXMessage");
    IXmlRecordPtr files = msg->AddChild("files");
    for (int i = 0; i < 140; ++i) {
        IXmlRecordPtr f = files->AddChild("file");
        f->SetInteger("@id", 1000 + i);
        f->SetString("@name", "Holiday picture number " + std::to_string(i) + ".jpg");
        f->SetInt64("@size", 1234567 + i);
        f->SetString("@modified", "2007-03-02 09:05:03");
    }
    msg->SetInt64("offset", 409600);
    msg->SetEncoded("data", Chunk());
}

std::string EnvelopeText() {
    IXmlRecordPtr env = TXmlDatabase::Create("<Envelope/>");
    FillEnvelope(env);
    return env->GetXml();
}

void BM_ParseAndReadEnvelope(benchmark::State& state) {
    const std::string text = EnvelopeText();
    for (auto _ : state) {
        IXmlRecordPtr env = TXmlDatabase::Create(text);
        IXmlRecordPtr body = env->Find("Body");
        benchmark::DoNotOptimize(body->GetString("conversationId"));
        benchmark::DoNotOptimize(body->GetInteger("id"));
        benchmark::DoNotOptimize(body->GetString("command"));
        IXmlRecordPtr msg = body->Find("VXMessage");
        benchmark::DoNotOptimize(msg->GetInt64("offset"));
        benchmark::DoNotOptimize(msg->GetRecordset("files/file")->Count());
        benchmark::DoNotOptimize(msg->GetEncoded("data"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["envelope_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseAndReadEnvelope)->Unit(benchmark::kMicrosecond);

void BM_BuildEnvelope(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        IXmlRecordPtr env = TXmlDatabase::Create("<Envelope/>");
        FillEnvelope(env);
        std::string text = env->GetXml();
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["envelope_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_BuildEnvelope)->Unit(benchmark::kMicrosecond);

const char kGuid[] = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
const char kPhrase[] = "bench-phrase-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP";
const char kKey[] = "bench-key-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTU";

// A one-byte read request as the sending side writes it.
std::string SealedRequest() {
    const std::string message =
        "<VXMessage><name>alice</name><filename>notes.txt</filename><offset>0</offset>"
        "<length>1</length></VXMessage>";
    return std::string("<?xml version=\"1.0\"?><Envelope><Body><conversationId>") + kGuid +
           "</conversationId><id>bob</id><command>FSRfc</command><EncryptedData>" +
           VXConversationEncodeString(message, kPhrase, kKey) +
           "</EncryptedData></Body></Envelope>\r\n\r\n\r\n\r\n";
}

// The answer of one chunk as the receiving side writes it.
std::string SealedReply() {
    const std::string answer =
        "<VXMessageResponse><data>" + EncodeData(Chunk()) + "</data></VXMessageResponse>";
    return BuildReplyEnvelope(kGuid, "<EncryptedData>" + VXConversationEncodeString(answer, kPhrase, kKey) +
                                         "</EncryptedData>");
}

// Argument 1: the flat reader; 0: the DOM.
void BM_ReadRequestEnvelope(benchmark::State& state) {
    const std::string text = SealedRequest();
    const bool flat = state.range(0) != 0;
    for (auto _ : state) {
        TIncomingEnvelope envelope =
            flat ? *ReadFlatIncomingEnvelope(text) : ReadIncomingEnvelopeWithDom(text);
        benchmark::DoNotOptimize(envelope.EncryptedData.data());
    }
    state.counters["envelope_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadRequestEnvelope)->Arg(0)->Arg(1);

void BM_ReadReplyEnvelope(benchmark::State& state) {
    const std::string text = SealedReply();
    const bool flat = state.range(0) != 0;
    for (auto _ : state) {
        TSealedReply reply;
        std::string cipher; // what the DOM gives: a copy
        if (flat) {
            reply = *ReadFlatSealedReply(text);
        } else {
            IXmlRecordPtr doc = TXmlDatabase::Create(text);
            cipher = doc->Find("/Envelope/Body/EncryptedData")->GetText();
            reply.EncryptedData = cipher;
            reply.ConversationId = doc->GetString("/Envelope/Body/conversationId");
        }
        benchmark::DoNotOptimize(reply.EncryptedData.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["envelope_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadReplyEnvelope)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A block's read as the asking side writes it (the pool's ReadFile), opened.
const char kReadMessage[] =
    "<VXMessage><user>alice</user><fileid>3</fileid><start>0</start><blocksize>1</blocksize></VXMessage>";

// Argument 1: the flat reader; 0: the DOM.
void BM_ReadPlainMessage(benchmark::State& state) {
    const std::string text = kReadMessage;
    const bool flat = state.range(0) != 0;
    for (auto _ : state) {
        TPlainMessage message = flat ? *ReadFlatPlainMessage(text) : ReadPlainMessageWithDom(text);
        benchmark::DoNotOptimize(message.Xml.data());
    }
}
BENCHMARK(BM_ReadPlainMessage)->Arg(0)->Arg(1);

// The fields the plug-in reads of a block's read.
void BM_ReadFSRequest(benchmark::State& state) {
    const std::string text = kReadMessage;
    const bool flat = state.range(0) != 0;
    for (auto _ : state) {
        const TFSRequest r = flat ? TFSRequest(text, "alice") : TFSRequest::WithDom(text, "alice");
        std::int64_t sum = r.Has("user") && r.Text("user") == "alice" ? 1 : 0;
        sum += r.Id("fileid").value_or(0) + r.Number("blocksize", 512) + r.Text("start").size();
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ReadFSRequest)->Arg(0)->Arg(1);

// The plug-in's reply of a block (second argument: its bytes), its two attributes read.
void BM_ReadBlockReply(benchmark::State& state) {
    const bool flat = state.range(0) != 0;
    const std::string bytes = Chunk().substr(0, static_cast<std::size_t>(state.range(1)));
    const std::string text = "<VXMessageResponse><content bytesRead=\"" + std::to_string(bytes.size()) +
                             "\" data=\"" + EncodeData(bytes) + "\"/></VXMessageResponse>";
    for (auto _ : state) {
        TContentAttributes content;
        std::string data; // what the DOM gives: a copy
        if (flat) {
            content = *ReadFlatContentReply(text);
        } else {
            const IXmlRecordPtr element = TXmlDatabase::Create(text)->Find("content");
            content.BytesRead = element->GetString("@bytesRead");
            data = element->GetString("@data");
            content.Data = data;
        }
        benchmark::DoNotOptimize(content.Data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadBlockReply)->Args({0, 1})->Args({1, 1})->Args({0, kChunk})->Args({1, kChunk});

// The asking side's whole work on a block's reply as the friend sends it (argument: the block's
// bytes): the envelope read, its cipher text opened (binary text, CBC decryption, inflate), the
// plug-in's reply read and its data decoded into a kept buffer. Run it with QUORVEL_CPU set to each
// processor path, in the same run, for each path's cost beside the others'. Throughput is bytes of
// the block.
void BM_AskerBlock(benchmark::State& state) {
    const std::string bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    const std::string answer = "<VXMessageResponse><content bytesRead=\"" + std::to_string(bytes.size()) +
                               "\" data=\"" + EncodeData(bytes) + "\"/></VXMessageResponse>";
    const std::string envelope = BuildReplyEnvelope(
        kGuid, "<EncryptedData>" + VXConversationEncodeString(answer, kPhrase, kKey) + "</EncryptedData>");
    std::string data;
    for (auto _ : state) {
        const std::optional<TSealedReply> sealed = ReadFlatSealedReply(envelope);
        const std::string plain = VXConversationDecodeString(sealed->EncryptedData, kPhrase, kKey);
        TContentAttributes content;
        if (!ReadFlatContentReply(plain, content)) {
            state.SkipWithError("the reply was not read");
            return;
        }
        DecodeDataInto(content.Data, data);
        if (data.size() != bytes.size()) {
            state.SkipWithError("the block was not read");
            return;
        }
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.SetLabel(CpuPathName(CpuPath()));
}
BENCHMARK(BM_AskerBlock)->Arg(kChunk)->Arg(524288)->Unit(benchmark::kMicrosecond);

} // namespace
