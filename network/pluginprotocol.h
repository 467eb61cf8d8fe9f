#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The protocol spoken across the plug-in boundary and between peers: the command codes a friend
// sends to the file and chat plug-ins, and the event groups and numbers that the core and the
// plug-ins raise to the automation object's sinks. Both sides (the host in network/ and chat/, the
// plug-ins in plugins/) include this one header, so a code cannot change on one side only.
//
// Every value below travels on the wire or across the plug-in boundary: the numbers are explicit
// and must never change (tests/network/pluginprotocol_test.cpp pins them).

// ---- Event groups and numbers (the EventGroup and Event arguments of FireEvent and Notify) -------

enum class TEventGroup : std::int32_t {
    General = 0, // conversations opened and left (raised by the core)
    File = 1,    // a friend's use of a shared file (raised by the file plug-in)
    Chat = 2,    // chat lines and notices (raised by the chat plug-in)
};

enum class TGeneralEvent : std::int32_t {
    NewConversation = 0,
    ConversationRemoved = 1,
};

enum class TFileEvent : std::int32_t {
    Open = 0,
    Close = 1,
    Read = 2,
    Write = 3,
};

enum class TChatEvent : std::int32_t {
    Message = 0,
    Join = 1,
    Typing = 2,
};

// The integer that goes over the boundary for any of the enums above.
template <class E> constexpr std::int32_t WireValue(E value) {
    return static_cast<std::int32_t>(value);
}

// ---- Limits ---------------------------------------------------------------------------------------

// The largest block the file plug-in reads or writes for a friend in one request ("FSRfc", "FSGfc",
// "FSSfc"); a larger one is refused with the fault "Bad block size".
constexpr std::int32_t kMaxFileBlockSize = 1048576;

// ---- Command codes --------------------------------------------------------------------------------

// The sixteen commands of the file plug-in. The values are the order in which the plug-in compares
// a received code with them (the first match wins).
enum class TFileCommand : std::int32_t {
    ListDirectories = 0,      // "FSLdr"
    ListFiles = 1,            // "FSLfl"
    ReadFileContent = 2,      // "FSRfc"
    GetFileContent = 3,       // "FSGfc"
    SetFileContent = 4,       // "FSSfc"
    OpenFile = 5,             // "FSOfl"
    CloseFile = 6,            // "FSCfl"
    SearchCount = 7,          // "FSSct"
    SearchServer = 8,         // "FSSch"
    UserCanPush = 9,          // "FSUcp"
    CreateDropBoxFile = 10,   // "FSCdf"
    ListFilesAndFolders = 11, // "FSLff"
    GetThumbnail = 12,        // "FSGtn"
    FetchFileInfo = 13,       // "FSGfi"
    FetchDirectoryInfo = 14,  // "FSGdi"
    FetchEntityInfo = 15,     // "FSGei"
};
inline constexpr std::int32_t kFileCommandCount = 16;

// The three commands of the chat plug-in.
enum class TChatCommand : std::int32_t {
    Message = 0, // "IMSms": a line (or a part of a long one)
    Join = 1,    // "IMJcn": somebody joined the conversation
    Typing = 2,  // "IMUit": somebody is typing
};
inline constexpr std::int32_t kChatCommandCount = 3;

// The code as it is written in the envelope.
constexpr const char* CommandCode(TFileCommand command) {
    switch (command) {
    case TFileCommand::ListDirectories:
        return "FSLdr";
    case TFileCommand::ListFiles:
        return "FSLfl";
    case TFileCommand::ReadFileContent:
        return "FSRfc";
    case TFileCommand::GetFileContent:
        return "FSGfc";
    case TFileCommand::SetFileContent:
        return "FSSfc";
    case TFileCommand::OpenFile:
        return "FSOfl";
    case TFileCommand::CloseFile:
        return "FSCfl";
    case TFileCommand::SearchCount:
        return "FSSct";
    case TFileCommand::SearchServer:
        return "FSSch";
    case TFileCommand::UserCanPush:
        return "FSUcp";
    case TFileCommand::CreateDropBoxFile:
        return "FSCdf";
    case TFileCommand::ListFilesAndFolders:
        return "FSLff";
    case TFileCommand::GetThumbnail:
        return "FSGtn";
    case TFileCommand::FetchFileInfo:
        return "FSGfi";
    case TFileCommand::FetchDirectoryInfo:
        return "FSGdi";
    case TFileCommand::FetchEntityInfo:
        return "FSGei";
    }
    return "";
}

constexpr const char* CommandCode(TChatCommand command) {
    switch (command) {
    case TChatCommand::Message:
        return "IMSms";
    case TChatCommand::Join:
        return "IMJcn";
    case TChatCommand::Typing:
        return "IMUit";
    }
    return "";
}

// Whether a received code is the given command's; codes compare without regard to letter case.
template <class C> constexpr bool IsCommand(std::string_view received, C command) {
    const std::string_view code = CommandCode(command);
    if (received.size() != code.size())
        return false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(received[i]) != lower(code[i]))
            return false;
    }
    return true;
}

// The command a received code names (the first in the order of the values), or none.
constexpr std::optional<TFileCommand> FindFileCommand(std::string_view received) {
    for (std::int32_t i = 0; i < kFileCommandCount; ++i)
        if (IsCommand(received, static_cast<TFileCommand>(i)))
            return static_cast<TFileCommand>(i);
    return std::nullopt;
}

constexpr std::optional<TChatCommand> FindChatCommand(std::string_view received) {
    for (std::int32_t i = 0; i < kChatCommandCount; ++i)
        if (IsCommand(received, static_cast<TChatCommand>(i)))
            return static_cast<TChatCommand>(i);
    return std::nullopt;
}
