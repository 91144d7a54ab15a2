// The platform services the host registers besides window state: the URL opener, native dialogs and
// the file system, plus the shell's own file-drop handling. The dialog and file-system services share
// one scope, so a pick or a drop admits the path for the rest of the run.
#pragma once

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "shell/core/scope.hpp"
#include "shell/core/service.hpp"

typedef struct _GtkWidget GtkWidget;

namespace pellivar {

// The user's home, documents and temporary folders as this machine knows them.
ScopeFolders system_scope_folders();

// "opener:open_url" within the permission set's URL scope, "opener:reveal_item_in_dir".
ServicePtr make_opener_service();

// "dialog:message", "dialog:open", "dialog:save" on the calling window; picks widen the scope.
ServicePtr make_dialog_service(std::shared_ptr<FsScope> scope);

// "fs:*" within the scope; takes the global patterns from the permission set when initialised, does
// the work on its own thread, and attaches the file-drop handling to each window that has it on.
ServicePtr make_fs_service(std::shared_ptr<FsScope> scope);

// Reports files dropped onto the web view with their full paths: {type, paths, position:{x, y}},
// type "enter", "over", "drop" or "leave". Dropped files, and folders with everything below them,
// are admitted to the scope before the drop is reported. The web view's own drag and drop keeps
// working.
using FileDropHandler = std::function<void(const nlohmann::json& payload)>;
void attach_file_drop(GtkWidget* web_view, std::shared_ptr<FsScope> scope, FileDropHandler handler);

}  // namespace pellivar
