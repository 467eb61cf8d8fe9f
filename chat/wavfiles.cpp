/*
 * Looks up a sound by name, checks its WAV structure and writes its samples to an ALSA device.
 * PlayWav passes a copy of the name to a thread, where LoadWav reads the whole resource and
 * PlayData plays it, using ReadWavInfo to locate the samples before a device is opened. The
 * threads share the device name, which a mutex guards. Problems on the thread end in silence or a
 * log entry, so the caller of PlayWav doesn't learn of them.
 */
#include "chat/wavfiles.h"

#include "common/base/debuglog.h"
#include "common/base/fpthread.h"
#include "common/settings/guisettings.h"

#include <QFile>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace {

// Held only while the name is copied, not during playback, so SetDeviceName never waits for a
// sound to finish.
std::mutex gDeviceLock;
std::string gDevice = "default";

// Little-endian: 44 AC 00 00 gives 44100. The casts stop a byte of 0x80 or more from
// sign-extending over the higher ones. The caller ensures that four bytes exist at the offset.
std::uint32_t Read32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t Read16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

// ALSA reports its errors on stderr by default; a machine without sound would fill the terminal.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsa() {
    // Sounds may start on several threads at once, while the ALSA error handler is process-wide.
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(SilentAlsaError); });
}

} // namespace

bool ReadWavInfo(const std::string& wav, TWavInfo& info) {
    info = TWavInfo{};
    if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0)
        return false;
    bool haveFormat = false;
    std::size_t at = 12;
    // The position never passes the end, so this unsigned subtraction cannot wrap; the checks at
    // the bottom of the loop keep it so.
    while (wav.size() - at >= 8) {
        const std::string id = wav.substr(at, 4);
        const std::uint32_t size = Read32(wav, at + 4);
        const std::size_t body = at + 8;
        const std::size_t available = wav.size() - body;
        if (id == "fmt ") {
            if (size < 16 || available < 16)
                return false;
            info.Format = Read16(wav, body);
            info.Channels = Read16(wav, body + 2);
            info.Rate = Read32(wav, body + 4);
            info.Bits = Read16(wav, body + 14);
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat)
                return false;
            info.DataOffset = body;
            // A truncated file still plays: a declared 1000 bytes with 600 present gives 600.
            info.DataSize = std::min<std::size_t>(size, available);
            return true;
        }
        if (size > available)
            return false;
        // Chunks are padded to an even length.
        const std::size_t next = static_cast<std::size_t>(size) + (size & 1u);
        // An odd last chunk without its pad byte fails here: size 5 needs 6, but 5 are available.
        if (next > available)
            return false;
        at = body + next;
    }
    return false;
}

void WavFiles::SetDeviceName(const std::string& device) {
    const std::lock_guard<std::mutex> guard(gDeviceLock);
    gDevice = device;
}

std::string WavFiles::DeviceName() {
    const std::lock_guard<std::mutex> guard(gDeviceLock);
    return gDevice;
}

std::string WavFiles::LoadWav(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Only names of letters, digits and "_" can be sounds; nothing else reaches the resource path.
    if (lower.empty() ||
        !std::all_of(lower.begin(), lower.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; }))
        return {};
    QFile file(QString::fromStdString(":/sounds/" + lower + ".wav"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool WavFiles::PlayData(const std::string& wav) {
    TWavInfo info;
    // One or two channels also keeps the frame size below from being zero.
    if (!ReadWavInfo(wav, info) || info.Format != 1 || info.Bits != 16 || info.Channels < 1 ||
        info.Channels > 2 || info.Rate < 8000 || info.Rate > 192000)
        return false;
    QuietAlsa();
    snd_pcm_t* pcm = nullptr;
    // Opened without blocking, so a busy device is an error at once rather than a wait.
    if (snd_pcm_open(&pcm, DeviceName().c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return false;
    // Blocking mode is restored so that each write waits for buffer room instead of failing when
    // the buffer is full.
    bool played = snd_pcm_nonblock(pcm, 0) >= 0 &&
                  snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, info.Channels,
                                     info.Rate, 1, 200000) >= 0;
    const std::size_t frameBytes = 2u * info.Channels;
    const char* data = wav.data() + info.DataOffset;
    // Counted in frames, dropping a partial last one: 1002 stereo bytes make 250 frames.
    snd_pcm_uframes_t left = info.DataSize / frameBytes;
    // Counts over the whole sound and isn't reset by a successful write; the sixth error ends
    // playback.
    int recoveries = 0;
    while (played && left > 0) {
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm, data, left);
        if (written < 0) {
            // An underrun or a suspend is recovered a few times; anything else ends the sound.
            if (++recoveries > 5 || snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0)
                played = false;
            continue;
        }
        // A write may accept fewer frames than offered, so the rest goes round again.
        left -= static_cast<snd_pcm_uframes_t>(written);
        data += static_cast<std::size_t>(written) * frameBytes;
    }
    // Waits for the buffered frames; closing at once would cut off the end.
    if (played)
        snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    return played;
}

bool WavFiles::PlayWav(const std::string& name) {
    if (TGUISettings::GetMuteAudio())
        return false;
    // The thread may outlive the caller's string, so it gets its own copy and frees it.
    auto* wav = new std::string(name);
    RunInThread(wav, [](void* arg) {
        const std::unique_ptr<std::string> sound(static_cast<std::string*>(arg));
        try {
            const std::string bytes = WavFiles::LoadWav(*sound);
            if (!bytes.empty())
                WavFiles::PlayData(bytes);
        } catch (const std::exception& e) {
            LogException("WavFiles.PlayWav", e);
        }
    });
    return true;
}
