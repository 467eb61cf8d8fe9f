/*
 * Writes SOAP envelopes from TSoapValue trees with libxml2 and reads them back. On the way out
 * NewEnvelope makes the frame, TWriter adds one typed element for each value and Serialise gives
 * the text. On the way in Parse and BodyOf check the document, TSoapReader turns the operation
 * element into one compound value, and results are looked up in it by name. Writer and reader
 * share the same depth limit. Unusable input raises ESoapError, except in FindSoapFault, which
 * answers false.
 */
#include "common/services/soapenvelope.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlstring.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

// These are compared as whole strings when an answer is read, so a change of one character makes
// valid envelopes fail.
const char kSoapEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kSoapEncodingNs[] = "http://schemas.xmlsoap.org/soap/encoding/";
const char kXsdNs[] = "http://www.w3.org/2001/XMLSchema";
const char kXsiNs[] = "http://www.w3.org/2001/XMLSchema-instance";

namespace {

const xmlChar* X(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}
const xmlChar* X(const std::string& text) {
    return X(text.c_str());
}
// libxml2 gives null for missing text; building a string from null would be undefined.
std::string S(const xmlChar* text) {
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

// libxml2's globals (encoding handlers, dictionaries) are set up on first use, which is not
// safe when several threads make their first call at once.
void InitXmlOnce() {
    static std::once_flag once;
    // A second thread arriving during the set-up waits here until it is finished.
    std::call_once(once, [] { xmlInitParser(); });
}

// Frees the whole tree, so node and namespace pointers taken from a document are valid only while
// its TDocPtr lives.
struct TDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using TDocPtr = std::unique_ptr<xmlDoc, TDocFree>;

// Characters XML 1.0 cannot carry, even escaped: a value holding them is refused rather than
// sent as a document the other side cannot read.
void CheckWireText(const std::string& text) {
    // xmlCheckUTF8 stops at the first zero byte, so the length comparison finds the rest: a
    // three-byte text with a zero in the middle has strlen 1 but size 3.
    if (xmlCheckUTF8(X(text)) == 0 || std::strlen(text.c_str()) != text.size())
        throw ESoapError("SOAP value is not valid UTF-8 text");
    // Read as unsigned, the bytes of a multi-byte UTF-8 character are 0x80 or more and pass; as
    // signed values they would fall below 0x20.
    for (unsigned char c : text) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            throw ESoapError("SOAP value holds a control character");
    }
}

// Gives the prefixed type name for arrayType: "int" becomes "xsd:int", while a name outside the
// four scalars is taken as a type of the service, such as "NS1:TEntry".
std::string ScalarType(const std::string& itemType) {
    if (itemType == "string" || itemType == "int" || itemType == "boolean" || itemType == "long")
        return "xsd:" + itemType;
    return "NS1:" + itemType;
}

// An unqualified child (xmlNewChild would put it in the parent's namespace), with literal text.
xmlNode* AddChild(xmlNode* parent, const std::string& name, const std::string* text) {
    xmlNode* node = xmlNewDocNode(parent->doc, nullptr, X(name), nullptr);
    xmlAddChild(parent, node);
    // xmlNodeAddContent takes the text literally, so "a & b" is escaped when the document is
    // written. The content argument of xmlNewDocNode would read "&" as the start of an entity. A
    // null text leaves the element ready for children.
    if (text)
        xmlNodeAddContent(node, X(*text));
    return node;
}

// Holds the two namespaces NewEnvelope declares on the envelope. They belong to the document and
// must be set before Write is called.
struct TWriter {
    xmlNs* xsi = nullptr;
    xmlNs* enc = nullptr;

    // The type is plain attribute text to libxml2, which does not check its prefix; it must be one
    // declared by NewEnvelope: xsd, NS1 or SOAP-ENC.
    void SetType(xmlNode* node, const std::string& type) const {
        xmlNewNsProp(node, xsi, X("type"), X(type));
    }

    void Write(xmlNode* parent, const std::string& name, const TSoapValue& value, int depth) const {
        // A parameter starts at depth 0 and each struct or array level adds 1; a value exactly at
        // kSoapMaxDepth is still written.
        if (depth > kSoapMaxDepth)
            throw ESoapError("SOAP value nested too deeply");
        switch (value.Kind()) {
        case TSoapValue::TKind::Text:
        case TSoapValue::TKind::Integer:
        case TSoapValue::TKind::Boolean: {
            // Numbers and Booleans are kept as text too, so the three scalar kinds share this path
            // and differ only in the type attribute.
            CheckWireText(value.AsText());
            xmlNode* node = AddChild(parent, name, &value.AsText());
            SetType(node, value.Kind() == TSoapValue::TKind::Text      ? "xsd:string"
                          : value.Kind() == TSoapValue::TKind::Integer ? "xsd:int"
                                                                       : "xsd:boolean");
            break;
        }
        case TSoapValue::TKind::Struct: {
            xmlNode* node = AddChild(parent, name, nullptr);
            SetType(node, "NS1:" + value.TypeName());
            for (std::size_t i = 0; i < value.Items().size(); ++i)
                Write(node, value.NameAt(i), value.Items()[i], depth + 1);
            break;
        }
        case TSoapValue::TKind::Array: {
            xmlNode* node = AddChild(parent, name, nullptr);
            SetType(node, "SOAP-ENC:Array");
            // An array of three strings gets "xsd:string[3]". TSoapReader tells an array from a
            // struct by the presence of this attribute.
            xmlNewNsProp(node, enc, X("arrayType"),
                         X(ScalarType(value.TypeName()) + "[" + std::to_string(value.Items().size()) + "]"));
            for (const TSoapValue& item : value.Items())
                Write(node, "item", item, depth + 1);
            break;
        }
        }
    }
};

// Makes Envelope > Body > <NS1:element xmlns:NS1=ns>, returning the document and that element.
TDocPtr NewEnvelope(const std::string& ns, const std::string& element, xmlNode*& operationNode,
                    TWriter& writer) {
    InitXmlOnce();
    TDocPtr doc(xmlNewDoc(X("1.0")));
    xmlNode* envelope = xmlNewNode(nullptr, X("Envelope"));
    // From here the document owns the envelope and what is added below it, so freeing the document
    // is enough.
    xmlDocSetRootElement(doc.get(), envelope);
    xmlNs* soapEnv = xmlNewNs(envelope, X(kSoapEnvelopeNs), X("SOAP-ENV"));
    xmlSetNs(envelope, soapEnv);
    xmlNewNs(envelope, X(kXsdNs), X("xsd"));
    writer.xsi = xmlNewNs(envelope, X(kXsiNs), X("xsi"));
    writer.enc = xmlNewNs(envelope, X(kSoapEncodingNs), X("SOAP-ENC"));
    xmlNode* body = xmlNewChild(envelope, soapEnv, X("Body"), nullptr);
    xmlNewNsProp(body, soapEnv, X("encodingStyle"), X(kSoapEncodingNs));
    if (!element.empty()) {
        // Given a null namespace, xmlNewChild takes over the parent's, which is the envelope's;
        // xmlSetNs then moves the element to NS1.
        operationNode = xmlNewChild(body, nullptr, X(element), nullptr);
        xmlNs* opNs = xmlNewNs(operationNode, X(ns), X("NS1"));
        xmlSetNs(operationNode, opNs);
    } else {
        // An empty element name asks for the bare frame: the caller gets Body itself, as
        // BuildSoapFault needs.
        operationNode = body;
    }
    return doc;
}

std::string Serialise(xmlDoc* doc) {
    xmlChar* buffer = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &buffer, &size, "UTF-8");
    if (!buffer)
        throw ESoapError("SOAP envelope could not be written");
    // libxml2 allocated the buffer, so the text is copied out and the buffer given back with
    // xmlFree.
    std::string text(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
    xmlFree(buffer);
    return text;
}

bool IsElement(const xmlNode* node) {
    return node && node->type == XML_ELEMENT_NODE;
}

xmlNode* FirstElement(xmlNode* node) {
    // Steps over the white space and comments that an indented document has between its elements.
    // A null node gives null.
    for (xmlNode* child = node ? node->children : nullptr; child; child = child->next) {
        if (IsElement(child))
            return child;
    }
    return nullptr;
}

// Compares the namespace address, not the prefix, so an envelope written as "soap:Envelope"
// matches as well as "SOAP-ENV:Envelope".
bool InNamespace(const xmlNode* node, const char* ns) {
    return node->ns && node->ns->href && std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0;
}

std::string LocalName(const xmlNode* node) {
    return S(node->name);
}

TDocPtr Parse(const std::string& body) {
    if (body.empty())
        throw ESoapError("Empty SOAP answer");
    // Checked before parsing, and before the size is cast to the int that xmlReadMemory takes.
    if (body.size() > kSoapMaxMessage)
        throw ESoapError("SOAP answer too large");
    InitXmlOnce();
    // No network, no entity substitution, no DTD loading; errors are reported by our exception.
    TDocPtr doc(xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
    if (!doc)
        throw ESoapError("Malformed SOAP answer");
    // The parser accepts a DOCTYPE and records it as a subset of the document, so it has to be
    // refused here.
    if (doc->intSubset || doc->extSubset)
        throw ESoapError("SOAP answer with a document type refused");
    return doc;
}

xmlNode* BodyOf(xmlDoc* doc) {
    xmlNode* envelope = xmlDocGetRootElement(doc);
    if (!IsElement(envelope) || LocalName(envelope) != "Envelope" || !InNamespace(envelope, kSoapEnvelopeNs))
        throw ESoapError("SOAP answer is not an envelope");
    // Other children of the envelope, such as a Header, are passed over.
    for (xmlNode* child = envelope->children; child; child = child->next) {
        if (IsElement(child) && LocalName(child) == "Body" && InNamespace(child, kSoapEnvelopeNs))
            return child;
    }
    throw ESoapError("SOAP envelope without a body");
}

// Matches the local name only and takes the first such child. A missing child and an empty one
// both give an empty text.
std::string ChildText(xmlNode* parent, const char* name) {
    for (xmlNode* child = parent->children; child; child = child->next) {
        if (IsElement(child) && LocalName(child) == name) {
            xmlChar* content = xmlNodeGetContent(child);
            std::string text = S(content);
            xmlFree(content);
            return text;
        }
    }
    return {};
}

} // namespace

// Reads values from the wire; a friend of TSoapValue so it can fill the parts of a compound.
class TSoapReader {
  public:
    // Reads an element and, by recursion, its children. An element with child elements becomes a
    // struct or array, and text between those children is dropped; one without becomes a text
    // value.
    static TSoapValue Read(xmlNode* node, int depth) {
        if (depth > kSoapMaxDepth)
            throw ESoapError("SOAP answer nested too deeply");
        TSoapValue value;
        bool compound = false;
        for (xmlNode* child = node->children; child; child = child->next) {
            if (!IsElement(child))
                continue;
            compound = true;
            // The limit counts the direct children of one element, not the entries of the whole
            // message.
            if (value.items_.size() >= kSoapMaxArrayItems)
                throw ESoapError("SOAP answer has too many entries");
            // names_ and items_ grow together, since entry i of one names entry i of the other.
            value.names_.push_back(LocalName(child));
            value.items_.push_back(Read(child, depth + 1));
        }
        if (compound) {
            xmlChar* arrayType = xmlGetNsProp(node, X("arrayType"), X(kSoapEncodingNs));
            // typeName_ stays empty, because the type names on the wire are not read.
            value.kind_ = arrayType ? TSoapValue::TKind::Array : TSoapValue::TKind::Struct;
            xmlFree(arrayType);
            return value;
        }
        xmlChar* content = xmlNodeGetContent(node);
        // A number or Boolean arrives as text as well: "7" stays "7" until AsInteger converts it.
        // An empty array has no child elements, so it also ends here, as an empty text without
        // items.
        value.text_ = S(content);
        xmlFree(content);
        return value;
    }
};

// ---- TSoapValue

TSoapValue TSoapValue::Text(std::string text) {
    TSoapValue value;
    value.text_ = std::move(text);
    return value;
}

TSoapValue TSoapValue::Integer(std::int64_t number) {
    TSoapValue value;
    value.kind_ = TKind::Integer;
    value.text_ = std::to_string(number);
    return value;
}

TSoapValue TSoapValue::Boolean(bool flag) {
    TSoapValue value;
    value.kind_ = TKind::Boolean;
    value.text_ = flag ? "true" : "false";
    return value;
}

TSoapValue TSoapValue::Struct(std::string typeName, std::vector<std::pair<std::string, TSoapValue>> fields) {
    TSoapValue value;
    value.kind_ = TKind::Struct;
    value.typeName_ = std::move(typeName);
    for (auto& field : fields) {
        value.names_.push_back(std::move(field.first));
        value.items_.push_back(std::move(field.second));
    }
    return value;
}

TSoapValue TSoapValue::Array(std::string itemType, std::vector<TSoapValue> items) {
    TSoapValue value;
    value.kind_ = TKind::Array;
    value.typeName_ = std::move(itemType);
    value.items_ = std::move(items);
    // Counts value.items_ because items has been moved from by now. The names keep both vectors
    // the same length.
    value.names_.assign(value.items_.size(), "item");
    return value;
}

// A struct or array has no text of its own and gives an empty string, not an exception.
const std::string& TSoapValue::AsText() const {
    return text_;
}

// std::from_chars accepts neither leading white space nor a plus sign, so both are stepped over
// first: " +42" gives 42.
std::int64_t TSoapValue::AsInteger() const {
    std::size_t begin = 0;
    std::size_t end = text_.size();
    while (begin < end &&
           (text_[begin] == ' ' || text_[begin] == '\t' || text_[begin] == '\n' || text_[begin] == '\r'))
        ++begin;
    while (end > begin && (text_[end - 1] == ' ' || text_[end - 1] == '\t' || text_[end - 1] == '\n' ||
                           text_[end - 1] == '\r'))
        --end;
    if (begin < end && text_[begin] == '+')
        ++begin;
    std::int64_t number = 0;
    auto [ptr, ec] = std::from_chars(text_.data() + begin, text_.data() + end, number);
    // The number must use up the whole text: "12a" stops at the "a" and is refused, as are an
    // empty text and a number beyond 64 bits.
    if (begin == end || ec != std::errc() || ptr != text_.data() + end)
        throw ESoapError("SOAP value is not an integer");
    return number;
}

bool TSoapValue::AsBoolean() const {
    // The spelling must match exactly; "True" or a text with spaces around it ends in the
    // exception below.
    if (text_ == "true" || text_ == "1")
        return true;
    if (text_ == "false" || text_ == "0")
        return false;
    throw ESoapError("SOAP value is not a Boolean");
}

// The first field of that name wins. The pointer leads into items_, so it is valid only while this
// value exists unchanged.
const TSoapValue* TSoapValue::FindField(const std::string& name) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name)
            return &items_[i];
    }
    return nullptr;
}

// The lookup for required fields: absence is an exception here, while FindField reports it with
// null.
const TSoapValue& TSoapValue::Field(const std::string& name) const {
    const TSoapValue* value = FindField(name);
    if (!value)
        throw ESoapError("SOAP value without field " + name);
    return *value;
}

// ---- envelopes

std::string BuildSoapRequest(const TSoapService& service, const std::string& operation,
                             const std::vector<TSoapParam>& params) {
    TWriter writer;
    xmlNode* op = nullptr;
    TDocPtr doc = NewEnvelope(service.ns, operation, op, writer);
    // Parameters marked readBack are sent too, with the value they hold before the call.
    for (const TSoapParam& param : params)
        writer.Write(op, param.name, param.value, 0);
    return Serialise(doc.get());
}

const TSoapValue* TSoapRequest::Find(const std::string& name) const {
    for (const auto& param : params) {
        if (param.first == name)
            return &param.second;
    }
    return nullptr;
}

TSoapRequest ReadSoapRequest(const std::string& body) {
    TDocPtr doc = Parse(body);
    xmlNode* op = FirstElement(BodyOf(doc.get()));
    if (!op)
        throw ESoapError("SOAP request without an operation");
    TSoapRequest request;
    request.operation = LocalName(op);
    // The namespace is only reported; comparing it with a service is left to the caller.
    request.ns = op->ns && op->ns->href ? S(op->ns->href) : std::string();
    // The operation element is read as one compound whose fields are the parameters. Without child
    // elements it has no items, and params stays empty.
    TSoapValue all = TSoapReader::Read(op, 0);
    for (std::size_t i = 0; i < all.Items().size(); ++i)
        request.params.emplace_back(all.NameAt(i), all.Items()[i]);
    return request;
}

std::string BuildSoapResponse(const TSoapService& service, const std::string& operation, bool hasResult,
                              const TSoapValue& result, const std::vector<TSoapParam>& outParams) {
    TWriter writer;
    xmlNode* op = nullptr;
    // The name must match the check in ReadSoapResponse: "GetKey" is answered by "GetKeyResponse".
    TDocPtr doc = NewEnvelope(service.ns, operation + "Response", op, writer);
    if (hasResult)
        writer.Write(op, "return", result, 0);
    for (const TSoapParam& param : outParams)
        writer.Write(op, param.name, param.value, 0);
    return Serialise(doc.get());
}

std::string BuildSoapFault(const std::string& faultCode, const std::string& faultString) {
    TWriter writer;
    xmlNode* body = nullptr;
    // With an empty element name, body is set to the Body node, and the Fault goes straight under
    // it.
    TDocPtr doc = NewEnvelope("", "", body, writer);
    xmlNs* soapEnv = xmlDocGetRootElement(doc.get())->ns;
    xmlNode* fault = xmlNewChild(body, soapEnv, X("Fault"), nullptr);
    AddChild(fault, "faultcode", &faultCode);
    AddChild(fault, "faultstring", &faultString);
    return Serialise(doc.get());
}

bool FindSoapFault(const std::string& body, std::string& faultCode, std::string& faultString) {
    // Makes the same checks as Parse but answers false, so that TSoapClient::Call can report the
    // HTTP status for an answer that is no envelope, such as a proxy's HTML page.
    if (body.empty() || body.size() > kSoapMaxMessage)
        return false;
    InitXmlOnce();
    TDocPtr doc(xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
    if (!doc || doc->intSubset || doc->extSubset)
        return false;
    xmlNode* envelope = xmlDocGetRootElement(doc.get());
    if (!IsElement(envelope) || LocalName(envelope) != "Envelope" || !InNamespace(envelope, kSoapEnvelopeNs))
        return false;
    for (xmlNode* child = envelope->children; child; child = child->next) {
        if (!IsElement(child) || LocalName(child) != "Body")
            continue;
        xmlNode* first = FirstElement(child);
        if (first && LocalName(first) == "Fault" && InNamespace(first, kSoapEnvelopeNs)) {
            faultCode = ChildText(first, "faultcode");
            faultString = ChildText(first, "faultstring");
            return true;
        }
        // Only the first Body counts; when it does not start with a Fault the search ends.
        return false;
    }
    return false;
}

TSoapValue ReadSoapResponse(const std::string& body, const std::string& operation, bool hasResult,
                            std::vector<TSoapParam>& params) {
    TDocPtr doc = Parse(body);
    xmlNode* first = FirstElement(BodyOf(doc.get()));
    if (!first)
        throw ESoapError("SOAP answer with an empty body");
    // TSoapClient::Call comes here with status 200, so a Fault sent under that status is still
    // raised as one.
    if (LocalName(first) == "Fault" && InNamespace(first, kSoapEnvelopeNs))
        throw ESoapFault(ChildText(first, "faultcode"), ChildText(first, "faultstring"));
    if (LocalName(first) != operation + "Response")
        throw ESoapError("SOAP answer is not the response of " + operation);

    TSoapValue all = TSoapReader::Read(first, 0);
    TSoapValue result;
    if (hasResult) {
        const TSoapValue* value = all.FindField("return");
        if (!value)
            throw ESoapError("SOAP answer of " + operation + " without a result");
        result = *value;
    }
    // Looked up by name, so their order in the answer does not matter. When one is missing, those
    // before it in params have already been overwritten.
    for (TSoapParam& param : params) {
        if (!param.readBack)
            continue;
        const TSoapValue* value = all.FindField(param.name);
        if (!value)
            throw ESoapError("SOAP answer of " + operation + " without " + param.name);
        param.value = *value;
    }
    return result;
}
