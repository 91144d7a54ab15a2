/*
 * Implements the typed getters: each public getter calls find with whether the key is required,
 * the kind it wants and a test for it, and as or as_optional turns the found member into the C++
 * value or passes the error text on. find looks the key up only when the arguments are an object,
 * and every error it builds starts with about, so each message names the command and the key.
 */
#include "shell/core/arguments.hpp"

namespace pellivar {

namespace {

using json = nlohmann::json;

// Names the JSON kind for error texts; binary and discarded values fall to the default.
std::string_view kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "a number";
    default: return "another value";
  }
}

bool is_text(const json& value) { return value.is_string(); }
bool is_boolean(const json& value) { return value.is_boolean(); }
bool is_array(const json& value) { return value.is_array(); }
// Parsed JSON holds 3 as unsigned and passes, while 3.0 is a float and -1 is negative, so both are
// refused.
bool is_whole_number(const json& value) {
  // A value built in C++ from a plain int is signed even when it is not negative.
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Reached only after find has tested the type, so get<T> converts a value already known to fit,
// including a signed member that is zero or more read as uint64_t.
template <typename T>
std::expected<T, std::string> as(std::expected<const json*, std::string> member) {
  if (!member) return std::unexpected(std::move(member.error()));
  return (*member)->get<T>();
}

template <typename T>
std::expected<std::optional<T>, std::string> as_optional(std::expected<const json*, std::string> member) {
  if (!member) return std::unexpected(std::move(member.error()));
  // A null pointer from find means the member was left out or null.
  if (!*member) return std::optional<T>();
  return (*member)->get<T>();
}

// A null json that lasts for the whole program, so value can return a reference to it for a
// missing key.
const json null_value;

}  // namespace

std::expected<const json*, std::string> Arguments::find(std::string_view key, Presence presence,
                                                        std::string_view wanted, bool (*fits)(const json&)) const {
  const json* member = nullptr;
  if (args_.is_object()) {
    if (const auto it = args_.find(key); it != args_.end()) member = &*it;
  }
  // For a required key a null that is present falls through to the test and is refused as "null".
  if (presence == Presence::optional && (!member || member->is_null())) return nullptr;
  if (!member) return std::unexpected(about(key) + "is missing");
  if (fits(*member)) return member;
  // For a number that is not a whole one of zero or more, its value says more than its kind.
  if (member->is_number() && fits == is_whole_number) return std::unexpected(refusal(key, wanted, member->dump()));
  return std::unexpected(refusal(key, wanted, kind_of(*member)));
}

std::expected<std::string, std::string> Arguments::text(std::string_view key) const {
  return as<std::string>(find(key, Presence::required, "a string", is_text));
}

std::expected<bool, std::string> Arguments::boolean(std::string_view key) const {
  return as<bool>(find(key, Presence::required, "a boolean", is_boolean));
}

std::expected<std::uint64_t, std::string> Arguments::whole_number(std::string_view key) const {
  return as<std::uint64_t>(find(key, Presence::required, "a whole number", is_whole_number));
}

std::expected<std::optional<std::string>, std::string> Arguments::optional_text(std::string_view key) const {
  return as_optional<std::string>(find(key, Presence::optional, "a string", is_text));
}

std::expected<std::optional<bool>, std::string> Arguments::optional_boolean(std::string_view key) const {
  return as_optional<bool>(find(key, Presence::optional, "a boolean", is_boolean));
}

std::expected<std::optional<std::uint64_t>, std::string> Arguments::optional_whole_number(std::string_view key) const {
  return as_optional<std::uint64_t>(find(key, Presence::optional, "a whole number", is_whole_number));
}

std::expected<const json*, std::string> Arguments::optional_array(std::string_view key) const {
  return find(key, Presence::optional, "an array", is_array);
}

// The reference points into args_ or at null_value, so it is valid only while the caller's json
// is.
const json& Arguments::value(std::string_view key) const {
  if (!args_.is_object()) return null_value;
  const auto it = args_.find(key);
  return it == args_.end() ? null_value : *it;
}

std::string Arguments::about(std::string_view key) const {
  return "Command " + command_ + ": argument \"" + std::string(key) + "\" ";
}

std::string Arguments::refusal(std::string_view key, std::string_view wanted, std::string_view given) const {
  return about(key) + "must be " + std::string(wanted) + ", not " + std::string(given);
}

}  // namespace pellivar
