// Profile exchange documents from friends: the document is read, its picture decoded under the
// profile picture limits and made into the four stored renditions. Every failure must be one of
// the system's exceptions; the renditions always have their fixed sizes.
#include "common/base/binarytext.h"
#include "common/xml/xmlrecord.h"
#include "sharing/profiletable.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TProfileData profile;
    try {
        if (!ParseProfileString(text, profile) || profile.ImageText.empty())
            return 0;
    } catch (const EXML&) {
        return 0;
    }
    TBitmap picture;
    try {
        picture = DecodeProfileImage(profile.ImageText);
    } catch (const EConvertError&) {
        return 0;
    } catch (const EInvalidGraphic&) {
        return 0;
    }
    const TBitmap large = FitPicture(TProfileTable::kLargeSize, TProfileTable::kLargeSize, picture);
    const TBitmap grey = MakeGrey(large);
    if (large.Width() != 63 || large.Height() != 63 || grey.Width() != 63 || grey.Height() != 63)
        __builtin_trap();
    return 0;
}
