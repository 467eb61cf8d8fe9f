#include "sharing/openwithmenu.h"

#include "common/base/debuglog.h"
#include "sharing/openwithprogram.h"
#include "sharing/xdgapplications.h"

#include <algorithm>

TOpenWithMenu::TOpenWithMenu(const std::string& userId, const std::string& modifiedDate, std::int64_t size,
                             int fileId, const std::string& fileType, const std::string& fileName)
    : UserId(userId), FileName(fileName), FileId(fileId), Size(size), ModifiedDate(modifiedDate),
      FileType(fileType) {
    try {
        const std::string type = TXdgApplications::MimeTypeOfExtension(ExtractFileExt(fileName));
        if (type.empty())
            return;
        const TXdgApplications apps;
        for (const std::string& each : TXdgApplications::TypeAndAncestors(type)) {
            if (const std::string id = apps.DefaultFor(each); !id.empty())
                AddEntry(apps, id, false);
            for (const std::string& id : apps.AssociatedWith(each))
                AddEntry(apps, id, false);
        }
    } catch (const std::exception& e) {
        LogException("TOpenWithMenu.Create", e);
    }
}

void TOpenWithMenu::AddEntry(const TXdgApplications& apps, const std::string& key, bool byExe) {
    // The friendly name, as GetAssociation answers it, from the snapshot already read.
    std::string name;
    if (byExe) {
        if (const auto entry = apps.FindByExecutable(key))
            name = entry->Name;
    } else if (const TDesktopEntry* entry = apps.FindEntry(key)) {
        name = entry->Name;
    }
    if (name.empty())
        return;
    if (std::any_of(Entries.begin(), Entries.end(), [&name](const TMenuEntry& e) { return e.Name == name; }))
        return;
    Entries.push_back({name, byExe, key});
}
