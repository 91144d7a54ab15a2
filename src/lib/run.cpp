#include "lib/run.hpp"

#include <pthread.h>

#include <cstring>
#include <iostream>
#include <optional>

#include "config/app_config.hpp"

namespace pellivar {

int run() {
  struct Job {
    AssetTable assets;
    std::optional<std::expected<AppContext, std::string>> result;
  } job{web_asset_table(), std::nullopt};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        job->result = generate_app_context(job->assets);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(rc) << "\n";
    return 101;
  }
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    std::cerr << (job.result ? job.result->error() : "context creation failed") << "\n";
    return 101;
  }
  return 0;
}

}  // namespace pellivar
