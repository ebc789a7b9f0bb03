#pragma once
// The program's own error types.
#include <exception>
#include <string>

namespace cart {

// An error that carries its message. The program's own failures use it rather than
// std::runtime_error, whose reference-counted message string would bring a second complete
// string implementation into the executable.
struct Error : std::exception {
  explicit Error(std::string m) : message(std::move(m)) {}
  const char* what() const noexcept override { return message.c_str(); }
  std::string message;
};

// Thrown by fatal() once its report is written; the entry turns it into exit code 101.
struct FatalError : Error {
  using Error::Error;
};

}  // namespace cart
