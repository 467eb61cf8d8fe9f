#include "chat/chatsender.h"

#include "common/xml/xmlrecord.h"
#include "network/nodeinformation.h"

#include <vector>

namespace {

void AddNames(const std::string& xml, std::vector<std::string>& names) {
    const IXmlRecordPtr root = TXmlDatabase::Create(xml);
    for (IXmlRecordsetPtr rs = root->GetRecordset("name"); !rs->Eof(); rs->Next())
        names.push_back(rs->GetText());
}

} // namespace

std::string ConversationSender(const std::string& conversationId, const std::string& claimedName) {
    if (conversationId.empty())
        return {};
    TNodeInformation nodes;
    std::string active, passive;
    nodes.GetActiveNodeNames(conversationId, active);
    nodes.GetPassiveNodeNames(conversationId, passive);
    std::vector<std::string> names;
    AddNames(active, names);
    AddNames(passive, names);
    if (names.size() == 1)
        return names.front();
    for (const std::string& name : names)
        if (name == claimedName)
            return name;
    return {};
}
