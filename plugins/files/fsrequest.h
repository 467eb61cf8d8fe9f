#pragma once

#include "common/xml/flatxml.h"
#include "common/xml/xmlrecord.h"

#include <cstdint>
#include <optional>
#include <string>

// The message of one file command as the plug-in reads it: an XML document whose root element's
// name is not looked at; a field is the child element of that name under the root, absent when
// there is none, and its value is the element's text.
//
// A message in the form the host hands on from our peers (a root of fields that hold only text,
// common/xml/flatxml.h) is read without a DOM; any other with it. Both give the same answers.
// One request is read on one thread.
class TFSRequest {
  public:
    // Parses the message; raises EXML for a text that is not well-formed XML. requester is who the
    // host proved sent it, conversation the conversation it arrived in.
    explicit TFSRequest(const std::string& message, std::string requester = {},
                        std::string conversation = {});
    // The same, always through the DOM (what the flat reading is held to).
    static TFSRequest WithDom(const std::string& message, std::string requester = {});

    // True when the message was read without a DOM.
    bool IsFlat() const { return flat_.has_value(); }

    const std::string& Requester() const { return requester_; }
    const std::string& Conversation() const { return conversation_; }

    bool Has(const char* field) const;
    // The field's text; empty when absent.
    std::string Text(const char* field) const;
    // The field read as a decimal 32-bit integer; def when absent or not a number.
    std::int32_t Number(const char* field, std::int32_t def) const;
    // An id field: nullopt when absent or not a number; -1 counts as not a number.
    std::optional<std::int32_t> Id(const char* field) const;
    // The field's record (a null record when absent), for fields with attributes.
    IXmlRecordPtr Field(const char* field) const;

  private:
    struct TDomOnly {};
    TFSRequest(TDomOnly, const std::string& message, std::string requester);

    // The flat reading when there is one; the DOM otherwise, or when a field's record is asked
    // for (made then from the same text).
    std::optional<flatxml::TFlatRecord> flat_;
    mutable IXmlRecordPtr root_;
    std::string requester_;
    std::string conversation_;
};

// A decimal 32-bit integer: optional blanks around, an optional sign, digits only, in range.
std::optional<std::int32_t> ParseFSNumber(const std::string& text);
// The same for 64-bit integers.
std::optional<std::int64_t> ParseFSNumber64(const std::string& text);
