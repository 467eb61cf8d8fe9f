/*
 * Parses a small XML document with libxml2 and reads, changes and serialises the texts of the
 * root's direct child elements. The parsed tree is the only state: SetText edits it in place, so
 * later Text and Xml calls see the change. Text evens out line breaks, and UnescapedText decodes
 * entities on top of that, for values that were escaped a second time inside the XML.
 */
#include "common/registrationxml.h"

#include "platform/exception.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace {

const xmlChar* X(const std::string& text) {
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

std::string CrLf(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

// Resumes after the inserted text, so a replacement is not scanned again. from must not be empty.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The pipe entity, then the five XML entities in reverse order (the ampersand last), then line
// breaks as CR LF.
std::string UnescapeWithPipe(std::string text) {
    text = Replace(text, "&pipe;", "|");
    text = Replace(text, "&apos;", "'");
    text = Replace(text, "&quot;", "\"");
    text = Replace(text, "&gt;", ">");
    text = Replace(text, "&lt;", "<");
    // Last, so one call undoes one level of escaping: "&amp;lt;" ends as "&lt;", not "<".
    text = Replace(text, "&amp;", "&");
    return CrLf(text);
}

} // namespace

struct TRegistrationXml::TImpl {
    xmlDoc* doc = nullptr;
    ~TImpl() { xmlFreeDoc(doc); }

    // The first direct child element of that exact name, or null; the tree keeps ownership. Relies
    // on the constructor having ensured a root.
    xmlNode* Child(const std::string& name) const {
        xmlNode* root = xmlDocGetRootElement(doc);
        for (xmlNode* child = root->children; child; child = child->next) {
            if (child->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(child->name))
                return child;
        }
        return nullptr;
    }
};

TRegistrationXml::TRegistrationXml(const std::string& xml) : impl_(std::make_unique<TImpl>()) {
    impl_->doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // A document with a DOCTYPE is refused too. impl_ already owns doc here, so the throw frees
    // it.
    if (!impl_->doc || !xmlDocGetRootElement(impl_->doc) || impl_->doc->intSubset)
        throw Exception("Invalid XML");
}

// Defined here because unique_ptr needs the complete TImpl to delete it.
TRegistrationXml::~TRegistrationXml() = default;

std::string TRegistrationXml::Text(const std::string& name) const {
    xmlNode* child = impl_->Child(name);
    if (!child)
        return {};
    xmlChar* content = xmlNodeGetContent(child);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return CrLf(text);
}

std::string TRegistrationXml::UnescapedText(const std::string& name) const {
    return UnescapeWithPipe(Text(name));
}

void TRegistrationXml::SetText(const std::string& name, const std::string& value) {
    xmlNode* child = impl_->Child(name);
    if (value.empty()) {
        if (child) {
            // xmlFreeNode does not detach the node from its siblings and parent, so unlinking
            // comes first.
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        }
        return;
    }
    if (!child) {
        child = xmlNewDocNode(impl_->doc, nullptr, X(name), nullptr);
        xmlAddChild(xmlDocGetRootElement(impl_->doc), child);
    }
    // xmlNodeSetContent would read entity references in the value, so it only clears;
    // xmlNodeAddContent takes raw text, and "a&b" is serialised as "a&amp;b".
    xmlNodeSetContent(child, nullptr);
    xmlNodeAddContent(child, X(value));
}

std::string TRegistrationXml::Xml() const {
    xmlBuffer* buffer = xmlBufferCreate();
    xmlNodeDump(buffer, impl_->doc, xmlDocGetRootElement(impl_->doc), 0, 0);
    std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    return text;
}
