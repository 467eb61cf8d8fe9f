#pragma once

#include <memory>
#include <string>

// The sign-up wizard's <user/> document as the registration client reads and completes it:
// element texts below the document element, read and set by name.
class TRegistrationXml {
  public:
    // Raises Exception when the text is not a well-formed document.
    explicit TRegistrationXml(const std::string& xml);
    ~TRegistrationXml();
    TRegistrationXml(const TRegistrationXml&) = delete;
    TRegistrationXml& operator=(const TRegistrationXml&) = delete;

    // The text of the child element name, line breaks as CR LF; empty when there is none.
    std::string Text(const std::string& name) const;
    // The same passed through XmlUnescapeWithPipe.
    std::string UnescapedText(const std::string& name) const;
    // Sets the child's text (made when missing); an empty value removes the child.
    void SetText(const std::string& name, const std::string& value);
    // The document element's XML, without a declaration.
    std::string Xml() const;

  private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};
