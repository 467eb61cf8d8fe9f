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
// True when only blanks (space, TAB, CR, LF) follow pos: all that may follow the root element
// here (XML allows comments and processing instructions there too; they are left to the DOM).
bool OnlyBlanksFrom(std::string_view text, std::size_t pos);

} // namespace flatxml
