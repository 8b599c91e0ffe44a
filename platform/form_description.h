#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace coordgame {

// A form description: the declarative text from which TForm builds a window
// and its controls. One object per block, properties one per line:
//
//   # a comment
//   Form1: TForm1 {
//     Left = 10                      integer
//     Caption = "Some \"title\""     string, \" and \\ escaped
//     Color = clBtnFace              identifier
//     Font.Style = [fsBold]          set of identifiers
//     Start: TButton {               a control owned by the form
//       OnClick = StartClick         the name of a published method
//     }
//   }
//
// Reading checks the syntax only; what a property means is up to the class
// that applies it. Every error is an Exception naming the line.

struct FormValue {
  enum class Kind { Integer, String, Identifier, Set };
  Kind kind = Kind::Integer;
  std::int64_t integer = 0;
  std::string text;                  // String and Identifier
  std::vector<std::string> members;  // Set
};

struct FormProperty {
  std::string name;
  FormValue value;
  int line = 0;
};

struct FormObject {
  std::string name;
  std::string className;
  std::vector<FormProperty> properties;
  std::vector<FormObject> children;
  int line = 0;
};

// Reads `text`, which holds exactly one top-level object. `origin` names the
// description in error messages.
FormObject ReadFormDescription(std::string_view text, std::string_view origin);

// Raises the Exception for a fault found while applying a description.
[[noreturn]] void FormDescriptionError(std::string_view origin, int line, const std::string& what);

}  // namespace coordgame
