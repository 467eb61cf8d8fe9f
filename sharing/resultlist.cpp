/*
 * Keeps search results per search id and serves them by index, in a chosen order and narrowed by a
 * text filter. Items owns the results, while Shown holds plain pointers to those that pass; a
 * non-empty Filter decides which of the two Sort, Get and ShownCount work on. SetFilter rebuilds
 * Shown from Items, so an order given to Shown by Sort lasts only until the filter is next set.
 */
#include "sharing/resultlist.h"

#include "common/base/textutils.h"

#include <algorithm>
#include <cctype>

namespace {

// Needs only operator<, and values of which neither is less count as equal.
template <typename T> int Compare(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareText(const std::string& a, const std::string& b) {
    return Compare(UserTextLower(a), UserTextLower(b));
}

} // namespace

int CompareResults(const TSearchResult& a, const TSearchResult& b, std::int32_t sortKind) {
    switch (sortKind) {
    case kSortName:
        return CompareText(a.Name, b.Name);
    case kSortSize:
        return Compare(a.Size, b.Size);
    case kSortTypeName:
        return CompareText(a.TypeName, b.TypeName);
    case kSortModified:
        return Compare(a.Modified, b.Modified);
    case kSortSizeFloat:
        // As doubles, very large sizes that round to the same value compare equal.
        return Compare(static_cast<double>(a.Size), static_cast<double>(b.Size));
    case kSortDisplayName:
        return CompareText(a.DisplayName, b.DisplayName);
    case kSortArtist:
        return CompareText(a.Artist, b.Artist);
    case kSortTitle:
        return CompareText(a.Title, b.Title);
    case kSortDuration:
        return Compare(a.Duration, b.Duration);
    case kSortBitRate:
        return Compare(a.BitRate, b.BitRate);
    case kSortPixels:
        // The width is widened before multiplying so that the product is formed in 64 bits: 65536
        // x 65536 is 4294967296, too large for 32 bits.
        return Compare(std::int64_t(a.Width) * a.Height, std::int64_t(b.Width) * b.Height);
    case kSortDirectory:
        return CompareText(a.Directory, b.Directory);
    default:
        return 0;
    }
}

// The new result goes to the end even after a sort. The returned reference stays good while the
// list owns the result, because growing Items moves the pointers and not the objects.
TSearchResult& TSRList::Add(std::unique_ptr<TSearchResult> result) {
    Items.push_back(std::move(result));
    TSearchResult& added = *Items.back();
    if (!Filter.empty() && Passes(added))
        Shown.push_back(&added);
    return added;
}

bool TSRList::Passes(const TSearchResult& r) const {
    if (Filter.empty())
        return true;
    // Filter must already be in lower case, as SetFilter stores it, since only the fields are
    // converted here. One matching field is enough.
    for (const std::string* field : {&r.Name, &r.DisplayName, &r.Artist, &r.Title, &r.Directory})
        if (UserTextLower(*field).find(Filter) != std::string::npos)
            return true;
    return false;
}

void TSRList::SetFilter(const std::string& text) {
    Filter = UserTextLower(text);
    Shown.clear();
    if (Filter.empty())
        return;
    for (const auto& r : Items)
        if (Passes(*r))
            Shown.push_back(r.get());
}

void TSRList::Sort(std::int32_t sortKind, std::int32_t column, bool& ascending) {
    if (sortKind < kSortName || sortKind > kSortDirectory)
        return;
    // A first sort by column 0 also flips the direction, because LastColumn starts at 0. For a new
    // column the caller's direction is used as it stands.
    if (column == LastColumn)
        ascending = !ascending;
    else
        LastColumn = column;
    const bool up = ascending;
    auto less = [sortKind, up](const TSearchResult& a, const TSearchResult& b) {
        const int c = CompareResults(a, b, sortKind);
        // Descending order tests c > 0 rather than negating the ascending test, so equal results
        // are never "less" than each other, as std::stable_sort requires. They keep their relative
        // order in both directions.
        return up ? c < 0 : c > 0;
    };
    // With a filter set only the pointers in Shown are reordered; Items keeps its order, which
    // shows again once the filter is cleared.
    if (!Filter.empty())
        std::stable_sort(Shown.begin(), Shown.end(),
                         [&](const TSearchResult* a, const TSearchResult* b) { return less(*a, *b); });
    else
        std::stable_sort(Items.begin(), Items.end(),
                         [&](const std::unique_ptr<TSearchResult>& a,
                             const std::unique_ptr<TSearchResult>& b) { return less(*a, *b); });
}

TSearchResult* TSRList::Get(std::int32_t index) const {
    // Negative values are refused before the cast, which would turn them into huge unsigned ones.
    if (index < 0)
        return nullptr;
    const auto i = static_cast<std::size_t>(index);
    if (!Filter.empty())
        return i < Shown.size() ? Shown[i] : nullptr;
    return i < Items.size() ? Items[i].get() : nullptr;
}

std::int32_t TSRList::ShownCount() const {
    return static_cast<std::int32_t>(Filter.empty() ? Items.size() : Shown.size());
}

TSRList& TSRLookupList::Lookup(std::int32_t searchId) {
    if (TSRList* found = Find(searchId))
        return *found;
    // Each list is allocated on its own, so references handed out earlier stay valid when lists_
    // grows.
    lists_.push_back(std::make_unique<TSRList>(searchId));
    return *lists_.back();
}

// Unlike Lookup this never creates a list; an unknown id gives null, which the caller must check.
TSRList* TSRLookupList::Find(std::int32_t searchId) const {
    for (const auto& l : lists_)
        if (l->SearchId == searchId)
            return l.get();
    return nullptr;
}
