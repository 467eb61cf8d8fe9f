/*
 * Turns result codes, GUIDs and variants into text, makes random GUIDs and converts variants to
 * integers and Booleans. The variant methods switch on GetKind, which is the index of the stored
 * alternative, so the order of Kind must match the order of types in the std::variant. Text that
 * does not convert raises an Exception, so code behind a noexcept interface method must catch it.
 */
#include "platform/com.h"

#include "platform/exception.h"
#include "platform/files.h"

#include <cerrno>
#include <charconv>
#include <cstdio>

std::string HResultText(HRESULT hr) {
    switch (hr) {
    case S_OK:
        return "OK";
    case S_FALSE:
        return "False";
    case E_NOTIMPL:
        return "Not implemented";
    case E_NOINTERFACE:
        return "Interface not supported";
    case E_POINTER:
        return "Invalid pointer";
    case E_FAIL:
        return "Unspecified error";
    case E_UNEXPECTED:
        return "Catastrophic failure";
    case E_OUTOFMEMORY:
        return "Not enough memory";
    case E_INVALIDARG:
        return "The parameter is incorrect";
    case CLASS_E_NOAGGREGATION:
        return "Class does not support aggregation";
    case CLASS_E_CLASSNOTAVAILABLE:
        return "Class not available";
    case REGDB_E_CLASSNOTREG:
        return "Class not registered";
    case MK_E_UNAVAILABLE:
        return "Operation unavailable";
    case CONNECT_E_NOCONNECTION:
        return "No connection for this cookie";
    case CONNECT_E_CANNOTCONNECT:
        return "Cannot connect";
    default:
        break;
    }
    char text[32];
    // A code without a text of its own is shown as unsigned hex, so 0x80004004 gives "Error
    // 0x80004004" and not a negative number.
    std::snprintf(text, sizeof text, "Error 0x%08X", static_cast<unsigned>(hr));
    return text;
}

TGUID TGUID::Parse(std::string_view text) {
    const std::optional<TGUID> guid = TryParse(text);
    if (!guid)
        throw Exception("Invalid GUID string");
    return *guid;
}

std::string TGUID::ToString() const {
    // Made on every message a peer sends: written digit by digit, not through a format.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // The dashes are in place from the start; each lone ++at below steps over one, at positions 9,
    // 14, 19 and 24.
    std::string text(38, '-');
    text.front() = '{';
    text.back() = '}';
    std::size_t at = 1;
    // Writes the highest digit first and keeps leading zeros: 0x1A with 8 digits starts at shift
    // 28 and gives "0000001A".
    const auto put = [&](std::uint32_t value, int digits) {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            text[at++] = kDigits[(value >> shift) & 0xF];
    };
    put(D1, 8);
    ++at;
    put(D2, 4);
    ++at;
    put(D3, 4);
    ++at;
    put(D4[0], 2);
    put(D4[1], 2);
    ++at;
    for (int i = 2; i < 8; ++i)
        put(D4[i], 2);
    return text;
}

TGUID CoCreateGuid() {
    std::uint8_t bytes[16];
    platform::RandomBytes(bytes, sizeof bytes);
    // Only the fixed bits are replaced and the rest stay random: 0xF7 becomes 0x47 here, while
    // byte 8 ends up between 0x80 and 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // variant 1
    TGUID guid;
    // The bytes are joined with the highest first, which makes byte 6 the upper half of D3 and
    // puts the version digit at the start of the third group in the text.
    guid.D1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
              (std::uint32_t{bytes[2]} << 8) | bytes[3];
    guid.D2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    guid.D3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        guid.D4[i] = bytes[8 + i];
    return guid;
}

// After a text is moved out, the variant still has the kind String but its content is unspecified,
// so it should only be assigned to, cleared or destroyed.
std::string TVariant::ToString() && {
    if (GetKind() == Kind::String)
        return std::move(std::get<std::string>(value_));
    return static_cast<const TVariant&>(*this).ToString();
}

std::string TVariant::ToString() const& {
    switch (GetKind()) {
    case Kind::Empty:
        return {};
    case Kind::Integer:
        return std::to_string(std::get<std::int32_t>(value_));
    case Kind::Boolean:
        return std::get<bool>(value_) ? "True" : "False";
    case Kind::String:
        return std::get<std::string>(value_);
    }
    return {};
}

std::int32_t TVariant::ToInteger() const {
    switch (GetKind()) {
    case Kind::Empty:
        return 0;
    case Kind::Integer:
        return std::get<std::int32_t>(value_);
    case Kind::Boolean:
        // True gives -1, the same value as kWordTrue.
        return std::get<bool>(value_) ? -1 : 0;
    case Kind::String: {
        const std::string& text = std::get<std::string>(value_);
        std::int32_t value = 0;
        const char* first = text.data();
        const char* last = text.data() + text.size();
        // std::from_chars does not accept a leading plus, so it is skipped here: "+42" gives 42.
        if (first != last && *first == '+')
            ++first;
        const auto [end, ec] = std::from_chars(first, last, value);
        // The whole text must be used up: "42 " stops before the space and is refused, as are ""
        // and "+". 2147483648 is refused as out of range.
        if (ec != std::errc() || end != last || first == last)
            throw Exception("Could not convert variant to integer");
        return value;
    }
    }
    return 0;
}

bool TVariant::ToBoolean() const {
    switch (GetKind()) {
    case Kind::Empty:
        return false;
    case Kind::Integer:
        return std::get<std::int32_t>(value_) != 0;
    case Kind::Boolean:
        return std::get<bool>(value_);
    case Kind::String: {
        const std::string& text = std::get<std::string>(value_);
        // Setting bit 0x20 turns an ASCII capital into its small letter ('T' 0x54 becomes 0x74),
        // so "TRUE" and "True" both match whatever the locale.
        if (text.size() == 4 && (text[0] | 0x20) == 't' && (text[1] | 0x20) == 'r' &&
            (text[2] | 0x20) == 'u' && (text[3] | 0x20) == 'e')
            return true;
        if (text.size() == 5 && (text[0] | 0x20) == 'f' && (text[1] | 0x20) == 'a' &&
            (text[2] | 0x20) == 'l' && (text[3] | 0x20) == 's' && (text[4] | 0x20) == 'e')
            return false;
        // Other text must be a number: "-1" gives true, "0" gives false, and "yes" or an empty
        // text raises the exception of ToInteger.
        return ToInteger() != 0;
    }
    }
    return false;
}
