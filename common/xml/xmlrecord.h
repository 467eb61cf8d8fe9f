#pragma once

// The XML record API. Every XML text of the system (peer envelopes and commands, replies, events,
// stored messages, profiles, search queries, settings files) is read and written through it.
//
//   IXmlRecordPtr env = TXmlDatabase::Create(body);          // parse (EXML when not well formed)
//   std::string cmd = env->GetString("Body/command");        // "" when missing
//   std::string chunk = env->Find("Body/VXMessage")->GetEncoded("@data");
//   IXmlRecordPtr out = TXmlDatabase::Create("<Envelope/>");
//   out->Find("Body/id", kXmlFindCreate)->SetText("42");     // creates Body and id
//   for (IXmlRecordsetPtr rs = env->GetRecordset("Body/item"); !rs->Eof(); rs->Next())
//       Use(rs->GetString("@name"));
//
// A record stands for one node of a document (or for none: a null record, which answers reads
// with empty values and 0). Records are reference counted (TXmlPtr); a record keeps its document
// alive, and a node stays valid while any record holds it, even after it was removed from its
// tree. Records of one document see each other's changes. Nodes move between documents.
//
// Paths are XPath 1.0 relative to the record's node ("name", "a/b", "@attr", "a/b/@attr",
// "item[@id='7']", "name[x='1']"), where "&&" inside a predicate reads as " and ". Reading
// operations take whatever node the path selects first in document order and use its text.
//
// Texts are UTF-8. Values read from text and attributes have their line breaks made CR LF. A
// value written that is not valid UTF-8, or holds characters XML cannot carry (NUL and other C0
// controls except TAB, LF, CR), has each such byte replaced by U+FFFD. Numbers are written and
// read with "." whatever the locale.
//
// Parsing is safe against hostile input: no network, no external entities, no document type
// declarations (refused), nesting bounded at 256 levels (also when building), libxml2's size
// limits for names and text nodes (10 MB per text or attribute value). Errors of this API raise
// EXML; reading a malformed date or binary value raises EConvertError, as the conversions do.
//
// Threads: documents are independent; records of different documents may be used on different
// threads at once. One document is changed by one thread at a time (its owner's design); records
// may be released on any thread.

#include "common/base/datetime.h"
#include "common/xml/xmlerror.h"
#include "platform/exception.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

struct _xmlNode; // libxml2's node, for code that talks to the DOM directly

namespace xmldom {
class TDocGroup;
}

// The interfaces of this API, for QueryInterface.
enum class TXmlInterfaceId : int { Record = 1, Recordset = 2, IRecordset = 3 };

// Slots 0 to 2 of every interface of this API: reference counting.
class IXmlUnknown {
  public:
    // The object as the interface asked for, with a reference added; nullptr when it has none.
    virtual void* QueryInterface(TXmlInterfaceId id) noexcept = 0;
    virtual unsigned long AddRef() noexcept = 0;
    virtual unsigned long Release() noexcept = 0;

  protected:
    ~IXmlUnknown() = default; // objects are freed by Release, never deleted through an interface
};

// A counted reference to an interface of this API. Using "->" on an empty one raises EXML
// "Invalid XML" instead of crashing.
template <class T> class TXmlPtr {
  public:
    TXmlPtr() noexcept = default;
    TXmlPtr(std::nullptr_t) noexcept {}
    // Takes a reference of its own to p.
    explicit TXmlPtr(T* p) noexcept : p_(p) {
        if (p_)
            p_->AddRef();
    }
    TXmlPtr(const TXmlPtr& other) noexcept : TXmlPtr(other.p_) {}
    TXmlPtr(TXmlPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    TXmlPtr(const TXmlPtr<U>& other) noexcept : TXmlPtr(static_cast<T*>(other.get())) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    TXmlPtr(TXmlPtr<U>&& other) noexcept : p_(other.Detach()) {}
    ~TXmlPtr() {
        if (p_)
            p_->Release();
    }
    TXmlPtr& operator=(TXmlPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }

    T* operator->() const {
        if (!p_)
            throw EXML("Invalid XML");
        return p_;
    }
    T& operator*() const { return *operator->(); }
    T* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Hands the reference over to the caller.
    T* Detach() noexcept { return std::exchange(p_, nullptr); }

  private:
    T* p_ = nullptr;
};

class IXmlRecord;
class IXmlRecordset;
class IXmlIRecordset;
using IXmlRecordPtr = TXmlPtr<IXmlRecord>;
using IXmlRecordsetPtr = TXmlPtr<IXmlRecordset>;
using IXmlIRecordsetPtr = TXmlPtr<IXmlIRecordset>;

// Modes of Find, FindFmt and FindByAttribute when the path selects nothing.
constexpr int kXmlFindRaise = 0;  // raise EXML "TXmlRecord.Find(<path>)" (any mode but 1 and 2)
constexpr int kXmlFindCreate = 1; // create the missing steps and return the last one
constexpr int kXmlFindNull = 2;   // return a null record

// One argument of FindFmt: an integer, a floating-point number or a text.
class TXmlFormatArg {
  public:
    enum class TKind { Signed, Unsigned, Float, Text };
    TXmlFormatArg(int v) : kind_(TKind::Signed), signed_(v) {}
    TXmlFormatArg(long v) : kind_(TKind::Signed), signed_(v) {}
    TXmlFormatArg(long long v) : kind_(TKind::Signed), signed_(v) {}
    TXmlFormatArg(unsigned v) : kind_(TKind::Unsigned), unsigned_(v) {}
    TXmlFormatArg(unsigned long v) : kind_(TKind::Unsigned), unsigned_(v) {}
    TXmlFormatArg(unsigned long long v) : kind_(TKind::Unsigned), unsigned_(v) {}
    TXmlFormatArg(double v) : kind_(TKind::Float), float_(v) {}
    TXmlFormatArg(const char* v) : kind_(TKind::Text), text_(v ? v : "") {}
    TXmlFormatArg(const std::string& v) : kind_(TKind::Text), text_(v) {}
    TXmlFormatArg(std::string_view v) : kind_(TKind::Text), text_(v) {}

    TKind Kind() const { return kind_; }
    long long Signed() const { return signed_; }
    unsigned long long Unsigned() const { return unsigned_; }
    double Float() const { return float_; }
    std::string_view Text() const { return text_; }

  private:
    TKind kind_;
    long long signed_ = 0;
    unsigned long long unsigned_ = 0;
    double float_ = 0;
    std::string_view text_;
};

// The pattern with its arguments put in, as FindFmt does: "%s", "%d", "%u", "%x", "%f", "%g",
// "%e" with optional "index:", "-", width and ".precision" ("%.9d" gives at least nine digits), and
// "%%". An argument missing or of the wrong kind raises EConvertError.
std::string FormatXmlPattern(const std::string& pattern, std::initializer_list<TXmlFormatArg> args);

// One element (or other node) of a document, addressed by paths. The operations keep this order
// (slots 3 to 39 after the three of IXmlUnknown).
class IXmlRecord : public IXmlUnknown {
  public:
    // The elements path selects below this node as a cursor (see IXmlRecordset).
    virtual IXmlRecordsetPtr GetRecordset(const std::string& path) = 0;
    // The nodes path selects, each keyed by its GetString(keyPath), sorted by key without regard
    // to case (see IXmlIRecordset).
    virtual IXmlIRecordsetPtr GetSortedRecordset(const std::string& path, const std::string& keyPath) = 0;
    // The first node path selects. An empty path gives a new record of this node (EXML "Invalid
    // XML" for a null record). When nothing is selected: kXmlFindCreate creates the missing steps
    // (a step "item[@id='7'&&@k='x']" creates <item id="7" k="x"/>, "item[x='1']" creates
    // <item><x>1</x></item>) and returns the last; kXmlFindNull returns a null record; any other
    // mode raises EXML "TXmlRecord.Find(<path>)".
    virtual IXmlRecordPtr Find(const std::string& path, int mode = kXmlFindRaise) = 0;
    // Find of the pattern formatted with the arguments (FormatXmlPattern). Values from outside
    // belong in FindByAttribute, not in a pattern.
    virtual IXmlRecordPtr FindFmt(const std::string& pattern, std::initializer_list<TXmlFormatArg> args,
                                  int mode = kXmlFindRaise) = 0;
    // The first element path selects whose attribute has exactly this value (any characters,
    // compared as they are). Creating appends the element (creating the path's missing parents)
    // with the attribute set; raising names the path as path[@attribute='value'].
    virtual IXmlRecordPtr FindByAttribute(const std::string& path, const std::string& attribute,
                                          const std::string& value, int mode = kXmlFindRaise) = 0;
    // Appends a new element of that name as the last child; returns its record.
    virtual IXmlRecordPtr AddChild(const std::string& name) = 0;
    // Removes this node from its parent; the record becomes null. Nothing for a null record.
    virtual void Delete() = 0;
    // The text of the node path selects (for an element, all its descendants' text), line breaks
    // CR LF; "" when nothing is selected or the record is null. An empty path reads this node.
    virtual std::string GetString(const std::string& path) = 0;
    // "@name": sets the attribute, or removes it for an empty value (unless KeepEmpty). Any other
    // path: an empty value (unless KeepEmpty) removes the selected node; otherwise, when nothing is
    // selected, a child element named by the whole path is appended (so only one step can be made
    // this way: use Find with kXmlFindCreate for deeper paths), then its text is set.
    virtual void SetString(const std::string& path, const std::string& value) = 0;
    // "yyyy-mm-dd" with an optional " hh:mm:ss"; 0 for "". EConvertError for a date that does
    // not exist.
    virtual TDateTime GetDateTime(const std::string& path) = 0;
    // Written as DateTimeToYMDText: no time part at midnight, "" (removal) for 0.
    virtual void SetDateTime(const std::string& path, TDateTime value) = 0;
    // GetString as a number; 0 when the text is not one (or out of range).
    virtual int GetInteger(const std::string& path) = 0;
    virtual void SetInteger(const std::string& path, int value) = 0;
    virtual std::int64_t GetInt64(const std::string& path) = 0;
    virtual void SetInt64(const std::string& path, std::int64_t value) = 0;
    virtual double GetFloat(const std::string& path) = 0;
    // The shortest text that reads back as the same number ("0.1", "1E20").
    virtual void SetFloat(const std::string& path, double value) = 0;
    // DecodeData of GetString (EConvertError for a malformed value).
    virtual std::string GetEncoded(const std::string& path) = 0;
    // SetString of EncodeData of the bytes.
    virtual void SetEncoded(const std::string& path, const std::string& bytes) = 0;
    // Replaces this element in its parent by a new empty element of that name; the record then
    // stands for the new element.
    virtual void ReplaceWithEmpty(const std::string& name) = 0;
    // The node's XML (no declaration); "" for a null record.
    virtual std::string GetXml() = 0;
    // The tag name (with its prefix); "#text", "#comment", ... for other nodes; "" when null.
    virtual std::string GetName() = 0;
    // The node's text content, line breaks CR LF; "" when null.
    virtual std::string GetText() = 0;
    // Replaces the element's content by one text node.
    virtual void SetText(const std::string& text) = 0;
    // The parent's record; empty (nullptr) when there is no parent or it is the document.
    virtual IXmlRecordPtr GetParent() = 0;
    // A deep copy of this element in the same document, not inserted anywhere.
    virtual IXmlRecordPtr Clone() = 0;
    // A deep copy of the document element of this node's document, in a new document.
    virtual IXmlRecordPtr CloneDocument() = 0;
    // Appends the other record's node as the last child: a deep copy, or with move the node
    // itself (from any document). Returns the record of what was appended.
    virtual IXmlRecordPtr AddRecord(const IXmlRecordPtr& record, bool move) = 0;
    // A new element of that name right after this one; returns its record.
    virtual IXmlRecordPtr InsertAfter(const std::string& name) = 0;
    // Moves the other record's node into this node's place; this record then stands for it.
    virtual void ReplaceWith(const IXmlRecordPtr& record) = 0;
    // The libxml2 node (nullptr for a null record).
    virtual _xmlNode* GetNode() = 0;
    // The record of the document element (EXML "Invalid XML" when there is none).
    virtual IXmlRecordPtr GetRoot() = 0;
    // True when the node has no parent or its parent is the document.
    virtual bool IsRoot() = 0;
    // Gives this element a new tag name, keeping attributes and children (a copy takes the old
    // element's place); the record stands for the new element and is returned.
    virtual IXmlRecordPtr Rename(const std::string& name) = 0;
    virtual bool IsNull() = 0;
    // The indented XML text: each element, comment and non-blank text on a new line (LF, then four
    // blanks per element ancestor in the whole document); text without element siblings stays
    // after its start tag with its white space normalised. Starts with a LF.
    virtual std::string GetFormattedXml() = 0;
    // With KeepEmpty set, SetString of an empty value writes it instead of removing the node.
    virtual void SetKeepEmpty(bool keepEmpty) = 0;

  protected:
    ~IXmlRecord() = default;
};

// A cursor over the items a path selects. The record operations act on the current item (a null
// record at BOF and EOF). Items are kept in an order list of (key, item) entries, changed only by
// the sorts, Append, RemoveDuplicateKeys and DeleteAll. Slots 40 to 59.
class IXmlRecordset : public IXmlRecord {
  public:
    // The cursor goes to that order-list entry (no current item outside 0 to Count - 1).
    virtual void MoveTo(int index) = 0;
    // Goes to the first entry whose key equals key without regard to case and returns its record;
    // when there is none the cursor goes before the first entry and EXML "Invalid XML" is raised.
    // Keys of SortBy end every path's value with a TAB ("10\t").
    virtual IXmlRecordPtr Locate(const std::string& key) = 0;
    virtual void First() = 0;
    virtual bool Bof() = 0; // cursor < 0
    virtual bool Eof() = 0; // cursor > Count - 1
    // Keys: each path's GetString (paths separated by ";") followed by a TAB; sorted without
    // regard to case; then First. Nothing for "".
    virtual void SortBy(const std::string& paths) = 0;
    // Sorted by the numeric values of each path's GetInteger; keys are the numbers as at least
    // nine digits (a minus first for negative ones) followed by a TAB.
    virtual void SortByNumber(const std::string& paths) = 0;
    // SortBy, then the order reversed, then First.
    virtual void SortByDescending(const std::string& paths) = 0;
    // Appends under the append parent a new element of that name, or, for a text starting with
    // "<", the element that text holds; it becomes the current (last) item.
    virtual IXmlRecordPtr Append(const std::string& text) = 0;
    virtual int Count() = 0;
    // Drops each entry whose key equals the previous one's exactly.
    virtual void RemoveDuplicateKeys() = 0;
    virtual void Next() = 0;
    virtual void Prior() = 0;
    virtual void Last() = 0;
    // Largest GetInteger(path) over the items (-2147483647 when none); the cursor ends on the last.
    virtual int MaxInteger(const std::string& path) = 0;
    // "<parent>" CR LF, then " " + each item's XML + CR LF in order, then "</parent>" CR LF.
    virtual std::string GetListXml() = 0;
    // Removes every item from the document and empties the order list.
    virtual void DeleteAll() = 0;
    // Sum of GetFloat(path) over the items; the cursor ends on the last.
    virtual double SumFloat(const std::string& path) = 0;
    // A new record of the current item (EXML "Invalid XML" at BOF or EOF).
    virtual IXmlRecordPtr GetCurrent() = 0;
    virtual int GetRecNo() = 0;

  protected:
    ~IXmlRecordset() = default;
};

// The sorted lookup of GetSortedRecordset (slots 3 and 4).
class IXmlIRecordset : public IXmlUnknown {
  public:
    virtual int Count() = 0;
    // The record of the first entry whose key equals key without regard to case, else a null
    // record.
    virtual IXmlRecordPtr FindKey(const std::string& key) = 0;

  protected:
    ~IXmlIRecordset() = default;
};

// The implementation of IXmlRecord shared by records and record sets.
template <class I> class TXmlRecordImpl : public I {
  public:
    TXmlRecordImpl(const TXmlRecordImpl&) = delete;
    TXmlRecordImpl& operator=(const TXmlRecordImpl&) = delete;

    void* QueryInterface(TXmlInterfaceId id) noexcept override;
    unsigned long AddRef() noexcept override;
    unsigned long Release() noexcept override;

    IXmlRecordsetPtr GetRecordset(const std::string& path) override;
    IXmlIRecordsetPtr GetSortedRecordset(const std::string& path, const std::string& keyPath) override;
    IXmlRecordPtr Find(const std::string& path, int mode) override;
    IXmlRecordPtr FindFmt(const std::string& pattern, std::initializer_list<TXmlFormatArg> args,
                          int mode) override;
    IXmlRecordPtr FindByAttribute(const std::string& path, const std::string& attribute,
                                  const std::string& value, int mode) override;
    IXmlRecordPtr AddChild(const std::string& name) override;
    void Delete() override;
    std::string GetString(const std::string& path) override;
    void SetString(const std::string& path, const std::string& value) override;
    TDateTime GetDateTime(const std::string& path) override;
    void SetDateTime(const std::string& path, TDateTime value) override;
    int GetInteger(const std::string& path) override;
    void SetInteger(const std::string& path, int value) override;
    std::int64_t GetInt64(const std::string& path) override;
    void SetInt64(const std::string& path, std::int64_t value) override;
    double GetFloat(const std::string& path) override;
    void SetFloat(const std::string& path, double value) override;
    std::string GetEncoded(const std::string& path) override;
    void SetEncoded(const std::string& path, const std::string& bytes) override;
    void ReplaceWithEmpty(const std::string& name) override;
    std::string GetXml() override;
    std::string GetName() override;
    std::string GetText() override;
    void SetText(const std::string& text) override;
    IXmlRecordPtr GetParent() override;
    IXmlRecordPtr Clone() override;
    IXmlRecordPtr CloneDocument() override;
    IXmlRecordPtr AddRecord(const IXmlRecordPtr& record, bool move) override;
    IXmlRecordPtr InsertAfter(const std::string& name) override;
    void ReplaceWith(const IXmlRecordPtr& record) override;
    _xmlNode* GetNode() override;
    IXmlRecordPtr GetRoot() override;
    bool IsRoot() override;
    IXmlRecordPtr Rename(const std::string& name) override;
    bool IsNull() override;
    std::string GetFormattedXml() override;
    void SetKeepEmpty(bool keepEmpty) override;

  protected:
    // Takes a reference of its own to group (nullptr only for a null record).
    TXmlRecordImpl(xmldom::TDocGroup* group, _xmlNode* node) noexcept;
    virtual ~TXmlRecordImpl();

    // A new record of a node of this record's documents.
    IXmlRecordPtr MakeRecord(_xmlNode* node) const;
    // The node this record stands for, raising EXML "Invalid XML" for a null record.
    _xmlNode* RequireNode() const;
    // Changes the node (within the same documents).
    void SetNode(_xmlNode* node) noexcept { node_ = node; }
    xmldom::TDocGroup* Group() const noexcept { return group_; }
    _xmlNode* Node() const noexcept { return node_; }

  private:
    std::atomic<unsigned long> refs_{0};
    xmldom::TDocGroup* group_;
    _xmlNode* node_;
    bool keepEmpty_ = false;
};

extern template class TXmlRecordImpl<IXmlRecord>;
extern template class TXmlRecordImpl<IXmlRecordset>;

// A record of a node.
class TXmlRecord : public TXmlRecordImpl<IXmlRecord> {
  public:
    // A record of a node of a document made by this API; a missing node raises EXML "Invalid XML"
    // unless allowNull (then a null record), as does a node of a document made elsewhere.
    static IXmlRecordPtr Create(_xmlNode* node, bool allowNull = false);

  protected:
    TXmlRecord(xmldom::TDocGroup* group, _xmlNode* node) noexcept : TXmlRecordImpl(group, node) {}
    template <class> friend class TXmlRecordImpl;
    friend class TXmlRecordset;
    friend class TXmlIRecordset;
};

// A record of the document element of a document parsed from a text.
class TXmlDatabase : public TXmlRecord {
  public:
    // Parses the text ("" stands for "<XmlDatabase />"). Raises EXML with the parser's reason for
    // a text that is not well formed or has no document element.
    static IXmlRecordPtr Create(const std::string& text);

  protected:
    TXmlDatabase(xmldom::TDocGroup* group, _xmlNode* root) noexcept : TXmlRecord(group, root) {}
    // The document parsed from the text, owned by a new group (one reference, the caller's), and
    // its document element.
    static xmldom::TDocGroup* ParseGroup(const std::string& text, _xmlNode*& root);
};

// Appends to parent the element one path step describes and returns its record, as Find does
// for a missing step: "item" gives <item/>, "item[@a='1'&&@b='2']" <item a="1" b="2"/> and
// "item[x='1'&&y='2']" <item><x>1</x><y>2</y></item> (" and " may stand for "&&"; a value is a
// quoted text or a number). Elements and attributes are made through the DOM, never by parsing
// built text. Raises EXML "PathStepToXml" for predicates that are not all attributes or all
// children, or are malformed (an unclosed quote among them), and EXML for an invalid name.
IXmlRecordPtr PathStepToXml(const IXmlRecordPtr& parent, const std::string& step);

// Numbers as the record API reads them (0 when the text is not one): leading blanks, a sign,
// decimal digits or hexadecimal after "$" or "0x".
int XmlTextToInt(std::string_view text);
std::int64_t XmlTextToInt64(std::string_view text);
// "." as the decimal separator, an optional exponent, blanks around allowed.
double XmlTextToFloat(std::string_view text);
// The shortest text that reads back as the same number: fixed notation for exponents from -4
// to 14, else "1.5E20" / "1E-7"; "NAN", "INF", "-INF".
std::string XmlFloatToText(double value);
