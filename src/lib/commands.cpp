/*
 * Routes page commands by name to the launch arguments, the diff and the git integration, turning
 * each result into a JSON answer or error text.
 */
#include "lib/commands.hpp"

#include "lib/git_diff.hpp"
#include "lib/git_integration.hpp"
#include "lib/launch_args.hpp"
#include "lib/launch_diff.hpp"
#include "shell/core/arguments.hpp"

namespace pellivar {

namespace {

using json = nlohmann::json;
using Answer = std::expected<json, std::string>;

// Returns the first argument error among leftPath, rightPath and ignoreWhitespace. A diff held by
// launch_diff is used when take yields one, otherwise git runs now. In both cases *diff is itself
// an expected whose error passes through.
Answer diff_command(const json& args, LaunchDiff& launch_diff, int stop_fd) {
  const Arguments in("run_git_diff", args);
  const auto left = in.text("leftPath");
  if (!left) return std::unexpected(left.error());
  const auto right = in.text("rightPath");
  if (!right) return std::unexpected(right.error());
  const auto ignore_whitespace = in.boolean("ignoreWhitespace");
  if (!ignore_whitespace) return std::unexpected(ignore_whitespace.error());
  auto diff = launch_diff.take(*left, *right, *ignore_whitespace, stop_fd);
  if (!diff) diff = run_git_diff(*left, *right, *ignore_whitespace, stop_fd);
  if (!*diff) return std::unexpected(diff->error());
  return json(std::move(**diff));
}

template <typename T>
Answer answer(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(result.error());
  return json(std::move(*result));
}

// A result without a value answers JSON null.
Answer answer(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(result.error());
  return json(nullptr);
}

}  // namespace

std::vector<std::string> commands_in_order() {
  return {"check_git_status", "run_git_setup", "remove_git_integration"};
}

// check_git_status has no failing path and answers {installed, outdated} directly; an unmatched
// name gives nullopt.
std::optional<Answer> dispatch_command(std::string_view name, const json& args, LaunchDiff& launch_diff, int stop_fd) {
  if (name == "get_launch_args") return answer(get_launch_args());
  if (name == "run_git_diff") return diff_command(args, launch_diff, stop_fd);
  if (name == "check_git_status") {
    const GitIntegrationStatus status = check_git_status();
    return json{{"installed", status.installed}, {"outdated", status.outdated}};
  }
  if (name == "run_git_setup") return answer(run_git_setup());
  if (name == "remove_git_integration") return answer(remove_git_integration());
  return std::nullopt;
}

}  // namespace pellivar
