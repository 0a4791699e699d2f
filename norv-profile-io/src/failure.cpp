/*
 * Words the reader's refusals as plain text. A parser error code, the type of an unwanted value or
 * a key as written each becomes a phrase, and read_error puts the source and any path in front of
 * the finished message. Nothing is kept between calls, and the results are strings of their own
 * that do not point into the parser's buffer.
 */
#include "failure.hpp"

namespace norv_profile::io::detail {
namespace {

namespace od = simdjson::ondemand;

std::string_view type_name(od::json_type type) {
  switch (type) {
    case od::json_type::array:
      return "an array";
    case od::json_type::object:
      return "an object";
    case od::json_type::number:
      return "a number";
    case od::json_type::string:
      return "a string";
    case od::json_type::boolean:
      return "a boolean";
    case od::json_type::null:
      return "null";
  }
  return "an unknown value";
}

}  // namespace

std::string json_error_text(simdjson::error_code error) {
  switch (error) {
    case simdjson::EMPTY:
      return "no JSON found (the file is empty or blank)";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      return "invalid or truncated JSON: braces or brackets do not balance";
    case simdjson::UNCLOSED_STRING:
      return "invalid or truncated JSON: a string is not closed";
    case simdjson::TAPE_ERROR:
      return "invalid JSON: a comma, colon, brace or bracket is missing or out of place";
    case simdjson::CAPACITY:
      return "the file is too large to parse (4 GiB at most)";
    case simdjson::MEMALLOC:
      return "out of memory while parsing";
    default:
      return std::string("invalid JSON (") + simdjson::error_message(error) + ")";
  }
}

std::string found_text(od::json_type type, std::string_view token) {
  // A literal counts only if the token ends there or a separator follows: "null," passes, while
  // "nullable" fails on the "a" at index 4.
  const auto is_literal = [&](std::string_view literal) {
    return token.starts_with(literal) &&
           (token.size() == literal.size() ||
            std::string_view(" \t\r\n,]}").find(token[literal.size()]) != std::string_view::npos);
  };
  const bool valid = type == od::json_type::boolean ? is_literal("true") || is_literal("false")
                     : type == od::json_type::null  ? is_literal("null")
                                                    : true;
  if (!valid) {
    // The token may run on past the value, so it is cut at the first separator, then to 32 bytes.
    return "invalid JSON: unexpected \"" +
           std::string(token.substr(0, token.find_first_of(" \t\r\n,]}:"))).substr(0, 32) + "\"";
  }
  return std::string(type_name(type));
}

std::string key_text(const od::raw_json_string& key) {
  const char* text = key.raw();
  std::string out;
  // The limit of 64 bounds the scan where no closing quote turns up early.
  for (std::size_t i = 0; i < 64 && text[i] != '"'; ++i) {
    out += text[i];
    // An escape is copied as a pair, so the quote in \" does not end the key.
    if (text[i] == '\\' && text[i + 1] != '\0') {
      out += text[++i];
    }
  }
  return out;
}

ReadError read_error(std::string_view source, std::string_view path, std::string_view message) {
  std::string text(source);
  text += ": ";
  if (!path.empty()) {
    text += path;
    text += ": ";
  }
  text += message;
  return ReadError{std::move(text)};
}

}  // namespace norv_profile::io::detail
