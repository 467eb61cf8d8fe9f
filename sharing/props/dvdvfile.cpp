#include "sharing/props/dvdvfile.h"

#include "sharing/props/readerio.h"

bool TDVDvFile::ReadFromFile(const std::string& path) {
    fileSize_ = 0;
    width_ = height_ = sampleRate_ = 0;
    TReaderFile file(path);
    fileSize_ = file.Size();
    const std::string head = file.ReadAt(0, kHeadSize);
    if (head.compare(0, 8, "DVDVIDEO") != 0 || head.size() < 12)
        return false;
    if (head.compare(8, 4, "-VMG") == 0)
        return true;
    if (head.compare(8, 4, "-VTS") != 0)
        return false;
    // A title set's file cut before its attributes gives what lies before the cut.
    if (Fits(head, kVideoAttributesAt, 2)) {
        const std::uint32_t standard = (Byte(head, kVideoAttributesAt) >> 4) & 3;
        const std::uint32_t size = (Byte(head, kVideoAttributesAt + 1) >> 3) & 3;
        // 525-line (NTSC) and 625-line (PAL) pictures; other standards give no size.
        const std::int32_t full = standard == 0 ? 480 : standard == 1 ? 576 : 0;
        if (full != 0) {
            static constexpr std::int32_t widths[] = {720, 704, 352, 352};
            width_ = widths[size];
            height_ = size == 3 ? full / 2 : full;
        }
    }
    if (Fits(head, kAudioCountAt, 2) && BE16(head, kAudioCountAt) > 0 && Fits(head, kAudioAttributesAt, 8))
        sampleRate_ = ((Byte(head, kAudioAttributesAt + 1) >> 4) & 3) == 0 ? 48000 : 0;
    return true;
}
