/*
 * Turns the targets of GET requests into file paths, streamed-file names and conversation ids, and
 * builds the URLs that carry the latter two. PeerDocumentName cuts and decodes the path; its
 * result suits either ResolveInFolder, for a file in a folder, or ParseStreamedName, for a
 * friend's file. StreamedConversation takes the undecoded target, because it needs the query that
 * PeerDocumentName drops. StreamedFileUrl writes the form those readers take apart. Nothing is
 * shared between calls, and an output parameter counts only after a true result.
 */
#include "network/peerdocument.h"

#include "common/base/textutils.h"
#include "common/db/contactslist.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

// Decimal digits only (no sign, no blanks), at most maxDigits of them, into value.
bool Digits(std::string_view text, std::size_t maxDigits, std::int64_t& value) {
    // The length cap keeps the sum below from overflowing: the callers pass 10 and 18, and
    // eighteen nines still fit in 64 bits.
    if (text.empty() || text.size() > maxDigits)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

} // namespace

bool PeerDocumentName(const std::string& target, std::string& document) {
    document.clear();
    // Cut before decoding, so that an encoded "%3F" or "%23" stays part of the name instead of
    // ending it.
    const std::string path = target.substr(0, target.find_first_of("?#"));
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '%') {
            // Both digits must be there: in "a%4" the escape starts at 1, and 1 + 2 reaches the
            // size 3, so it is refused.
            if (i + 2 >= path.size())
                return false;
            const int hi = HexDigitValue(path[i + 1]);
            const int lo = HexDigitValue(path[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            // "%5F" gives 5 * 16 + 15 = 95, an underscore. Each escape is decoded once: "%2541"
            // becomes "%41", not "A".
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // Tested after decoding, so "%00" is refused like a raw zero byte; C calls such as
        // realpath would end the name there.
        if (c == '\0')
            return false;
        document += c;
    }
    // Also after decoding: "/%2Fa" becomes "a". A path of slashes alone gives an empty document
    // and still returns true.
    const std::size_t first = document.find_first_not_of('/');
    document.erase(0, first == std::string::npos ? document.size() : first);
    return true;
}

bool IsConfinedName(const std::string& name) {
    // The length 3 is needed because the set itself holds a zero byte, at which a plain C string
    // would end.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool ResolveInFolder(const std::string& folder, const std::string& name, std::string& path) {
    path.clear();
    if (folder.empty() || !IsConfinedName(name))
        return false;
    char* realFolder = ::realpath(folder.c_str(), nullptr);
    if (!realFolder)
        return false;
    std::string base(realFolder);
    std::free(realFolder);
    // The name may itself be a link, so the joined path is resolved too; realpath also fails here
    // when nothing exists under that name.
    const std::string candidate = folder + "/" + name;
    char* realFile = ::realpath(candidate.c_str(), nullptr);
    if (!realFile)
        return false;
    std::string resolved(realFile);
    std::free(realFile);
    // With the closing slash, "/srv/ab/x" does not pass as lying inside "/srv/a". The root already
    // ends with one.
    if (base != "/")
        base += "/";
    if (resolved.compare(0, base.size(), base) != 0 || resolved.size() == base.size())
        return false;
    struct stat info {};
    // Folders, pipes and devices are refused; only a regular file gets through.
    if (::stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    path = resolved;
    return true;
}

bool ParseStreamedName(const std::string& document, TStreamedName& name,
                       const std::function<bool(const std::string&)>& isFriend) {
    name = TStreamedName{};
    // A user id may hold "_" itself: every "_" is tried as the end of the id, and the first id
    // that is one of the user's friends wins; when none is, the shortest id that fits.
    std::optional<TUserCollection> contacts;
    bool contactsTried = false;
    const auto known = [&](const std::string& userId) {
        if (isFriend)
            return isFriend(userId);
        if (!contactsTried) {
            // Set before the attempt, so a contacts model that fails to load is not tried again
            // for each later candidate.
            contactsTried = true;
            try {
                contacts.emplace();
            } catch (const std::exception&) {
                contacts.reset(); // no contacts to ask: the shortest id stands
            }
        }
        return contacts && contacts->IndexOfName(userId) >= 0;
    };
    const std::string_view text(document);
    std::optional<TStreamedName> shortest;
    // For "a_b_7_120_x.txt" the first "_" fails, as "b" is no file id; the next gives user "a_b",
    // file 7, size 120, rest "x.txt". "a_1_2_3_x" fits twice, as user "a" or as "a_1", and there
    // the friend test decides.
    for (std::size_t first = document.find('_'); first != std::string::npos;
         first = document.find('_', first + 1)) {
        if (first == 0)
            continue;
        const std::size_t second = document.find('_', first + 1);
        // Ends the search rather than skipping: a later start has even fewer underscores after it.
        if (second == std::string::npos)
            break;
        const std::size_t third = document.find('_', second + 1);
        if (third == std::string::npos)
            break;
        std::int64_t fileId = 0;
        std::int64_t size = 0;
        // Ten digits can exceed 32 bits, so the range is tested as well, before the cast below.
        if (!Digits(text.substr(first + 1, second - first - 1), 10, fileId) || fileId > INT32_MAX)
            continue;
        if (!Digits(text.substr(second + 1, third - second - 1), 18, size) || size == 0)
            continue;
        TStreamedName candidate;
        candidate.userId = document.substr(0, first);
        candidate.fileId = static_cast<std::int32_t>(fileId);
        candidate.size = size;
        // The rest is taken whole, further underscores included, and may be empty.
        candidate.rest = document.substr(third + 1);
        if (known(candidate.userId)) {
            name = candidate;
            return true;
        }
        if (!shortest)
            shortest = candidate;
    }
    if (!shortest)
        return false;
    name = *shortest;
    return true;
}

namespace {

void AppendEncoded(std::string& url, const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : text) {
        // Unsigned, because isalnum is undefined for negative values and the shifts below must
        // give an index from 0 to 15.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            url += c;
        } else {
            url += '%';
            url += hex[byte >> 4];
            url += hex[byte & 15];
        }
    }
}

constexpr std::size_t kMaxConversationId = 64;
constexpr std::string_view kConversationKey = "conversation=";

} // namespace

std::string StreamedFileUrl(const std::string& serverAddress, const std::string& userId, std::int64_t fileId,
                            std::int64_t size, const std::string& fileName,
                            const std::string& conversationId) {
    std::string url = "http://" + serverAddress + "/";
    // The separators are among the bytes left as they are, so they survive encoding: user "u",
    // file 7, size 120 and "a b#.txt" give "u_7_120_a%20b%23.txt".
    AppendEncoded(url, userId + "_" + std::to_string(fileId) + "_" + std::to_string(size) + "_" + fileName);
    if (!conversationId.empty()) {
        url += "?";
        url += kConversationKey;
        AppendEncoded(url, conversationId);
    }
    return url;
}

bool StreamedConversation(const std::string& target, std::string& conversationId) {
    conversationId.clear();
    const std::size_t query = target.find('?');
    if (query == std::string::npos)
        return true;
    const std::size_t fragment = target.find('#', query);
    const std::string_view text = std::string_view(target).substr(
        query + 1, fragment == std::string::npos ? std::string::npos : fragment - query - 1);
    bool named = false;
    std::size_t start = 0;
    // "<=" lets an empty last part through once; after it start is size + 1 and the loop ends.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('&', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        start = end + 1;
        // The "=" belongs to the key, so "conversation" alone or "conversations=1" is passed over
        // like any other parameter.
        if (part.substr(0, kConversationKey.size()) != kConversationKey)
            continue;
        if (named)
            return false;
        named = true;
        // Decoded like the path: %XX only.
        std::string document;
        if (!PeerDocumentName(std::string(part.substr(kConversationKey.size())), document))
            return false;
        // An empty value is refused, while a query without the key is accepted. The length is
        // counted after decoding, so "%7B" is one byte.
        if (document.empty() || document.size() > kMaxConversationId)
            return false;
        for (const char c : document)
            if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '{' && c != '}')
                return false;
        conversationId = document;
    }
    return true;
}
