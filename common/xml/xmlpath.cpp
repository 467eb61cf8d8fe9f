/*
 * Selects nodes of a libxml2 tree by path in two ways that share one preparation step. Prepared
 * rejects NUL and turns "&&" into " and "; ParseDirect then tries to read the path into a
 * DirectPath, which Walk runs over the tree without the XPath engine. When ParseDirect returns
 * false, for an unsupported form or a malformed path alike, EngineSelect hands the same text to
 * libxml2, which evaluates it or reports the error. The engine context and its compiled
 * expressions live in a thread_local object, so threads do not share them.
 */
#include "common/xml/xmlpath.h"

#include "common/xml/xmldom.h"
#include "common/xml/xmlerror.h"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstring>
#include <unordered_map>

namespace xmlpath {

namespace {

// Longer paths and deeper nesting go nowhere near the XPath engine, whose evaluation recurses
// with the size of the expression.
constexpr std::size_t kMaxXPathLength = 4096;
// Counts brackets and parentheses open at the same time, so "a[1][2]" has depth 1 and "a[b[1]]"
// has depth 2.
constexpr int kMaxXPathNesting = 32;
constexpr std::size_t kMaxCachedExpressions = 256;
// Sizes the fixed arrays of DirectPath; a path with more steps or conditions can still be valid
// and goes to the engine.
constexpr int kMaxDirectSteps = 16;
constexpr int kMaxDirectConditions = 8;

const char* Str(const xmlChar* s) {
    return reinterpret_cast<const char*>(s);
}

bool IsNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Compares without needing v to be NUL terminated. The terminator test is reached only when the
// first v.size() bytes agree, so it does not read past the end of s; a null s counts as the empty
// text.
bool Equals(const xmlChar* s, std::string_view v) {
    if (!s)
        return v.empty();
    const char* c = Str(s);
    return std::strncmp(c, v.data(), v.size()) == 0 && c[v.size()] == '\0';
}

// ---- the direct walk ----

struct Condition {
    bool attribute;
    const xmlChar* href; // namespace of a prefixed name, else nullptr
    std::string_view local;
    std::string_view literal;
};

// One location step. Its conditions are a slice of DirectPath::conditions: for "a[@x='1' and
// b='2']/c[@y='3']" step a starts at 0 with 2 entries and step c starts at 2 with 1.
struct Step {
    enum Kind { Self, AnyElement, Element, Attribute } kind;
    const xmlChar* href;
    std::string_view local;
    int firstCondition;
    int conditionCount;
};

// The names and literals are views into the parsed path and href points into the tree's namespace
// declarations, so this is usable only while that path string lives and the declarations stay in
// place.
struct DirectPath {
    Step steps[kMaxDirectSteps];
    int stepCount = 0;
    Condition conditions[kMaxDirectConditions];
    int conditionCount = 0;
};

// Reads the path left to right into out_. A false result means "not for the direct walk", not
// "invalid", and may leave out_ partly filled, so the caller must drop it then.
class Parser {
  public:
    Parser(std::string_view p, xmlNodePtr context, DirectPath& out) : p_(p), context_(context), out_(out) {}

    bool Parse() {
        for (;;) {
            if (out_.stepCount == kMaxDirectSteps || i_ >= p_.size())
                return false;
            Step& s = out_.steps[out_.stepCount++];
            s.href = nullptr;
            s.firstCondition = out_.conditionCount;
            s.conditionCount = 0;
            char c = p_[i_];
            if (c == '.') {
                if (i_ + 1 < p_.size() && p_[i_ + 1] == '.')
                    return false;
                ++i_;
                s.kind = Step::Self;
            } else if (c == '*') {
                ++i_;
                s.kind = Step::AnyElement;
            } else if (c == '@') {
                ++i_;
                s.kind = Step::Attribute;
                if (!QName(s.href, s.local))
                    return false;
                if (i_ != p_.size())
                    return false; // an attribute is the last step here
                return true;
            } else {
                s.kind = Step::Element;
                if (!QName(s.href, s.local))
                    return false;
            }
            // Several predicates on one step simply add to its conditions: they are plain
            // comparisons without positions, so "[a='1'][b='2']" means the same as joining both
            // with "and".
            while (i_ < p_.size() && p_[i_] == '[') {
                if (s.kind == Step::Self || !Predicate(s))
                    return false;
            }
            if (i_ == p_.size())
                return true;
            // Refuses anything after a step but a single "/" followed by more text, so "a/",
            // "a//b" and "a | b" are left to the engine.
            if (p_[i_] != '/' || i_ + 1 >= p_.size() || p_[i_ + 1] == '/')
                return false;
            ++i_;
        }
    }

  private:
    bool NCName(std::string_view& name) {
        std::size_t start = i_;
        if (i_ >= p_.size() || !IsNameStart(p_[i_]))
            return false;
        while (i_ < p_.size() && IsNameChar(p_[i_]))
            ++i_;
        name = p_.substr(start, i_ - start);
        return true;
    }

    bool QName(const xmlChar*& href, std::string_view& local) {
        std::string_view first;
        if (!NCName(first))
            return false;
        if (i_ < p_.size() && p_[i_] == '(')
            return false; // a node test such as text()
        if (i_ < p_.size() && p_[i_] == ':') {
            ++i_;
            if (!NCName(local))
                return false; // "::" axes and "p:*"
            if (first == "xml")
                return false;
            std::string prefix(first);
            xmlNsPtr ns =
                xmlSearchNs(context_->doc, context_, reinterpret_cast<const xmlChar*>(prefix.c_str()));
            if (!ns || !ns->href)
                return false; // the engine reports the unbound prefix
            href = ns->href;
            return true;
        }
        href = nullptr;
        local = first;
        return true;
    }

    void Blanks() {
        while (i_ < p_.size() && (p_[i_] == ' ' || p_[i_] == '\t' || p_[i_] == '\r' || p_[i_] == '\n'))
            ++i_;
    }

    bool Predicate(Step& s) {
        ++i_; // "["
        for (;;) {
            Blanks();
            if (out_.conditionCount == kMaxDirectConditions || i_ >= p_.size())
                return false;
            Condition& c = out_.conditions[out_.conditionCount];
            c.attribute = p_[i_] == '@';
            if (c.attribute)
                ++i_;
            // Positions and functions stop here: "[1]" does not start with a name and "[last()]"
            // has a "(" right after it.
            if (!QName(c.href, c.local))
                return false;
            Blanks();
            if (i_ >= p_.size() || p_[i_] != '=')
                return false;
            ++i_;
            Blanks();
            if (i_ >= p_.size() || (p_[i_] != '\'' && p_[i_] != '"'))
                return false; // numbers compare as numbers: the engine's business
            char q = p_[i_++];
            std::size_t end = p_.find(q, i_);
            if (end == std::string_view::npos)
                return false;
            c.literal = p_.substr(i_, end - i_);
            i_ = end + 1;
            ++out_.conditionCount;
            ++s.conditionCount;
            Blanks();
            if (i_ < p_.size() && p_[i_] == ']') {
                ++i_;
                return true;
            }
            // The character after "and" must not continue a name: "and@b" joins two conditions,
            // while "andy" does not.
            if (p_.substr(i_, 3) == "and" && i_ + 3 < p_.size() && !IsNameChar(p_[i_ + 3])) {
                i_ += 3;
                continue;
            }
            return false;
        }
    }

    std::string_view p_;
    std::size_t i_ = 0;
    xmlNodePtr context_;
    DirectPath& out_;
};

bool ElementNameMatches(xmlNodePtr n, const xmlChar* href, std::string_view local) {
    if (n->type != XML_ELEMENT_NODE || !Equals(n->name, local))
        return false;
    if (href)
        return n->ns && n->ns->href && std::strcmp(Str(n->ns->href), Str(href)) == 0;
    return n->ns == nullptr;
}

bool AttributeNameMatches(xmlAttrPtr a, const xmlChar* href, std::string_view local) {
    if (!Equals(a->name, local))
        return false;
    if (href)
        return a->ns && a->ns->href && std::strcmp(Str(a->ns->href), Str(href)) == 0;
    return a->ns == nullptr || a->ns->prefix == nullptr;
}

// Compares the node's string value. A single text or CDATA child is compared in place; mixed or
// nested content is first joined by NodeText. Attributes work as well because libxml2 keeps their
// value in child text nodes.
bool TextEquals(xmlNodePtr n, std::string_view literal) {
    xmlNodePtr only = n->children;
    if (only && !only->next && (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE))
        return Equals(only->content, literal);
    if (!only)
        return literal.empty();
    return xmldom::NodeText(n) == literal;
}

// True as soon as one attribute or child matches, the XPath meaning of comparing a node set with a
// text: for an element with two b children holding 1 and 2, both b='1' and b='2' hold.
bool ConditionHolds(xmlNodePtr el, const Condition& c) {
    if (c.attribute) {
        for (xmlAttrPtr a = el->properties; a; a = a->next)
            if (AttributeNameMatches(a, c.href, c.local) &&
                TextEquals(reinterpret_cast<xmlNodePtr>(a), c.literal))
                return true;
        return false;
    }
    for (xmlNodePtr ch = el->children; ch; ch = ch->next)
        if (ElementNameMatches(ch, c.href, c.local) && TextEquals(ch, c.literal))
            return true;
    return false;
}

bool StepMatches(const DirectPath& dp, const Step& s, xmlNodePtr n) {
    if (n->type != XML_ELEMENT_NODE)
        return false;
    if (s.kind == Step::Element && !ElementNameMatches(n, s.href, s.local))
        return false;
    for (int k = 0; k < s.conditionCount; ++k)
        if (!ConditionHolds(n, dp.conditions[s.firstCondition + k]))
            return false;
    return true;
}

// Depth-first over the steps: for child steps this visits results in document order. Recursion
// is bounded by the number of steps.
bool Walk(const DirectPath& dp, int index, xmlNodePtr n, std::vector<xmlNodePtr>* all, xmlNodePtr& first) {
    // All steps are consumed, so n is a result. Without a list, the true returned here unwinds the
    // whole search at the first hit; with a list, the false makes the callers go on looking.
    if (index == dp.stepCount) {
        if (!all) {
            first = n;
            return true;
        }
        all->push_back(n);
        return false;
    }
    const Step& s = dp.steps[index];
    switch (s.kind) {
    case Step::Self:
        return Walk(dp, index + 1, n, all, first);
    case Step::Attribute:
        // n is an element here: ParseDirect admits only an element as context and child steps pass
        // only elements, so properties may be read.
        for (xmlAttrPtr a = n->properties; a; a = a->next)
            if (AttributeNameMatches(a, s.href, s.local) &&
                Walk(dp, index + 1, reinterpret_cast<xmlNodePtr>(a), all, first))
                return true;
        return false;
    default:
        // Going on to the next sibling when the deeper steps fail is what makes "a/b" work if the
        // first a has no b but the second does.
        for (xmlNodePtr c = n->children; c; c = c->next)
            if (StepMatches(dp, s, c) && Walk(dp, index + 1, c, all, first))
                return true;
        return false;
    }
}

bool ParseDirect(xmlNodePtr context, std::string_view path, DirectPath& dp) {
    if (!context || context->type != XML_ELEMENT_NODE)
        return false;
    // Parser knows ASCII names only; a path with a byte of 0x80 or above, even within a literal,
    // goes to the engine.
    for (char c : path)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return Parser(path, context, dp).Parse();
}

// ---- the XPath engine ----

void OnXPathError(void* data, xmlErrorPtr error);

// One XPath context and a cache of compiled expressions per thread: documents are used by one
// thread at a time, and nothing here is shared between threads.
struct ThreadXPath {
    xmlXPathContextPtr ctx = nullptr;
    std::unordered_map<std::string, xmlXPathCompExprPtr> cache;
    std::string lastError;

    ThreadXPath() {
        xmldom::EnsureInit();
        ctx = xmlXPathNewContext(nullptr);
        if (ctx) {
            ctx->error = OnXPathError;
            ctx->userData = this;
        }
    }
    ~ThreadXPath() {
        for (auto& e : cache)
            xmlXPathFreeCompExpr(e.second);
        if (ctx)
            xmlXPathFreeContext(ctx);
    }
    // The context keeps this object's address as its error data, and a copy would also free the
    // same expressions twice.
    ThreadXPath(const ThreadXPath&) = delete;
    ThreadXPath& operator=(const ThreadXPath&) = delete;
};

void OnXPathError(void* data, xmlErrorPtr error) {
    auto* t = static_cast<ThreadXPath*>(data);
    if (t && error && error->message) {
        t->lastError = error->message;
        while (!t->lastError.empty() && (t->lastError.back() == '\n' || t->lastError.back() == ' '))
            t->lastError.pop_back();
    }
}

ThreadXPath& Engine() {
    thread_local ThreadXPath t;
    if (!t.ctx)
        throw EXML("Out of memory while evaluating an XML path");
    return t;
}

void CheckForEngine(std::string_view path) {
    if (path.size() > kMaxXPathLength)
        throw EXML("The XML path is too long");
    int depth = 0;
    char quote = 0;
    for (char c : path) {
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == '[') {
            if (++depth > kMaxXPathNesting)
                throw EXML("The XML path is nested too deeply");
        } else if (c == ')' || c == ']') {
            --depth;
        }
    }
}

// Evaluates path at context; the caller frees the node set object.
xmlXPathObjectPtr Evaluate(xmlNodePtr context, const std::string& path) {
    CheckForEngine(path);
    ThreadXPath& t = Engine();
    t.lastError.clear();
    xmlXPathCompExprPtr comp;
    auto it = t.cache.find(path);
    if (it != t.cache.end()) {
        comp = it->second;
    } else {
        comp = xmlXPathCtxtCompile(t.ctx, reinterpret_cast<const xmlChar*>(path.c_str()));
        if (!comp)
            throw EXML("Invalid XML path \"" + path + "\"" + (t.lastError.empty() ? "" : ": " + t.lastError));
        // The new expression is not in the cache yet, so emptying the cache leaves comp valid.
        if (t.cache.size() >= kMaxCachedExpressions) {
            for (auto& e : t.cache)
                xmlXPathFreeCompExpr(e.second);
            t.cache.clear();
        }
        // The key is the path text alone: prefixes are bound for each evaluation further down, so
        // one compiled expression can serve different documents and contexts.
        t.cache.emplace(path, comp);
    }
    t.ctx->doc = context->doc;
    t.ctx->node = context;
    bool registered = false;
    // Only a path with a colon can use a prefix, so others skip collecting namespaces. The default
    // namespace has no prefix and is left out, as XPath 1.0 does not apply it to unprefixed names.
    if (path.find(':') != std::string::npos) {
        if (xmlNsPtr* list = xmlGetNsList(context->doc, context)) {
            for (xmlNsPtr* ns = list; *ns; ++ns)
                if ((*ns)->prefix)
                    xmlXPathRegisterNs(t.ctx, (*ns)->prefix, (*ns)->href);
            xmlFree(list);
            registered = true;
        }
    }
    xmlXPathObjectPtr result = xmlXPathCompiledEval(comp, t.ctx);
    // The thread's context is reused, so the bindings of this node must not reach the next path.
    if (registered)
        xmlXPathRegisteredNsCleanup(t.ctx);
    // Dropped so that the long-lived context keeps no pointers into a tree that may be freed
    // before the next call.
    t.ctx->doc = nullptr;
    t.ctx->node = nullptr;
    if (!result)
        throw EXML("Invalid XML path \"" + path + "\"" + (t.lastError.empty() ? "" : ": " + t.lastError));
    // An expression such as count(a) or a='1' yields a number or a boolean; the result has to be
    // freed before raising, since nothing else owns it.
    if (result->type != XPATH_NODESET) {
        xmlXPathFreeObject(result);
        throw EXML("The XML path \"" + path + "\" does not select nodes");
    }
    return result;
}

void EngineSelect(xmlNodePtr context, const std::string& path, std::vector<xmlNodePtr>* all,
                  xmlNodePtr& first) {
    xmlXPathObjectPtr result = Evaluate(context, path);
    if (xmlNodeSetPtr set = result->nodesetval) {
        for (int i = 0; i < set->nodeNr; ++i) {
            xmlNodePtr n = set->nodeTab[i];
            // Namespace nodes are copies owned by the result: never hand them out.
            if (!n || n->type == XML_NAMESPACE_DECL)
                continue;
            if (!all) {
                first = n;
                break;
            }
            all->push_back(n);
        }
    }
    xmlXPathFreeObject(result);
}

std::string Prepared(std::string_view path) {
    // The engine reads the path as a C string and would stop at a NUL, so such a path is refused
    // instead of being cut short.
    if (path.find('\0') != std::string_view::npos)
        throw EXML("Invalid XML path: it holds a NUL character");
    if (path.find("&&") != std::string_view::npos)
        return Translate(path);
    return std::string(path);
}

} // namespace

// "a[@x='1'&&@y='&&']" becomes "a[@x='1' and @y='&&']": the quote state keeps literals unchanged.
// A single "&" is copied as it is.
std::string Translate(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 8);
    char quote = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '&' && i + 1 < path.size() && path[i + 1] == '&') {
            out += " and ";
            ++i;
            continue;
        }
        out += c;
    }
    return out;
}

// "a/b[@p='x/y']/c" gives "a", "b[@p='x/y']" and "c". Empty steps are kept: "a//b" has an empty
// one in the middle, "/a" one in front, and an empty path gives a single empty step, so callers
// must check for them.
std::vector<std::string> SplitSteps(std::string_view path) {
    std::vector<std::string> steps;
    char quote = 0;
    int brackets = 0;
    std::size_t start = 0;
    auto push = [&](std::size_t end) {
        std::string_view s = path.substr(start, end - start);
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.remove_suffix(1);
        steps.emplace_back(s);
    };
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            // A stray "]" is ignored, as a negative count would stop later slashes from splitting.
            if (brackets > 0)
                --brackets;
        } else if (c == '/' && brackets == 0) {
            push(i);
            start = i + 1;
        }
    }
    if (quote)
        throw EXML("Invalid XML path \"" + std::string(path) + "\": a quote is not closed");
    push(path.size());
    return steps;
}

xmlNodePtr SelectSingle(xmlNodePtr context, std::string_view path) {
    if (!context)
        return nullptr;
    // dp will hold views into p, so p has to outlive the walk.
    std::string p = Prepared(path);
    DirectPath dp;
    xmlNodePtr first = nullptr;
    if (ParseDirect(context, p, dp)) {
        Walk(dp, 0, context, nullptr, first);
        return first;
    }
    EngineSelect(context, p, nullptr, first);
    return first;
}

void SelectAll(xmlNodePtr context, std::string_view path, std::vector<xmlNodePtr>& out) {
    if (!context)
        return;
    std::string p = Prepared(path);
    DirectPath dp;
    xmlNodePtr first = nullptr;
    if (ParseDirect(context, p, dp)) {
        Walk(dp, 0, context, &out, first);
        return;
    }
    EngineSelect(context, p, &out, first);
}

std::string ReadString(xmlNodePtr context, const std::string& path) {
    xmlNodePtr n = path.empty() ? context : SelectSingle(context, path);
    if (!n)
        return {};
    std::string raw = xmldom::NodeText(n);
    // Two single-byte searches: find_first_of with a set tests the set once per byte, which
    // dominated reading a block of a friend's file.
    if (raw.find('\n') == std::string::npos && raw.find('\r') == std::string::npos)
        return raw;
    std::string out;
    out.reserve(raw.size() + 16);
    xmldom::AppendCrLf(out, raw);
    return out;
}

xmlNodePtr SelectSingleXPath(xmlNodePtr context, std::string_view path) {
    xmlNodePtr first = nullptr;
    if (context)
        EngineSelect(context, Prepared(path), nullptr, first);
    return first;
}

void SelectAllXPath(xmlNodePtr context, std::string_view path, std::vector<xmlNodePtr>& out) {
    xmlNodePtr first = nullptr;
    if (context)
        EngineSelect(context, Prepared(path), &out, first);
}

bool IsDirectPath(xmlNodePtr context, std::string_view path) {
    DirectPath dp;
    return ParseDirect(context, Prepared(path), dp);
}

} // namespace xmlpath
