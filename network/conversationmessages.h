#pragma once

#include <cstdint>
#include <string>

// The messages of the network core's own two peer commands, as the opening side writes them
// (network/nodeinformation.cpp) and the receiving side answers them (network/conversationcommands.h).
// "TRAnc" adds the sender to a conversation, carrying its GUID and keys; "TRRnc" removes him.

inline constexpr char kCmdAddMe[] = "TRAnc";
inline constexpr char kCmdRemoveMe[] = "TRRnc";
inline constexpr char kTransportOk[] = "<VXMessageResponse><result>OK</result></VXMessageResponse>";

// The "TRAnc" message: conversation element with the escaped keys, own name, purpose.
std::string BuildAddMeMessage(const std::string& guid, const std::string& key1, const std::string& key2,
                              const std::string& userName, std::int32_t purpose);
// The "TRRnc" message.
std::string BuildRemoveMeMessage(const std::string& guid, const std::string& userName);
