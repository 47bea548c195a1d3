/*
 * Supplies the error for a missing 'cmd' field and the pattern for array heads, both built on
 * first use and kept until the process ends.
 */
#include "util/php/serialize.h"

#include "util/fatal.h"

namespace mallsvc::util::php {

namespace {

// A plain error that also keeps the stack where it was made.
class StackError : public ErrorBase {
 public:
  StackError(std::string text, std::string stack)
      : text_(std::move(text)), stack_(std::move(stack)) {}
  std::string Text() const override { return text_; }
  std::string TypeName() const override { return "mallsvc::util::php::StackError"; }
  const std::string& stack() const { return stack_; }

 private:
  std::string text_;
  std::string stack_;
};

}  // namespace

const Error& ErrorCommandNotFound() {
  // Built once, so the stored stack is that of the first call, whoever asks later.
  static const Error* err = new Error(
      std::make_shared<StackError>("'cmd' field not found in PHP bytes", util::StackTrace()));
  return *err;
}

const re2::RE2& ArrayHeadRe() {
  static const auto* re = new re2::RE2(R"(a:(\d+):)");
  return *re;
}

}  // namespace mallsvc::util::php
