#pragma once

// Rows of the share database made the way the program stores them, for tests that build a small
// share tree with SQL of their own. Each returns the new row's id.

#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/userstable.h"

#include <cstdint>
#include <string>

namespace testsupport {

inline std::int32_t AddUser(const std::string& name, bool canPush = false) {
    TUser u;
    u.Name = name;
    u.Status = "Offline";
    u.CanPush = canPush;
    OpenTable<TUsersTable>()->InsertEntity(u);
    return u.Id;
}

inline std::int32_t AddGroup(const std::string& name) {
    TGroup g;
    g.Name = name;
    OpenTable<TGroupsTable>()->InsertEntity(g);
    return g.Id;
}

inline std::int32_t JoinGroup(std::int32_t group, std::int32_t user) {
    TGroupUser m;
    m.GroupId = group;
    m.UserId = user;
    OpenTable<TGroupUserTable>()->InsertEntity(m);
    return m.Id;
}

// A folder row below parent; its name is the path's last part, and so is its share path unless
// one is given. Nothing is made on disk.
inline std::int32_t AddFolderRow(const std::string& path, std::int32_t parent,
                                 const std::string& sharePath = "") {
    TDirectory d;
    d.FullPath = path;
    d.DirectoryName = path.substr(path.rfind('/') + 1);
    d.SharePath = sharePath.empty() ? d.DirectoryName : sharePath;
    d.ParentId = parent;
    OpenTable<TDirectoryTable>()->InsertEntity(d);
    return d.Id;
}

inline std::int32_t AddFileRow(TFile f) {
    OpenTable<TFileTable>()->InsertEntity(f);
    return f.Id;
}

inline std::int32_t AddFileRow(const std::string& name, std::int32_t folder, const std::string& type = "") {
    TFile f;
    f.FileName = name;
    f.DirectoryId = folder;
    f.FileType = type;
    return AddFileRow(f);
}

// The folder's or file's row granted to a friend or a group.
inline std::int32_t Grant(std::int32_t fileDir, std::int32_t entity, bool isGroup,
                          std::uint8_t entryType = 0) {
    TSecurity s;
    s.FileDirId = fileDir;
    s.EntityId = entity;
    s.IsGroup = isGroup;
    s.EntryType = entryType;
    OpenTable<TSecurityTable>()->InsertEntity(s);
    return s.Id;
}

} // namespace testsupport
