/*
 * Turns the serialised property sets in a compound document's root storage into typed values and
 * display texts. A set is found by the identifier inside its stream, then parsed into a table of
 * property ids and offsets. Values are decoded only when asked for, straight from the set's own
 * copy of the stream, so a set must be parsed before anything can be read from it. The code page
 * found during parsing decides how later narrow texts are decoded. Display names and formatting
 * work apart from this, on a plain identifier, id and value.
 */
#include "sharing/props/propertyset.h"

#include "common/base/datetime.h"
#include "sharing/props/compoundfile.h"
#include "sharing/props/readerio.h"

#include <cstdio>

namespace {

// Value types (as stored).
enum : std::uint32_t {
    kVtI2 = 2,
    kVtI4 = 3,
    kVtBool = 11,
    kVtI1 = 16,
    kVtUI1 = 17,
    kVtUI2 = 18,
    kVtUI4 = 19,
    kVtI8 = 20,
    kVtUI8 = 21,
    kVtInt = 22,
    kVtUInt = 23,
    kVtLpstr = 30,
    kVtLpwstr = 31,
    kVtFileTime = 64,
};
// Property 1 holds the code page of the set's narrow texts; it is consumed by Parse and has no
// display name.
constexpr std::uint32_t kCodePageProperty = 1;
constexpr std::uint32_t kCodePageUtf16 = 1200;
constexpr std::uint32_t kCodePageUtf8 = 65001;
constexpr std::int64_t kTicksPerSecond = 10000000;
// 86400 seconds of 10,000,000 ticks each.
constexpr std::int64_t kTicksPerDay = 864000000000LL;
// The day after 9999-12-31, in days since 1899-12-30.
constexpr double kLastDate = 2958466;

struct TName {
    const char* Fmtid;
    std::uint32_t Id;
    const char* Name;
};

// Ids repeat between the two sets (2 is Title in one and Category in the other), so a lookup has
// to match the set as well as the id.
const TName kNames[] = {
    {kFmtidSummaryInformation, 2, "Title"},
    {kFmtidSummaryInformation, 3, "Subject"},
    {kFmtidSummaryInformation, 4, "Author"},
    {kFmtidSummaryInformation, 5, "Keywords"},
    {kFmtidSummaryInformation, 6, "Comments"},
    {kFmtidSummaryInformation, 7, "Template"},
    {kFmtidSummaryInformation, 8, "Last Saved By"},
    {kFmtidSummaryInformation, 9, "Revision Number"},
    {kFmtidSummaryInformation, 10, "Total Editing Time"},
    {kFmtidSummaryInformation, 11, "Last Printed"},
    {kFmtidSummaryInformation, 12, "Created"},
    {kFmtidSummaryInformation, 13, "Last Saved"},
    {kFmtidSummaryInformation, 14, "Pages"},
    {kFmtidSummaryInformation, 15, "Words"},
    {kFmtidSummaryInformation, 16, "Characters"},
    {kFmtidSummaryInformation, 18, "Program Name"},
    {kFmtidSummaryInformation, 19, "Security"},
    {kFmtidDocSummaryInformation, 2, "Category"},
    {kFmtidDocSummaryInformation, 3, "Presentation Target"},
    {kFmtidDocSummaryInformation, 4, "Bytes"},
    {kFmtidDocSummaryInformation, 5, "Lines"},
    {kFmtidDocSummaryInformation, 6, "Paragraphs"},
    {kFmtidDocSummaryInformation, 7, "Slides"},
    {kFmtidDocSummaryInformation, 8, "Notes"},
    {kFmtidDocSummaryInformation, 9, "Hidden Slides"},
    {kFmtidDocSummaryInformation, 10, "Multimedia Clips"},
    {kFmtidDocSummaryInformation, 14, "Manager"},
    {kFmtidDocSummaryInformation, 15, "Company"},
};

} // namespace

// May be called again on the same object. The offset table is emptied before the first check, so
// after an early failure ReadProperty finds nothing, even though the section bounds may still be
// those of an earlier stream.
bool TPropertySet::Parse(std::string_view stream) {
    data_.assign(stream.substr(0, kMaxStream));
    // The view must be taken after the assignment, which may move data_'s buffer. The copy is
    // needed because the caller's stream may be gone by the time values are read: Open passes a
    // local string.
    stream_ = data_;
    fmtid_.clear();
    offsets_.clear();
    codePage_ = 0;
    // Byte order mark, version, system, class id, section count, then the first section's
    // identifier and offset.
    if (!Fits(stream_, 0, 48) || LE16(stream_, 0) != 0xFFFE || LE32(stream_, 24) == 0)
        return false;
    fmtid_ = GuidText(stream_.substr(28, 16));
    section_ = LE32(stream_, 44);
    if (!Fits(stream_, section_, 8))
        return false;
    const std::uint32_t size = LE32(stream_, section_);
    // A section size running past the stream is cut to the stream's end. The Fits check above
    // guarantees section_ + 8 lies within the stream, so the subtraction cannot wrap. With 1000
    // bytes, a section at 48 and a stated size of 5000, the end becomes 1000.
    sectionEnd_ = size > stream_.size() - section_ ? stream_.size() : section_ + size;
    const std::uint32_t count = LE32(stream_, section_ + 4);
    // The stated count is not trusted: the loop also stops at kMaxProperties and at the first
    // table entry that would cross the section's end.
    for (std::uint32_t i = 0; i < count && i < kMaxProperties; ++i) {
        const std::size_t at = section_ + 8 + 8 * static_cast<std::size_t>(i);
        if (at + 8 > sectionEnd_)
            break;
        // Id, then the value's offset counted from the section's start, not the stream's. Offsets
        // are stored unchecked; ReadProperty checks them on use.
        offsets_.emplace_back(LE32(stream_, at), LE32(stream_, at + 4));
    }
    // This has to come after the table and section end are set, since it goes through
    // ReadProperty. The code page is usually stored as a signed 16-bit number, so 65001 arrives as
    // -535 and the cast to 16 unsigned bits restores it. Without the property codePage_ stays 0.
    TPropValue codePage;
    if (ReadProperty(kCodePageProperty, codePage) && codePage.Kind == TPropValue::kInteger)
        codePage_ = static_cast<std::uint16_t>(codePage.Integer);
    return true;
}

// The first table entry with the id decides: if its value is unreadable the result is false, and a
// later duplicate is not tried.
bool TPropertySet::ReadProperty(std::uint32_t id, TPropValue& value) const {
    value = {};
    for (const auto& [propertyId, offset] : offsets_) {
        if (propertyId != id)
            continue;
        const std::size_t at = section_ + offset;
        // Both the offset and the four type bytes must lie inside the section, which also keeps
        // the length in the next substr from wrapping below zero.
        if (offset > sectionEnd_ - section_ || !Fits(stream_, at, 4) || at + 4 > sectionEnd_)
            return false;
        const std::string_view v = stream_.substr(at + 4, sectionEnd_ - at - 4);
        // Only the low 16 bits hold the type. Flags such as the vector bit (0x1000) stay in it, so
        // a vector of texts, 0x101E, matches no case and is reported as unreadable.
        const std::uint32_t type = LE32(stream_, at) & 0xFFFF;
        switch (type) {
        case kVtI2:
        case kVtI1:
        case kVtUI1:
        case kVtUI2:
            if (!Fits(v, 0, 2))
                return false;
            value.Kind = TPropValue::kInteger;
            value.Integer = type == kVtI2    ? static_cast<std::int16_t>(LE16(v, 0))
                            : type == kVtI1  ? static_cast<std::int8_t>(Byte(v, 0))
                            : type == kVtUI1 ? Byte(v, 0)
                                             : LE16(v, 0);
            return true;
        case kVtI4:
        case kVtInt:
        case kVtUI4:
        case kVtUInt:
            if (!Fits(v, 0, 4))
                return false;
            value.Kind = TPropValue::kInteger;
            value.Integer =
                type == kVtI4 || type == kVtInt ? static_cast<std::int32_t>(LE32(v, 0)) : LE32(v, 0);
            return true;
        case kVtI8:
        case kVtUI8:
        case kVtFileTime:
            if (!Fits(v, 0, 8))
                return false;
            value.Kind = type == kVtFileTime ? TPropValue::kFileTime : TPropValue::kInteger;
            // Stored as two little-endian halves, low half first. The high half is widened before
            // the shift, which would otherwise push all its bits out of a 32-bit number.
            value.Integer =
                static_cast<std::int64_t>(static_cast<std::uint64_t>(LE32(v, 4)) << 32 | LE32(v, 0));
            return true;
        case kVtBool:
            if (!Fits(v, 0, 2))
                return false;
            value.Kind = TPropValue::kBoolean;
            // Any non-zero value counts as true; the usual stored form is 0xFFFF.
            value.Boolean = LE16(v, 0) != 0;
            return true;
        case kVtLpstr:
        case kVtLpwstr: {
            if (!Fits(v, 0, 4))
                return false;
            const std::uint64_t count = LE32(v, 0);
            const bool wide = type == kVtLpwstr || codePage_ == kCodePageUtf16;
            // The count is in characters for a wide text but in bytes for a narrow one, even when
            // the code page makes the narrow one UTF-16. A wide count of 5 takes 10 bytes.
            // Doubling in 64 bits cannot overflow, so the size check below holds for any count.
            const std::uint64_t bytes = type == kVtLpwstr ? count * 2 : count;
            if (bytes > v.size() - 4)
                return false;
            const std::string_view raw = v.substr(4, static_cast<std::size_t>(bytes));
            value.Kind = TPropValue::kText;
            if (wide) {
                value.Text = Utf16LEToUtf8(raw);
            } else {
                // The count normally includes the terminating zero, so the text ends at the first
                // one; without a zero, find gives npos and the whole text is kept.
                const std::string_view text = raw.substr(0, raw.find('\0'));
                value.Text = codePage_ == kCodePageUtf8 ? std::string(text) : Utf8OrLatin1(text);
            }
            return true;
        }
        default:
            return false;
        }
    }
    return false;
}

std::vector<TPropertySetStorage::TSetDescription> TPropertySetStorage::Enumerate() {
    std::vector<TSetDescription> sets;
    for (std::uint32_t index : file_.RootChildren()) {
        const TCompoundFile::TEntry& entry = file_.Entries()[index];
        if (entry.Type != TCompoundFile::kStream || entry.Name.empty() || entry.Name[0] != '\x05')
            continue;
        // The identifier is the one the set's stream carries.
        std::string head;
        // 48 bytes reach just past the first section's identifier (at 28) and offset (at 44). Less
        // is checked here than in Parse, so a listed set may still fail to open.
        if (!file_.ReadStream(entry, 48, head) || !Fits(head, 0, 48) || LE16(head, 0) != 0xFFFE)
            continue;
        sets.push_back({GuidText(std::string_view(head).substr(28, 16)), index});
    }
    return sets;
}

bool TPropertySetStorage::Open(const TSetDescription& description, TPropertySet& set) {
    // The index may come from a description made for another file, so it is checked before use.
    if (description.Entry >= file_.Entries().size())
        return false;
    std::string stream;
    return file_.ReadStream(file_.Entries()[description.Entry], TPropertySet::kMaxStream, stream) &&
           set.Parse(stream);
}

// The identifier is compared as exact text, so it must be spelled as GuidText writes it. If
// several streams carry it, only the first is tried.
bool TPropertySetStorage::Open(const std::string& fmtid, TPropertySet& set) {
    for (const TSetDescription& d : Enumerate())
        if (d.Fmtid == fmtid)
            return Open(d, set);
    return false;
}

// When nothing matches, name is left as it was.
bool TPropertyUI::GetDisplayName(const std::string& fmtid, std::uint32_t id, std::string& name) const {
    for (const TName& n : kNames) {
        if (n.Id == id && fmtid == n.Fmtid) {
            name = n.Name;
            return true;
        }
    }
    return false;
}

// The set and id play no part: the text depends on the value's kind alone.
bool TPropertyUI::FormatForDisplay(const std::string&, std::uint32_t, const TPropValue& value,
                                   std::string& text) const {
    switch (value.Kind) {
    case TPropValue::kInteger:
        text = std::to_string(value.Integer);
        return true;
    case TPropValue::kBoolean:
        text = value.Boolean ? "Yes" : "No";
        return true;
    case TPropValue::kText:
        text = value.Text;
        return true;
    case TPropValue::kFileTime: {
        char buffer[40];
        // Editing times are stored as file times too, so a value below 365 days is shown as a
        // duration. 54,000,000,000 ticks are 5400 seconds, "01:30:00". Hours are not folded into
        // days: 100 hours give "100:00:00".
        if (value.Integer >= 0 && value.Integer < 365 * kTicksPerDay) {
            const std::int64_t seconds = value.Integer / kTicksPerSecond;
            std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld",
                          static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                          static_cast<long long>(seconds % 60));
            text = buffer;
            return true;
        }
        // Dates from 1899-12-30 to 9999-12-31; any other value is no date worth showing.
        const TDateTime when = static_cast<double>(value.Integer) / kTicksPerDay - 109205;
        if (!(when >= 0 && when < kLastDate))
            return false;
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
        DecodeDateTime(when, year, month, day, hour, minute, second, ms);
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d", year, month, day, hour, minute);
        text = buffer;
        return true;
    }
    default:
        return false;
    }
}
