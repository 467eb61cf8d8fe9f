/*
 * Implements records as thin handles on libxml2 nodes: a record keeps a node pointer and a
 * reference on a document group, while the tree holds the data. Reads go from a path to a node's
 * text and from there to numbers or dates; the typed setters turn their value into text and meet
 * in SetString. Tree changes go through xmldom, which looks after orphans and joined groups, so
 * methods ask OfDocument for the node's present group. A new node belongs to its maker until
 * PutNew or Orphan hands it over. Number texts and pattern formatting are free functions beside
 * the records.
 */
#include "common/xml/xmlrecord.h"

#include "common/base/binarytext.h"
#include "common/base/textutils.h"
#include "common/xml/xmldom.h"
#include "common/xml/xmlpath.h"
#include "common/xml/xmlrecordset.h"

#include <libxml/tree.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

using xmldom::TDocGroup;
using xmldom::TPlace;

namespace {

const char* Str(const xmlChar* s) {
    return reinterpret_cast<const char*>(s);
}

[[noreturn]] void InvalidXml() {
    throw EXML("Invalid XML");
}

// Gate for operations that add attributes or children; text, comment and attribute nodes can also
// stand behind a record and are refused here.
xmlNodePtr RequireElement(xmlNodePtr node) {
    if (!node || node->type != XML_ELEMENT_NODE)
        throw EXML("Invalid XML: the record is not an element");
    return node;
}

// The node a reading or writing path selects; an empty path is the node itself.
xmlNodePtr Select(xmlNodePtr node, const std::string& path) {
    if (!node)
        return nullptr;
    if (path.empty())
        return node;
    return xmlpath::SelectSingle(node, path);
}

using xmlpath::ReadString;

std::string QualifiedName(const xmlNs* ns, const xmlChar* name) {
    std::string q;
    if (ns && ns->prefix) {
        q = Str(ns->prefix);
        q += ':';
    }
    if (name)
        q += Str(name);
    return q;
}

// The attribute of element named as written ("name" or "prefix:name").
xmlAttrPtr FindAttribute(xmlNodePtr element, std::string_view name) {
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        // A prefixed attribute is matched by its written prefix, not by the namespace behind it,
        // and is not found under its local name alone: "lang" does not find xml:lang.
        if (a->ns && a->ns->prefix) {
            std::size_t plen = std::strlen(Str(a->ns->prefix));
            if (name.size() > plen && name[plen] == ':' && name.compare(0, plen, Str(a->ns->prefix)) == 0 &&
                name.substr(plen + 1) == Str(a->name))
                return a;
        } else if (name == Str(a->name)) {
            return a;
        }
    }
    return nullptr;
}

// Links a node made for this call; frees it when it cannot be linked.
void PutNew(TDocGroup* group, xmlNodePtr target, TPlace place, xmlNodePtr fresh) {
    // Put raises for a place the node cannot take; fresh then still has no owner but this call.
    // After success the tree owns it and the caller must not free it.
    try {
        xmldom::Put(group, target, place, nullptr, fresh);
    } catch (...) {
        xmlFreeNode(fresh);
        throw;
    }
}

// ---- path steps ----

[[noreturn]] void StepError() {
    throw EXML("PathStepToXml");
}

bool IsStepNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// Accepts an optional minus, digits and at most one dot, with at least one digit: "-1.5", "5." and
// ".5" pass, while "-", "+5" and "1e3" do not.
bool IsNumber(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-')
        ++i;
    bool digits = false, dot = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9')
            digits = true;
        else if (s[i] == '.' && !dot)
            dot = true;
        else
            return false;
    }
    return digits;
}

struct StepCondition {
    bool attribute;
    std::string name;
    std::string value;
};

// Reads the predicates between "[" and "]" of a step: conditions "@name = value" or
// "name = value" joined by "&&" or "and"; a value is a quoted text or a number.
std::vector<StepCondition> ParseConditions(std::string_view body) {
    std::vector<StepCondition> out;
    std::size_t i = 0;
    auto blanks = [&] {
        while (i < body.size() && (body[i] == ' ' || body[i] == '\t'))
            ++i;
    };
    for (;;) {
        blanks();
        // The first "=" after i ends the name. A quote in front of it, as in "'a' = 1", cannot
        // belong to a name, so the check on lhs raises.
        std::size_t eq = body.find('=', i);
        if (eq == std::string_view::npos)
            StepError();
        std::string_view lhs = TrimView(body.substr(i, eq - i));
        if (lhs.find_first_of("'\"") != std::string_view::npos)
            StepError();
        StepCondition c;
        c.attribute = !lhs.empty() && lhs.front() == '@';
        if (c.attribute)
            lhs = TrimView(lhs.substr(1));
        c.name = std::string(lhs);
        i = eq + 1;
        blanks();
        if (i >= body.size())
            StepError();
        if (body[i] == '\'' || body[i] == '"') {
            char q = body[i];
            std::size_t end = body.find(q, i + 1);
            if (end == std::string_view::npos)
                StepError(); // an unclosed quote
            c.value = std::string(body.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            std::size_t end = i;
            // A number ends at a blank or "&", so "@a=5&&@b=6" needs no blanks, while "5and" is
            // read as one word and refused.
            while (end < body.size() && body[end] != ' ' && body[end] != '\t' && body[end] != '&')
                ++end;
            std::string_view number = body.substr(i, end - i);
            if (!IsNumber(number))
                StepError();
            c.value = std::string(number);
            i = end;
        }
        out.push_back(std::move(c));
        blanks();
        // The list is returned only after a complete condition, so it is never empty; BuildStep
        // relies on this when it calls front().
        if (i == body.size())
            return out;
        if (body.compare(i, 2, "&&") == 0) {
            i += 2;
            continue;
        }
        if (body.compare(i, 3, "and") == 0 && i + 3 < body.size() && !IsStepNameChar(body[i + 3])) {
            i += 3;
            continue;
        }
        StepError();
    }
}

// The element one step describes, made through the DOM and appended to parent.
xmlNodePtr BuildStep(TDocGroup* group, xmlNodePtr parent, std::string_view step) {
    RequireElement(parent);
    step = TrimView(step);
    // "item[@id='7' && @kind='a']" makes an element item with those two attributes;
    // "item[code='7']" makes an element item with a child code whose text is 7.
    std::vector<StepCondition> conditions;
    std::string_view name = step;
    std::size_t open = step.find('[');
    if (open != std::string_view::npos) {
        name = TrimView(step.substr(0, open));
        if (name.find_first_of("'\"") != std::string_view::npos)
            StepError();
        // The predicates end at the "]" outside quotes; only blanks may follow it.
        char quote = 0;
        std::size_t close = std::string_view::npos;
        for (std::size_t i = open + 1; i < step.size(); ++i) {
            char c = step[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == ']') {
                close = i;
                break;
            }
        }
        // A second predicate, as in "a[@x='1'][@y='2']", leaves text after the first "]" and
        // raises.
        if (close == std::string_view::npos || !TrimView(step.substr(close + 1)).empty())
            StepError();
        conditions = ParseConditions(step.substr(open + 1, close - open - 1));
        const bool attributes = conditions.front().attribute;
        for (const auto& c : conditions)
            if (c.attribute != attributes)
                StepError();
    }
    xmlDocPtr doc = parent->doc;
    // The element stays unlinked until its conditions are in place, so an exception on the way
    // leaves the parent as it was, and el is freed together with the children already added.
    xmlNodePtr el = xmldom::NewElement(doc, parent, name);
    try {
        for (const auto& c : conditions) {
            if (c.attribute) {
                xmldom::SetAttribute(el, c.name, c.value);
                continue;
            }
            xmlNodePtr child = xmldom::NewElement(doc, el, c.name);
            xmlAddChild(el, child);
            xmldom::SetNodeText(group, child, c.value);
        }
    } catch (...) {
        xmlFreeNode(el);
        throw;
    }
    PutNew(group, parent, TPlace::LastChild, el);
    return el;
}

// Find with kXmlFindCreate: each missing step is made under the last one found.
xmlNodePtr CreatePath(TDocGroup* group, xmlNodePtr node, const std::string& path) {
    xmlNodePtr cur = node;
    // The steps are followed one at a time from the node reached so far, taking the first match of
    // each: for "a/b/c" with only a present, b is made under that a and c under the new b.
    for (const std::string& step : xmlpath::SplitSteps(path)) {
        // An absolute path, "a//b" and a trailing "/" give an empty step, which names nothing that
        // could be made.
        if (step.empty())
            throw EXML("Invalid XML path \"" + path + "\"");
        xmlNodePtr next = xmlpath::SelectSingle(cur, step);
        if (!next) {
            if (!cur || cur->type != XML_ELEMENT_NODE)
                throw EXML("TXmlRecord.Find(" + path + ")");
            next = BuildStep(group, cur, step);
        }
        cur = next;
    }
    return cur;
}

// The XPath literal of a value as the older code quoted it (inner quotes doubled), used in messages.
std::string QuotedForMessage(const std::string& value) {
    // A value with an apostrophe is wrapped in double quotes, others in apostrophes, and inner
    // quotes of the chosen kind are doubled: a'b"c becomes "a'b""c".
    char q = value.find('\'') != std::string::npos ? '"' : '\'';
    std::string out(1, q);
    for (char c : value) {
        out += c;
        if (c == q)
            out += c;
    }
    out += q;
    return out;
}

// ---- numbers ----

bool ParseIntegerText(std::string_view text, long long min, long long max, long long& result) {
    // Takes leading blanks, one sign, then decimal digits or hexadecimal ones after "$" or "0x": "
    // -$1F" gives -31. The whole rest must be digits, so "12 " with a trailing blank fails, and on
    // failure result is left untouched.
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size())
        return false;
    // The magnitude is read unsigned, which leaves room for the lowest value, whose magnitude is
    // max + 1. It also refuses a second sign, as in "--5".
    unsigned long long magnitude = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), magnitude, base);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    if (negative) {
        // For int, "-2147483648" has the magnitude max + 1 and is mapped to min directly, since in
        // the 64-bit range that magnitude does not fit a positive long long to negate.
        // "-2147483649" is refused.
        if (magnitude > static_cast<unsigned long long>(max) + 1 ||
            -static_cast<long double>(magnitude) < min)
            return false;
        result =
            magnitude == static_cast<unsigned long long>(max) + 1 ? min : -static_cast<long long>(magnitude);
    } else {
        if (magnitude > static_cast<unsigned long long>(max))
            return false;
        result = static_cast<long long>(magnitude);
    }
    return true;
}

std::string DigitsText(unsigned long long v, int minDigits) {
    // minDigits counts digits without a sign and only lengthens the text: 7 with 3 gives 007, 1234
    // with 3 stays, and -1 means no minimum.
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < minDigits)
        s.insert(0, static_cast<std::size_t>(minDigits) - s.size(), '0');
    return s;
}

// ---- formatting ----

[[noreturn]] void FormatError(const std::string& pattern) {
    throw EConvertError("Format '" + pattern + "' invalid or incompatible with argument");
}

std::string FloatWithFormat(double v, std::chars_format fmt, int precision) {
    char buf[512];
    // The buffer bounds the output; when the digits do not fit, as with fixed format and a
    // precision of 600, the text falls back to the shortest form.
    auto r = std::to_chars(buf, buf + sizeof buf, v, fmt, precision);
    if (r.ec != std::errc())
        return XmlFloatToText(v);
    return std::string(buf, r.ptr);
}

} // namespace

// ---- texts of numbers ----

int XmlTextToInt(std::string_view text) {
    long long v = 0;
    return ParseIntegerText(text, INT_MIN, INT_MAX, v) ? static_cast<int>(v) : 0;
}

std::int64_t XmlTextToInt64(std::string_view text) {
    long long v = 0;
    return ParseIntegerText(text, LLONG_MIN, LLONG_MAX, v) ? v : 0;
}

double XmlTextToFloat(std::string_view text) {
    // The form is checked by hand first because from_chars alone would also take "inf" and "nan".
    // digits counts both sides of the dot, so ".5" and "5." pass and "." does not.
    text = TrimView(text);
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = 0;
    for (std::size_t j = i; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j)
        ++digits;
    std::size_t j = i + digits;
    if (j < text.size() && text[j] == '.') {
        ++j;
        for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j)
            ++digits;
    }
    if (digits == 0)
        return 0;
    if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        ++j;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        std::size_t expDigits = 0;
        for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j)
            ++expDigits;
        if (expDigits == 0)
            return 0;
    }
    if (j != text.size())
        return 0;
    std::string_view number = text;
    if (number.front() == '+')
        number.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
    if (ec != std::errc() || end != number.data() + number.size())
        return 0;
    return v;
}

// 1234.5 is first written 1.2345e+03, so digits is 12345 and the exponent 3, which puts the dot
// after four digits; 100 is 1e+02 and gets two zeros appended; 0.05 is 5e-02 and gets one zero
// after "0.".
std::string XmlFloatToText(double value) {
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // Also catches negative zero, which is thus written without a sign.
    if (value == 0)
        return "0";
    // The shortest digits that read back exactly, then laid out by their exponent.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t e = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e))
        if (c != '.')
            digits += c;
    int exponent = 0;
    // from_chars reads a minus but not a plus, so the "+" in "e+03" is stepped over.
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
    std::string out = value < 0 ? "-" : "";
    // Plain notation covers exponents -4 to 14: 0.0001 and 100000000000000 are written out, while
    // 0.00001 becomes 1E-5 and ten times the latter becomes 1E15.
    if (exponent >= -4 && exponent < 15) {
        if (exponent >= 0) {
            std::size_t intLen = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= intLen) {
                out += digits;
                out.append(intLen - digits.size(), '0');
            } else {
                out += digits.substr(0, intLen);
                out += '.';
                out += digits.substr(intLen);
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return out;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'E';
    out += std::to_string(exponent);
    return out;
}

// A specifier reads as %[index:][-][width][.precision]type and takes the next argument. Arguments
// left over are ignored; a missing argument, a wrong kind or an unknown type raises EConvertError.
std::string FormatXmlPattern(const std::string& pattern, std::initializer_list<TXmlFormatArg> args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    std::size_t next = 0;
    const TXmlFormatArg* argv = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (++i >= pattern.size())
            FormatError(pattern);
        if (pattern[i] == '%') {
            out += '%';
            continue;
        }
        // Reads digits at i and moves i past them; returns whether there were any. The limit of
        // 1000 keeps value from overflowing and the padding small.
        auto number = [&](int& value) {
            bool any = false;
            value = 0;
            while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
                value = value * 10 + (pattern[i++] - '0');
                if (value > 1000)
                    FormatError(pattern);
                any = true;
            }
            return any;
        };
        int index = 0;
        std::size_t save = i;
        // Digits are an index only when ":" follows; otherwise i goes back and they are read again
        // as the width: "%5d" has width 5, "%1:d" takes the second argument. Later specifiers
        // continue from there, so "%1:s %s" uses arguments 1 and 2, counted from 0.
        if (number(index) && i < pattern.size() && pattern[i] == ':') {
            next = static_cast<std::size_t>(index);
            ++i;
        } else {
            i = save;
        }
        bool left = false;
        if (i < pattern.size() && pattern[i] == '-') {
            left = true;
            ++i;
        }
        int width = 0, precision = -1;
        number(width);
        if (i < pattern.size() && pattern[i] == '.') {
            ++i;
            // "%.f" means precision 0, unlike "%f", which keeps -1 and so gets the default of its
            // type.
            if (!number(precision))
                precision = 0;
        }
        if (i >= pattern.size() || next >= args.size())
            FormatError(pattern);
        const TXmlFormatArg& a = argv[next++];
        char type = static_cast<char>(pattern[i] | 0x20);
        std::string text;
        using K = TXmlFormatArg::TKind;
        switch (type) {
        case 'd':
        case 'u':
            if (a.Kind() == K::Signed) {
                long long v = a.Signed();
                if (type == 'u' && v < 0)
                    FormatError(pattern);
                // Negating v + 1 and adding 1 afterwards avoids overflow for the lowest long long:
                // -5 gives 4, then 5.
                unsigned long long mag = v < 0 ? static_cast<unsigned long long>(-(v + 1)) + 1
                                               : static_cast<unsigned long long>(v);
                text = (v < 0 ? "-" : "") + DigitsText(mag, precision);
            } else if (a.Kind() == K::Unsigned) {
                text = DigitsText(a.Unsigned(), precision);
            } else {
                FormatError(pattern);
            }
            break;
        case 'x': {
            unsigned long long v;
            if (a.Kind() == K::Signed)
                v = static_cast<unsigned long long>(a.Signed());
            else if (a.Kind() == K::Unsigned)
                v = a.Unsigned();
            else
                FormatError(pattern);
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
            text.assign(buf, r.ptr);
            for (char& ch : text)
                if (ch >= 'a' && ch <= 'f')
                    ch = static_cast<char>(ch - 32);
            if (precision > static_cast<int>(text.size()))
                text.insert(0, static_cast<std::size_t>(precision) - text.size(), '0');
            break;
        }
        case 's':
            if (a.Kind() != K::Text)
                FormatError(pattern);
            text = std::string(a.Text());
            // For texts the precision is the greatest length, counted in bytes: "%.2s" of abc
            // gives ab.
            if (precision >= 0 && static_cast<std::size_t>(precision) < text.size())
                text.resize(static_cast<std::size_t>(precision));
            break;
        case 'f':
        case 'e':
        case 'g': {
            double v;
            if (a.Kind() == K::Float)
                v = a.Float();
            else if (a.Kind() == K::Signed)
                v = static_cast<double>(a.Signed());
            else if (a.Kind() == K::Unsigned)
                v = static_cast<double>(a.Unsigned());
            else
                FormatError(pattern);
            if (!std::isfinite(v))
                text = XmlFloatToText(v);
            else if (type == 'f')
                text = FloatWithFormat(v, std::chars_format::fixed, precision < 0 ? 2 : precision);
            else if (type == 'e')
                text = FloatWithFormat(v, std::chars_format::scientific, precision < 0 ? 15 : precision);
            else
                text = precision < 0 ? XmlFloatToText(v)
                                     : FloatWithFormat(v, std::chars_format::general, precision);
            break;
        }
        default:
            FormatError(pattern);
        }
        // The width is a minimum; longer text is not cut. "%-5s" pads ab on the right and "%5s" on
        // the left, always with blanks, while leading zeros come from the precision: "%.3d" of 7
        // gives 007.
        if (static_cast<int>(text.size()) < width) {
            std::size_t pad = static_cast<std::size_t>(width) - text.size();
            if (left)
                text.append(pad, ' ');
            else
                text.insert(0, pad, ' ');
        }
        out += text;
    }
    return out;
}

// ---- records ----

template <class I>
TXmlRecordImpl<I>::TXmlRecordImpl(TDocGroup* group, _xmlNode* node) noexcept : group_(group), node_(node) {
    // The record takes its own reference, so a caller that created the group still has to release
    // the one it got. A null record has neither group nor node.
    if (group_)
        group_->AddRef();
}

template <class I> TXmlRecordImpl<I>::~TXmlRecordImpl() {
    if (group_)
        group_->Release();
}

// The result is already cast to the interface asked for and carries a reference, so the caller
// must cast the void pointer to that same interface and release it.
template <class I> void* TXmlRecordImpl<I>::QueryInterface(TXmlInterfaceId id) noexcept {
    if (id == TXmlInterfaceId::Record) {
        AddRef();
        return static_cast<IXmlRecord*>(this);
    }
    if constexpr (std::is_same_v<I, IXmlRecordset>) {
        if (id == TXmlInterfaceId::Recordset) {
            AddRef();
            return static_cast<IXmlRecordset*>(this);
        }
    }
    return nullptr;
}

template <class I> unsigned long TXmlRecordImpl<I>::AddRef() noexcept {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

template <class I> unsigned long TXmlRecordImpl<I>::Release() noexcept {
    // Acquire-release ordering makes the last writes of other threads visible before the delete.
    // The count is kept in left because the object may be gone at the return.
    unsigned long left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

template <class I> IXmlRecordPtr TXmlRecordImpl<I>::MakeRecord(_xmlNode* node) const {
    // The group that owns the node's document now (documents may have been joined since).
    TDocGroup* group = node ? TDocGroup::OfDocument(node->doc) : nullptr;
    return IXmlRecordPtr(new TXmlRecord(group, node));
}

template <class I> _xmlNode* TXmlRecordImpl<I>::RequireNode() const {
    if (!node_)
        InvalidXml();
    return node_;
}

template <class I> IXmlRecordsetPtr TXmlRecordImpl<I>::GetRecordset(const std::string& path) {
    return TXmlRecordset::Create(node_ ? TDocGroup::OfDocument(node_->doc) : nullptr, node_, path);
}

template <class I>
IXmlIRecordsetPtr TXmlRecordImpl<I>::GetSortedRecordset(const std::string& path, const std::string& keyPath) {
    return TXmlIRecordset::Create(node_ ? TDocGroup::OfDocument(node_->doc) : nullptr, node_, path, keyPath);
}

// The whole path is tried first, so creation starts only if nothing matches. kXmlFindNull returns
// a record whose IsNull is true, not a null pointer; modes other than these two raise.
template <class I> IXmlRecordPtr TXmlRecordImpl<I>::Find(const std::string& path, int mode) {
    if (path.empty())
        return MakeRecord(RequireNode());
    if (xmlNodePtr n = Select(node_, path))
        return MakeRecord(n);
    switch (mode) {
    case kXmlFindCreate:
        return MakeRecord(CreatePath(TDocGroup::OfDocument(RequireNode()->doc), node_, path));
    case kXmlFindNull:
        return MakeRecord(nullptr);
    default:
        throw EXML("TXmlRecord.Find(" + path + ")");
    }
}

template <class I>
IXmlRecordPtr TXmlRecordImpl<I>::FindFmt(const std::string& pattern,
                                         std::initializer_list<TXmlFormatArg> args, int mode) {
    return Find(FormatXmlPattern(pattern, args), mode);
}

template <class I>
IXmlRecordPtr TXmlRecordImpl<I>::FindByAttribute(const std::string& path, const std::string& attribute,
                                                 const std::string& value, int mode) {
    // The value is compared here, not put into the path: an XPath literal cannot hold both kinds
    // of quote, and a value from outside must never change what the path means.
    std::vector<xmlNodePtr> nodes;
    if (node_)
        xmlpath::SelectAll(node_, path, nodes);
    for (xmlNodePtr n : nodes) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        xmlAttrPtr a = FindAttribute(n, attribute);
        if (a && xmldom::NodeText(reinterpret_cast<xmlNodePtr>(a)) == value)
            return MakeRecord(n);
    }
    switch (mode) {
    case kXmlFindCreate: {
        TDocGroup* group = TDocGroup::OfDocument(RequireNode()->doc);
        std::vector<std::string> steps = xmlpath::SplitSteps(path);
        xmlNodePtr parent = node_;
        // The steps before the last are found or made by CreatePath, while the last is made anew
        // even if such an element exists, since none had the wanted value: "list/item" with id 7
        // reuses list and adds another item.
        if (steps.size() > 1) {
            std::string head;
            for (std::size_t i = 0; i + 1 < steps.size(); ++i)
                head += (i ? "/" : "") + steps[i];
            parent = CreatePath(group, node_, head);
        }
        if (steps.back().empty())
            throw EXML("Invalid XML path \"" + path + "\"");
        // Checked before BuildStep links the element, so a bad attribute name does not leave one
        // without the attribute.
        xmldom::CheckName(attribute);
        xmlNodePtr el = BuildStep(group, parent, steps.back());
        xmldom::SetAttribute(el, attribute, value);
        return MakeRecord(el);
    }
    case kXmlFindNull:
        return MakeRecord(nullptr);
    default:
        throw EXML("TXmlRecord.Find(" + path + "[@" + attribute + "=" + QuotedForMessage(value) + "])");
    }
}

template <class I> IXmlRecordPtr TXmlRecordImpl<I>::AddChild(const std::string& name) {
    xmlNodePtr parent = RequireElement(RequireNode());
    xmlNodePtr el = xmldom::NewElement(parent->doc, parent, name);
    PutNew(TDocGroup::OfDocument(parent->doc), parent, TPlace::LastChild, el);
    return MakeRecord(el);
}

template <class I> void TXmlRecordImpl<I>::Delete() {
    // Deleting a null record does nothing. node_ is cleared only after Remove has succeeded; other
    // records on the node still see it as an orphan.
    if (!node_)
        return;
    xmldom::Remove(TDocGroup::OfDocument(node_->doc), node_);
    node_ = nullptr;
}

template <class I> std::string TXmlRecordImpl<I>::GetString(const std::string& path) {
    return ReadString(node_, path);
}

template <class I> void TXmlRecordImpl<I>::SetString(const std::string& path, const std::string& value) {
    xmlNodePtr node = RequireNode();
    TDocGroup* group = TDocGroup::OfDocument(node->doc);
    // An empty value means removal unless SetKeepEmpty(true) was called; this holds for the typed
    // setters too, as they end up here.
    const bool remove = value.empty() && !keepEmpty_;
    // An attribute can be created only in this branch. "a/@x" goes the other way and is written
    // only when it already exists; otherwise it raises as an invalid element name.
    if (!path.empty() && path[0] == '@') {
        std::string_view name = std::string_view(path).substr(1);
        RequireElement(node);
        if (remove) {
            if (xmlAttrPtr a = FindAttribute(node, name))
                xmldom::Remove(group, reinterpret_cast<xmlNodePtr>(a));
        } else {
            xmldom::SetAttribute(node, name, value);
        }
        return;
    }
    xmlNodePtr target = Select(node, path);
    if (remove) {
        if (target && target->parent)
            xmldom::Remove(group, target);
        return;
    }
    if (!target) {
        RequireElement(node);
        // The whole path serves as the element name here: a missing "code" is added as a child,
        // while a missing "a/b" raises, because "/" cannot be part of a name. Find with
        // kXmlFindCreate makes nested paths.
        target = xmldom::NewElement(node->doc, node, path);
        PutNew(group, node, TPlace::LastChild, target);
    }
    xmldom::SetNodeText(group, target, value);
}

template <class I> TDateTime TXmlRecordImpl<I>::GetDateTime(const std::string& path) {
    return YMDTextToDateTime(GetString(path));
}

template <class I> void TXmlRecordImpl<I>::SetDateTime(const std::string& path, TDateTime value) {
    SetString(path, DateTimeToYMDText(value));
}

template <class I> int TXmlRecordImpl<I>::GetInteger(const std::string& path) {
    return XmlTextToInt(GetString(path));
}

template <class I> void TXmlRecordImpl<I>::SetInteger(const std::string& path, int value) {
    SetString(path, std::to_string(value));
}

template <class I> std::int64_t TXmlRecordImpl<I>::GetInt64(const std::string& path) {
    return XmlTextToInt64(GetString(path));
}

template <class I> void TXmlRecordImpl<I>::SetInt64(const std::string& path, std::int64_t value) {
    SetString(path, std::to_string(value));
}

template <class I> double TXmlRecordImpl<I>::GetFloat(const std::string& path) {
    return XmlTextToFloat(GetString(path));
}

template <class I> void TXmlRecordImpl<I>::SetFloat(const std::string& path, double value) {
    SetString(path, XmlFloatToText(value));
}

template <class I> std::string TXmlRecordImpl<I>::GetEncoded(const std::string& path) {
    // The binary text form has no line breaks: read the raw text without the CR LF pass.
    xmlNodePtr n = Select(node_, path);
    return n ? DecodeData(xmldom::NodeText(n)) : std::string();
}

template <class I> void TXmlRecordImpl<I>::SetEncoded(const std::string& path, const std::string& bytes) {
    SetString(path, EncodeData(bytes));
}

template <class I> void TXmlRecordImpl<I>::ReplaceWithEmpty(const std::string& name) {
    xmlNodePtr node = RequireNode();
    if (!node->parent)
        throw EXML("Invalid XML: the node has no parent");
    xmlNodePtr el = xmldom::NewElement(node->doc, node->parent, name);
    PutNew(TDocGroup::OfDocument(node->doc), node, TPlace::Replace, el);
    // The record moves to the new element; the replaced node lives on as an orphan for other
    // records that stand for it.
    node_ = el;
}

template <class I> std::string TXmlRecordImpl<I>::GetXml() {
    return xmldom::Serialize(node_);
}

template <class I> std::string TXmlRecordImpl<I>::GetName() {
    if (!node_)
        return {};
    switch (node_->type) {
    case XML_ELEMENT_NODE:
        return QualifiedName(node_->ns, node_->name);
    case XML_ATTRIBUTE_NODE: {
        auto* a = reinterpret_cast<xmlAttrPtr>(node_);
        return QualifiedName(a->ns, a->name);
    }
    case XML_TEXT_NODE:
        return "#text";
    case XML_CDATA_SECTION_NODE:
        return "#cdata-section";
    case XML_COMMENT_NODE:
        return "#comment";
    case XML_DOCUMENT_NODE:
        return "#document";
    case XML_PI_NODE:
        return node_->name ? Str(node_->name) : "";
    default:
        return {};
    }
}

template <class I> std::string TXmlRecordImpl<I>::GetText() {
    return ReadString(node_, std::string());
}

template <class I> void TXmlRecordImpl<I>::SetText(const std::string& text) {
    xmlNodePtr node = RequireNode();
    xmldom::SetNodeText(TDocGroup::OfDocument(node->doc), node, text);
}

template <class I> IXmlRecordPtr TXmlRecordImpl<I>::GetParent() {
    // Returns a null pointer, not a null record, for a root element or a detached node; callers
    // have to test the pointer itself.
    if (!node_ || !node_->parent || node_->parent->type == XML_DOCUMENT_NODE)
        return nullptr;
    return MakeRecord(node_->parent);
}

template <class I> IXmlRecordPtr TXmlRecordImpl<I>::Clone() {
    xmlNodePtr node = RequireNode();
    // The copy belongs to the same document but has no parent, so it must go to the orphans or
    // nothing would free it. Moving it into a tree later with AddRecord takes it out again.
    xmlNodePtr copy = xmldom::DeepCopy(node, node->doc);
    TDocGroup::OfDocument(node->doc)->Orphan(copy);
    return MakeRecord(copy);
}

template <class I> IXmlRecordPtr TXmlRecordImpl<I>::CloneDocument() {
    xmlNodePtr root = xmlDocGetRootElement(RequireNode()->doc);
    if (!root)
        InvalidXml();
    xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!doc)
        throw EXML("Out of memory while copying XML");
    // Copies the root element and its content only; comments and processing instructions beside
    // the root are not taken over.
    xmlNodePtr copy = xmlDocCopyNode(root, doc, 1);
    if (!copy) {
        xmlFreeDoc(doc);
        throw EXML("Out of memory while copying XML");
    }
    xmlDocSetRootElement(doc, copy);
    TDocGroup* group = TDocGroup::Create(doc);
    IXmlRecordPtr record(new TXmlRecord(group, copy));
    group->Release();
    return record;
}

template <class I> IXmlRecordPtr TXmlRecordImpl<I>::AddRecord(const IXmlRecordPtr& record, bool move) {
    xmlNodePtr parent = RequireElement(RequireNode());
    xmlNodePtr other = record ? record->GetNode() : nullptr;
    if (!other)
        InvalidXml();
    TDocGroup* group = TDocGroup::OfDocument(parent->doc);
    // Moving keeps the node, so other records on it follow it to the new place; copying leaves the
    // source alone and returns a record of the copy. Moving between documents joins their groups
    // inside Put.
    if (move) {
        xmldom::Put(group, parent, TPlace::LastChild, TDocGroup::OfDocument(other->doc), other);
        return MakeRecord(other);
    }
    xmlNodePtr copy = xmldom::DeepCopy(other, parent->doc);
    PutNew(group, parent, TPlace::LastChild, copy);
    return MakeRecord(copy);
}

template <class I> IXmlRecordPtr TXmlRecordImpl<I>::InsertAfter(const std::string& name) {
    xmlNodePtr node = RequireNode();
    if (!node->parent || node->parent->type != XML_ELEMENT_NODE)
        throw EXML("Invalid XML: only a node inside an element has siblings to insert");
    xmlNodePtr el = xmldom::NewElement(node->doc, node->parent, name);
    PutNew(TDocGroup::OfDocument(node->doc), node, TPlace::After, el);
    return MakeRecord(el);
}

template <class I> void TXmlRecordImpl<I>::ReplaceWith(const IXmlRecordPtr& record) {
    xmlNodePtr node = RequireNode();
    xmlNodePtr other = record ? record->GetNode() : nullptr;
    if (!other)
        InvalidXml();
    if (other == node)
        return;
    xmldom::Put(TDocGroup::OfDocument(node->doc), node, TPlace::Replace, TDocGroup::OfDocument(other->doc),
                other);
    node_ = other;
}

template <class I> _xmlNode* TXmlRecordImpl<I>::GetNode() {
    return node_;
}

template <class I> IXmlRecordPtr TXmlRecordImpl<I>::GetRoot() {
    // Goes by the document, so a record on a detached node also gets the document's root, not the
    // top of its own detached tree.
    xmlNodePtr root = xmlDocGetRootElement(RequireNode()->doc);
    if (!root)
        InvalidXml();
    return MakeRecord(root);
}

template <class I> bool TXmlRecordImpl<I>::IsRoot() {
    // Also true for a detached node, such as the result of Clone; false for a null record.
    return node_ && (!node_->parent || node_->parent->type == XML_DOCUMENT_NODE);
}

template <class I> IXmlRecordPtr TXmlRecordImpl<I>::Rename(const std::string& name) {
    xmlNodePtr node = RequireElement(RequireNode());
    xmlNodePtr parent = node->parent && node->parent->type == XML_ELEMENT_NODE ? node->parent : nullptr;
    // The new element is made by name rules (prefix resolved at the parent), then given the old
    // element's attributes and children as a copy that takes its place.
    xmlNodePtr fresh = xmldom::NewElement(node->doc, parent, name);
    xmlNodePtr copy = xmldom::DeepCopy(node, node->doc);
    // xmlNodeSetName stores its own copy of the name, so fresh can be freed afterwards. The
    // namespace is only pointed to and belongs to a declaration in scope at the parent, not to
    // fresh.
    xmlNodeSetName(copy, fresh->name);
    copy->ns = fresh->ns;
    xmlFreeNode(fresh);
    TDocGroup* group = TDocGroup::OfDocument(node->doc);
    // A root element has the document as its parent and is replaced in place as well; a detached
    // one has no place to fill, so its copy becomes an orphan like it.
    if (node->parent)
        PutNew(group, node, TPlace::Replace, copy);
    else
        group->Orphan(copy);
    node_ = copy;
    return IXmlRecordPtr(static_cast<IXmlRecord*>(this));
}

template <class I> bool TXmlRecordImpl<I>::IsNull() {
    return node_ == nullptr;
}

template <class I> std::string TXmlRecordImpl<I>::GetFormattedXml() {
    return xmldom::SerializeFormatted(node_);
}

template <class I> void TXmlRecordImpl<I>::SetKeepEmpty(bool keepEmpty) {
    keepEmpty_ = keepEmpty;
}

// The member templates are defined in this .cpp, so other translation units depend on the two
// variants instantiated here.
template class TXmlRecordImpl<IXmlRecord>;
template class TXmlRecordImpl<IXmlRecordset>;

// ---- construction ----

IXmlRecordPtr TXmlRecord::Create(_xmlNode* node, bool allowNull) {
    if (!node) {
        if (!allowNull)
            InvalidXml();
        return IXmlRecordPtr(new TXmlRecord(nullptr, nullptr));
    }
    // OfDocument gives nullptr for a document made outside this layer; a record on it would have
    // no group to keep its nodes alive.
    TDocGroup* group = TDocGroup::OfDocument(node->doc);
    if (!group)
        throw EXML("Invalid XML: the node belongs to no document of this API");
    return IXmlRecordPtr(new TXmlRecord(group, node));
}

// Returns the group with its first reference, which the caller must release once a record holds
// the group. An empty text stands for an empty document, which is how TXmlFile::Create handles a
// missing file.
TDocGroup* TXmlDatabase::ParseGroup(const std::string& text, _xmlNode*& root) {
    xmlDocPtr doc = xmldom::ParseDocument(text.empty() ? std::string_view("<XmlDatabase />") : text);
    root = xmlDocGetRootElement(doc);
    return TDocGroup::Create(doc);
}

IXmlRecordPtr TXmlDatabase::Create(const std::string& text) {
    _xmlNode* root = nullptr;
    TDocGroup* group = ParseGroup(text, root);
    IXmlRecordPtr record(new TXmlDatabase(group, root));
    group->Release(); // the record holds the group now
    return record;
}

// Offers BuildStep for a single step: the element is added even if a matching one exists, unlike
// Find with kXmlFindCreate. A null pointer or a null record as parent raises.
IXmlRecordPtr PathStepToXml(const IXmlRecordPtr& parent, const std::string& step) {
    xmlNodePtr node = parent ? parent->GetNode() : nullptr;
    if (!node)
        InvalidXml();
    xmlNodePtr el = BuildStep(TDocGroup::OfDocument(node->doc), node, step);
    return TXmlRecord::Create(el);
}
