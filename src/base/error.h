// Errors as values: a shared, immutable error object; a null Error means success.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace zeph {

/// Base of every error kind. Text() is exactly what the user reads when it is reported.
class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  virtual std::string Text() const = 0;
};

/// A null Error is success; anything else is a failure that can be inspected with As<T>().
using Error = std::shared_ptr<const ErrorBase>;

/// A plain error with a fixed message.
class PlainError : public ErrorBase {
 public:
  explicit PlainError(std::string message) : message_(std::move(message)) {}
  std::string Text() const override { return message_; }

 private:
  std::string message_;
};

/// An error that carries a cause and a short context note. Its text is the cause's text alone;
/// the note is kept for diagnostics only.
class WrappedError : public ErrorBase {
 public:
  WrappedError(Error cause, std::string note) : cause_(std::move(cause)), note_(std::move(note)) {}
  std::string Text() const override { return cause_ ? cause_->Text() : std::string(); }
  const Error& Cause() const { return cause_; }
  const std::string& Note() const { return note_; }

 private:
  Error cause_;
  std::string note_;
};

/// Makes a plain error.
inline Error Errorf(std::string message) { return std::make_shared<PlainError>(std::move(message)); }

/// Wraps `cause` with a context note; a null cause stays null.
inline Error Wrap(Error cause, std::string note) {
  if (!cause) return nullptr;
  return std::make_shared<WrappedError>(std::move(cause), std::move(note));
}

/// The error as the concrete kind T, or null when it is another kind.
template <class T>
std::shared_ptr<const T> As(const Error& err) {
  return std::dynamic_pointer_cast<const T>(err);
}

/// The text of an error, or the empty text for success.
inline std::string ErrorText(const Error& err) { return err ? err->Text() : std::string(); }

}  // namespace zeph
