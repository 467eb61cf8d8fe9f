/*
 * Builds the "Open With" list for one file. The constructor turns the file's extension into a MIME
 * type, asks TXdgApplications for its programs and passes each one to AddEntry, which drops blanks
 * and repeated names.
 */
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
        for (const TXdgApplication& application : TXdgApplications::ForType(type))
            AddEntry(application.Name, application.Id, false);
    } catch (const std::exception& e) {
        // A failed lookup does not leave the constructor; the menu keeps the entries gathered so
        // far, possibly none.
        LogException("TOpenWithMenu.Create", e);
    }
}

void TOpenWithMenu::AddEntry(const std::string& name, const std::string& key, bool byExe) {
    if (name.empty() || key.empty())
        return;
    // The comparison is exact, so names that differ only in case both stay.
    if (std::any_of(Entries.begin(), Entries.end(), [&name](const TMenuEntry& e) { return e.Name == name; }))
        return;
    Entries.push_back({name, byExe, key});
}
