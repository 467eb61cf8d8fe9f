/*
 * Turns the property sets of a compound document into a list of name and text pairs, from which
 * the getters later parse numbers, durations and flags. A read clears the old state, opens the
 * document, passes each set through FetchPropertySet into SetValue, and stores the "protected"
 * answer last, so it replaces a property of that name. The type word is settled along the way from
 * the identifiers of the sets. TOfficeFile takes the same path but applies the summary set a
 * second time. Exceptions during a read are logged at each level and passed on to the caller.
 */
#include "sharing/props/xpfile.h"

#include "common/base/debuglog.h"
#include "sharing/props/compoundfile.h"
#include "sharing/props/propertyset.h"
#include "sharing/props/readerio.h"

#include <memory>

namespace {

// Sets whose identifier tells what the file holds.
constexpr char kMusicSet[] = "{56A3372E-CE9C-11D2-9F0E-006097C686F6}";
constexpr char kAudioSummarySet[] = "{64440490-4C8B-11D1-8B70-080036B11A03}";
constexpr char kImageSummarySet[] = "{6444048F-4C8B-11D1-8B70-080036B11A03}";
constexpr char kImagePropertiesSet[] = "{14B81DA1-0135-4D31-96D9-6CBFC9671A99}";
constexpr char kVideoSummarySet[] = "{64440491-4C8B-11D1-8B70-080036B11A03}";

// Accepts plain decimal digits and nothing else: an empty text, a sign, a blank or a colon makes
// it false. NumberAt relies on this so that std::stoll gets only text it can convert.
bool IsNumber(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Reads at most two characters, so the result lies between 0 and 99. The bounds test comes first
// because substr throws when the start lies past the end of the text.
std::int64_t NumberAt(const std::string& text, std::size_t from) {
    const std::string part = from < text.size() ? text.substr(from, 2) : std::string();
    return IsNumber(part) ? std::stoll(part) : 0;
}

// Streams and storages of the root storage that only encrypted or rights-managed documents have:
// the encryption header and package of encrypted documents, PowerPoint's encrypted summary, and
// the data spaces of rights management (named with a leading 0x06).
bool HasProtectionEntry(const TCompoundFile& file) {
    for (std::uint32_t index : file.RootChildren()) {
        const std::string& name = file.Entries()[index].Name;
        if (name == "EncryptionInfo" || name == "EncryptedPackage" || name == "EncryptedSummary" ||
            name == "\x06"
                    "DataSpaces")
            return true;
    }
    return false;
}

// Matches streams only, so a storage of the same name is passed over. The pointer refers to an
// entry held by the file and must not outlive it.
const TCompoundFile::TEntry* RootStream(const TCompoundFile& file, const std::string& name) {
    for (std::uint32_t index : file.RootChildren()) {
        const TCompoundFile::TEntry& e = file.Entries()[index];
        if (e.Type == TCompoundFile::kStream && e.Name == name)
            return &e;
    }
    return nullptr;
}

// A Word document's file information block says whether the text is encrypted (fEncrypted, bit 8
// of the flags at offset 10).
bool WordEncrypted(TCompoundFile& file) {
    const TCompoundFile::TEntry* word = RootStream(file, "WordDocument");
    std::string fib;
    // Twelve bytes are just enough to hold the 16-bit flags at offsets 10 and 11; a missing or
    // shorter stream counts as not encrypted.
    if (word == nullptr || !file.ReadStream(*word, 12, fib) || fib.size() < 12)
        return false;
    return (LE16(fib, 10) & 0x0100) != 0;
}

// A workbook whose globals carry a FILEPASS record (0x002F) before their end (EOF, 0x000A) is
// encrypted; the records are walked within the first 64 KiB.
bool WorkbookEncrypted(TCompoundFile& file) {
    const TCompoundFile::TEntry* book = RootStream(file, "Workbook");
    // "Book" is tried only when there is no "Workbook"; a document with neither is no workbook and
    // gives false.
    if (book == nullptr)
        book = RootStream(file, "Book");
    std::string data;
    if (book == nullptr || !file.ReadStream(*book, 65536, data))
        return false;
    for (std::size_t at = 0; Fits(data, at, 4);) {
        const std::uint32_t type = LE16(data, at);
        if (type == 0x002F)
            return true;
        if (type == 0x000A)
            return false;
        // A record is a 4-byte header, type then length, followed by its data. A length of 16
        // moves on by 20 bytes, and a length of 0 still moves on by 4, so the walk always ends.
        at += 4 + LE16(data, at + 2);
    }
    return false;
}

// Whether the document is encrypted, password-protected or under rights management, as the
// desktop's property store reports it under "protected".
bool DocumentProtected(TCompoundFile& file, TPropertySetStorage& storage) {
    if (HasProtectionEntry(file) || WordEncrypted(file) || WorkbookEncrypted(file))
        return true;
    // The summary's security word: bit 0 is "password protected".
    TPropertySet summary;
    TPropValue security;
    constexpr std::uint32_t kSecurity = 19;
    // Each test needs the one before it, and a missing set, a missing property or a value of
    // another kind means not protected. Only the lowest bit counts: 1 and 3 give true, 2 gives
    // false.
    return storage.Open(kFmtidSummaryInformation, summary) && summary.ReadProperty(kSecurity, security) &&
           security.Kind == TPropValue::kInteger && (security.Integer & 1) != 0;
}

} // namespace

std::string FirstWord(const std::string& text) {
    const std::string trimmed = TrimBlanks(text);
    return trimmed.substr(0, trimmed.find(' '));
}

// Cuts the first word and keeps its leading digits, so "1920 pixels" gives 1920. Text that starts
// with anything else, a minus sign included, leaves no digits and gives 0.
std::int32_t LeadingNumber(const std::string& text) {
    std::string word = FirstWord(text);
    std::size_t digits = 0;
    while (digits < word.size() && word[digits] >= '0' && word[digits] <= '9')
        ++digits;
    word = FirstWord(word.substr(0, digits));
    return StrToIntDef(word, 0);
}

// "01:02:03" gives 1 * 3600 + 2 * 60 + 3 = 3723. Text after the first space is ignored.
std::int64_t DurationTextToSeconds(const std::string& text) {
    const std::string word = FirstWord(text);
    return NumberAt(word, 0) * 3600 + NumberAt(word, 3) * 60 + NumberAt(word, 6);
}

void TXPFile::ResetData() {
    typeWord_.clear();
    properties_.clear();
}

// The first match is the only one, because SetValue compares names in the same case-blind way
// before it adds an entry.
std::string TXPFile::Value(const std::string& name) const {
    const std::string wanted = LowerAscii(name);
    for (const auto& [key, text] : properties_)
        if (LowerAscii(key) == wanted)
            return text;
    return {};
}

// A replaced entry keeps its place in the list and the spelling its name was first stored with;
// new names go to the end.
void TXPFile::SetValue(const std::string& name, const std::string& text) {
    const std::string wanted = LowerAscii(name);
    for (auto it = properties_.begin(); it != properties_.end(); ++it) {
        if (LowerAscii(it->first) != wanted)
            continue;
        if (text.empty())
            properties_.erase(it);
        else
            it->second = text;
        // Leaving at once is required after an erase, which makes the iterator invalid.
        return;
    }
    if (!text.empty())
        properties_.emplace_back(name, text);
}

std::int32_t TXPFile::GetBitDepth() {
    return LeadingNumber(Value("bit depth"));
}
std::int32_t TXPFile::GetBitRate() {
    return LeadingNumber(Value("bit rate"));
}
std::int32_t TXPFile::GetHeight() {
    return LeadingNumber(Value("height"));
}
std::int32_t TXPFile::GetWidth() {
    return LeadingNumber(Value("width"));
}
std::int32_t TXPFile::GetSampleRate() {
    return LeadingNumber(Value("Audio Sample Rate"));
}
std::int32_t TXPFile::GetYear() {
    return StrToIntDef(Value("year"), 0);
}

// DurationTextToSeconds yields seconds, and callers get milliseconds: "00:03:25" is 205 seconds
// and returns 205000.
std::int64_t TXPFile::GetDuration() {
    const std::string text = Value("duration");
    return text.empty() ? 0 : DurationTextToSeconds(text) * 1000;
}

std::string TXPFile::GetResolution() {
    const std::string horizontal = Value("Horizontal Resolution");
    // The horizontal value alone decides whether there is a resolution; the vertical one counts as
    // 0 when it has no leading number.
    if (horizontal.empty())
        return {};
    return std::to_string(LeadingNumber(horizontal)) + " x " +
           std::to_string(LeadingNumber(Value("Vertical Resolution")));
}

// The type word is ranked, video over audio over image, so the result does not depend on the order
// in which the sets arrive. A set with another identifier leaves the word alone, but its
// properties are still stored.
void TXPFile::FetchPropertySet(const TPropertyUI& ui, const TPropertySet& set) {
    try {
        const std::string& id = set.Fmtid();
        if (id == kMusicSet || id == kAudioSummarySet) {
            if (typeWord_ != "video")
                typeWord_ = "audio";
        } else if (id == kImageSummarySet || id == kImagePropertiesSet) {
            if (typeWord_ != "video" && typeWord_ != "audio")
                typeWord_ = "image";
        } else if (id == kVideoSummarySet) {
            typeWord_ = "video";
        }
        for (std::uint32_t p = kFirstProperty; p <= kLastProperty; ++p) {
            std::string name, text;
            if (!ui.GetDisplayName(id, p, name))
                continue;
            TPropValue value;
            // Properties that are absent or cannot be formatted leave earlier values untouched,
            // whereas one formatted as empty text removes the entry of that name.
            if (set.ReadProperty(p, value) && ui.FormatForDisplay(id, p, value, text))
                SetValue(name, text);
        }
    } catch (const std::exception& e) {
        LogException("FetchPropertySet", e);
        throw;
    }
}

namespace {

// The compound document at path, opened; none when the file cannot be opened or is not one. Only a
// compound document has a storage of property sets here.
std::unique_ptr<TCompoundFile> OpenPropertyStorage(const std::string& path) {
    // Only a failure to open the file is turned into null here; other exceptions reach the calling
    // method, which logs them and throws them on.
    std::unique_ptr<TCompoundFile> file;
    try {
        file = std::make_unique<TCompoundFile>(path);
    } catch (const EFOpenError&) {
        return nullptr; // a file that cannot be opened has no storage either
    }
    if (!file->Open())
        return nullptr;
    return file;
}

} // namespace

bool TXPFile::FetchPropertySetsInStorage(const TPropertyUI& ui, TPropertySetStorage& storage) {
    try {
        const auto sets = storage.Enumerate();
        if (sets.empty())
            return false;
        for (const auto& description : sets) {
            TPropertySet set;
            // A set that cannot be opened ends the loop. What earlier sets stored is kept, and the
            // result is still true, since it says that sets were found and not that all were read.
            if (!storage.Open(description, set))
                break;
            FetchPropertySet(ui, set);
        }
        return true;
    } catch (const std::exception& e) {
        LogException("FetchPropertySetsInStorage", e);
        throw;
    }
}

bool TXPFile::FetchIPropStgProperties(const std::string& path) {
    try {
        const TPropertyUI ui;
        const std::unique_ptr<TCompoundFile> file = OpenPropertyStorage(path);
        // Returning here leaves no "protected" entry, and GetIsProtected answers true in that
        // case.
        if (!file)
            return false;
        TPropertySetStorage storage(*file);
        const bool result = FetchPropertySetsInStorage(ui, storage);
        // The store fills "protected" itself, as the desktop's property store does.
        SetValue("protected", DocumentProtected(*file, storage) ? "Yes" : "No");
        return result;
    } catch (const std::exception& e) {
        LogException("FetchIPropStgProperties", e);
        throw;
    }
}

bool TXPFile::ReadFromFile(const std::string& path) {
    // The object can be used for several files; without this, values and the type word of the
    // previous file would remain wherever the new one has none.
    ResetData();
    return FetchIPropStgProperties(path);
}

std::string TOfficeFile::GetFileType() {
    return typeWord_.empty() ? "officedoc" : typeWord_;
}

bool TOfficeFile::FetchMSOfficeProperties(const std::string& path) {
    try {
        const TPropertyUI ui;
        const std::unique_ptr<TCompoundFile> file = OpenPropertyStorage(path);
        if (!file)
            return false;
        TPropertySetStorage storage(*file);
        bool result = FetchPropertySetsInStorage(ui, storage);
        // The summary information once more, so that its values stand last.
        TPropertySet summary;
        // This succeeds or fails independently of the enumeration, so a readable summary makes the
        // result true even when that found no sets.
        if (storage.Open(kFmtidSummaryInformation, summary)) {
            FetchPropertySet(ui, summary);
            result = true;
        }
        SetValue("protected", DocumentProtected(*file, storage) ? "Yes" : "No");
        return result;
    } catch (const std::exception& e) {
        LogException("FetchMSOfficeProperties", e);
        throw;
    }
}

bool TOfficeFile::ReadFromFile(const std::string& path) {
    ResetData();
    return FetchMSOfficeProperties(path);
}
