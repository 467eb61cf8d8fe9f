#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TCompoundFile;

// Property sets as a structured-storage document keeps them: one stream per set in the root
// storage, named with a leading 0x05, holding a serialised set (a header, section list, and per
// section a table of property ids and offsets to typed values). The identifiers of sets are
// written as texts in registry form, "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}".

inline constexpr char kFmtidSummaryInformation[] = "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}";
inline constexpr char kFmtidDocSummaryInformation[] = "{D5CDD502-2E9C-101B-9397-08002B2CF9AE}";

// One property's value. Only the types that document property sets use are read.
struct TPropValue {
    enum TKind { kNone, kInteger, kBoolean, kText, kFileTime };
    TKind Kind = kNone;
    std::int64_t Integer = 0; // integers; file times in 100 ns ticks
    bool Boolean = false;
    std::string Text; // UTF-8
};

// One set read from its stream: its identifier and the values of its first section.
class TPropertySet {
  public:
    // The stream is read up to this size; a section holds at most this many properties.
    static constexpr std::size_t kMaxStream = 1024 * 1024;
    static constexpr std::size_t kMaxProperties = 4096;

    TPropertySet() = default;
    // The set views its own copy of the stream: it is not copied.
    TPropertySet(const TPropertySet&) = delete;
    TPropertySet& operator=(const TPropertySet&) = delete;

    // False when the stream is no property set.
    bool Parse(std::string_view stream);
    const std::string& Fmtid() const { return fmtid_; }
    // False when the set has no readable value of that id.
    bool ReadProperty(std::uint32_t id, TPropValue& value) const;

  private:
    std::string_view stream_;
    std::string data_;
    std::string fmtid_;
    std::size_t section_ = 0;
    std::size_t sectionEnd_ = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> offsets_;
    std::uint32_t codePage_ = 0;
};

// The property sets of a compound document's root storage.
class TPropertySetStorage {
  public:
    struct TSetDescription {
        std::string Fmtid;
        std::uint32_t Entry = 0; // the directory entry of its stream
    };

    explicit TPropertySetStorage(TCompoundFile& file) : file_(file) {}
    // The sets the root storage holds, in directory order.
    std::vector<TSetDescription> Enumerate();
    // Opens the set with this identifier; false when there is none or it cannot be read.
    bool Open(const std::string& fmtid, TPropertySet& set);
    bool Open(const TSetDescription& description, TPropertySet& set);

  private:
    TCompoundFile& file_;
};

// Display names and display texts of the document properties, as the desktop shows them.
class TPropertyUI {
  public:
    // False for a property this desktop has no name for.
    bool GetDisplayName(const std::string& fmtid, std::uint32_t id, std::string& name) const;
    // The value as text: numbers in decimal, Yes or No, dates "yyyy-mm-dd hh:nn" (UTC), times
    // of less than a year "hh:mm:ss".
    bool FormatForDisplay(const std::string& fmtid, std::uint32_t id, const TPropValue& value,
                          std::string& text) const;
};
