/*
 * Selects nodes with a path and offers them as a cursor-driven list or as a sorted key lookup. The
 * cursor set keeps the nodes in items_ and their visible sequence in order_, so sorting and
 * dropping duplicates touch only order_. Every cursor move goes through MoveTo, which also sets
 * the node that the inherited record reads work on. Sorts fill the keys that Locate and
 * RemoveDuplicateKeys compare, so a sort comes before either. The lookup set reads its keys once,
 * at creation, and then answers by binary search.
 */
#include "common/xml/xmlrecordset.h"

#include "common/xml/xmldom.h"
#include "common/xml/xmlpath.h"

#include <libxml/tree.h>

#include <algorithm>

using xmldom::TDocGroup;
using xmldom::TPlace;

namespace {

// Splits at semicolons and trims blanks and tabs, keeping empty parts: "a; b;" gives "a", "b" and
// "", and an empty input gives one empty path.
std::vector<std::string> SplitPaths(const std::string& paths) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = paths.find(';', start);
        std::string p = paths.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::size_t a = p.find_first_not_of(" \t");
        std::size_t b = p.find_last_not_of(" \t");
        out.push_back(a == std::string::npos ? std::string() : p.substr(a, b - a + 1));
        if (end == std::string::npos)
            return out;
        start = end + 1;
    }
}

// Pads to at least nine digits with the sign in front: 42 gives "000000042", -5 gives
// "-000000005", and a ten-digit value stays whole. Widening to long long first lets the lowest int
// be negated without overflow.
std::string NineDigits(int v) {
    std::string digits = std::to_string(v < 0 ? -static_cast<long long>(v) : static_cast<long long>(v));
    if (digits.size() < 9)
        digits.insert(0, 9 - digits.size(), '0');
    return v < 0 ? "-" + digits : digits;
}

xmlNodePtr ElementOrNull(xmlNodePtr n) {
    return n && n->type == XML_ELEMENT_NODE ? n : nullptr;
}

} // namespace

// ---- TXmlRecordset ----

IXmlRecordsetPtr TXmlRecordset::Create(TDocGroup* group, _xmlNode* base, const std::string& path) {
    auto* rs = new TXmlRecordset(group);
    IXmlRecordsetPtr result(rs);
    if (base) {
        xmlpath::SelectAll(base, path, rs->items_);
        // Append needs a parent even when nothing matched. With matches it is the first item's
        // parent, so items under several parents still share that one.
        if (!rs->items_.empty()) {
            rs->appendParent_ = ElementOrNull(rs->items_.front()->parent);
        } else {
            // The parent the items would have: what the path without its last step selects.
            std::vector<std::string> steps = xmlpath::SplitSteps(path);
            if (steps.size() <= 1) {
                rs->appendParent_ = ElementOrNull(base);
            } else {
                std::string head;
                bool empty = false;
                // Joins all steps but the last: "a/b/c" looks up "a/b". An empty step leaves
                // appendParent_ null, and Append and GetListXml then throw.
                for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
                    empty = empty || steps[i].empty();
                    head += (i ? "/" : "") + steps[i];
                }
                if (!empty)
                    rs->appendParent_ = ElementOrNull(xmlpath::SelectSingle(base, head));
            }
        }
    }
    rs->order_.reserve(rs->items_.size());
    for (std::size_t i = 0; i < rs->items_.size(); ++i)
        rs->order_.push_back({std::string(), i});
    rs->First();
    return result;
}

_xmlNode* TXmlRecordset::ItemAt(int index) const {
    if (index < 0 || index >= static_cast<int>(order_.size()))
        return nullptr;
    return items_[order_[static_cast<std::size_t>(index)].item];
}

// The index is stored unclamped and the node becomes null when it is out of range. Running past
// either end is therefore legal, and Bof and Eof read the position from cursor_ alone.
void TXmlRecordset::MoveTo(int index) {
    cursor_ = index;
    SetNode(ItemAt(index));
}

// The key must have the form the last sort built, with a tab after every value: paths "a;b" with
// values x and y need "x\ty\t". A miss puts the cursor at -1, so GetCurrent throws.
IXmlRecordPtr TXmlRecordset::Locate(const std::string& key) {
    int found = -1;
    for (std::size_t i = 0; i < order_.size(); ++i) {
        if (xmldom::SameText(order_[i].key, key)) {
            found = static_cast<int>(i);
            break;
        }
    }
    MoveTo(found);
    return GetCurrent();
}

void TXmlRecordset::First() {
    MoveTo(0);
}

bool TXmlRecordset::Bof() {
    return cursor_ < 0;
}

// In an empty set First leaves the cursor at 0, which is past Count() - 1 = -1, so Eof is true at
// once and a loop that tests it first never runs.
bool TXmlRecordset::Eof() {
    return cursor_ > Count() - 1;
}

void TXmlRecordset::SortBy(const std::string& paths) {
    if (paths.empty())
        return;
    std::vector<std::string> list = SplitPaths(paths);
    for (TEntry& e : order_) {
        e.key.clear();
        for (const std::string& p : list) {
            e.key += xmlpath::ReadString(items_[e.item], p);
            e.key += '\t';
        }
    }
    std::stable_sort(order_.begin(), order_.end(),
                     [](const TEntry& a, const TEntry& b) { return xmldom::CompareText(a.key, b.key) < 0; });
    First();
}

void TXmlRecordset::SortByNumber(const std::string& paths) {
    // Sorted by the numbers themselves; the keys keep their text form for Locate.
    std::vector<std::string> list = paths.empty() ? std::vector<std::string>() : SplitPaths(paths);
    // Indexed by item rather than by position in order_, so the lookups stay right while the sort
    // moves entries around.
    std::vector<std::vector<int>> numbers(items_.size());
    for (TEntry& e : order_) {
        e.key.clear();
        std::vector<int>& values = numbers[e.item];
        values.clear();
        for (const std::string& p : list) {
            int v = XmlTextToInt(xmlpath::ReadString(items_[e.item], p));
            values.push_back(v);
            e.key += NineDigits(v);
            e.key += '\t';
        }
    }
    // Vectors compare value by value, so later paths only break ties. Comparing numbers puts -5
    // before -1, which the padded text would not.
    std::stable_sort(order_.begin(), order_.end(),
                     [&](const TEntry& a, const TEntry& b) { return numbers[a.item] < numbers[b.item]; });
    First();
}

// Reversing also flips entries with equal keys, so ties end up opposite to their earlier order.
void TXmlRecordset::SortByDescending(const std::string& paths) {
    SortBy(paths);
    std::reverse(order_.begin(), order_.end());
    First();
}

// Text starting with '<' is parsed as an element; other text is taken as the name of a new one.
// The new entry goes last with an empty key whatever the sort order, and becomes the current item.
IXmlRecordPtr TXmlRecordset::Append(const std::string& text) {
    if (!appendParent_)
        throw EXML("Invalid XML: the record set has no parent to append to");
    xmlNodePtr parent = appendParent_;
    TDocGroup* group = TDocGroup::OfDocument(parent->doc);
    xmlNodePtr node;
    if (!text.empty() && text[0] == '<') {
        xmlDocPtr fragment = xmldom::ParseDocument(text);
        node = xmlDocGetRootElement(fragment);
        // The node must leave the fragment before xmlFreeDoc, which would free it along with the
        // tree. Adoption then moves it to the target document.
        xmlUnlinkNode(node);
        int adopted = xmlDOMWrapAdoptNode(nullptr, fragment, node, parent->doc, parent, 0);
        xmlFreeDoc(fragment);
        if (adopted != 0) {
            xmlFreeNode(node);
            throw EXML("Invalid XML: the element cannot be added");
        }
    } else {
        node = xmldom::NewElement(parent->doc, parent, text);
    }
    try {
        xmldom::Put(group, parent, TPlace::LastChild, nullptr, node);
    } catch (...) {
        xmlFreeNode(node);
        throw;
    }
    items_.push_back(node);
    order_.push_back({std::string(), items_.size() - 1});
    Last();
    return GetCurrent();
}

int TXmlRecordset::Count() {
    return static_cast<int>(order_.size());
}

// Compares each key only with the last one kept, so equal keys must be neighbours. Keys are empty
// until a sort fills them, and an unsorted set would shrink to its first entry.
void TXmlRecordset::RemoveDuplicateKeys() {
    if (order_.size() < 2)
        return;
    std::vector<TEntry> kept;
    kept.reserve(order_.size());
    kept.push_back(std::move(order_[0]));
    for (std::size_t i = 1; i < order_.size(); ++i)
        if (order_[i].key != kept.back().key)
            kept.push_back(std::move(order_[i]));
    order_ = std::move(kept);
}

void TXmlRecordset::Next() {
    MoveTo(cursor_ + 1);
}

void TXmlRecordset::Prior() {
    MoveTo(cursor_ - 1);
}

void TXmlRecordset::Last() {
    MoveTo(Count() - 1);
}

// GetInteger reads the current node, so the loop moves the cursor and leaves it on the last item.
// An empty set returns the starting value, -2147483647.
int TXmlRecordset::MaxInteger(const std::string& path) {
    int best = -2147483647;
    for (int i = 0; i < Count(); ++i) {
        MoveTo(i);
        int v = GetInteger(path);
        if (v > best)
            best = v;
    }
    return best;
}

// Writes the parent as a bare tag, without its attributes or namespace declarations, around the
// entries in their current order.
std::string TXmlRecordset::GetListXml() {
    if (!appendParent_)
        throw EXML("Invalid XML: the record set has no parent");
    std::string name;
    if (appendParent_->ns && appendParent_->ns->prefix) {
        name = reinterpret_cast<const char*>(appendParent_->ns->prefix);
        name += ':';
    }
    name += reinterpret_cast<const char*>(appendParent_->name);
    std::string out = "<" + name + ">\r\n";
    for (const TEntry& e : order_) {
        out += ' ';
        out += xmldom::Serialize(items_[e.item]);
        out += "\r\n";
    }
    out += "</" + name + ">\r\n";
    return out;
}

void TXmlRecordset::DeleteAll() {
    // Walks items_, not order_, so nodes hidden by RemoveDuplicateKeys are removed too. Nodes
    // without a parent are already detached and are skipped.
    for (xmlNodePtr n : items_)
        if (n->parent)
            xmldom::Remove(TDocGroup::OfDocument(n->doc), n);
    order_.clear();
    First();
}

double TXmlRecordset::SumFloat(const std::string& path) {
    double sum = 0;
    for (int i = 0; i < Count(); ++i) {
        MoveTo(i);
        sum += GetFloat(path);
    }
    return sum;
}

IXmlRecordPtr TXmlRecordset::GetCurrent() {
    if (Bof() || Eof() || !Node())
        throw EXML("Invalid XML");
    return MakeRecord(Node());
}

int TXmlRecordset::GetRecNo() {
    return cursor_;
}

// ---- TXmlIRecordset ----

IXmlIRecordsetPtr TXmlIRecordset::Create(TDocGroup*, _xmlNode* base, const std::string& path,
                                         const std::string& keyPath) {
    auto* set = new TXmlIRecordset;
    IXmlIRecordsetPtr result(set);
    if (!base)
        return result;
    std::vector<xmlNodePtr> nodes;
    xmlpath::SelectAll(base, path, nodes);
    set->entries_.reserve(nodes.size());
    for (xmlNodePtr n : nodes)
        set->entries_.push_back({xmlpath::ReadString(n, keyPath), TXmlRecord::Create(n)});
    // FindKey's binary search relies on this order and must use the same comparison. Stability
    // keeps entries with equal keys in selection order.
    std::stable_sort(set->entries_.begin(), set->entries_.end(),
                     [](const TEntry& a, const TEntry& b) { return xmldom::CompareText(a.key, b.key) < 0; });
    return result;
}

void* TXmlIRecordset::QueryInterface(TXmlInterfaceId id) noexcept {
    if (id != TXmlInterfaceId::IRecordset)
        return nullptr;
    // The returned pointer carries its own reference, which the caller must give back with
    // Release.
    AddRef();
    return static_cast<IXmlIRecordset*>(this);
}

unsigned long TXmlIRecordset::AddRef() noexcept {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

unsigned long TXmlIRecordset::Release() noexcept {
    // The acquire-release order makes other threads' earlier work on the object visible before the
    // last owner deletes it.
    unsigned long left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

int TXmlIRecordset::Count() {
    return static_cast<int>(entries_.size());
}

// Among equal keys the first entry wins. A miss returns a record made without a node, where Locate
// would throw.
IXmlRecordPtr TXmlIRecordset::FindKey(const std::string& key) {
    auto it =
        std::lower_bound(entries_.begin(), entries_.end(), key, [](const TEntry& e, const std::string& k) {
            return xmldom::CompareText(e.key, k) < 0;
        });
    if (it != entries_.end() && xmldom::SameText(it->key, key))
        return it->record;
    return TXmlRecord::Create(nullptr, true);
}
