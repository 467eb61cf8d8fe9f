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

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

std::optional<std::vector<std::string>> ReadFlatXml(std::string_view text, std::string_view root,
                                                    std::initializer_list<std::string_view> fields);
