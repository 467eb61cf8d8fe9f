#pragma once

#include "platform/exception.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// SOAP 1.1 envelopes as the operator's services speak them, built and read in one place so the
// client (soapclient.h) and the local stand-in of those services (tools/) share the wire form.
//
// The wire convention (rpc style, SOAP section 5 encoding):
// - POST to the service URL with "Content-Type: text/xml; charset=utf-8" and the header
//   "SOAPAction" holding the service's action text in double quotes: the service namespace
//   followed by "#" + operation (urn:...Intf-I... services) or "/" + operation (the URL
//   directory). Each service states its separator in its TSoapService.
// - Request body: Envelope > Body > <ns:Operation xmlns:ns="service namespace">, with one child
//   element per parameter in the operation's order, unqualified, named as the parameter, each
//   with an xsi:type (xsd:string, xsd:int, xsd:boolean, or the struct/array type below). Every
//   parameter is sent, var parameters with their current value and out parameters empty.
// - Response body: Envelope > Body > <ns:OperationResponse>, with the result in a child named
//   "return" (absent for an operation without a result) and one child per var/out parameter,
//   named as the parameter. Children are found by local name; their order does not matter.
// - Booleans are "true"/"false" ("1"/"0" are read too); integers are decimal.
// - Structs (UrlType and later ones) are elements whose children are the fields, by name.
//   Arrays (ArrayOfUrlsType ...) carry SOAP-ENC:arrayType="ns:ItemType[n]" and one "item"
//   child per entry; any child element is read as an entry.
// - A failure is a SOAP Fault in the Body (faultcode, faultstring, HTTP status 500). A Fault
//   becomes ESoapFault; an answer that is not an envelope of the expected response is
//   ESoapError. References between elements (href/multiRef) are not used by either side.
// - Untrusted answers: documents with a DTD are refused, nothing is fetched, nesting is
//   bounded (kSoapMaxDepth) and so is the size (kSoapMaxMessage, enforced by the transport).

constexpr std::size_t kSoapMaxMessage = 8u * 1024 * 1024;
constexpr int kSoapMaxDepth = 16;
constexpr std::size_t kSoapMaxArrayItems = 100000;

extern const char kSoapEnvelopeNs[];
extern const char kSoapEncodingNs[];
extern const char kXsdNs[];
extern const char kXsiNs[];

// Any failure of a SOAP exchange: transport, HTTP status, or an answer that cannot be read.
class ESoapError : public Exception {
  public:
    using Exception::Exception;
};

// The service answered with a SOAP Fault; the message is the faultstring.
class ESoapFault : public ESoapError {
  public:
    ESoapFault(std::string faultCode, std::string faultString)
        : ESoapError(faultString), faultCode_(std::move(faultCode)), faultString_(std::move(faultString)) {}
    const std::string& FaultCode() const { return faultCode_; }
    const std::string& FaultString() const { return faultString_; }

  private:
    std::string faultCode_;
    std::string faultString_;
};

// One value on the wire: a scalar kept in its lexical form, a struct or an array.
class TSoapValue {
  public:
    enum class TKind { Text, Integer, Boolean, Struct, Array };

    TSoapValue() = default;
    static TSoapValue Text(std::string text);
    static TSoapValue Integer(std::int64_t value);
    static TSoapValue Boolean(bool value);
    // typeName: the struct's registered type name ("UrlType"), in the service's type namespace.
    static TSoapValue Struct(std::string typeName, std::vector<std::pair<std::string, TSoapValue>> fields);
    // itemType: the registered type name of the entries ("UrlType", or "string").
    static TSoapValue Array(std::string itemType, std::vector<TSoapValue> items);

    TKind Kind() const { return kind_; }
    const std::string& TypeName() const { return typeName_; }

    // Scalars: the lexical text. Read from the wire every value is a Text until asked for more.
    const std::string& AsText() const;
    // Throws ESoapError when the text is not a decimal integer in range.
    std::int64_t AsInteger() const;
    // Throws ESoapError when the text is not "true", "false", "1" or "0".
    bool AsBoolean() const;

    // The parts of a struct or array in order, each with its element name (a struct's field
    // name, "item" in an array). A value read from the wire with element children has both
    // views, whatever its declared kind. Field throws ESoapError when the field is missing.
    const std::vector<TSoapValue>& Items() const { return items_; }
    const std::string& NameAt(std::size_t index) const { return names_[index]; }
    const TSoapValue* FindField(const std::string& name) const;
    const TSoapValue& Field(const std::string& name) const;

  private:
    friend class TSoapReader;
    TKind kind_ = TKind::Text;
    std::string text_;
    std::string typeName_;
    // Each part is held once (names_ runs beside items_), so nesting does not multiply copies.
    std::vector<std::string> names_;
    std::vector<TSoapValue> items_;
};

// A named parameter of a call, as sent or as read back.
struct TSoapParam {
    std::string name;
    TSoapValue value;
    // var/out parameters are read back from the response into value.
    bool readBack = false;
};

// The registration of one service interface with the SOAP layer.
struct TSoapService {
    std::string ns;              // the operation element's namespace (also the types' namespace)
    std::string actionSeparator; // "#" or "/" between the namespace and the operation name
    std::string SoapAction(const std::string& operation) const { return ns + actionSeparator + operation; }
};

// Request side.
std::string BuildSoapRequest(const TSoapService& service, const std::string& operation,
                             const std::vector<TSoapParam>& params);

// A request as a server reads it: the operation's local name and namespace, and its parameters
// in order (each as a Text, Struct-like or Array-like value by its shape).
struct TSoapRequest {
    std::string ns;
    std::string operation;
    std::vector<std::pair<std::string, TSoapValue>> params;
    const TSoapValue* Find(const std::string& name) const;
};
// Throws ESoapError for anything that is not a well-formed envelope with one operation element.
TSoapRequest ReadSoapRequest(const std::string& body);

// Response side. hasResult: write a "return" element with result.
std::string BuildSoapResponse(const TSoapService& service, const std::string& operation, bool hasResult,
                              const TSoapValue& result, const std::vector<TSoapParam>& outParams);
std::string BuildSoapFault(const std::string& faultCode, const std::string& faultString);

// True when body is an envelope holding a Fault; never throws.
bool FindSoapFault(const std::string& body, std::string& faultCode, std::string& faultString);

// Reads the response of operation: throws ESoapFault for a Fault, ESoapError for an answer that
// is not the expected response, lacks "return" (when hasResult) or lacks a read-back parameter.
// Fills the read-back params and returns the result (an empty Text without a result).
TSoapValue ReadSoapResponse(const std::string& body, const std::string& operation, bool hasResult,
                            std::vector<TSoapParam>& params);
