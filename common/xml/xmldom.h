#pragma once

// The document layer under the XML record API (common/xml/xmlrecord.h): who owns the libxml2 documents
// and the nodes taken out of them, safe parsing, linking and copying nodes without libxml2's
// merging and freeing, names, text values and our own serialisers. Only the record classes use it.

#include <libxml/tree.h>

#include <atomic>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace xmldom {

// Deepest element nesting we parse or build. Our own walks are iterative; the bound keeps the
// recursive parts of libxml2 (deep copies) and every reader of our texts safe.
constexpr int kMaxDepth = 256;

// Initialises libxml2 once per process and silences its error printing on the calling thread.
// Every entry point that makes a document calls it.
void EnsureInit();

// The owner of one or more documents and of every node taken out of their trees.
//
// Records stand for nodes and keep their group alive; a node stays valid while any record holds
// it, even after it was removed from its tree, so removed nodes are not freed but kept as orphans
// until the group ends. When a node moves into another group's document the two groups are joined:
// the root group then owns both documents and both orphan sets, and the other group forwards to it
// (holding a reference), so records of either side keep everything they can reach alive.
//
// Reference counts are atomic, so records may be released on any thread. Everything else (orphans,
// joining) is changed by the one thread that works on the documents at a time.
class TDocGroup {
  public:
    // A new group owning the document (reference count 1); the document points back to it.
    static TDocGroup* Create(xmlDocPtr doc);
    // The group that owns the document, or nullptr for a document made outside this layer.
    static TDocGroup* OfDocument(xmlDocPtr doc) noexcept;

    void AddRef() noexcept;
    void Release() noexcept;
    // The group that owns the documents now (this one unless joined into another).
    TDocGroup* Root() noexcept;

    // Takes an unlinked node into the orphans; it is freed when the group ends unless it was
    // linked into a tree again (then its tree frees it).
    void Orphan(xmlNodePtr node);
    // A node leaves the orphans because it is being linked into a tree.
    void Unorphan(xmlNodePtr node);

    // Joins the groups of a and b (no-op when they are one group).
    static void Join(TDocGroup* a, TDocGroup* b);

  private:
    TDocGroup() = default;
    ~TDocGroup();

    std::atomic<long> refs_{1};
    std::atomic<TDocGroup*> forward_{nullptr};
    std::vector<xmlDocPtr> docs_;
    std::unordered_set<xmlNodePtr> orphans_;
};

// Parses a whole document safely: no network, no external entities, no document type declaration
// at all (so no entity expansion of any kind), nesting bounded by kMaxDepth, the text always read
// as UTF-8 whatever its declaration says, and white-space-only text nodes dropped (outside
// xml:space="preserve"). Raises EXML with the parser's reason.
xmlDocPtr ParseDocument(std::string_view text);

// Names of elements and attributes we create.
bool IsValidName(std::string_view name);
// Raises EXML "Invalid XML name ..." when the name is not a valid XML name.
void CheckName(std::string_view name);
// A new element of that name made by the document; a prefix bound in scope at parent gives the
// element that namespace. Checks the name.
xmlNodePtr NewElement(xmlDocPtr doc, xmlNodePtr parent, std::string_view name);
// Sets (or adds) an attribute to a text value (stored as given, never read as markup).
void SetAttribute(xmlNodePtr element, std::string_view name, std::string_view value);

// A value as XML can hold it: invalid UTF-8 and characters XML cannot carry (NUL and the other
// C0 controls except TAB, LF and CR) become U+FFFD. Returns value itself when it is clean.
std::string_view CleanText(std::string_view value, std::string& buffer);

// Appends " name=\"value\"" as an attribute set by SetAttribute is serialised: the value cleaned
// (CleanText) and escaped, so a reply written as text reads byte for byte as the document's. An
// empty value appends nothing, as the record API leaves such an attribute out.
void AppendAttributeText(std::string& out, std::string_view name, std::string_view value);

// The string value of a node (the text of all descendants for an element) as stored.
std::string NodeText(xmlNodePtr node);
// Appends text with every line break made CR LF.
void AppendCrLf(std::string& out, std::string_view text);
// Replaces the content of an element (by one text node) or the value of another node.
void SetNodeText(TDocGroup* group, xmlNodePtr node, std::string_view value);

// Number of element ancestors of a node.
int Depth(xmlNodePtr node);
// Levels of elements in the subtree of node (1 for an element without element children).
int Height(xmlNodePtr node);
// True when node may be linked under an element (element, text, CDATA, comment, PI).
bool IsChildKind(xmlNodePtr node);
// True when candidate is node itself or one of its ancestors.
bool IsSelfOrAncestor(xmlNodePtr candidate, xmlNodePtr node);

// Unlinks a node from its tree and keeps it as an orphan of its group. Raises EXML for a
// document node.
void Remove(TDocGroup* group, xmlNodePtr node);

// Where a node goes when it is put into a tree.
enum class TPlace { LastChild, After, Replace };

// Puts node at the place given by target (the new parent for LastChild, the sibling before it for
// After, the node it replaces for Replace, which becomes an orphan). The node is moved from
// wherever it is (its tree or the orphans of srcGroup); a node of another document is adopted and
// the groups joined. Raises EXML for a node that cannot go there: a kind that cannot be a child,
// a cycle, or nesting deeper than kMaxDepth.
void Put(TDocGroup* destGroup, xmlNodePtr target, TPlace place, TDocGroup* srcGroup, xmlNodePtr node);

// A deep copy of node made by doc, not linked anywhere (the caller links it or orphans it).
xmlNodePtr DeepCopy(xmlNodePtr node, xmlDocPtr doc);

// The node's XML as one text, no declaration. Namespace declarations in scope above the node are
// written on it so the text stands on its own.
std::string Serialize(xmlNodePtr node);
// The indented form: every element, comment and non-blank text on a line of its own after a LF
// and four blanks per element ancestor in the whole document; text that has no element siblings
// stays right after its start tag with its white space normalised.
std::string SerializeFormatted(xmlNodePtr node);

// Compares texts without regard to ASCII case (other bytes as they are).
int CompareText(std::string_view a, std::string_view b) noexcept;
bool SameText(std::string_view a, std::string_view b) noexcept;

} // namespace xmldom
