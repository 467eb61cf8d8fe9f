// Writes the program's sounds as WAV files at build time: short tones, each a few notes with
// soft edges, 22050 Hz, mono, 16-bit PCM. Usage: tonegen <output folder>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;
// The peak is 9830.1, so rounded samples stay within -9830 to 9830 and fit 16 bits.
constexpr double kAmplitude = 0.3 * 32767;
constexpr int kEdgeSamples = 110; // 5 ms fade in and out of every note

struct Note {
    int Hz; // 0 is silence
    int Ms;
};

struct Sound {
    const char* File;
    std::vector<Note> Notes;
};

// The notes of a sound follow each other in the order given; {0, 40} puts a pause of 40 ms between
// two tones.
const std::vector<Sound> kSounds = {
    {"wav_click.wav", {{1800, 20}}},
    {"wav_connection_lost.wav", {{660, 120}, {440, 120}, {330, 200}}},
    {"wav_download_complete.wav", {{523, 90}, {659, 90}, {784, 160}}},
    {"wav_error.wav", {{220, 250}}},
    {"wav_friend_login.wav", {{587, 100}, {880, 160}}},
    {"wav_friend_logoff.wav", {{880, 100}, {587, 160}}},
    {"wav_im_received.wav", {{988, 70}, {1319, 110}}},
    {"wav_im_sent.wav", {{1319, 60}, {988, 80}}},
    {"wav_login_error.wav", {{330, 150}, {262, 250}}},
    {"wav_login_successful.wav", {{523, 80}, {659, 80}, {784, 80}, {1047, 180}}},
    {"wav_new_message.wav", {{784, 90}, {0, 40}, {1047, 140}}},
    {"wav_upload_complete.wav", {{784, 90}, {659, 90}, {1047, 160}}},
    {"wav_upload_started.wav", {{659, 70}, {784, 110}}},
};

void Put32(std::vector<unsigned char>& out, std::uint32_t v) {
    // WAV numbers are stored low byte first, whatever the machine's own order: 22050 is 0x5622 and
    // goes out as 22 56 00 00.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void Put16(std::vector<unsigned char>& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

std::vector<std::int16_t> Render(const std::vector<Note>& notes) {
    std::vector<std::int16_t> samples;
    for (const Note& note : notes) {
        // Integer division drops a partial sample: 20 ms gives 441 samples, 70 ms gives 1543. The
        // product is an int, so a note may last at most 97391 ms.
        const int count = kRate * note.Ms / 1000;
        for (int i = 0; i < count; ++i) {
            double edge = 1.0;
            // The ramps bring neighbouring notes together near zero, which avoids an audible
            // click. With 441 samples, 0 to 109 rise, 110 to 331 are at full level and 332 to 440
            // fall to 1/110. A note under 220 samples has no room for both full ramps, and the
            // rise wins.
            if (i < kEdgeSamples)
                edge = static_cast<double>(i) / kEdgeSamples;
            else if (count - i < kEdgeSamples)
                edge = static_cast<double>(count - i) / kEdgeSamples;
            // The index restarts with each note, so every tone begins at phase zero.
            const double value = note.Hz == 0 ? 0.0 : std::sin(2 * kPi * note.Hz * i / kRate);
            samples.push_back(static_cast<std::int16_t>(std::lround(kAmplitude * edge * value)));
        }
    }
    return samples;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tonegen <output folder>\n");
        return 2;
    }
    for (const Sound& sound : kSounds) {
        const std::vector<std::int16_t> samples = Render(sound.Notes);
        const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
        std::vector<unsigned char> out;
        out.insert(out.end(), {'R', 'I', 'F', 'F'});
        // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and
        // 8 for the data header make 36. A 20 ms click has 882 data bytes, so 918 is written here
        // and the file is 926 bytes long.
        Put32(out, 36 + dataSize);
        out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        Put32(out, 16);
        Put16(out, 1); // PCM
        Put16(out, 1); // mono
        Put32(out, kRate);
        Put32(out, kRate * 2); // bytes per second
        Put16(out, 2);         // block align
        Put16(out, 16);        // bits per sample
        out.insert(out.end(), {'d', 'a', 't', 'a'});
        Put32(out, dataSize);
        for (const std::int16_t s : samples)
            Put16(out, static_cast<std::uint16_t>(s));
        const std::string path = std::string(argv[1]) + "/" + sound.File;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // The folder must exist already, since fopen creates none. The first failure ends the run
        // with code 1, and sounds written before it stay on disk.
        if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
            std::fprintf(stderr, "tonegen: cannot write %s\n", path.c_str());
            if (f != nullptr)
                std::fclose(f);
            return 1;
        }
        std::fclose(f);
    }
    return 0;
}
