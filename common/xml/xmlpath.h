#pragma once

// Paths of the XML record API: XPath 1.0 relative to a node, where "&&" inside a predicate reads as
// " and " (the older pattern language the system's paths were written in). The common simple paths
// (name steps, "*", ".", a last "@attr", predicates comparing attributes or children with quoted
// texts) are walked directly; everything else goes to libxml2's XPath engine, compiled once per
// thread. Names match as XPath says: an unprefixed name matches elements in no namespace, a prefix
// means the namespace it is bound to at the context node.

#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <vector>

namespace xmlpath {

// The path with "&&" outside quotes replaced by " and ".
std::string Translate(std::string_view path);

// The steps of a path, split at "/" outside quotes and brackets, each trimmed of blanks. Raises
// EXML for an unclosed quote (such a path has no step end).
std::vector<std::string> SplitSteps(std::string_view path);

// The first node the path selects from context, in document order, or nullptr. Namespace nodes are
// never returned. Raises EXML for a path that is not valid or does not select nodes.
xmlNodePtr SelectSingle(xmlNodePtr context, std::string_view path);
// Every node the path selects, in document order (appended to out).
void SelectAll(xmlNodePtr context, std::string_view path, std::vector<xmlNodePtr>& out);

// The text of the node path selects from context (an empty path reads context itself) with its
// line breaks made CR LF; "" when nothing is selected or context is nullptr.
std::string ReadString(xmlNodePtr context, const std::string& path);

// The same through the XPath engine only; tests hold the direct walk against it.
xmlNodePtr SelectSingleXPath(xmlNodePtr context, std::string_view path);
void SelectAllXPath(xmlNodePtr context, std::string_view path, std::vector<xmlNodePtr>& out);
// True when the path is walked directly (without the XPath engine) from an element.
bool IsDirectPath(xmlNodePtr context, std::string_view path);

} // namespace xmlpath
