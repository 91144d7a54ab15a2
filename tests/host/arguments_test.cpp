/*
 * Tests Arguments, the reader of a command's JSON arguments. Each typed read accepts only its own
 * JSON type; otherwise it gives an error text naming the command, the key and what was found.
 * Optional reads treat a missing member and null alike. value and refusal cover untyped reads and
 * hand-built messages. Every read is turned into one string, so the table compares plain text.
 */
#include <gtest/gtest.h>

#include "shell/core/arguments.hpp"

using namespace pellivar;
using json = nlohmann::json;

namespace {

// Each read shown as the value it gave or its error text, so the cases read as a table.
template <typename T>
std::string shown(const std::expected<T, std::string>& read) {
  // The "error: " prefix keeps an error text apart from a string value of the same wording.
  if (!read) return "error: " + read.error();
  // There are three result shapes here. optional_array gives a json pointer that is null when
  // absent, the other optional reads give something with has_value, and required reads give the
  // value itself. For example, optional_text on {"title": null} shows as "absent", while text on
  // {"path": "/a b"} shows as "\"/a b\"" because dump quotes strings.
  if constexpr (std::is_same_v<T, const json*>) return *read ? (*read)->dump() : "absent";
  else if constexpr (requires { read->has_value(); }) return *read ? json(**read).dump() : "absent";
  else return json(*read).dump();
}

// Dispatches on the read's name. An unknown name gives "no such read", which equals no expected
// answer, so a misspelt case fails.
std::string read(const Arguments& in, std::string_view how, std::string_view key) {
  if (how == "text") return shown(in.text(key));
  if (how == "boolean") return shown(in.boolean(key));
  if (how == "whole number") return shown(in.whole_number(key));
  if (how == "optional text") return shown(in.optional_text(key));
  if (how == "optional boolean") return shown(in.optional_boolean(key));
  if (how == "optional whole number") return shown(in.optional_whole_number(key));
  if (how == "optional array") return shown(in.optional_array(key));
  return "no such read";
}

// Keys are matched case-sensitively, so "Path" leaves "path" missing. 18446744073709551615 is
// accepted as a whole number, while -1 and 1.5 are refused with the value itself in the message. A
// wrong JSON type is named with its article, as in "a number" or "an array".
TEST(Arguments, each_read_takes_exactly_its_type_and_says_what_is_wrong) {
  struct Case {
    json args;
    const char* how;
    const char* key;
    std::string answer;
  } cases[] = {
      {{{"path", "/a b"}}, "text", "path", R"("/a b")"},
      {{{"path", ""}}, "text", "path", R"("")"},
      {json::object(), "text", "path", R"(error: Command fs:test: argument "path" is missing)"},
      {{{"Path", "/a"}}, "text", "path", R"(error: Command fs:test: argument "path" is missing)"},
      {{{"path", nullptr}}, "text", "path", R"(error: Command fs:test: argument "path" must be a string, not null)"},
      {{{"path", 5}}, "text", "path", R"(error: Command fs:test: argument "path" must be a string, not a number)"},
      {{{"path", true}}, "text", "path", R"(error: Command fs:test: argument "path" must be a string, not a boolean)"},
      {{{"path", {1}}}, "text", "path", R"(error: Command fs:test: argument "path" must be a string, not an array)"},
      {{{"on", false}}, "boolean", "on", "false"},
      {{{"on", "true"}}, "boolean", "on", R"(error: Command fs:test: argument "on" must be a boolean, not a string)"},
      {{{"on", 1}}, "boolean", "on", R"(error: Command fs:test: argument "on" must be a boolean, not a number)"},
      {{{"on", json::object()}}, "boolean", "on", R"(error: Command fs:test: argument "on" must be a boolean, not an object)"},
      {{{"id", 0}}, "whole number", "id", "0"},
      {json::parse(R"({"id": 18446744073709551615})"), "whole number", "id", "18446744073709551615"},
      {{{"id", -1}}, "whole number", "id", R"(error: Command fs:test: argument "id" must be a whole number, not -1)"},
      {{{"id", 1.5}}, "whole number", "id", R"(error: Command fs:test: argument "id" must be a whole number, not 1.5)"},
      {{{"id", "7"}}, "whole number", "id", R"(error: Command fs:test: argument "id" must be a whole number, not a string)"},
      // Left out and null are the same for an optional member; a wrong type is not.
      {json::object(), "optional text", "title", "absent"},
      {{{"title", nullptr}}, "optional text", "title", "absent"},
      {{{"title", "T"}}, "optional text", "title", R"("T")"},
      {{{"title", 3}}, "optional text", "title", R"(error: Command fs:test: argument "title" must be a string, not a number)"},
      {{{"deep", nullptr}}, "optional boolean", "deep", "absent"},
      {{{"deep", true}}, "optional boolean", "deep", "true"},
      {{{"deep", "yes"}}, "optional boolean", "deep", R"(error: Command fs:test: argument "deep" must be a boolean, not a string)"},
      {{{"flags", 7}}, "optional whole number", "flags", "7"},
      {{{"flags", -7}}, "optional whole number", "flags", R"(error: Command fs:test: argument "flags" must be a whole number, not -7)"},
      {json::object(), "optional array", "filters", "absent"},
      {{{"filters", {1, "x"}}}, "optional array", "filters", R"([1,"x"])"},
      {{{"filters", "x"}}, "optional array", "filters", R"(error: Command fs:test: argument "filters" must be an array, not a string)"},
      // Arguments that are no object have no members.
      {json(nullptr), "text", "path", R"(error: Command fs:test: argument "path" is missing)"},
      {json::array({"path"}), "text", "path", R"(error: Command fs:test: argument "path" is missing)"},
      {json("path"), "optional text", "path", "absent"},
  };
  // Every case runs under the command name "fs:test", which each expected error carries.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump() + " " + c.how + " " + c.key);
    EXPECT_EQ(read(Arguments("fs:test", c.args), c.how, c.key), c.answer);
  }
}

TEST(Arguments, any_value_reads_as_it_is_and_a_refusal_names_the_command_and_key) {
  // value returns the member as stored, and null when the member is missing or the arguments are
  // not an object.
  const json args = {{"payload", {{"n", 1}}}};
  const Arguments in("event:emit", args);
  EXPECT_EQ(in.value("payload"), json({{"n", 1}}));
  EXPECT_TRUE(in.value("missing").is_null());
  EXPECT_TRUE(Arguments("event:emit", json::array({1})).value("payload").is_null());
  // refusal builds the same message shape as the typed reads from the key, what was expected and
  // what was given.
  EXPECT_EQ(in.refusal("baseDir", R"("home" or "temp")", R"("desktop")"),
            R"(Command event:emit: argument "baseDir" must be "home" or "temp", not "desktop")");
}

}  // namespace
