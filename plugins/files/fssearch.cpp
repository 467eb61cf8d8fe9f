#include "plugins/files/fssearch.h"

#include "common/base/binarytext.h"
#include "common/db/filetables.h"
#include "common/db/sharequeries.h"
#include "common/db/sqlitedatabase.h"
#include "common/settings/transportsettings.h"
#include "common/xml/xmlutils.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The columns of a page, in the order the result lines read them by name.
constexpr const char* kSearchColumns =
    "select file.file_name,file.file_type,file.created,file.accessed,file.song_title,file.artist,file.album,"
    "file.year,file.duration,file.bitrate,file.samplerate,file.protected,file.width,file.height,file."
    "resolution,file.bitdepth,file.author,directory.share_path, file.file_size, file.file_id, file.modified, "
    "file.shared from file,directory";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A decimal integer with an optional sign and blanks around it, within the range of T; nothing
// else is a number here (no hexadecimal, no fraction, no exponent).
template <class T> bool ParseNumber(std::string_view text, T& value) {
    text = Trimmed(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// The number of a criterion written back by us, so nothing of the request's text reaches the SQL.
std::string NumberOf(const std::string& attribute, const std::string& text) {
    std::int64_t value = 0;
    if (!ParseNumber(text, value))
        throw EConvertError("Invalid number in search criterion " + attribute);
    return std::to_string(value);
}

// "%" + V + "%" for LIKE, with V's own wildcards taken literally. The find window sends a name
// of nothing but "%" to ask for all files; such a V stays a wildcard.
std::string ContainsTest(const std::string& column, const std::string& value) {
    if (value.find_first_not_of('%') == std::string::npos)
        return column + " like '%" + value + "%'";
    std::string pattern;
    pattern.reserve(value.size() + 8);
    bool escaped = false;
    for (const char c : value) {
        if (c == '%' || c == '_' || c == '\\') {
            pattern += '\\';
            escaped = true;
        }
        pattern += c;
    }
    std::string test = column + " like '%" + QuoteSQL(pattern) + "%'";
    if (escaped)
        test += " escape '\\'";
    return test;
}

// A category's file type, or nothing for a category the search does not know.
const char* CategoryType(const std::string& category) {
    std::string lower = category;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (lower == "general")
        return "general";
    if (lower == "music" || lower == "audio")
        return "audio";
    if (lower == "video")
        return "video";
    if (lower == "image")
        return "image";
    if (lower == "document" || lower == "officedoc")
        return "officedoc";
    return nullptr;
}

std::string Attr(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + value + "\"";
}

std::string Escaped(const TSQLiteTable& t, const char* column) {
    return XmlEscape(GetStringColumn(t, column));
}

std::string Int(const TSQLiteTable& t, const char* column) {
    return std::to_string(GetIntegerColumn(t, column));
}

// One hit of a page.
std::string ResultLine(const TSQLiteTable& t) {
    // Dates go out as stored; they are escaped all the same, so a damaged row cannot break the
    // reply's XML.
    return "<file" + Attr("id", Int(t, "file_id")) + Attr("name", Escaped(t, "file_name")) +
           Attr("directory", Escaped(t, "share_path")) + " size =\"" +
           std::to_string(GetInt64Column(t, "file_size")) + "\"" + Attr("filetype", Escaped(t, "file_type")) +
           Attr("modified", Escaped(t, "modified")) + Attr("created", Escaped(t, "created")) +
           Attr("accessed", Escaped(t, "accessed")) + Attr("shared", Escaped(t, "shared")) +
           Attr("title", Escaped(t, "song_title")) + Attr("artist", Escaped(t, "artist")) +
           Attr("album", Escaped(t, "album")) + Attr("year", Int(t, "year")) +
           Attr("duration", Int(t, "duration")) + Attr("bitrate", Int(t, "bitrate")) +
           Attr("samplerate", Int(t, "samplerate")) +
           Attr("protected", GetBooleanColumn(t, "protected") ? "1" : "0") + Attr("width", Int(t, "width")) +
           Attr("height", Int(t, "height")) + Attr("resolution", Escaped(t, "resolution")) +
           Attr("bitdepth", Int(t, "bitdepth")) + Attr("author", Escaped(t, "author")) + "/>";
}

} // namespace

TFSSearch::TFSSearch() = default;
TFSSearch::~TFSSearch() = default;

TFileTable& TFSSearch::Table() {
    if (!table_) {
        lease_.emplace(TDatabaseLease::Of<TFileTable>());
        table_ = OpenTable<TFileTable>(lease_->DB());
    }
    return *table_;
}

void TFSSearch::AddCondition(const std::string& text) {
    if (where_.empty())
        where_ = "where " + text;
    else
        where_ += " and " + text;
}

void TFSSearch::AddContains(const char* attribute, const char* column) {
    const std::string v = criteria_->GetString(std::string("@") + attribute);
    if (!v.empty())
        AddCondition(ContainsTest(column, v));
}

void TFSSearch::AddList(const char* attribute, const char* column) {
    const std::string v = criteria_->GetString(std::string("@") + attribute);
    if (v.empty())
        return;
    // Every id of the comma-separated list must be a number; each is written back by us.
    std::string ids;
    std::string_view rest = v;
    for (;;) {
        const std::size_t comma = rest.find(',');
        std::int32_t id = 0;
        if (!ParseNumber(rest.substr(0, comma), id))
            throw EConvertError(std::string("Invalid id list in search criterion ") + attribute);
        if (!ids.empty())
            ids += ',';
        ids += std::to_string(id);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    AddCondition(std::string(column) + " in (" + ids + ")");
}

void TFSSearch::AddNumberRange(const char* name, const char* column) {
    const std::string minName = std::string("Min") + name, maxName = std::string("Max") + name;
    const std::string min = criteria_->GetString("@" + minName);
    const std::string max = criteria_->GetString("@" + maxName);
    const std::string v = criteria_->GetString(std::string("@") + name);
    const std::string c = column;
    if (!min.empty() && !max.empty())
        AddCondition(c + " between " + NumberOf(minName, min) + " and " + NumberOf(maxName, max));
    else if (!min.empty())
        AddCondition(c + " > " + NumberOf(minName, min));
    else if (!max.empty())
        AddCondition(c + " < " + NumberOf(maxName, max));
    else if (!v.empty())
        AddCondition(c + " = " + NumberOf(name, v));
}

void TFSSearch::AddTextRange(const char* name, const char* column) {
    const std::string min = criteria_->GetString(std::string("@Min") + name);
    const std::string max = criteria_->GetString(std::string("@Max") + name);
    const std::string v = criteria_->GetString(std::string("@") + name);
    const std::string c = column;
    if (!min.empty() && !max.empty())
        AddCondition(c + " between " + SQLString(min) + " and " + SQLString(max));
    else if (!min.empty())
        AddCondition(c + " > " + SQLString(min));
    else if (!max.empty())
        AddCondition(c + " < " + SQLString(max));
    else if (!v.empty())
        AddCondition(c + " = " + SQLString(v));
}

void TFSSearch::AddCategories(const IXmlRecordPtr& request) {
    std::string list;
    for (IXmlRecordsetPtr rs = request->GetRecordset("nodes/categories/*"); !rs->Eof(); rs->Next()) {
        const char* type = CategoryType(rs->GetString(""));
        if (type == nullptr)
            continue;
        if (!list.empty())
            list += ',';
        list += std::string("'") + type + "'";
    }
    if (list.empty())
        return;
    kindTest_ = "file.file_type in (" + list + ")";
    AddCondition(kindTest_);
}

bool TFSSearch::SetRequester(const IXmlRecordPtr& user, const std::string& localUserId) {
    security_.clear();
    if (user->IsNull())
        return false;
    const std::string id = user->GetText();
    // An empty id names nobody; the local user sees everything through the windows, not here.
    if (id.empty() || id == localUserId)
        return false;
    const std::string quoted = SQLString(id);
    // One correlated look-up per candidate file through the grants' index on filedir_id, instead
    // of building the set of every file granted to the requester for each statement: a page of a
    // common search then stops after its first hits in modified order. The rows and their order
    // are the same as the set form's (a test runs both over random tables).
    security_ = "and exists (select 1 from security where security.filedir_id = file.file_id and "
                "security.entry_type = 0 and ((security.isgroup = 0 and security.entity_id in (select "
                "users.users_id from users where users.users_name = " +
                quoted +
                ")) or (security.isgroup <> 0 and security.entity_id in (select groupuser.groups_id from "
                "groupuser,users where users.users_name = " +
                quoted + " and groupuser.users_id = users.users_id)))) ";
    return true;
}

bool TFSSearch::ParseRequest(const std::string& request, const std::string& localUserId) {
    where_.clear();
    kindTest_.clear();
    limit_ = kMaxPageSize;
    offset_ = 0;
    IXmlRecordPtr doc = TXmlDatabase::Create(request);
    if (!SetRequester(doc->Find("user", kXmlFindNull), localUserId))
        return false;

    // A page is never larger than kMaxPageSize: absent, 0 or negative asks for a full page.
    const std::int32_t limit = doc->GetInteger("limit");
    limit_ = limit > 0 && limit < kMaxPageSize ? limit : kMaxPageSize;
    const std::int32_t offset = doc->GetInteger("offset");
    offset_ = offset > 0 ? offset : 0;

    criteria_ = doc->Find("nodes/searchterms/searchfor", kXmlFindNull);
    AddList("Fileid", "file.file_id");
    AddContains("Filename", "file.file_name");
    AddNumberRange("Size", "file.file_size");
    AddTextRange("DateModified", "file.modified");
    AddTextRange("DateCreated", "file.created");
    AddTextRange("DateShared", "file.shared");
    AddContains("Title", "file.song_title");
    AddContains("Album", "file.album");
    AddContains("Artist", "file.artist");
    AddNumberRange("Year", "file.year");
    AddNumberRange("Duration", "file.duration");
    AddNumberRange("BitRate", "file.bitrate");
    AddNumberRange("SampleRate", "file.samplerate");
    AddNumberRange("Width", "file.width");
    AddNumberRange("Height", "file.height");
    AddContains("Author", "file.author");
    AddCategories(doc);
    criteria_ = nullptr;
    return !where_.empty();
}

std::string TFSSearch::CountStatement() const {
    return CountStatement(std::nullopt, std::nullopt);
}

std::string TFSSearch::CountStatement(std::optional<std::int64_t> first,
                                      std::optional<std::int64_t> end) const {
    // file_name is declared not null, so every row counts: count(*) lets the engine count from an
    // index alone (the kind index for a count of one kind) instead of reading each row for its name.
    // A range of ids is read from the same index: its entries are in id order within each kind.
    std::string range;
    if (first)
        range += " and file.file_id >= " + std::to_string(*first);
    if (end)
        range += " and file.file_id < " + std::to_string(*end);
    return "select count(*) as hits from file " + where_ + range + " " + security_;
}

std::string TFSSearch::SearchStatement() const {
    // The join comes after the criteria; the count has none.
    std::string paging = " limit " + std::to_string(limit_);
    if (offset_ != 0)
        paging += " offset " + std::to_string(offset_);
    // A page walks the files newest first (the index on modified) until it has its hits. The kind
    // test, when there is one, is the last condition; written "+file.file_type" it cannot lead the
    // statement through the kind index instead, which would read and sort every file of the kind
    // for one page: the engine has no statistics of the user's tables to tell it otherwise.
    std::string where = where_;
    const std::size_t head = where_.size() - std::min(where_.size(), kindTest_.size());
    if (!kindTest_.empty() && where_.compare(head, std::string::npos, kindTest_) == 0)
        where = where_.substr(0, head) + "+" + kindTest_;
    return std::string(kSearchColumns) + " " + where + " and directory.directory_id = file.directory_id " +
           security_ + " order by file.modified desc " + paging;
}

std::int64_t TFSSearch::FileSpan() {
    // Ids are distinct integers, so the table holds at most the span of its ids, read at the ends
    // of the primary key, where a count of the rows would walk them all.
    auto t = Table().RunQuery(kFileSpanSQL);
    return t->Count() > 0 ? GetInt64Column(*t, "span") : 0;
}

std::int64_t TFSSearch::StepBudget(std::int64_t span) {
    constexpr std::int64_t kMostFiles = std::numeric_limits<std::int64_t>::max() / kStepsPerFile - kMinFiles;
    return kStepsPerFile * (std::clamp<std::int64_t>(span, 0, kMostFiles) + kMinFiles);
}

namespace {

std::int64_t Hits(TQVSQLiteDB& db, std::int64_t budget, const std::string& statement) {
    TSQLiteStepLimit limit(db.Database(), budget);
    auto t = db.Query(statement);
    return t->Count() > 0 ? GetInt64Column(*t, "hits") : 0;
}

} // namespace

std::int64_t TFSSearch::RunCount() {
    TFileTable& table = Table();
    const std::int64_t span = FileSpan();
    const std::int64_t budget = StepBudget(span);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int parts = static_cast<int>(std::min<std::int64_t>(
        {span / kFilesPerCountPart, kMostCountParts, static_cast<std::int64_t>(cores)}));
    if (parts < 2)
        return Hits(table.DB(), budget, CountStatement());

    // The ranges start at the first id; the first is open below and the last above, so ids added
    // meanwhile outside the ends are counted once too.
    auto t = table.RunQuery("select min(file_id) as first from file");
    const std::int64_t first = t->Count() > 0 ? GetInt64Column(*t, "first") : 0;
    const auto bound = [&](int part) { return first + span / parts * part; };
    const auto statement = [&](int part) {
        return CountStatement(part == 0 ? std::nullopt : std::optional(bound(part)),
                              part == parts - 1 ? std::nullopt : std::optional(bound(part + 1)));
    };
    std::vector<std::int64_t> hits(static_cast<std::size_t>(parts), 0);
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(parts));
    std::vector<std::thread> threads;
    const auto joinAll = [&threads] {
        for (std::thread& thread : threads)
            if (thread.joinable())
                thread.join();
    };
    try {
        for (int part = 1; part < parts; ++part)
            threads.emplace_back([&, part, sql = statement(part)] {
                try {
                    TDatabaseLease lease = TDatabaseLease::Of<TFileTable>();
                    hits[static_cast<std::size_t>(part)] = Hits(lease.DB(), budget, sql);
                } catch (...) {
                    errors[static_cast<std::size_t>(part)] = std::current_exception();
                }
            });
        hits[0] = Hits(table.DB(), budget, statement(0));
    } catch (...) {
        errors[0] = std::current_exception();
    }
    joinAll();
    std::int64_t total = 0;
    for (std::size_t part = 0; part < hits.size(); ++part) {
        if (errors[part])
            std::rethrow_exception(errors[part]);
        total += hits[part];
    }
    return total;
}

std::string TFSSearch::RunSearch() {
    TFileTable& table = Table();
    std::unique_ptr<TSQLiteTable> t;
    {
        TSQLiteStepLimit limit(table.DB().Database(), StepBudget(FileSpan()));
        t = table.RunQuery(SearchStatement());
    }
    std::string lines;
    for (; !t->Eof(); t->Next())
        lines += ResultLine(*t) + "\r\n";
    return lines;
}

std::string TFSSearch::Count(const std::string& request) {
    std::int64_t n = 0;
    if (ParseRequest(request, TTransportSettings::GetUserId()))
        n = RunCount();
    return "<VXMessageResponse><count>" + std::to_string(n) + "</count></VXMessageResponse>";
}

std::string TFSSearch::Search(const std::string& request) {
    std::string lines;
    if (ParseRequest(request, TTransportSettings::GetUserId()))
        lines = RunSearch();
    return "<VXMessageResponse><files>" + lines + "</files></VXMessageResponse>";
}
