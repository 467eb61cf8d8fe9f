/*
 * Finds the program for an association key, to describe it or to start it with a file.
 * ApplicationOf resolves the key for both GetAssociation and TFileOpenHandler::Open, so the
 * program described and the program started follow the same rules. Exceptions are logged here and
 * reach callers as an empty string or false.
 */
#include "sharing/openwithprogram.h"

#include "common/base/debuglog.h"
#include "sharing/xdgapplications.h"

#include <QStandardPaths>
#include <QString>

#include <optional>

namespace {

// The application an association key names, as the desktop answers now (an application installed
// a moment ago counts).
std::optional<TXdgApplication> ApplicationOf(const std::string& key, bool byExeName) {
    if (key.empty())
        return std::nullopt;
    // Tested before the dot, so with byExeName a key such as ".player" is looked up as an
    // executable, not as an extension.
    if (byExeName)
        return TXdgApplications::FindByExecutable(key);
    if (key[0] == '.')
        return TXdgApplications::PreferredFor(TXdgApplications::MimeTypeOfExtension(key));
    return TXdgApplications::FindEntry(key);
}

} // namespace

std::string GetAssociation(const std::string& key, bool byExeName, int kind) {
    try {
        // Kinds without an answer, the DDE ones among them, return before the desktop is searched.
        if (kind != static_cast<int>(TAssocKind::FriendlyAppName) &&
            kind != static_cast<int>(TAssocKind::Command) && kind != static_cast<int>(TAssocKind::Executable))
            return {};
        const auto application = ApplicationOf(key, byExeName);
        if (!application)
            return {};
        switch (static_cast<TAssocKind>(kind)) {
        case TAssocKind::FriendlyAppName:
            return application->Name;
        case TAssocKind::Command:
            return application->CommandLine;
        case TAssocKind::Executable: {
            const QString program = QString::fromStdString(application->Executable);
            // A value with a slash is already a path and is returned as it stands; a bare name is
            // looked up in PATH and gives an empty string when it is not found there.
            if (program.isEmpty() || program.contains('/'))
                return program.toStdString();
            return QStandardPaths::findExecutable(program).toStdString();
        }
        default:
            return {};
        }
    } catch (const std::exception& e) {
        LogException("function GetAssociation", e);
        return {};
    }
}

std::string GetFriendlyAppName(const std::string& fileName) {
    return GetAssociation(ExtractFileExt(fileName), false, static_cast<int>(TAssocKind::FriendlyAppName));
}

bool OpenWithProgram(const std::string& fileOrUrl, bool byExeName, const std::string& program) {
    TFileOpenHandler handler;
    // With no program named, byExeName is ignored: the extension must be resolved as an extension,
    // hence the false.
    if (program.empty())
        return handler.Open(fileOrUrl, false, ExtractFileExt(fileOrUrl));
    return handler.Open(fileOrUrl, byExeName, program);
}

bool TFileOpenHandler::Open(const std::string& fileOrUrl, bool byExeName, const std::string& key) {
    try {
        const auto application = ApplicationOf(key, byExeName);
        if (!application)
            return false;
        return TXdgApplications::Launch(*application, fileOrUrl);
    } catch (const std::exception& e) {
        LogException("TFileOpenHandler.Open", e);
        return false;
    }
}
