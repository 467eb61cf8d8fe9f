#pragma once

#include <cstdint>
#include <string>

// The program's sounds (resources ":/sounds/<name>.wav", names matched without regard to case):
// "WAV_CLICK", "WAV_CONNECTION_LOST", "WAV_DOWNLOAD_COMPLETE", "WAV_ERROR", "WAV_FRIEND_LOGIN",
// "WAV_FRIEND_LOGOFF", "WAV_IM_RECEIVED", "WAV_IM_SENT", "WAV_LOGIN_ERROR",
// "WAV_LOGIN_SUCCESSFUL", "WAV_NEW_MESSAGE", "WAV_UPLOAD_COMPLETE", "WAV_UPLOAD_STARTED".
//
// Each sound plays on a short self-freeing thread of its own, through ALSA; sounds may overlap
// and nobody waits for them. A machine without a sound device plays nothing and nothing fails.
class WavFiles {
  public:
    // Nothing when mute audio is on in the GUI settings (false); otherwise starts a playing
    // thread and answers true (an unknown name then plays nothing). GUI thread (the settings).
    static bool PlayWav(const std::string& name);

    // The sound's WAV bytes; empty for an unknown name.
    static std::string LoadWav(const std::string& name);
    // Plays WAV bytes on the calling thread until they are done; false when they are not PCM
    // this player understands or no device takes them.
    static bool PlayData(const std::string& wav);

    // The ALSA device sounds go to ("default"); tests name another.
    static void SetDeviceName(const std::string& device);
    static std::string DeviceName();
};

// The format and the samples of a PCM WAV file, read with every length checked.
struct TWavInfo {
    std::uint16_t Format = 0; // 1 PCM
    std::uint16_t Channels = 0;
    std::uint32_t Rate = 0;
    std::uint16_t Bits = 0;
    std::size_t DataOffset = 0;
    std::size_t DataSize = 0; // bytes, cut to what the file holds
};
// False when the bytes are not a RIFF WAVE file with a "fmt " and a "data" chunk.
bool ReadWavInfo(const std::string& wav, TWavInfo& info);
