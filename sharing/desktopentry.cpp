/*
 * Turns the text of a ".desktop" file into a TDesktopEntry, and its command template into the
 * argument list that opens one file. Parse collects the raw keys of one group and then resolves
 * escapes; Load adds the size limit and the entry's origin. The command passes two layers in a
 * fixed order: Unescape resolves string escapes while parsing, and Tokenize later applies the
 * quoting rules to the result. IsLaunchable, ExecArguments and Arguments each split Exec afresh,
 * so nothing has to be refreshed when Exec changes. File names are put in only after the split,
 * which keeps their blanks and quotes inside one argument.
 */
#include "sharing/desktopentry.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace {

constexpr std::size_t kMaxEntrySize = 1 << 20;

// Dropping "\r" as well lets files with CRLF line ends parse, since getline removes only the "\n".
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The escapes of a string value: \s \n \t \r \\ (others are kept as they stand).
std::string Unescape(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += '\\';
            out += next;
        }
    }
    return out;
}

// A list value: items separated by ";", "\;" standing for a semicolon inside an item.
std::vector<std::string> SplitList(const std::string& value) {
    std::vector<std::string> items;
    std::string item;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The semicolon escape is resolved before Unescape sees the item, because Unescape would
        // keep "\;" as two characters.
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == ';') {
            item += ';';
            ++i;
        } else if (value[i] == ';') {
            // Empty items are left out, so "text/plain;;image/png;" gives two items and the usual
            // closing semicolon adds none.
            if (!item.empty())
                items.push_back(Unescape(item));
            item.clear();
        } else {
            item += value[i];
        }
    }
    if (!item.empty())
        items.push_back(Unescape(item));
    return items;
}

bool IsTrue(const std::string& value) {
    return value == "true" || value == "1";
}

// One argument of a command template, with whether it was quoted (field codes are only read in
// unquoted arguments).
struct TToken {
    std::string Text;
    bool Quoted = false;
};

// Splits on blanks outside double quotes. Quotes may start in the middle of an argument and do not
// end it: a"b c"d is the single argument "ab cd". Gives nothing when a quote is still open at the
// end.
std::optional<std::vector<TToken>> Tokenize(const std::string& command) {
    std::vector<TToken> tokens;
    TToken current;
    bool inToken = false;
    bool inQuotes = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (inQuotes) {
            if (c == '"') {
                inQuotes = false;
            } else if (c == '\\' && i + 1 < command.size() &&
                       std::string_view("\"`$\\").find(command[i + 1]) != std::string_view::npos) {
                current.Text += command[++i];
            } else {
                current.Text += c;
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inToken)
                tokens.push_back(std::move(current));
            // The token was moved from, so it is reset to a known empty, unquoted state before the
            // next one.
            current = TToken{};
            inToken = false;
        } else if (c == '"') {
            inQuotes = true;
            // Set at the opening quote, so that "" still yields an argument, an empty one.
            inToken = true;
            // One quoted part marks the whole argument as quoted, so Arguments expands no field
            // code in any part of it.
            current.Quoted = true;
        } else {
            current.Text += c;
            inToken = true;
        }
    }
    if (inQuotes)
        return std::nullopt;
    if (inToken)
        tokens.push_back(std::move(current));
    return tokens;
}

// Only a file: URL changes here; a URL of another scheme has no local path and is passed on as it
// stands.
std::string AsPath(const std::string& fileOrUrl) {
    if (!LooksLikeUrl(fileOrUrl))
        return fileOrUrl;
    const QUrl url(QString::fromStdString(fileOrUrl));
    if (url.isLocalFile())
        return url.toLocalFile().toStdString();
    return fileOrUrl;
}

std::string AsUrl(const std::string& fileOrUrl) {
    if (LooksLikeUrl(fileOrUrl))
        return fileOrUrl;
    const QString absolute = QFileInfo(QString::fromStdString(fileOrUrl)).absoluteFilePath();
    return QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded).toStdString();
}

} // namespace

// Checks the characters before the first colon by the scheme rules: a letter first, then letters,
// digits, "+", "-" or ".". "/tmp/a:b" fails at its slash, so it counts as a path.
bool LooksLikeUrl(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon < 2) // "c:" and the like are not schemes
        return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !(i > 0 && other))
            return false;
    }
    return true;
}

std::vector<std::string> PreferredLanguages() {
    std::string locale;
    // The first variable that is set and not empty decides alone: LC_ALL=C gives an empty list
    // even when LANG names a language.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    // lang_COUNTRY.ENCODING@MODIFIER: the encoding never takes part in the match.
    if (const auto dot = locale.find('.'); dot != std::string::npos) {
        // Only the part from the dot up to the "@" goes: "de_DE.UTF-8@euro" becomes "de_DE@euro".
        // This comes before the test for "C" below, so "C.UTF-8" is recognised too.
        const auto at = locale.find('@', dot);
        locale = locale.substr(0, dot) + (at != std::string::npos ? locale.substr(at) : std::string());
    }
    std::vector<std::string> names;
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return names;
    std::string modifier;
    if (const auto at = locale.find('@'); at != std::string::npos) {
        modifier = locale.substr(at);
        locale.resize(at);
    }
    const auto underscore = locale.find('_');
    // Without an underscore the position is npos, and substr then takes the whole name as the
    // language.
    const std::string lang = locale.substr(0, underscore);
    // From here the names go from most to least exact. "de_DE@euro" gives "de_DE@euro", "de_DE",
    // "de@euro", "de"; Parse takes the first one that the entry has.
    if (!modifier.empty())
        names.push_back(locale + modifier);
    if (underscore != std::string::npos)
        names.push_back(locale);
    if (!modifier.empty())
        names.push_back(lang + modifier);
    names.push_back(lang);
    return names;
}

std::optional<TDesktopEntry> TDesktopEntry::Parse(const std::string& text,
                                                  const std::vector<std::string>& languages) {
    std::istringstream input(text);
    std::string line;
    bool inGroup = false;
    bool sawGroup = false;
    std::map<std::string, std::string> keys;
    while (std::getline(input, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Each header line switches collecting on or off, so keys of other groups, which may
            // also hold a Name or Exec, never mix with these.
            inGroup = line == "[Desktop Entry]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, equals));
        // The first occurrence of a key counts.
        keys.emplace(key, Trim(line.substr(equals + 1)));
    }
    if (!sawGroup)
        return std::nullopt;

    // A missing key reads as an empty string, so the caller of Parse cannot tell it from a key
    // with an empty value.
    const auto value = [&keys](const std::string& key) {
        const auto found = keys.find(key);
        return found != keys.end() ? found->second : std::string();
    };
    TDesktopEntry entry;
    entry.Type = Unescape(value("Type"));
    entry.Name = Unescape(value("Name"));
    for (const std::string& language : languages) {
        if (const auto found = keys.find("Name[" + language + "]"); found != keys.end()) {
            entry.Name = Unescape(found->second);
            break;
        }
    }
    entry.Exec = Unescape(value("Exec"));
    entry.TryExec = Unescape(value("TryExec"));
    entry.Path = Unescape(value("Path"));
    entry.Icon = Unescape(value("Icon"));
    // Passed on raw: SplitList must see "\;" before the escapes are resolved, and it unescapes
    // each item itself.
    entry.MimeTypes = SplitList(value("MimeType"));
    entry.Hidden = IsTrue(value("Hidden"));
    return entry;
}

std::optional<TDesktopEntry> TDesktopEntry::Load(const std::string& path, const std::string& id,
                                                 const std::vector<std::string>& languages) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    // One byte more than the limit is asked for, so a file that is too large shows itself by
    // filling the buffer, without its size being queried first.
    std::string text(kMaxEntrySize + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    const auto got = static_cast<std::size_t>(file.gcount());
    if (got > kMaxEntrySize)
        return std::nullopt;
    text.resize(got);
    auto entry = Parse(text, languages);
    if (entry) {
        entry->Id = id;
        entry->Location = path;
    }
    return entry;
}

bool TDesktopEntry::IsLaunchable() const {
    if (Type != "Application" || Hidden || Exec.empty())
        return false;
    const auto arguments = ExecArguments();
    return arguments && !arguments->empty();
}

// Field codes such as %f stay in the result as written; Arguments is the one that expands them.
std::optional<std::vector<std::string>> TDesktopEntry::ExecArguments() const {
    const auto tokens = Tokenize(Exec);
    if (!tokens)
        return std::nullopt;
    std::vector<std::string> arguments;
    for (const TToken& token : *tokens)
        arguments.push_back(token.Text);
    return arguments;
}

std::optional<std::vector<std::string>> TDesktopEntry::Arguments(const std::string& fileOrUrl) const {
    const auto tokens = Tokenize(Exec);
    if (!tokens || tokens->empty())
        return std::nullopt;
    std::vector<std::string> arguments;
    bool fileGiven = false;
    for (const TToken& token : *tokens) {
        if (token.Quoted) {
            // Field codes inside quotes are not expanded: a quoted "%f" handed to a shell would
            // let the file name reach the shell's parser.
            arguments.push_back(token.Text);
            continue;
        }
        // Only an argument that is exactly %i gives the icon, as two arguments; without an icon it
        // gives none. Within a longer argument %i is removed like an unknown code.
        if (token.Text == "%i") {
            if (!Icon.empty()) {
                arguments.push_back("--icon");
                arguments.push_back(Icon);
            }
            continue;
        }
        std::string out;
        bool dropped = false;
        const std::string& text = token.Text;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // A percent sign at the very end has no code after it and is kept.
            if (text[i] != '%' || i + 1 == text.size()) {
                out += text[i];
                continue;
            }
            const char code = text[++i];
            switch (code) {
            case '%':
                out += '%';
                break;
            case 'f':
            case 'F':
                // The name is appended to the argument being built, so "--file=%f" with "/tmp/a b"
                // stays the one argument "--file=/tmp/a b".
                out += AsPath(fileOrUrl);
                fileGiven = true;
                break;
            case 'u':
            case 'U':
                out += AsUrl(fileOrUrl);
                fileGiven = true;
                break;
            case 'c':
                out += Name;
                break;
            case 'k':
                out += Location;
                break;
            default:
                // Deprecated and unknown codes stand for nothing.
                dropped = true;
            }
        }
        // An argument made of removed codes only goes away entirely.
        if (!(dropped && out.empty()))
            arguments.push_back(out);
    }
    // Possible when the command held nothing but removed codes; without this test the file name
    // appended below would become the program to run.
    if (arguments.empty())
        return std::nullopt;
    if (!fileGiven)
        arguments.push_back(AsPath(fileOrUrl));
    return arguments;
}
