/*
 * Builds the XML fragments, with no single root element around them, that ask a peer to add or
 * remove the sender.
 */
#include "network/conversationmessages.h"

#include "common/xml/xmlutils.h"

std::string BuildAddMeMessage(const std::string& guid, const std::string& key1, const std::string& key2,
                              const std::string& userName, std::int32_t purpose) {
    // The keys are escaped because they sit inside quoted attribute values.
    return "<conversation id=\"" + guid + "\" symKey1=\"" + XmlEscape(key1) + "\" symKey2=\"" +
           XmlEscape(key2) + "\"/><name>" + userName + "</name><purpose>" + std::to_string(purpose) +
           "</purpose>";
}

std::string BuildRemoveMeMessage(const std::string& guid, const std::string& userName) {
    return "<conversation id=\"" + guid + "\"/><name>" + userName + "</name>";
}
