/*
 * Binds a parsed XML document to a file path: Create reads the file and wraps its root element in
 * a record, and Save serialises that record back to the same path.
 */
#include "common/xml/xmlfile.h"

#include "common/xml/xmldom.h"
#include "platform/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

TXmlFilePtr TXmlFile::Create(const std::string& fileName) {
    std::string content;
    struct stat st {};
    // A missing file (ENOENT) leaves content empty, which ParseGroup turns into the default
    // document; other stat failures raise.
    if (::stat(fileName.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || !platform::ReadWholeFile(fileName, content))
            throw Exception("Cannot open file \"" + fileName + "\". " +
                            std::strerror(S_ISDIR(st.st_mode) ? EISDIR : errno));
    } else if (errno != ENOENT) {
        throw Exception("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    }
    _xmlNode* root = nullptr;
    xmldom::TDocGroup* group = ParseGroup(content, root);
    TXmlFilePtr file(new TXmlFile(group, root, fileName));
    group->Release(); // the record holds the group now
    return file;
}

void TXmlFile::Save(bool formatted) {
    if (IsNull())
        throw EXML("Invalid XML");
    platform::AtomicWriteFile(fileName_, formatted ? GetFormattedXml() : GetXml());
}
