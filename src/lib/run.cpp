#include "lib/run.hpp"

#include <pthread.h>

#include <iostream>
#include <optional>

#include "config/app_config.hpp"
#include "lib/commands.hpp"
#include "lib/launch_args.hpp"
#include "lib/launch_diff.hpp"
#include "lib/process.hpp"
#include "lib/setup.hpp"
#include "shell/core/admission.hpp"
#include "shell/core/call_watch.hpp"
#include "shell/core/io_error.hpp"
#include "shell/core/window_state.hpp"
#include "shell/gtk/platform_services.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/gtk/window_state_service.hpp"

namespace pellivar {

std::expected<AppContext, int> build_context(ContextFactory factory) {
  struct Job {
    ContextFactory factory;
    AssetTable assets;
    std::optional<std::expected<AppContext, std::string>> result;
  } job{std::move(factory), web_asset_table(), std::nullopt};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        pthread_setname_np(pthread_self(), "pvshell-context");
        auto* job = static_cast<Job*>(data);
        job->result = job->factory(job->assets);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << io_error_text(rc) << "\n";
    return std::unexpected(101);
  }
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    if (job.result) std::cerr << job.result->error() << "\n";
    std::cerr << "pvshell: the generated application context failed during creation\n";
    return std::unexpected(101);
  }
  return std::move(**job.result);
}

int run() {
  // Read once: the shell takes its own flags from them, and a diff launch's git starts at once.
  auto args = get_launch_args().value_or(std::vector<std::string>{});
  // Shared with the command handler, which the shell keeps to the end of the process.
  auto launch_diff = std::make_shared<LaunchDiff>(diff_launch(args));

  Builder builder;
  builder.service(make_window_state_service(STATE_SIZE | STATE_POSITION | STATE_MAXIMIZED));
  // Dialog picks and drops widen the scope that the file-system service checks.
  auto scope = std::make_shared<FsScope>();
  builder.service(make_opener_service());
  builder.service(make_dialog_service(scope));
  builder.service(make_fs_service(scope));
  // The program's own commands answer every window alike; the permission set does not apply to them.
  builder.command_handler([launch_diff](std::string_view name, const nlohmann::json& args, const CallContext& caller) {
    return dispatch_command(name, args, *launch_diff, caller.watch ? caller.watch->fd() : -1);
  });
  builder.commands_in_order(commands_in_order());
  // The window is going: no git of ours runs on, the launch's included, whatever it was doing.
  builder.on_ending(end_child_groups);
  builder.setup(setup_app);

  auto context = build_context(generate_app_context);
  if (!context) return context.error();
  // Page calls of services are admitted by the program's permission set.
  builder.admission([permissions = context->permissions](std::string_view id, const CallContext& caller) {
    return admit(permissions, id, caller);
  });
  return Shell::run(std::move(builder), std::move(*context), std::move(args));
}

}  // namespace pellivar
