#include "sharing/xdgapplications.h"

#include "common/base/debuglog.h"

#include <algorithm>
#include <memory>

// GLib's headers are C and name nothing Qt defines; they come last so no Qt macro reaches them.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace {

struct TUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using TAppInfoPtr = std::unique_ptr<GAppInfo, TUnref>;

struct TFreeString {
    void operator()(gchar* text) const { g_free(text); }
};
using TGString = std::unique_ptr<gchar, TFreeString>;

std::string Text(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

std::string WithDesktopSuffix(const std::string& id) {
    const std::string suffix = ".desktop";
    if (id.size() >= suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0)
        return id;
    return id + suffix;
}

// The program a command runs: its first word, unquoted as GIO reads the command when it starts
// it (GIO's own executable getter keeps the quotes of a quoted path).
std::string ProgramOf(GAppInfo* info) {
    const char* command = g_app_info_get_commandline(info);
    gchar** words = nullptr;
    std::string program;
    if (command != nullptr && g_shell_parse_argv(command, nullptr, &words, nullptr) != FALSE &&
        words[0] != nullptr)
        program = words[0];
    g_strfreev(words);
    return !program.empty() ? program : Text(g_app_info_get_executable(info));
}

TXdgApplication Describe(GAppInfo* info, bool byExe) {
    TXdgApplication application;
    application.Id = Text(g_app_info_get_id(info));
    application.Name = Text(g_app_info_get_name(info));
    application.CommandLine = Text(g_app_info_get_commandline(info));
    application.Executable = ProgramOf(info);
    application.SupportsUris = g_app_info_supports_uris(info) != FALSE;
    application.ByExe = byExe;
    return application;
}

// Takes the list GIO hands over, with its references.
std::vector<TAppInfoPtr> TakeList(GList* list) {
    std::vector<TAppInfoPtr> infos;
    for (GList* item = list; item != nullptr; item = item->next)
        infos.emplace_back(static_cast<GAppInfo*>(item->data));
    g_list_free(list);
    return infos;
}

// The application a description stands for, looked up again: a description crosses threads as a
// value, and the desktop may have changed since it was made.
TAppInfoPtr InfoOf(const TXdgApplication& application) {
    if (!application.Id.empty())
        return TAppInfoPtr(G_APP_INFO(g_desktop_app_info_new(application.Id.c_str())));
    if (application.Executable.empty())
        return nullptr;
    // A bare program: GIO builds its command from a command line, so the path is quoted and the
    // file code is ours.
    TGString program(g_find_program_in_path(application.Executable.c_str()));
    if (!program)
        return nullptr;
    TGString quoted(g_shell_quote(program.get()));
    const std::string command = std::string(quoted.get()) + " %f";
    GError* error = nullptr;
    GAppInfo* info = g_app_info_create_from_commandline(command.c_str(), application.Name.c_str(),
                                                        G_APP_INFO_CREATE_NONE, &error);
    if (error != nullptr) {
        WriteLog("TXdgApplications: " + Text(error->message));
        g_error_free(error);
    }
    return TAppInfoPtr(info);
}

bool IsUrl(const std::string& text) {
    TGString scheme(g_uri_parse_scheme(text.c_str()));
    return scheme != nullptr;
}

} // namespace

std::string TXdgApplications::MimeTypeOfExtension(const std::string& extension) {
    if (extension.empty() || extension == ".")
        return {};
    const std::string name = extension[0] == '.' ? "x" + extension : extension;
    // By name alone: GIO calls a type it would rather confirm from the contents (HTML) uncertain,
    // and answers the unknown type when no pattern matches.
    TGString type(g_content_type_guess(name.c_str(), nullptr, 0, nullptr));
    if (!type || g_content_type_is_unknown(type.get()) != FALSE)
        return {};
    TGString mime(g_content_type_get_mime_type(type.get()));
    return Text(mime.get());
}

std::optional<TXdgApplication> TXdgApplications::FindEntry(const std::string& id) {
    if (id.empty())
        return std::nullopt;
    TAppInfoPtr info(G_APP_INFO(g_desktop_app_info_new(WithDesktopSuffix(id).c_str())));
    if (!info)
        return std::nullopt;
    return Describe(info.get(), false);
}

std::optional<TXdgApplication> TXdgApplications::FindByExecutable(const std::string& executable) {
    if (executable.empty())
        return std::nullopt;
    const auto baseName = [](const std::string& path) {
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    };
    const std::string wanted = baseName(executable);
    for (const TAppInfoPtr& info : TakeList(g_app_info_get_all())) {
        const std::string program = ProgramOf(info.get());
        if (!program.empty() && (program == executable || baseName(program) == wanted))
            return Describe(info.get(), true);
    }
    // No entry runs it: the program itself, when it is on PATH, named by its file name.
    TGString found(g_find_program_in_path(executable.c_str()));
    if (!found)
        return std::nullopt;
    TXdgApplication bare;
    bare.Name = wanted;
    bare.Executable = found.get();
    bare.CommandLine = bare.Executable + " %f";
    bare.ByExe = true;
    return bare;
}

std::optional<TXdgApplication> TXdgApplications::PreferredFor(const std::string& mimeType) {
    if (mimeType.empty())
        return std::nullopt;
    TAppInfoPtr info(g_app_info_get_default_for_type(mimeType.c_str(), FALSE));
    if (!info)
        return std::nullopt;
    return Describe(info.get(), false);
}

std::vector<TXdgApplication> TXdgApplications::ForType(const std::string& mimeType) {
    std::vector<TXdgApplication> applications;
    if (mimeType.empty())
        return applications;
    const auto add = [&applications](GAppInfo* info) {
        if (info == nullptr)
            return;
        // The current desktop's OnlyShowIn and NotShowIn decide whether it is offered here.
        if (G_IS_DESKTOP_APP_INFO(info) && !g_desktop_app_info_get_show_in(G_DESKTOP_APP_INFO(info), nullptr))
            return;
        const std::string id = Text(g_app_info_get_id(info));
        if (std::any_of(applications.begin(), applications.end(),
                        [&id](const TXdgApplication& a) { return a.Id == id; }))
            return;
        applications.push_back(Describe(info, false));
    };
    TAppInfoPtr preferred(g_app_info_get_default_for_type(mimeType.c_str(), FALSE));
    add(preferred.get());
    for (const TAppInfoPtr& info : TakeList(g_app_info_get_recommended_for_type(mimeType.c_str())))
        add(info.get());
    for (const TAppInfoPtr& info : TakeList(g_app_info_get_fallback_for_type(mimeType.c_str())))
        add(info.get());
    return applications;
}

bool TXdgApplications::Launch(const TXdgApplication& application, const std::string& fileOrUrl) {
    if (fileOrUrl.empty())
        return false;
    TAppInfoPtr info = InfoOf(application);
    if (!info)
        return false;
    std::string uri;
    if (IsUrl(fileOrUrl)) {
        // Without a virtual file system GIO has no path for a web address: a program that only
        // takes paths would start without the file.
        const bool isFile = fileOrUrl.compare(0, 5, "file:") == 0;
        if (!isFile && g_app_info_supports_uris(info.get()) == FALSE) {
            WriteLog("TXdgApplications: " + application.Name + " takes no addresses");
            return false;
        }
        uri = fileOrUrl;
    } else {
        GError* error = nullptr;
        TGString converted(g_filename_to_uri(fileOrUrl.c_str(), nullptr, &error));
        if (!converted) {
            if (error != nullptr)
                g_error_free(error);
            return false;
        }
        uri = converted.get();
    }
    GList uris{};
    uris.data = uri.data();
    GAppLaunchContext* context = g_app_launch_context_new();
    GError* error = nullptr;
    const bool started = g_app_info_launch_uris(info.get(), &uris, context, &error) != FALSE;
    g_object_unref(context);
    if (error != nullptr) {
        WriteLog("TXdgApplications: " + application.Name + " did not start: " + Text(error->message));
        g_error_free(error);
    }
    return started;
}
