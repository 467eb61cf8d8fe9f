// The values of the plug-in protocol travel between peers and across the plug-in boundary:
// changing one breaks every friend running an older build, so each is pinned here.

#include "network/pluginprotocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PluginProtocol, EventGroupsAndNumbersKeepTheirValues) {
    EXPECT_EQ(0, WireValue(TEventGroup::General));
    EXPECT_EQ(1, WireValue(TEventGroup::File));
    EXPECT_EQ(2, WireValue(TEventGroup::Chat));

    EXPECT_EQ(0, WireValue(TGeneralEvent::NewConversation));
    EXPECT_EQ(1, WireValue(TGeneralEvent::ConversationRemoved));

    EXPECT_EQ(0, WireValue(TFileEvent::Open));
    EXPECT_EQ(1, WireValue(TFileEvent::Close));
    EXPECT_EQ(2, WireValue(TFileEvent::Read));
    EXPECT_EQ(3, WireValue(TFileEvent::Write));

    EXPECT_EQ(0, WireValue(TChatEvent::Message));
    EXPECT_EQ(1, WireValue(TChatEvent::Join));
    EXPECT_EQ(2, WireValue(TChatEvent::Typing));
}

// In the order the file plug-in compares a received code with them.
TEST(PluginProtocol, FileCommandsKeepTheirCodesAndOrder) {
    const struct {
        TFileCommand command;
        std::int32_t value;
        const char* code;
    } kCases[] = {
        {TFileCommand::ListDirectories, 0, "FSLdr"},     {TFileCommand::ListFiles, 1, "FSLfl"},
        {TFileCommand::ReadFileContent, 2, "FSRfc"},     {TFileCommand::GetFileContent, 3, "FSGfc"},
        {TFileCommand::SetFileContent, 4, "FSSfc"},      {TFileCommand::OpenFile, 5, "FSOfl"},
        {TFileCommand::CloseFile, 6, "FSCfl"},           {TFileCommand::SearchCount, 7, "FSSct"},
        {TFileCommand::SearchServer, 8, "FSSch"},        {TFileCommand::UserCanPush, 9, "FSUcp"},
        {TFileCommand::CreateDropBoxFile, 10, "FSCdf"},  {TFileCommand::ListFilesAndFolders, 11, "FSLff"},
        {TFileCommand::GetThumbnail, 12, "FSGtn"},       {TFileCommand::FetchFileInfo, 13, "FSGfi"},
        {TFileCommand::FetchDirectoryInfo, 14, "FSGdi"}, {TFileCommand::FetchEntityInfo, 15, "FSGei"},
    };
    ASSERT_EQ(kFileCommandCount, static_cast<std::int32_t>(std::size(kCases)));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.value, WireValue(c.command));
        EXPECT_STREQ(c.code, CommandCode(c.command));
        EXPECT_EQ(c.command, FindFileCommand(c.code));
    }
}

TEST(PluginProtocol, ChatCommandsKeepTheirCodes) {
    const struct {
        TChatCommand command;
        std::int32_t value;
        const char* code;
    } kCases[] = {
        {TChatCommand::Message, 0, "IMSms"},
        {TChatCommand::Join, 1, "IMJcn"},
        {TChatCommand::Typing, 2, "IMUit"},
    };
    ASSERT_EQ(kChatCommandCount, static_cast<std::int32_t>(std::size(kCases)));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.value, WireValue(c.command));
        EXPECT_STREQ(c.code, CommandCode(c.command));
        EXPECT_EQ(c.command, FindChatCommand(c.code));
    }
}

// Codes compare without regard to letter case, and nothing else matches: not a prefix, not a
// code with a byte after it, not the other plug-in's code.
TEST(PluginProtocol, ReceivedCodesMatchWholeAndIgnoringCase) {
    EXPECT_EQ(TFileCommand::ListFilesAndFolders, FindFileCommand("fslff"));
    EXPECT_EQ(TFileCommand::GetThumbnail, FindFileCommand("FSGTN"));
    EXPECT_EQ(TChatCommand::Typing, FindChatCommand("imuit"));
    for (const std::string& received : {std::string(), std::string("FSL"), std::string("FSLdrX"),
                                        std::string("FSLdr", 6), std::string("IMSms"),
                                        std::string("FS\xC4"
                                                    "dr")}) {
        SCOPED_TRACE(received);
        EXPECT_FALSE(FindFileCommand(received).has_value());
    }
    EXPECT_FALSE(FindChatCommand("FSLdr").has_value());
    EXPECT_FALSE(FindChatCommand(std::string("IMSms\0", 6)).has_value());
}

// The codes are usable where the compiler needs them.
static_assert(FindFileCommand("FSGei") == TFileCommand::FetchEntityInfo);
static_assert(!FindChatCommand("IMSm").has_value());

} // namespace
