#pragma once

#include "common/db/qvtable.h"
#include "common/xml/xmlrecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class TFileTable;

// A friend's search of the local user's shares ("FSSct" and "FSSch"): the request read into the
// where clause of a statement over tables file and directory, limited to the files granted to the
// requester (directly, or through a group the requester is in, "All Users" among them), run, and
// the answer written. One object per command.
//
// The request comes from a friend and is hostile until read: every text goes into the SQL quoted,
// a "contains" text has its LIKE wildcards escaped (a text of nothing but "%" keeps meaning "any",
// as the find window sends it for all files), every number is parsed and written back by us, and a
// page holds at most kMaxPageSize hits.
//
// The request, below its root element (whose name is not looked at):
//   user                          the requester's user id (required for any result)
//   limit, offset                 hits per page (absent or 0: kMaxPageSize) and hits to skip
//   nodes/searchterms/searchfor   attributes: the criteria, applied in this order: Fileid (a list
//                                 of ids), Filename (contains), Size, DateModified, DateCreated,
//                                 DateShared, Title, Album, Artist (contains), Year, Duration,
//                                 BitRate, SampleRate, Width, Height, Author (contains); a range
//                                 criterion X also reads MinX and MaxX
//   nodes/categories/*            one category per element ("music", "video", ...)
//
// Errors raise: EXML for a request that is not XML, EConvertError for a criterion whose number or
// id list is malformed, ESQLiteException from the database. The command handler logs and
// re-raises them; this class writes nothing to the debug log.
class TFSSearch {
  public:
    // The most hits one page holds, whatever the request asks for.
    static constexpr std::int32_t kMaxPageSize = 1000;
    // The most work a count or a page may take, in the engine's steps per shared file (the span
    // of the file ids, with room for kMinFiles): one that takes more is stopped and raises
    // ESQLiteException, so a statement that ran away never holds a serving thread for good. Work,
    // not time: every statement walks the files at most once with a bounded test per file (about
    // 4 steps a file for a count of one kind, 53 for a count that tests every criterion), so no
    // friend's count or page is cut off for the size of the shares or a busy machine.
    static constexpr std::int64_t kStepsPerFile = 1000;
    static constexpr std::int64_t kMinFiles = 10000;
    // The span of the file ids (column span): two look-ups at the ends of the primary key. Each end
    // is a query of its own: the engine reads an end of the key only for a lone min() or max().
    static constexpr const char* kFileSpanSQL =
        "select (select max(file_id) from file) - (select min(file_id) from file) + 1 as span";
    // A count over many files is split into ranges of file ids, at most kMostCountParts (and no
    // more than the processor's cores), each of at least kFilesPerCountPart ids, counted side by
    // side on connections of their own (the first on this search's) and summed: each file is
    // tested against its grants one look-up at a time, and that work, not reading the files, is
    // what a count of a million files waits for.
    // The ranges cover every id once, so the sum is the count of the whole statement; each range
    // is read at its own moment, so a file shared or unshared meanwhile is counted as it was then.
    static constexpr std::int64_t kFilesPerCountPart = 131072;
    static constexpr int kMostCountParts = 4;

    TFSSearch();
    ~TFSSearch();
    TFSSearch(const TFSSearch&) = delete;
    TFSSearch& operator=(const TFSSearch&) = delete;

    // "FSSct": "<VXMessageResponse><count>" + n + "</count></VXMessageResponse>"; n is 0 when
    // the request leads to no statement.
    std::string Count(const std::string& request);
    // "FSSch": "<VXMessageResponse><files>" + one line per hit, each followed by CR LF +
    // "</files></VXMessageResponse>", newest modified first.
    std::string Search(const std::string& request);

    // The query builder on its own: reads the request against the local user's id. False when no
    // statement is to run: no requester, the local user as requester, or neither a criterion nor
    // a category. Count and Search call it with TTransportSettings::GetUserId().
    bool ParseRequest(const std::string& request, const std::string& localUserId);
    // "where ..." of the criteria and categories; empty when no statement runs.
    const std::string& Where() const { return where_; }
    // "and exists (...) " limiting the hits to the files granted to the requester; empty without one.
    const std::string& Security() const { return security_; }
    // The page as it goes into the statement: 1 to kMaxPageSize hits, from Offset (0 or more).
    std::int32_t Limit() const { return limit_; }
    std::int32_t Offset() const { return offset_; }
    // The statements of the parsed request (meaningful only when ParseRequest answered true).
    std::string CountStatement() const;
    // The count of the files whose ids are from first (nothing: any) up to before end (nothing:
    // any); the parts of a split count.
    std::string CountStatement(std::optional<std::int64_t> first, std::optional<std::int64_t> end) const;
    std::string SearchStatement() const;

  private:
    bool SetRequester(const IXmlRecordPtr& user, const std::string& localUserId);
    void AddCondition(const std::string& text);
    void AddContains(const char* attribute, const char* column);
    void AddList(const char* attribute, const char* column);
    void AddNumberRange(const char* name, const char* column);
    void AddTextRange(const char* name, const char* column);
    void AddCategories(const IXmlRecordPtr& request);
    // The span of the file ids (kFileSpanSQL), 0 without files.
    std::int64_t FileSpan();
    // The step limit of this search's statements (kStepsPerFile) for that span.
    static std::int64_t StepBudget(std::int64_t span);
    std::int64_t RunCount();
    std::string RunSearch();
    TFileTable& Table();

    IXmlRecordPtr criteria_; // the searchfor element, or a null record
    std::string where_;
    std::string kindTest_; // the categories' condition, the last of where_; empty without one
    std::string security_;
    std::int32_t limit_ = kMaxPageSize;
    std::int32_t offset_ = 0;
    // A kept connection of the process's pool, taken for the first statement: a fresh one would
    // read the schema and every page it needs from the file again for each search.
    std::optional<TDatabaseLease> lease_;
    std::unique_ptr<TFileTable> table_; // on lease_, destroyed before it
};
