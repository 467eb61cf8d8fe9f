#pragma once

#include "desktop/chat/dropremoteobjectsource.h"
#include "sharing/simplesearch.h"

#include <cstdint>
#include <string>
#include <vector>

class QWidget;

// What the Find window does with a friend's results: open them (a streamed type through the local
// server, any other fetched to its temporary copy first), open them with a chosen program, copy
// them to a folder, open the folder they are in, and drag one out. Failures are logged under the
// search tab's names; nothing here asks the user.

void OpenResult(const TSearchResult& r);
// program: the key of an "Open With" entry; byExe: the key names an executable.
void OpenResultWith(const TSearchResult& r, const std::string& program, bool byExe);
// One download per friend into folder, each friend's files in the order of indexes (rows of the
// search's shown results).
void CopyResultsTo(std::int32_t searchId, const std::vector<int>& indexes, const std::string& folder);
// The folder of the result in the friend's share, browsed beside window.
void OpenResultFolder(const TSearchResult& r, QWidget* window);
// The drag source of a result (its friend, file id, size, name and date); empty for null.
TDropRemoteObjectSource DropSourceOf(const TSearchResult* r);
