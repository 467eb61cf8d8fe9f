#pragma once

// An XML document bound to a file: stored messages, settings and other XML files of the system.

#include "common/xml/xmlrecord.h"

#include <string>

class TXmlFile;
using TXmlFilePtr = TXmlPtr<TXmlFile>;

// A record of the document element of a file's document.
class TXmlFile : public TXmlDatabase {
  public:
    // Reads and parses the file when it exists (EXML with the parser's reason when it is not well
    // formed; Exception when it cannot be read); otherwise the document is "<XmlDatabase />" and
    // nothing is written until Save.
    static TXmlFilePtr Create(const std::string& fileName);

    const std::string& GetFileName() const { return fileName_; }

    // Writes GetFormattedXml (formatted) or GetXml of this record to the file, replacing it
    // atomically: a temporary file beside it is written, flushed and renamed over it, so a crash
    // leaves the old file or the new one. Raises EXML "Invalid XML" for a null record and
    // Exception when the file cannot be written (the old file is then untouched).
    virtual void Save(bool formatted);

  protected:
    TXmlFile(xmldom::TDocGroup* group, _xmlNode* root, std::string fileName) noexcept
        : TXmlDatabase(group, root), fileName_(std::move(fileName)) {}

  private:
    std::string fileName_;
};
