/*
 * Turns stored message files into TUserMessage records and maps message kinds to id prefixes and
 * folders. Loading takes the id from the file name and the text from the file, then hands both to
 * the parser, which reads the XML fields and rewrites the bodies that are mere markers into
 * readable text. The kind is not read from the XML: the caller passes it in, and an id can be
 * turned into a kind by looking for the known prefixes in it. The functions share nothing but
 * constant tables, so calls need no set order.
 */
#include "chat/usermessage.h"

#include "common/base/pathinfo.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "platform/exception.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

struct TKindInfo {
    const char* prefix;
};

// Indexed by kind code.
const TKindInfo kKinds[kMessageKindCount] = {
    {"INV_INT"}, {"INV_INT_ACCEPT"}, {"INV_INT_REJECT"}, {"INV_EXT_ACCEPT"}, {"SYS"}, {"MKT"}, {"USR"},
};

// The order in which an id's kind is recognised: the longer invitation prefixes before "INV_INT".
const int kKindSearchOrder[kMessageKindCount] = {mkInvitationAccepted,
                                                 mkInvitationRejected,
                                                 mkExternalAccepted,
                                                 mkInvitation,
                                                 mkMarketing,
                                                 mkSystem,
                                                 mkUser};

// Gives one part more than there are separators, so the result is never empty: "2^a^b" gives "2",
// "a", "b", and an empty text gives one empty part. Callers may therefore take front() without a
// check.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (true) {
        const std::size_t at = text.find(separator, pos);
        if (at == std::string::npos) {
            parts.push_back(text.substr(pos));
            return parts;
        }
        parts.push_back(text.substr(pos, at - pos));
        pos = at + 1;
    }
}

std::string JoinLines(const std::vector<std::string>& lines, std::size_t from, std::size_t count) {
    std::string out;
    for (std::size_t i = from; i < from + count && i < lines.size(); ++i) {
        if (i > from)
            out += "\r\n";
        out += lines[i];
    }
    return out;
}

// The byte length of the first n characters of a UTF-8 text (all of it when it has fewer).
std::size_t Utf8Prefix(const std::string& text, std::size_t n, bool& longer) {
    std::size_t chars = 0;
    std::size_t i = 0;
    // Each round steps over one lead byte and the continuation bytes (10xxxxxx) after it, so a cut
    // never splits a character. With n = 2, a text of characters 1, 2 and 3 bytes long stops at
    // byte 3 with longer set.
    while (i < text.size()) {
        if (chars == n) {
            longer = true;
            return i;
        }
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
        ++chars;
    }
    longer = false;
    return text.size();
}

bool AllDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void ApplyNewFilesShared(TUserMessage& m) {
    // Subject: the count, then each name preceded by "^".
    std::vector<std::string> parts = SplitAt(m.Subject, '^');
    const std::string count = parts.front();
    std::vector<std::string> names(parts.begin() + 1, parts.end());
    // The count is shown as sent when it is all digits, even if it differs from the number of
    // names; otherwise the names are counted. "2^a.txt^b.txt" gives "Has shared 2 new file(s) with
    // you."
    m.Subject =
        "Has shared " + (AllDigits(count) ? count : std::to_string(names.size())) + " new file(s) with you.";
    m.SharedFiles = JoinLines(names, 0, names.size());
    if (names.empty())
        m.Body.clear();
    else if (names.size() == 1)
        m.Body = "File shared : \r\n" + names[0];
    else if (names.size() <= static_cast<std::size_t>(storedmessages::kNewFilesShown))
        m.Body = "Files shared : \r\n" + JoinLines(names, 0, names.size());
    else
        m.Body = "Files shared with you include : \r\n" + JoinLines(names, 0, storedmessages::kNewFilesShown);
    m.Subtype = msNewFilesShared;
}

void ApplyOfflineMessage(TUserMessage& m) {
    // The full text must be copied to the body before the subject is shortened below, or its end
    // would be lost.
    m.Body = m.Subject;
    bool longer = false;
    const std::size_t cut = Utf8Prefix(m.Subject, storedmessages::kOfflineSubjectLength, longer);
    if (longer)
        m.Subject = m.Subject.substr(0, cut) + "...";
    m.Subtype = msOfflineMessage;
}

IXmlRecordPtr ParseWithSubjectRepair(const std::string& text) {
    try {
        return TXmlDatabase::Create(text);
    } catch (const EXML&) {
        // The service passes a subject through as typed: an "&" or "<" in it breaks the document.
        const std::string open = "<subject>";
        const std::string close = "</subject>";
        const std::size_t from = text.find(open);
        const std::size_t to =
            from == std::string::npos ? std::string::npos : text.find(close, from + open.size());
        if (to == std::string::npos)
            throw;
        // Only the text between the first pair of subject tags is escaped, so "A & B" becomes "A
        // &amp; B" while the rest stays as it came. If the document still does not parse, the
        // second exception goes to the caller.
        const std::size_t start = from + open.size();
        const std::string repaired =
            text.substr(0, start) + XmlEscape(text.substr(start, to - start)) + text.substr(to);
        return TXmlDatabase::Create(repaired);
    }
}

} // namespace

// The range check comes before the table access, so the -1 that MessageKindOfId returns for an
// unknown id gives an empty prefix here.
std::string MessageKindPrefix(int kind) {
    if (kind < 0 || kind >= kMessageKindCount)
        return {};
    return kKinds[kind].prefix;
}

// The four invitation kinds share one folder, so the folder alone does not tell them apart; the
// prefix in the id does. An unknown kind gives an empty path.
std::string MessageKindFolder(int kind) {
    switch (kind) {
    case mkInvitation:
    case mkInvitationAccepted:
    case mkInvitationRejected:
    case mkExternalAccepted:
        return PathInfo().GetInvitationMessagePath();
    case mkSystem:
        return PathInfo().GetSystemMessagePath();
    case mkMarketing:
        return PathInfo().GetMarketingMessagePath();
    case mkUser:
        return PathInfo().GetUserMessagePath();
    default:
        return {};
    }
}

int MessageKindOfId(const std::string& id) {
    for (int i = 0; i < kMessageKindCount; ++i) {
        const int kind = kKindSearchOrder[i];
        // The prefix may stand anywhere in the id, and the first hit in search order wins.
        // "INV_INT_ACCEPT7" also contains "INV_INT", so the longer prefix has to be tried first.
        if (id.find(kKinds[kind].prefix) != std::string::npos)
            return kind;
    }
    return -1;
}

// An id passes only if it can be a single path component. ".." is refused anywhere, so "a..b"
// fails too.
bool IsSafeMessageId(const std::string& id) {
    return !id.empty() && id.find('/') == std::string::npos && id.find('\\') == std::string::npos &&
           id.find("..") == std::string::npos && id.find('\0') == std::string::npos;
}

// Returns null for an empty text and throws when the XML cannot be parsed even after the subject
// repair. With headersOnly, only the kind, sender address, creation time and id are filled.
std::unique_ptr<TUserMessage> ParseUserMessage(const std::string& text, const std::string& id, int kind,
                                               bool headersOnly) {
    if (text.empty())
        return nullptr;
    IXmlRecordPtr root = ParseWithSubjectRepair(text);
    auto m = std::make_unique<TUserMessage>();
    m->Kind = kind; // known from the file name, so kept for headers-only listings too
    if (!headersOnly) {
        m->RecipientName = root->GetString("header/to/name");
        m->RecipientAddress = root->GetString("header/to/address");
        m->SenderName = root->GetString("header/from/name");
        m->ContentType = root->GetString("content/@type");
        m->InvitationGuid = root->GetString("header/meta/invitation/guid");
        m->InvitationType = root->GetString("header/meta/invitation/type");
        m->Subject = root->GetString("content/subject");
        // The sender escaped a user message's subject.
        if (kind == mkUser)
            m->Subject = XmlUnescape(m->Subject);
        m->Body = root->GetString("content/body");
        // The body may be a marker whose real data travels in the subject. The subject must
        // therefore be read and unescaped before this point, as both helpers build the new body
        // from it.
        if (m->Body == storedmessages::kNewFilesShared)
            ApplyNewFilesShared(*m);
        else if (m->Body == storedmessages::kOfflineMessage)
            ApplyOfflineMessage(*m);
    }
    m->SenderAddress = root->GetString("header/from/address");
    m->Created = root->GetString("header/created");
    m->Id = id;
    return m;
}

// Null means that there is no regular file or that it is empty; a file that is too large or cannot
// be read throws instead.
std::unique_ptr<TUserMessage> LoadUserMessage(const std::string& fileName, int kind, bool headersOnly) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec))
        return nullptr;
    const auto size = std::filesystem::file_size(fileName, ec);
    if (ec)
        throw Exception("Cannot read " + fileName);
    // Checked before the buffer is allocated, since the buffer takes the size of the file.
    if (size > storedmessages::kMaxFileBytes)
        throw Exception("Message file too large: " + fileName);
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw Exception("Cannot read " + fileName);
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    // Fewer bytes than the size measured above may arrive, for instance if the file shrank
    // meanwhile; the cut keeps padding zeros out of the XML.
    text.resize(static_cast<std::size_t>(in.gcount()));
    std::string id = std::filesystem::path(fileName).filename().string();
    // The last four characters are dropped whatever they are, so "USR12.xml" gives "USR12". A name
    // of four characters or fewer gives an empty id.
    id = id.size() >= 4 ? id.substr(0, id.size() - 4) : std::string();
    return ParseUserMessage(text, id, kind, headersOnly);
}
