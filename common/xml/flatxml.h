#pragma once

// A reader for the small messages that are built by hand in one flat form,
//   <root><name1>text</name1><name2>text</name2>...</root>
// each field an element holding only text escaped with XmlEscape (the chat commands and the chat
// events: one chat line is read twice on each side, where a DOM would be built and freed for
// four strings).
//
// It reads only that form, byte for byte: the root and the fields in the order given, each once,
// nothing between them, no declaration, attribute, comment, CDATA, character reference, entity
// other than the five of XmlEscape, blank-only value, control character or byte that is not
// UTF-8 of an XML character. For anything else it answers nothing and the caller reads the text
// with the DOM (TXmlDatabase), which also reports what is wrong with it. What it does answer is
// what the DOM reader's GetString gives for each field, line ends made CR LF included.
//
// Pure functions of their arguments: any thread.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

std::optional<std::vector<std::string>> ReadFlatXml(std::string_view text, std::string_view root,
                                                    std::initializer_list<std::string_view> fields);

// The pieces of that reader, for other texts that our peers always write in one fixed form (the
// peer envelopes). Each reads at pos and moves pos past what it read; false for anything outside
// the flat form (pos is then left anywhere and the caller gives up on the text).
namespace flatxml {

// The longest value read (bytes as written): the DOM refuses a text node of more than ten million
// bytes; nothing near it is read here.
inline constexpr std::size_t kMaxValue = 8u * 1024 * 1024;

// "<name>", or "</name>" when closing.
bool ReadTag(std::string_view text, std::size_t& pos, std::string_view name, bool closing);
// The text of one element up to the "<" that ends it, appended to out as GetString (and GetText)
// read it: the five entities decoded, line ends CR LF. False for a blank-only value (the DOM drops
// it), anything the rules above refuse, or more than kMaxValue bytes.
bool ReadValue(std::string_view text, std::size_t& pos, std::string& out);
// "<name>" value "</name>", the value appended to out as ReadValue does.
bool ReadField(std::string_view text, std::size_t& pos, std::string_view name, std::string& out);
// As ReadField, for a value that needs no decoding (no entity, no line end: a cipher text), given as
// a view into text; false for any other value (the caller reads the text another way).
bool ReadPlainField(std::string_view text, std::size_t& pos, std::string_view name, std::string_view& value);
// True when only blanks (space, TAB, CR, LF) follow pos: all that may follow the root element
// here (XML allows comments and processing instructions there too; they are left to the DOM).
bool OnlyBlanksFrom(std::string_view text, std::size_t pos);

// The longest element name read: our peers' names are short words.
inline constexpr std::size_t kMaxName = 64;

// As ReadValue, but the text as the DOM's node holds it (before GetString's CR LF pass): every
// line end read as one LF.
bool ReadContent(std::string_view text, std::size_t& pos, std::string& out);
// "<" name then ">" (empty false) or "/>" (empty true); name is a view into text. Only names of
// ASCII letters, digits, "_", "-" and "." (not starting with a digit, "-" or ".") up to kMaxName
// bytes, none starting with "xml" in any case: no prefix, nothing a serialisation would write
// otherwise.
bool ReadStartTag(std::string_view text, std::size_t& pos, std::string_view& name, bool& empty);
// name="value" with one space before it, the value appended to out as the DOM reads an attribute:
// the five entities decoded. Refused (for the DOM): a TAB, CR or LF (the DOM makes them spaces),
// any other reference, "<", ">", a control character or bad UTF-8, more than kMaxValue bytes.
bool ReadAttribute(std::string_view text, std::size_t& pos, std::string_view name, std::string& out);
// As ReadAttribute, for a value that needs no decoding (no entity: a binary text), given as a view
// into text; false for any other value.
bool ReadPlainAttribute(std::string_view text, std::size_t& pos, std::string_view name,
                        std::string_view& value);

// One child element of a flat record and its text as the DOM holds it (line ends LF).
struct TFlatField {
    std::string Name;
    std::string Content;
};

// A root element holding only child elements that hold only text:
//   <root><name1>text</name1><name2/>...</root>
// then blanks only; any field names, in any order, repeated or not.
struct TFlatRecord {
    std::string Root;
    std::vector<TFlatField> Fields;

    // The first field of that name (as the DOM's Find of a child), or none.
    const TFlatField* Find(std::string_view name) const;
};

// The record of text when it has exactly that form (each value as ReadContent reads it, a field
// of blanks only refused); root empty takes any root name.
std::optional<TFlatRecord> ReadRecord(std::string_view text, std::string_view root);
// What the DOM's GetXml gives of the root element the record was read from, byte for byte.
std::string RecordXml(const TFlatRecord& record);
// A node's text as GetString and GetText give it: every line end CR LF.
std::string CrLfText(std::string_view content);

} // namespace flatxml
