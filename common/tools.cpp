/*
 * Stores single encoded values in an ini file, and searches, copies, empties and frees lists of
 * strings. The functions share no state and can be called in any order. Only the ini write reports
 * failure by throwing.
 */
#include "common/tools.h"

#include "common/pathinfo.h"
#include "common/vxsecurity.h"
#include "platform/exception.h"

#include <QSettings>
#include <QString>

namespace {

// Changes a to z only, so accented UTF-8 letters still compare case-sensitively.
std::string UpperAscii(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

} // namespace

void Tools::WriteEncodedIniString(const std::string& section, const std::string& key,
                                  const std::string& value) {
    const std::string path = PathInfo().GetGUIPath();
    // QSettings replaces the file through a temporary file, so a crash never leaves half of it.
    QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
    ini.beginGroup(QString::fromStdString(section));
    ini.setValue(QString::fromStdString(key), QString::fromStdString(VXInternalEncodeString(value)));
    ini.endGroup();
    // Writes now, so that status() covers the file write; left to the destructor, a failure would
    // go unseen.
    ini.sync();
    if (ini.status() != QSettings::NoError)
        throw Exception("Unable to write to " + path);
}

// The first match wins: "abc" in {"x", "ABC", "abc"} gives 1.
int Tools::IndexOfText(const std::string& text, const TStringList& list) {
    const std::string wanted = UpperAscii(text);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (UpperAscii(list[i]) == wanted)
            return static_cast<int>(i);
    return -1;
}

// Deep copies appended after what target already holds; a null item becomes an empty list, keeping
// positions aligned.
void Tools::CopyStringLists(const TStringLists& source, TStringLists& target) {
    for (const auto& item : source)
        target.push_back(item ? std::make_unique<TStringList>(*item) : std::make_unique<TStringList>());
}

void Tools::FreeListAndItems(std::unique_ptr<TStringLists>& list) {
    if (!list)
        return;
    for (auto it = list->rbegin(); it != list->rend(); ++it)
        it->reset();
    // Leaves the caller's pointer null, so a second call does nothing.
    list.reset();
}

void Tools::ClearEach(TStringLists& list) {
    for (auto& item : list)
        if (item)
            item->clear();
}
