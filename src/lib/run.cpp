#include "lib/run.hpp"

#include <pthread.h>

#include <iostream>
#include <optional>

#include "config/app_config.hpp"
#include "lib/commands.hpp"
#include "lib/setup.hpp"
#include "shell/admission.hpp"
#include "shell/call_watch.hpp"
#include "shell/platform_services.hpp"
#include "shell/posix_io.hpp"
#include "shell/shell.hpp"
#include "shell/window_state.hpp"
#include "shell/window_state_service.hpp"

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
  Builder builder;
  builder.service(make_window_state_service(STATE_SIZE | STATE_POSITION | STATE_MAXIMIZED));
  // Dialog picks and drops widen the scope that the file-system service checks.
  auto scope = std::make_shared<FsScope>();
  builder.service(make_opener_service());
  builder.service(make_dialog_service(scope));
  builder.service(make_fs_service(scope));
  // The program's own commands answer every window alike; the permission set does not apply to them.
  builder.command_handler([](std::string_view name, const nlohmann::json& args, const CallContext& caller) {
    return dispatch_command(name, args, caller.watch ? caller.watch->fd() : -1);
  });
  builder.setup(setup_app);

  auto args = get_launch_args().value_or(std::vector<std::string>{});
  prefetch_launch_diff(args);
  auto context = build_context(generate_app_context);
  if (!context) return context.error();
  // Page calls of services are admitted by the program's permission set.
  builder.admission([permissions = context->permissions](std::string_view id, const CallContext& caller) {
    return admit(permissions, id, caller);
  });
  return Shell::run(std::move(builder), std::move(*context), std::move(args));
}

}  // namespace pellivar
