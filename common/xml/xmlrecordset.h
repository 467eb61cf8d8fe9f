#pragma once

// The record sets behind IXmlRecord::GetRecordset and GetSortedRecordset (interfaces in
// common/xml/xmlrecord.h). Callers use the interfaces; these classes are made only by records.

#include "common/xml/xmlrecord.h"

#include <string>
#include <vector>

// A cursor over the nodes a path selects; its record operations act on the current item.
class TXmlRecordset final : public TXmlRecordImpl<IXmlRecordset> {
  public:
    // The items path selects below base (none for a null base), cursor on the first.
    static IXmlRecordsetPtr Create(xmldom::TDocGroup* group, _xmlNode* base, const std::string& path);

    void MoveTo(int index) override;
    IXmlRecordPtr Locate(const std::string& key) override;
    void First() override;
    bool Bof() override;
    bool Eof() override;
    void SortBy(const std::string& paths) override;
    void SortByNumber(const std::string& paths) override;
    void SortByDescending(const std::string& paths) override;
    IXmlRecordPtr Append(const std::string& text) override;
    int Count() override;
    void RemoveDuplicateKeys() override;
    void Next() override;
    void Prior() override;
    void Last() override;
    int MaxInteger(const std::string& path) override;
    std::string GetListXml() override;
    void DeleteAll() override;
    double SumFloat(const std::string& path) override;
    IXmlRecordPtr GetCurrent() override;
    int GetRecNo() override;

  private:
    explicit TXmlRecordset(xmldom::TDocGroup* group) noexcept : TXmlRecordImpl(group, nullptr) {}

    struct TEntry {
        std::string key;
        std::size_t item; // index into items_
    };

    _xmlNode* ItemAt(int index) const;

    std::vector<_xmlNode*> items_; // in document order; only grows
    std::vector<TEntry> order_;
    int cursor_ = 0;
    _xmlNode* appendParent_ = nullptr; // where Append puts new items; may be absent
};

// The sorted lookup: entries of a key and a record, sorted by key without regard to case.
class TXmlIRecordset final : public IXmlIRecordset {
  public:
    static IXmlIRecordsetPtr Create(xmldom::TDocGroup* group, _xmlNode* base, const std::string& path,
                                    const std::string& keyPath);

    void* QueryInterface(TXmlInterfaceId id) noexcept override;
    unsigned long AddRef() noexcept override;
    unsigned long Release() noexcept override;
    int Count() override;
    IXmlRecordPtr FindKey(const std::string& key) override;

  private:
    TXmlIRecordset() = default;
    ~TXmlIRecordset() = default;

    struct TEntry {
        std::string key;
        IXmlRecordPtr record;
    };

    std::atomic<unsigned long> refs_{0};
    std::vector<TEntry> entries_;
};
