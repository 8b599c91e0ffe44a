/*
 * Turns form description text into a tree of FormObject by recursive descent with one token of
 * lookahead. Advance scans the next token into token_ and tokenText_, and the Read methods decide
 * by that token and consume it. ReadObjectBody and ReadMembers call each other for nested objects.
 * The first error throws with origin and line, so no partial tree is returned.
 */
#include "platform/form_description.h"

#include <cctype>
#include <charconv>

#include "platform/exception.h"

namespace {

enum class Token { Identifier, Integer, String, Symbol, End };

class Reader {
 public:
  // Scans the first token at once, because every Read method expects the current token to be
  // loaded already.
  Reader(std::string_view text, std::string_view origin) : text_(text), origin_(origin) {
    Advance();
  }

  FormObject ReadTopLevel() {
    FormObject object;
    object.line = line_;
    object.name = Expect(Token::Identifier, "the form's name");
    object = ReadObjectBody(std::move(object));
    if (token_ != Token::End) Fail("expected the end of the description after '}'");
    return object;
  }

 private:
  FormObject ReadObjectBody(FormObject object) {
    ExpectSymbol(':');
    object.className = Expect(Token::Identifier, "a class name after ':'");
    ExpectSymbol('{');
    FormObject body = ReadMembers();
    object.properties = std::move(body.properties);
    object.children = std::move(body.children);
    return object;
  }

  // Reads up to and including the closing '}'. The token after a name decides: ':' opens a child
  // object, anything else must be '='.
  FormObject ReadMembers() {
    FormObject members;
    while (!IsSymbol('}')) {
      if (token_ == Token::End) Fail("expected '}' before the end of the description");
      // Taken before Expect moves on, since the next token may stand on a later line.
      const int line = line_;
      std::string name = Expect(Token::Identifier, "a property or an object");
      if (IsSymbol(':')) {
        FormObject child;
        child.line = line;
        child.name = std::move(name);
        members.children.push_back(ReadObjectBody(std::move(child)));
        continue;
      }
      ExpectSymbol('=');
      members.properties.push_back({std::move(name), ReadValue(), line});
    }
    Advance();
    return members;
  }

  FormValue ReadValue() {
    FormValue value;
    switch (token_) {
      case Token::Integer: {
        value.kind = FormValue::Kind::Integer;
        const auto [end, error] =
            std::from_chars(tokenText_.data(), tokenText_.data() + tokenText_.size(), value.integer);
        // The scanner passes only digits with an optional leading '-', so this catches overflow:
        // 9223372036854775807 is read, 9223372036854775808 fails.
        if (error != std::errc() || end != tokenText_.data() + tokenText_.size()) {
          Fail("the number " + tokenText_ + " is out of range");
        }
        break;
      }
      case Token::String:
        value.kind = FormValue::Kind::String;
        value.text = tokenText_;
        break;
      case Token::Identifier:
        value.kind = FormValue::Kind::Identifier;
        value.text = tokenText_;
        break;
      default:
        if (!IsSymbol('[')) Fail("expected a value after '='");
        value.kind = FormValue::Kind::Set;
        Advance();
        while (!IsSymbol(']')) {
          // A comma is required before every member but the first, so [] is an empty set while
          // [a,] fails at the ']'.
          if (!value.members.empty()) ExpectSymbol(',');
          value.members.push_back(Expect(Token::Identifier, "a set member or ']'"));
        }
        break;
    }
    Advance();
    return value;
  }

  std::string Expect(Token kind, const char* what) {
    if (token_ != kind) Fail(std::string("expected ") + what);
    // The text must be taken before Advance, which clears tokenText_.
    std::string text = std::move(tokenText_);
    Advance();
    return text;
  }

  void ExpectSymbol(char symbol) {
    if (!IsSymbol(symbol)) Fail(std::string("expected '") + symbol + "'");
    Advance();
  }

  bool IsSymbol(char symbol) const {
    // The kind is tested too, so a quoted "}" does not close a block.
    return token_ == Token::Symbol && tokenText_.size() == 1 && tokenText_[0] == symbol;
  }

  // Reports the current token as the one found: 'Left 10' gives "expected '=', found '10'".
  [[noreturn]] void Fail(const std::string& what) const {
    std::string found = token_ == Token::End ? "the end" : "'" + tokenText_ + "'";
    FormDescriptionError(origin_, line_, what + ", found " + found);
  }

  void Advance() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      // Newlines are tested before isspace, which would also accept them and leave the line
      // uncounted. A '#' comment stops short of its newline so that it is counted here as well.
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
    tokenText_.clear();
    if (pos_ == text_.size()) {
      token_ = Token::End;
      return;
    }
    const char c = text_[pos_];
    const auto isWordChar = [](char ch) {
      // The dot keeps a name such as Font.Style one token. The cast is needed because isalnum is
      // undefined for negative char values.
      return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.';
    };
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      while (pos_ < text_.size() && isWordChar(text_[pos_])) tokenText_ += text_[pos_++];
      token_ = Token::Identifier;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
      tokenText_ += text_[pos_++];
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
        tokenText_ += text_[pos_++];
      }
      token_ = Token::Integer;
      // Scanning errors bypass Fail, which would quote a half-read token.
      if (tokenText_ == "-") FormDescriptionError(origin_, line_, "expected digits after '-'");
    } else if (c == '"') {
      ++pos_;
      while (true) {
        if (pos_ == text_.size() || text_[pos_] == '\n') {
          FormDescriptionError(origin_, line_, "a string is not closed on its line");
        }
        char ch = text_[pos_++];
        if (ch == '"') break;
        if (ch == '\\') {
          if (pos_ == text_.size() || (text_[pos_] != '"' && text_[pos_] != '\\')) {
            FormDescriptionError(origin_, line_, "only \\\" and \\\\ may follow '\\' in a string");
          }
          ch = text_[pos_++];
        }
        tokenText_ += ch;
      }
      token_ = Token::String;
    } else {
      // Any other character becomes a symbol; whether it fits is left to the parsing methods.
      tokenText_ += text_[pos_++];
      token_ = Token::Symbol;
    }
  }

  // Views only: the caller's text must outlive the Reader, while the resulting tree owns copies of
  // its strings.
  std::string_view text_;
  std::string_view origin_;
  std::size_t pos_ = 0;
  int line_ = 1;
  Token token_ = Token::End;
  std::string tokenText_;
};

}  // namespace

FormObject ReadFormDescription(std::string_view text, std::string_view origin) {
  return Reader(text, origin).ReadTopLevel();
}

void FormDescriptionError(std::string_view origin, int line, const std::string& what) {
  throw Exception(std::string(origin) + ", line " + std::to_string(line) + ": " + what);
}
