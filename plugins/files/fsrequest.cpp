/*
 * Reads the fields of one command message and turns their text into numbers. The constructor tries
 * the flat reading first and builds the DOM only when that yields nothing; Has and Text then
 * answer from whichever is there. Number and Id go through both of them and the parsers at the
 * end, so their results do not depend on how the message was read.
 */
#include "plugins/files/fsrequest.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

TFSRequest::TFSRequest(const std::string& message, std::string requester, std::string conversation)
    : flat_(flatxml::ReadRecord(message, {})), requester_(std::move(requester)),
      conversation_(std::move(conversation)) {
    // Either flat_ or root_ is set from here on; Field relies on this when it dereferences flat_
    // for want of a root_.
    if (!flat_)
        root_ = TXmlDatabase::Create(message);
}

// flat_ stays empty, which sends Has and Text to the DOM.
TFSRequest::TFSRequest(TDomOnly, const std::string& message, std::string requester)
    : root_(TXmlDatabase::Create(message)), requester_(std::move(requester)) {}

TFSRequest TFSRequest::WithDom(const std::string& message, std::string requester) {
    return TFSRequest(TDomOnly{}, message, std::move(requester));
}

IXmlRecordPtr TFSRequest::Field(const char* field) const {
    // A flat message read again as the DOM reads the text it stands for: its fields have no
    // attributes, so this is rare (a write's "content" sent without them).
    if (!root_)
        root_ = TXmlDatabase::Create(flatxml::RecordXml(*flat_));
    // A field is a direct child element; the names are the plug-in's own constants.
    return root_->Find(field, kXmlFindNull);
}

bool TFSRequest::Has(const char* field) const {
    // Tested before root_, so a flat message keeps its flat answers even after Field has built the
    // DOM.
    if (flat_)
        return flat_->Find(field) != nullptr;
    return !Field(field)->IsNull();
}

std::string TFSRequest::Text(const char* field) const {
    if (flat_) {
        const flatxml::TFlatField* found = flat_->Find(field);
        return found ? flatxml::CrLfText(found->Content) : std::string();
    }
    return Field(field)->GetText();
}

std::int32_t TFSRequest::Number(const char* field, std::int32_t def) const {
    if (!Has(field))
        return def;
    return ParseFSNumber(Text(field)).value_or(def);
}

std::optional<std::int32_t> TFSRequest::Id(const char* field) const {
    if (!Has(field))
        return std::nullopt;
    const std::optional<std::int32_t> id = ParseFSNumber(Text(field));
    if (!id || *id == -1)
        return std::nullopt;
    return id;
}

std::optional<std::int64_t> ParseFSNumber64(const std::string& text) {
    std::size_t b = 0, e = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (b < e && blank(text[b]))
        ++b;
    while (e > b && blank(text[e - 1]))
        --e;
    std::size_t i = b;
    const bool negative = i < e && text[i] == '-';
    if (i < e && (text[i] == '+' || text[i] == '-'))
        ++i;
    // Refuses empty or blank text and a lone sign. Leading zeros count towards the 19 digits.
    if (i == e || e - i > 19)
        return std::nullopt;
    // Accumulated as unsigned so that 19 digits cannot overflow; checked against the range after.
    std::uint64_t value = 0;
    for (std::size_t k = i; k < e; ++k) {
        if (text[k] < '0' || text[k] > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(text[k] - '0');
    }
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
    // A negative number may be one larger in magnitude: 9223372036854775808 passes only with a
    // minus sign.
    if (value > kMax + (negative ? 1 : 0))
        return std::nullopt;
    // That magnitude has no positive int64 counterpart to negate, so INT64_MIN is returned
    // directly.
    if (negative)
        return value == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(value);
}

std::optional<std::int32_t> ParseFSNumber(const std::string& text) {
    const std::optional<std::int64_t> value = ParseFSNumber64(text);
    // 2147483648 gives nullopt instead of wrapping, so Number falls back to its default.
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}
