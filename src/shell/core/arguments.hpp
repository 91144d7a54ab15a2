// Reading the members of a page call's argument object by key and type, for the program's commands
// and the shell's services alike, so that a missing or wrong argument reads the same everywhere:
//   Command run_git_diff: argument "leftPath" is missing
//   Command fs:read_text_file: argument "path" must be a string, not a number
// Plain C++ over nlohmann::json.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pellivar {

class Arguments {
 public:
  // `command` names the call in error texts: a command's bare name, or a service's "fs:read_text_file".
  // An argument "object" that is not one has no members.
  Arguments(std::string command, const nlohmann::json& args) : command_(std::move(command)), args_(args) {}

  // A member that must be there, of exactly this JSON type (null, numbers and strings are no boolean).
  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  // A whole number of zero or more.
  std::expected<std::uint64_t, std::string> whole_number(std::string_view key) const;

  // A member that may be left out or null (nullopt); otherwise of exactly the type, as above.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<std::optional<bool>, std::string> optional_boolean(std::string_view key) const;
  std::expected<std::optional<std::uint64_t>, std::string> optional_whole_number(std::string_view key) const;
  // The array itself, or null when left out or null.
  std::expected<const nlohmann::json*, std::string> optional_array(std::string_view key) const;

  // Whatever the member holds; null when it is left out.
  const nlohmann::json& value(std::string_view key) const;

  // The error text for a member whose value is of the right type but none of those `wanted` allows.
  std::string refusal(std::string_view key, std::string_view wanted, std::string_view given) const;

 private:
  enum class Presence { required, optional };
  // The member under exactly `key` when it passes `fits`; null for an optional one left out.
  std::expected<const nlohmann::json*, std::string> find(std::string_view key, Presence presence,
                                                         std::string_view wanted,
                                                         bool (*fits)(const nlohmann::json&)) const;

  std::string about(std::string_view key) const;

  std::string command_;
  const nlohmann::json& args_;
};

}  // namespace pellivar
