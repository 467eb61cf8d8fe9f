#pragma once

#include "sharing/simplesearch.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The results of searches as the Find window lists them: one list per search id, with its filter
// and its sort. Plain data on one thread (the GUI thread, through TThumber); nothing here draws.

// The sort keys of SortResults.
enum : std::int32_t {
    kSortName = 0,
    kSortSize = 1,
    kSortTypeName = 2,
    kSortModified = 3,
    kSortSizeFloat = 4,
    kSortDisplayName = 5,
    kSortArtist = 6,
    kSortTitle = 7,
    kSortDuration = 8,
    kSortBitRate = 9,
    kSortPixels = 10,
    kSortDirectory = 11,
};

// The results of one search (owned), and the ones that pass its filter.
class TSRList {
  public:
    explicit TSRList(std::int32_t searchId) : SearchId(searchId) {}

    std::vector<std::unique_ptr<TSearchResult>> Items; // in the order added (or sorted)
    std::vector<TSearchResult*> Shown;                 // refers to Items; used while Filter is set
    std::int32_t SearchId;
    std::int32_t LastColumn = 0;
    std::string Filter; // lower case; empty: no filter

    // Appends a result; with a filter set it is also shown when it passes.
    TSearchResult& Add(std::unique_ptr<TSearchResult> result);
    // Filter := text in lower case; Shown is rebuilt in list order. Empty: the filter is off.
    void SetFilter(const std::string& text);
    // A result passes when the filter is in its lower-case name, friend's name, artist, title or folder.
    bool Passes(const TSearchResult& result) const;
    // Sorts Shown (filter set) or Items. The same column as last time flips ascending; another
    // column becomes LastColumn. Other sort kinds do nothing.
    void Sort(std::int32_t sortKind, std::int32_t column, bool& ascending);

    // The index-th shown result (of Shown with a filter, else of Items); null when out of range.
    TSearchResult* Get(std::int32_t index) const;
    std::int32_t ShownCount() const;
};

// The lists of every search; looking one up by id creates it. Lists live until the owner goes.
class TSRLookupList {
  public:
    TSRList& Lookup(std::int32_t searchId);
    TSRList* Find(std::int32_t searchId) const;
    const std::vector<std::unique_ptr<TSRList>>& Lists() const { return lists_; }

  private:
    std::vector<std::unique_ptr<TSRList>> lists_;
};

// Compares two results by a sort key (negative, 0, positive); texts in lower case.
int CompareResults(const TSearchResult& a, const TSearchResult& b, std::int32_t sortKind);
