#pragma once

#include <string>

// The search of the local user's shares ("FSSct", "FSSch") lives in the search query module of this
// folder. It plugs in here: the library's initialisation installs its two runners, each taking the
// whole request XML and answering the whole reply. Until they are installed (or when they are
// removed with nullptr) a count is 0 and a page has no hits, as for a request without criteria.
using TSharedFileSearchRunner = std::string (*)(const std::string& request);

void SetSharedFileSearch(TSharedFileSearchRunner count, TSharedFileSearchRunner search);

// "<VXMessageResponse><count>n</count></VXMessageResponse>" from the installed runner.
std::string RunSharedFileCount(const std::string& request);
// "<VXMessageResponse><files>...</files></VXMessageResponse>" from the installed runner.
std::string RunSharedFileSearch(const std::string& request);

inline constexpr char kEmptyCountReply[] = "<VXMessageResponse><count>0</count></VXMessageResponse>";
inline constexpr char kEmptySearchReply[] = "<VXMessageResponse><files></files></VXMessageResponse>";
