/*
 * Parses, edits, copies and serialises XML trees made of libxml2 nodes, and ties the life of those
 * nodes to reference-counted groups of documents. Text enters through ParseDocument, whose SAX
 * handlers stop the parser at input over its limits; a TDocGroup can then own the document
 * together with nodes taken out of it. Nodes that Remove or Put takes out of a tree go to the
 * group instead of being freed, so pointers held elsewhere stay valid. Moving a node between
 * documents joins their groups, which then live and die together. The writers walk the tree in
 * loops and escape text through one shared table.
 */
#include "common/xml/xmldom.h"

#include "common/xml/xmlerror.h"
#include "common/xml/xmlutils.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace xmldom {

namespace {

// Swallows the printf-style messages that libxml2 would otherwise print to stderr; EnsureInit
// installs it.
void SilentGeneric(void*, const char*, ...) {}
void SilentStructured(void*, xmlErrorPtr) {}

const char* Str(const xmlChar* s) {
    return reinterpret_cast<const char*>(s);
}
const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

bool IsBlankChar(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsBlank(std::string_view s) {
    for (char c : s)
        if (!IsBlankChar(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// A text node may have null content; that counts as blank, the same as an empty string.
bool IsBlankText(const xmlChar* s) {
    if (!s)
        return true;
    for (; *s; ++s)
        if (!IsBlankChar(*s))
            return false;
    return true;
}

// Skips text, comments and other kinds. Together with NextElementSibling it lets StripBlanks and
// Height move from element to element in a loop, so a deep tree costs no call stack.
xmlNodePtr FirstElementChild(xmlNodePtr n) {
    for (xmlNodePtr c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            return c;
    return nullptr;
}

xmlNodePtr NextElementSibling(xmlNodePtr n) {
    for (xmlNodePtr c = n->next; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            return c;
    return nullptr;
}

// ---- parsing ----

struct ParseState {
    // The three flags record why one of our own handlers stopped the parser. ParseDocument turns
    // them into its error text, since libxml2 itself knows nothing of these reasons.
    bool sawDoctype = false;
    bool tooDeep = false;
    bool hugeText = false;
    std::string firstFatal; // the first fatal error says most about the text
    int line = 0;
    int column = 0;
};

// Keeps the first fatal error and ignores later ones, which often just follow from it. An empty
// firstFatal means that none has been seen yet. For parser errors libxml2 puts the column into
// int2.
void OnParseError(void* ctx, xmlErrorPtr error) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto* state = static_cast<ParseState*>(ctxt->_private);
    if (error && error->level == XML_ERR_FATAL && state->firstFatal.empty() && error->message) {
        state->firstFatal = error->message;
        state->line = error->line;
        state->column = error->int2;
    }
}

// A document type declaration is where entity expansion, external subsets and their tricks start;
// no text of the system carries one, so the parser stops at the first sight of it.
void OnInternalSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    static_cast<ParseState*>(ctxt->_private)->sawDoctype = true;
    xmlStopParser(ctxt);
}

// Refuses an element that would lie deeper than kMaxDepth: with kMaxDepth elements already open,
// this one would be one level too many. Put applies the same limit to edits. Anything within it
// goes on to libxml2's own tree builder.
void OnStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                    int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                    const xmlChar** attributes) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    // nameNr counts the elements open above this one.
    if (ctxt->nameNr >= kMaxDepth) {
        static_cast<ParseState*>(ctxt->_private)->tooDeep = true;
        xmlStopParser(ctxt);
        return;
    }
    xmlSAX2StartElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                          attributes);
}

// libxml2 bounds a text node while it joins the pieces of it; a text read in place may come whole,
// in one piece, and is bounded here alike.
void OnCharacters(void* ctx, const xmlChar* ch, int len) {
    // Serves both the characters and the ignorableWhitespace callback. A piece over the limit is
    // not passed on, so it never becomes a node.
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (len > XML_MAX_TEXT_LENGTH) {
        static_cast<ParseState*>(ctxt->_private)->hugeText = true;
        xmlStopParser(ctxt);
        return;
    }
    xmlSAX2Characters(ctx, ch, len);
}

// Compares the namespace address, not the prefix, so an attribute that is merely called "space",
// or is bound to another namespace, does not count.
bool IsXmlSpaceAttr(xmlAttrPtr a) {
    return a->ns && a->ns->href && std::strcmp(Str(a->ns->href), Str(XML_XML_NAMESPACE)) == 0 &&
           std::strcmp(Str(a->name), "space") == 0;
}

// Drops the white-space-only text nodes, as a document that does not preserve white space has
// none; xml:space="preserve" keeps them below it. Iterative.
void StripBlanks(xmlNodePtr root) {
    // Holds one entry for each element on the path from root to cur, pushed on arrival and popped
    // on leaving. The last entry is therefore the setting that a child inherits.
    std::vector<bool> preserve;
    xmlNodePtr cur = root;
    while (cur) {
        // Starts from the parent's setting, which the element's own xml:space may override; values
        // other than "preserve" and "default" leave it as inherited. In <a> <b
        // xml:space="preserve"> </b></a> the blank directly below a is dropped, while the one
        // inside b stays.
        bool keep = preserve.empty() ? false : preserve.back();
        for (xmlAttrPtr a = cur->properties; a; a = a->next) {
            if (IsXmlSpaceAttr(a)) {
                std::string v = NodeText(reinterpret_cast<xmlNodePtr>(a));
                if (v == "preserve")
                    keep = true;
                else if (v == "default")
                    keep = false;
            }
        }
        preserve.push_back(keep);
        if (!keep) {
            for (xmlNodePtr c = cur->children; c;) {
                // The successor is read before the node can be freed, as c->next is gone
                // afterwards.
                xmlNodePtr next = c->next;
                if (c->type == XML_TEXT_NODE && IsBlankText(c->content)) {
                    xmlUnlinkNode(c);
                    xmlFreeNode(c);
                }
                c = next;
            }
        }
        if (xmlNodePtr child = FirstElementChild(cur)) {
            cur = child;
            continue;
        }
        // Climbs until an element has an unvisited sibling, popping one entry for each element
        // left. The test against root comes before the search for siblings, so the walk cannot
        // leave the subtree.
        for (;;) {
            preserve.pop_back();
            if (cur == root)
                return;
            if (xmlNodePtr sib = NextElementSibling(cur)) {
                cur = sib;
                break;
            }
            cur = cur->parent;
        }
    }
}

// Builds the message from the first fatal error, or from the context's last error if none was
// recorded. Text, line and column are chosen by the same test, so the position belongs to the
// message. It reads ctxt->lastError and must run before the context is freed.
std::string ParserReason(xmlParserCtxtPtr ctxt, const ParseState& state) {
    const xmlError& e = ctxt->lastError;
    std::string reason = !state.firstFatal.empty() ? state.firstFatal
                         : e.message               ? e.message
                                                   : "The XML text is not well formed";
    int line = !state.firstFatal.empty() ? state.line : e.line;
    int column = !state.firstFatal.empty() ? state.column : e.int2;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
        reason.pop_back();
    if (line > 0)
        reason += " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
    return reason;
}

// ---- serialising ----

// Replacement of each byte in text (0) and in attribute values (1); nullptr keeps the byte.
struct TEscapes {
    const char* rep[2][256];
};
const TEscapes kEscapes = [] {
    TEscapes t{};
    for (int mode = 0; mode < 2; ++mode) {
        t.rep[mode][static_cast<unsigned char>('&')] = "&amp;";
        t.rep[mode][static_cast<unsigned char>('<')] = "&lt;";
        t.rep[mode][static_cast<unsigned char>('>')] = "&gt;";
        // A parser turns a raw carriage return into a line feed, so it is written as a character
        // reference in both modes to survive being read back.
        t.rep[mode][static_cast<unsigned char>('\r')] = "&#13;";
    }
    t.rep[1][static_cast<unsigned char>('"')] = "&quot;";
    // Inside an attribute value a parser turns raw line feeds and tabs into blanks; as references
    // they keep their value. In element text they survive as they are and need no entry.
    t.rep[1][static_cast<unsigned char>('\n')] = "&#10;";
    t.rep[1][static_cast<unsigned char>('\t')] = "&#9;";
    return t;
}();

// Copies unchanged stretches in one go: start marks the first byte not yet written. For "a<b" the
// loop appends "a" and "&lt;" and sets start to 2, and the final append writes "b". Bytes of 0x80
// and above have no entry, so UTF-8 sequences pass through whole.
void AppendEscaped(std::string& out, const char* s, std::size_t n, bool attribute) {
    const char* const* rep = kEscapes.rep[attribute ? 1 : 0];
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char* r = rep[static_cast<unsigned char>(s[i])];
        if (!r)
            continue;
        out.append(s + start, i - start);
        out += r;
        start = i + 1;
    }
    out.append(s + start, n - start);
}

void AppendEscaped(std::string& out, const xmlChar* s, bool attribute) {
    if (s)
        AppendEscaped(out, Str(s), std::strlen(Str(s)), attribute);
}

// Without a bound namespace the name is written as stored. That also covers an element whose
// prefix NewElement could not resolve, as its name still contains the prefix and the colon.
void AppendQName(std::string& out, const xmlNs* ns, const xmlChar* name) {
    if (ns && ns->prefix) {
        out += Str(ns->prefix);
        out += ':';
    }
    if (name)
        out += Str(name);
}

void AppendNsDecl(std::string& out, const xmlNs* ns) {
    out += " xmlns";
    if (ns->prefix) {
        out += ':';
        out += Str(ns->prefix);
    }
    out += "=\"";
    AppendEscaped(out, ns->href, true);
    out += '"';
}

// Writes a leading blank to set the attribute off from what precedes it; Serialize cuts this blank
// off when the attribute stands alone.
void AppendAttribute(std::string& out, xmlAttrPtr a) {
    out += ' ';
    AppendQName(out, a->ns, a->name);
    out += "=\"";
    std::string v = NodeText(reinterpret_cast<xmlNodePtr>(a));
    AppendEscaped(out, v.data(), v.size(), true);
    out += '"';
}

// A null prefix stands for the default namespace and matches nothing but another null.
bool SamePrefix(const xmlChar* a, const xmlChar* b) {
    if (!a || !b)
        return a == b;
    return std::strcmp(Str(a), Str(b)) == 0;
}

// The start tag up to its closing ">" or "/>". The top node of a serialisation also declares the
// namespaces its ancestors bind, so its text can be parsed on its own.
void AppendStartTag(std::string& out, xmlNodePtr el, bool top) {
    out += '<';
    AppendQName(out, el->ns, el->name);
    for (xmlNsPtr ns = el->nsDef; ns; ns = ns->next)
        AppendNsDecl(out, ns);
    if (top) {
        // Collects the prefixes already declared on the tag. The ancestors are visited from the
        // inside out, so the nearest binding of a prefix is written and outer ones it hides are
        // skipped. Writing both would repeat an attribute in one tag, which is not well formed.
        std::vector<const xmlChar*> seen;
        for (xmlNsPtr ns = el->nsDef; ns; ns = ns->next)
            seen.push_back(ns->prefix);
        for (xmlNodePtr up = el->parent; up && up->type == XML_ELEMENT_NODE; up = up->parent) {
            for (xmlNsPtr ns = up->nsDef; ns; ns = ns->next) {
                bool known = false;
                for (auto* p : seen)
                    known = known || SamePrefix(p, ns->prefix);
                if (known)
                    continue;
                seen.push_back(ns->prefix);
                AppendNsDecl(out, ns);
            }
        }
    }
    for (xmlAttrPtr a = el->properties; a; a = a->next)
        AppendAttribute(out, a);
}

void AppendEndTag(std::string& out, xmlNodePtr el) {
    out += "</";
    AppendQName(out, el->ns, el->name);
    out += '>';
}

void AppendLeaf(std::string& out, xmlNodePtr n) {
    switch (n->type) {
    case XML_TEXT_NODE:
        AppendEscaped(out, n->content, false);
        break;
    case XML_CDATA_SECTION_NODE: {
        // A "]]>" inside is split over two sections.
        std::string_view c = n->content ? Str(n->content) : "";
        out += "<![CDATA[";
        // Cuts between "]]" and ">", so that neither section contains the closing mark. For
        // "a]]>b" the first section gets "a]]" and the next one starts with ">b"; read back, the
        // two join to the same text.
        for (std::size_t at; (at = c.find("]]>")) != std::string_view::npos; c.remove_prefix(at + 2)) {
            out.append(c.substr(0, at + 2));
            out += "]]><![CDATA[";
        }
        out.append(c);
        out += "]]>";
        break;
    }
    // Comment and instruction content is written unescaped, because XML has no escapes there.
    // SetNodeText therefore refuses values that would end such a node early.
    case XML_COMMENT_NODE:
        out += "<!--";
        if (n->content)
            out += Str(n->content);
        out += "-->";
        break;
    case XML_PI_NODE:
        out += "<?";
        out += Str(n->name);
        if (n->content && *n->content) {
            out += ' ';
            out += Str(n->content);
        }
        out += "?>";
        break;
    case XML_ENTITY_REF_NODE:
        out += '&';
        out += Str(n->name);
        out += ';';
        break;
    default:
        break;
    }
}

// Walks the subtree of top without recursion.
void AppendTree(std::string& out, xmlNodePtr top) {
    xmlNodePtr cur = top;
    // An element with children writes its start tag and goes down; the end tag follows when the
    // climb below comes back to it. An element without children is closed at once with "/>".
    for (;;) {
        if (cur->type == XML_ELEMENT_NODE) {
            AppendStartTag(out, cur, cur == top);
            if (cur->children) {
                out += '>';
                cur = cur->children;
                continue;
            }
            out += "/>";
        } else {
            AppendLeaf(out, cur);
        }
        // Reaching top ends the walk before its next sibling is looked at, so nothing outside the
        // subtree is written. When the climb arrives at a parent, its children are all done and
        // its end tag is due.
        for (;;) {
            if (cur == top)
                return;
            if (cur->next) {
                cur = cur->next;
                break;
            }
            cur = cur->parent;
            AppendEndTag(out, cur);
        }
    }
}

// The line feed comes first, so formatted output starts with one and ends without one. Each level
// adds four blanks.
void AppendIndent(std::string& out, int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 4, ' ');
}

// Collapses each run of white space to one blank and trims both ends. A blank is remembered and
// written just before the next visible character, so a trailing one is never written, and a
// leading one is dropped because out is still empty. "  a \n b " gives "a b".
std::string NormalizeSpace(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pendingBlank = false;
    for (char c : s) {
        if (IsBlankChar(static_cast<unsigned char>(c))) {
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank)
            out += ' ';
        pendingBlank = false;
        out += c;
    }
    return out;
}

bool IsTextKind(xmlNodePtr n) {
    return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE;
}

struct FormatFrame {
    xmlNodePtr element;
    xmlNodePtr next; // next child to write
    int depth;
    // Decides the layout: with element children, text and the end tag go on lines of their own;
    // without them, both stay on the line being written.
    bool hasElements;
};

// Writes the start of an element on a line of its own; returns whether it has content to write.
bool OpenFormatted(std::string& out, xmlNodePtr el, int depth, bool top, bool& hasElements) {
    AppendIndent(out, depth);
    AppendStartTag(out, el, top);
    // The result must agree with what SerializeFormatted writes later. True leaves the tag open,
    // and the caller has to push a frame that will write the end tag; false has already closed the
    // element with "/>". Blank text does not count as content, and kinds other than elements,
    // comments and text are passed over in both places.
    hasElements = false;
    bool any = false;
    for (xmlNodePtr c = el->children; c;) {
        if (c->type == XML_ELEMENT_NODE) {
            hasElements = any = true;
        } else if (c->type == XML_COMMENT_NODE) {
            any = true;
        } else if (IsTextKind(c)) {
            // A run of adjacent text is one text for this purpose.
            bool blank = true;
            for (; c && IsTextKind(c); c = c->next)
                blank = blank && IsBlankText(c->content);
            any = any || !blank;
            continue;
        }
        c = c->next;
    }
    out += any ? ">" : "/>";
    return any;
}

} // namespace

// ---- initialisation ----

void EnsureInit() {
    // Process-wide setup runs once, even when several threads arrive together; the handlers of
    // each thread are set below on its first call.
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Threads made from now on start silent.
        xmlThrDefSetGenericErrorFunc(nullptr, SilentGeneric);
    });
    // libxml2 keeps its error handlers per thread; errors reach us through the parser and XPath
    // contexts, never through stderr.
    thread_local bool threadReady = false;
    if (!threadReady) {
        xmlSetGenericErrorFunc(nullptr, SilentGeneric);
        // A structured handler that this thread already has is left in place.
        if (xmlStructuredError == nullptr)
            xmlSetStructuredErrorFunc(nullptr, SilentStructured);
        threadReady = true;
    }
}

// ---- document groups ----

TDocGroup* TDocGroup::Create(xmlDocPtr doc) {
    // The group takes over the document and frees it in its destructor. The back pointer in
    // _private is what OfDocument reads, so nothing else may use that field of the document.
    auto* g = new TDocGroup;
    g->docs_.push_back(doc);
    doc->_private = g;
    return g;
}

TDocGroup* TDocGroup::OfDocument(xmlDocPtr doc) noexcept {
    return doc ? static_cast<TDocGroup*>(doc->_private) : nullptr;
}

void TDocGroup::AddRef() noexcept {
    refs_.fetch_add(1, std::memory_order_relaxed);
}

void TDocGroup::Release() noexcept {
    // Release and acquire ordering makes everything other threads did before dropping their
    // reference visible to the thread that deletes the group.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

// Follows the forwarding pointers left by Join to the group that now holds the documents and
// orphans. A group that was never joined into another is its own root.
TDocGroup* TDocGroup::Root() noexcept {
    TDocGroup* g = this;
    while (TDocGroup* f = g->forward_.load(std::memory_order_acquire))
        g = f;
    return g;
}

// Registers a node that is in no tree, so that the destructor frees it. Going through Root
// matters: a group that has been joined into another no longer keeps a set of its own.
void TDocGroup::Orphan(xmlNodePtr node) {
    Root()->orphans_.insert(node);
}

void TDocGroup::Unorphan(xmlNodePtr node) {
    Root()->orphans_.erase(node);
}

// Merges b's group into a's and leaves it behind as an empty shell that forwards to the survivor,
// so that existing references to it keep working. If both already share a root nothing happens;
// going on would make the group forward to itself and Root would never end.
void TDocGroup::Join(TDocGroup* a, TDocGroup* b) {
    TDocGroup* ra = a->Root();
    TDocGroup* rb = b->Root();
    if (ra == rb)
        return;
    for (xmlDocPtr d : rb->docs_) {
        d->_private = ra;
        ra->docs_.push_back(d);
    }
    // Both containers must be emptied, or the shell's destructor would free documents and nodes
    // that now belong to ra.
    rb->docs_.clear();
    ra->orphans_.insert(rb->orphans_.begin(), rb->orphans_.end());
    rb->orphans_.clear();
    ra->AddRef(); // held by rb for as long as rb lives
    rb->forward_.store(ra, std::memory_order_release);
}

TDocGroup::~TDocGroup() {
    // Orphans first: freeing a node looks at its document's dictionary. An orphan that was linked
    // into a tree again belongs to that tree.
    for (xmlNodePtr n : orphans_) {
        if (n->parent)
            continue;
        if (n->type == XML_ATTRIBUTE_NODE)
            xmlFreeProp(reinterpret_cast<xmlAttrPtr>(n));
        else
            xmlFreeNode(n);
    }
    for (xmlDocPtr d : docs_)
        xmlFreeDoc(d);
    // A shell has no documents or orphans left, so all it does here is give back the reference
    // that Join took on the surviving group.
    if (TDocGroup* f = forward_.load(std::memory_order_acquire))
        f->Release();
}

// ---- parsing ----

xmlDocPtr ParseDocument(std::string_view text) {
    // Returns a document that the caller owns, without its droppable white space, or throws EXML.
    // libxml2 takes the size as an int, hence the limit checked first.
    EnsureInit();
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        throw EXML("The XML text is too long");
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt)
        throw EXML("Out of memory while parsing XML");
    ParseState state;
    // The handlers find their state through this pointer, so the state must outlive the parser's
    // run.
    ctxt->_private = &state;
    ctxt->sax->internalSubset = OnInternalSubset;
    ctxt->sax->startElementNs = OnStartElement;
    ctxt->sax->characters = OnCharacters;
    // White space takes the same way into the tree as other text. The parser keeps it all, and
    // StripBlanks decides afterwards, when xml:space is known for each element.
    ctxt->sax->ignorableWhitespace = OnCharacters;
    ctxt->sax->serror = OnParseError;
    // No network, no entity substitution, no DTD loading (none of the DTD options is given), no
    // messages on stderr; the declared encoding is ignored: the text is ours and UTF-8.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;
    // A text that starts with "<" and a byte other than NUL is UTF-8 to libxml2's own detection,
    // which then reads it in place; naming the encoding would pass it whole through a converter
    // into a second, growing buffer (a file block's reply is read so twice per block). Anything
    // else (a byte-order mark, a UTF-16 or UCS-4 pattern) goes through the UTF-8 converter as named.
    const bool detectedUtf8 = text.size() >= 2 && text[0] == '<' && text[1] != '\0';
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr,
                                      detectedUtf8 ? nullptr : "UTF-8", options);
    // Our own flags are tested before doc: after a stop, the parser's result and error do not tell
    // the real cause. The reason is put together before the context is freed, because ParserReason
    // still reads from it.
    std::string reason;
    if (state.sawDoctype)
        reason = "XML with a document type declaration is not accepted";
    else if (state.tooDeep)
        reason = "XML nested deeper than " + std::to_string(kMaxDepth) + " levels is not accepted";
    else if (state.hugeText)
        reason = "xmlSAX2Characters: huge text node";
    else if (!doc)
        reason = ParserReason(ctxt, state);
    else if (!xmlDocGetRootElement(doc))
        reason = "The XML text has no document element";
    xmlFreeParserCtxt(ctxt);
    if (!reason.empty()) {
        // A document can exist although it is refused, for instance when a limit stopped the
        // parser halfway.
        if (doc)
            xmlFreeDoc(doc);
        throw EXML(reason);
    }
    StripBlanks(xmlDocGetRootElement(doc));
    return doc;
}

// ---- names and values ----

bool IsValidName(std::string_view name) {
    // A zero byte has to be caught here, because libxml2 reads up to the first one and would judge
    // just the part before it: "a\0b" would pass as "a". Colons are allowed, so "p:item" is a
    // valid name.
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return false;
    std::string z(name);
    return xmlValidateName(X(z.c_str()), 0) == 0;
}

void CheckName(std::string_view name) {
    if (!IsValidName(name))
        throw EXML("Invalid XML name \"" + std::string(name) + "\"");
}

// Makes an element that is linked nowhere; parent serves just to look up the prefix. With p bound
// at parent, "p:item" becomes "item" in that namespace. If the prefix is unbound or parent is
// null, the full name is kept and no namespace is set. A name without prefix gets no namespace,
// even below a default one.
xmlNodePtr NewElement(xmlDocPtr doc, xmlNodePtr parent, std::string_view name) {
    CheckName(name);
    std::string z(name);
    xmlNsPtr ns = nullptr;
    const char* local = z.c_str();
    auto colon = z.find(':');
    if (colon != std::string::npos && colon > 0 && parent) {
        std::string prefix = z.substr(0, colon);
        ns = xmlSearchNs(doc, parent, X(prefix.c_str()));
        if (ns)
            local = z.c_str() + colon + 1;
    }
    xmlNodePtr n = xmlNewDocNode(doc, ns, X(local), nullptr);
    if (!n)
        throw EXML("Out of memory while building XML");
    return n;
}

void SetAttribute(xmlNodePtr element, std::string_view name, std::string_view value) {
    CheckName(name);
    std::string buffer;
    // Copied into a string because xmlSetProp needs a terminating zero, which a string_view does
    // not promise.
    std::string v(CleanText(value, buffer));
    std::string n(name);
    if (!xmlSetProp(element, X(n.c_str()), X(v.c_str())))
        throw EXML("Cannot set the attribute \"" + n + "\"");
}

// Replaces each byte that does not start a valid XML character with U+FFFD. The result points into
// value if nothing had to change, otherwise into buffer, so both must outlive it. Value must not
// point into buffer, which is overwritten while value is still being read.
std::string_view CleanText(std::string_view value, std::string& buffer) {
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    const std::size_t n = value.size();
    std::size_t i = 0;
    // Plain ASCII text without controls is the common case: eight bytes at a time.
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    // Subtracting 0x20 from a byte below it borrows and sets the high bit: 0x1F gives 0xFF, while
    // 0x41 gives 0x21. A borrow may also mark the byte above, but it can start only at a byte that
    // really is below 0x20. A hit just ends the fast loop; the loops below judge the bytes one by
    // one.
    constexpr std::uint64_t kBlank = 0x2020202020202020ull;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        // A byte of 0x80 or more, or (among bytes below 0x80) one below 0x20, ends the run.
        if ((w & kHigh) || ((w - kBlank) & ~w & kHigh))
            break;
    }
    while (i < n && p[i] >= 0x20 && p[i] < 0x80)
        ++i;
    std::size_t len;
    // Goes on through tabs, line ends and multi-byte characters for as long as they are valid, so
    // correct text of this kind is returned without a copy too.
    while (i < n && (len = XmlCharLength(p + i, n - i)) != 0)
        i += len;
    if (i == n)
        return value;
    buffer.assign(value.data(), i);
    while (i < n) {
        len = XmlCharLength(p + i, n - i);
        if (len) {
            buffer.append(value.data() + i, len);
            i += len;
        } else {
            buffer += "\xEF\xBF\xBD";
            // Moves on by one byte, so that a valid character right after a bad byte is still
            // recognised.
            ++i;
        }
    }
    return buffer;
}

// Writes nothing for an empty value, so the attribute is then absent. The name is neither checked
// nor escaped and must be valid already.
void AppendAttributeText(std::string& out, std::string_view name, std::string_view value) {
    if (value.empty())
        return;
    std::string buffer;
    const std::string_view clean = CleanText(value, buffer);
    out += ' ';
    out.append(name);
    out += "=\"";
    AppendEscaped(out, clean.data(), clean.size(), true);
    out += '"';
}

std::string NodeText(xmlNodePtr node) {
    if (!node)
        return {};
    switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return node->content ? Str(node->content) : "";
    case XML_ATTRIBUTE_NODE:
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
        break;
    default:
        return {};
    }
    xmlNodePtr first = node->children;
    if (!first)
        return {};
    // A single text child is the usual shape and is returned without the walk below.
    if (!first->next && IsTextKind(first))
        return first->content ? Str(first->content) : "";
    std::string out;
    // Descendants in document order, without recursion; attributes are not descendants.
    xmlNodePtr cur = first;
    while (cur) {
        if (IsTextKind(cur)) {
            if (cur->content)
                out += Str(cur->content);
        } else if (cur->type == XML_ELEMENT_NODE && cur->children) {
            cur = cur->children;
            continue;
        }
        // Climbs to the nearest ancestor that has a next sibling; coming back to node itself means
        // that all its descendants were visited. The other kinds, such as comments and
        // instructions, add nothing.
        while (cur && !cur->next) {
            cur = cur->parent;
            if (cur == node)
                return out;
        }
        if (cur)
            cur = cur->next;
    }
    return out;
}

// Turns each line end, whether "\n", "\r" or "\r\n", into "\r\n". A pair is consumed as a unit, so
// "a\r\nb\nc" becomes "a\r\nb\r\nc" and existing pairs are not doubled.
void AppendCrLf(std::string& out, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') {
            out.append(text, start, i - start);
            out += "\r\n";
            start = i + 1;
        } else if (c == '\r') {
            out.append(text, start, i - start);
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    out.append(text, start, text.size() - start);
}

void SetNodeText(TDocGroup* group, xmlNodePtr node, std::string_view value) {
    std::string buffer;
    std::string_view v = CleanText(value, buffer);
    // Measured after cleaning, because a replaced byte grows from one to three.
    if (v.size() > static_cast<std::size_t>(INT_MAX))
        throw EXML("The XML value is too long");
    const int len = static_cast<int>(v.size());
    switch (node->type) {
    case XML_ELEMENT_NODE: {
        xmlNodePtr only = node->children;
        // Reuses a sole text child, so pointers to that node stay valid and see the new value.
        if (only && !only->next && only->type == XML_TEXT_NODE && len > 0) {
            xmlNodeSetContentLen(only, X(v.data()), len);
            return;
        }
        while (node->children)
            Remove(group, node->children);
        if (len > 0) {
            xmlNodePtr t = xmlNewDocTextLen(node->doc, X(v.data()), len);
            if (!t)
                throw EXML("Out of memory while building XML");
            xmlAddChild(node, t); // the element has no children now: nothing to merge with
        }
        return;
    }
    case XML_ATTRIBUTE_NODE: {
        auto* a = reinterpret_cast<xmlAttrPtr>(node);
        // xmlSetNsProp finds the attribute through its element, so one that was removed from its
        // element cannot be set this way.
        if (!a->parent)
            throw EXML("Invalid XML: the attribute belongs to no element");
        std::string z(v);
        xmlSetNsProp(a->parent, a->ns, a->name, X(z.c_str())); // keeps the attribute node
        return;
    }
    case XML_COMMENT_NODE:
        // A final "-" would run into the closing mark and give "--->", which XML does not allow.
        if (v.find("--") != std::string_view::npos || (!v.empty() && v.back() == '-'))
            throw EXML("Invalid XML: a comment cannot hold \"--\" or end with \"-\"");
        xmlNodeSetContentLen(node, X(v.data()), len);
        return;
    case XML_PI_NODE:
        if (v.find("?>") != std::string_view::npos)
            throw EXML("Invalid XML: a processing instruction cannot hold \"?>\"");
        xmlNodeSetContentLen(node, X(v.data()), len);
        return;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        xmlNodeSetContentLen(node, X(v.data()), len);
        return;
    default:
        throw EXML("Invalid XML: this node holds no text");
    }
}

// ---- structure ----

int Depth(xmlNodePtr node) {
    // Counts the elements above the node, so a document element has depth 0, and so has a node
    // outside any tree. The document itself is not counted.
    int d = 0;
    for (xmlNodePtr p = node ? node->parent : nullptr; p; p = p->parent)
        if (p->type == XML_ELEMENT_NODE)
            ++d;
    return d;
}

// Counts the element levels of a subtree, including its top: a lone element gives 1, <a><b/></a>
// gives 2 and a text node gives 0. Put adds this to the depth of the new place.
int Height(xmlNodePtr node) {
    if (!node || node->type != XML_ELEMENT_NODE)
        return 0;
    int best = 1, d = 1;
    xmlNodePtr cur = node;
    for (;;) {
        if (xmlNodePtr child = FirstElementChild(cur)) {
            cur = child;
            if (++d > best)
                best = d;
            continue;
        }
        for (;;) {
            if (cur == node)
                return best;
            if (xmlNodePtr sib = NextElementSibling(cur)) {
                cur = sib;
                break;
            }
            cur = cur->parent;
            --d;
        }
    }
}

// Attributes and documents are not child kinds; Put relies on this to keep them out of the list of
// children.
bool IsChildKind(xmlNodePtr node) {
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return true;
    default:
        return false;
    }
}

bool IsSelfOrAncestor(xmlNodePtr candidate, xmlNodePtr node) {
    for (xmlNodePtr p = node; p; p = p->parent)
        if (p == candidate)
            return true;
    return false;
}

void Remove(TDocGroup* group, xmlNodePtr node) {
    if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE)
        throw EXML("Invalid XML: a document cannot be removed");
    if (!node->parent)
        return; // already out of any tree
    // Unlinked first, because the group's destructor takes an orphan that has a parent for part of
    // a tree and does not free it.
    xmlUnlinkNode(node);
    group->Orphan(node);
}

void Put(TDocGroup* destGroup, xmlNodePtr target, TPlace place, TDocGroup* srcGroup, xmlNodePtr node) {
    // The checks from here to the depth limit all run before anything is changed, so a refusal by
    // one of them leaves both trees as they were.
    if (!IsChildKind(node))
        throw EXML("Invalid XML: a node of this kind cannot be put into an element");
    if (place == TPlace::Replace && target == node)
        return;
    if (place != TPlace::LastChild && !IsChildKind(target))
        throw EXML("Invalid XML: a node of this kind has no siblings");
    xmlNodePtr parent = place == TPlace::LastChild ? target : target->parent;
    if (!parent)
        throw EXML("Invalid XML: the node has no parent");
    // Directly below a document the one edit allowed is replacing an element by an element, which
    // keeps the number of document elements unchanged.
    const bool underDocument = parent->type == XML_DOCUMENT_NODE;
    if (parent->type != XML_ELEMENT_NODE &&
        !(underDocument && place == TPlace::Replace && target->type == XML_ELEMENT_NODE &&
          node->type == XML_ELEMENT_NODE))
        throw EXML("Invalid XML: only an element can hold child nodes");
    if (IsSelfOrAncestor(node, parent))
        throw EXML("Invalid XML: a node cannot be put inside itself");
    // Below the document element, parent has depth 0 and counts as one level, so a node of height
    // 2 gives 0 + 1 + 2 = 3. A new document element starts at its own height.
    const int levels = (underDocument ? 0 : Depth(parent) + 1) + Height(node);
    if (levels > kMaxDepth)
        throw EXML("XML nested deeper than " + std::to_string(kMaxDepth) + " levels is not accepted");

    // A fresh node (no source group) has nothing to reconcile; a moved one may.
    const bool moved = node->parent != nullptr || srcGroup != nullptr;
    // The node leaves its old place before target's links are read below, so they are already
    // right if it was a neighbour of target. An orphan leaves the set instead, as the tree will
    // own it from now on.
    if (node->parent)
        xmlUnlinkNode(node);
    else if (srcGroup)
        srcGroup->Unorphan(node);
    xmlDocPtr destDoc = target->doc;
    bool adopted = false;
    if (node->doc != destDoc) {
        if (!srcGroup)
            throw EXML("Invalid XML: the node belongs to no known document");
        // Moves the subtree to the other document, including the strings and namespaces that hang
        // on the old one. It must succeed before the groups are joined and the node is linked in.
        if (xmlDOMWrapAdoptNode(nullptr, node->doc, node, destDoc, underDocument ? nullptr : parent, 0) !=
            0) {
            srcGroup->Orphan(node); // out of its tree now; records of it stay valid
            throw EXML("Invalid XML: the node cannot be moved into this document");
        }
        TDocGroup::Join(destGroup, srcGroup);
        adopted = true;
    }

    // Linked by hand because xmlAddChild and its relatives may merge adjacent text nodes and free
    // the one passed in, which would leave pointers to it dangling. Neighbouring text nodes can
    // therefore occur, and the formatted writer treats them as one run.
    node->parent = parent;
    switch (place) {
    case TPlace::LastChild:
        node->prev = parent->last;
        node->next = nullptr;
        if (parent->last)
            parent->last->next = node;
        else
            parent->children = node;
        parent->last = node;
        break;
    case TPlace::After:
        node->prev = target;
        node->next = target->next;
        if (target->next)
            target->next->prev = node;
        else
            parent->last = node;
        target->next = node;
        break;
    case TPlace::Replace:
        node->prev = target->prev;
        node->next = target->next;
        if (target->prev)
            target->prev->next = node;
        else
            parent->children = node;
        if (target->next)
            target->next->prev = node;
        else
            parent->last = node;
        // With its links cleared, target is a free-standing subtree. The group takes it as an
        // orphan, so it stays usable and can be put somewhere again.
        target->parent = target->prev = target->next = nullptr;
        destGroup->Orphan(target);
        break;
    }
    // A node moved inside one document may use prefixes declared where it no longer is.
    if (moved && !adopted && node->type == XML_ELEMENT_NODE)
        xmlDOMWrapReconcileNamespaces(nullptr, node, 0);
}

// Copies the node with its attributes and descendants for use in doc. The copy is linked nowhere
// and no group knows it, so the caller owns it until it is put into a tree.
xmlNodePtr DeepCopy(xmlNodePtr node, xmlDocPtr doc) {
    if (!IsChildKind(node))
        throw EXML("Invalid XML: a node of this kind cannot be copied into an element");
    xmlNodePtr copy = xmlDocCopyNode(node, doc, 1);
    if (!copy)
        throw EXML("Out of memory while copying XML");
    return copy;
}

// ---- serialising ----

std::string Serialize(xmlNodePtr node) {
    std::string out;
    if (!node)
        return out;
    switch (node->type) {
    case XML_ATTRIBUTE_NODE: {
        AppendAttribute(out, reinterpret_cast<xmlAttrPtr>(node));
        // Removes the blank that AppendAttribute writes in front.
        out.erase(0, 1);
        return out;
    }
    case XML_DOCUMENT_NODE:
        // Writes the top-level nodes one after the other, with neither an XML declaration nor line
        // breaks between them; kinds such as a document type are left out.
        for (xmlNodePtr c = node->children; c; c = c->next)
            if (IsChildKind(c))
                AppendTree(out, c);
        return out;
    default:
        if (IsChildKind(node))
            AppendTree(out, node);
        return out;
    }
}

std::string SerializeFormatted(xmlNodePtr node) {
    if (!node)
        return {};
    if (node->type == XML_DOCUMENT_NODE)
        node = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(node));
    if (!node || node->type != XML_ELEMENT_NODE)
        return Serialize(node);
    std::string out;
    std::vector<FormatFrame> stack;
    bool hasElements;
    // An element from inside a document is indented as deeply as it would be in the output of the
    // whole document.
    int depth = Depth(node);
    if (OpenFormatted(out, node, depth, true, hasElements))
        stack.push_back({node, node->children, depth, hasElements});
    while (!stack.empty()) {
        FormatFrame& f = stack.back();
        xmlNodePtr c = f.next;
        // No child is left, so the end tag is due. It gets its own line if the element has element
        // children, otherwise it follows the content directly.
        if (!c) {
            if (f.hasElements)
                AppendIndent(out, f.depth);
            AppendEndTag(out, f.element);
            stack.pop_back();
            continue;
        }
        if (c->type == XML_ELEMENT_NODE) {
            // The position is moved on before the child's frame is pushed, so that the parent
            // resumes at the next sibling once the child is done.
            f.next = c->next;
            int d = f.depth + 1;
            if (OpenFormatted(out, c, d, false, hasElements))
                stack.push_back({c, c->children, d, hasElements}); // f is not used after this
        } else if (c->type == XML_COMMENT_NODE) {
            f.next = c->next;
            AppendIndent(out, f.depth + 1);
            AppendLeaf(out, c);
        } else if (IsTextKind(c)) {
            // Joins adjacent text and CDATA nodes and judges them as one text, just as
            // OpenFormatted did when it chose between ">" and "/>". CDATA is written as ordinary
            // escaped text.
            std::string run;
            for (; c && IsTextKind(c); c = c->next)
                if (c->content)
                    run += Str(c->content);
            f.next = c;
            if (IsBlank(run))
                continue;
            // Beside elements the text gets an indented line and keeps its inner white space. In
            // an element without element children it stays on the line with its white space
            // collapsed.
            if (f.hasElements) {
                AppendIndent(out, f.depth + 1);
                AppendEscaped(out, run.data(), run.size(), false);
            } else {
                std::string n = NormalizeSpace(run);
                AppendEscaped(out, n.data(), n.size(), false);
            }
        } else {
            f.next = c->next;
        }
    }
    return out;
}

// ---- comparing ----

int CompareText(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b) noexcept {
    // Folding never changes the length, so texts of different length are told apart without
    // looking at their bytes.
    return a.size() == b.size() && CompareText(a, b) == 0;
}

} // namespace xmldom
