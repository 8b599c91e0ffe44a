#pragma once

#include <exception>
#include <string>
#include <utility>

// The layer's error class. Everything the layer raises is an Exception; what
// reaches a click handler's boundary or the program's entry is shown in the
// error box with Message as its text.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }

  std::string Message;
};
